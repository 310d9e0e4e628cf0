// The uninstall run: the product found through the package manager's root,
// its service stopped and removed, its packages (standard) or every
// application package (complete) removed, the leftovers cleaned up and the
// setup files left for deletion at the next reboot.
#include <cstdio>
#include <cstring>

#include "foundation/ccpath.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivapi.h"
#include "kiv/kivfiles.h"
#include "kiv/kivresult.h"
#include "platform/pathmap.h"
#include "platform/terminal.h"
#include "setup/installation.h"
#include "setup/treewalk.h"

namespace {

constexpr const char* kNoPackages = "__no_packages__";

// The number of times one package is tried again after a dependency
// conflict was resolved: a conflict that keeps coming back is a failure,
// not a reason to ask forever.
constexpr int kMaxConflictRetries = 5;

bool IsNoPackages(const char* names) {
    return names == nullptr || names[0] == '\0' || CCString(names).CompareNoCase(kNoPackages) == 0;
}

}  // namespace

InstallResult Installation::Uninstall() {
    int result = UNINSTALL_SUCCESS;
    // A killed uninstall is finished as it began: on its recorded directory
    // (checked against the machine's records before the recovery began;
    // ODXROOT may have gone with the package manager's registry) and in its
    // recorded mode. Killed once its removal was done, only the rest is left.
    const bool resumed = bFinishingKilledRun && facts.TargetDirectory().Length() > 0;
    // Set once the run has its answer before any removal: a success handed
    // on from the finished killed uninstall must not go on to remove.
    bool answered = false;
    const bool removalDone = resumed && runRecord.step == "removed";
    LogText("Acquiring target directory from kiv registry;");
    CCString root;
    const int rootRead = resumed ? KIV_ERR_OK : KIV::GetRegistryValue("ODXROOT", root);
    if (resumed) {
        Log("%s (the interrupted uninstall's)\n", facts.TargetDirectory().FullPath());
    } else if (const int busy = PackageManagerUnavailable(rootRead)) {
        result = busy;
    } else if (rootRead != KIV_ERR_OK || StoredRootPath(root.GetString()).Length() == 0) {
        // A relative root would name whatever lies below the caller's
        // directory.
        LogText("ZQ Ondara not detected;Uninstall stopped\n");
        // No root at all is the machine a complete uninstall leaves, or one
        // never installed: the same case as packages that went before, with
        // the same words.
        if (rootRead == KIV_ERR_NOTFOUND) {
            facts.texts.SetResultCause(UNINSTALL_FAILURE, facts.texts.Text("SID_NOTHING_LEFT_TO_UNINSTALL"));
        }
        result = FinishedByRecovery(UNINSTALL_FAILURE);
        answered = true;
    } else {
        root = StoredRootPath(root.GetString());
        settings.SetTargetDirectory(root, HostSettings::TargetCheck::kFound);
        LogText(root.GetString());
        LogText("\n");
    }
    // A database that cannot be read answers "not installed" for every
    // package: the run would report success and remove nothing but the
    // product's shortcuts and records.
    KIVResultList installed;
    int readable = KIV_ERR_OK;
    if (result == UNINSTALL_SUCCESS && !answered) readable = KIV::Query(nullptr, installed, nullptr);
    if (const int busy = PackageManagerUnavailable(readable)) {
        result = busy;
    } else if (readable != KIV_ERR_OK) {
        LogText("The package database cannot be read;Uninstall stopped\n");
        SetKivErrorMessage(readable);
        result = UNINSTALL_FAILURE;
    } else if (result == UNINSTALL_SUCCESS && !answered) {
        CCPath installIni(facts.TargetDirectory());
        installIni.Append("install.ini");
        facts.ccpInstallIni = installIni;
        // The service's command words depend on the installed version.
        ReadVersionFile(facts.TargetDirectory().FullPath());
        if (!resumed) facts.bStdUninstall = IsStandardUninstall();

        CCString packages;
        CCGetProfileString("odx", "uninstall_packages", kNoPackages, &packages,
                           facts.ccpInstallIni.FullPath());
        const bool listed = !IsNoPackages(packages.GetString());
        const bool fromMedium = !listed && !removalDone && ProductPackagesFromMedium(packages);
        // Every front-end and mode meets the same questions here, before the
        // first change: whether anything is left, and which other
        // applications the removal would take along.
        if (!resumed && facts.bStdUninstall) {
            answered = NothingLeftToUninstall(packages.GetString());
            result = answered ? FinishedByRecovery(UNINSTALL_FAILURE) : ConfirmDependentApplications(packages.GetString());
        }
        if (result == UNINSTALL_SUCCESS && !answered) result = RemoveProduct(packages, listed, fromMedium, removalDone);
    }
    // A record that could not be written is not touched again; one whose
    // product records are left leads the next run to finish them.
    if (!UninstallKeepsRecord(result)) {
        // A working file of the run's that stays (the log's placeholder
        // whose deletion failed) keeps the record of a removal that went
        // through: the next run finds it removed and sweeps what is left.
        // (A killed run's are swept by the recovery finishing it.)
        if (!bFinishingKilledRun && runRecord.active && runRecord.step == "removed" && WorkingFilesLeft()) {
            bCopyLeft = true;
            LogText("A working file of this run could not be deleted; the record of this run stays, and the next run "
                    "of setup.exe deletes it.\n");
        }
        EndRunRecord();
    }
    if (!bFinishingKilledRun) keptWaits.reset();
    SetResultMessage(result);
    return static_cast<InstallResult>(result);
}

