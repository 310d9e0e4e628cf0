// The install wizard: construction, start-up checks and the navigation.
#include "wizards/setupimpl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <utility>

#include "foundation/ccpath.h"
#include "platform/pathmap.h"
#include "platform/processinfo.h"
#include "setup/changepoint.h"
#include "wizards/directorydialog.h"
#include "wizards/formparts.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/odxmbox.h"
#include "wizards/setupworkers.h"
#include "wizards/toolkittranslation.h"
#include "wizards/updateremove.h"
#include "wizards/wizardbox.h"

namespace {

const Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

}  // namespace

Setup_Impl::Setup_Impl(CommandLine* commandLine, QWidget* parent, const char* name, bool modal,
                       Qt::WindowFlags flags)
    : Setup(parent, name, modal, flags), Installation(commandLine), ptrCommandLine(commandLine) {
    Init();
}

void Setup_Impl::Init() {
    ptrLogFile = GetLogFile();
    SetupButtons();
    helpButton()->hide();
    setNextEnabled(License, false);
    setFinishEnabled(InstallComplete, true);
    setBackEnabled(InstallComplete, false);

    // Before the chooser is made: its toolkit texts are taken then.
    UseToolkitTranslation(GetLanguageCode());
    ptrReadMeDisplay = new MultiPurposeDisplay_Impl(this, nullptr, true, kDialogFlags);
    ptrListDisplay = new MultiPurposeDisplay_Impl(this, nullptr, true, kDialogFlags);
    ptrUpdateRemoveDialog = new UpdateRemove_Impl(this, nullptr, true, kDialogFlags);
    ptrDirectoryDialog = new DirectoryDialog(this, nullptr, true);
    SetupDirectoryDialog();

    RunStartupChecks();
    if (bFailed) {
        for (QWidget* page : {License, Previous, AdminPasswd, InstallSettings, InstallSummary, Setup::Backup,
                              BackupProgress, RemoveSettings, InstallProgress}) {
            removePage(page);
        }
        SetupWelcomePage();
        SetupCompletePage();
        backButton()->hide();
        cancelButton()->hide();
        pbReadMe->hide();
        return;
    }
    SetupPages();
    if (!bPreviousInstall) {
        for (QWidget* page : {Previous, Setup::Backup, BackupProgress, RemoveSettings}) removePage(page);
    }
    setBackEnabled(InstallSettings, true);
    // The progress page ends only with a result of the install's worker.
    setNextEnabled(InstallProgress, false);
    setBackEnabled(InstallProgress, false);
    InitInstallSettings();
    KeepStartupSettings();
    ConnectControls();
}

void Setup_Impl::RunStartupChecks() {
    iResult = CheckInstallPrerequisites();
    if (iResult == INSTALL_SUCCESS) iResult = LoadLicenseAgreement();
    if (iResult == INSTALL_SUCCESS) {
        const int previous = DeterminePreviousInstall();
        if (previous < 0) {
            // The package manager could not say whether the product is
            // installed: taking that for "none" would install over it.
            iResult = INSTALL_ERR_KIV;
        } else {
            bPreviousInstall = previous != 0;
            if (IsDowngrade()) {
                iResult = INSTALL_ERR_DOWNGRADE;
            } else {
                bKivManagedPrevious = IsKivUpgrade() != 0;
                if (bPreviousInstall) ReadPreviousAccounts();
                if (IsVersion20()) iResult = UPGRADE_INSTALL_NOT_POSSIBLE;
            }
        }
    }
    if (iResult != INSTALL_SUCCESS) {
        bFailed = true;
        return;
    }
    bShowPasswordPage = !bAdminLineFound || bAdminPasswordEmpty || (bUserLineFound && bUserPasswordEmpty);
}

void Setup_Impl::ReadPreviousAccounts() {
    // The run's own reading: its install steps set the missing passwords by it.
    ReadAccounts();
    bAdminLineFound = AdminExists();
    bAdminPasswordEmpty = AdminPasswordBlank();
    bUserLineFound = UserAccountExists();
    bUserPasswordEmpty = UserPasswordBlank();
}

