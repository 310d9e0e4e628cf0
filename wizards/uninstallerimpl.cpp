// The uninstall wizard: construction, texts, the welcome page's Next with
// its warning, Cancel, Escape and close.
#include "wizards/uninstallerimpl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include "foundation/ccpath.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivapi.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/odxmbox.h"
#include "wizards/uninstallthread.h"
#include "wizards/wizardbox.h"

namespace {

const Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

}  // namespace

Uninstaller_Impl::Uninstaller_Impl(CommandLine* commandLine, QWidget* parent, const char* name, bool modal,
                                   Qt::WindowFlags flags)
    : Uninstaller(parent, name, modal, flags),
      Installation(commandLine),
      ptrProgressProxy(std::make_unique<GuiProgressProxy>(pbarUninstall)) {
    SetWizardTexts();
    SetWelcomePageTexts();
    SetProgressPageTexts();
    SetCompletePageTexts();
    helpButton()->hide();
    setFinishEnabled(UninstallComplete, true);
    setBackEnabled(UninstallComplete, false);

    LogText("Acquiring target directory from kiv registry;");
    FindProduct();
    if (bStartFailed) {
        // Next leads straight to the result; Cancel and Finish keep the
        // shell's reject() and accept().
        removePage(UninstallProgress);
        return;
    }
    // The service's command words depend on the installed version.
    ReadVersionFile(GetTargetDirectory());
    ptrWarningDialog = new MultiPurposeDisplay_Impl(this, nullptr, true, kDialogFlags);
    ConnectControls();
}

Uninstaller_Impl::~Uninstaller_Impl() {
    // A worker still running uses its record, the proxy and the status label.
    removalWorker.Wait();
    removalWorker.FreeRecord();
    ptrProgressProxy.reset();
    RestoreCursor();
}

void Uninstaller_Impl::FindProduct() {
    CCString stored;
    if (KIV::GetRegistryValue("ODXROOT", stored) == KIV_ERR_OK) {
        // A relative root would name whatever lies below the start directory.
        ccsKivRoot = StoredRootPath(stored.GetString());
    }
    if (ccsKivRoot.Length() == 0 || !HasServiceExecutable(ccsKivRoot.GetString()) ||
        SetTargetDirectory(ccsKivRoot.GetString()) != INSTALL_SUCCESS) {
        LogText("ZQ Ondara not detected;Uninstall stopped\n");
        FailStart(UNINSTALL_NOT_FOUND);
        return;
    }
    LogText(ccsKivRoot.GetString());
    LogText("\n");
    if (CheckPermissions() != INSTALL_SUCCESS) {
        FailStart(UNINSTALL_FAIL_PERMISSIONS);
        return;
    }
    // A database that cannot be read answers "not installed" for every
    // package: the run would remove nothing and still clean up as if it had.
    KIVResultList installed;
    const int readable = KIV::Query(nullptr, installed, nullptr);
    if (readable != KIV_ERR_OK) {
        LogText("The package database cannot be read;Uninstall stopped\n");
        iKivExitCode = readable;
        FailStart(UNINSTALL_FAILURE);
    }
}

void Uninstaller_Impl::FailStart(int result) {
    bStartFailed = true;
    iResult = result;
}

void Uninstaller_Impl::ConnectControls() {
    connect(rbComplete, &QRadioButton::clicked, this, &Uninstaller_Impl::slotCheckNext);
    connect(rbStandard, &QRadioButton::clicked, this, &Uninstaller_Impl::slotCheckNext);
    disconnect(cancelButton(), &QPushButton::clicked, this, &QDialog::reject);
    connect(cancelButton(), &QPushButton::clicked, this, &Uninstaller_Impl::slotUserCancel);
    // The reboot question comes before the window closes: once the last
    // window is hidden the event loop may end with the question unasked.
    disconnect(finishButton(), &QPushButton::clicked, this, &QDialog::accept);
    connect(finishButton(), &QPushButton::clicked, this, &Uninstaller_Impl::slotOfferReboot);
    FollowBarWithPreparingBox();
}

// ------------------------------------------------------------------ texts

QString Uninstaller_Impl::Text(const char* key) {
    CCString text;
    LoadString(text, key, GetLocPath());
    return QString::fromUtf8(text.GetString());
}

void Uninstaller_Impl::SetWizardTexts() {
    setWindowTitle(Text("SID_GUI_UNINSTALL_TITLE"));
    cancelButton()->setText(Text("SID_GUI_CANCEL"));
    backButton()->setText(Text("SID_GUI_BACK"));
    nextButton()->setText(Text("SID_GUI_NEXT"));
    finishButton()->setText(Text("SID_GUI_FINISH"));
}

