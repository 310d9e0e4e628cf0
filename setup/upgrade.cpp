// The upgrade of a previous installation, keeping or replacing its
// settings, and the backup of an older release before it is touched.
#include "setup/installation.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivheader.h"
#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "setup/runrecord.h"
#include "setup/treewalk.h"

namespace {

// The package manager's files that record the previous product.
const char* const kSavedKivFiles[] = {KIV_DATABASE_FILE, KIV_REGISTRY_FILE};

// Puts the saved copy back over target through a sibling and one rename,
// so the package manager never finds its database torn.
bool PutBackWhole(const CCPath& saved, const CCPath& target) {
    const std::string sibling = std::string(target.FullPath()) + ".restore";
    if (CCCopyFile(saved.FullPath(), sibling.c_str(), CCCopyBinary) == ERR_OK &&
        zqplat::RenamePath(sibling.c_str(), target.FullPath()) == 0) {
        return true;
    }
    CCPath(sibling.c_str()).Remove();
    return false;
}

// The mark of a whole copy of the previous product, beside its tree and
// the package manager's files. It holds the previous directory's path and
// is written, synced, only once everything else of the copy is on the
// disk: a copy without it was cut by a kill before the previous product
// was touched, and is no copy to restore.
constexpr const char* kWholeMark = "whole";

CCPath WholeMarkOf(const CCPath& copy) {
    CCPath mark(copy);
    mark.Append(kWholeMark);
    return mark;
}

bool MarkWhole(const CCPath& copy, const CCPath& previous) {
    if (zqplat::SyncFileSystemsOf({copy.FullPath()}) != 0) return false;
    const std::string text = previous.FullPath();
    zqplat::FileReplacement mark;
    int rc = mark.Begin(WholeMarkOf(copy).FullPath(), 0600);
    if (rc == 0) rc = zqplat::WriteAll(mark.Descriptor(), text.data(), text.size());
    if (rc == 0) rc = mark.Commit();
    return rc == 0;
}

}  // namespace

