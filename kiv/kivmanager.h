// The manager of one package-manager operation: it holds the installed
// database (zqokiv.db) and the registry values (zqokivreg.ini) for the length
// of one public call, drives the caller's progress sink, runs package
// scripts, and carries the removal transactions.
//
// Ownership: the caller owns the result list and the progress sink (which
// may be null: a missing sink answers every step with "go on"); a manager
// lives on the caller's stack for one call. Construction loads the database
// (its outcome is not tested here: a failed load leaves the database
// refusing every change, see kivdatabase.h), destruction saves whatever was
// neither committed nor rolled back.
//
// Cancel: Unpatch stops at a false answer of the sink with KIV_ERR_ABORTED.
// The removals never test the answers: once started, a removal always runs
// to its commit or its roll-back, so a cancel can never leave half a package
// on disk.
//
// Threads: one thread per manager; between processes the package manager's
// lock file is held around the whole call.
#pragma once

#include <memory>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "kiv/kivconfig.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivregistry.h"
#include "kiv/kivverify.h"

class CCHashTable;
class CCStringList;
class Installer;
class KIVDependencyList;
class KIVFileEntryList;
class KIVFileTable;
class KIVHeader;
class KIVPackageSet;
class KIVResultList;
class ProgressSink;
class Transfs;

// The progress calls every transaction drives its sink through; a null sink
// answers true.
bool ProgressSetStages(ProgressSink* progress, const int* weights, int count);
bool ProgressSetSteps(ProgressSink* progress, int steps);
// Step by 1 / move to the next stage; false when the user cancelled.
bool ProgressStep(ProgressSink* progress);
bool ProgressNextStage(ProgressSink* progress);
// The end of an operation; nothing to do on this host.
void ProgressDone(ProgressSink* progress);

// The program part of a command line: everything before the first blank
// that stands outside double quotes (each '"' toggles; the quotes stay in
// the result); the whole line when there is no such blank. Empty for null.
CCString SplitCommandProgram(const char* commandLine);

// The event fired with the ";"-joined names of the packages a removal took
// away, as a CCTaggedValue.
inline constexpr const char* KIV_PACKAGE_REMOVED_EVENT = "KIV_PACKAGE_REMOVED_MESSAGE_TUNNEL";
// The event fired after an install with the caller's ";"-joined file names.
inline constexpr const char* KIV_PACKAGE_INSTALLED_EVENT = "KIV_PACKAGE_INSTALLED_MESSAGE_TUNNEL";

class KIVManager : public virtual CCObject {
    // The call this manager serves: the public operation's, running on this
    // thread, or one of its own when there is none. Made first and ended
    // last, so that the database, the registry and every step of the call
    // find their files, platform and trace in it.
    std::unique_ptr<KIVCallScope> ownCall_;
    const KIVCallScope& call_;

public:
    // Opens the database, then the registry. Made inside a call (after its
    // KIVCallScope), the manager serves that call and must end before it.
    KIVManager();
    // The same for an operation that reads the one named package only
    // (null or empty: the whole database): the database may then hold that
    // record alone and refuse changes (KIVInstalledDatabase::LoadOne).
    explicit KIVManager(const char* onlyPackage);
    // The same with the database read as load says (KIVDatabaseLoad): a
    // transaction that installs or removes a few packages reads the file
    // lists of those alone.
    KIVManager(const char* onlyPackage, KIVDatabaseLoad load);
    // Closes the registry, then the database (which saves uncommitted
    // changes).
    ~KIVManager() override;
    KIVManager(const KIVManager&) = delete;
    KIVManager& operator=(const KIVManager&) = delete;

    // --- progress with cancel ------------------------------------------
    // ProgressStep / ProgressNextStage; on a cancel, appends a record
    // (KIV_ERR_ABORTED, empty texts, size 0) and gives false.
    bool StepOrAbort(ProgressSink* progress, KIVResultList& results);
    bool NextStageOrAbort(ProgressSink* progress, KIVResultList& results);

    // --- package scripts -----------------------------------------------
    // Runs the named script ("PreStart", "PostInstall", "PreRemove",
    // "PostRemove", "PostVerify"; exact case) of the header, line by line:
    // each non-empty line has its %NAME% expanded from the registry values
    // and the environment, '/' turned into '\', and runs hidden, without a
    // shell, in the directory of its program (the child's own: this
    // process's directory never moves) and is waited for. Results:
    //   0                     every line ran and exited with 0; also when the
    //                         package has no such script
    //   KIV_ERR_ARGUMENT      another script name (no record)
    //   the header's code     the script element cannot be read (no record)
    //   KIV_ERR_NOTFOUND      a line names a value that is neither a
    //                         registry value nor an environment variable
    //                         (record with the line)
    //   KIV_ERR_SCRIPTFAILED  a line could not be started or exited with
    //                         another code (record with the expanded line)
    // The first failing line ends the script; the lines before it stay run.
    int RunScript(KIVHeader& header, const char* scriptName, KIVResultList& results);