void Uninstaller_Impl::SetWelcomePageTexts() {
    setTitle(UninstallWelcome, Text("SID_GUI_UNINSTALL_STEP_1_3"));
    lblUninstall->setText(Text("SID_UNINSTALL_WELCOME"));
    lblUninstallChoice->setText(Text("SID_UNINSTALL_CHOICES"));
    const QString open = Text("SID_OPAREN");
    const QString close = Text("SID_CPAREN");
    lblStandardDesc->setText(open + Text("SID_STANDARD_UNINSTALL_DESC_2") + close);
    lblCompleteDesc->setText(open + Text("SID_COMPLETE_UNINSTALL_DESC") + close);
    rbStandard->setText(Text("SID_GUI_UNINSTALL_STANDARD"));
    rbComplete->setText(Text("SID_GUI_UNINSTALL_COMPLETE"));
}

void Uninstaller_Impl::SetProgressPageTexts() {
    setTitle(UninstallProgress, Text("SID_GUI_UNINSTALL_STEP_2_3"));
    lblUninstallProgress->setText(Text("SID_GUI_UNINSTALL_PROGRESS"));
    lblUninstalling->setText(Text("SID_UNINSTALLING"));
    pbarUninstall->setAlignment(Qt::AlignCenter);
}

void Uninstaller_Impl::SetCompletePageTexts() {
    setTitle(UninstallComplete, Text("SID_GUI_UNINSTALL_STEP_3_3"));
    lblUninstallComplete->setText(Text("SID_GUI_UNINSTALL_COMPLETE_HEADER"));
    lblUninstallStatus->setText(Text("SID_GUI_UNINSTALL_STATUS"));
}

// ------------------------------------------------------------- navigation

void Uninstaller_Impl::next() {
    QWidget* page = currentPage();
    if (page == UninstallWelcome && !bStartFailed) {
        NextOnWelcome();
    } else if (page == UninstallWelcome || page == UninstallProgress) {
        backButton()->hide();
        cancelButton()->hide();
        ShowResults();
        setNextEnabled(UninstallProgress, true);
        Uninstaller::next();
    } else {
        Uninstaller::next();
    }
}

void Uninstaller_Impl::back() { Uninstaller::back(); }

void Uninstaller_Impl::NextOnWelcome() {
    bUnderWay = true;
    setNextEnabled(UninstallWelcome, false);
    setNextEnabled(UninstallProgress, false);
    setBackEnabled(UninstallProgress, false);
    cancelButton()->hide();
    QApplication::processEvents(QEventLoop::AllEvents, 500);
    SetWaitCursor();

    CCPath installIni(GetSourceDirectory());
    installIni.Append("install.ini");
    SetInstallIniPath(installIni.FullPath());
    // Read whole: a value cut at a buffer's end would cut a name in half
    // and leave that package installed without a word.
    ccsUninstallPackages = kNoPackages;
    CCGetProfileString("odx", "uninstall_packages", kNoPackages, &ccsUninstallPackages, GetInstallIniPath());

    // The warning comes before anything changes: the service runs on while
    // the user reads it, and a turned-down warning leaves the machine as it
    // was. Nor does another window come and go around it, so that the
    // window manager hands the keyboard back to the wizard when it closes.
    TakeModeFromButtons();
    PrepareCompleteWarning();
    if (bWarningNeeded) {
        RestoreCursor();
        ExecCompleteWarning();
        SetWaitCursor();
    }
    if (bCompleteCancelled) {
        // Back on the welcome page with Next and Cancel (the warning's
        // cancel gave them back).
        RestoreCursor();
        bUnderWay = false;
        // Next had the focus when it was disabled; the keys come back to the
        // wizard, not to the box that has gone.
        ReturnFocus();
        return;
    }

    delete ptrPreparingBox;
    ptrPreparingBox = new ODXMBox(this, nullptr, true, kDialogFlags);
    ptrPreparingBox->setWindowTitle(Text("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_TITLE"));
    ptrPreparingBox->lblBody->setText(Text("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL"));
    // Placed before it shows: a box moved once up leaves the window
    // manager's frame of its first place behind for a moment.
    ptrPreparingBox->CenterOver(this);
    ShowOverWizard(ptrPreparingBox);

    const CCPath target(GetTargetDirectory());
    ServiceControl("-stop", target);
    ServiceControl("-remove", target);
    bServiceRemoved = true;
    iResult = StartUninstall();
}

void Uninstaller_Impl::TakeModeFromButtons() {
    if (rbComplete->isChecked()) {
        bStandardUninstall = false;
    } else if (rbStandard->isChecked()) {
        bStandardUninstall = true;
    }
}

