// The uninstall wizard's removal: the worker started and polled, the
// cleanup of the chosen mode, the results and the reboot offer.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>

#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivapi.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/messageboxindex.h"
#include "wizards/odxmbox.h"
#include "wizards/uninstallerimpl.h"
#include "wizards/uninstallthread.h"

namespace {

// The preparing box stays up until the bar shows that removing has begun.
constexpr int kBarShowsWork = 2;

}  // namespace

int Uninstaller_Impl::StartUninstall() {
    RemoveThreadArgs& args = removalWorker.NewRecord();
    args.ptrRun = this;
    lblUninstalling->setText(Text("SID_UNINSTALLING"));
    args.ptrStatusLabel = lblUninstalling;
    args.qsStatusText = lblUninstalling->text();
    args.ptrProgress = ptrProgressProxy.get();
    args.bStandardMode = bStandardUninstall ? 1 : 0;
    // uninstall_packages first, then every installed application not named
    // there, each once.
    if (ccsUninstallPackages.CompareNoCase(kNoPackages) != 0) {
        args.ccdslPackageNames.Split(ccsUninstallPackages.GetString(), ";");
    }
    const KIVResultList& applications = GetApplications();
    for (int i = 0; i < applications.Length(); ++i) {
        const KIVResult* application = applications.GetAt(i);
        if (application != nullptr && args.ccdslPackageNames.Find(application->name.GetString()) < 0) {
            args.ccdslPackageNames.Add(application->name.GetString());
        }
    }

    if (currentPage() == UninstallWelcome) {
        setNextEnabled(UninstallWelcome, true);
        Uninstaller::next();
    } else {
        update();
    }
    if (!removalWorker.Start(&UninstallThread)) {
        // Nothing was removed: the product stays as it was, service included,
        // and no poll could ever see a worker end.
        removalWorker.FreeRecord();
        LogText("The removal could not be started;Uninstall stopped\n");
        iResult = UNINSTALL_FAILURE;
        RestoreService();
        if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
        bUnderWay = false;
        next();
        RestoreCursor();
        return iResult;
    }
    return UNINSTALL_SUCCESS;
}

void Uninstaller_Impl::FollowBarWithPreparingBox() {
    // The box gives way as soon as the bar shows work, not at the next poll.
    connect(pbarUninstall, &QProgressBar::valueChanged, this, [this](int value) {
        if (bPreparingBoxUp && value >= kBarShowsWork && ptrPreparingBox != nullptr) ptrPreparingBox->hide();
    });
}

void Uninstaller_Impl::slotUninstallThreadComplete() {
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    const bool done = removalWorker.IsDone();
    // What the worker posted before it ended reaches the bar and the label
    // before they are looked at, so a quick removal never leaves the box up.
    QCoreApplication::sendPostedEvents();
    if (bPreparingBoxUp && (pbarUninstall->value() >= kBarShowsWork || done)) {
        if (ptrPreparingBox != nullptr) ptrPreparingBox->hide();
        bPreparingBoxUp = false;
    }
    if (!done) return;

    iKivExitCode = static_cast<int>(removalWorker.Join());
    if (iKivExitCode != 0) {
        // The product stays, without cleanup; so does its service program
        // (the failed removal was rolled back), which then runs again.
        iResult = INSTALL_ERR_KIV;
        if (HasServiceExecutable(GetTargetDirectory())) RestoreService();
    } else if (bStandardUninstall) {
        StandardCleanup();
    } else {
        CompleteCleanup();
    }
    removalWorker.FreeRecord();
    bUnderWay = false;
    next();
    RestoreCursor();
    // The preparing box came and went meanwhile: the result page takes the
    // keys.
    ReturnFocus();
}

void Uninstaller_Impl::StandardCleanup() {
    const int32_t records = RemoveProductRecords();
    bDeletionsScheduled = true;
    // What of the product's records stays (a shortcut, a registry value,
    // VERSION) leads a later uninstall back to finish: never a clean
    // finish, as in the console runs.
    if (records != ERROR_SUCCESS && (iResult == UNINSTALL_SUCCESS || iResult == UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR)) {
        const QByteArray left = Text("SID_CAUSE_UNINSTALL_NEXT_RUN").toUtf8();
        iResult = RegistryFailure(records, UNINSTALL_FAIL_PERMISSIONS, left.constData());
    }
}

