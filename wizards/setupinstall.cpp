// The install wizard's run: starting the install, its worker and poll, the
// cancel, the result page and the ReadMe viewer.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>

#include "foundation/ccfile.h"
#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/odxmbox.h"
#include "wizards/setupimpl.h"
#include "wizards/setupworkers.h"
#include "wizards/setuptextfile.h"
#include "wizards/wizardbox.h"

Setup_Impl::~Setup_Impl() {
    // A worker still running uses the run object, its record and the proxy
    // (a close during a copy must not free what the copy works on).
    for (WorkerThread* worker : std::initializer_list<WorkerThread*>{&installWorker, &backupWorker, &removeWorker,
                                                                      &updateWorker, &removePackagesWorker}) {
        worker->Wait();
    }
    delete ptrProgressProxy;
    RestoreCursor();
    // The end of the run: its working files go, whatever page it ended on.
    RemoveCancelledBackup();
    RemoveCreatedTargets();
    DeleteTempInstallIni();
    DeleteWorkingAccountFiles();
    DeletePreviousProductCopy();
    EndRunRecord();
}

void Setup_Impl::StartInstall() {
    cancelButton()->setEnabled(true);
    setNextEnabled(InstallProgress, false);
    setBackEnabled(InstallProgress, false);
    // Recorded before the first change: a kill from here on is finished by
    // the next run. Unrecorded, the run changes nothing, so nothing is
    // rolled back either.
    if (!BeginInstallRecord()) {
        EndUnrecorded();
        return;
    }
    iResult = RegisterInstallRoot();
    if (iResult != INSTALL_SUCCESS) {
        FailStart(iResult);
        return;
    }
    delete ptrProgressProxy;
    ptrProgressProxy = new GuiProgressProxy(pbarInstall);
    ptrProgressProxy->SetFlag(1);
    iResult = StartInstallThread();
}

void Setup_Impl::FailStart(int result) {
    iResult = result;
    bInstallEnded = true;
    if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
    pbReadMe->hide();
    RestoreCursor();
    bFailed = true;
    // What the start wrote goes again, and a service it stopped comes back.
    Rollback(static_cast<InstallResult>(iResult));
    EndRunRecord();
    next();
}

void Setup_Impl::EndUnrecorded() {
    iResult = INSTALL_FAIL_PERMISSIONS;
    bFailed = true;
    if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
    RestoreCursor();
    EndOnResultPage({InstallProgress});
}

int Setup_Impl::RegisterInstallRoot() {
    SetWaitCursor();
    if (ptrPreparingBox != nullptr) {
        ptrPreparingBox->CenterOver(this);
        ShowOverWizard(ptrPreparingBox);
    }
    // The passwords the pages took are the run's.
    SetAdminPassword(qsAdminPassword.toUtf8().constData());
    SetUserPassword(qsUserPassword.toUtf8().constData());
    // The run's record is written already (StartInstall).
    StopPreviousService();
    InstallResult result;
    if (!bPreviousInstall) {
        result = PrepareNewInstall(INSTALL_FAIL_PERMISSIONS);
    } else if (bWizardKeepSettings) {
        // Only a previous installation that the package manager does not
        // hold lacks the root.
        result = PrepareKeptUpgrade(!bKivManagedPrevious);
    } else {
        result = FinishReplacement(INSTALL_FAIL_PERMISSIONS, INSTALL_KIV_SETREG);
    }
    if (result == INSTALL_SUCCESS && !ReachStep("packages")) result = INSTALL_FAIL_PERMISSIONS;
    return result;
}

