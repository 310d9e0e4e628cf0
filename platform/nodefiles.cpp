/*
 * Wraps single POSIX calls so that they act on the node a Windows path names and not on what a
 * link there points to. Path functions first turn the text into a host path and stop with ENOENT
 * if that is empty; then lstat, O_NOFOLLOW or AT_SYMLINK_NOFOLLOW keeps the last component from
 * being followed. The descriptor functions work on what the open functions return, and the caller
 * closes it. No state is kept between calls.
 */
#include "platform/nodefiles.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/pathmap.h"

namespace zqplat {

namespace {

bool Translate(std::string_view windowsPath, std::string& host) {
    host = ToHostPath(windowsPath);
    return !host.empty();
}

int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// utimensat wants tv_nsec from 0 to 999999999, but division rounds toward zero. For -1 ns it
// yields 0 s and -1 ns, which the borrow turns into -1 s and 999999999 ns.
struct timespec FromNanoseconds(int64_t ns) {
    struct timespec time;
    time.tv_sec = static_cast<time_t>(ns / 1000000000);
    time.tv_nsec = static_cast<long>(ns % 1000000000);
    if (time.tv_nsec < 0) {
        time.tv_nsec += 1000000000;
        time.tv_sec -= 1;
    }
    return time;
}

int OpenHost(const std::string& host, int flags, mode_t permissions, int* error) {
    int fd;
    do {
        // O_CLOEXEC is set in the open itself, leaving no gap in which another thread's fork and
        // exec could inherit the descriptor.
        fd = ::open(host.c_str(), flags | O_CLOEXEC, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && error != nullptr) *error = errno;
    return fd;
}

int Fail(int* error, int code) {
    if (error != nullptr) *error = code;
    return -1;
}

// chmod of the node itself: a link is left alone. fchmodat refuses to follow
// a link that appears between the lstat and the call.
// With addOwnerWrite the current bits gain S_IWUSR, else they become mode.
int ChangeNodeMode(const std::string& host, bool addOwnerWrite, mode_t mode) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return 0;
    // A file with mode 0444 becomes 0644; the mask drops the type bits that st_mode also carries.
    if (addOwnerWrite) mode = (st.st_mode & 07777) | S_IWUSR;
    mode &= 07777;
    if (::fchmodat(AT_FDCWD, host.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    // EOPNOTSUPP is the answer for a link that took the node's place after the lstat, so it counts
    // as 0 like the link found above.
    return errno == EOPNOTSUPP ? 0 : errno;
}

}  // namespace

int GetNodeStatus(std::string_view windowsPath, NodeStatus& out) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return errno;
    out.mode = static_cast<uint32_t>(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    out.accessTimeNs = Nanoseconds(st.st_atim);
    out.modifyTimeNs = Nanoseconds(st.st_mtim);
    return 0;
}

int SetNodeMode(std::string_view windowsPath, uint32_t mode) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ChangeNodeMode(host, false, static_cast<mode_t>(mode));
}

int AddNodeOwnerWrite(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ChangeNodeMode(host, true, 0);
}

int SetNodeTimes(std::string_view windowsPath, int64_t accessTimeNs, int64_t modifyTimeNs) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    const struct timespec times[2] = {FromNanoseconds(accessTimeNs), FromNanoseconds(modifyTimeNs)};
    return ::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int MakeDirectory0755(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ::mkdir(host.c_str(), 0755) == 0 ? 0 : errno;
}

int CreateNewFileDescriptor(std::string_view windowsPath, uint32_t permissions, int* error) {
    std::string host;
    if (!Translate(windowsPath, host)) return Fail(error, ENOENT);
    // Masking lets a caller pass a whole NodeStatus::mode: 0100644 becomes 0644.
    const mode_t mode = static_cast<mode_t>(permissions & 07777);
    int fd = OpenHost(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, error);
    if (fd < 0) return -1;
    // The umask may have narrowed the bits; the caller asked for these.
    if (::fchmod(fd, mode) != 0) {
        // Saved first, because close and unlink may overwrite errno. The unlink removes the file
        // made here; left behind, it would make a second try fail with EEXIST.
        const int err = errno;
        ::close(fd);
        ::unlink(host.c_str());
        return Fail(error, err);
    }
    return fd;
}

int OpenExistingForWriting(std::string_view windowsPath, bool truncate, int* error) {
    std::string host;
    if (!Translate(windowsPath, host)) return Fail(error, ENOENT);
    return OpenHost(host, O_WRONLY | O_NOFOLLOW | (truncate ? O_TRUNC : 0), 0, error);
}

int OpenNodeForReading(std::string_view windowsPath, int* error) {
    std::string host;
    if (!Translate(windowsPath, host)) return Fail(error, ENOENT);
    return OpenHost(host, O_RDONLY | O_NOFOLLOW, 0, error);
}

int64_t ReadDescriptor(int fd, void* buffer, size_t count, int* error) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(error, errno);
    return static_cast<int64_t>(got);
}

int64_t WriteDescriptor(int fd, const void* buffer, size_t count, int* error) {
    ssize_t put;
    do {
        put = ::write(fd, buffer, count);
    } while (put < 0 && errno == EINTR);
    if (put < 0) return Fail(error, errno);
    return static_cast<int64_t>(put);
}

int64_t DescriptorPosition(int fd, int* error) {
    // Moving by 0 from the current place only reports it. A pipe or socket has no position and
    // fails with ESPIPE.
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return Fail(error, errno);
    return static_cast<int64_t>(position);
}

int CopySymbolicLink(std::string_view source, std::string_view target) {
    std::string from;
    std::string to;
    if (!Translate(source, from) || !Translate(target, to)) return ENOENT;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return EINVAL;
    // A link's size is its target text's length; it may change meanwhile,
    // so a full buffer means "read again with more room".
    std::vector<char> text(static_cast<size_t>(st.st_size) + 1);
    for (;;) {
        const ssize_t got = ::readlink(from.c_str(), text.data(), text.size());
        if (got < 0) return errno;
        if (static_cast<size_t>(got) < text.size()) {
            // readlink writes no terminator, and symlink below needs one.
            text[static_cast<size_t>(got)] = '\0';
            break;
        }
        text.resize(text.size() * 2);
    }
    // The target text is copied as it stands, without path translation, so a relative one is
    // resolved from the new link's directory.
    return ::symlink(text.data(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace zqplat