int Installation::RemoveProduct(const CCString& packages, bool listed, bool fromMedium, bool removalDone) {
    int result = UNINSTALL_SUCCESS;
    if (!BeginRunRecord("uninstall")) {
        // Unrecorded, a kill could not be finished: nothing is removed.
        return RecordRefusal();
    }
    ServiceControl("-stop", facts.TargetDirectory());
    ServiceControl("-remove", facts.TargetDirectory());
    const bool removing = ReachStep("removing");

    CCStringList applicationsBefore;
    InstalledApplicationNames(applicationsBefore, packages.GetString());
    if (!removing) {
        // Unrecorded, nothing is removed: the product runs again (below).
        result = UNINSTALL_FAILURE;
    } else if (CancelRequested("uninstall")) {
        // Nothing is removed yet: the product runs again as before. Once
        // the first package has gone there is no way back, and the
        // removal is carried to its end.
        ServiceControl("-install", facts.TargetDirectory());
        ServiceControl("-start", facts.TargetDirectory());
        result = UNINSTALL_USER_CANCEL;
    } else if (!listed && !removalDone && !fromMedium) {
        // An install killed before it wrote its install.ini leaves no
        // list. Reporting success would leave every package installed.
        LogText("The installation lists no packages, and no medium names them;Uninstall stopped\n");
        result = UNINSTALL_FAILURE;
    } else if (!listed && !removalDone && !facts.bStdUninstall && !UseMediumFileList()) {
        // Success would leave the settings, the accounts and the package
        // manager's files of the product on disk. (A killed complete
        // uninstall past its removal deleted install.ini itself.)
        LogText("Neither the installation nor the medium names the product's files;Uninstall stopped\n");
        result = UNINSTALL_FAILURE;
    } else {
        result = facts.bStdUninstall ? RemovePackageList(packages.GetString())
                                     : CompleteUninstall(facts.TargetDirectory().FullPath(), packages.GetString());
        // Names the medium gave are checked; a removal done before a kill
        // left no list to check.
        if (result == UNINSTALL_SUCCESS && fromMedium && !ListedPackagesGone(packages.GetString())) {
            result = UNINSTALL_FAILURE;
        }
    }
    LogRemovedApplications(applicationsBefore);
    // Unrecorded, the product's records stay: a later uninstall finds the
    // product and finishes its removal.
    if (!ReachStep("removed") && result == UNINSTALL_SUCCESS) result = UNINSTALL_FAILURE;

    // A removal that failed leaves the product, and its service program,
    // in place: it runs again. (A declined complete uninstall has
    // already brought it back.)
    if (result != UNINSTALL_SUCCESS && (result != UNINSTALL_USER_CANCEL || kivUnavailable == UNINSTALL_USER_CANCEL) &&
        HasServiceExecutable(facts.TargetDirectory().FullPath())) {
        ServiceControl("-install", facts.TargetDirectory());
        ServiceControl("-start", facts.TargetDirectory());
    }
    // A complete uninstall whose packages all went but whose directory must
    // stay (129) leaves nothing of the product to uninstall: its entry
    // would point at a setup.exe that the restart deletes.
    const bool onlyDirectoryLeft = !facts.bStdUninstall && result == UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR;
    if (result == UNINSTALL_SUCCESS || onlyDirectoryLeft) {
        const int32_t records = RemoveProductRecords();
        if (records == ERROR_SUCCESS) {
            RebootIfRequested();
            if (result == UNINSTALL_SUCCESS) LogText("Uninstall Successful\n");
        } else {
            bProductRecordsLeft = true;
            result = RegistryFailure(records, UNINSTALL_FAIL_PERMISSIONS,
                                     facts.texts.Text("SID_CAUSE_UNINSTALL_NEXT_RUN").GetString());
        }
    } else if (result == COMPLETE_UNINSTALL_FAILED || result == UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR) {
        // Only a removal that went through hands its setup files to the
        // restart. Any other failure (a package manager busy from the
        // first package on, a cancel) may have removed nothing: the
        // installed product keeps its setup.exe, install.ini and VERSION,
        // which its uninstall entry and the next run need.
        ScheduleDeleteAtReboot();
        // What could go went: the rest waits for the restart, which is
        // offered as after a success.
        if (IsUninstallPendingReboot()) RebootIfRequested();
    }
    if (result != UNINSTALL_USER_CANCEL && zqplat::InterruptArrived()) {
        LogText("A cancel came after the removal had begun;the uninstall was carried to its end\n");
    }
    return result;
}

