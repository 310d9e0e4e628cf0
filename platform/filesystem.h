// The file system of the emulated machine: status, directories, deletes,
// the package manager's link-safe node calls, raw descriptors, streams with
// share locks, rename, exclusive creation, truncation and directory listing.
// Every function that takes a Windows path text turns it into a host path
// through ToHostPath (pathmap.h) and nowhere else.
//
// One rule for every function: the result is 0 or the errno value of the
// failed call (never -1 and a global errno), except where a stream, a bool,
// a descriptor, a count or a position is returned: those give -1 (or null)
// and set *error (which may be null) to the errno value. An empty path
// text, and one whose host path is empty, names nothing and gives ENOENT.
// Nothing throws. Every descriptor is opened with O_CLOEXEC, so a spawned
// program never inherits an open file or a lock. A relative text is taken
// from the process's current directory. All functions may be called from
// any thread.
//
// Links. Calls follow a symbolic link at the last component unless their
// comment says otherwise. The node calls (section "nodes") take the last
// component as it is: a link there is looked at, moved and removed as a
// link, and never opened, written or changed in mode through, so that a
// link planted at a target path cannot turn an install or a roll-back into
// a write somewhere else. Directories above the last component are followed
// as usual.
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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zqplat {

// ------------------------------------------------------------ status

// What a status query reports. The type and owner-permission bits of mode
// have the same values as the Windows runtime's stat mode, so callers test
// them with the constants below.
struct FileStatus {
    uint32_t mode = 0;          // type and permission bits
    int64_t size = 0;           // bytes; a link's: the length of its target text
    int64_t accessTimeNs = 0;   // nanoseconds since 1970, UTC
    int64_t modifyTimeNs = 0;
};

inline constexpr uint32_t kFileTypeMask = 0xF000;
inline constexpr uint32_t kFileTypeDirectory = 0x4000;
inline constexpr uint32_t kFileTypeRegular = 0x8000;
// Only a status taken without following links reports this type.
inline constexpr uint32_t kFileTypeLink = 0xA000;

// Whether a status's mode bits are a directory's.
inline constexpr bool IsDirectoryMode(uint32_t mode) { return (mode & kFileTypeMask) == kFileTypeDirectory; }

// The status of what the text names, following symbolic links unless
// followLinks is false (then a link reports itself); out is left unchanged
// on failure.
int StatPath(std::string_view windowsPath, FileStatus& out, bool followLinks = true);

// Why a file cannot be written or replaced at the text, found by looking
// (for a writer whose failure left no telling errno): EISDIR when a
// directory stands at its name; EROFS, EPERM (an immutable file or
// directory) or EACCES as the file, or else its directory, refuses a write
// by this user; ENOSPC when its volume has no block left for this user; 0
// when none of these is seen.
int WhyNotWritable(std::string_view windowsPath);

// Makes a write past the process's file-size limit fail with EFBIG instead
// of killing the process with SIGXFSZ, so that a writer can report it and
// undo its work: the first call ignores SIGXFSZ for the whole process
// (children start with the default again). Any thread.
void IgnoreFileSizeSignal();

// ------------------------------------------------------------ directories and deletes

// Makes one directory (its parent must exist), with the permissions as far
// as the umask allows. EEXIST when anything of that name exists, a dangling
// symlink too.
int MakeDirectory(std::string_view windowsPath, uint32_t permissions = 0777);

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
// attribute), keeping every other permission bit. Without followLinks a
// symbolic link is left alone as in SetNodeMode.
int MakeWritable(std::string_view windowsPath, bool followLinks = true);

// rename(2): replaces an existing target file.
int RenamePath(std::string_view from, std::string_view to);

// Creates a new, empty regular file as CreateNewFileDescriptor does and
// closes it at once.
int CreateExclusiveFile(std::string_view path, uint32_t permissions);

// ------------------------------------------------------------ nodes (links not followed)

// Sets the permission bits (mode & 07777) of a file or directory. On a
// symbolic link nothing changes and the result is 0: a link has no mode of
// its own here, and its target is never touched.
int SetNodeMode(std::string_view windowsPath, uint32_t mode);

// Sets the permission bits (mode & 07777) of an open descriptor: 0 or
// errno. No path is looked up, so no link can be followed.
int SetDescriptorMode(int fd, uint32_t mode);

// The permission bits the process's umask takes from a file it creates,
// read once (from the kernel's status of the process; where that does not
// show it, by setting it and setting it back).
uint32_t CreationMask();

// Sets access and modification times (nanoseconds since 1970) of the node
// itself, a link included.
int SetNodeTimes(std::string_view windowsPath, int64_t accessTimeNs, int64_t modifyTimeNs);

// Creates a new regular file for writing with O_EXCL|O_NOFOLLOW: the
// descriptor, or -1 with *error set. EEXIST when anything, a dangling link
// too, is there already; nothing is ever opened through a symlink. The
// permissions are set exactly (the umask does not narrow them), unless
// masked: then they are the umask's narrowing of them, for a caller that
// sets the file's mode itself right after and spares the extra call.
int CreateNewFileDescriptor(std::string_view windowsPath, uint32_t permissions, int* error, bool masked = false);
// The same file made without a name in the directory of windowsPath
// (O_TMPFILE), the umask narrowing the permissions unless masked is false;
// LinkUnnamedFile then gives it the name. -1 with *error set otherwise
// (UnnamedUnsupported: the file system cannot).
int CreateUnnamedFile(std::string_view windowsPath, uint32_t permissions, int* error, bool masked = false);
// Gives fd (made by CreateUnnamedFile) the name windowsPath, never replacing
// anything there, a link included (EEXIST). 0 or errno.
int LinkUnnamedFile(int fd, std::string_view windowsPath);

// Opens an existing regular file write-only (emptied first when truncate is
// set): the descriptor, or -1 with *error set; ELOOP when the path names a
// symbolic link.
int OpenExistingForWriting(std::string_view windowsPath, bool truncate, int* error);

// Opens a file read-only without following a link at the last component:
// the descriptor, or -1 with *error set (ELOOP for a link).
int OpenNodeForReading(std::string_view windowsPath, int* error);

// Makes target a symbolic link with the same target text as the link at
// source. EEXIST when target exists; EINVAL when source is not a link.
int CopySymbolicLink(std::string_view source, std::string_view target);

// Renames the node at source (a link as the link itself) to target, in one
// step that either happens whole or not at all. Without replace, EEXIST
// when anything is at target; with replace, a file at target is replaced.
// EXDEV when the two lie on different file systems, EINVAL when the file
// system cannot rename without replacing; otherwise rename(2)'s errno.
int MoveNode(std::string_view source, std::string_view target, bool replace);

// What opening a FIFO, a device or a socket for reading gives: such a node
// is refused at once, never read (OpenStream, OpenDescriptor).
inline constexpr int kNotRegularFile = ENXIO;

// ------------------------------------------------------------ descriptors

enum class DescriptorOpen {
    ReadOnly,       // an existing regular file, read-only (see OpenStream)
    WriteTruncate,  // write-only; created with the given permissions or truncated
};

// Opens the file, following links: the new descriptor, or -1 with *error
// set. The permissions apply only when the file is created (the umask still
// narrows them).
int OpenDescriptor(std::string_view windowsPath, DescriptorOpen how, uint32_t permissions,
                   int* error);

// dup(2) with close-on-exec: the new descriptor shares the file position.
// -1 with *error set on failure.
int DuplicateDescriptor(int fd, int* error);

// One read(2), repeated when interrupted: the bytes read, 0 at the end, or
// -1 with *error set.
int64_t ReadDescriptor(int fd, void* buffer, size_t count, int* error);
// One pread(2) at offset, repeated when interrupted; the file position
// stays. The bytes read, 0 at the end, or -1 with *error set.
int64_t ReadDescriptorAt(int fd, void* buffer, size_t count, int64_t offset, int* error);

// Writes all size bytes to a descriptor the caller owns, taking partial
// writes and interrupted calls in its stride. 0, ENOSPC when a write makes
// no progress (the device takes no more), or the errno value of the failed
// write.
int WriteAll(int fd, const void* data, size_t size);

// Moves the file position to offset bytes from the start. 0 or errno.
int SeekDescriptor(int fd, int64_t offset);

// The descriptor's file position, or -1 with *error set.
int64_t DescriptorPosition(int fd, int* error);

// 0 or errno; the descriptor is gone either way.
int CloseDescriptor(int fd);

// What tells one version of a file from another without reading it: which
// file it is, its size and its change times. Any write, truncation, change
// of mode or replacement by a rename changes at least one field (within the
// clock's granularity: two writes in one tick may leave the times equal).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifyTimeNs = 0;
    int64_t changeTimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// fstat(2) of the descriptor as an identity. 0 or errno.
int DescriptorIdentity(int fd, FileIdentity& out);

// Brings to disk everything written on the file systems that hold the
// given directories (Windows texts): one syncfs(2) per file system, however
// many of the directories lie on it, in place of a sync per file. A
// directory that is gone is passed over. 0, or the errno value of the
// first that failed (the others are still synced).
int SyncFileSystemsOf(const std::vector<std::string>& directories);

// fdopen(3): a stream that now owns fd (fclose closes it). Null with *error
// set on failure; fd then stays the caller's.
FILE* StreamOnDescriptor(int fd, const char* mode, int* error);

// Whether both texts name the same file or directory on disk (links
// followed), however they are spelt; false when either cannot be reached.
bool SameNode(std::string_view first, std::string_view second);

// ------------------------------------------------------------ streams

// The errno value that stands for a share lock held by someone else.
inline constexpr int kSharingViolation = EWOULDBLOCK;

enum class ShareLock { None, Shared, Exclusive };

// Opens path as fopen(path, mode) does. mode begins with 'r', 'w' or 'a',
// optionally followed by '+', 'b', 't' and 'x' (exclusive creation) in any
// order; anything else gives EINVAL. A read-only mode opens regular files
// only, without ever blocking: a directory gives EISDIR, anything else
// (a FIFO, a link to a device) kNotRegularFile. With a lock:
//   - a mode that truncates ('w') truncates only once the lock is held, so a
//     refused writer never destroys the holder's contents;
//   - after locking, the path must still name the locked file (a holder may
//     delete it on release); when it does not, the open starts again (64
//     times at most, then kSharingViolation: the name keeps changing hands).
// The stream, or null with *error (may be null) set to the errno value.
FILE* OpenStream(std::string_view path, const char* mode, ShareLock lock, int* error);

// ------------------------------------------------------------ own files in shared places

// The files the programs keep by a fixed or guessable name in a shared
// directory (the Windows directory, Temp, the registry's): a name there may
// have been made, by anyone who can write the directory, a symbolic link or
// a second name (hard link) of someone else's file. Such a name is taken as
// ours only when it names a regular file with one name.
enum class OwnFile {
    Lock,  // read-write, created when missing; never truncated or written
    Log,   // appending, created when missing; a link or a file with a second
           // name at the path is removed (the name alone: what it leads to is
           // never touched) and a fresh file made in its place
    Read,  // an existing file, read-only
};

// Opens a file of our own in a shared place: a new file is created with
// O_EXCL (mode 0666 less the umask), an existing one is opened without
// following a link and without blocking. The descriptor, or -1 with *error
// (may be null) set: ELOOP for a symbolic link and EMLINK for a file with
// more than one name (except for a Log), EISDIR for a directory,
// kNotRegularFile for a FIFO, device or socket, ENOENT for a missing file
// to Read, else the errno value of the failed call (EACCES or EPERM for a
// file this user may not write). With a lock, it is taken without waiting
// (kSharingViolation while another holder keeps it) and the path must then
// still name the locked file with one name; when a holder deleted or
// replaced it in between, the open starts again (64 times at most, then
// kSharingViolation). Nothing is ever written.
int OpenOwnFile(std::string_view windowsPath, OwnFile how, ShareLock lock, int* error);

// OpenOwnFile as a stream of the given fopen mode (which must fit how):
// null with *error (may be null) set as OpenOwnFile gives it, or EINVAL.
FILE* OpenOwnStream(std::string_view windowsPath, OwnFile how, ShareLock lock, const char* mode, int* error);

// Appends the whole file to out, read once: 0, or the errno value of the
// failed open or read (ENOENT when there is none; out may then hold part
// of the file). With own, the file is opened as OpenOwnFile with
// OwnFile::Read opens it (never through a link or a second name); else as
// OpenDescriptor opens it for reading (links followed, regular files only).
int ReadWholeFile(std::string_view windowsPath, std::string& out, bool own);

// Opens and locks a lock file, one attempt that never waits: OpenOwnFile
// with OwnFile::Lock and an exclusive lock, as a stream ("r+") that is
// never written. Null with *error (may be null) set as OpenOwnFile gives
// it.
FILE* OpenLockFile(std::string_view path, int* error);

// Deletes path only while it still names the file open in stream, so a
// holder never deletes a file that someone else has since put there.
// 0, ENOENT when the path names nothing, ESTALE when it names another file,
// EBADF for a null stream, or the errno value of the failed call.
int RemoveFileOfStream(std::string_view path, FILE* stream);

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
    bool isRegular = false;  // a regular file (the same status: links followed)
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
// Called by OpenStream and OpenOwnFile between opening a file and locking
// it, with the host path; null removes it. Lets a test put the race it must survive (a holder
// deleting the file in that window) at a fixed point.
using OpenLockHook = void (*)(const std::string& hostPath);
void SetOpenLockHookForTests(OpenLockHook hook);
// While error is not 0, MoveNode fails with it and touches nothing, as it
// would between two file systems (EXDEV); 0 turns this off.
void SetMoveNodeFailureForTests(int error);
}  // namespace detail

}  // namespace zqplat
