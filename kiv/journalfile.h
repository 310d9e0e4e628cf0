// The file journal on disk: what lets a transaction over installed files and
// zqokiv.db survive a crash (kill -9, a power cut) at any moment.
//
// A Transfs that keeps its journal on disk (TransfsStorage::Disk) writes,
// before its first change, the journal file zqokiv.jnl beside zqokiv.db,
// naming the database file's fingerprint before the transaction and
// the directory zqokiv.aside beside it, which from then on holds every file
// the transaction moves aside. Each change is announced in the journal by
// the step that undoes it before the change is made, so a crash can never
// leave a change that no undo step names; an announced change that never
// happened is a step the recovery finds nothing to undo for. Commit marks
// the journal "saved" once the database is saved; roll-back marks each step
// as it undoes it; either way the end removes the aside directory and the
// journal.
//
// A directory that a package owns whole goes aside in one step (G below),
// with the list of the entries it held once moved ("<copy>.owned": each
// entry's name, kind, device and inode, and a file's size and time). A
// process working inside it (a shell, a server writing logs) may still
// write there after the move: the end of a commit deletes only the listed
// entries that are still the very nodes listed (each checked again once
// renamed aside in its directory, zqplat::RemoveCheckedAt, so that a file
// saved at its name by a rename over it meanwhile is never the one
// deleted), and puts whatever else it
// finds back at its original path (making the directories it needs),
// logged, never deleted. These walks go by directory descriptors and the
// host names they list, never by path texts rebuilt from those names; an
// entry whose host name is no Windows name is never deleted. A package
// file that cannot be deleted goes back with its directory where nothing
// stands at the directory's path, else stays in the copy. A copy whose
// list is missing, or that still holds anything, is kept (with its list)
// in the aside directory under another name, and only that copy; the
// rest of the aside directory goes.
//
// A roll-back puts back only what the transaction moved aside, and never
// removes or overwrites a node it did not move: whatever stands at a copy's
// path by then (a file saved there since, a directory exchanged in) is kept
// beside it as "<name>.kept" and named in the log; a directory moved aside
// whole whose path holds a directory again (one made since, with a
// process's files in it) is merged back into it entry by entry.
//
// Recovery (JournalFile::Recover) runs whenever the package manager's lock
// is taken, before anything else: an unfinished journal is completed
//   - forward when it is marked saved, or when zqokiv.db no longer holds
//     the bytes it held at the start (the save renamed a new file over it
//     and the process died before the mark): the moved-aside copies are
//     deleted;
//   - backward otherwise: the undo steps run from the last one back,
//     resuming where an interrupted roll-back had got to.
// Either way the database file itself is never touched: the save is atomic,
// so it holds the old or the new state whole, and the files are brought to
// match it. The temporary file of a save killed before its rename goes too.
//
// Record format (text, one record a line; fields separated by a tab, and
// within a field '%', tab, CR, LF and every other control byte written as
// %XX; every line ends with a tab and the CRC-32 of what precedes it, in
// eight hex digits, so a line torn by a crash is told from a whole one):
//   ZQOKIV-JOURNAL 1 <sha1> <aside directory>   the first line; the SHA-1
//                       of zqokiv.db's bytes in hex, "-" when there is none
//   R <path> [named]    undo: remove the file made at path: only the node
//                       its I line names (see below). "named": the
//                       create made the file at path itself (a file
//                       system that cannot make one without a name)
//   C <path> <mode>     undo: set the mode (octal) again
//   D <path>            undo: remove the directory made at path
//   K <path> <mode>     undo: make the removed directory again
//   F <copy> <path>     undo: put the moved-aside copy back at path
//   M <target> <source> undo: move a moved file back to its source
//   G <copy> <path>     undo: put the directory moved aside whole back at
//                       path (the commit deletes the entries "<copy>.owned"
//                       lists and puts the rest back, see above). A release that does not know G skips the line:
//                       its roll-back then cannot empty the aside directory
//                       and keeps it under another name, the copy inside.
//   B <root> [<where>]  below root no link is followed: undo steps and the
//                       put-back of a commit reach their paths below it
//                       through directories opened from root down, never
//                       by the path text (root itself may be a link). where:
//                       the path text of the root directory, every link on
//                       its way resolved, as the transaction found it; a
//                       root that resolves elsewhere now (a link put at it
//                       or above it) is not walked: what lies below stays.
//                       A release that does not know B skips the line.
//   A <directory>       a further directory of moved-aside copies (named
//                       "zqokiv.aside"), on the mount of the files whose
//                       copies go into it (another mount of the journal's
//                       own file system too), so that a move aside is a
//                       rename wherever the install root lies; written before the
//                       directory is made, ended with the journal as the
//                       first one is. A release that does not know A skips
//                       the line (and leaves the directory).
//   V <n>               the second line: how the writer names the files it
//                       makes; 2: each R step whose create made a file is
//                       followed at once by its I line; 3: and the file
//                       has no name before that line (made unnamed, then
//                       linked at path, never over anything there) unless
//                       its R line says "named". A release that does not
//                       know V (or I) skips the line.
//   I <n> <node>        step n (an R) made the file node
//                       (zqplat::NodeBirthText: device, inode, birth
//                       time and generation where the file system keeps
//                       them), written once it exists, before a byte of
//                       it; "-": its create made nothing. A later I line
//                       of the step replaces it ("-": the link at path
//                       found something there)
//   S                   the database is saved: finish forward
//   U <n>               roll-back is undoing step n (steps count from 0)
//   P <script> <name> <version>
//                       once saved, the transaction owes this package script
//                       (PreStart or PostInstall) of the installed package;
//                       owed scripts count from 0 in the order of their lines,
//                       which is the order they run in
//   T <n>               owed script n has run
// The P lines are written before the database is saved, so that a crash at
// any point after the save still finds them; a roll-back ignores them. A
// transaction that owes scripts keeps its journal past its commit, without
// the aside directory, until the last owed script has run: whoever takes the
// lock next (JournalFile::OpenOwedStart) runs what has no T line yet. A
// release that does not know P and T finishes such a journal forward and
// drops them, as it always has.
// The undo of an R step removes only the node its I line names, checked
// again once renamed aside (zqplat::RemoveCheckedAt; the step's file left
// under that name by a kill goes too): a file
// someone saved at the path since (renamed over it, or deleted and written
// anew, which may well reuse the inode number) stays at the path and the log
// names it. (A machine copied between the crash and the recovery gives
// every file a new node: the files the transaction made then stay, named,
// rather than anything being removed unchecked.) Without the V line (an
// older release) an R step removes the file at its path as it always has.
// With it, an R step without its I line
// made nothing: at V 3 a file made unnamed is gone with the killed
// process, and is linked at the path only after its I line, so whatever
// stands at the path then (a file a user made there since) stays. Only
// an R step made at its name (V 2, or "named") has one exception: the
// journal's last step, the process killed between the create and the I
// line. There the file, if made, can be
// recognised only by what the writer guarantees of it at that moment: a
// regular file holding no byte yet (nothing is written into it before its
// I line is). So an empty regular file there goes (removing it loses no
// data, whoever made it); anything else stays and is named.
// A line that fails its check (the last one, cut short by a crash) is
// skipped: it was written before the change it announced, which therefore
// never happened.
//
// Durability: appends are plain writes, which a killed process never loses;
// the file is synced after its first line (with its directory), every
// 1,024 steps, and at the saved mark, so a power cut costs at most the
// steps of one batch, never a sync per file.
//
// Tests: the environment variable ZQ_KIV_CRASH_AT=<n> kills the process
// (SIGKILL) right after the n-th journal line this process writes, and
// ZQ_KIV_CRASH_BEFORE=<n> right before it; lines count from 1 over every
// journal of the process, recovery's own included.
//
// One thread; the package manager's lock serialises every journal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ccstring.h"
#include "platform/directoryhandle.h"