// Whether copy is a whole copy of the previous directory: its mark is a
// plain file that names that directory.
bool Installation::IsWholeCopyOf(const CCPath& copy, const CCPath& previous) {
    zqplat::FileStatus status;
    const CCPath mark = WholeMarkOf(copy);
    if (zqplat::StatPath(mark.FullPath(), status, false) != 0 ||
        (status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular || status.size > 4096) {
        return false;
    }
    std::string text;
    return ReadWholeFile(mark.FullPath(), text) && text == previous.FullPath();
}

InstallResult Installation::Upgrade(CCDelimitedStringList& files) {
    if (CancelRequested("upgrade")) return INSTALL_USER_CANCEL;
    const InstallResult result =
        facts.bKeepSettings ? UpgradeKeepingSettings() : UpgradeReplacingSettings();
    if (result != INSTALL_SUCCESS) return result;
    if (!ReachStep("packages")) return INSTALL_FAIL_PERMISSIONS;
    return InstallAll(files);
}

InstallResult Installation::UpgradeKeepingSettings() {
    InstallResult result = INSTALL_SUCCESS;
    if (!facts.bKIVUpgrade) result = Backup();
    if (result != INSTALL_SUCCESS) return result;

    SetHostname("");
    if (SetTargetDirectory(facts.ccpOldTargetDir.FullPath()) != INSTALL_SUCCESS) {
        Log("The previous directory %s cannot be the Target Directory.\n", facts.ccpOldTargetDir.FullPath());
        return INSTALL_FAIL_TARGETDIR;
    }
    SetProgramGroup("ZQ Ondara");

    result = ReadPreviousPort();
    settings.SetPort(result == INSTALL_SUCCESS ? settings.PreviousPort() : kDefaultPort);
    if (result != INSTALL_SUCCESS) return result;
    if (facts.bKIVUpgrade) {
        // No settings step runs here, so without this the HTTPS port would
        // fall back to 8443 whatever the installation used.
        if (ReadPreviousSslPort() == INSTALL_SUCCESS) settings.SetSslPort(settings.PreviousSslPort());
        ReadAccounts();
    } else {
        result = GetSettings();
        if (result != INSTALL_SUCCESS) return result;
    }

    const bool adminNeedsPassword = !accounts.AdminExists() || accounts.AdminPasswordBlank();
    const bool userNeedsPassword = accounts.UserAccountExists() && accounts.UserPasswordBlank();
    if (adminNeedsPassword || userNeedsPassword) {
        result = GetPasswords();
        if (result != INSTALL_SUCCESS) return result;
    }
    result = Summary();
    if (result != INSTALL_SUCCESS) return result;

    ShowStatus("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL", 3);
    // Only an installation older than the package manager has no ODXROOT.
    return PrepareKeptUpgrade(lists.OldVersions().Find(facts.ccsPreviousVersion.GetString()) >= 0 &&
                              !facts.bKivRootForced);
}

InstallResult Installation::UpgradeReplacingSettings() {
    ShowStatus("SID_SETTINGS_WARNING", 1);
    InstallResult result = AskOption(INSTALL_SUCCESS, "new");
    if (result != INSTALL_SUCCESS) return result;

    CCString names;
    CCGetProfileString("odx", "uninstall_packages", "__no_packages__", &names, facts.ccpInstallIni.FullPath());
    if (facts.bKIVUpgrade) {
        // Another application that stands on the previous version goes with
        // it: that is asked before anything of the machine changes.
        CCDelimitedStringList others;
        CCDelimitedStringList descriptions;
        if (!FindDependentApplications(names.GetString(), others, descriptions)) {
            LogText("The package database cannot be read;Install stopped\n");
            return INSTALL_ERR_KIV;
        }
        if (others.Length() > 0) {
            LogText("Replacing the previous version also removes these applications:\n");
            for (int i = 0; i < others.Length(); ++i) Log("%s\n", others.GetAt(i));
            if (ConfirmRemoveApplications(descriptions) == 0) return INSTALL_USER_CANCEL;
        }
    }

    result = Backup();
    UseWorkingAccountFiles();
    if (result != INSTALL_SUCCESS) return result;

    // Every step that can refuse (passwords, ports, the target) comes
    // before the previous packages go: a refusal after that would leave
    // no product at all.
    settings.UseDefaultPorts();
    result = GetSettings();
    if (result == INSTALL_SUCCESS) result = Summary();
    if (result != INSTALL_SUCCESS) return result;

    // From here on a failure (the new packages, the account files) would
    // leave no product: the roll-back puts this copy back.
    if (facts.bKIVUpgrade) {
        result = SavePreviousProduct();
        if (result != INSTALL_SUCCESS) return result;
    }
    if (CancelRequested("previous-packages")) return INSTALL_USER_CANCEL;

    ShowStatus("SID_REMOVING_PREVIOUS_INSTALL", 5);
    if (!PrepareReplacement()) return INSTALL_FAIL_PERMISSIONS;
    if (facts.bKIVUpgrade) {
        facts.bStdUninstall = 0;
        CCStringList before;
        InstalledPackageNames(before);
        // A previous version that stays installed must not lose its
        // settings to the rules below, nor get the new packages over it.
        const int removed = RemovePackageList(names.GetString());
        LogRemovedPackages(before);
        if (removed != UNINSTALL_SUCCESS) {
            LogText("The previous version could not be removed;Install stopped\n");
            return INSTALL_ERR_KIV;
        }
    }
    ApplyReplacementRules();
    return FinishReplacement(INSTALL_FAIL_PERMISSIONS, INSTALL_FAIL_TARGETDIR);
}

bool Installation::FindDependentApplications(const char* names, CCDelimitedStringList& others,
                                             CCDelimitedStringList& descriptions) {
    CCDelimitedStringList named;
    named.Split(names != nullptr ? names : "", ";");
    KIVResultList installed;
    KIVResultList applications;
    if (KIV::Query(nullptr, installed, nullptr) != KIV_ERR_OK ||
        KIV::QueryApplications(applications) != KIV_ERR_OK) {
        return false;
    }
    // What each installed package depends on, read once.
    std::vector<std::pair<std::string, std::vector<std::string>>> needs;
    CCStringList going;
    for (int i = 0; i < installed.Length(); ++i) {
        const char* name = installed.GetAt(i)->name.GetString();
        KIVDependencyList dependencies;
        // A damaged entry still leaves the good dependencies in the list.
        const int code = KIV::QueryContents(name, nullptr, &dependencies);
        if (code != KIV_ERR_OK && code != KIV_ERR_CORRUPT) return false;
        std::vector<std::string> on;
        for (int j = 0; j < dependencies.Length(); ++j) on.emplace_back(dependencies.GetAt(j)->name.GetString());
        needs.emplace_back(name, std::move(on));
        if (named.Find(name) >= 0) going.Add(name);
    }
    // The forced removal takes every package that depends on one going,
    // until no more join.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, on] : needs) {
            if (going.Find(name.c_str()) >= 0) continue;
            for (const std::string& needed : on) {
                if (going.Find(needed.c_str()) < 0) continue;
                going.Add(name.c_str());
                grew = true;
                break;
            }
        }
    }
    for (int i = 0; i < applications.Length(); ++i) {
        const KIVResult* application = applications.GetAt(i);
        const char* name = application->name.GetString();
        if (named.Find(name) >= 0 || going.Find(name) < 0) continue;
        others.Add(name);
        descriptions.Add(application->description.GetString());
    }
    return true;
}

