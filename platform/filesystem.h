// The file system of the emulated machine: status, directories, deletes,
// streams with share locks, rename, exclusive creation, truncation and
// directory listing, and the writes to a descriptor. Every function that
// takes a Windows path text turns it into a host path through ToHostPath
// (pathmap.h) and nowhere else.
//
// One rule for every function: the result is 0 or the errno value of the
// failed call (never -1 and a global errno), except where a stream or a
// bool is returned; an empty path text, and one whose host path is empty,
// names nothing and gives ENOENT. Nothing throws. Every descriptor is opened
// with O_CLOEXEC, so a spawned program never inherits an open file or a
// lock. A relative text is taken from the process's current directory. All
// functions may be called from any thread.
//
// Share modes. The host has no share modes; an open may take an advisory
// flock on its descriptor instead:
//   ShareLock::Shared     readers: any number at once, no writer meanwhile
//   ShareLock::Exclusive  writers: no one else at all
// A refused lock fails the open with kSharingViolation, at once (never
// blocking), so the caller decides how long to retry. Locks belong to the
// open file, so two opens within one process exclude each other exactly as
// two processes do. Opens without a lock ignore locks held by others.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zqplat {

// ------------------------------------------------------------ status

// What a status query reports. The type and owner-permission bits of mode
// have the same values as the Windows runtime's stat mode, so callers test
// them with the constants below.
struct FileStatus {
    uint32_t mode = 0;
    int64_t size = 0;          // bytes
    int64_t modifiedTime = 0;  // seconds since 1970, UTC
};

inline constexpr uint32_t kFileTypeMask = 0xF000;
inline constexpr uint32_t kFileTypeDirectory = 0x4000;
inline constexpr uint32_t kFileTypeRegular = 0x8000;
// Only a status taken without following links reports this type.
inline constexpr uint32_t kFileTypeLink = 0xA000;

// The status of what the text names, following symbolic links unless
// followLinks is false (then a link reports itself); out is left unchanged
// on failure.
int StatPath(std::string_view windowsPath, FileStatus& out, bool followLinks = true);

// ------------------------------------------------------------ directories and deletes

// Makes one directory (its parent must exist), with the permissions the
// umask allows. EEXIST when anything of that name exists.
int MakeDirectory(std::string_view windowsPath);

// Makes every missing directory of the path from the top down, the last
// component included; levels that exist are left alone and a drive's own
// directory is never made. 0 when the whole path is a directory at the end;
// else the errno value of the first level that failed (ENOTDIR when a file
// holds its place), keeping the levels made before it.
int MakeDirectories(std::string_view windowsPath);

// Removes an empty directory (ENOTEMPTY or EEXIST when it is not empty).
int RemoveDirectory(std::string_view windowsPath);

// Removes a file, or a symbolic link itself; a directory gives EISDIR (or
// EPERM, as the host says).
int RemoveFile(std::string_view windowsPath);

// Opens the file for appending and closes it at once: creates an empty file
// where none was, and leaves an existing file's content alone.
int TouchForAppend(std::string_view windowsPath);

// Grants the owner write permission (on Windows: clears the read-only
// attribute), keeping every other permission bit.
int MakeWritable(std::string_view windowsPath);

// rename(2): replaces an existing target file.
int RenamePath(std::string_view from, std::string_view to);

// Creates a new, empty regular file with O_EXCL|O_NOFOLLOW and the given
// permissions, and closes it at once. EEXIST when anything, a dangling
// symlink too, is there already; nothing is ever opened through a symlink.
int CreateExclusiveFile(std::string_view path, uint32_t permissions);

// ------------------------------------------------------------ streams

// The errno value that stands for a share lock held by someone else.
inline constexpr int kSharingViolation = EWOULDBLOCK;

enum class ShareLock { None, Shared, Exclusive };

// Opens path as fopen(path, mode) does. mode begins with 'r', 'w' or 'a',
// optionally followed by '+', 'b', 't' and 'x' (exclusive creation) in any
// order; anything else gives EINVAL. With a lock:
//   - a mode that truncates ('w') truncates only once the lock is held, so a
//     refused writer never destroys the holder's contents;
//   - after locking, the path must still name the locked file (a holder may
//     delete it on release); when it does not, the open starts again (64
//     times at most, then kSharingViolation: the name keeps changing hands).
// The stream, or null with *error (may be null) set to the errno value.
FILE* OpenStream(std::string_view path, const char* mode, ShareLock lock, int* error);

// Deletes path only while it still names the file open in stream, so a
// holder never deletes a file that someone else has since put there.
// 0, ENOENT when the path names nothing, ESTALE when it names another file,
// EBADF for a null stream, or the errno value of the failed call.
int RemoveFileOfStream(std::string_view path, FILE* stream);

// Writes all size bytes to a descriptor the caller owns, taking partial
// writes and interrupted calls in its stride. 0, EIO when a write makes no
// progress, or the errno value of the failed write.
int WriteAll(int fd, const void* data, size_t size);

// Flushes the stream and sets its file's end at size (the position stays).
// 0 or errno.
int TruncateStream(FILE* stream, uint64_t size);

// Owns one stream and closes it on destruction (without looking at the
// result: a caller that must know whether buffered data reached the file
// calls Close itself).
class StreamHolder {
public:
    explicit StreamHolder(FILE* stream = nullptr) : stream_(stream) {}
    ~StreamHolder() { Close(); }
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;

    FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    // Gives the stream up without closing it.
    FILE* Release() {
        FILE* stream = stream_;
        stream_ = nullptr;
        return stream;
    }
    // Closes the stream; 0, or the errno value when the flush or the close
    // failed; 0 when none is held.
    int Close();

private:
    FILE* stream_;
};

// ------------------------------------------------------------ listing

struct DirectoryEntry {
    std::string name;
    // The status of what the entry names, following a symlink; for a
    // dangling symlink, of the link itself. hasStatus is false when neither
    // could be taken, and the fields below are then zero.
    bool hasStatus = false;
    bool isDirectory = false;
    uint64_t size = 0;
    int64_t modifyTime = 0;    // seconds since 1970, UTC
    uint32_t permissions = 0;  // the mode's 07777 bits
};

// A listing of one directory, in the host's order, "." and ".." included.
// Not copyable; the directory is closed on destruction.
class DirectoryListing {
public:
    DirectoryListing();
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // 0 or errno. A listing already open is closed first.
    int Open(std::string_view directory);
    // The next entry; false at the end of the listing, after a read error or
    // when nothing is open.
    bool Next(DirectoryEntry& entry);
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace detail {
// Called by OpenStream between opening a file and locking it, with the host
// path; null removes it. Lets a test put the race it must survive (a holder
// deleting the file in that window) at a fixed point.
using OpenLockHook = void (*)(const std::string& hostPath);
void SetOpenLockHookForTests(OpenLockHook hook);
}  // namespace detail

}  // namespace zqplat