inline constexpr const char* KIV_JOURNAL_FILE = "zqokiv.jnl";         // the journal
inline constexpr const char* KIV_ASIDE_DIRECTORY = "zqokiv.aside";    // its moved-aside copies

// The undo step kinds of the record format.
enum class JournalStep : char {
    RemoveFile = 'R',
    ChangeMode = 'C',
    RemoveDirectory = 'D',
    MakeDirectory = 'K',
    RestoreCopy = 'F',
    MoveBack = 'M',
    RestoreDirectory = 'G',
};

// A root of the journal (a B line): below it every path is reached from
// the root down, while it resolves to where (empty: not known).
struct JournalRoot {
    std::string path;
    std::string where;
};

// One undo step as read back from the journal.
struct JournalUndo {
    char kind;  // a JournalStep
    std::string first;
    std::string second;
    uint32_t mode = 0;
    // R: the node the create made (the text of its I line), empty when the
    // journal names none.
    std::string made;
    // R: the create made the file at its path, not unnamed first.
    bool madeAtName = false;
};

// How Recover found the journal of an earlier run.
enum class JournalRecovery {
    None,        // there was none (or none with a whole first line)
    Finished,    // its database was saved: finished forward
    RolledBack,  // undone, back to the state before it
};

// One entry of a directory moved aside whole, as the move found it: its
// name relative to the copy ('\\' between the host names, each a Windows
// name) and which node it was.
struct OwnedEntry {
    std::string name;
    zqplat::NodeIdentity identity;
};