void Installation::InstalledPackageNames(CCStringList& out) {
    KIVResultList installed;
    if (KIV::Query(nullptr, installed, nullptr) != KIV_ERR_OK) return;
    for (int i = 0; i < installed.Length(); ++i) out.Add(installed.GetAt(i)->name.GetString());
}

void Installation::LogRemovedPackages(const CCStringList& before) {
    CCStringList now;
    InstalledPackageNames(now);
    for (int i = 0; i < before.Length(); ++i) {
        if (now.Find(before.GetAt(i)) < 0) Log("The replacement removed the package %s.\n", before.GetAt(i));
    }
}

InstallResult Installation::Backup() {
    if (!WantBackup()) return INSTALL_SUCCESS;
    if (!HasSpaceForBackup()) {
        ShowStatus("SID_BACKUP_FAILED_DISK_SPACE", 1);
        return AskOption(INSTALL_SUCCESS, "force");
    }
    CCPath safety(facts.ccpOldTargetDir);
    safety.Append("safety");
    if (safety.Exists()) {
        CCStringList keepNothing;
        DeleteTree(safety.FullPath(), keepNothing);
        safety.ForceRemove();
        Assert(!safety.Exists(), "!ccpDest.Exists()", __LINE__);
    }
    if (ptrProgressSink != nullptr) ptrProgressSink->Reset();
    const InstallResult copied = CopyTree(facts.ccpOldTargetDir.FullPath(), safety.FullPath(), ptrProgressSink.get());
    if (copied == INSTALL_SUCCESS) NoteBackupOfRun(safety);
    if (copied != INSTALL_SUCCESS) {
        ShowStatus("SID_OBRACKET", 0);
        ShowStatus("SID_FAIL", 0);
        ShowStatus("SID_CBRACKET", 8);
    }
    return copied;
}

