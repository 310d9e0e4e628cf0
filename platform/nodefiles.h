// File-system calls that take a path's last component as it is: a symbolic
// link there is looked at, moved and removed as a link, and never opened,
// written or changed in mode through. The package manager's file journal
// works through these, so that a link planted at a target path cannot turn
// an install or a roll-back into a write somewhere else. Directories above
// the last component are followed as usual.
//
// Every function translates its Windows path text through ToHostPath
// (pathmap.h). Results are 0 or an errno value (ENOENT for an empty text),
// except where a count or a descriptor is returned as its comment says.
// Every descriptor carries O_CLOEXEC. Any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zqplat {

// The type bits of a symbolic link in NodeStatus::mode (the other types are
// in fileops.h).
inline constexpr uint32_t kFileTypeSymlink = 0xA000;

// The status of a node itself (lstat): for a symbolic link, of the link.
struct NodeStatus {
    uint32_t mode = 0;          // type and permission bits
    int64_t size = 0;           // bytes; a link's: the length of its target text
    int64_t accessTimeNs = 0;   // nanoseconds since 1970, UTC
    int64_t modifyTimeNs = 0;
};

// lstat(2); out is left unchanged on failure.
int GetNodeStatus(std::string_view windowsPath, NodeStatus& out);

// Sets the permission bits (mode & 07777) of a file or directory. On a
// symbolic link nothing changes and the result is 0: a link has no mode of
// its own here, and its target is never touched.
int SetNodeMode(std::string_view windowsPath, uint32_t mode);

// Adds the owner's write bit and keeps every other bit; a symbolic link is
// left alone as in SetNodeMode.
int AddNodeOwnerWrite(std::string_view windowsPath);

// Sets access and modification times (nanoseconds since 1970) of the node
// itself, a link included.
int SetNodeTimes(std::string_view windowsPath, int64_t accessTimeNs, int64_t modifyTimeNs);

// mkdir(2) with permissions 0755, as far as the umask allows; the parent
// must exist. EEXIST when anything of that name is there.
int MakeDirectory0755(std::string_view windowsPath);

// Creates a new regular file for writing: the descriptor, or -1 with *error
// set. EEXIST when anything, a dangling link too, is there already. The
// permissions are set exactly (the umask does not narrow them).
int CreateNewFileDescriptor(std::string_view windowsPath, uint32_t permissions, int* error);

// Opens an existing regular file write-only (emptied first when truncate is
// set): the descriptor, or -1 with *error set; ELOOP when the path names a
// symbolic link.
int OpenExistingForWriting(std::string_view windowsPath, bool truncate, int* error);

// Opens a file read-only without following a link at the last component:
// the descriptor, or -1 with *error set (ELOOP for a link).
int OpenNodeForReading(std::string_view windowsPath, int* error);

// One read(2), repeated when interrupted: the bytes read, 0 at the end, or
// -1 with *error set.
int64_t ReadDescriptor(int fd, void* buffer, size_t count, int* error);

// One write(2), repeated when interrupted: the bytes written (possibly fewer
// than count), or -1 with *error set.
int64_t WriteDescriptor(int fd, const void* buffer, size_t count, int* error);

// The descriptor's file position, or -1 with *error set.
int64_t DescriptorPosition(int fd, int* error);

// Makes target a symbolic link with the same target text as the link at
// source. EEXIST when target exists; EINVAL when source is not a link.
int CopySymbolicLink(std::string_view source, std::string_view target);

}  // namespace zqplat
