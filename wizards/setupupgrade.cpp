// The install wizard over a previous version: the backup question and the
// backup copy of an older release, the removal of a previous version that
// the package manager holds, and the start of the install after them.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "foundation/ccpath.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "setup/changepoint.h"
#include "setup/treewalk.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/odxmbox.h"
#include "wizards/setupimpl.h"
#include "wizards/setupworkers.h"
#include "wizards/uninstallthread.h"
#include "wizards/wizardbox.h"

bool Setup_Impl::PrepareRemovePrevious() {
    SetWaitCursor();
    const bool recorded = PrepareReplacement();
    RestoreCursor();
    return recorded;
}

int Setup_Impl::ConfirmRemoveApplications(CCDelimitedStringList& descriptions) {
    QString list;
    for (int i = 0; i < descriptions.Length(); ++i) list += "\n" + QString::fromUtf8(descriptions.GetAt(i)) + "\n";
    return ExecListDialog(Text("SID_GUI_WARNING_TITLE"),
                          Text("SID_WARNING_OTHER_APPLICATIONS") + "  " + Text("SID_COMPLETE_UNINSTALL_WARNING2") +
                              "  " + Text("SID_WARNING_REMOVAL") + "  " + Text("SID_WARNING_REMOVAL_NOTE"),
                          Text("SID_GUI_CONTINUE_OR_CANCEL"), list) != 0
               ? 1
               : 0;
}

// ---- navigation ----

void Setup_Impl::NextOnBackup() {
    if (!rbBackupYes->isChecked()) {
        setAppropriate(BackupProgress, false);
        ContinueWithoutBackup(false);
        return;
    }
    if (HasSpaceForBackup()) {
        StartBackupThread();
        return;
    }
    RestoreCursor();
    const int answer = Ask(QMessageBox::Warning, Text("SID_GUI_WARNING_TITLE"),
                           Text("SID_BACKUP_FAILED_DISK_SPACE") + "  " + Text("SID_BACKUP_FAILED_DISK_SPACE_CONTINUE"),
                           {Text("SID_GUI_CONTINUE"), Text("SID_GUI_CANCEL")});
    if (answer != 0) {
        slotUserCancel();
        return;
    }
    setAppropriate(BackupProgress, false);
    ContinueWithoutBackup(true);
}

void Setup_Impl::NextOnBackupProgress() { ContinueWithoutBackup(true); }

void Setup_Impl::ContinueWithoutBackup(bool prepareFirst) {
    if (bWizardKeepSettings) {
        StartInstall();
    } else if (bKivManagedPrevious) {
        StartRemovePrevious(prepareFirst);
    } else {
        // Another previous installation: the new one goes straight over it.
        setAppropriate(RemoveSettings, false);
        Setup::next();
        if (ptrPreparingBox != nullptr) {
            ptrPreparingBox->CenterOver(this);
            ShowOverWizard(ptrPreparingBox);
        }
        if (!PrepareRemovePrevious()) {
            EndUnrecorded();
            return;
        }
        iResult = TakeOverPreviousDirectory();
        if (iResult != INSTALL_SUCCESS) {
            FailStart(iResult);
            return;
        }
        StartInstall();
    }
}

void Setup_Impl::StartRemovePrevious(bool prepareFirst) {
    setAppropriate(RemoveSettings, true);
    setNextEnabled(RemoveSettings, false);
    setBackEnabled(RemoveSettings, false);
    cancelButton()->hide();
    SetWaitCursor();
    Setup::next();
    if (ptrPreparingBox != nullptr) {
        ptrPreparingBox->CenterOver(this);
        ShowOverWizard(ptrPreparingBox);
    }
    // The copy is recorded before it exists, so the record comes first.
    if (!BeginInstallRecord()) {
        EndUnrecorded();
        return;
    }
    // Once its packages go, only this copy can bring the previous version
    // back should the new one fail.
    const InstallResult saved = SavePreviousProduct();
    if (saved != INSTALL_SUCCESS) {
        iResult = saved;
        if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
        next();
        return;
    }
    // The record is written already, so the preparation does not fail for it.
    bool prepared = !prepareFirst || PrepareRemovePrevious();
    krlApplications.RemoveAll();
    KIV::QueryApplications(krlApplications);
    delete ptrProgressProxy;
    ptrProgressProxy = new GuiProgressProxy(pbarRemove);
    if (!prepareFirst) prepared = PrepareRemovePrevious();
    if (!prepared) {
        EndUnrecorded();
        return;
    }
    SetWaitCursor();
    StartRemoveThread();
}

