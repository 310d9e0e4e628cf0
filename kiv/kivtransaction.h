// One transaction over the installed files and the package database: what
// an install (KIVManager::Install) and a removal (KIVManager::RemovePackages)
// both are. Its phases run in this order, each one of the caller's progress
// stages:
//
//   prepare   what goes and what comes; nothing is changed yet. An install
//             expands bundles, selects and builds its action list; a removal
//             takes the named records out of the database (in memory) and
//             checks the dependencies of what stays.
//   stop      PreRemove of every package that goes (replaced or removed).
//   apply     the going packages' files (and, for an install, records) go;
//             an install then loads one installer per new package, checks
//             collisions, writes the payloads and adds the records.
//   finish    commit: the database is saved first, then the file journal
//             commits; or roll back both. The database file is replaced
//             atomically, so a failed save leaves the old file whole while
//             the journal can still take every file change back; the other
//             order would leave changed files behind an old database.
//   start     PreStart and PostInstall of the new packages, or PostRemove of
//             the removed ones. The transaction stands whatever they do.
//             An install's journal names them before the database is saved
//             and keeps them until they have run, so that a crash after the
//             save leaves them to the next changing call
//             (KIVManager::RunOwedStart) rather than losing them.
//
// A phase after prepare always enters its progress stage (the weights the
// caller set count on that), but changes nothing once the status is a
// failure: the failure runs on to the roll-back. An install tests the
// sink's answers (a cancel gives KIV_ERR_ABORTED and rolls back); a removal
// never does, so that once started it always reaches its commit or its
// roll-back and never leaves half a package on disk. An install stops at
// the first failure; a removal goes on, so that every file it cannot remove
// gets its record.
//
// Ownership: the manager, the result list and the sink are borrowed and
// must outlive the transaction; the transaction owns its journal, its
// bundle expander (whose temporary package files live as long as it does)
// and its records of going packages. One thread; the package manager's lock
// is held around it.
#pragma once

#include <memory>
#include <vector>

#include "foundation/ccstringlist.h"
#include "kiv/bundles.h"
#include "kiv/kivresult.h"
#include "kiv/loadedpackages.h"
#include "kiv/transfs.h"

class Installer;
class KIVHeader;
class KIVManager;
class ProgressSink;

// A record about one package: the code, the header's name, version,
// description and size, and file.
KIVResult PackageResult(int code, const KIVHeader& header, const char* file, const char* sourceFile, int line);
#define KIV_PACKAGE_RESULT(code, header, file) PackageResult((code), (header), (file), __FILE__, __LINE__)

// Runs one package script of a started or stopped package: a failure other
// than the script's own (which has its record already) gets a record;
// failureTrace (may be null) is traced with the package's name on any
// failure. The script's code.
int RunPackageScript(KIVManager& manager, KIVHeader& header, const char* script, const char* failureTrace,
                     KIVResultList& results);

class KIVTransaction {
public:
    enum class Kind {
        Install,
        Removal,
    };

    KIVTransaction(Kind kind, KIVManager& manager, KIVResultList& results, ProgressSink* progress);
    // Rolls back whatever was not committed (the journal's own guarantee).
    ~KIVTransaction();
    KIVTransaction(const KIVTransaction&) = delete;
    KIVTransaction& operator=(const KIVTransaction&) = delete;

    // --- prepare ---------------------------------------------------------
    // Install, stages 1 and 2: bundles expanded, selection, action list.
    // 0 or the code that ends the install at once (nothing changed).
    // replace (may be null): names whose installed package is replaced
    // whatever its state, same version, intact or UnRestartable included.
    int PrepareInstall(const CCStringList& files, const CCStringList* reinstall, const CCStringList* replace);
    // Removal, in the caller's current stage (three steps): every named
    // record detached from the database, then (checkDependencies) the
    // dependencies of what stays checked. A failure is kept as the status
    // and runs on to the roll-back.
    void PrepareRemoval(const CCStringList& names, bool checkDependencies);

