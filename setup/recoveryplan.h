// What undoing or finishing a run does, decided in one place from the run's
// record (what it did, step by step) and what the machine holds now. The
// roll-back of a run that failed and the recovery of a run that was killed
// carry out the same plan (Installation::Rollback, ResumeRecordedRun).
//
// A roll-back has three parts, and each must know whose every file is:
//   1. take off what the run put there: the packages it committed, through
//      the package manager, so only their own files go;
//   2. put back what the run took away: the previous product's entries from
//      its copy, and each saved settings file the run wrote or removed;
//   3. leave everything else: a settings file changed since the run wrote
//      it is someone else's, and stays, named with why.
// The plan is computed without touching anything: PlanRecovery and
// PlanRollBack only read their arguments; ReadMachineNow is the one reader
// of the machine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "setup/runrecord.h"

// What the machine holds now, as far as a plan needs it.
struct MachineNow {
    // Each package the record names (versionsBefore and versionsCommitted)
    // with the version installed now ("" when none is).
    std::vector<std::pair<std::string, std::string>> versions;
    // Each saved file's original, with the mark of what stands there now
    // (FileMark).
    std::vector<std::pair<std::string, std::string>> savedFiles;
    // Each saved file's original, with the mark of its saved copy.
    std::vector<std::pair<std::string, std::string>> savedCopies;
    // Each file the run wrote without saving it (one it made), with the
    // mark of what stands there now.
    std::vector<std::pair<std::string, std::string>> madeFiles;
    // Each node now inside the listed entries the run made (MadeNodesNow),
    // with its mark (NodeMark) when the record names it; one it does not
    // name is not the run's whatever it holds, and is not read ("?").
    std::vector<std::pair<std::string, std::string>> madeNodes;
};

struct RecoveryPlan {
    enum class Action {
        Sweep,            // nothing of the run is left but its working files
        FinishUninstall,  // an uninstall is carried on to its end
        Complete,         // the packages went in: the completion runs
        RollBack,         // the run is undone: the steps below
    };
    Action action = Action::Sweep;
    // Taken off first, each still at the version the run committed.
    std::vector<std::string> packagesToTakeOff;
    // Whether a copy the record calls whole holds the previous product,
    // whose entries come back once the run's packages are off.
    bool putBackPreviousProduct = false;
    // The saved files (originals) put back from their copies.
    std::vector<std::string> filesToPutBack;
    // The saved files left as they stand, each with why.
    std::vector<std::pair<std::string, std::string>> filesToLeave;
    // The saved files whose copies stay (named in the log) because what
    // stands there cannot be told from a change made after the run.
    std::vector<std::string> copiesToKeep;
    // Files the run made that are no longer only the run's: they stay
    // where they are, whatever removes the run's entries, each with why.
    std::vector<std::pair<std::string, std::string>> madeFilesToKeep;
    // Nodes inside the listed entries the run made that are not the run's
    // as it left them (someone else's, or changed since): they stay, and
    // so do the directories on their way, each with why.
    std::vector<std::pair<std::string, std::string>> madeNodesToKeep;
    // Saved or made files whose state could not be read (or whose saved
    // copy could not), each with what: nothing is done to them, their
    // copies stay, and the roll-back stops there, its record kept for the
    // next run. A made one is among madeFilesToKeep too.
    std::vector<std::pair<std::string, std::string>> unreadable;
};

// The recovery of the killed run of record: a decision the record carries
// (a recovery killed in its turn) holds; otherwise a run past its package
// commit is completed and any other rolled back. With onlySweep the killed
// run is known to have left nothing but its working files.
RecoveryPlan PlanRecovery(const RunRecord& record, const MachineNow& now, bool onlySweep);
// The steps of a roll-back of the run of record.
RecoveryPlan PlanRollBack(const RunRecord& record, const MachineNow& now);
// Whether the roll-back of the run of record undoes its package commit: an
// install (there is no previous product) and a replacing upgrade whose
// copy puts the previous product back. Such a roll-back is recorded before
// it begins, and a record of one that did not finish leads the next run
// to carry it on, never to complete the run.
bool RollBackTakesOffPackages(const RunRecord& record);
// Whether the run's packages went in: its record says it passed the commit,
// or, killed inside the package manager, a listed package's version moved.
bool CommitHappened(const RunRecord& record, const MachineNow& now);
// The listed packages whose version moved since the run's snapshot, at the
// version they have now: what the run committed.
std::vector<std::pair<std::string, std::string>> CommittedVersions(const RunRecord& record, const MachineNow& now);

// The mark of what stands at a path: the SHA-1 of a regular file's content,
// "-" when nothing stands there, "?" for anything else (a directory, a
// link), kUnreadableMark when what stands there could not be looked at or
// read; neither matches a digest.
constexpr const char* kUnreadableMark = "!";
std::string FileMark(const std::string& path);
// The mark a record keeps for a file the run wrote: a digest, "-", or "*"
// while the run may be writing it.
constexpr const char* kWritingMark = "*";
bool WrittenMarkValid(const std::string& mark);

// The mark a record keeps for a node the run made: "-" when nothing stands
// at the path, else the node as zqplat::NodeBirthText tells it, a blank and
// what it holds: "d" for a directory, the SHA-1 of a regular file's
// content, "l" for a link, "?" for anything that cannot be told (which
// matches nothing).
std::string NodeMark(const std::string& path);
// Whether a node whose mark is now is the one the run left as noted.
bool IsNodeAsMade(const std::string& noted, const std::string& now);
// The one rule for a path inside a directory: the directory's text (without
// a closing '\'), a '\' and more, compared exactly as the run spelt both:
// the target's file system tells names apart by case.
bool LiesBelow(const std::string& path, const std::string& directory);
// The listed entry of the record's target that path lies in (or is) when
// the run did not find path there as it began, or "" when path is not the
// run's to note: what the run makes there is journaled.
std::string MadeEntryOf(const RunRecord& record, const std::string& path);
// Every node standing now inside the listed entries of the record's target
// that were not there before the run: an entry it made, with its whole
// tree, and what is new below an entry that existed. Parents come before
// their entries.
std::vector<std::string> MadeNodesNow(const RunRecord& record);

// Reads what the plan needs of the machine: the package manager's versions
// (its query also completes or undoes a transaction a kill cut) and the
// marks of the saved files and their copies. False when the package
// manager could not answer: nothing is then known of the packages.
bool ReadMachineNow(const RunRecord& record, MachineNow& now);
// Only the versions part of it (for CommittedVersions).
bool ReadVersionsNow(const RunRecord& record, MachineNow& now);
