#include "platform/filesystem.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/directoryhandle.h"
#include "platform/pathmap.h"

namespace zqplat {

namespace {

std::atomic<detail::OpenLockHook> g_openLockHook{nullptr};
std::atomic<int> g_moveNodeFailure{0};

// How often an open starts again because the path was deleted or replaced
// between the open and the lock. Each round means another process released
// or replaced the file just then; beyond this the caller's retry takes over.
constexpr int kReopenRounds = 64;

struct OpenMode {
    int flags = 0;          // access and creation flags for open(2)
    bool truncate = false;  // 'w': truncate, once any lock is held
    const char* streamMode = nullptr;
};

// Parses an fopen-style mode. False for anything not understood.
bool ParseMode(const char* mode, OpenMode& out) {
    if (mode == nullptr) return false;
    bool plus = false;
    bool exclusive = false;
    for (const char* p = mode + 1; *p != '\0'; ++p) {
        switch (*p) {
            case '+': plus = true; break;
            case 'b':
            case 't': break;  // text and binary are the same bytes here
            case 'x': exclusive = true; break;
            default: return false;
        }
    }
    switch (mode[0]) {
        case 'r':
            out.flags = plus ? O_RDWR : O_RDONLY;
            out.streamMode = plus ? "r+" : "r";
            if (exclusive) return false;
            break;
        case 'w':
            out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
            out.truncate = true;
            out.streamMode = plus ? "w+" : "w";
            break;
        case 'a':
            out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            out.streamMode = plus ? "a+" : "a";
            break;
        default:
            return false;
    }
    if (exclusive) out.flags |= O_EXCL;
    return true;
}

// The host path of a text; an empty text names nothing, and an empty host
// path must not reach a system call that could read it as ".".
bool Translate(std::string_view windowsPath, std::string& host) {
    host = ToHostPath(windowsPath);
    return !host.empty();
}

bool IsDirectoryAt(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetError(int* error, int value) {
    if (error != nullptr) *error = value;
}

// -1 with *error set: the failure of a call that returns a descriptor or a
// count.
int Fail(int* error, int value) {
    SetError(error, value);
    return -1;
}

// open(2) with O_CLOEXEC, repeated when interrupted: the descriptor, or -1
// with *error set.
int OpenHost(const std::string& host, int flags, mode_t permissions, int* error) {
    int fd;
    do {
        fd = ::open(host.c_str(), flags | O_CLOEXEC, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(error, errno);
    return fd;
}

// The status of a descriptor opened with O_NONBLOCK: 0 for a regular file,
// EISDIR for a directory, kNotRegularFile for the rest.
int StatRegular(int fd, struct stat* st) {
    if (::fstat(fd, st) != 0) return errno;
    if (!S_ISREG(st->st_mode)) return S_ISDIR(st->st_mode) ? EISDIR : kNotRegularFile;
    return 0;
}

// A regular file's descriptor blocks as usual once it was checked.
int MakeBlocking(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    return status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ? errno : 0;
}

// The regular file opened for reading its bytes (flags hold the access
// mode). Anything else is refused before a byte is read: a FIFO would block
// in the open and in every read, a device such as /dev/zero never ends. The
// open itself never waits (O_NONBLOCK), the check is made on the descriptor
// (a rename in between cannot swap the node), and the descriptor then
// blocks as usual. EISDIR for a directory, kNotRegularFile for the rest.
int OpenHostRegular(const std::string& host, int flags, int* error) {
    const int fd = OpenHost(host, flags | O_NONBLOCK, 0, error);
    if (fd < 0) return fd;
    struct stat st;
    int err = StatRegular(fd, &st);
    if (err == 0) err = MakeBlocking(fd);
    if (err != 0) {
        ::close(fd);
        return Fail(error, err);
    }
    return fd;
}

int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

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

// Sets the permission bits: to mode, or with addOwnerWrite to the current
// bits plus S_IWUSR. Without followLinks a link is left alone, and
// fchmodat refuses to follow a link that appears between the lstat and the
// call.
int ChangeMode(const std::string& host, bool followLinks, bool addOwnerWrite, mode_t mode) {
    struct stat st;
    if ((followLinks ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return 0;
    if (addOwnerWrite) mode = (st.st_mode & 07777) | S_IWUSR;
    mode &= 07777;
    if (followLinks) return ::chmod(host.c_str(), mode) == 0 ? 0 : errno;
    if (::fchmodat(AT_FDCWD, host.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    return errno == EOPNOTSUPP ? 0 : errno;
}

// Takes the lock on fd without waiting and checks that host still names the
// locked file; for a file of our own, taken without following a link, and
// still with one name (a link made between the open and the lock would
// otherwise give someone else's file the lock's treatment). 0 locked and
// current; ESTALE when the path no longer names it (start again);
// kSharingViolation when the lock is held elsewhere; else errno.
int LockAndCheck(int fd, const std::string& host, ShareLock lock, bool ownFile) {
    int operation = (lock == ShareLock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? kSharingViolation : errno;
    }
    struct stat opened;
    struct stat named;
    if (::fstat(fd, &opened) != 0) return errno;
    if ((ownFile ? ::lstat(host.c_str(), &named) : ::stat(host.c_str(), &named)) != 0) {
        return errno == ENOENT ? ESTALE : errno;
    }
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return ESTALE;
    if (ownFile && opened.st_nlink != 1) return EMLINK;
    return 0;
}

// The rounds of every locked open: open(&error) gives a descriptor, or -1
// with its error (ESTALE: the name changed hands, start again); with a lock
// the descriptor is then locked without waiting and the name checked, and
// the open starts again when a holder deleted or replaced the file in
// between (kReopenRounds at most, then kSharingViolation: the name keeps
// changing hands). The descriptor, or -1 with *error set.
template <typename Open>
int OpenAndLock(const std::string& host, ShareLock lock, bool ownFile, Open open, int* error) {
    for (int round = 0; round < kReopenRounds; ++round) {
        int err = 0;
        const int fd = open(&err);
        if (fd < 0) {
            if (err == ESTALE) continue;
            return Fail(error, err);
        }
        if (lock == ShareLock::None) return fd;
        if (detail::OpenLockHook hook = g_openLockHook.load()) hook(host);
        err = LockAndCheck(fd, host, lock, ownFile);
        if (err == 0) return fd;
        ::close(fd);
        if (err != ESTALE) return Fail(error, err);
    }
    return Fail(error, kSharingViolation);
}

// Removes the name host when it is still the link or the second name that
// was found there (expected: its status taken without following it), so a
// log is made afresh in its place; the file it led to is never touched.
// ESTALE (look again) when gone, replaced or removed; else unlink's errno.
int DropForeignName(const std::string& host, const struct stat* expected) {
    struct stat named;
    if (::lstat(host.c_str(), &named) != 0) return errno == ENOENT ? ESTALE : errno;
    const bool same = expected == nullptr ? S_ISLNK(named.st_mode)
                                          : named.st_dev == expected->st_dev && named.st_ino == expected->st_ino;
    if (same && ::unlink(host.c_str()) != 0 && errno != ENOENT) return errno;
    return ESTALE;
}

// One round of OpenOwnFile's open, before any lock: see OpenOwnFile.
int OpenOwnOnce(const std::string& host, OwnFile how, int* error) {
    const int access = how == OwnFile::Lock ? O_RDWR : how == OwnFile::Log ? (O_WRONLY | O_APPEND) : O_RDONLY;
    const int flags = access | O_NOFOLLOW | O_NONBLOCK;
    int err = 0;
    if (how == OwnFile::Log) {
        // Before the open, which a second name of a file this user may not
        // write would refuse; the checks after the open still decide.
        struct stat named;
        if (::lstat(host.c_str(), &named) == 0 &&
            (S_ISLNK(named.st_mode) || (S_ISREG(named.st_mode) && named.st_nlink > 1))) {
            return Fail(error, DropForeignName(host, S_ISLNK(named.st_mode) ? nullptr : &named));
        }
    }
    int fd = OpenHost(host, flags, 0, &err);
    if (fd < 0 && err == ENOENT && how != OwnFile::Read) {
        fd = OpenHost(host, flags | O_CREAT | O_EXCL, 0666, &err);
        // Made by someone else in between: looked at afresh.
        if (fd < 0 && err == EEXIST) err = ESTALE;
    }
    if (fd < 0) {
        if (err == ELOOP && how == OwnFile::Log) err = DropForeignName(host, nullptr);
        return Fail(error, err);
    }
    struct stat st;
    err = StatRegular(fd, &st);
    // No name left: deleted between the open and the status; look again.
    if (err == 0 && st.st_nlink == 0) err = ESTALE;
    if (err == 0 && st.st_nlink != 1) err = how == OwnFile::Log ? DropForeignName(host, &st) : EMLINK;
    if (err == 0) err = MakeBlocking(fd);
    if (err != 0) {
        ::close(fd);
        return Fail(error, err);
    }
    return fd;
}

}  // namespace

int OpenOwnFile(std::string_view windowsPath, OwnFile how, ShareLock lock, int* error) {
    std::string host;
    if (!Translate(windowsPath, host)) return Fail(error, ENOENT);
    const int fd = OpenAndLock(host, lock, true, [&](int* err) { return OpenOwnOnce(host, how, err); }, error);
    if (fd >= 0) SetError(error, 0);
    return fd;
}

FILE* OpenStream(std::string_view path, const char* mode, ShareLock lock, int* error) {
    OpenMode parsed;
    if (!ParseMode(mode, parsed)) {
        SetError(error, EINVAL);
        return nullptr;
    }
    std::string host;
    if (!Translate(path, host)) {
        SetError(error, ENOENT);
        return nullptr;
    }
    int flags = parsed.flags | O_CLOEXEC;
    // Without a lock there is nothing to wait for, so the open may truncate.
    if (lock == ShareLock::None && parsed.truncate) flags |= O_TRUNC;
    const int fd = OpenAndLock(
        host, lock, false,
        [&](int* err) {
            return (flags & O_ACCMODE) == O_RDONLY ? OpenHostRegular(host, flags, err)
                                                   : OpenHost(host, flags, 0666, err);
        },
        error);
    if (fd < 0) return nullptr;
    if (lock != ShareLock::None && parsed.truncate) {
        // As O_TRUNC does, truncate regular files only (a device has no end).
        struct stat st;
        int err = ::fstat(fd, &st) != 0 ? errno : 0;
        if (err == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) err = errno;
        if (err != 0) {
            ::close(fd);
            SetError(error, err);
            return nullptr;
        }
    }
    FILE* stream = ::fdopen(fd, parsed.streamMode);
    if (stream == nullptr) {
        int err = errno;
        ::close(fd);
        SetError(error, err);
        return nullptr;
    }
    SetError(error, 0);
    return stream;
}

FILE* OpenOwnStream(std::string_view windowsPath, OwnFile how, ShareLock lock, const char* mode, int* error) {
    const int fd = OpenOwnFile(windowsPath, how, lock, error);
    if (fd < 0) return nullptr;
    FILE* stream = StreamOnDescriptor(fd, mode, error);
    if (stream == nullptr) ::close(fd);
    return stream;
}

int ReadWholeFile(std::string_view windowsPath, std::string& out, bool own) {
    int error = 0;
    const int fd = own ? OpenOwnFile(windowsPath, OwnFile::Read, ShareLock::None, &error)
                       : OpenDescriptor(windowsPath, DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return error;
    char block[65536];
    int64_t got;
    while ((got = ReadDescriptor(fd, block, sizeof block, &error)) > 0) out.append(block, static_cast<size_t>(got));
    ::close(fd);
    return got < 0 ? error : 0;
}

FILE* OpenLockFile(std::string_view path, int* error) {
    // Never truncated nor written: a lock's bytes are nobody's business, and
    // an open that wrote would land on whatever file the name was made to
    // share.
    return OpenOwnStream(path, OwnFile::Lock, ShareLock::Exclusive, "r+", error);
}

int RenamePath(std::string_view from, std::string_view to) {
    std::string hostFrom;
    std::string hostTo;
    if (!Translate(from, hostFrom) || !Translate(to, hostTo)) return ENOENT;
    return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0 ? 0 : errno;
}

int RemoveFileOfStream(std::string_view path, FILE* stream) {
    if (stream == nullptr) return EBADF;
    std::string host;
    if (!Translate(path, host)) return ENOENT;
    struct stat opened;
    struct stat named;
    if (::fstat(::fileno(stream), &opened) != 0) return errno;
    if (::lstat(host.c_str(), &named) != 0) return errno;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return ESTALE;
    if (::unlink(host.c_str()) != 0) return errno;
    return 0;
}

int CreateExclusiveFile(std::string_view path, uint32_t permissions) {
    int error = 0;
    const int fd = CreateNewFileDescriptor(path, permissions, &error);
    if (fd < 0) return error;
    return CloseDescriptor(fd);
}

int WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, p, size);
        if (written < 0) {
            if (errno == EINTR) continue;  // a signal, not a failed write
            return errno;
        }
        if (written == 0) return ENOSPC;  // no progress: would loop for ever
        p += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int TruncateStream(FILE* stream, uint64_t size) {
    if (stream == nullptr) return EBADF;
    if (std::fflush(stream) != 0) return errno;
    if (size > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    if (::ftruncate(::fileno(stream), static_cast<off_t>(size)) != 0) return errno;
    return 0;
}

int StreamHolder::Close() {
    if (stream_ == nullptr) return 0;
    FILE* stream = Release();
    int err = std::fflush(stream) == 0 ? 0 : errno;
    if (std::fclose(stream) != 0 && err == 0) err = errno;
    return err;
}

int StatPath(std::string_view windowsPath, FileStatus& out, bool followLinks) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    struct stat st;
    if ((followLinks ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) != 0) return errno;
    out.mode = static_cast<uint32_t>(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    out.accessTimeNs = Nanoseconds(st.st_atim);
    out.modifyTimeNs = Nanoseconds(st.st_mtim);
    return 0;
}

int WhyNotWritable(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host) || host.empty()) return 0;
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        // The kernel answers for the superuser too: an immutable file or a
        // read-only mount refuses everyone.
        if (S_ISREG(st.st_mode) && ::access(host.c_str(), W_OK) != 0) return errno;
    }
    const size_t slash = host.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    if (::access(directory.c_str(), W_OK) != 0) return errno == ENOENT ? 0 : errno;
    struct statvfs volume;
    if (::statvfs(directory.c_str(), &volume) == 0 && volume.f_bavail == 0) return ENOSPC;
    return 0;
}

bool SameNode(std::string_view first, std::string_view second) {
    std::string a;
    std::string b;
    if (!Translate(first, a) || !Translate(second, b)) return false;
    struct stat x;
    struct stat y;
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int MakeDirectory(std::string_view windowsPath, uint32_t permissions) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ::mkdir(host.c_str(), static_cast<mode_t>(permissions & 07777)) == 0 ? 0 : errno;
}

int MakeDirectories(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    // A drive's own directory stands for the drive: it is never made.
    const std::string floor = host[0] == '/' ? ToHostPath(std::string(1, DriveOf(windowsPath)) + ":\\") : "";
    // Up from the end to the deepest level that exists, so a path that mostly
    // exists costs a few calls and nothing above it is touched.
    std::vector<size_t> missing;  // ends of the levels to make, deepest first
    for (size_t end = host.size();;) {
        const std::string level = host.substr(0, end);
        struct stat st;
        if (::stat(level.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
            break;
        }
        if (errno != ENOENT) return errno;
        if (level == floor) return ENOENT;
        missing.push_back(end);
        size_t slash = host.rfind('/', end - 1);
        if (slash == std::string::npos) break;  // the top of a relative path
        while (slash > 0 && host[slash - 1] == '/') --slash;
        if (slash == 0) break;                  // the host's root always exists
        end = slash;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string level = host.substr(0, *it);
        if (::mkdir(level.c_str(), 0777) == 0) continue;
        const int err = errno;
        // Another process may have made it between the test and the mkdir.
        if (err == EEXIST && IsDirectoryAt(level)) continue;
        return err == EEXIST ? ENOTDIR : err;
    }
    return 0;
}

int RemoveDirectory(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ::rmdir(host.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ::unlink(host.c_str()) == 0 ? 0 : errno;
}

int TouchForAppend(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    return ::close(fd) == 0 ? 0 : errno;
}

int MakeWritable(std::string_view windowsPath, bool followLinks) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ChangeMode(host, followLinks, true, 0);
}

// ------------------------------------------------------------ nodes

int SetNodeMode(std::string_view windowsPath, uint32_t mode) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ChangeMode(host, false, false, static_cast<mode_t>(mode));
}

int SetDescriptorMode(int fd, uint32_t mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

uint32_t CreationMask() {
    static const uint32_t mask = [] {
        // The kernel shows it without changing it; only where it does not
        // is it set and set back.
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status) != nullptr) {
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            }
            std::fclose(status);
            if (found) return static_cast<uint32_t>(value & 0777);
        }
        const mode_t old = ::umask(077);
        ::umask(old);
        return static_cast<uint32_t>(old);
    }();
    return mask;
}

int SetNodeTimes(std::string_view windowsPath, int64_t accessTimeNs, int64_t modifyTimeNs) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    const struct timespec times[2] = {FromNanoseconds(accessTimeNs), FromNanoseconds(modifyTimeNs)};
    return ::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int CreateNewFileDescriptor(std::string_view windowsPath, uint32_t permissions, int* error, bool masked) {
    std::string host;
    if (!Translate(windowsPath, host)) return Fail(error, ENOENT);
    const mode_t mode = static_cast<mode_t>(permissions & 07777);
    const int fd = OpenHost(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, error);
    if (fd < 0 || masked) return fd;
    // The umask may have narrowed the bits; the caller asked for these.
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(host.c_str());
        return Fail(error, err);
    }
    return fd;
}

int CreateUnnamedFile(std::string_view windowsPath, uint32_t permissions, int* error, bool masked) {
    std::string host;
    if (!Translate(windowsPath, host)) return Fail(error, ENOENT);
    const size_t slash = host.rfind('/');
    const std::string directory = slash == 0 ? std::string("/") : host.substr(0, slash);
    const mode_t mode = static_cast<mode_t>(permissions & 07777);
    const int fd = OpenHost(directory, O_TMPFILE | O_WRONLY, mode, error);
    if (fd < 0 || masked) return fd;
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        return Fail(error, err);
    }
    return fd;
}

int LinkUnnamedFile(int fd, std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return LinkUnnamedAt(fd, AT_FDCWD, host);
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
            text[static_cast<size_t>(got)] = '\0';
            break;
        }
        text.resize(text.size() * 2);
    }
    return ::symlink(text.data(), to.c_str()) == 0 ? 0 : errno;
}

