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
#include "kiv/kivresult.h"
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
    const bool removalDone = resumed && runRecord.step == "removed";
    LogText("Acquiring target directory from kiv registry;");
    CCString root;
    if (resumed) {
        Log("%s (the interrupted uninstall's)\n", facts.TargetDirectory().FullPath());
    } else if (KIV::GetRegistryValue("ODXROOT", root) != KIV_ERR_OK || StoredRootPath(root.GetString()).Length() == 0) {
        // A relative root would name whatever lies below the caller's
        // directory.
        LogText("ZQ Ondara not detected;Uninstall stopped\n");
        result = UNINSTALL_FAILURE;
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
    if (result == UNINSTALL_SUCCESS) readable = KIV::Query(nullptr, installed, nullptr);
    if (readable != KIV_ERR_OK) {
        LogText("The package database cannot be read;Uninstall stopped\n");
        SetKivErrorMessage(readable);
        result = UNINSTALL_FAILURE;
    } else if (result == UNINSTALL_SUCCESS) {
        CCPath installIni(facts.TargetDirectory());
        installIni.Append("install.ini");
        facts.ccpInstallIni = installIni;
        // The service's command words depend on the installed version.
        ReadVersionFile(facts.TargetDirectory().FullPath());
        if (!resumed) facts.bStdUninstall = IsStandardUninstall();
        if (!BeginRunRecord("uninstall")) {
            // Unrecorded, a kill could not be finished: nothing is removed.
            SetResultMessage(UNINSTALL_FAIL_PERMISSIONS);
            return UNINSTALL_FAIL_PERMISSIONS;
        }
        ServiceControl("-stop", facts.TargetDirectory());
        ServiceControl("-remove", facts.TargetDirectory());
        const bool removing = ReachStep("removing");

        CCString packages;
        CCGetProfileString("odx", "uninstall_packages", kNoPackages, &packages,
                           facts.ccpInstallIni.FullPath());
        const bool listed = !IsNoPackages(packages.GetString());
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
        } else if (!listed && !removalDone && !ProductPackagesFromMedium(packages)) {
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
            result = facts.bStdUninstall
                         ? RemovePackageList(packages.GetString())
                         : CompleteUninstall(facts.TargetDirectory().FullPath(), packages.GetString());
            if (result == UNINSTALL_SUCCESS && !listed && !ListedPackagesGone(packages.GetString())) {
                result = UNINSTALL_FAILURE;
            }
        }
        // Unrecorded, the product's records stay: a later uninstall finds
        // the product and finishes its removal.
        if (!ReachStep("removed") && result == UNINSTALL_SUCCESS) result = UNINSTALL_FAILURE;

        // A removal that failed leaves the product, and its service program,
        // in place: it runs again. (A declined complete uninstall has
        // already brought it back.)
        if (result != UNINSTALL_SUCCESS && result != UNINSTALL_USER_CANCEL &&
            HasServiceExecutable(facts.TargetDirectory().FullPath())) {
            ServiceControl("-install", facts.TargetDirectory());
            ServiceControl("-start", facts.TargetDirectory());
        }
        if (result == UNINSTALL_SUCCESS) {
            RemoveProductRecords();
            RebootIfRequested();
            LogText("Uninstall Successful\n");
        } else if (result != UNINSTALL_FAILURE && result != UNINSTALL_USER_CANCEL) {
            ScheduleDeleteAtReboot();
            // What could go went: the rest waits for the restart, which is
            // offered as after a success.
            if (IsUninstallPendingReboot()) RebootIfRequested();
        }
        if (result != UNINSTALL_USER_CANCEL && zqplat::InterruptArrived()) {
            LogText("A cancel came after the removal had begun;the uninstall was carried to its end\n");
        }
    }
    EndRunRecord();
    SetResultMessage(result);
    return static_cast<InstallResult>(result);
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
        if (facts.bTargetDirFlagged) {
            LogText("The installation directory contained items before\n");
            LogText("ZQ Ondara was installed.  The uninstall was\n");
            LogText("unable to remove all files and directories.\n");
            result = OnDirectoryNotEmpty();
        }
        if (result == UNINSTALL_SUCCESS) {
            if (IsDirEmpty(target) && !facts.bTargetDirFlagged && IsNotDriveRoot(target)) {
                target.ForceRemove();
            }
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

void Installation::RemoveProductRecords() {
    // Scheduled first, while VERSION is still there: the list would
    // otherwise leave an empty stand-in of it until the restart.
    ScheduleDeleteAtReboot();
    DeleteVersionFile();
    DeleteLocFiles();
    RemoveOldProgramGroup();
    RemoveUrlFile();
    RemoveRegistryEntries();
}

void Installation::DeleteVersionFile() {
    CCPath version(facts.TargetDirectory());
    version.Append("VERSION");
    if (version.Exists()) {
        version.ForceRemove();
    }
}

void Installation::DeleteLocFiles() {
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
        if (file.Exists()) {
            file.ForceRemove();
        }
    }
}

bool Installation::IsNotDriveRoot(const CCPath& path) { return ::IsNotDriveRoot(path); }

KIVResultList& Installation::GetApplications() {
    return kivResults;
}
