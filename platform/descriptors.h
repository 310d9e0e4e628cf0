// Raw file descriptors for the package manager's files: opening a Windows
// path text as a descriptor, duplicating, positioning and closing one, and
// a buffered stream over a descriptor.
//
// Paths go through ToHostPath (pathmap.h). Every descriptor made here
// carries O_CLOEXEC, so a spawned package script never inherits one.
// Results are a descriptor, 0, or an errno value, as each comment says;
// nothing throws. Any thread may call them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zqplat {

enum class DescriptorOpen {
    ReadOnly,       // an existing file, read-only
    WriteTruncate,  // write-only; created with the given permissions or truncated
};

// The new descriptor, or -1 with *error (may be null) set to the errno
// value; ENOENT for an empty text. The permissions apply only when the file
// is created (the umask still narrows them).
int OpenDescriptor(std::string_view windowsPath, DescriptorOpen how, uint32_t permissions,
                   int* error);

// dup(2) with close-on-exec: the new descriptor shares the file position.
// -1 with *error (may be null) set on failure.
int DuplicateDescriptor(int fd, int* error);

// Moves the file position to offset bytes from the start. 0 or errno.
int SeekDescriptor(int fd, int64_t offset);

// 0 or errno; the descriptor is gone either way.
int CloseDescriptor(int fd);

// fdopen(3): a stream that now owns fd (fclose closes it). Null with *error
// (may be null) set on failure; fd then stays the caller's.
FILE* StreamOnDescriptor(int fd, const char* mode, int* error);

}  // namespace zqplat