int Installation::RemovePackageList(const char* names) {
    int result = UNINSTALL_SUCCESS;
    if (IsNoPackages(names)) {
        return result;
    }
    lists.UninstallPackages().Split(names, ";");

    KIVResultList query;
    int retries = 0;
    for (int index = 0; index < lists.UninstallPackages().Length();) {
        const char* name = lists.UninstallPackages().GetAt(index);
        query.RemoveAll();
        const int queried = name != nullptr ? KIV::Query(name, query, nullptr) : KIV_ERR_NOTFOUND;
        if (queried == KIV_ERR_NOTFOUND) {
            ++index;
            retries = 0;
            continue;
        }
        const KIVResult* found = query.GetAt(0);
        if (const int unavailable = PackageManagerUnavailable(queried)) {
            Log("Removing package %s;Failure\n", name);
            return unavailable;
        }
        if (queried != KIV_ERR_OK) {
            // Not a package that is missing: the database could not answer.
            SetKivErrorMessage(queried);
            Log("Removing package %s;Failure\n", name);
            result = UNINSTALL_FAILURE;
            break;
        }
        // Each removal's records of its own: the analysis must not see a
        // conflict that an earlier one already resolved.
        KIVResultList removals;
        const int code = ForcedSmartRemove(name, removals, ptrProgressSink.get(),
                                           found != nullptr ? found->description.GetString() : "");
        if (code == KIV_ERR_OK) {
            // Once a package has gone the removal is carried to its end:
            // a signal no longer ends a wait for a lock.
            if (!keptWaits) keptWaits.emplace();
            Log("Removing package %s;Success\n", name);
            result = UNINSTALL_SUCCESS;
            ++index;
            retries = 0;
        } else if (code == KIV_ERR_NOTFOUND && KIV::Query(name, query, nullptr) == KIV_ERR_NOTFOUND) {
            // Gone meanwhile, with an earlier package's set or by another hand.
            // (A removal that answers "not found" for something else, a
            // script's value, leaves the package installed: that fails below.)
            ++index;
            retries = 0;
        } else if (const int unavailable = PackageManagerUnavailable(code)) {
            // The package manager's lock was not had: nothing of this
            // package was touched.
            Log("Removing package %s;Failure\n", name);
            return unavailable;
        } else if (code == KIV_ERR_DEPENDENCY) {
            result = AnalyzeInstallErrors(removals);
            if (result == INSTALL_SUCCESS && retries < kMaxConflictRetries) {
                ++retries;
                result = UNINSTALL_SUCCESS;
                ShowStatus("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL", 6);
            } else {
                SetKivErrorMessage(code);
            }
        } else {
            // The package is still installed: the removal failed.
            SetKivErrorMessage(code);
            result = UNINSTALL_FAILURE;
        }
        if (result != UNINSTALL_SUCCESS) {
            Log("Removing package %s;Failure\n", name != nullptr ? name : "");
            result = UNINSTALL_FAILURE;
            break;
        }
    }
    return result;
}

