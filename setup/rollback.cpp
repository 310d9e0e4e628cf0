// The roll-back of a failed run: undo what the kind of run allows and bring
// the previous service back.
#include "setup/installation.h"

#include <string>

#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/terminal.h"
#include "platform/testhold.h"
#include "setup/changepoint.h"
#include "setup/recoveryplan.h"
#include "setup/runcause.h"
#include "setup/treewalk.h"

namespace {

// The codes of failures that come before the previous service was stopped.
bool LeavesServiceAlone(InstallResult code) {
    switch (code) {
    case INSTALL_FAIL_CMDLINE:
    case INSTALL_NO_FILES_ERR:
    case INSTALL_FAIL_AGREEMENT:
    case INSTALL_FAIL_SYSREQS:
    case INSTALL_FAIL_PERMISSIONS:
    case INSTALL_FAIL_RETRIEVE_PREVIOUS_INSTALL_DIR:
    case INSTALL_FAIL_READ_LICENSE_FILE:
    case INSTALL_ABORT_NO_UPGRADEVERSION:
        return true;
    default:
        return false;
    }
}

// The result's text carried on by what the roll-back adds: the text is a
// sentence of its own, and its full stop goes where the line goes on.
void SetCauseGoingOn(RunTexts& texts, InstallResult code, const std::string& sequel) {
    std::string cause = texts.ResultText(code).GetString();
    if (!cause.empty() && cause.back() == '.') cause.pop_back();
    texts.SetResultCause(code, (cause + sequel).c_str());
}

}  // namespace

