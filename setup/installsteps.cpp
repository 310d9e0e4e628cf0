// The steps of an install that every front-end takes: the silent, text and
// bundle runs call them from their flows and the install wizard from its
// pages, so a step changed here reaches each of them.
#include "setup/installation.h"

#include <cstring>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/filesystem.h"
#include "platform/processinfo.h"
#include "platform/systemroot.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

InstallResult Installation::CheckInstallPrerequisites() {
    if (IsUninstallPendingReboot()) {
        // The restart deletes the log the uninstall left, which this run
        // opened again: it logs into a file of its own.
        facts.log.RenewFile();
        return INCOMPLETE_UNINSTALL;
    }
    InstallResult result = CheckSystemRequirements();
    if (result != INSTALL_SUCCESS) return result;
    EnsureTempVariables();
    result = CheckPermissions();
    if (result != INSTALL_SUCCESS) return result;
    // install.ini names the package files relative to the medium, and its
    // reading drops the optional ones it cannot find: started from any
    // other directory, the run would silently leave them out.
    zqplat::ChangeDirectory(facts.ccpSourceDirectory.FullPath());
    result = ReadInstallIni();
    ReadDefaultProgramGroup();
    return result;
}

bool Installation::BeginInstallRecord() {
    return runRecord.active || BeginRunRecord(facts.bUpgrade ? "upgrade" : "install");
}

void Installation::StopPreviousService() {
    ServiceControl("-stop", facts.ccpOldTargetDir);
    ServiceControl("-remove", facts.ccpOldTargetDir);
}

void Installation::RestartStoppedService() {
    if (!bServiceStopped) return;
    bServiceStopped = 0;
    ServiceControl("-install", facts.ccpOldTargetDir);
    ServiceControl("-start", facts.ccpOldTargetDir);
}

InstallResult Installation::CreateAccounts(InstallResult failure) {
    // An account file without the admin's lines (a full Temp) would make an
    // installation nobody can sign in to.
    if (AddPassword("Admin", accounts.AdminPassword()) != 2 || AddPassword("admin", accounts.AdminPassword()) != 2 ||
        SetProfile("admin") != 2) {
        LogText("The account files could not be written;Install stopped\n");
        return failure;
    }
    if (CheckAuthFiles()) return INSTALL_SUCCESS;
    LogText("The account files could not be moved into the installation directory;Install stopped\n");
    return failure;
}

InstallResult Installation::SetMissingPasswords(InstallResult failure) {
    const CCString& admin = accounts.AdminPassword();
    const CCString& user = accounts.UserPassword();
    const bool adminToSet = (!accounts.AdminExists() || accounts.AdminPasswordBlank()) && admin.Length() > 0;
    const bool userToSet = accounts.UserAccountExists() && accounts.UserPasswordBlank() && user.Length() > 0;
    // An installation kept without account files gets them now.
    if ((adminToSet || userToSet) && !accounts.MakeAccountFolders()) {
        LogText("The account folders could not be made;Install stopped\n");
        return failure;
    }
    if (adminToSet) {
        // The rule that demands a valid user goes on only once the admin
        // account has its password: else nobody could sign in.
        if (SetPassword("Admin", admin) != 2 || SetPassword("admin", admin) != 2) {
            LogText("The admin password could not be set;Install stopped\n");
            return failure;
        }
        if (EnableHtaccess() != 2) LogText("The access rule could not be turned on.\n");
        if (SetProfile("admin") != 2) {
            LogText("The admin profile could not be written;Install stopped\n");
            return failure;
        }
    }
    if (userToSet) {
        if (SetPassword("User", user) != 2 || SetPassword("user", user) != 2 || SetProfile("user") != 2) {
            LogText("The user password could not be set;Install stopped\n");
            return failure;
        }
    }
    return INSTALL_SUCCESS;
}