int Installation::CompleteUninstall(const char* targetDirectory, const char* names) {
    int result = UNINSTALL_SUCCESS;
    CCDelimitedStringList nameList;
    nameList.Split(names != nullptr ? names : "", ";");
    CCDelimitedStringList others;
    if (FindOtherApplications(nameList, others)) {
        ShowStatus("SID_GENERATE_UNINSTALL_LIST", 3);
        result = ListPluginsAndConfirm(others);
    }

    CCPath target(targetDirectory);
    if (result == UNINSTALL_SUCCESS) {
        for (int i = 0; i < kivResults.Length(); ++i) {
            nameList.Add(kivResults.GetAt(i)->name.GetString());
        }
        result = RemovePackageList(nameList.Join(";"));
        if (result != UNINSTALL_SUCCESS) {
            return result;
        }
        if (!IsKivDatabaseEmpty()) return COMPLETE_UNINSTALL_FAILED;

        result = RemoveUninstallFiles();
        if (UninstallFilesLeft()) {
            // The packages are gone but files of the product stand: the
            // records stay, and lead the next run here to remove the rest.
            bProductRecordsLeft = true;
            return RegistryFailure(ERROR_CANTWRITE, UNINSTALL_FAIL_PERMISSIONS,
                                   facts.texts.Text("SID_CAUSE_UNINSTALL_NEXT_RUN").GetString());
        }
        if (facts.bTargetDirFlagged) {
            LogText("The installation directory contained items before\n");
            LogText("ZQ Ondara was installed.  The uninstall was\n");
            LogText("unable to remove all files and directories.\n");
            result = OnDirectoryNotEmpty();
        }
        if (result == UNINSTALL_SUCCESS) {
            if (IsDirEmpty(target) && !facts.bTargetDirFlagged && IsNotDriveRoot(target)) RemoveNode(target);
        } else if (!DirHasOnlyListed(target, lists.SetupFiles())) {
            LogText("The application directory contained items after\n");
            LogText("ZQ Ondara was uninstalled.  Since the application \n");
            LogText("directory is not empty, the uninstaller could not remove it.\n");
            result = OnDirectoryNotEmpty();
        }
    }
    if (result == UNINSTALL_USER_CANCEL) {
        // The service was stopped and removed for a removal that is not
        // going to happen: bring it back.
        ServiceControl("-install", target);
        ServiceControl("-start", target);
    }
    return result;
}

int Installation::PackageManagerUnavailable(int code) {
    const bool uninstall = IsUninstallMode();
    if (code == KIV_ERR_ABORTED) {
        // Only a cancel signal ends a wait for the package manager's lock.
        LogText(uninstall ? "The uninstall was cancelled while it waited for the package manager;Uninstall stopped\n"
                          : "The install was cancelled while it waited for the package manager;Install stopped\n");
        kivUnavailable = uninstall ? UNINSTALL_USER_CANCEL : INSTALL_USER_CANCEL;
        return kivUnavailable;
    }
    if (code != KIV_ERR_BUSY) return 0;
    // Not "not installed": the product may well be there.
    LogText(uninstall ? "The package manager is busy;Uninstall stopped\n" : "The package manager is busy;Install stopped\n");
    // The lock file in the machine's own form, in the run's language.
    CCString lock;
    const std::string path = KIV::GetFilePath(KIV_LOCK_FILE, lock) == KIV_ERR_OK ? lock.GetString() : KIV_LOCK_FILE;
    facts.texts.SetResultCause(SETUP_ALREADY_RUNNING,
                               facts.texts.CauseText({zqsetup::CauseKind::kLockHeld, 0, "", path}).GetString());
    kivUnavailable = SETUP_ALREADY_RUNNING;
    return kivUnavailable;
}

