// The record of a run under way, odxsetup.run in the Windows directory
// beside the package database: what the run is doing (its kind, target and
// previous version), the step it reached, the files it keeps in the
// temporary directory and the copies of the files it is about to change.
// A run writes it before its first change and removes it at its end, so a
// record whose process is gone is that of a killed run, which the next run
// rolls back or completes (Installation::RecoverInterruptedRun).
//
// The file is an ini text ([run] keys with its version; numbered keys in
// the list sections) that ends with a check line, "end=" and the CRC-32 of
// every byte before it; it is replaced whole through a synced temporary
// file and one rename, so it is never seen torn. A record whose end line is
// missing or wrong has been cut or changed by someone else: the next run
// does not act on it (runrecovery.cpp).
//
// Threads: Save, Update and AddWorkingFile may be called from any thread
// (temporary files are noted from the package manager's worker too); the
// record's own lock covers every change of a field and every write, so the
// writes are whole and in order.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "setup/runjournal.h"

// The rule of a path the record names and the run acts on (its target,
// the previous directory, its files in Temp): a full drive path ("X:\a\b",
// a directory's with or without its closing '\') whose every part is a
// name Windows keeps as given (zqplat::WindowsNameFault). "" or why not.
std::string WindowsPathFault(const std::string& path);
// The rule of a path the record only reads from (the medium, the language
// file), which may lie in any host directory: a full drive path without a
// control character or an empty, "." or ".." part. "" or why not.
std::string HostPathFault(const std::string& path);

struct RunRecord;

// What the completion of an upgrade replaces, as the upgrade found it: the
// product's registry values, the uninstall entry, the files of the recorded
// program group (by leaf name) and the internet shortcut. Kept in the
// record, a roll-back carried on after a kill puts them back too.
struct PreviousIntegration {
    bool taken = false;
    std::vector<std::pair<std::string, std::string>> productValues;
    std::vector<std::pair<std::string, std::string>> uninstallValues;
    // The recorded program group folder (inside Common Programs), or empty.
    std::string groupFolder;
    // Leaf name, content.
    std::vector<std::pair<std::string, std::string>> groupFiles;
    bool urlExisted = false;
    std::string urlContent;
    // Why the record's text of it could not be read, or empty.
    std::string fault;
};
// Why the next run would not act on the record, or "": the one rule a
// record is held to when it is read and before it is written
// (runrecovery.cpp).
std::string RecordFault(const RunRecord& record);

struct RunRecord {
    // The record's place: "odxsetup.run" in the Windows directory.
    static std::string Path();
    // What Save and Update answer for a record the next run would not act
    // on (RecordFault): nothing was written.
    static constexpr int kRefused = -1;
    enum class Loaded {
        None,       // there is no record
        Whole,      // read whole: its end line checks and its version is ours
        Untrusted,  // cut, changed, unreadable or of another version (*why says which)
    };
    // Reads the record into this (empty) object.
    Loaded Load(std::string* why);
    // Writes it whole: 0, kRefused or an errno value.
    int Save();
    // Changes fields under the record's lock, then writes it: 0, kRefused
    // or an errno value. change must not call back into the record.
    // Reads fields under the record's lock, writing nothing.
    template <typename Look>
    void Read(Look look) {
        std::lock_guard<std::mutex> hold(lock_);
        look(static_cast<const RunRecord&>(*this));
    }
    template <typename Change>
    int Update(Change change) {
        std::lock_guard<std::mutex> hold(lock_);
        change(*this);
        return SaveLocked();
    }
    // Deletes the record file: 0, or the errno value when it stays (whole,
    // as last written).
    static int Remove();