int Setup_Impl::StartInstallThread() {
    InstallThreadArgs& args = installWorker.NewRecord();
    lblInstalling->setText(Text("SID_INSTALLING"));
    args.ptrRun = this;
    args.ptrPackages = &GetPackages();
    args.ptrPackageNames = &GetPackageNames();
    args.ptrFilesList = &GetFilesList();
    args.ptrStatusLabel = lblInstalling;
    args.qsStatusText = lblInstalling->text();
    args.krlResults = krlResults;
    args.ptrProgress = ptrProgressProxy;
    // Reset here, before the worker runs, rather than as its first act: a
    // cancel confirmed before the worker's first step would be cleared.
    ptrProgressProxy->Reset();

    QWidget* page = currentPage();
    if (page == InstallSummary || page == Setup::Backup || page == BackupProgress || page == RemoveSettings) {
        Setup::next();
    } else if (page == InstallProgress) {
        update();
    }
    if (!installWorker.Start(&Setup_Impl::InstallThread)) {
        // No worker, so no poll could ever see it end: the install failed.
        EndInstall(INSTALL_ERR_KIV, 0);
        return iResult;
    }
    return INSTALL_SUCCESS;
}

uint32_t Setup_Impl::InstallThread(void* argument) {
    auto* args = static_cast<InstallThreadArgs*>(argument);
    const char* first = args->ptrPackageNames->GetAt(0);
    if (first != nullptr && QString::fromUtf8(first).compare("__no__name__", Qt::CaseInsensitive) != 0) {
        // The label belongs to the GUI thread: the change is posted there and
        // dropped should the label go first.
        const QString text = args->qsStatusText + " " + QString::fromUtf8(first);
        QLabel* label = args->ptrStatusLabel;
        QMetaObject::invokeMethod(label, [label, text] { label->setText(text); }, Qt::QueuedConnection);
    }
    CCDelimitedStringList files;
    files.Split(args->ptrFilesList->Join(";"), ";");
    const int code = args->ptrRun->InstallPackages(files, nullptr, args->krlResults, args->ptrProgress, first);
    args->ptrProgress->Finish();
    return WorkDone(args->ptrDone, code);
}

void Setup_Impl::slotProgressTimeout() {
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    const bool done = installWorker.IsDone();
    // What the worker posted before it ended reaches its widgets before the
    // bar is looked at, so a fast worker never leaves the preparing box up.
    QCoreApplication::sendPostedEvents();
    if (bPreparingBoxUp && pbarInstall->value() >= 1) {
        if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
        cancelButton()->setEnabled(true);
        QApplication::processEvents(QEventLoop::AllEvents, 1000);
        bPreparingBoxUp = false;
    }
    if (!done) return;
    const uint32_t code = installWorker.Join();
    if (code == 0) {
        EndInstall(INSTALL_SUCCESS, 0);
    } else if (code == KIV_ERR_DEPENDENCY) {
        // The record stays: its results are the question's.
        iKivExitCode = static_cast<int>(code);
        HandleBlockingPackages(installWorker.GetRecord()->krlResults);
    } else if (code == KIV_ERR_ABORTED) {
        EndInstall(INSTALL_USER_CANCEL, static_cast<int>(code));
    } else {
        EndInstall(INSTALL_ERR_KIV, static_cast<int>(code));
    }
}

void Setup_Impl::EndInstall(int result, int kivCode) {
    bInstallEnded = true;
    iKivExitCode = kivCode;
    iResult = result;
    if (iResult == INSTALL_SUCCESS) {
        iResult = ReachStep("committed") ? PostInstall() : INSTALL_FAIL_PERMISSIONS;
        if (iResult != INSTALL_SUCCESS) Rollback(static_cast<InstallResult>(iResult));
    } else {
        Rollback(static_cast<InstallResult>(iResult));
    }
    EndRunRecord();
    if (iResult != INSTALL_SUCCESS) pbReadMe->hide();
    if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
    RestoreCursor();
    installWorker.FreeRecord();
    next();
}

void Setup_Impl::NextOnInstallProgress() {
    // Without the worker's result there is nothing to report, least of all
    // a success.
    if (!bInstallEnded) return;
    if (iResult == INSTALL_SUCCESS) PrepareReadMe();
    backButton()->hide();
    cancelButton()->hide();
    ShowInstallResult();
    RestoreCursor();
    setNextEnabled(InstallProgress, true);
    Setup::next();
}

