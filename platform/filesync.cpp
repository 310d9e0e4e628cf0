/*
 * Forces file data and directory entries to disk, repeating a sync that a signal interrupts and
 * handing back any other error as an errno value, and lets tests end the process by signal.
 */
#include "platform/filesync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/pathmap.h"

namespace zqplat {

int SyncDescriptor(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int SyncDescriptorWhole(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int SyncParentDirectory(std::string_view windowsPath) {
    std::string host = ToHostPath(windowsPath);
    if (host.empty()) return ENOENT;
    const size_t slash = host.find_last_of('/');
    // A host path /a/b gives /a, /a gives /, and a bare name gives the working directory.
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // Saved now because the close below may overwrite errno; EINVAL leaves result at 0.
        if (errno != EINVAL) result = errno;
        break;
    }
    ::close(fd);
    return result;
}

void KillProcessForTests() {
    ::kill(::getpid(), SIGKILL);
    // SIGKILL cannot be caught; should it somehow not have been delivered
    // yet, nothing after the crash point may run.
    std::abort();
}

void TerminateProcessForTests() { ::kill(::getpid(), SIGTERM); }

}  // namespace zqplat