    // --- install transaction (kivinstall.cpp) ----------------------------
    // Brings the system to the state the package and bundle files describe,
    // as one transaction over files and database (stages 2, 50, 5, 10, 10,
    // 50, 5, 5): bundles expanded, selection and action list, PreRemove and
    // removal of replaced packages, one Installer per package to write, the
    // collision check, payloads, records; then the database is saved and
    // the file journal committed (a failed save rolls the files back and
    // gives KIV_ERR_COMMITFAIL), or both are rolled back; then PreStart and
    // PostInstall of the new packages and the installed event. 0, or the
    // code that ended it; KIV_ERR_ARGUMENT for an empty list. Expansion and
    // selection errors return before anything is changed. A cancel gives
    // KIV_ERR_ABORTED and rolls back. Once committed the call succeeds: a
    // script failure after the commit is only a record, and a cancel then
    // changes nothing. A roll-back removes the code-0
    // records this call appended (never the caller's earlier ones).
    // bundleTag (may be null) goes into every new package that is no patch.
    int Install(const CCStringList& files, const CCStringList* reinstall, KIVResultList& results,
                ProgressSink* progress, const char* bundleTag);
    int Install(const char* file, const CCStringList* reinstall, KIVResultList& results);
    // The install above, in which each installed package of the names that
    // a file offers is replaced, also at the same version, intact, or
    // carrying UnRestartable: a reinstallation as one transaction, so that
    // an interrupted one leaves the package as it was or as the file has it,
    // never removed.
    int Reinstall(const CCStringList& files, const CCStringList& names, KIVResultList& results,
                  ProgressSink* progress, const char* bundleTag);
    // The start phase a committed install still owes after a crash (the
    // journal's owed scripts): each owed PreStart and PostInstall runs once,
    // in the order the install would have run it, from the installed record
    // of its package and version (a package no longer installed at that
    // version is skipped with a trace line). Script failures are records,
    // as after a commit; the journal goes once all have run. 0 when nothing
    // was owed or all ran; KIV_ERR_IO when the journal cannot be read or
    // removed (it then stays, and the scripts not yet marked run again).
    int RunOwedStart(KIVResultList& results);
    // The scripts still owed, as records (KIV_ERR_SCRIPTFAILED, the
    // package's name and version, the script's name in the file field) for
    // the package of that name, or for all (name null or empty). 0 or
    // KIV_ERR_IO.
    static int QueryOwedStart(const char* name, KIVResultList& results);
    // Every file of the installed records and of the installers (whose
    // install roots are resolved here) in one table; a path listed twice
    // is a collision (KIV_ERR_FILECOLLISION with a record) unless it is an
    // existing directory, or a directory that each installer listing it
    // lists as one (a directory shared by packages of one call). A patch's
    // collisions with files of its installed base package are resolved by
    // moving the existing file to "<path>.bak" through the journal
    // (KIV_ERR_IO when that fails), their records dropped; a collision with
    // any other package's file fails the patch as it fails any package.
    // Null installers or negative count: KIV_ERR_ARGUMENT. The last
    // failure, or 0.
    int CheckFileCollisions(KIVDatabase& installed, Installer* const* installers, int count,
                            Transfs& transfs, KIVResultList& results);
    // Enters the header's files (backups left out) into table; see above.
    // The table borrows the paths: header must outlive it, unchanged.
    // installer is the header's own install map for a package of this call,
    // null for an installed record.
    int AddFilesToTable(KIVFileTable& table, KIVHeader& header, const Installer* installer,
                        KIVResultList& results);