void Uninstaller_Impl::slotCheckNext() {
    if (currentPage() == UninstallWelcome) TakeModeFromButtons();
}

// ---------------------------------------------------------------- warning

void Uninstaller_Impl::PrepareCompleteWarning() {
    // The texts follow the mode of this Next: a warning turned down and the
    // mode changed must not warn of the other one. The list is the same in
    // both modes, and is made once.
    // standard / complete
    const char* first = bStandardUninstall ? "SID_COMPLETE_UNINSTALL_WARNING2" : "SID_COMPLETE_UNINSTALL_WARNING1";
    const char* second = bStandardUninstall ? "SID_WARNING_REMOVAL" : "SID_COMPLETE_UNINSTALL_WARNING2";
    const char* third = bStandardUninstall ? "SID_WARNING_REMOVAL_NOTE" : "SID_COMPLETE_UNINSTALL_WARNING3";
    const char* question = bStandardUninstall ? "SID_CONTINUE_OR_CANCEL_UNINSTALL" : "SID_GUI_CONTINUE_OR_CANCEL";
    MultiPurposeDisplay_Impl* dialog = ptrWarningDialog;
    dialog->setWindowTitle(Text("SID_GUI_WARNING_TITLE"));
    // "Everything they installed" needs its subject first: the standard
    // texts do not say that the listed applications go.
    const QString lead = bStandardUninstall ? Text("SID_WARNING_OTHER_APPLICATIONS") + "  " : QString();
    dialog->lblPreBox->setText(lead + Text(first) + "  " + Text(second) + "  " + Text(third));
    dialog->lblPostBox->setText(Text(question));
    dialog->pbOk->setText(Text("SID_GUI_CONTINUE"));
    dialog->pbCancel->setText(Text("SID_GUI_CANCEL"));
    if (!bWarningUnprepared) return;
    bWarningUnprepared = false;

    CCDelimitedStringList names;
    names.Split(ccsUninstallPackages.GetString(), ";");
    CCDelimitedStringList others;
    bWarningNeeded = FindOtherApplications(names, others);
    const KIVResultList& applications = GetApplications();
    for (int i = 0; i < applications.Length(); ++i) {
        const KIVResult* application = applications.GetAt(i);
        if (application == nullptr || others.Find(application->name.GetString()) < 0) continue;
        dialog->mleMultiPurpose->insertPlainText("\n" + QString::fromUtf8(application->description.GetString()) +
                                                 "\n");
    }
    dialog->mleMultiPurpose->moveCursor(QTextCursor::Start);

    connect(dialog->pbOk, &QPushButton::clicked, this, &Uninstaller_Impl::slotSetCompleteCancelFalse);
    connect(dialog->pbOk, &QPushButton::clicked, dialog, &QDialog::accept, Qt::UniqueConnection);
    connect(dialog->pbCancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Escape and the dialog's close reject it as its Cancel does: a
    // turned-down warning must never remove the applications it lists.
    connect(dialog, &QDialog::rejected, this, &Uninstaller_Impl::slotSetCompleteCancelTrue);
}

void Uninstaller_Impl::ExecCompleteWarning() {
    ptrWarningDialog->OpenOnCancel();
    ExecOverWizard(ptrWarningDialog);
}

void Uninstaller_Impl::slotSetCompleteCancelTrue() {
    bCompleteCancelled = true;
    setNextEnabled(UninstallWelcome, true);
    cancelButton()->show();
}

void Uninstaller_Impl::slotSetCompleteCancelFalse() { bCompleteCancelled = false; }

// ------------------------------------------------------ cancel and close

void Uninstaller_Impl::RestoreService() {
    if (!bServiceRemoved) return;
    const CCPath target(GetTargetDirectory());
    ServiceControl("-install", target);
    ServiceControl("-start", target);
    bServiceRemoved = false;
}

void Uninstaller_Impl::slotUserCancel() {
    iResult = UNINSTALL_USER_CANCEL;
    backButton()->hide();
    cancelButton()->hide();
    ShowResults();
    RestoreService();
    showPage(UninstallComplete);
}

void Uninstaller_Impl::closeEvent(QCloseEvent* event) {
    // The worker and the preparation use the wizard, its record and its
    // proxy until the poll ends them.
    if (bUnderWay) {
        event->ignore();
        return;
    }
    if (currentPage() == UninstallWelcome) {
        // Leaving before the removal is a cancel: a service the turned-down
        // warning left removed runs again.
        if (!bStartFailed) {
            iResult = UNINSTALL_USER_CANCEL;
            RestoreService();
        }
        SetResultMessage(iResult);
    }
    Uninstaller::closeEvent(event);
}

void Uninstaller_Impl::escapePressed() { close(); }