void Setup_Impl::SetupPages() {
    SetupWelcomePage();
    SetupLicensePage();
    SetupPreviousPage();
    SetupPasswordPage();
    SetupSettingsPage();
    SetupSummaryPage();
    SetupBackupPage();
    SetupBackupProgressPage();
    if (bPreviousInstall) SetupRemovePage();
    SetupProgressPage();
    SetupCompletePage();
}

void Setup_Impl::ConnectControls() {
    LabelFollowsField(lblMachineName, leMachineName);
    LabelFollowsField(lblPortNumber, lePortNumber);
    LabelFollowsField(lblSSLPort, leSSLPort);
    LabelFollowsField(lblTargetDir, leTargetDir);
    LabelFollowsField(lblProgramGroup, cbProgramGroups);
    connect(rbLicenseYes, &QRadioButton::clicked, this, &Setup_Impl::slotCheckNext);
    connect(rbLicenseNo, &QRadioButton::clicked, this, &Setup_Impl::slotCheckNext);
    connect(pbBrowse, &QPushButton::clicked, this, &Setup_Impl::slotGetTargetDirectory);
    connect(pbReadMe, &QPushButton::clicked, this, &Setup_Impl::slotShowReadMe);
    disconnect(cancelButton(), &QPushButton::clicked, this, &QDialog::reject);
    connect(cancelButton(), &QPushButton::clicked, this, &Setup_Impl::slotUserCancel);
    // The preparing box gives way as soon as a bar shows work, not at the
    // next poll, which a short install may have left behind at 99 %.
    for (QProgressBar* bar : {pbarInstall, pbarRemove}) {
        connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
            if (bPreparingBoxUp && value >= 1 && ptrPreparingBox != nullptr) ptrPreparingBox->hide();
        });
    }
    // However the result page is reached, only Finish leaves it.
    connect(this, &WizardShell::selected, this, [this] {
        if (currentPage() != InstallComplete) return;
        cancelButton()->hide();
        backButton()->hide();
        // Boxes of the run may have come and gone: the keys come here.
        ReturnFocus();
    });
}

void Setup_Impl::EnableFixedSettings(bool enable) {
    // Their labels follow them.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{leMachineName, lePortNumber, leSSLPort, leTargetDir, pbBrowse}) {
        widget->setEnabled(enable);
    }
}

void Setup_Impl::next() {
    QWidget* page = currentPage();
    if (page == Welcome) {
        if (bFailed) {
            cancelButton()->hide();
            ShowInstallResult();
        } else {
            delete ptrPreparingBox;  // Back to Welcome and Next again
            ptrPreparingBox = new ODXMBox(this, nullptr, true, kDialogFlags);
            ptrPreparingBox->setWindowTitle(Text("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_TITLE"));
            ptrPreparingBox->lblBody->setText(Text("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL"));
        }
        Setup::next();
    } else if (page == License) {
        // The package manager's root already names the directory: host
        // name, ports and directory are fixed.
        if (IsKivRootForced()) EnableFixedSettings(false);
        Setup::next();
    } else if (page == Previous) {
        NextOnPrevious();
    } else if (page == AdminPasswd) {
        NextOnPasswords();
    } else if (page == InstallSettings) {
        NextOnSettings();
    } else if (page == InstallSummary) {
        NextOnSummary();
    } else if (page == InstallProgress) {
        NextOnInstallProgress();
    } else if (page == RemoveSettings) {
        NextOnRemoveSettings();
    } else if (page == Setup::Backup && !bFailed) {
        NextOnBackup();
    } else if (page == BackupProgress && !bFailed) {
        NextOnBackupProgress();
    } else if (bFailed && page != InstallComplete) {
        // A failed start of the install is never retried.
        ShowInstallResult();
        setAppropriate(InstallProgress, false);
        Setup::next();
    } else {
        Setup::next();
    }
}