InstallResult Installation::SetInstallRoot(InstallResult failure) {
    const int code = zqsetup::ChangePoint("registry-set", "ODXROOT") != 0
                         ? KIV_ERR_IO
                         : KIV::SetRegistryValue("ODXROOT", CCString(facts.TargetDirectory().FullPath()));
    if (code == KIV_ERR_OK) return INSTALL_SUCCESS;
    if (const int unavailable = PackageManagerUnavailable(code)) {
        SetKivErrorMessage(code);
        return static_cast<InstallResult>(unavailable);
    }
    // The package manager's own registry file refused the write: that file
    // and why are the cause, not a guess at the directory.
    if (code == KIV_ERR_NOSPACE || code == KIV_ERR_PERMISSIONS) {
        zqsetup::NoteFailure(zqsetup::RunCause{
            code == KIV_ERR_NOSPACE ? zqsetup::CauseKind::kNoSpace : zqsetup::CauseKind::kNoPermission, code, "write",
            zqplat::WindowsDirectory() + "\\zqokivreg.ini"});
    }
    if (code == KIV_ERR_ALREADYINSTALLED) {
        LogText("A Previous version of KIVD was found to already be installed.  Please remove it, then run the "
                "installer again.\n");
    } else {
        Log("Setting registry key failed with %d.\n", code);
    }
    SetKivErrorMessage(code);
    return failure;
}

void Installation::NameMissingInstallRoot() {
    CCString root;
    if (KIV::GetRegistryValue("ODXROOT", root) != KIV_ERR_NOTFOUND) return;
    LogText("The package manager's registry holds no ODXROOT: no installation of ZQ Ondara was found to install "
            "the packages into\n");
    facts.texts.SetResultCause(INSTALL_ERR_KIV, facts.texts.Text("SID_INSTALL_ROOT_NOT_FOUND"));
}

InstallResult Installation::PrepareNewInstall(InstallResult accountFailure) {
    // What the roll-back needs is noted, and in the record, before the
    // first change.
    NoteExistingEntries();
    CCString root;
    runRecord.rootNoted = 1;
    runRecord.rootExisted = KIV::GetRegistryValue("ODXROOT", root) == KIV_ERR_OK;
    runRecord.rootBefore = runRecord.rootExisted ? root.GetString() : "";
    CCString registryFile;
    runRecord.rootFileAbsent = !runRecord.rootExisted &&
                               KIV::GetFilePath(KIV_REGISTRY_FILE, registryFile) == KIV_ERR_OK &&
                               !CCPath(registryFile.GetString()).Exists();
    CCString database;
    runRecord.databaseAbsent = KIV::GetFilePath(KIV_DATABASE_FILE, database) == KIV_ERR_OK &&
                               !CCPath(database.GetString()).Exists();
    if (!SaveUserFiles() || !ReachStep("prepared")) return INSTALL_FAIL_PERMISSIONS;
    if (!WriteHttpdIni()) return INSTALL_MAKE_DIR;
    const InstallResult result = CreateAccounts(accountFailure);
    if (result != INSTALL_SUCCESS) return result;
    return facts.bKivRootForced ? INSTALL_SUCCESS : SetInstallRoot(INSTALL_KIV_SETREG);
}

InstallResult Installation::PrepareKeptUpgrade(bool registerRoot) {
    if (!SaveUserFiles() || !ReachStep("prepared")) return INSTALL_FAIL_PERMISSIONS;
    if (!WriteHttpdIni()) return INSTALL_MAKE_DIR;
    InstallResult result = SetMissingPasswords(INSTALL_FAIL_PASSWORD_SET);
    if (result != INSTALL_SUCCESS) return result;
    if (registerRoot) {
        result = SetInstallRoot(INSTALL_KIV_SETREG);
        if (result != INSTALL_SUCCESS) return result;
    }
    // Named in the record before it is made: a run stopped in between (a
    // kill, a record that cannot be written after) leaves the next run the
    // directory to take away, which nothing else names.
    lists.NameUpgradeFiles();
    if (!SyncRunRecord()) return INSTALL_FAIL_PERMISSIONS;
    WriteUpgradeIni();
    ApplyMoveRules(facts.ccpOldTargetDir);
    ApplyRemoveRules(facts.ccpOldTargetDir);
    return INSTALL_SUCCESS;
}

bool Installation::PrepareReplacement() {
    if (!BeginInstallRecord()) return false;
    // Into another directory, what the run writes there (the settings, the
    // account files with their password hash) is its own to take back.
    if (!IsPreviousDirectoryTarget()) NoteExistingEntries();
    if (!SaveUserFiles() || !ReachStep("prepared")) return false;
    StopPreviousService();
    return true;
}