    // --- stop and apply --------------------------------------------------
    // Install: each package that an action replaces is taken from the
    // database, must be restartable and is stopped. Removal: the detached
    // packages are stopped.
    void Stop();
    // The going packages' files are removed through the journal.
    void RemoveGoingFiles();
    // Install: one installer per package to write, in action order (each
    // over the package file prepare read), then the collision check.
    void LoadInstallers();
    // Install: payloads, one record per installed package, then the
    // database records (bundleTag, may be null, into every new package that
    // is no patch).
    void InstallPayloads(const char* bundleTag);

    // --- finish and start ------------------------------------------------
    // Commit or roll back (see the top). Install: a roll-back drops the
    // code-0 records the transaction appended and starts the stopped
    // packages again. False when the install must end here although it is
    // committed: the journal's commit failed after the database was saved
    // (the status is then KIV_ERR_COMMITFAIL and nothing is started).
    bool FinishInstall();
    // Removal: commit or roll back, then PostRemove of the removed packages
    // once the database is saved, then a code-0 record per removed package
    // and the removed event on success.
    void FinishRemoval();
    // Install: PreStart, then PostInstall, of every new package once
    // committed; the installed event (with the caller's names) on success.
    void StartInstalled(const CCStringList& files);

    // The journal, for a caller that makes its changes itself.
    Transfs& Journal() { return transfs_; }
    int Status() const { return status_; }
    void Fail(int code) { status_ = code; }

    // Commit (database first, then the journal) or, for a failed status,
    // roll back both. *saved tells whether the database was saved; the
    // result is the status after it: KIV_ERR_COMMITFAIL when the save or the
    // journal's commit failed, KIV_ERR_ROLLBACKFAIL when a roll-back failed.
    int CommitOrRollBack(bool* saved);

private:
    // The next progress stage with this many steps; a cancel of an install
    // becomes the status.
    void EnterStage(int steps);
    // One step; false (the status KIV_ERR_ABORTED) when an install is
    // cancelled.
    bool Step();
    int RollBack(int status);
    // Runs the script of every package in the list, stepping once per
    // package; a failure other than the script's own is recorded, and
    // becomes the status when failStatus. owed (may be null) holds each
    // package's owed-script number, -1 for none: marked once it has run.
    void RunScripts(const std::vector<KIVHeader*>& packages, const char* script, const char* failureTrace,
                    bool failStatus, const std::vector<int>* owed);
    // Install, right before the commit: the journal records the PreStart
    // and PostInstall scripts that the new packages will be owed, so that a
    // crash after the save still runs them. A record that cannot be written
    // fails the install.
    void OweStart();
    // Install, once committed: a deletion waiting for the restart at a path
    // the new packages wrote is taken back, or the restart would delete
    // their file.
    void WithdrawRestartDeletions();
    std::vector<KIVHeader*> Going() const;
    std::vector<KIVHeader*> Coming() const;

    const Kind kind_;
    KIVManager& manager_;
    KIVResultList& results_;
    ProgressSink* progress_;
    int status_ = 0;
    // Records before this index are the caller's: a roll-back never touches
    // them.
    const int firstOwnRecord_;

    BundleExpander expander_;
    CCStringList packageFiles_;  // the caller's files, bundles expanded
    // Each package file's header, read once for selection and installer.
    KIVLoadedPackages loaded_;
    KIVResultList actions_;
    CCStringList replace_;  // names replaced whatever their state
    // The records of the replaced or removed packages, detached from the
    // database (which a roll-back reloads).
    std::vector<std::unique_ptr<KIVHeader>> going_;
    std::vector<std::unique_ptr<Installer>> coming_;
    // Per start script (PreStart, PostInstall), per installer: its owed
    // script's number in the journal, -1 for none.
    std::vector<int> owed_[2];
    // Declared last: destroyed first, so that a roll-back on destruction
    // runs while everything above still stands.
    Transfs transfs_{TransfsStorage::Disk};
};