void Setup_Impl::NextOnPrevious() {
    GetPreviousPort();
    GetPreviousSslPort();
    const bool keep = !rbNew->isChecked();
    if (!keep && Ask(QMessageBox::Warning, Text("SID_GUI_WARNING_TITLE"), Text("SID_SETTINGS_WARNING"),
                     {Text("SID_GUI_CONTINUE"), Text("SID_GUI_CANCEL")}) != 0) {
        iResult = INSTALL_USER_CANCEL;
        return;
    }
    iResult = INSTALL_SUCCESS;
    // The user may come back here from the other choice: every fact of the
    // kind of run follows the choice made now, never an earlier one.
    bWizardKeepSettings = keep;
    // Passwords come only from the password page after this choice.
    qsAdminPassword.clear();
    qsUserPassword.clear();
    DeleteWorkingAccountFiles();
    if (keep) {
        UsePreviousAccountFiles();
        RestoreKeptSettings();
    } else {
        SetPort(8000);
        SetSslPort(8443);
        // A new account set: this run's own working files, never files
        // beside the program (the medium may be read-only or shared).
        UseWorkingAccountFiles();
    }
    SetupPasswordPage();
    SetStepTitles(keep ? 0 : 1);
    // page            new          keep
    // AdminPasswd     yes          when the kept accounts need a password
    // InstallSettings yes          only for an installation of another kind
    // Backup(+Progr.) yes          only for an installation of another kind
    // RemoveSettings  managed one  no
    setAppropriate(AdminPasswd, !keep || bShowPasswordPage);
    for (QWidget* page : {InstallSettings, Setup::Backup, BackupProgress}) {
        setAppropriate(page, !keep || !bKivManagedPrevious);
    }
    setAppropriate(RemoveSettings, !keep && bKivManagedPrevious);
    if (!keep) {
        EnableFixedSettings(true);
        cbProgramGroups->setEnabled(true);
    } else if (bKivManagedPrevious) {
        FillInstallSummary();
    } else {
        EnableFixedSettings(false);
        cbProgramGroups->setEnabled(false);
        leTargetDir->setEnabled(true);
        pbBrowse->setEnabled(true);
    }
    Setup::next();
}

void Setup_Impl::UsePreviousAccountFiles() {
    CCPath auth(GetPreviousTargetDirectory());
    auth.Append("auth");
    SetLocalUsersPath(auth);
    CCPath framework(GetPreviousTargetDirectory());
    framework.Append("doc\\plugins\\framework");
    SetFrameworkIniPath(framework);
}

void Setup_Impl::RemoveCreatedTargets() {
    // Only what this run made, and only while nothing was put into it: the
    // same scope as the roll-back of a run that fails.
    for (int i = 0; i < cslCreatedTargets.Length(); ++i) {
        const CCPath created(cslCreatedTargets.GetAt(i));
        if (created.IsDirectory() && IsDirEmpty(created) && zqsetup::ChangePoint("rmdir", created.FullPath()) == 0) {
            created.Remove();
        }
    }
    cslCreatedTargets.RemoveAll();
}

void Setup_Impl::KeepStartupSettings() {
    keptSettings.ccsHostname = GetHostname();
    keptSettings.iPort = GetPort();
    keptSettings.iSslPort = GetSslPort();
    keptSettings.ccsTargetDirectory = GetTargetDirectory();
    if (GetProgramGroup() != nullptr) keptSettings.ccsProgramGroup = GetProgramGroup();
}

void Setup_Impl::RestoreKeptSettings() {
    SetHostname(keptSettings.ccsHostname.GetString());
    SetPort(keptSettings.iPort);
    SetSslPort(keptSettings.iSslPort);
    SetTargetDirectory(keptSettings.ccsTargetDirectory.GetString());
    if (keptSettings.ccsProgramGroup.Length() > 0) SetProgramGroup(keptSettings.ccsProgramGroup.GetString());
    leMachineName->setText(QString::fromUtf8(GetHostname()));
    lePortNumber->setText(QString::number(GetPort()));
    leSSLPort->setText(QString::number(GetSslPort()));
    leTargetDir->setText(QString::fromUtf8(GetTargetDirectory()));
    cbProgramGroups->setCurrentIndex(0);
}

