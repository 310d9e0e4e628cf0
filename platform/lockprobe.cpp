/*
 * Takes the file's device and inode with lstat and looks for the same pair in the rows of
 * /proc/locks, stopping at the first match, so the file itself is never opened.
 */
#include "platform/lockprobe.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/pathmap.h"

namespace zqplat {

int LockHeldOn(std::string_view windowsPath, bool* held) {
    *held = false;
    const std::string host = ToHostPath(windowsPath);
    if (host.empty()) return ENOENT;
    struct stat named;
    if (::lstat(host.c_str(), &named) != 0) return errno == ENOENT ? 0 : errno;
    FILE* table = std::fopen("/proc/locks", "re");
    if (table == nullptr) return errno;
    // "1: FLOCK  ADVISORY  WRITE 4711 fd:01:1234 0 EOF"; a waiter's line
    // has "->" after the number and holds nothing yet.
    char line[512];
    while (std::fgets(line, sizeof line, table) != nullptr) {
        if (std::strstr(line, "->") != nullptr) continue;
        char kind[32], mode[32], access[32];
        unsigned major = 0, minor = 0;
        uint64_t inode = 0;
        long pid = 0;
        // The skipped row number is not counted, so a full row yields 7 conversions. Device
        // numbers are hexadecimal and the inode is decimal: fd:01:1234 gives major 253, minor 1,
        // inode 1234.
        if (std::sscanf(line, "%*[^:]: %31s %31s %31s %ld %x:%x:%" SCNu64, kind, mode, access, &pid, &major, &minor,
                        &inode) != 7) {
            continue;
        }
        if (inode == named.st_ino && makedev(major, minor) == named.st_dev) {
            *held = true;
            break;
        }
    }
    std::fclose(table);
    return 0;
}

}  // namespace zqplat