int MoveNode(std::string_view source, std::string_view target, bool replace) {
    std::string from;
    std::string to;
    if (!Translate(source, from) || !Translate(target, to)) return ENOENT;
    const int failure = g_moveNodeFailure.load();
    if (failure != 0) return failure;
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0u : RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

// ------------------------------------------------------------ descriptors

int OpenDescriptor(std::string_view windowsPath, DescriptorOpen how, uint32_t permissions,
                   int* error) {
    std::string host;
    if (!Translate(windowsPath, host)) return Fail(error, ENOENT);
    switch (how) {
        case DescriptorOpen::ReadOnly:
            return OpenHostRegular(host, O_RDONLY, error);
        case DescriptorOpen::WriteTruncate:
            break;
    }
    return OpenHost(host, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(permissions), error);
}

int DuplicateDescriptor(int fd, int* error) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Fail(error, errno);
    return copy;
}

int64_t ReadDescriptor(int fd, void* buffer, size_t count, int* error) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(error, errno);
    return static_cast<int64_t>(got);
}

int64_t ReadDescriptorAt(int fd, void* buffer, size_t count, int64_t offset, int* error) {
    ssize_t got;
    do {
        got = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(error, errno);
    return static_cast<int64_t>(got);
}

int DescriptorIdentity(int fd, FileIdentity& out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<int64_t>(st.st_size);
    out.modifyTimeNs = Nanoseconds(st.st_mtim);
    out.changeTimeNs = Nanoseconds(st.st_ctim);
    return 0;
}

int SyncFileSystemsOf(const std::vector<std::string>& directories) {
    std::vector<dev_t> synced;
    int result = 0;
    for (const std::string& directory : directories) {
        const std::string host = ToHostPath(directory);
        struct stat st;
        if (host.empty() || ::stat(host.c_str(), &st) != 0) continue;
        bool seen = false;
        for (dev_t device : synced) seen = seen || device == st.st_dev;
        if (seen) continue;
        // Any directory of the file system serves: one that may not be
        // read (write and search bits only) gives way to the nearest
        // parent on the same file system that may.
        std::string at = host;
        int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd < 0 && errno == EACCES && at.size() > 1) {
            const size_t slash = at.find_last_of('/', at.size() - 2);
            if (slash == std::string::npos) break;
            at.erase(slash == 0 ? 1 : slash);
            struct stat up;
            if (::stat(at.c_str(), &up) != 0 || up.st_dev != st.st_dev) {
                errno = EACCES;
                break;
            }
            fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            if (::syncfs(fd) != 0) error = errno;
            ::close(fd);
        }
        if (error == ENOENT || error == ENOTDIR) continue;
        if (error == 0) synced.push_back(st.st_dev);
        else if (result == 0) result = error;
    }
    return result;
}

