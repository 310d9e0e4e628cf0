// The upgrade of a previous installation, keeping or replacing its
// settings, and the backup of an older release before it is touched.
#include "setup/installation.h"

#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"

InstallResult Installation::Upgrade(CCDelimitedStringList& files) {
    const InstallResult result =
        bKeepSettings ? UpgradeKeepingSettings() : UpgradeReplacingSettings();
    if (result != INSTALL_SUCCESS) return result;
    return InstallAll(files);
}

InstallResult Installation::UpgradeKeepingSettings() {
    InstallResult result = INSTALL_SUCCESS;
    if (!bKIVUpgrade) result = Backup();
    if (result != INSTALL_SUCCESS) return result;

    SetHostname("");
    if (SetTargetDirectory(ccpOldTargetDir.FullPath()) != INSTALL_SUCCESS) {
        Log("The previous directory %s cannot be the Target Directory.\n", ccpOldTargetDir.FullPath());
        return INSTALL_FAIL_TARGETDIR;
    }
    SetProgramGroup("ZQ Ondara");

    result = ReadPreviousPort();
    iPort = result == INSTALL_SUCCESS ? iPreviousPort : 8000;
    if (result != INSTALL_SUCCESS) return result;
    if (bKIVUpgrade) {
        // No settings step runs here, so without this the HTTPS port would
        // fall back to 8443 whatever the installation used.
        if (ReadPreviousSslPort() == INSTALL_SUCCESS) iSslPort = iPreviousSslPort;
        ReadAccounts();
    } else {
        result = GetSettings();
        if (result != INSTALL_SUCCESS) return result;
    }

    const bool adminNeedsPassword = !bAdminExists || bAdminPasswordBlank;
    const bool userNeedsPassword = bUserExists && bUserPasswordBlank;
    if (adminNeedsPassword || userNeedsPassword) {
        result = GetPasswords();
        if (result != INSTALL_SUCCESS) return result;
    }
    result = Summary();
    if (result != INSTALL_SUCCESS) return result;

    ShowStatus("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL", 3);
    WriteHttpdIni();
    if (adminNeedsPassword && ccsAdminPassword.Length() > 0) {
        SetPassword("Admin", ccsAdminPassword);
        SetPassword("admin", ccsAdminPassword);
        EnableHtaccess();
        SetProfile("admin");
    }
    if (userNeedsPassword && ccsUserPassword.Length() > 0) {
        SetPassword("User", ccsUserPassword);
        SetPassword("user", ccsUserPassword);
        SetProfile("user");
    }

    // Only an installation older than the package manager has no ODXROOT.
    int code = 0;
    if (ccdslOldVersions.Find(ccsPreviousVersion.GetString()) >= 0 && !bKivRootForced) {
        code = KIV::SetRegistryValue("ODXROOT", CCString(ccpTargetDirectory.FullPath()));
        if (code != 0) return INSTALL_KIV_SETREG;
    }
    WriteUpgradeIni();
    ApplyMoveRules(ccpOldTargetDir);
    ApplyRemoveRules(ccpOldTargetDir);
    return INSTALL_SUCCESS;
}

InstallResult Installation::UpgradeReplacingSettings() {
    ShowStatus("SID_SETTINGS_WARNING", 1);
    InstallResult result = AskOption(INSTALL_SUCCESS, "new");
    if (result != INSTALL_SUCCESS) return result;

    result = Backup();
    UseWorkingAccountFiles();
    if (result != INSTALL_SUCCESS) return result;

    // Every step that can refuse (passwords, ports, the target) comes
    // before the previous packages go: a refusal after that would leave
    // no product at all.
    iPreviousPort = iPort = 8000;
    iPreviousSslPort = iSslPort = 8443;
    result = GetSettings();
    if (result == INSTALL_SUCCESS) result = Summary();
    if (result != INSTALL_SUCCESS) return result;
    // The working account files lie in the temporary directory.
    AddPassword("Admin", ccsAdminPassword);
    AddPassword("admin", ccsAdminPassword);
    SetProfile("admin");

    ShowStatus("SID_REMOVING_PREVIOUS_INSTALL", 5);
    ServiceControl("-stop", ccpOldTargetDir);
    ServiceControl("-remove", ccpOldTargetDir);
    if (bKIVUpgrade) {
        bStdUninstall = 0;
        CCString names;
        CCGetProfileString("odx", "uninstall_packages", "__no_packages__", &names, ccpInstallIni.FullPath());
        RemovePackageList(names.GetString());  // its answer is not used
    }
    ApplySettingsRules(ccpOldTargetDir);
    ApplyRemoveRules(ccpOldTargetDir);

    WriteHttpdIni();
    if (!CheckAuthFiles()) return INSTALL_FAIL_PERMISSIONS;

    const int code = KIV::SetRegistryValue("ODXROOT", CCString(ccpTargetDirectory.FullPath()));
    if (code != 0) {
        SetKivErrorMessage(code);
        return INSTALL_FAIL_TARGETDIR;
    }
    return INSTALL_SUCCESS;
}

InstallResult Installation::Backup() {
    if (!WantBackup()) return INSTALL_SUCCESS;
    if (!HasSpaceForBackup()) {
        ShowStatus("SID_BACKUP_FAILED_DISK_SPACE", 1);
        return AskOption(INSTALL_SUCCESS, "force");
    }
    CCPath safety(ccpOldTargetDir);
    safety.Append("safety");
    if (safety.Exists()) {
        CCStringList keepNothing;
        DeleteTree(safety.FullPath(), keepNothing);
        safety.ForceRemove();
        Assert(!safety.Exists(), "!ccpDest.Exists()", __LINE__);
    }
    if (ptrProgressSink != nullptr) ptrProgressSink->Reset();
    const InstallResult copied = CopyTree(ccpOldTargetDir.FullPath(), safety.FullPath(), ptrProgressSink);
    if (copied != INSTALL_SUCCESS) {
        ShowStatus("SID_OBRACKET", 0);
        ShowStatus("SID_FAIL", 0);
        ShowStatus("SID_CBRACKET", 8);
    }
    return copied;
}