InstallResult Installation::RecordRefusal() const {
    if (recordRefused != 0) return static_cast<InstallResult>(recordRefused);
    return IsUninstallMode() ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS;
}

int& Installation::FinishedUninstall() {
    static int result = 0;
    return result;
}

int Installation::FinishedByRecovery(int nothingLeft) {
    const int finished = FinishedUninstall();
    if (finished == 0) return nothingLeft;
    // This very run finished the interrupted uninstall: that was what it
    // was asked to do.
    LogText("The interrupted uninstall was finished by this run;nothing else is left to uninstall\n");
    return finished;
}

bool Installation::NothingLeftToUninstall(const char* names) {
    // VERSION goes with the product's records, after its packages: while it
    // is there, an earlier uninstall stopped half way.
    CCPath version(facts.TargetDirectory());
    version.Append("VERSION");
    if (version.Exists()) return false;
    CCDelimitedStringList list;
    list.Split(IsNoPackages(names) ? "" : names, ";");
    for (int i = 0; i < list.Length(); ++i) {
        if (list.GetAt(i)[0] == '\0') continue;
        KIVResultList found;
        // A database that cannot answer is no proof that nothing is left.
        if (KIV::Query(list.GetAt(i), found, nullptr) != KIV_ERR_NOTFOUND) return false;
    }
    // A second uninstall would report success and write the setup files
    // into the old target again, to be deleted at the next restart.
    LogText("Nothing of ZQ Ondara is left to uninstall;Uninstall stopped\n");
    facts.texts.SetResultCause(UNINSTALL_FAILURE, facts.texts.Text("SID_NOTHING_LEFT_TO_UNINSTALL"));
    return true;
}

int Installation::ConfirmDependentApplications(const char* names) {
    CCDelimitedStringList others;
    CCDelimitedStringList descriptions;
    if (const int code = FindDependentApplications(IsNoPackages(names) ? "" : names, others, descriptions)) {
        if (const int unavailable = PackageManagerUnavailable(code)) return unavailable;
        LogText("The package database cannot be read;Uninstall stopped\n");
        return UNINSTALL_FAILURE;
    }
    if (others.Length() == 0) return UNINSTALL_SUCCESS;
    LogText("The uninstall also removes these applications, which depend on ZQ Ondara:\n");
    for (int i = 0; i < others.Length(); ++i) Log("%s\n", others.GetAt(i));
    return ConfirmRemoveApplications(descriptions) != 0 ? UNINSTALL_SUCCESS : UNINSTALL_USER_CANCEL;
}

void Installation::InstalledApplicationNames(CCStringList& out, const char* except) {
    // A complete uninstall deletes the package manager's files with its last
    // package: nothing is installed then, and no call may write its trace
    // there again.
    CCString database;
    if (KIV::GetFilePath(KIV_DATABASE_FILE, database) == KIV_ERR_OK && !CCPath(database.GetString()).Exists()) return;
    CCDelimitedStringList product;
    product.Split(except != nullptr ? except : "", ";");
    KIVResultList applications;
    if (KIV::QueryApplications(applications) != KIV_ERR_OK) return;
    for (int i = 0; i < applications.Length(); ++i) {
        const char* name = applications.GetAt(i)->name.GetString();
        if (product.Find(name) < 0) out.Add(name);
    }
}

void Installation::LogRemovedApplications(const CCStringList& before) {
    if (before.Length() == 0) return;
    CCStringList now;
    InstalledApplicationNames(now, nullptr);
    for (int i = 0; i < before.Length(); ++i) {
        if (now.Find(before.GetAt(i)) < 0) Log("The uninstall removed the application %s.\n", before.GetAt(i));
    }
}