void Setup_Impl::NextOnPasswords() {
    if (!CheckPasswordsMatch()) {
        // Both fields of a mismatched pair were cleared: typing starts again
        // in the first one shown.
        (leAdminPasswd->isHidden() ? leUserPasswd : leAdminPasswd)->setFocus();
        return;
    }
    if (!ConfirmBlankPassword()) return;
    if (!bWizardKeepSettings || !bAdminLineFound || bAdminPasswordEmpty) qsAdminPassword = leAdminPasswd->text();
    if (bUserLineFound && bUserPasswordEmpty) qsUserPassword = leUserPasswd->text();
    Setup::next();
}

void Setup_Impl::NextOnSettings() {
    iResult = INSTALL_SUCCESS;
    bHostNameValid = CheckMachineName();
    bPortValid = CheckPortNumber();
    if (iResult == INSTALL_SUCCESS) bSslPortValid = CheckSslPortNumber();
    if (iResult == INSTALL_SUCCESS) {
        bTargetValid = CheckTargetDirectory();
        bGroupValid = CheckProgramGroup();
    }
    if (iResult != INSTALL_SUCCESS) {
        // No free port or no usable directory: nothing has changed yet.
        EndOnResultPage({InstallSummary, InstallProgress, Setup::Backup, BackupProgress, RemoveSettings});
        return;
    }
    if (bHostNameValid && bPortValid && bSslPortValid && bTargetValid && bGroupValid) {
        FillInstallSummary();
        Setup::next();
        return;
    }
    // The user types the refused entry again: the first refused field takes
    // the keys with its text selected.
    const std::pair<bool, QLineEdit*> fields[] = {
        {bHostNameValid, leMachineName}, {bPortValid, lePortNumber}, {bSslPortValid, leSSLPort},
        {bTargetValid, leTargetDir},     {bGroupValid, cbProgramGroups->lineEdit()},
    };
    for (const auto& [valid, field] : fields) {
        if (valid || field == nullptr) continue;
        FocusRefusedField(field);
        break;
    }
}

void Setup_Impl::FocusRefusedField(QLineEdit* field) {
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    if (QApplication::focusWidget() == field) return;
    // The window is made active again only once the box has gone, and the
    // field's focus then comes back without its selection: it is selected
    // again when the keys arrive (or forgotten when they go elsewhere).
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        qApp, &QApplication::focusChanged, field,
        [field, connection](QWidget*, QWidget* now) {
            if (now == field) field->selectAll();
            QObject::disconnect(*connection);
        },
        Qt::QueuedConnection);
}

void Setup_Impl::EndOnResultPage(std::initializer_list<QWidget*> removed) {
    RemoveCreatedTargets();
    for (QWidget* page : removed) removePage(page);
    backButton()->hide();
    cancelButton()->hide();
    lblInstallationStatus->setText(Text("SID_GUI_INSTALL_STATUS"));
    pbReadMe->hide();
    ShowInstallResult();
    showPage(InstallComplete);
}

void Setup_Impl::NextOnSummary() {
    if (bFailed) {
        ShowInstallResult();
        setAppropriate(InstallProgress, false);
        Setup::next();
        return;
    }
    if (!bPreviousInstall || (bKivManagedPrevious && bWizardKeepSettings)) {
        StartInstall();
        return;
    }
    if (bKivManagedPrevious) {
        // What goes with the previous version depends on the target just
        // chosen. Turned down (or not known), the page stays: the user may
        // choose the previous directory, or keep the settings.
        const InstallResult asked = ConfirmReplacement(replacementPlan);
        iResult = asked;
        if (asked != INSTALL_SUCCESS) return;
    }
    Setup::next();
}

void Setup_Impl::back() {
    if (rbBackupNo->isChecked() && currentPage() == InstallSettings && indexOf(Setup::Backup) >= 0) {
        showPage(Setup::Backup);
        return;
    }
    Setup::back();
}

void Setup_Impl::slotCheckNext() {
    if (currentPage() != License) return;
    if (rbLicenseNo->isChecked()) setNextEnabled(License, false);
    if (rbLicenseYes->isChecked()) setNextEnabled(License, true);
}

