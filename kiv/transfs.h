// The file journal of the package manager: every file or directory that an
// install or removal creates, replaces, moves, removes or changes the mode
// of goes through one Transfs, which makes the change at once and records
// two actions for it, one that undoes it and one that finishes it. The owner
// then commits (the finishing actions run: temporary copies of removed files
// are deleted) or rolls back (the undoing actions run, last first, so the
// file system returns to its state before the transaction). Destruction
// without a commit rolls back.
//
// Paths are Windows path texts. A move renames when source and target lie
// on one file system; across volumes (or wherever the rename fails) it
// copies the bytes and deletes the source. Either way the caller sees the
// same result: the node with its mode and times at the target, the same
// codes and the same journal.
//
// Links: a target path's status is taken without following a symbolic link,
// and nothing is opened, written or changed in mode through one. A link that
// is removed or moved goes aside as a link and comes back as one. The
// directories above a path are followed as usual.
//
// Modes on this host: a mode change to exactly 0200 is the Windows "make
// writable" request and adds the owner's write bit, keeping the rest; every
// other mode (a package's, a saved one) is applied as Unix permission bits.
// New directories get 0755 whatever mode is asked for (the mode still goes
// into the journal and the trace lines).
//
// Every operation returns a TransfsCode and leaves it as the last error. A
// null or empty path gives TFS_INVALID before anything is touched.
//
// Storage of the journal. A Transfs keeps its journals in memory, which is
// enough for the temporary files of one operation. The transactions over
// installed files and the package database keep them on disk instead
// (TransfsStorage::Disk, journalfile.h): each change is announced in the
// journal file before it is made, moved-aside copies go into the directory
// the journal names, and a crash at any point is completed or undone by the
// next operation that takes the package manager's lock. On disk the journal
// file is the undo list: a roll-back reads it back and undoes its steps as
// a recovery would, and a commit removes the directory of moved-aside
// copies, so the journals in memory stay empty (UndoJournal and
// CommitJournal then show nothing) and a transaction's memory does not grow
// with its files. Results and codes are the same either way.
//
// One thread per object: the package manager's inter-process lock already
// serialises every operation, so nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/ccobject.h"
#include "foundation/ccptrlist.h"
#include "foundation/ccstring.h"
#include "kiv/transfsfiles.h"
#include "platform/directoryhandle.h"

class JournalFile;
enum class JournalStep : char;

// Where a Transfs keeps its journal (see above).
enum class TransfsStorage {
    Memory,
    Disk,
};

// What a recorded action does when its journal is replayed.
enum TransfsOperation : int {
    TFS_OP_FORCEMOVE = 0,   // FS_forcemoveFile (first -> second)
    TFS_OP_REMOVEFILE = 1,  // FS_removeFile (first)
    TFS_OP_CHMOD = 2,       // FS_chmod (first, saved mode)
    TFS_OP_RMDIR = 3,       // FS_rmdir (first)
    TFS_OP_MKDIR = 4,       // FS_mkdir (first, saved mode)
    TFS_OP_NOOP = 5,        // nothing; always succeeds
};

// One recorded action. Of the status taken before a change only the mode
// (type and permission bits) is kept: it is all a replay reads back.
class TransfsAction : public CCObject {
public:
    TransfsAction() = default;
    TransfsAction(int operation, const char* first, const char* second, uint32_t savedMode)
        : operation(operation), first(first), second(second), savedMode(savedMode) {}

    int operation = TFS_OP_NOOP;
    CCString first;
    CCString second;  // empty when the operation needs none
    uint32_t savedMode = 0;
};

// An owning list of actions: adding stores a copy, removing deletes it. A
// no-op is not copied: every such entry is one shared no-op (its saved mode
// 0), which must not be changed.
class TransfsJournal : public CCTypedList<TransfsAction> {
public:
    TransfsJournal() = default;
    ~TransfsJournal() override;
    TransfsJournal(const TransfsJournal&) = delete;
    TransfsJournal& operator=(const TransfsJournal&) = delete;

