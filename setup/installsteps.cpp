// The steps of an install that every front-end takes: the silent, text and
// bundle runs call them from their flows and the install wizard from its
// pages, so a step changed here reaches each of them.
#include "setup/installation.h"

#include "foundation/ccfile.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/processinfo.h"

InstallResult Installation::CheckInstallPrerequisites() {
    if (IsUninstallPendingReboot()) return INCOMPLETE_UNINSTALL;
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

void Installation::BeginInstallRecord() {
    if (runRecord.active) return;
    BeginRunRecord(facts.bUpgrade ? "upgrade" : "install");
}

void Installation::StopPreviousService() {
    ServiceControl("-stop", facts.ccpOldTargetDir);
    ServiceControl("-remove", facts.ccpOldTargetDir);
}

InstallResult Installation::CreateAccounts(InstallResult failure) {
    AddPassword("Admin", accounts.AdminPassword());
    AddPassword("admin", accounts.AdminPassword());
    SetProfile("admin");
    return CheckAuthFiles() ? INSTALL_SUCCESS : failure;
}

void Installation::SetMissingPasswords() {
    const CCString& admin = accounts.AdminPassword();
    const CCString& user = accounts.UserPassword();
    if ((!accounts.AdminExists() || accounts.AdminPasswordBlank()) && admin.Length() > 0) {
        SetPassword("Admin", admin);
        SetPassword("admin", admin);
        EnableHtaccess();
        SetProfile("admin");
    }
    if (accounts.UserAccountExists() && accounts.UserPasswordBlank() && user.Length() > 0) {
        SetPassword("User", user);
        SetPassword("user", user);
        SetProfile("user");
    }
}

InstallResult Installation::SetInstallRoot(InstallResult failure) {
    const int code = KIV::SetRegistryValue("ODXROOT", CCString(facts.TargetDirectory().FullPath()));
    if (code == KIV_ERR_OK) return INSTALL_SUCCESS;
    if (code == KIV_ERR_ALREADYINSTALLED) {
        LogText("A Previous version of KIVD was found to already be installed.  Please remove it, then run the "
                "installer again.\n");
    } else {
        Log("Setting registry key failed with %d.\n", code);
    }
    SetKivErrorMessage(code);
    return failure;
}

InstallResult Installation::PrepareNewInstall(InstallResult accountFailure) {
    // What the roll-back needs is noted, and in the record, before the
    // first change.
    NoteExistingEntries();
    CCString root;
    runRecord.rootNoted = 1;
    runRecord.rootExisted = KIV::GetRegistryValue("ODXROOT", root) == KIV_ERR_OK;
    runRecord.rootBefore = runRecord.rootExisted ? root.GetString() : "";
    SaveUserFiles();
    ReachStep("prepared");
    WriteHttpdIni();
    const InstallResult result = CreateAccounts(accountFailure);
    if (result != INSTALL_SUCCESS) return result;
    return facts.bKivRootForced ? INSTALL_SUCCESS : SetInstallRoot(INSTALL_KIV_SETREG);
}

InstallResult Installation::PrepareKeptUpgrade(bool registerRoot) {
    SaveUserFiles();
    ReachStep("prepared");
    WriteHttpdIni();
    SetMissingPasswords();
    if (registerRoot) {
        const InstallResult result = SetInstallRoot(INSTALL_KIV_SETREG);
        if (result != INSTALL_SUCCESS) return result;
    }
    WriteUpgradeIni();
    ApplyMoveRules(facts.ccpOldTargetDir);
    ApplyRemoveRules(facts.ccpOldTargetDir);
    return INSTALL_SUCCESS;
}

void Installation::PrepareReplacement() {
    BeginInstallRecord();
    SaveUserFiles();
    ReachStep("prepared");
    StopPreviousService();
}

void Installation::ApplyReplacementRules() {
    ApplySettingsRules(facts.ccpOldTargetDir);
    ApplyRemoveRules(facts.ccpOldTargetDir);
}

void Installation::RemoveEmptyPreviousDirectory() {
    const CCPath& previous = facts.ccpOldTargetDir;
    if (CCString(previous.FullPath()).CompareNoCase(facts.TargetDirectory().FullPath()) == 0 ||
        !previous.IsDirectory() || !IsDirEmpty(previous) || !IsNotDriveRoot(previous)) {
        return;
    }
    if (!CCFileCanWrite(previous.FullPath())) CCFileSetWritable(previous.FullPath());
    previous.Remove();
}

InstallResult Installation::FinishReplacement(InstallResult accountFailure, InstallResult rootFailure) {
    WriteHttpdIni();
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
