// File operations delayed until the machine restarts, the restart request,
// and the restart itself as the emulated machine performs it.
//
// Delayed operations are kept exactly as Windows keeps them: the
// REG_MULTI_SZ value "PendingFileRenameOperations" of the key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager holds pairs of
// strings, then one more empty string that ends the list. A pair is the
// source, "\??\" plus its full path, and the destination: empty for a
// deletion, "!\??\" plus its full path for a rename that may replace an
// existing file, else "\??\" plus its full path. Each new pair is appended
// under the registry's lock (registry.h), so concurrent callers never lose
// an entry. Full paths are drive-form Windows texts: a relative text is
// taken from the current directory, and a host path outside the drives
// reads "Z:\...".
//
// A deletion carries the node it was queued for, in a second REG_MULTI_SZ
// value of the same key, "ZQPendingDeletionNodes", changed with the first
// under one lock: pairs of the source string as the first value lists it
// and the node (its file type bits in octal, device, inode and, where the
// file system keeps one, its birth time, as "100000 2049 1234" or
// "100000 2049 1234 1797411748.480491138"), or "-" when nothing was at the
// path; the last pair of a source counts. The restart deletes only that node, reached from the
// drive's directory without following a link; a deletion without a node
// (queued by an older release, or through a link) deletes what it so
// reaches, never through a link.
//
// The host is never restarted. ExitWindowsEx records the request in the
// file RebootRequestPath(); SimulateRestart (the tool zqreboot) carries out
// the pending operations and clears the value and the request.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/directoryhandle.h"
#include "platform/winerror.h"

inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 1;
inline constexpr uint32_t MOVEFILE_COPY_ALLOWED = 2;
inline constexpr uint32_t MOVEFILE_DELAY_UNTIL_REBOOT = 4;
inline constexpr uint32_t MOVEFILE_WRITE_THROUGH = 8;

inline constexpr uint32_t EWX_LOGOFF = 0;
inline constexpr uint32_t EWX_SHUTDOWN = 1;
inline constexpr uint32_t EWX_REBOOT = 2;
inline constexpr uint32_t EWX_FORCE = 4;
inline constexpr uint32_t EWX_POWEROFF = 8;

// Nonzero on success, 0 on failure (Win32 BOOL).
//   With MOVEFILE_DELAY_UNTIL_REBOOT: appends the pair (newName null or ""
//   for a deletion, with the node now at the path) and moves nothing now;
//   neither file need exist. Fails
//   when the hive cannot be changed (no administrator right, machine.h) or
//   when MOVEFILE_COPY_ALLOWED is also given (Windows refuses the pair).
//   Without it: renames existing to newName now, replacing an existing file
//   only with MOVEFILE_REPLACE_EXISTING; newName null, a target that
//   exists, or source and target on different file systems fail (files are
//   never copied).
int MoveFileExA(const char* existingFileName, const char* newFileName, uint32_t flags);

// Records a restart (shutdown, log-off) request with its flags and reason
// in RebootRequestPath() and answers nonzero; answers 0 and records nothing
// when the machine refuses restarts ([Machine] RebootAllowed=0, machine.h)
// or the file cannot be written. No privilege is needed.
int ExitWindowsEx(uint32_t flags, uint32_t reason);

namespace zqplat {

inline constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kPendingRenamesValue = "PendingFileRenameOperations";
inline constexpr const char* kPendingNodesValue = "ZQPendingDeletionNodes";

// The request file as a host path: "reboot.request" in the system root.
std::string RebootRequestPath();

// The drive-form full path of a Windows text (see the header comment).
std::string FullWindowsPath(const std::string& windowsPath);

struct RestartReport {
    std::vector<std::string> lines;  // one per action, in order
    bool allDone = true;             // false when an operation failed
};

// Queues the deletion of the node a caller checked at the path, as
// MoveFileExA does for a deletion but with that node rather than what is
// there by the time of the call. ERROR_SUCCESS or the registry's error
// number (ERROR_ACCESS_DENIED without the administrator right).
int32_t DeleteNodeAtRestart(const std::string& windowsPath, const NodeIdentity& node);

// The full paths whose deletion is pending, in their order.
// ERROR_SUCCESS or the registry's error number.
int32_t PendingDeletions(std::vector<std::string>& paths);

// Takes back the pending deletions of the paths (full paths as
// PendingDeletions gives them) with their nodes: what an install has just
// written there is no longer what was queued. Renames stay.
// ERROR_SUCCESS or the registry's error number.
int32_t WithdrawDeletionsAtRestart(const std::vector<std::string>& paths);

// The restart: carries out the pending pairs in order, then removes them
// from the value (the value goes when nothing else was appended meanwhile)
// and deletes the request file. A pair with an empty destination deletes
// its source: a file or symbolic link (the link itself), or a directory
// only when it is empty (else it stays, as Windows leaves it); only the
// node queued, and never through a link (see above). Any other
// pair renames, replacing an existing target only when the destination
// starts with '!'. A missing source is passed over, and a deletion listed
// more than once is carried out and reported once. Report lines:
//   "deleted C:\a"                 "removed directory C:\d"
//   "kept directory C:\d: not empty"  "already gone: C:\a"
//   "kept C:\d\a: C:\d is a link"   "kept C:\a: not the one queued for deletion"
//   "renamed C:\a to C:\b"         "failed to delete C:\a: <reason>"
//   "failed to rename C:\a to C:\b: <reason>"
//   "cleared PendingFileRenameOperations"  "cleared the reboot request"
//   "nothing pending"              (when there was neither)
// Only the "failed" and "skipped" lines are failures: a node kept as
// someone else's is where a deletion rightly ends. The restart acts as the
// machine itself: the user's administrator right plays no part. ERROR_SUCCESS, or the registry's error number when the
// value could not be read or cleared (actions then reported stay done).
int32_t SimulateRestart(RestartReport& report);

}  // namespace zqplat