    // Stores a copy of the action: 0, or a CBaseResult code.
    int Add(const TransfsAction& action) { return CCTypedList::Add(const_cast<TransfsAction*>(&action)); }

    void* CreateItem(void* item) override;
    void DestroyItem(void* item) override;
};

// The primitives (FS_mkdir ... FS_forcemoveFile), the errno mapping and the
// last error are TransfsFiles's (transfsfiles.h), which the journal file's
// undo steps use too.
class Transfs : public virtual CCObject, public TransfsFiles {
public:
    explicit Transfs(TransfsStorage storage = TransfsStorage::Memory);
    // Rolls back whatever was not committed.
    ~Transfs() override;
    Transfs(const Transfs&) = delete;
    Transfs& operator=(const Transfs&) = delete;

    // --- journaled operations ------------------------------------------
    // Each adds one action to the undo journal and one to the commit
    // journal; one that calls another journaled operation first has that
    // one's pair recorded before its own. A failing operation records
    // nothing for its failing step, and what it did before through other
    // journaled operations (a file moved aside, a mode changed, parent
    // directories made) stays journaled for the roll-back.

    // A new, empty file for writing, replacing whatever file was there (it
    // goes aside through RemoveFile): the open descriptor, which the caller
    // writes and closes, or -1. Missing parent directories are made. The
    // requested mode is set last; the descriptor is returned even when that
    // fails, the last error then holding its code.
    int CreateFile(const char* path, uint32_t mode);
    // One directory (missing parents are made first). TFS_EXISTS when
    // anything of that name is there; nothing is journaled then.
    int MakeDirectory(const char* path, uint32_t mode);
    // An empty directory: TFS_NOTFOUND when the path has no status,
    // TFS_NOTDIRECTORY for anything else (a link to a directory too),
    // TFS_NOTEMPTY while it holds entries (its mode change stays journaled).
    int RemoveDirectory(const char* path);
    // Moves the file (or link) aside into a fresh temporary file, so that it
    // is gone at once, comes back on roll-back and is deleted on commit.
    // TFS_NOTFOUND when the path has no status.
    int RemoveFile(const char* path);
    // The same for a caller that has just taken the path's status (links
    // not followed), which is not taken again.
    int RemoveFile(const char* path, const zqplat::FileStatus& status);
    // The same for the entry name of the held directory parent, path being
    // its path text (for the journal): on disk the entry moves aside by
    // descriptor, so a directory of path replaced by a link since parent
    // was opened is never followed. TFS_NOTFOUND when the entry is gone.
    // What the rename took is checked against the node looked at: another
    // one put at the name in between goes back (TFS_NOTFOUND then, as for
    // an entry gone), or, when the name is taken again, stays in the
    // journal's directory, which is then kept and named at the end. A
    // directory found at the name gives TFS_ISDIRECTORY, nothing touched;
    // a pipe, a socket or a device is refused (TFS_UNSUPPORTED), the node
    // left as it is. On disk the entry goes into an aside directory on its
    // own volume (the journal's, or one at the top of the entry's volume,
    // added to the journal once), so a rename always moves it; where none
    // can (another mount of the volume), TFS_IOERROR.
    int RemoveFileAt(const zqplat::DirectoryHandle& parent, const std::string& name, const char* path);
    // RemoveDirectory for the entry name of the held directory parent, by
    // descriptor; the directory's mode is never changed (the host removes
    // a directory whatever its own mode), so one that stays keeps it.
    int RemoveDirectoryAt(const zqplat::DirectoryHandle& parent, const std::string& name, const char* path);
    // Whether the path text (below a directory to be moved aside whole) is
    // the caller's, given the kind of node found there (kFileTypeMask bits).
    using Owns = std::function<bool(const std::string& path, uint32_t kind)>;
    // On disk only: moves the directory aside whole, in one step, when
    // owns (p, kind) holds for every path p below it (p built from path,
    // '\\' and the host names, each a Windows name; links are not followed
    // into) and everything below is a directory, a regular file or a link;
    // a roll-back puts it back, the
    // commit deletes it with everything in it. What is below is checked
    // before the move and again after it, at the private place where
    // nothing can come in, so that nothing put there meanwhile goes with
    // it. TFS_OK when moved; TFS_NOTEMPTY when something below is not
    // owned or of another kind (nothing has changed then); TFS_NOTPERMITTED
    // in memory (the caller removes entry by entry); else a code as
    // RemoveFile, with the directory where it was, or where a roll-back
    // finds it.
    int RemoveOwnedDirectory(const char* path, const Owns& owns);
    // The same for the entry name of the held directory parent, path being
    // its path text: the directory is opened, moved and put back through
    // parent, never through a link put at a directory above it.
    int RemoveOwnedDirectoryAt(const zqplat::DirectoryHandle& parent, const std::string& name, const char* path,
                               const Owns& owns);
    // On disk: below root (an install root; it may lie behind a link
    // itself) the commit and the roll-back reach every path through the
    // directories opened from root down, never following a link put at one
    // of them since (journalfile.h), and only while the root is the
    // directory opened now. CreateFile and MakeDirectory of a path below it
    // go the same way from here on: missing directories are made on the
    // way by descriptor, and one that is a link (or no directory) is
    // refused (TFS_NOTDIRECTORY, logged), nothing written through it. Called
    // before the removals below it and before the install writes below it.
    // 0 or a Transfs code; in memory nothing is done.
    int WalkBelow(const char* root);
    // After TFS_NOTDIRECTORY from CreateFile or MakeDirectory below such a
    // root: the path of the link (or other node) that stands where a
    // directory is needed; empty when none was met.
    const std::string& NotDirectory() const { return notDirectory_; }
    // Moves (removeSource set) or copies source onto target, replacing a
    // file at target (through RemoveFile) and making missing directories.
    // Roll-back moves the target back onto the source.
    int Move(const char* source, const char* target, int removeSource);
    // Sets the mode; roll-back restores the old one.
    int ChangeMode(const char* path, uint32_t mode);
    // The status mode (type bits included) that CreateFile gives a new file
    // for the requested mode when it reports no error; 0 when only the
    // file's status can tell (set-id bits, which the host may drop).
    static uint32_t CreatedFileMode(uint32_t requested);
    // Makes every missing directory above the path's last component, each
    // through MakeDirectory (mode 0200), shallowest first. 0 for an empty
    // path or one whose parent is already a directory (a link to one too).
    int MakeParentDirectories(const char* path);

