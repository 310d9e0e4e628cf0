/*
 * Turns a Windows path text into an open host descriptor and handles it from there: copying,
 * positioning, closing or wrapping it in a stream. The functions share no state, and system
 * failures reach the caller as errno values.
 */
#include "platform/descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/pathmap.h"

namespace zqplat {

namespace {

int Fail(int* error, int code) {
    if (error != nullptr) *error = code;
    return -1;
}

}  // namespace

int OpenDescriptor(std::string_view windowsPath, DescriptorOpen how, uint32_t permissions,
                   int* error) {
    const std::string host = ToHostPath(windowsPath);
    if (host.empty()) return Fail(error, ENOENT);
    int flags = O_CLOEXEC;
    switch (how) {
        case DescriptorOpen::ReadOnly:
            flags |= O_RDONLY;
            break;
        case DescriptorOpen::WriteTruncate:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
    }
    int fd;
    // An open broken off by a signal has made no descriptor, so it can be repeated without leaking
    // one.
    do {
        fd = ::open(host.c_str(), flags, static_cast<mode_t>(permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(error, errno);
    return fd;
}

int DuplicateDescriptor(int fd, int* error) {
    // The copy is made with close-on-exec already set; setting it in a second call would leave a
    // moment in which another thread's spawn inherits it.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Fail(error, errno);
    return copy;
}

int SeekDescriptor(int fd, int64_t offset) {
    if (offset < 0) return EINVAL;
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int CloseDescriptor(int fd) {
    // After EINTR the descriptor is released on Linux: never close it again.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

FILE* StreamOnDescriptor(int fd, const char* mode, int* error) {
    FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr && error != nullptr) *error = errno;
    return stream;
}

}  // namespace zqplat