// One script that a committed transaction still owes (a P line without its
// T line).
struct OwedScript {
    int index = 0;
    std::string script;
    std::string name;
    std::string version;
};

class JournalFile {
public:
    JournalFile() = default;
    // Closes the file; a journal neither committed nor rolled back stays on
    // disk for the next recovery.
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Completes a journal left behind by an earlier run first, then creates
    // the journal with its first line, makes the aside directory (mode
    // 0700; one left by an earlier failure is kept under another name) and
    // syncs both. 0, or an errno value (EBUSY when an earlier journal
    // could not be completed).
    int Begin();
    bool IsOpen() const { return fd_ >= 0 && !starting_; }
    // The name the next step will have: moved-aside copies are named after
    // the step that announces them.
    int NextStep() const { return steps_; }
    // "<aside directory>\<step>": where the copy announced by that step goes.
    CCString CopyName(int step) const;
    // Appends one undo step (second and mode as its kind needs them) before
    // the change it undoes. 0, or an errno value (the change must then not
    // be made).
    int Announce(JournalStep kind, const char* first, const char* second, uint32_t mode);
    // After the create that the last step (an R) announced: node is the
    // file it made, before a byte is written into it; null when the create
    // made nothing. Does nothing unless the last step is such an R without
    // its I line. 0 or an errno value (a file made stays recognisable: it
    // is empty).
    int IdentifyMade(const zqplat::NodeBirth* node);
    // Appends the R step of a create (Announce's RemoveFile): atName when
    // the file is made at path itself, else it is made without a name,
    // named by IdentifyMade and only then linked at path.
    int AnnounceCreate(const char* path, bool atName);
    // The file the last step's I line named never got its path (something
    // stood there): the step made nothing after all. Does nothing unless
    // the last step is such an R. 0 or an errno value.
    int RetractMade();
    // Below root (an install root, which may itself lie behind a link)
    // every directory is the transaction's to walk by descriptor: the end
    // and the roll-back reach each path below it from root down without
    // following a link, never by its path text. Written once per root
    // before the first step below it. 0 or an errno value.
    // where (may be empty): where the root directory lies now, every link
    // resolved (DirectoryHandle::WhereNow).
    int AnnounceRoot(const char* root, const std::string& where);
    // Before a copy goes into it: directory (a full drive path whose last
    // part is KIV_ASIDE_DIRECTORY) holds moved-aside copies too, and ends
    // with the journal. One left by an earlier failure is kept under
    // another name first; the directory is made (mode 0700). 0 or an errno
    // value (no copy may go there then).
    int AddAside(const std::string& directory);
    // "<directory>\<step>": the name the copy announced by that step has
    // in an aside directory that AddAside added.
    static std::string CopyNameIn(const std::string& directory, int step);
    // The database is saved: from here on the transaction stands. Synced;
    // 0 or an errno value.
    int MarkSaved();
    // Roll-back is about to undo step n. 0 or an errno value.
    int MarkUndoing(int step);
    // After the directory went aside whole as copy: the entries it held
    // then, which are the only ones the commit deletes, and only while each
    // is still the node recorded. The caller brings the list to disk
    // before the database save that makes a recovery rely on it (Transfs:
    // with the written files, one sync per file system rather than one per
    // list). 0 or an errno value (the directory must then go back).
    int RecordOwned(const char* copy, const std::vector<OwnedEntry>& entries);
    // Before the database is saved: once saved, the transaction owes this
    // script of the package. The owed script's number, or -1 with *error set
    // (the transaction must then not be saved).
    int OweScript(const char* script, const char* name, const char* version, int* error);
    // Undoes every step of this journal, read back from its file, from the
    // last one to the first, marking each as recovery does, then Finish:
    // the roll-back of a transaction on disk, which thus keeps no undo list
    // of its own in memory. Each step tests what is there, so a step
    // announced for a change that then failed undoes nothing. 0 or the
    // Transfs code of the last step that failed (the copies are then kept;
    // the trace line "KIV_ERR_ROLLBACKFAIL\n" is written); TFS_OTHER when
    // the journal cannot be read back (it then stays for the next
    // recovery).
    int RollBack();
    // The end of the transaction: the aside directory goes (kept under a
    // new name when keepCopies, or when it cannot be emptied: it then holds
    // copies that could not be put back), then the journal file. A saved
    // journal that owes scripts stays open instead, for MarkScriptRun and
    // EndStart (IsOpen is then false). 0 or an errno value.
    int Finish(bool keepCopies);
    // A commit's end met package files it could not delete: each is back at
    // its path and scheduled for deletion at the next restart
    // (PendingFileRenameOperations).
    bool RestartNeeded() const { return restartNeeded_; }
    // The aside directory holds a node that is no copy of this transaction
    // (one put at a package file's name between its look and its move, that
    // could not go back): Finish keeps the directory under another name
    // whatever the outcome.
    void KeepAside() { keepAside_ = true; }

