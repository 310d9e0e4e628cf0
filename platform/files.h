// The file calls of the emulated machine: opening streams with share locks,
// rename, delete of a held file, exclusive creation, truncation and
// directory listing. Every function takes a Windows path text and turns it
// into a host path through ToHostPath (pathmap.h) and nowhere else. Status,
// directories and plain deletes are in fileops.h.
//
// Results are 0 or an errno value (never -1 and a global errno), except
// where a stream or a bool is returned. Every descriptor is opened with
// O_CLOEXEC, so a spawned program never inherits an open file or a lock.
//
// Share modes. The host has no share modes; an open may take an advisory
// flock on its descriptor instead:
//   ShareLock::Shared     readers: any number at once, no writer meanwhile
//   ShareLock::Exclusive  writers: no one else at all
// A refused lock fails the open with kSharingViolation, at once (never
// blocking), so the caller decides how long to retry. Locks belong to the
// open file, so two opens within one process exclude each other exactly as
// two processes do. Opens without a lock ignore locks held by others.
//
// All functions may be called from any thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zqplat {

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

// rename(2): replaces an existing target file. 0 or errno.
int RenamePath(std::string_view from, std::string_view to);

// Deletes path only while it still names the file open in stream, so a
// holder never deletes a file that someone else has since put there.
// 0, ENOENT when the path names nothing, ESTALE when it names another file,
// or the errno value of the failed call.
int RemoveFileOfStream(std::string_view path, FILE* stream);
// Creates a new, empty regular file with O_EXCL|O_NOFOLLOW and the given
// permissions, and closes it at once. EEXIST when anything, a dangling
// symlink too, is there already; nothing is ever opened through a symlink.
int CreateExclusiveFile(std::string_view path, uint32_t permissions);

// Flushes the stream and sets its file's end at size (the position stays).
// 0 or errno.
int TruncateStream(FILE* stream, uint64_t size);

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
