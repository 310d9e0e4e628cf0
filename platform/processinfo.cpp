/*
 * Wraps system calls about processes and the current directory, translating host paths to Windows
 * texts on return and back on entry.
 */
#include "platform/processinfo.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>

#include "platform/pathmap.h"

namespace zqplat {

int ModuleFileName(std::string& out) {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return errno;
        // readlink truncates silently; a full buffer may be a cut name.
        if (static_cast<size_t>(n) < buffer.size()) {
            // readlink writes no terminating NUL, so its count alone gives the length.
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    out = FromHostPath(buffer);
    return 0;
}

int CurrentDirectory(std::string& out) {
    std::string buffer(PATH_MAX, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return errno;
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    out = FromHostPath(buffer);
    return 0;
}

int ChangeDirectory(std::string_view windowsPath) {
    std::string host = ToHostPath(windowsPath);
    if (host.empty()) return ENOENT;
    return ::chdir(host.c_str()) == 0 ? 0 : errno;
}

long CurrentProcessId() { return static_cast<long>(::getpid()); }

bool ProcessRuns(long pid) {
    // kill reads 0 and negative ids as process groups, not as one process.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks: EPERM still proves the process exists, and so
    // does an unreaped zombie.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace zqplat