void Installation::Rollback(InstallResult code) {
    // Tests hold a run here to show that no signal cuts a roll-back short.
    zqplat::HoldForTests("rollback");
    // A signal that cancelled the run must not fail the roll-back's own
    // waits for the package manager and the registry.
    if (!keptWaits) keptWaits.emplace();
    // A record that could no longer be written stops the run where it is:
    // the record on the disk names every change made up to here, and the
    // next run finishes from it. Nothing more is changed.
    if (runRecord.active && runRecord.WriteFailed()) {
        Log("The record of this run could not be written; nothing more is changed. The record stays in %s, and the "
            "next run of setup.exe finishes the run.\n",
            RunRecord::Path().c_str());
        // Said once: the step's own line may already be the record's.
        const std::string record = zqplat::ToHostPath(RunRecord::Path());
        const std::string text = facts.texts.ResultText(code).GetString();
        const zqsetup::RunCause& noted = zqsetup::NotedFailure();
        const CCString reason = noted.change == "record" ? facts.texts.CauseReason(noted) : CCString();
        SetCauseGoingOn(facts.texts, code,
                        (text.find(record) != std::string::npos
                             ? std::string("; the run stopped")
                             : "; the record of this run, " + record + ", could not be written" +
                                   (reason.Length() > 0 ? std::string(" (") + reason.GetString() + ")" : "") +
                                   ", so the run stopped") +
                            ": the next run of setup.exe finishes it");
        return;
    }
    bool known = true;
    const RecoveryPlan plan = PlanRunRollBack(known);
    // The copy is all there is of the previous product until it is back.
    const auto sayCopyKept = [&] {
        if (keptPreviousCopy.empty()) return;
        SetCauseGoingOn(facts.texts, code,
                        "; the previous installation was not put back: its copy stays in " +
                            zqplat::ToHostPath(keptPreviousCopy));
    };
    // A language file that stays stops the roll-back as any other step.
    const auto removeLanguageFiles = [this] {
        if (!settings.TargetDirCreated()) return true;
        // The language files are no entries of the list; in a directory
        // the run made, they are the run's copies.
        bool gone = DeleteLocFiles();
        CCPath language(facts.TargetDirectory());
        language.Append(facts.texts.ccpLocFile.GetLeaf());
        if (!zqplat::SameNode(language.FullPath(), facts.texts.ccpLocFile.FullPath()) && !RemoveNode(language)) {
            gone = false;
        }
        if (!gone) Log("Not every language file in %s could be removed.\n", facts.TargetDirectory().FullPath());
        return gone;
    };
    if (!facts.bUpgrade) {
        // While the run's packages stand, what they stand on stays: the
        // next run takes them off first, then undoes the rest.
        if (!known) {
            Log("The package manager could not say which packages this run installed.\n");
            bRollBackUnfinished = true;
            bTakeOffFailed = true;
        } else if (!TakeOffRunPackages(plan)) {
            bRollBackUnfinished = true;
            bTakeOffFailed = true;
        } else {
            // A recovery knows the completion began from the step recorded.
            if (bCompletionStarted || runRecord.step == "completion") {
                // The product was registered before the completion step
                // failed.
                RemoveOldProgramGroup();
                RemoveUrlFile();
                if (RemoveRegistryEntries() != ERROR_SUCCESS) bRollBackUnfinished = true;
                if (!removeLanguageFiles()) bRollBackUnfinished = true;
            }
            // What the target held before the run, and every other
            // package's records, are not this run's to undo.
            if (!RemoveCreatedEntries()) bRollBackUnfinished = true;
            if (!RestoreUserFiles(plan)) bRollBackUnfinished = true;
            if (!RestorePackageRoot()) bRollBackUnfinished = true;
            // The last of the package manager: no call of it follows.
            if (!bRollBackUnfinished && !RemoveMadePackageDatabase()) bRollBackUnfinished = true;
            if (settings.TargetDirCreated() && facts.TargetDirectory().IsDirectory() &&
                IsDirEmpty(facts.TargetDirectory()) && !IsTargetDirFlagged() && !RemoveNode(facts.TargetDirectory())) {
                bRollBackUnfinished = true;
            }
        }
        // The service of a forced package-manager root was stopped for
        // the install that failed.
        if (bServiceStopped) {
            ServiceControl("-install", facts.ccpOldTargetDir);
            ServiceControl("-start", facts.ccpOldTargetDir);
        }
        ReportUnfinishedRollBack(code);
        return;
    }
    // The new packages went in over the previous ones in place, and no copy
    // of the previous product can bring those back: undoing the rest (the
    // previous release's settings files put back under the new packages)
    // would leave neither version whole. The upgrade goes forward: its
    // record stays, saying so, and the next run completes it. Until then
    // the previous registry entries and shortcuts, which name the same
    // directory, stand in for the new ones (the completion writes those).
    if ((bPackagesCommitted || runRecord.step == "committed" || runRecord.step == "completion") &&
        !RollBackTakesOffPackages(runRecord) && !runRecord.previousRestored) {
        if (bCompletionStarted) integration.RestorePrevious();
        const bool recorded =
            runRecord.active && runRecord.Update([](RunRecord& r) { r.recovery = "complete"; }) == 0;
        bGoesForward = recorded || runRecord.active;
        Log("The packages of the new version are committed and the previous ones cannot come back: the upgrade is "
            "not undone; the record of this run stays in %s, and the next run of setup.exe completes it.\n",
            RunRecord::Path().c_str());
        SetCauseGoingOn(facts.texts, code,
                        "; " + std::string(facts.texts.Text("SID_CAUSE_UPGRADE_NEXT_RUN").GetString()));
        return;
    }
    // Without the package manager's answer nothing is known of which
    // packages stand: putting the previous product back over them, or
    // leaving them, would be a guess. The roll-back stops here, keeping the
    // record and every copy, and the next run carries it on.
    if (!known && (RollBackTakesOffPackages(runRecord) || runRecord.step == "packages" ||
                   runRecord.step == "committed" || runRecord.step == "completion")) {
        Log("The package manager could not say which packages are installed (it may be busy); nothing more is "
            "undone.\n");
        bRollBackUnfinished = true;
        bTakeOffFailed = true;
        if (ccpPreviousProductCopy.Length() > 0 && runRecord.previousCopyWhole) {
            keptPreviousCopy = ccpPreviousProductCopy.FullPath();
        }
        sayCopyKept();
        ReportUnfinishedRollBack(code);
        return;
    }
    // A completion that failed: the previous registry entries, uninstall
    // entry and shortcuts come back in place of the new ones. A recovery
    // knows the completion began from the step recorded, and what it
    // replaced from the record.
    if (bCompletionStarted || runRecord.step == "completion") integration.RestorePrevious();
    // A replacing upgrade that failed after the previous packages went.
    const bool previousBack = RestorePreviousProduct(plan);
    sayCopyKept();
    // The run's packages could not come off: nothing more is undone over
    // them. The record, its journal and every copy stay for the next run.
    if (bTakeOffFailed) {
        ReportUnfinishedRollBack(code);
        return;
    }
    CCStringList keepNothing;
    // DeleteTree empties a directory and leaves it. The upgrade directory
    // of a package-manager upgrade goes too once empty, by its change point
    // (what stays in it keeps it): the run made it, and a roll-back that
    // finished leaves the machine as the run found it. (An older release's
    // upgrade keeps its two directories, empty.)
    const auto removeEmptied = [this](const CCPath& directory) {
        if (directory.IsDirectory() && IsDirEmpty(directory) && !RemoveNode(directory)) bRollBackUnfinished = true;
    };
    if (lists.OldVersions().Find(facts.ccsPreviousVersion.GetString()) >= 0) {
        if (ptrProgressSink != nullptr) ptrProgressSink->Reset();
        const bool movedBack = RestoreMovedFiles();
        InstallResult copied = INSTALL_SUCCESS;
        CCPath saved(facts.ccpOldTargetDir);
        saved.Append("safety");
        saved.Append(facts.ccpOldTargetDir.GetLeaf());
        if (saved.Exists()) {
            // CopyTree puts the tree below the destination under the saved
            // directory's name, which is the previous directory's own name.
            copied = CopyTree(saved.FullPath(), facts.ccpOldTargetDir.GetParent(), ptrProgressSink.get());
        }
        if (copied == INSTALL_SUCCESS) {
            if (movedBack && facts.TargetDirectory().Length() > 0) {
                CCPath upgrade(facts.TargetDirectory());
                upgrade.Append("upgrade");
                DeleteTree(upgrade.FullPath(), keepNothing);
            }
            CCPath safety(facts.ccpOldTargetDir);
            safety.Append("safety");
            DeleteTree(safety.FullPath(), keepNothing);
            if (settings.HttpdIni().Length() > 0 && !RemoveNode(settings.HttpdIni())) bRollBackUnfinished = true;
        }
    } else if (lists.UpgradeDir().Length() > 0) {
        // Only the directory that holds the run's record of moved files is
        // the run's own to delete; without it, an empty one goes.
        const bool recorded = lists.UpgradeIni().Length() > 0 && lists.UpgradeIni().Exists();
        if (RestoreMovedFiles() && recorded) {
            DeleteTree(lists.UpgradeDir().FullPath(), keepNothing);
            removeEmptied(lists.UpgradeDir());
        } else if (!recorded) {
            removeEmptied(lists.UpgradeDir());
        }
    }
    // After the moved files are back: the copies hold the text from before
    // the run wrote its settings into them.
    if (!RestoreUserFiles(plan)) bRollBackUnfinished = true;
    const bool otherDirectory = !zqplat::SameNode(facts.TargetDirectory().FullPath(), facts.ccpOldTargetDir.FullPath());
    if (otherDirectory && previousBack && plan.putBackPreviousProduct) {
        // The new directory keeps only what stood there before the run.
        if (!RemoveCreatedEntries()) bRollBackUnfinished = true;
        if (!removeLanguageFiles()) bRollBackUnfinished = true;
    }
    // A directory the run made goes once empty, also when the run stopped
    // before the previous version went (a refused replacement).
    if (otherDirectory && settings.TargetDirCreated() && facts.TargetDirectory().IsDirectory() &&
        IsDirEmpty(facts.TargetDirectory()) && !IsTargetDirFlagged() && !RemoveNode(facts.TargetDirectory())) {
        bRollBackUnfinished = true;
    }
    // A code on the list may still come after this run stopped the service
    // (107 in a replacing upgrade): what the run did decides.
    if (!LeavesServiceAlone(code) || bServiceStopped) {
        const CCPath& service = zqplat::SameNode(facts.TargetDirectory().FullPath(), facts.ccpOldTargetDir.FullPath())
                                    ? facts.TargetDirectory()
                                    : facts.ccpOldTargetDir;
        ServiceControl("-install", service);
        ServiceControl("-start", service);
    }
    ReportUnfinishedRollBack(code);
}