    // On disk, before the database that lists them is saved: brings the
    // data of every file this transaction created or copied to disk, one
    // file-system sync per file system they lie on (a sync per file would
    // cost more than the files). A journal kept in memory (temporary files)
    // has nothing to sync. 0, or the code of the sync that failed.
    int SyncWritten();

    // --- ending a transaction ------------------------------------------
    // Each replays its journal and then empties both journals. A replay
    // runs every action, from the last to the first, also past one that
    // fails: the remaining undo steps still restore what they can, and a
    // temporary copy that could not be put back stays where the failing
    // trace line names it. The result is the code of the last action that
    // failed, 0 when none did. A failed roll-back also writes the trace line
    // "KIV_ERR_ROLLBACKFAIL\n"; the caller reports KIV_ERR_COMMITFAIL or
    // KIV_ERR_ROLLBACKFAIL. A roll-back after a commit does nothing.
    // On disk, Commit is called once the database is saved: it marks the
    // journal so, and both end by removing the journal and the directory of
    // moved-aside copies (which a failed roll-back keeps under another
    // name, holding what it could not put back).
    int Commit();
    // The last Commit left package files it could not delete at their
    // paths, scheduled for deletion at the next restart.
    bool RestartNeeded() const { return restartNeeded_; }
    int Rollback();