bool Installation::UseMediumFileList() {
    if (facts.ccpInstallIni.Exists()) {
        CCString files;
        CCGetProfileString("odx", "uninstall_files", "__no_files__", &files, facts.ccpInstallIni.FullPath());
        return files.Length() > 0 && files.CompareNoCase("__no_files__") != 0;
    }
    CCPath medium(facts.ccpSourceDirectory);
    medium.Append("install.ini");
    CCString files;
    CCGetProfileString("odx", "uninstall_files", "__no_files__", &files, medium.FullPath());
    if (facts.ccpSourceDirectory.Length() == 0 || files.Length() == 0 || files.CompareNoCase("__no_files__") == 0) {
        return false;
    }
    Log("The installation has no install.ini; the medium's %s names its files.\n", medium.FullPath());
    facts.ccpInstallIni = medium;
    return true;
}

bool Installation::FindOtherApplications(CCStringList& names, CCDelimitedStringList& others) {
    const int first = kivResults.Length();
    KIV::QueryApplications(kivResults);
    bool found = false;
    for (int i = first; i < kivResults.Length(); ++i) {
        const KIVResult* application = kivResults.GetAt(i);
        if (application == nullptr || names.Find(application->name.GetString()) >= 0) {
            continue;
        }
        others.Add(application->name.GetString());
        LogText(application->description.GetString());
        LogText("\n");
        found = true;
    }
    return found;
}

int32_t Installation::RemoveProductRecords() {
    // A shortcut that stayed would lead to a product that is gone: the
    // records stay too, and lead the next run here to finish.
    if (RemoveOldProgramGroup() < 0 || !RemoveUrlFile()) return ERROR_CANTWRITE;
    // VERSION goes last, and only once the registry holds nothing more of
    // the product: until then it leads a later uninstall back here to
    // finish. Scheduled while VERSION is still there: the list would
    // otherwise leave an empty stand-in of it until the restart.
    const int32_t removed = RemoveRegistryEntries();
    if (removed != ERROR_SUCCESS) return removed;
    if (!ScheduleDeleteAtReboot()) {
        LogText("The setup files could not be handed to the next restart for deletion.\n");
        return ERROR_CANTWRITE;
    }
    DeleteVersionFile();
    DeleteLocFiles();
    // What of them could not be deleted keeps the records' end for the
    // next run, which deletes the rest.
    CCPath version(facts.TargetDirectory());
    version.Append("VERSION");
    bool left = version.Exists();
    CCDelimitedStringList codes;
    codes.Split(kLanguageCodes, ";");
    for (int i = 0; i < codes.Length(); ++i) {
        CCString name;
        name.Format(1, "setup_%s.loc", codes.GetAt(i));
        CCPath file(facts.TargetDirectory());
        file.Append(name.GetString());
        left = left || (name.CompareNoCase(facts.texts.ccpLocFile.GetLeaf()) != 0 && file.Exists());
    }
    return left ? ERROR_CANTWRITE : ERROR_SUCCESS;
}

void Installation::DeleteVersionFile() {
    CCPath version(facts.TargetDirectory());
    version.Append("VERSION");
    RemoveNode(version);
}

bool Installation::DeleteLocFiles() {
    bool gone = true;
    // The language file in use stays: the running program still reads it,
    // and the reboot deletes it.
    CCDelimitedStringList codes;
    codes.Split(kLanguageCodes, ";");
    for (int i = 0; i < codes.Length(); ++i) {
        CCString name;
        name.Format(1, "setup_%s.loc", codes.GetAt(i));
        if (name.CompareNoCase(facts.texts.ccpLocFile.GetLeaf()) == 0) {
            continue;
        }
        CCPath file(facts.TargetDirectory());
        file.Append(name.GetString());
        if (!RemoveNode(file)) gone = false;
    }
    return gone;
}

bool Installation::IsNotDriveRoot(const CCPath& path) { return ::IsNotDriveRoot(path); }

KIVResultList& Installation::GetApplications() {
    return kivResults;
}