InstallResult Installation::SavePreviousProduct() {
    // The temporary file keeps the name taken; the copy lies beside it.
    char name[2048];
    if (CCMakeTempName(name, nullptr, nullptr, sizeof name - 8) == nullptr) return INSTALL_MAKE_DIR;
    std::strcat(name, ".prev");
    ccpPreviousProductCopy = name;
    // Recorded before it exists: a kill during the copy leaves nothing the
    // next run does not know of. Unrecorded, the previous product stays.
    if (!SyncRunRecord()) {
        DeletePreviousProductCopy();
        return INSTALL_FAIL_PERMISSIONS;
    }
    CCPath tree(ccpPreviousProductCopy);
    tree.Append("tree");
    CCPath records(ccpPreviousProductCopy);
    records.Append("kiv");
    bool saved = records.CreateDirectories();
    RunCrashPoint(runRecord.kind, "copying");
    saved = saved && CopyTree(facts.ccpOldTargetDir.FullPath(), tree.FullPath(), nullptr) == INSTALL_SUCCESS;
    RunCrashPoint(runRecord.kind, "copied-tree");
    for (const char* file : kSavedKivFiles) {
        CCString live;
        if (!saved || KIV::GetFilePath(file, live) != 0) {
            saved = false;
            break;
        }
        // A file that is missing stays missing on the way back.
        CCPath copy(records);
        copy.Append(file);
        if (CCPath(live.GetString()).Exists() &&
            CCCopyFile(live.GetString(), copy.FullPath(), CCCopyBinary) != ERR_OK) {
            saved = false;
        }
    }
    RunCrashPoint(runRecord.kind, "copied");
    // Nothing of the previous product goes before its copy is marked whole.
    saved = saved && MarkWhole(ccpPreviousProductCopy, facts.ccpOldTargetDir);
    if (!saved) {
        Log("The previous installation in %s could not be copied; it is left as it is.\n",
            facts.ccpOldTargetDir.FullPath());
        DeletePreviousProductCopy();
        return INSTALL_MAKE_DIR;
    }
    RunCrashPoint(runRecord.kind, "saved");
    return INSTALL_SUCCESS;
}

bool Installation::RestorePreviousProduct() {
    if (ccpPreviousProductCopy.Length() == 0) return true;
    if (!IsWholeCopyOf(ccpPreviousProductCopy, facts.ccpOldTargetDir)) {
        // A run killed while it copied had not yet touched the previous
        // product: the part of a copy goes, the product stays as it is.
        Log("The copy of the previous installation in %s was not finished; the previous installation in %s was not "
            "touched and stays as it is.\n",
            ccpPreviousProductCopy.FullPath(), facts.ccpOldTargetDir.FullPath());
        DeletePreviousProductCopy();
        return true;
    }
    CCPath tree(ccpPreviousProductCopy);
    tree.Append("tree");
    tree.Append(facts.ccpOldTargetDir.GetLeaf());
    CCPath records(ccpPreviousProductCopy);
    records.Append("kiv");
    // What the failed run left in the tree goes; the copy brings back each
    // file as it was, the user's own included.
    CCStringList keepNothing;
    DeleteTree(facts.ccpOldTargetDir.FullPath(), keepNothing);
    bool restored = CopyTree(tree.FullPath(), facts.ccpOldTargetDir.GetParent(), nullptr) == INSTALL_SUCCESS;
    for (const char* file : kSavedKivFiles) {
        CCString live;
        if (KIV::GetFilePath(file, live) != 0) {
            restored = false;
            continue;
        }
        CCPath copy(records);
        copy.Append(file);
        const CCPath target(live.GetString());
        if (copy.Exists() ? !PutBackWhole(copy, target) : !target.ForceRemove()) restored = false;
    }
    if (!restored) {
        // The copy is all that is left of the previous product: it stays.
        Log("The previous installation could not be restored; its copy stays in %s.\n",
            ccpPreviousProductCopy.FullPath());
        ccpPreviousProductCopy = "";
        return false;
    }
    Log("The previous installation in %s was restored.\n", facts.ccpOldTargetDir.FullPath());
    return true;
}

void Installation::DeletePreviousProductCopy() {
    if (ccpPreviousProductCopy.Length() == 0) return;
    // The mark first: a deletion cut short never leaves a part that reads
    // as whole.
    WholeMarkOf(ccpPreviousProductCopy).Remove();
    zqplat::SyncParentDirectory(WholeMarkOf(ccpPreviousProductCopy).FullPath());
    CCStringList keepNothing;
    DeleteTree(ccpPreviousProductCopy.FullPath(), keepNothing);
    ccpPreviousProductCopy.ForceRemove();
    // The name the temporary file kept.
    const CCString copy(ccpPreviousProductCopy.FullPath());
    CCPath(copy.Left(copy.Length() - 5)).Remove();
    ccpPreviousProductCopy = "";
}