int SeekDescriptor(int fd, int64_t offset) {
    if (offset < 0) return EINVAL;
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int64_t DescriptorPosition(int fd, int* error) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return Fail(error, errno);
    return static_cast<int64_t>(position);
}

int CloseDescriptor(int fd) {
    // After EINTR the descriptor is released on Linux: never close it again.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

FILE* StreamOnDescriptor(int fd, const char* mode, int* error) {
    FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) SetError(error, errno);
    return stream;
}

struct DirectoryListing::State {
    DIR* dir = nullptr;
};

DirectoryListing::DirectoryListing() : state_(std::make_unique<State>()) {}

DirectoryListing::~DirectoryListing() { Close(); }

void DirectoryListing::Close() {
    if (state_->dir != nullptr) {
        ::closedir(state_->dir);
        state_->dir = nullptr;
    }
}

int DirectoryListing::Open(std::string_view directory) {
    Close();
    std::string host;
    if (!Translate(directory, host)) return ENOENT;
    // opendir opens its descriptor with O_CLOEXEC.
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr) return errno;
    state_->dir = dir;
    return 0;
}

bool DirectoryListing::Next(DirectoryEntry& entry) {
    if (state_->dir == nullptr) return false;
    errno = 0;
    struct dirent* ent = ::readdir(state_->dir);
    if (ent == nullptr) return false;
    entry = DirectoryEntry();
    entry.name = ent->d_name;
    struct stat st;
    int dfd = ::dirfd(state_->dir);
    if (::fstatat(dfd, ent->d_name, &st, 0) == 0 || ::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.hasStatus = true;
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.isRegular = S_ISREG(st.st_mode);
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.modifyTime = static_cast<int64_t>(st.st_mtim.tv_sec);
        entry.permissions = static_cast<uint32_t>(st.st_mode & 07777);
    }
    return true;
}

namespace detail {
void SetOpenLockHookForTests(OpenLockHook hook) { g_openLockHook.store(hook); }
void SetMoveNodeFailureForTests(int error) { g_moveNodeFailure.store(error); }
}  // namespace detail

}  // namespace zqplat

namespace zqplat {

void IgnoreFileSizeSignal() {
    static std::once_flag ignored;
    std::call_once(ignored, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

}  // namespace zqplat
