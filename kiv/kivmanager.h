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

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivregistry.h"

class CCStringList;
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

class KIVManager : public virtual CCObject {
public:
    // Opens the database, then the registry.
    KIVManager();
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
    // sweep, until a sweep changes nothing (see kivremove.cpp).
    int WidenRemovalSet(KIVPackageSet& set, bool value, KIVResultList& results,
                        ProgressSink* progress, const char* name, bool forced);
    // The transaction itself. KIV_ERR_ARGUMENT for an empty list.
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

    KIVInstalledDatabase database;
    KIVRegistry registry;
};
