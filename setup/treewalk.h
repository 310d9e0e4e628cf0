// Tree walks and copies: listing, deleting, emptiness and size of a
// directory tree, copying a tree or moving a file, and the commands of the
// product's service program. They hold no state of a run.
//
// Every walk looks at an entry as it is: a symbolic link is an entry of its
// own, never a directory to enter, so a link planted in a tree that is
// deleted, sized or moved can never lead a walk outside that tree.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"
#include "setup/installresult.h"

class ProgressSink;
class RunLog;

// Appends the whole file to out, read once; false when it cannot be opened
// or read.
bool ReadWholeFile(const char* path, std::string& out);

// Appends every entry of the directory but "." and ".." (prefix, name, and
// "/" for a directory) in the listing's order.
void ListDirectory(const CCPath& directory, CCStringList& list, const char* prefix);
// Removes everything below start except the entries of keep (exact relative
// texts as ListDirectory forms them; a kept directory is not entered). The
// start itself stays; a link is removed as a link. False when an entry it
// was to delete stays (its cause noted); what cannot be deleted stays.
bool DeleteTree(const char* start, const CCStringList& keep);
// Removes path. A directory that still holds an entry stays and is no
// failure; any other refusal is noted as a failed change, and false.
bool RemoveUnlessHolding(const CCPath& path, bool directory);
// True when the directory holds nothing, or cannot be listed.
bool IsDirEmpty(const CCPath& directory);
// The bytes of every file below the directory (a link counts as itself).
int64_t DirectorySize(const CCPath& directory);
// True when every entry equals a name of the list, or the directory cannot
// be listed.
bool DirHasOnlyListed(const CCPath& directory, const CCStringList& names);
// Copies the tree of source into destination\<last component of source>:
// 100 (also for an empty or missing source), or 111 when the destination
// cannot be made or any file or directory of the tree failed to copy (said
// in log, which may be null). Never walks into destination when it lies
// inside the source. With stopOnCancel, a cancel the progress sink reports
// stops the copy before its next entry or, inside a large file, before its
// next 4 MiB: 113, the part copied left in place.
InstallResult CopyTree(const char* source, const char* destination, ProgressSink* progress, RunLog* log,
                       bool stopOnCancel = false);
// What CopyFileAsItIs did.
// Gone: the source was no longer there (removed since it was listed);
// nothing was made.
enum class FileCopy { Copied, Failed, Cancelled, Gone };
// Copies the regular file source (a link is not followed) to destination as
// a copy that stands for it, for a backup, a roll-back's copies and their
// restore: the same permission bits and times. The new file is private
// (0600) from its first byte until it is whole; only then does it take the
// source's mode, so a password file is never readable by others while it is
// copied, and a copy left half-written by a kill is private too. A file or
// link already at destination is replaced as a name, never written through;
// missing parent directories are made.
// With cancel, asks it between 4 MiB slices: Cancelled leaves the part
// written, which the caller removes. A failed copy may leave a part too.
// With durable, the copy's bytes and mode are on the disk before it counts
// as Copied: what a record or a rename is about to name as whole.
// fault (may be null) gets the errno value of a failure.
FileCopy CopyFileAsItIs(const char* source, const char* destination, ProgressSink* cancel = nullptr,
                        bool durable = false, int* fault = nullptr);
// Puts the whole copy back at target through the sibling target +
// ".restore" and one rename, so target is never seen torn: the sibling is
// on the disk before the rename, and the rename (its directory synced)
// before this returns, so that a power cut never brings back an empty or
// torn file where the put-back said whole. The mode is the copy's, or mode
// when given (a copy that does not carry the file's own). With replace the
// rename replaces what stands at target; without, a node standing there
// stays (EEXIST). A sibling already there is one a put-back killed before
// its rename left when it holds the copy's bytes or the first of them, and
// goes (the node checked); anything else there is not the put-back's and
// stays (kSiblingInWay). 0, kSiblingInWay or an errno value; the sibling
// this call made is removed on failure.
inline constexpr int kSiblingInWay = -2;
int PutBackThroughSibling(const std::string& copy, const std::string& target, bool replace,
                          const uint32_t* mode = nullptr);
// Where the put-back of target from copy is not done after all (a newer
// target stands there), the sibling a put-back killed before its rename
// left goes by the same rule: 0 when none is left, kSiblingInWay when what
// stands at its name is not the put-back's (it stays), else an errno value.
int ClearPutBackLeft(const std::string& copy, const std::string& target);
// A binary copy that never copies a file onto itself: true when the
// destination is the source or the copy was whole.
bool CopyUnlessSame(const char* source, const char* destination);
// Copies the named file of directory from into directory to (never onto
// itself): true when it is there whole. A failure is said in log (which may
// be null), named with its cause, and fails nothing else: the caller's
// files are parts the product can go without.
bool CopyFileInto(const CCPath& from, const CCPath& to, const char* name, const RunLog* log);
// Makes the directory and every missing directory above it, from the top
// down, each level through its own change point ("mkdir"), so that the
// run's journal names every directory it made and an undo can take each
// away. True when the directory stands at the end; else false with errno
// set (ENOENT: not even the drive's root exists; ENOTDIR: a file holds a
// level's place), the levels made before the failure kept.
bool MakeDirectoryLevels(const CCPath& directory);
// Removes the file, link or empty directory at path whatever its mode
// (CCPath::ForceRemove) through a "delete" change point: true when it went
// or was not there, false when it stays.
bool RemoveNode(const CCPath& path);
// Renames from over to; across file systems a copy and a delete (a failed
// copy leaves from where it was). True when from now lies at to.
bool MoveFileReplacing(const char* from, const char* to);
// Whether entry names a path strictly inside directory: not empty, not
// absolute or on a drive, no ".." step, no link on the way down (a link
// would lead a move or a delete out of the tree).
bool IsRuleEntryInside(const CCPath& directory, const char* entry);
// Whether the text begins with a drive and its root ("C:\").
bool IsFullDrivePath(const char* text);
// False for a drive root: "C:" and "C:\\" alike (ignoring case).
bool IsNotDriveRoot(const CCPath& path);
// Runs the directory's zqondarad.exe with the word's command ("-install",
// "-remove", "-start", "-stop", "-restart"; newService: the "-k" form of
// releases after 6) and waits for it; the program starts in that directory
// while this process's working directory never changes, so any thread may
// call it. Nothing without the program or for a directory that is not a
// full path. True when a service was stopped or removed.
bool RunServiceCommand(const char* word, const CCPath& directory, bool newService);