    // --- the start phase after a commit, on disk ------------------------
    // Before Commit: once committed, the transaction owes this script of
    // the package, so that a crash after the commit leaves it to the next
    // operation (journalfile.h). The owed script's number; -1 in memory;
    // -1 with the last error set when the journal cannot record it (the
    // transaction must then roll back).
    int OweScript(const char* script, const char* name, const char* version);
    // After Commit: owed script n has run. A mark that cannot be written
    // only means the script may run once more after a crash.
    void MarkScriptRun(int index);
    // After Commit: every owed script has run, and the journal goes. 0 or
    // a Transfs code.
    int EndStart();
    // Replays a journal as above and leaves it empty. TFS_INVALID for a null
    // journal; TFS_OTHER for an action of an unknown operation code.
    int Replay(TransfsJournal* journal);

    // In memory both journals hold one action per journaled step, in
    // order; on disk both stay empty (see above).
    const TransfsJournal& UndoJournal() const { return undo_; }
    const TransfsJournal& CommitJournal() const { return commit_; }

private:
    // On disk: names in the journal the file CreateFile has just made and
    // opened as fd, for the undo. A Transfs code.
    int NameMade(int fd);
    // ChangeMode for the file CreateFile has just made and opened as fd.
    int ChangeCreatedMode(int fd, const char* path, uint32_t mode);
    int PerformAction(const TransfsAction& action);
    // On disk: starts the journal file when this is the first change, and
    // appends the step that undoes the change about to be made. In memory:
    // 0. A failure must stop the change.
    int Announce(JournalStep kind, const char* first, const char* second, uint32_t mode);
    // CreateFile's way on disk: what is at path goes aside and the parents
    // are made first, so that the announced removal can only ever meet the
    // new file.
    // The open descriptor or -1.
    // permissions: those the new file is made with.
    int CreateAnnounced(const char* path, uint32_t permissions);
    // Announces and makes the file at path (in parent, by its last part,
    // when held), named in the journal before it has its name: made
    // without one, then linked at path, never over anything there (at its
    // name only where the file system cannot). The descriptor, or -1 with
    // *error an errno value (EEXIST: something stands at the path) or 0
    // (the Transfs error is set).
    int CreateJournaled(const zqplat::DirectoryHandle* parent, const char* path, uint32_t permissions, int* error);
    // RemoveFile's body; with parent (and name), on disk the entry moves
    // aside by descriptor.
    // checked (may be null): the node looked at, which the move must have
    // taken.
    int RemoveFileFrom(const char* path, const zqplat::FileStatus& status, const zqplat::DirectoryHandle* parent,
                       const std::string* name, const zqplat::NodeIdentity* checked);
    // RemoveFileFrom's move once the mode is dealt with; parent set: on
    // disk by descriptor.
    int MoveAside(const char* path, const zqplat::FileStatus& status, bool keepsMode,
                  const zqplat::DirectoryHandle* parent, const std::string* name, const zqplat::NodeIdentity* checked);
    // Holds the journal's aside directory (of the copy path given) open
    // once: whether it is.
    bool HoldAside(const char* copy);
    // The aside directory on the mount place (device 0: the journal's)
    // of the directory holding the node at path, held, with its path text
    // in *directory: the journal's own, or one added at the top of that
    // mount, which a rename from place reaches. Null with the last error
    // set (and the mount and the cause logged) when none can be had.
    const zqplat::DirectoryHandle* AsideOn(const zqplat::MountPlace& place, const char* path,
                                           const std::string** directory);
    // After the rename of name into the aside directory aside as leaf:
    // keeps it there when it is the node checked (TFS_OK); else see
    // RemoveFileAt.
    int SettleMovedAside(const zqplat::DirectoryHandle& parent, const std::string& name,
                         const zqplat::DirectoryHandle& aside, const std::string& leaf,
                         const zqplat::NodeIdentity& checked, const char* path);
    // The chain of the walked root path lies below, or null.
    zqplat::DirectoryChain* WalkedChainOf(const char* path);
    // The held directory of path's last part below a walked root, missing
    // directories made on the way: null with the last error set when a
    // directory of the path is a link or no directory.
    const zqplat::DirectoryHandle* HeldParentOf(zqplat::DirectoryChain& chain, const char* path);
    // DirectoryChain's maker of a missing directory: journaled as
    // MakeDirectory. context: the Transfs.
    static int MakeHeldPart(void* context, const zqplat::DirectoryHandle& at, const std::string& part,
                            std::string_view named);
    // CreateAnnounced and MakeDirectory below a walked root.
    int CreateHeld(zqplat::DirectoryChain& chain, const char* path, uint32_t permissions);
    int MakeDirectoryHeld(zqplat::DirectoryChain& chain, const char* path);
    // The refusal of a pipe, a socket or a device at path: TFS_UNSUPPORTED.
    int Unsupported(const char* path);
    // Starts the journal file unless it runs already: 0 or a Transfs code.
    int StartJournal();
    // Adds the pair; TFS_NOMEMORY when either journal cannot take its copy
    // (the change stays done and is not journaled).
    int Record(const TransfsAction& undo, const TransfsAction& commit);
    void Clear();
    // Whether the directory of the path's last component is one this
    // transaction made (and still has).
    bool InMadeDirectory(const char* path) const;

