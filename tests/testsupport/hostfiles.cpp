#include "tests/testsupport/hostfiles.h"

#include <sys/stat.h>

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
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) == 0;
}

}  // namespace zqtest