    // The room the record's writes need, held on the disk while the run
    // lasts ("odxsetup.room" beside the record, kRoomBytes of zeros): made
    // before the run's first change, so that the run refuses to begin on
    // a disk too full to record it, and given up to the record's own
    // write when the disk fills meanwhile, and removed after the record
    // (a room left without a record by a killed run goes at the next run's
    // start, Installation::RecoverInterruptedRun). 0 or the errno value.
    static constexpr size_t kRoomBytes = 256 << 10;
    static std::string RoomPath();
    static int ReserveRoom();
    // Adds bytes to the room held (the journal's growing share): 0 or the
    // errno value (the room is then as it was, or gone).
    static int GrowRoom(size_t bytes);
    static void ReleaseRoom();
    // Whether a write of the active record failed (sticky): the record on
    // the disk is the last one written, and the run must make no further
    // change, leaving it for the next run to finish.
    bool WriteFailed() {
        std::lock_guard<std::mutex> hold(lock_);
        return writeFailed_;
    }
    // What a write's answer means, for a message: the rule a refused record
    // breaks, or the errno text.
    std::string WriteFault(int code);

    // Notes a file the run made (or is about to make) in the temporary
    // directory, once: 0 or the errno value of the failed write.
    int AddWorkingFile(const std::string& path);

    // The format's version, raised whenever a field's meaning changes.
    //   1: the release before: a saved file without a written mark was
    //      written by the run (it is put back);
    //   2: a written mark is noted before each write of a file of the
    //      user's (saved or made by the run), so a file without one was
    //      never touched by the run.
    //   3: the nodes the run made and the files of the user's it wrote are
    //      in the run's undo journal (RunJournal) beside the record, one
    //      line before and one after each change, not in the record.
    // A record of version 1 or 2 is carried on by its own rules and written
    // back as its version, with its lists; a later version is not read
    // (RecordFault).
    static constexpr int kCurrentVersion = 3;
    bool Journaled() const { return version >= 3; }
    int version = kCurrentVersion;
    // Only an active record is written (BeginRunRecord makes it so).
    bool active = false;
    long pid = 0;
    // The run's random id (hex). The machine carries it in the registry
    // while the run lasts (RunIdValue), and so does the copy of the previous
    // product: the recovery acts on nothing that does not carry it.
    std::string runId;
    // "install", "upgrade" or "uninstall".
    std::string kind;
    // The step reached: "started", "prepared", "packages", "committed",
    // "completion" (install and upgrade); "started", "removing" (uninstall).
    std::string step;
    std::string source;
    std::string target;
    std::string oldTarget;
    std::string previousVersion;
    std::string installIni;
    std::string log;
    std::string locFile;
    std::string programGroup;
    std::string hostname;
    std::string upgradeDir;
    std::string upgradeIni;
    std::string previousCopy;
    // 1 once the copy, its id and its files reached the disk: the only
    // word that makes the copy one to restore.
    int previousCopyWhole = 0;
    // 1 once a roll-back put the previous product back whole from the
    // copy, before the copy goes: a roll-back killed while it deleted the
    // copy is past its packages and is carried on as a roll-back.
    int previousRestored = 0;
    // The mark (recoveryplan.h FileMark) of the copy's list of every entry
    // the removal of the previous packages and the replacement's rules may
    // take from the previous directory, written before the removal: a
    // roll-back puts back nothing it does not name, and a copy whose list
    // no longer matches it is kept, not put back. Empty in a record of a
    // run that took nothing, or of an earlier build (takenAway alone).
    std::string takingAway;
    // The mark of the copy's list of what the run took away from the
    // previous directory, once written: only a list that still matches it
    // limits what a roll-back puts back (with takingAway, only the entries
    // both name).
    std::string takenAway;
    // What a recovering run decided before it acted ("rollback" or
    // "complete"): a run killed while recovering is continued the same way.
    std::string recovery;
    int port = 8000;
    int sslPort = 8443;
    int keepSettings = 1;
    int kivUpgrade = 0;
    int kivRootForced = 0;
    int targetCreated = 0;
    int targetFlagged = 0;
    int serviceStopped = 0;
    int standardUninstall = 1;
    // ODXROOT before a new install set it: whether it was noted, whether it
    // existed and its text.
    int rootNoted = 0;
    int rootExisted = 0;
    std::string rootBefore;
    // Whether the package manager's registry file was missing before that:
    // then the file is the run's own, and goes with the value it held.
    int rootFileAbsent = 0;
    // Whether the package database was missing before the run's package
    // step: then an empty one the roll-back finds is the run's own.
    int databaseAbsent = 0;
    // The values that appeared in the package manager's registry file (one
    // the run made) across the run's own package calls: its packages'
    // defaults, which the package manager leaves after their removal.
    // Name, value.
    std::vector<std::pair<std::string, std::string>> packageValues;
    // The listed entries and packages that existed before the run.
    int existingNoted = 0;
    std::vector<std::string> existingEntries;
    // Every entry of the uninstall list as the run's own install.ini gave
    // it when the existing ones were noted: a roll-back removes no entry
    // outside it, whatever a later list in Temp says.
    std::vector<std::string> listedEntries;
    std::vector<std::string> packagesBefore;
    // Name and version of each listed package before its package step
    // ("" when it was not installed): tells a commit that a crash inside
    // the package manager completed from one it undid.
    std::vector<std::pair<std::string, std::string>> versionsBefore;
    // Name and version of each listed package as the run's commit left it:
    // what a roll-back after the commit takes off, while it still stands.
    // Emptied once taken off, so a later run never takes off what the
    // roll-back put back.
    std::vector<std::pair<std::string, std::string>> versionsCommitted;
    std::vector<std::string> workingFiles;
    // Registry keys below HKEY_LOCAL_MACHINE the run made for a moment (the
    // permission probe's, deepest first) and has not taken back yet.
    std::vector<std::string> workingKeys;
    // The files the run changes and existed before it: original, copy.
    std::vector<std::pair<std::string, std::string>> savedFiles;
    // Taken before the completion of an upgrade changes any of it.
    PreviousIntegration previousIntegration;
    // What the run left at each file of the user's it wrote (a saved one,
    // or one the run made in the target): the SHA-1 of its content, "-"
    // for nothing, or "*" from just before the run writes it until it
    // notes what it wrote. A roll-back puts a saved file back, or removes
    // a file the run made, only over what the run wrote (recoveryplan.h).
    std::vector<std::pair<std::string, std::string>> writtenFiles;
    // 1 when the run keeps the journal below (a record of the release
    // before has none: its roll-back removes each entry the run made whole).
    int madeNoted = 0;
    // Every node the run made inside the listed entries it did not find
    // (recoveryplan.h MadeNodesNow), with what it left there (NodeMark), or
    // "*" from just before the run makes it until it notes what it made. A
    // roll-back removes from those entries only the nodes that still are
    // what the run left.
    std::vector<std::pair<std::string, std::string>> madeNodes;
    // (In a record of version 3 the two lists above are what its journal
    // says, read back by Load and ReloadJournal.)

