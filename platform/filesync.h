// What a crash-safe journal needs of the host beyond plain files: forcing
// written data and a directory's entries to the disk, and (for tests only)
// dying on the spot as a crash would.
//
// Paths are Windows texts translated through ToHostPath (pathmap.h).
// Results are 0 or an errno value (ENOENT for an empty text). Any thread.
#pragma once

#include <string_view>

namespace zqplat {

// fdatasync(2), repeated when interrupted: the descriptor's data (and the
// size it needs to be read back) is on the disk when it returns 0.
int SyncDescriptor(int fd);

// fsync(2), repeated when interrupted: the descriptor's data and its
// metadata (its mode among them) are on the disk when it returns 0.
int SyncDescriptorWhole(int fd);

// fsync(2) of the directory that holds path, so that a name just made or
// removed in it survives a power loss. A file system that cannot sync a
// directory (EINVAL) counts as done.
int SyncParentDirectory(std::string_view windowsPath);

// Ends the process at once with SIGKILL, exactly as an outside kill -9
// would: no handler, no exit code, no flushing. Only crash tests call it.
[[noreturn]] void KillProcessForTests();
// Sends SIGTERM to this process, as an outside kill would; returns only
// when a handler took it. Only crash tests call it.
void TerminateProcessForTests();

}  // namespace zqplat