bool Installation::TakeOffRunPackages(const RecoveryPlan& plan) {
    if (plan.packagesToTakeOff.empty()) return true;
    std::string names;
    for (const std::string& name : plan.packagesToTakeOff) names += (names.empty() ? "" : ";") + name;
    if (RemovePackageList(names.c_str()) != UNINSTALL_SUCCESS || !ListedPackagesGone(names.c_str())) {
        Log("The packages this run installed (%s) could not all be taken off.\n", names.c_str());
        return false;
    }
    Log("The packages this run installed were taken off: %s.\n", names.c_str());
    // What the packages' removal scripts wrote into nodes the run made was
    // noted as they ran (the script watch): the roll-back reads it back.
    runRecord.ReloadJournal();
    // Off now: a later run never takes off what this one puts back.
    runRecord.Update([](RunRecord& r) { r.versionsCommitted.clear(); });
    RunCrashPoint(runRecord.kind, "taken-off");
    return true;
}

void Installation::ReportUnfinishedRollBack(InstallResult code) {
    // While the run's packages stand, their files are among the nodes no
    // line names: none is called the user's before they are off.
    if (bTakeOffFailed) vKeptMadeNodes.clear();
    NameKeptNodes();
    if (!bRollBackUnfinished) return;
    // Whatever the kind of run, a roll-back that stopped is carried on as a
    // roll-back: the record says so before it is kept.
    if (runRecord.active && !bRollBackRecorded) {
        bRollBackRecorded = runRecord.Update([](RunRecord& r) { r.recovery = "rollback"; }) == 0;
    }
    // Only a record that says "roll back" is kept (EndRunRecord): any other
    // would lead the next run to complete what this one half undid.
    const bool carriedOn = runRecord.active && bRollBackRecorded;
    if (carriedOn) {
        Log("The roll-back did not finish; the record of this run stays in %s, and the next run of setup.exe "
            "finishes it.\n",
            RunRecord::Path().c_str());
    } else {
        Log("The roll-back did not finish.\n");
    }
    SetCauseGoingOn(facts.texts, code,
                    "; " + std::string(facts.texts
                                           .Text(carriedOn ? "SID_CAUSE_ROLLBACK_NEXT_RUN" : "SID_CAUSE_ROLLBACK_UNFINISHED")
                                           .GetString()));
}