    // Starts the undo journal of the run of record (version 3), carrying
    // on the lists above as its first lines: 0 or an errno value.
    int BeginJournal();
    // Notes lines of the journal (synced when sync): in a record of
    // version 3 appended to its journal, in an older one applied to the
    // lists and the record written. 0, kRefused or an errno value; a
    // failure makes WriteFailed true.
    int Note(const std::vector<RunJournal::Line>& lines, bool sync);
    // Reads the lists above back from the journal (version 3): what a
    // roll-back goes by. 0, or why the journal could not be read.
    std::string ReloadJournal();
    // Closes the journal, keeping its file.
    void CloseJournal();

private:
    int SaveLocked();
    RunJournal journal_;

    std::string refusal_;  // why the last refused write was refused
    bool writeFailed_ = false;

    std::mutex lock_;
};

// The registry value that binds the record to this machine's present state:
// HKLM\<RunIdKey()> value "RunId" holds the id of the run under way.
const char* RunIdKey();
// The id the machine carries, or "" (none, or unreadable: *failed says so).
std::string MachineRunId(bool* failed = nullptr);
// Sets it (0 or a Win32 error code), or removes it with the key.
int SetMachineRunId(const std::string& id);
void ClearMachineRunId();
// A fresh random run id, or "" when the random source failed.
std::string NewRunId();

// The crash points of tests: ZQ_SETUP_CRASH_AT=<kind>.<step> ends the
// process when the run reaches that step, with SIGKILL, or with SIGTERM
// when ZQ_SETUP_CRASH_SIGNAL is "TERM".
void RunCrashPoint(const std::string& kind, const std::string& step);