    TransfsJournal undo_;
    TransfsJournal commit_;
    std::unique_ptr<JournalFile> disk_;  // null in memory
    bool restartNeeded_ = false;
    // The journal's aside directory, held once RemoveFileAt first needs it,
    // and the mount it lies on.
    std::unique_ptr<zqplat::DirectoryHandle> asideHeld_;
    std::string asidePath_;
    zqplat::MountPlace asidePlace_;
    // The aside directories added on other mounts.
    struct VolumeAside {
        zqplat::MountPlace place;
        std::string path;
        std::unique_ptr<zqplat::DirectoryHandle> held;
    };
    std::vector<VolumeAside> volumeAsides_;
    // The roots walked (WalkBelow), each held from its root down.
    std::vector<std::unique_ptr<zqplat::DirectoryChain>> walked_;
    // A journal or host failure of MakeHeldPart, told from a link met.
    int heldMakeError_ = TFS_OK;
    // The path of the link or non-directory a walk below a root last met.
    std::string notDirectory_;
    // The directories MakeDirectory made, as their paths were given: under
    // the package manager's lock nothing but this transaction puts anything
    // into them, so a new file there needs no look at what is at its path.
    std::unordered_set<std::string> madeDirectories_;
    // The directories of the files written on disk, for SyncWritten; the
    // last one kept apart, since a package's files come directory by
    // directory.
    std::unordered_set<std::string> writtenDirectories_;
    std::string lastWrittenDirectory_;
    // Enters the directory of path into writtenDirectories_ (on disk
    // only): 0 or TFS_NOMEMORY.
    int NoteWritten(const char* path) override;
};

// A journal code as a package-manager code: 0 -> KIV_ERR_OK; TFS_EXISTS ->
// KIV_ERR_FILECOLLISION; TFS_ACCESS, TFS_NOTPERMITTED, TFS_READONLYFS,
// TFS_NOTDIRECTORY (a path that must be a directory is not one) ->
// KIV_ERR_PERMISSIONS; TFS_NODEVICE, TFS_BUSY, TFS_TOOMANYFILES,
// TFS_IOERROR -> KIV_ERR_IO; TFS_NOMEMORY -> KIV_ERR_MEMORY; TFS_NOSPACE ->
// KIV_ERR_NOSPACE; everything else, after the trace line
// "KIV_ERR_INTERNAL\n", KIV_ERR_INTERNAL.
int TransfsErrorToKIV(int code);