void Uninstaller_Impl::CompleteCleanup() {
    // The result is what the package database holds once the removal is
    // over; leftovers of the directory are no packages.
    if (!IsKivDatabaseEmpty()) {
        iResult = COMPLETE_UNINSTALL_FAILED;
        bKivDatabaseLeft = true;
        StandardCleanup();
        return;
    }
    lblUninstalling->setText(Text("SID_GUI_UNINSTALL_MARK_FINAL_CLEANUP"));
    iResult = RemoveUninstallFiles();
    const CCPath target(ccsKivRoot.GetString());
    if (IsTargetDirFlagged()) {
        LogText("The installation directory contained items before\n");
        LogText("ZQ Ondara was installed.  The uninstall\n");
        LogText("was unable to remove all files and directories.\n");
        iResult = OnDirectoryNotEmpty();
    } else if (UninstallFilesLeft()) {
        // A file of the product that could not be deleted (named in the
        // log) keeps the directory: never a clean finish.
        LogText("The application directory contained items after\n");
        LogText("ZQ Ondara was uninstalled.  Since the application \n");
        LogText("directory is not empty, the uninstaller could not remove it.\n");
        iResult = OnDirectoryNotEmpty();
    } else if (IsDirEmpty(target) && IsNotDriveRoot(target)) {
        target.ForceRemove();
    }
    // Anything else left in the directory keeps it until the restart finds
    // it empty, as the console runs leave it.
    StandardCleanup();
}

void Uninstaller_Impl::ShowResults() {
    SetKivErrorMessage(iKivExitCode);
    SetResultMessage(iResult);
    // Every package gone but the directory kept (129): the product is
    // uninstalled, and the page says so before it says what stays.
    const bool directoryLeft = iResult == UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR && !bKivDatabaseLeft;
    if (iResult != UNINSTALL_SUCCESS && !directoryLeft) {
        // The heading tells how the run ended, as the text below it does: a
        // cancelled or failed run is never headed as finished.
        setTitle(UninstallComplete, Text("SID_GUI_UNINSTALL_STOPPED_TITLE"));
        lblUninstallComplete->setText(QString::fromUtf8(GetResultMessage()));
    }
    mleUninstallComplete->clear();
    QFont font = QApplication::font(this);
    font.setPointSize(9);
    mleUninstallComplete->setFont(font);
    QString text = QString::fromUtf8(GetResultMessage()) + "\n\n";
    if (directoryLeft) text = Text("SID_UNINSTALL_SUCCESS") + "\n\n" + text;
    if (iResult == UNINSTALL_SUCCESS) {
        text += Text("SID_GUI_UNINSTALL_MARK_FINAL_UNINSTALL_VERBOSE");
    } else {
        if (iKivExitCode != 0) text += QString::fromUtf8(GetKivErrorMessage());
        if (bKivDatabaseLeft) {
            text += Text("SID_GUI_UNINSTALL_KIVDB_NOT_REMOVED") + "\n\n" +
                    Text("SID_GUI_UNINSTALL_WIN32_KIV_LOG_LOCATION");
        }
    }
    mleUninstallComplete->insertPlainText(text);
    mleUninstallComplete->moveCursor(QTextCursor::Start);
}

void Uninstaller_Impl::slotOfferReboot() {
    // Whatever the result, deletions this run left for the restart are a
    // reason to offer it.
    if (bDeletionsScheduled && IsUninstallPendingReboot()) {
        const QString text = Text(bStandardUninstall ? "SID_GUI_UNINSTALL_COMPLETE_HEADER" : "SID_REBOOT_NOW1");
        const int answer = MessageBoxIndex(this, QMessageBox::Information, Text("SID_GUI_UNINSTALL_REBOOT_REQUIRED"),
                                           text,
                                           {Text("SID_GUI_UNINSTALL_REBOOT_NOW"), Text("SID_GUI_UNINSTALL_REBOOT_LATER")});
        if (answer == 0 && Reboot() == 0) {
            MessageBoxIndex(this, QMessageBox::Information, Text("SID_GUI_UNINSTALL_UNABLE_TO_REBOOT"),
                            Text("SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL"), {Text("SID_GUI_OK")});
        }
    }
    accept();
}