    // --- the start phase of a committed transaction -------------------
    // Takes up the journal of a committed transaction that still owes
    // scripts, as Recover leaves it: owed gets the scripts not yet run, in
    // their order. 0 with owed empty when nothing is owed (a finished
    // journal that owes nothing more is removed); an errno value when the
    // journal cannot be read or written.
    int OpenOwedStart(std::vector<OwedScript>& owed);
    // Owed script n has run (whatever its outcome). 0 or an errno value.
    int MarkScriptRun(int index);
    // Every owed script has run: the journal goes. 0 or an errno value.
    int EndStart();
    bool IsStarting() const { return starting_; }
    // The scripts a committed transaction still owes, read without taking
    // the journal up (for the queries). 0, or an errno value.
    static int ReadOwedStart(std::vector<OwedScript>& owed);
    // Whether a transaction that an earlier run left is still to be
    // completed or undone (Recover would act on its files), read without
    // changing anything, for a reader that may not recover it: 0 with
    // *unfinished set; an errno value when the journal or the database
    // cannot be read. A journal that only owes scripts is finished.
    static int LeftUnfinished(bool* unfinished);

    // Completes an unfinished journal, if any (see above). 0 when there was
    // none or it was completed; KIV_ERR_ROLLBACKFAIL when undo steps failed
    // (they are traced; copies that could not be put back are kept, and the
    // journal is finished all the same); KIV_ERR_INTERNAL when the journal
    // cannot be read or its paths cannot be built (it then stays).
    // how (may be null) says what was found.
    static int Recover(JournalRecovery* how = nullptr);

private:
    // Undoes steps from lastUndone (-1: the last one) back to the first,
    // then Finish (copies kept when a step failed). 0 or a Transfs code.
    int UndoAndFinish(const std::vector<JournalUndo>& steps, int lastUndone);
    int AnnounceLine(JournalStep kind, const char* first, const char* second, uint32_t mode, bool atName);
    // Syncs the file unless nothing was written since this object last
    // did. 0 or an errno value.
    int Sync();
    // Writes one line (the crash hooks sit here). 0 or an errno value.
    int WriteLine(const std::string& line);

    int fd_ = -1;
    int steps_ = 0;
    int unsynced_ = 0;
    bool torn_ = false;  // the file does not end with a whole line
    // Lines may have been written since the last sync by this object (a
    // journal taken up from an earlier run counts as such).
    bool dirty_ = true;
    bool saved_ = false;
    int owed_ = 0;           // P lines written
    bool starting_ = false;  // committed; only owed scripts are marked
    bool restartNeeded_ = false;
    bool keepAside_ = false;
    // How the journal names the files it makes (its V line's value; 0:
    // it does not); the R step whose I line is still owed, -1 for none;
    // the R step whose I line named a node, while it is the last step.
    int namesMade_ = 0;
    int unnamedMade_ = -1;
    int namedMade_ = -1;
    std::vector<JournalRoot> roots_;  // B lines
    std::vector<std::string> asides_;  // A lines
    std::vector<std::string> asideMakings_;  // per A line: its name until marked ("" in older journals)
    CCString path_;
    CCString aside_;
    // The directories moved aside whole: (copy, original path).
    std::vector<std::pair<std::string, std::string>> wholeDirectories_;
};
