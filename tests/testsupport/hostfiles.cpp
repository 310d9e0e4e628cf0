/*
 * Reads the host file system with standard library and POSIX calls alone. TreeOf flattens a
 * directory into one sorted map, so a test can compare a whole tree at once.
 */
#include "tests/testsupport/hostfiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zqtest {

std::string ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HostExists(const std::string& hostPath) {
    // lstat looks at a final symbolic link itself, so its target need not exist.
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) == 0;
}

std::map<std::string, std::string> TreeOf(const std::string& hostDir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(hostDir)) {
        const std::string name = entry.path().lexically_relative(hostDir);
        tree[entry.is_directory() ? name + "/" : name] =
            entry.is_directory() ? "" : ReadHostFile(entry.path().string());
    }
    return tree;
}

}  // namespace zqtest