void Installation::ApplyReplacementRules() {
    ApplySettingsRules(facts.ccpOldTargetDir);
    ApplyRemoveRules(facts.ccpOldTargetDir);
}

bool Installation::IsPreviousDirectoryTarget() {
    return CCString(facts.ccpOldTargetDir.FullPath()).CompareNoCase(facts.TargetDirectory().FullPath()) == 0 ||
           zqplat::SameNode(facts.ccpOldTargetDir.FullPath(), facts.TargetDirectory().FullPath());
}

InstallResult Installation::TakeOverPreviousDirectory() {
    // A previous version that stays installed must not lose its settings to
    // the rules, so they follow the removal of its packages.
    ApplyReplacementRules();
    // Before anything else is written there: the roll-back puts back only
    // what the run took away.
    return NoteTakenAway() ? INSTALL_SUCCESS : INSTALL_FAIL_PERMISSIONS;
}

InstallResult Installation::ConfirmReplacement(ReplacementPlan& plan) {
    plan.packages.RemoveAll();
    plan.others.RemoveAll();
    plan.descriptions.RemoveAll();
    CCString listed;
    CCGetProfileString("odx", "uninstall_packages", "__no_packages__", &listed, facts.ccpInstallIni.FullPath());
    const char* names = listed.CompareNoCase("__no_packages__") == 0 ? "" : listed.GetString();
    // The package manager lets its root change only while nothing stands
    // on it, and compares the texts exactly: a replacement into another
    // directory that left anything there would fail with the previous
    // version already gone.
    CCString root;
    CCStringList rooted;
    const bool rootMoves = KIV::GetRegistryValue("ODXROOT", root) == KIV_ERR_OK &&
                           std::strcmp(root.GetString(), facts.TargetDirectory().FullPath()) != 0;
    int code = rootMoves ? KIV::PackagesRootedAt("ODXROOT", rooted) : KIV_ERR_OK;
    if (code == KIV_ERR_OK) code = FindDependentApplications(names, plan.others, plan.descriptions, &rooted);
    if (code != KIV_ERR_OK) {
        // A lock held elsewhere, or a cancel that ended the wait for it, is
        // no unreadable database.
        if (const int unavailable = PackageManagerUnavailable(code)) return static_cast<InstallResult>(unavailable);
        LogText("The package database cannot be read;Install stopped\n");
        return INSTALL_ERR_KIV;
    }
    auto add = [&plan](const char* name) {
        if (name != nullptr && name[0] != '\0' && plan.packages.Find(name) < 0) plan.packages.Add(name);
    };
    // Releases before 6.5 keep plug-ins that the others depend on: those
    // go first.
    if (facts.iPreviousMajor <= 6 && facts.iPreviousMinor < 5) {
        add("odxplugin");
        add("qrvplugin");
    }
    CCDelimitedStringList product;
    product.Split(names, ";");
    for (int i = 0; i < product.Length(); ++i) add(product.GetAt(i));
    for (int i = 0; i < plan.others.Length(); ++i) add(plan.others.GetAt(i));
    if (plan.others.Length() == 0) return INSTALL_SUCCESS;
    LogText("Replacing the previous version also removes these applications:\n");
    for (int i = 0; i < plan.others.Length(); ++i) Log("%s\n", plan.others.GetAt(i));
    return ConfirmRemoveApplications(plan.descriptions) != 0 ? INSTALL_SUCCESS : INSTALL_USER_CANCEL;
}

InstallResult Installation::FinishReplacement(InstallResult accountFailure, InstallResult rootFailure) {
    if (!WriteHttpdIni()) return INSTALL_MAKE_DIR;
    const InstallResult result = CreateAccounts(accountFailure);
    if (result != INSTALL_SUCCESS) return result;
    return SetInstallRoot(rootFailure);
}

bool Installation::PlanBlockingUpdate(const KIVResultList& results, BlockingUpdatePlan& plan) {
    SortUpdateResults(results, plan.files, plan.fileDescriptions, plan.toRemove, plan.removeDescriptions);
    if (plan.toRemove.Length() > 0) return true;
    AddToFilesList(plan.files);
    return false;
}

void Installation::AcceptBlockingUpdate(BlockingUpdatePlan& plan) { AddToFilesList(plan.files); }