void Setup_Impl::NextOnRemoveSettings() {
    if (iResult == INSTALL_SUCCESS) {
        cancelButton()->show();
        StartInstall();
        return;
    }
    RestoreCursor();
    // A failed start of the install has rolled back already.
    if (!bFailed) Rollback(static_cast<InstallResult>(iResult));
    EndRunRecord();
    EndOnResultPage({InstallProgress});
}

// ---- the backup of an older release ----

int Setup_Impl::StartBackupThread() {
    // Recorded before the first change (the service's stop): a kill from
    // here on is finished by the next run.
    if (!BeginInstallRecord()) {
        EndUnrecorded();
        return INSTALL_FAIL_PERMISSIONS;
    }
    SetWaitCursor();
    Setup::next();
    setNextEnabled(BackupProgress, false);
    setBackEnabled(BackupProgress, false);
    // The copy can be cancelled as the window's close cancels it.
    cancelButton()->setEnabled(true);
    delete ptrProgressProxy;
    ptrProgressProxy = new GuiProgressProxy(pbarBackup);
    const CCPath previous(GetPreviousTargetDirectory());
    ServiceControl("-stop", previous);

    BackupThreadArgs& args = backupWorker.NewRecord();
    args.ccpDestination = previous;
    args.ccpSource = previous;
    args.ptrProgress = ptrProgressProxy;
    if (!backupWorker.Start(&Setup_Impl::BackupThread)) {
        // No worker: the copy failed.
        EndBackup(INSTALL_MAKE_DIR);
        return INSTALL_SUCCESS;
    }
    if (currentPage() == BackupProgress) update();
    return INSTALL_SUCCESS;
}

void Setup_Impl::RemoveCancelledBackup() {
    if (!bBackupCancelled) return;
    bBackupCancelled = false;
    // The copy is this run's own: the worker cleared any older one before
    // it began. The previous installation around it is left as it is.
    CCPath copy(GetPreviousTargetDirectory());
    copy.Append("safety");
    if (!copy.IsDirectory()) return;
    CCStringList keepNothing;
    ::DeleteTree(copy.FullPath(), keepNothing);
    if (zqsetup::ChangePoint("rmdir", copy.FullPath()) == 0) copy.Remove();
    Log("The cancelled backup copy %s was removed.\n", copy.FullPath());
}

uint32_t Setup_Impl::BackupThread(void* argument) {
    auto* args = static_cast<BackupThreadArgs*>(argument);
    args->ccpDestination.Append("safety");
    // The tree functions alone: a run object of its own would open a log
    // and copy install.ini to the temporary directory, and the wizard's own
    // belongs to the GUI thread.
    if (args->ccpDestination.IsDirectory()) {
        // An old backup makes room for this one; anything else of that name
        // is not the backup's to delete, and the copy then fails.
        args->ptrProgress->Reset();
        CCStringList keepNothing;
        ::DeleteTree(args->ccpDestination.FullPath(), keepNothing);
        if (zqsetup::ChangePoint("rmdir", args->ccpDestination.FullPath()) == 0) args->ccpDestination.Remove();
    }
    Installation::Assert(!args->ccpDestination.Exists(), "!bArgs->ccpDestination.Exists()", __LINE__);
    args->iCopyResult =
        ::CopyTree(args->ccpSource.FullPath(), args->ccpDestination.FullPath(), args->ptrProgress, nullptr, true);
    // A full bar says the backup was made: a cancelled or failed copy's
    // bar stays where the copy stopped.
    if (args->iCopyResult == INSTALL_SUCCESS && !args->ptrProgress->IsCancelled()) args->ptrProgress->Finish();
    return WorkDone(args->ptrDone, args->iCopyResult);
}