void Setup_Impl::slotUserCancel() {
    QWidget* page = currentPage();
    // The result page shows the run's one result; nothing rewrites it.
    if (page == InstallComplete) return;
    if (page == BackupProgress && backupWorker.GetRecord() != nullptr) {
        // The copy stops within a moment (it asks between the slices of a
        // large file); its poll removes what it made and shows the result.
        bBackupCancelled = true;
        if (ptrProgressProxy != nullptr) ptrProgressProxy->SetCancelled(true);
        cancelButton()->setEnabled(false);
        return;
    }
    if (page == InstallProgress) {
        // The worker sees the flag at its next step and ends with a cancel;
        // its poll finishes the run.
        if (!ConfirmCancelInstall()) return;
        bCancelConfirmed = true;
        if (ptrProgressProxy != nullptr) ptrProgressProxy->SetCancelled(true);
        // The install may have completed while the question was up; its
        // result then stands, and the page says the cancel came too late.
        if (bInstallEnded && iResult == INSTALL_SUCCESS) ShowCancelTooLate();
        return;
    }
    // A cancel is a cancel on every page, the licence page with either
    // answer selected included: the run did not end for want of agreement.
    EndBeforeInstall(INSTALL_USER_CANCEL);
}

void Setup_Impl::EndBeforeInstall(int result) {
    // A start-up failure is the run's result even when the window goes
    // before it was shown.
    if (!bFailed) iResult = result;
    RemoveCreatedTargets();
    if (IsUpgrade()) {
        const CCPath previous(GetPreviousTargetDirectory());
        ServiceControl("-install", previous);
        ServiceControl("-start", previous);
    } else {
        // The start-up checks or the port check may have stopped the
        // service of the package manager's root.
        RestartStoppedService();
    }
    EndRunRecord();
    ShowInstallResult();
    pbReadMe->hide();
    cancelButton()->hide();
    backButton()->hide();
    RestoreCursor();
    showPage(InstallComplete);
}

void Setup_Impl::closeEvent(QCloseEvent* event) {
    QWidget* page = currentPage();
    if (page == InstallProgress || page == BackupProgress) {
        slotUserCancel();
        event->ignore();
        return;
    }
    if (page == RemoveSettings) {
        // The previous version is being removed: stopping now would leave
        // neither version.
        RestoreCursor();
        ShowRemoveCannotCancel();
        SetWaitCursor();
        event->ignore();
        return;
    }
    // Before the install, Escape and the close button end the run as Cancel
    // does, result and log line included.
    if (page != InstallComplete) EndBeforeInstall(INSTALL_USER_CANCEL);
    Setup::closeEvent(event);
}

void Setup_Impl::escapePressed() { close(); }

void Setup_Impl::ShowRemoveCannotCancel() {
    Ask(QMessageBox::Critical, Text("SID_GUI_WARNING_TITLE"), Text("SID_REMOVE_CANCEL"), {Text("SID_GUI_OK")});
}

void Setup_Impl::slotGetTargetDirectory() {
    bDirectoryDialogUsed = true;
    // The chooser opens where the field points: the directory, or its
    // nearest existing parent, else C:\ (never the medium's directory).
    CCString start("C:\\");
    const QByteArray typed = leTargetDir->text().trimmed().toUtf8();
    if (!typed.isEmpty()) {
        const CCString full = FullPathFromStart(typed.constData());
        CCStringList levels;
        CCPath(full.GetString()).GetAncestors(levels);
        for (int i = 0; i < levels.Length(); ++i) {
            if (IsFullPath(levels.GetAt(i)) && CCPath(levels.GetAt(i)).IsDirectory()) {
                start = levels.GetAt(i);
                break;
            }
        }
    }
    ptrDirectoryDialog->setDirectory(QString::fromStdString(zqplat::ToHostPath(start.GetString())));
    ShowOverWizard(ptrDirectoryDialog);
}

void Setup_Impl::slotMakeDirNameChanges(const QString& hostPath) {
    if (!bDirectoryDialogUsed) return;
    QString path = hostPath;
    if (path.isEmpty()) path = ptrDirectoryDialog->directory().absolutePath();
    if (path.isEmpty()) return;
    // The chooser speaks host paths; the field holds the drive form.
    const std::string drivePath = zqplat::FromHostPath(path.toStdString());
    leTargetDir->setText(QString::fromUtf8(CCPath(drivePath.c_str()).FullPath()));
}