bool Installation::RestoreMovedFiles() {
    if (lists.UpgradeDir().Length() == 0 || lists.UpgradeIni().Length() == 0 || !lists.UpgradeIni().Exists()) {
        return true;
    }
    const char* record = lists.UpgradeIni().FullPath();
    CCDelimitedStringList keys;
    CCGetProfileStringList("moved files", nullptr, "__no_value__", &keys, record);
    CCString prefix(lists.UpgradeDir().FullPath());
    CCPath::AddSeparator(prefix);
    bool allBack = true;
    for (int i = 0; i < keys.Length(); ++i) {
        const char* key = keys.GetAt(i);
        CCString moved;
        CCGetProfileString("moved files", key, "__no_value__", &moved, record);
        if (moved.CompareNoCase("__no_value__") == 0) continue;
        // The record names the file in upgrade/; its place in the previous
        // directory is the same relative path.
        if (moved.CompareN(prefix.GetString(), prefix.Length()) != 0) {
            allBack = false;
            continue;
        }
        CCPath original(facts.ccpOldTargetDir);
        original.Append(moved.GetString() + prefix.Length());
        zqplat::FileStatus status;
        const bool placeTaken = zqplat::StatPath(original.FullPath(), status, false) == 0;
        CCPath parent(original.GetParent());
        if (placeTaken || !parent.CreateDirectories() || zqsetup::ChangePoint("rename", original.FullPath()) != 0 ||
            zqplat::MoveNode(moved.GetString(), original.FullPath(), false) != 0) {
            Log("The file %s could not be moved back to %s; it stays in the upgrade directory.\n",
                moved.GetString(), original.FullPath());
            allBack = false;
            continue;
        }
        zqplat::SyncParentDirectory(original.FullPath());
        CCWriteProfileString("moved files", key, nullptr, record);
        Log("The file %s was moved back to %s.\n", moved.GetString(), original.FullPath());
    }
    CCFlushProfile(record);
    return allBack;
}