void Setup_Impl::slotBackupTimeout() {
    if (!backupWorker.IsDone()) return;
    setNextEnabled(BackupProgress, true);
    EndBackup(static_cast<int>(backupWorker.Join()));
}

void Setup_Impl::EndBackup(int copyResult) {
    backupWorker.FreeRecord();
    if (bBackupCancelled) {
        // The copy has stopped: the part it made goes, and only then does
        // the page say the run was cancelled.
        RemoveCancelledBackup();
        delete ptrProgressProxy;
        ptrProgressProxy = nullptr;
        EndBeforeInstall(INSTALL_USER_CANCEL);
        return;
    }
    if (copyResult != INSTALL_SUCCESS) {
        RestoreCursor();
        Ask(QMessageBox::Information, Text("SID_GUI_BACKUP_FAILED_TITLE"), Text("SID_GUI_BACKUP_FAILED"),
            {Text("SID_OK")});
    }
    // The run goes on without a backup: the copy's failure must not read as
    // the run's, which would roll the upgrade back once the previous
    // version is gone.
    iResult = INSTALL_SUCCESS;
    RestoreCursor();
    delete ptrProgressProxy;
    ptrProgressProxy = nullptr;
    next();
}

// ---- the removal of the previous version ----

int Setup_Impl::StartRemoveThread() {
    RemoveThreadArgs& args = removeWorker.NewRecord();
    args.ptrRun = this;
    args.krlResults = krlResults;
    args.ptrStatusLabel = lblRemoving;
    args.qsStatusText = lblRemoving->text();
    args.ptrProgress = ptrProgressProxy;
    args.bStandardMode = 0;
    // The list the user accepted on the summary page, as the silent run
    // removes it.
    args.ccdslPackageNames = replacementPlan.packages;
    ccslInstalledBeforeRemoval.RemoveAll();
    InstalledPackageNames(ccslInstalledBeforeRemoval);
    // Before anything goes: a roll-back puts back only what this list names.
    const InstallResult noted = NoteTakingAway(replacementPlan.packages);
    if (noted != INSTALL_SUCCESS) {
        EndRemovePrevious(noted, 0);
        return INSTALL_SUCCESS;
    }
    if (!removeWorker.Start(&UninstallThread)) {
        EndRemovePrevious(INSTALL_ERR_KIV, 0);
        return INSTALL_SUCCESS;
    }
    if (currentPage() == RemoveSettings) update();
    return INSTALL_SUCCESS;
}

void Setup_Impl::slotRemoveTimeout() {
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    const bool done = removeWorker.IsDone();
    // What the worker posted reaches the label and the bar first.
    QCoreApplication::sendPostedEvents();
    if (bPreparingBoxUp && pbarRemove->value() >= 1) {
        if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
        QApplication::processEvents(QEventLoop::AllEvents, 1000);
        bPreparingBoxUp = false;
    }
    if (!done) return;
    setNextEnabled(RemoveSettings, true);
    const int code = static_cast<int>(removeWorker.Join());
    EndRemovePrevious(code == 0 ? INSTALL_SUCCESS : INSTALL_ERR_KIV, code);
}

void Setup_Impl::EndRemovePrevious(int result, int kivCode) {
    iKivExitCode = kivCode;
    removeWorker.FreeRecord();
    LogRemovedPackages(ccslInstalledBeforeRemoval);
    // Only once the previous packages are gone: what they leave in the
    // directory is the silent run's to take over as well, and nothing more
    // (another application's files there stay).
    if (result == INSTALL_SUCCESS) result = TakeOverPreviousDirectory();
    if (result == INSTALL_SUCCESS) {
        bPreparingBoxUp = true;
    } else {
        iResult = result;
        if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
    }
    RestoreCursor();
    delete ptrProgressProxy;
    ptrProgressProxy = nullptr;
    next();
}