    // --- removals (kivremove.cpp) ---------------------------------------
    // Every removal ends in RemovePackages, one transaction over files and
    // database: committed together, or both rolled back.
    int Remove(const char* name, KIVResultList& results);
    // The names once each (case-sensitive), stages 10, 5, 50, 5.
    int Remove(const CCStringList& names, KIVResultList& results, ProgressSink* progress,
               bool checkDependencies);
    // Every installed package whose BundleTag equals tag ignoring case;
    // KIV_ERR_NOTFOUND (no record) when none carries it.
    int RemoveBundle(const char* tag, KIVResultList& results, ProgressSink* progress);
    // The named package with every package only it needed (its slaves and
    // language packs, and what they depend on that nothing else needs);
    // forced also takes every package that depends on it. KIV_ERR_DEPENDENCY
    // with a record naming a dependant that would stay.
    int SmartRemove(const char* name, KIVResultList& results, ProgressSink* progress, bool forced);
    // Gives flag value `value` along dependency edges over set, sweep after
    // sweep, until a sweep changes nothing (see kivremove.cpp). A dependency
    // that is not installed is passed over.
    int WidenRemovalSet(KIVPackageSet& set, bool value, KIVResultList& results,
                        ProgressSink* progress, const char* name, bool forced);
    // The transaction itself. KIV_ERR_ARGUMENT for an empty list. Once the
    // database is saved the removal stands: a PostRemove failure is only a
    // record.
    int RemovePackages(const CCStringList& names, KIVResultList& results, ProgressSink* progress,
                       bool checkDependencies);
    // Takes the patches off the named packages: replaced files get their
    // backup copies back, files the patch added go. A package that is not
    // patched is accepted and changes nothing. Cancel: KIV_ERR_ABORTED.
    int Unpatch(const char* name, KIVResultList& results);
    int Unpatch(const CCStringList& names, KIVResultList& results, ProgressSink* progress);
    // Removes the header's files (backup copies included) through the
    // journal, last entry first, so a directory goes after its contents; a
    // directory that still holds other files stays. Goes on past a failure;
    // the last failure's code, with a record per failure.
    int RemovePackageFiles(KIVHeader& header, Transfs& transfs, KIVResultList& results);
    // One path: 0 when it does not exist; KIV_ERR_IO, KIV_ERR_MEMORY or
    // KIV_ERR_PERMISSIONS when the journal cannot remove it.
    int RemoveFile(const char* path, Transfs& transfs);

    // --- verification, queries and file identification (kivverify.cpp) --
    // With a name: VerifyPackage of the installed package; a missing one
    // gives its code, with a record (code, name) only when report is on.
    // Without: every installed package in database order, one stage of one
    // step per package; a failing package sets the status and the next one
    // follows; a cancel appends KIV_ERR_ABORTED and ends the loop. The last
    // failure, KIV_ERR_ABORTED or 0. differences (may be null) gets what
    // differs in each file that has a record (VerifyPackage).
    int Verify(const char* name, KIVResultList& results, ProgressSink* progress, bool report,
               KIVFileDifferenceList* differences = nullptr);
    // Checks every recorded file in list order: a recorded mode must match
    // (missing KIV_ERR_NOTFOUND, other type bits KIV_ERR_WRONGTYPE, other
    // mode KIV_ERR_WRONGATTRIBUTES), then a recorded sum (KIV_ERR_CORRUPT;
    // compared exactly with the lowercase computed sum). One record per
    // problem, none stops the check; when all is well, the PostVerify script
    // decides. The last problem's code, or 0. With differences (may be
    // null), each file record also gets an entry there naming every test
    // the file fails; a file whose mode failed is then hashed too.
    int VerifyPackage(KIVHeader& header, KIVResultList& results, KIVFileDifferenceList* differences = nullptr);
    // One record per installed package that lists the path exactly. 0
    // (nothing found included), KIV_ERR_ABORTED, or the code of a package
    // whose file list cannot be read (at once).
    int FileID(const char* path, KIVResultList& results, ProgressSink* progress);
    // One record (0, name, version, patch description, description, size)
    // for the named package, or per installed package for null or "".
    int Query(const char* name, KIVResultList& results, const CCStringList* languages);
    // The file records (backups left out) and the dependencies of the named
    // installed package, appended to files and dependencies (either may be
    // null): 0; the lookup's code when it is not installed; the header's
    // code when a list cannot be read (its good entries are in it).
    int QueryContents(const char* name, KIVFileEntryList* files, KIVDependencyList* dependencies);
    // One record per package of the file (a bundle's packages); needs no
    // manager. KIV_ERR_ARGUMENT for null; the last failure or 0.
    static int QueryFile(const char* file, KIVResultList& results);
    // The langtags of the installed language packs of the package's version,
    // joined with ";". KIV_ERR_NOLANGUAGE (out unchanged) when the package
    // is not Localizable.
    int QueryLanguages(const char* name, CCString& out);
    // The Selectable packages with slave dependencies that are no language
    // pack of another package. 0.
    int QuerySelectables(KIVResultList& results);
    // The packages with an Application element. 0.
    int QueryApplications(KIVResultList& results);

    // The platform this manager's call matches packages against.
    const KIVPlatform& Platform() const { return call_.Platform(); }

    KIVInstalledDatabase database;
    KIVRegistry registry;

private:
    // Install and Reinstall: replace (may be null) names the packages
    // replaced whatever their state.
    int RunInstall(const CCStringList& files, const CCStringList* reinstall, const CCStringList* replace,
                   KIVResultList& results, ProgressSink* progress, const char* bundleTag);
};