bool Setup_Impl::ConfirmCancelInstall() {
    RestoreCursor();
    const int answer = Ask(QMessageBox::Critical, Text("SID_GUI_WARNING_TITLE"),
                           Text("SID_INSTALL_CANCEL") + "\n" + Text("SID_ARE_YOU_SURE_CANCEL"),
                           {Text("SID_GUI_YES"), Text("SID_GUI_NO")});
    if (answer == 0) return true;
    // The install may have ended while the question was up: its result
    // page has the normal cursor.
    if (!bInstallEnded) SetWaitCursor();
    return false;
}

void Setup_Impl::ShowInstallResult() {
    SetKivErrorMessage(iKivExitCode);
    SetResultMessage(iResult);
    if (iResult != INSTALL_SUCCESS) {
        // The heading tells how the run ended, as the text below it does: a
        // cancelled or failed run is never headed as finished, nor left
        // without a heading.
        setTitle(InstallComplete, Text("SID_INSTALL_CANCEL"));
        lblInstallComplete->setText(QString::fromUtf8(GetResultMessage()));
    }
    mleInstallComplete->clear();
    QFont font = QApplication::font(this);
    font.setPointSize(9);
    mleInstallComplete->setFont(font);
    QString text = QString::fromUtf8(GetResultMessage()) + "\n\n";
    if (iResult == INSTALL_SUCCESS) {
        text += Text("SID_GUI_INSTALL_WHERETOSTART") + "\n\n\t" + QString::fromUtf8(GetUrl());
    } else {
        if (iResult == INSTALL_FAIL_CMDLINE || iResult == INSTALL_NO_FILES_ERR ||
            iResult == INSTALL_FAIL_PERMISSIONS) {
            // The host path: that is the one a user can open.
            text += Text("SID_GUI_SEE_LOG_FILE") + "\n\n\t" +
                    QString::fromStdString(zqplat::ToHostPath(GetLogPath()));
        }
        if (iKivExitCode != 0) text += QString::fromUtf8(GetKivErrorMessage());
    }
    mleInstallComplete->insertPlainText(text);
    mleInstallComplete->moveCursor(QTextCursor::Start);
    DeleteTempInstallIni();
    if (iResult == INSTALL_SUCCESS && bCancelConfirmed) ShowCancelTooLate();
}

void Setup_Impl::ShowCancelTooLate() {
    if (bCancelTooLateShown) return;
    bCancelTooLateShown = true;
    const QString text = Text("SID_INSTALL_CANCEL_TOO_LATE");
    // The log is kept in English; the page says it in the user's language.
    LogText("The cancel came after the installation had finished;it was not rolled back\n");
    mleInstallComplete->moveCursor(QTextCursor::End);
    mleInstallComplete->insertPlainText("\n\n" + text);
    mleInstallComplete->moveCursor(QTextCursor::Start);
}

void Setup_Impl::PrepareReadMe() {
    MultiPurposeDisplay_Impl* viewer = ptrReadMeDisplay;
    viewer->setWindowTitle(Text("SID_GUI_INSTALL_README"));
    viewer->pbOk->setText(Text("SID_GUI_OK"));
    viewer->pbCancel->hide();
    viewer->lblPreBox->hide();
    viewer->lblPostBox->hide();
    viewer->mleMultiPurpose->clear();
    FILE* file = nullptr;
    if (*GetReadmePath() != '\0') {
        file = CCOpenFile(GetReadmePath(), "r");
        if (file == nullptr) {
            CCPath english(GetTargetDirectory());
            english.Append("doc");
            english.Append("readme_en.txt");
            file = CCOpenFile(english.FullPath(), "r");
        }
    }
    if (file != nullptr) {
        InsertTextFile(file, viewer->mleMultiPurpose);
        fclose(file);
    } else {
        Log("Unable to open README file: %s\n", GetReadmePath());
        viewer->mleMultiPurpose->appendPlainText(Text("SID_GUI_INSTALL_ERROR_OPEN_README"));
    }
    viewer->mleMultiPurpose->moveCursor(QTextCursor::Start);
    connect(viewer->pbOk, &QPushButton::clicked, viewer, &QDialog::accept, Qt::UniqueConnection);
}

void Setup_Impl::slotShowReadMe() {
    ShowOverWizard(ptrReadMeDisplay);
}
