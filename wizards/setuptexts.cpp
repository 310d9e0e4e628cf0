// The install wizard's texts: every widget's key, the password page's rules
// and the step titles by the kind of run.
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "foundation/ccstring.h"
#include "wizards/directorydialog.h"
#include "wizards/setupimpl.h"

// LoadString fills a CCString with the text for key under the locale path. The bytes are read as
// UTF-8, and the QString holds its own copy, so nothing returned depends on the local string.
QString Setup_Impl::Text(const char* key) {
    CCString text;
    LoadString(text, key, GetLocPath());
    return QString::fromUtf8(text.GetString());
}

// A null key blanks the title and never reaches Text. StepTitleKey returns null for a page that is
// off the current path, so its result can be passed in unchecked.
void Setup_Impl::SetTitleKey(QWidget* page, const char* key) {
    setTitle(page, key == nullptr ? QString() : Text(key));
}

void Setup_Impl::SetupButtons() {
    setWindowTitle(Text("SID_PROGRAM_SETUP"));
    cancelButton()->setText(Text("SID_GUI_CANCEL"));
    backButton()->setText(Text("SID_GUI_BACK"));
    nextButton()->setText(Text("SID_GUI_NEXT"));
    finishButton()->setText(Text("SID_GUI_FINISH"));
}

// Welcome is not a counted step: StepTitleKey knows no key for it, and SetStepTitles leaves it
// out, so its title is blanked here directly.
void Setup_Impl::SetupWelcomePage() {
    lblWelcome->setText(Text("SID_WELCOME"));
    lblAction->setText(Text("SID_GUI_INSTALL_DESCRIPTION"));
    setTitle(Welcome, QString());
}

// The title follows bWizardKeepSettings as it stands at this call; SetStepTitles writes it again
// for an explicit choice.
void Setup_Impl::SetupLicensePage() {
    SetTitleKey(License, StepTitleKey(License, bWizardKeepSettings));
    lblLicense->setText(Text("SID_GUI_INSTALL_LICENSE"));
    lblAccept->setText(Text("SID_ACCEPT_LICENSE"));
    rbLicenseNo->setText(Text("SID_GUI_NO"));
    rbLicenseYes->setText(Text("SID_GUI_YES"));
}

void Setup_Impl::SetupPreviousPage() {
    SetTitleKey(Previous, StepTitleKey(Previous, bWizardKeepSettings));
    lblPrevious->setText(Text("SID_GUI_UPGRADE"));
    lblUpgradeChoice->setText(Text("SID_UPGRADE_CHOICE"));
    // "%s  %s%s%s": two blanks after the choice, its description in brackets.
    const QString open = Text("SID_OPAREN");
    // The brackets are texts of their own, so a label is joined from five parts: choice, two
    // blanks, opening bracket, description, closing bracket.
    const QString close = Text("SID_CPAREN");
    rbKeep->setText(Text("SID_GUI_UPGRADE_RBKEEP") + "  " + open + Text("SID_GUI_UPGRADE_RBKEEP_DESC") + close);
    rbNew->setText(Text("SID_GUI_UPGRADE_RBNEW") + "  " + open + Text("SID_GUI_UPGRADE_RBNEW_DESC") + close);
}

// Decides which account rows the page shows. All rows are hidden first, then the administrator's,
// the user's, both or neither come back, depending on bWizardKeepSettings and on what was found of
// the existing accounts.
void Setup_Impl::SetupPasswordPage() {
    SetTitleKey(AdminPasswd, StepTitleKey(AdminPasswd, bWizardKeepSettings));
    lblAdminPasswdTitle->setText(Text("SID_GUI_PASSWD_TITLE"));
    for (QLineEdit* field : {leAdminPasswd, leAdminConfirm, leUserPasswd, leUserConfirm}) {
        field->setEchoMode(QLineEdit::Password);
    }
    // Held in named lists because each group is walked more than once: hidden here, shown further
    // down. A widget added to a group must be in its list, or it stays on screen when the group is
    // hidden.
    const std::initializer_list<QWidget*> admin = {lblAdminRequire, lblAdminName, lblAdminPasswd,
                                                   lblAdminConfirm, leAdminPasswd, leAdminConfirm};
    const std::initializer_list<QWidget*> user = {lblUserRequire, lblUserName, lblUserPasswd,
                                                  lblUserConfirm, leUserPasswd, leUserConfirm};
    // Hiding comes before any condition, so rows shown by an earlier call cannot remain when the
    // choice has changed.
    for (QWidget* widget : admin) widget->hide();
    for (QWidget* widget : user) widget->hide();
    lblAdminName->setText(Text("SID_GUI_ACCOUNT_NAME") + "  " + Text("SID_ADMIN"));
    lblAdminPasswd->setText(Text("SID_GUI_ADMIN_PASSWD_LABEL"));
    lblAdminConfirm->setText(Text("SID_FRAMEWORK_PASSWORD_REPEAT"));

    // Without kept settings only the administrator's rows appear, whatever the found flags say;
    // the return keeps the checks for kept accounts from running.
    if (!bWizardKeepSettings) {
        // A new installation over a previous one: a new account set.
        lblAdminRequire->setText(Text("SID_GUI_ADMIN_PASSWD_REQUIRE"));
        for (QWidget* widget : admin) widget->show();
        return;
    }
    // With kept settings the administrator is asked for when the account line is missing or its
    // password is blank. The missing line decides the text first: line found and password empty
    // gives SID_ADMIN_EXIST_PASSWD_BLANK, no line gives SID_GUI_ADMIN_PASSWD_REQUIRE.
    if (!bAdminLineFound || bAdminPasswordEmpty) {
        lblAdminRequire->setText(Text(!bAdminLineFound ? "SID_GUI_ADMIN_PASSWD_REQUIRE" : "SID_ADMIN_EXIST_PASSWD_BLANK"));
        for (QWidget* widget : admin) widget->show();
    }
    // Unlike the administrator, a missing user line asks for nothing; only an existing user with a
    // blank password does. This check is independent of the one above, so both groups can show
    // together.
    if (bUserLineFound && bUserPasswordEmpty) {
        lblUserRequire->setText(Text("SID_USER_EXIST_PASSWD_BLANK"));
        lblUserName->setText(Text("SID_GUI_ACCOUNT_NAME") + "  " + Text("SID_GUI_USER"));
        lblUserPasswd->setText(Text("SID_GUI_USER_PASSWD_LABEL"));
        lblUserConfirm->setText(Text("SID_FRAMEWORK_PASSWORD_REPEAT"));
        for (QWidget* widget : user) widget->show();
    }
}

// The title is blank when a previous installation with bKivManagedPrevious set is kept, as both of
// those paths have no settings step.
void Setup_Impl::SetupSettingsPage() {
    SetTitleKey(InstallSettings, StepTitleKey(InstallSettings, bWizardKeepSettings));
    lblSettings->setText(Text("SID_GUI_INSTALL_SETTINGS"));
    lblMachineName->setText(Text("SID_COMPUTER_NAME"));
    lblPortNumber->setText(Text("SID_PORT_NUMBER"));
    lblSSLPort->setText(Text("SID_SSL_PORT_NUMBER"));
    lblTargetDir->setText(Text("SID_INSTALL_DIR"));
    lblProgramGroup->setText(Text("SID_PROGRAM_GROUP"));
    pbBrowse->setText(Text("SID_GUI_INSTALL_BROWSE"));
}

void Setup_Impl::SetupSummaryPage() {
    SetTitleKey(InstallSummary, StepTitleKey(InstallSummary, bWizardKeepSettings));
    lblSummary->setText(Text("SID_INSTALL_SUMMARY"));
    lblSatisfied->setText(Text("SID_GUI_INSTALL_SATISFIED"));
}

void Setup_Impl::SetupBackupPage() {
    SetTitleKey(Setup::Backup, StepTitleKey(Setup::Backup, bWizardKeepSettings));
    lblBackup->setText(Text("SID_GUI_BACKUP"));
    lblBackupChoice->setText(Text("SID_BACKUP_CHOICE"));
    rbBackupYes->setText(Text("SID_GUI_YES"));
    rbBackupNo->setText(Text("SID_GUI_NO"));
}

void Setup_Impl::SetupBackupProgressPage() {
    SetTitleKey(BackupProgress, StepTitleKey(BackupProgress, bWizardKeepSettings));
    lblBackupProgress->setText(Text("SID_GUI_BACKUP_PROGRESS"));
    lblBackingUp->setText(Text("SID_BACKUP_UP"));
    pbarBackup->setTextVisible(true);
}

// StartRemoveThread copies lblRemoving's text into the worker's record as its status text, so this
// page must be filled before that worker starts.
void Setup_Impl::SetupRemovePage() {
    SetTitleKey(RemoveSettings, StepTitleKey(RemoveSettings, bWizardKeepSettings));
    // A previous version found in the old versions' list is named in the label and the progress
    // line stays empty; any other gets the general text and a progress caption.
    if (GetOldVersions().Find(GetPreviousVersion()) >= 0) {
        // "%s%s %s": no blank between the text and the product name.
        lblRemoving->setText(Text("SID_REMOVING_PREVIOUS_INSTALL") + Text("SID_PRODUCT_NAME") + " " +
                             QString::fromUtf8(GetPreviousVersion()));
        lblRemoveProgress->setText(QString());
    } else {
        lblRemoving->setText(Text("SID_REMOVING_PREVIOUS_INSTALL"));
        lblRemoveProgress->setText(Text("SID_GUI_INSTALL_PROGRESS"));
    }
    pbarRemove->setTextVisible(true);
}

// This step's number depends on the path: 4 of 5 when settings are kept without a password page, 5
// of 6 for a new installation, 7 of 8 for a replacement.
void Setup_Impl::SetupProgressPage() {
    SetTitleKey(InstallProgress, StepTitleKey(InstallProgress, bWizardKeepSettings));
    lblInstallationProgress->setText(Text("SID_GUI_INSTALL_PROGRESS"));
    lblInstalling->setText(Text("SID_INSTALLING"));
    pbarInstall->setTextVisible(true);
}

void Setup_Impl::SetupCompletePage() {
    SetTitleKey(InstallComplete, StepTitleKey(InstallComplete, bWizardKeepSettings));
    lblInstallComplete->setText(Text("SID_GUI_INSTALL_COMPLETE"));
    lblInstallationStatus->setText(Text("SID_GUI_INSTALL_STATUS"));
    pbReadMe->setText(Text("SID_GUI_INSTALL_VIEW_README"));
}

// Picks one table from the kind of run, then one key from it by page. The choice comes in as keep,
// so SetStepTitles can ask for either answer without touching bWizardKeepSettings. Null means the
// page has no step on that path.
const char* Setup_Impl::StepTitleKey(QWidget* page, bool keep) const {
    // Each path counts the pages it shows, one step each, and each title
    // names its page: the backup's progress is the backup's step, and the
    // removal of the previous version is part of installing. License and
    // Previous come before the choice and carry the titles of keeping the
    // settings until the choice is made.
    struct Path {
        // The tables below are filled by position, so a field added or moved here must be added or
        // moved in each of them. A null entry marks a page the path does not count.
        const char* license;
        const char* previous;
        const char* passwords;
        const char* settings;
        const char* summary;
        const char* backup;
        const char* remove;
        const char* install;
        const char* complete;
    };
    // Six steps: license 1, passwords 2, settings 3, summary 4, install 5, complete 6. In each
    // table the last entry's step equals its total, which is a quick check after a change.
    static const Path kNew = {"SID_NEW_STEP_1_6", nullptr, "SID_NEW_STEP_2_6", "SID_NEW_STEP_3_6",
                              "SID_NEW_STEP_4_6", nullptr, nullptr, "SID_NEW_STEP_5_6", "SID_NEW_STEP_6_6"};
    // Previous takes step 2 and passwords move to 3; with no settings page the summary is still
    // step 4, so the keys from there on are those of a new installation.
    static const Path kKeepWithPasswords = {"SID_NEW_STEP_1_6", "SID_KEEP_STEP_2_6", "SID_KEEP_STEP_3_6",
                                            nullptr, "SID_NEW_STEP_4_6", nullptr, nullptr, "SID_NEW_STEP_5_6",
                                            "SID_NEW_STEP_6_6"};
    // Without the password page the total drops to five, and the summary becomes step 3.
    static const Path kKeep = {"SID_NEW_STEP_1_5", "SID_NEW_STEP_2_5", nullptr, nullptr, "SID_NEW_STEP_3_5",
                               nullptr, nullptr, "SID_NEW_STEP_4_5", "SID_NEW_STEP_5_5"};
    // An installation of another kind kept: its settings page and the
    // backup come too.
    static const Path kKeepOtherWithPasswords = {
        "SID_56UP_STEP_1_8", "SID_56UP_STEP_2_8", "SID_56UP_STEP_3_8", "SID_56UP_STEP_4_8", "SID_56UP_STEP_5_8",
        "SID_56UP_STEP_6_8", nullptr, "SID_56UP_STEP_7_8", "SID_56UP_STEP_8_8"};
    // Seven steps: settings 3, summary 4, backup 5, install 6, complete 7.
    static const Path kKeepOther = {"SID_6XUP_STEP_1_7", "SID_KEEP_STEP_2_7", nullptr, "SID_KEEP_STEP_3_7",
                                    "SID_6XUP_STEP_4_7", "SID_KEEP_STEP_5_7", nullptr, "SID_6XUP_STEP_6_7",
                                    "SID_6XUP_STEP_7_7"};
    // Removal and install share step 7, so the count has no gap when ContinueWithoutBackup skips
    // the removal page and goes straight over the old installation.
    static const Path kReplace = {"SID_56UP_STEP_1_8", "SID_56UP_STEP_2_8", "SID_56UP_STEP_3_8",
                                  "SID_56UP_STEP_4_8", "SID_56UP_STEP_5_8", "SID_56UP_STEP_6_8",
                                  "SID_56UP_STEP_7_8", "SID_56UP_STEP_7_8", "SID_56UP_STEP_8_8"};
    const Path* path = &kNew;
    // Replacement is tested first, so bKivManagedPrevious and bShowPasswordPage matter only when
    // settings are kept. For example, a kept managed installation without a password page uses
    // kKeep, and its summary gets SID_NEW_STEP_3_5. With no previous installation, keep has no
    // effect.
    if (bPreviousInstall && !keep) {
        path = &kReplace;
    } else if (bPreviousInstall && bKivManagedPrevious) {
        path = bShowPasswordPage ? &kKeepWithPasswords : &kKeep;
    } else if (bPreviousInstall) {
        path = bShowPasswordPage ? &kKeepOtherWithPasswords : &kKeepOther;
    }
    if (page == License) return path->license;
    if (page == Previous) return path->previous;
    if (page == AdminPasswd) return path->passwords;
    if (page == InstallSettings) return path->settings;
    if (page == InstallSummary) return path->summary;
    if (page == Setup::Backup || page == BackupProgress) return path->backup;
    if (page == RemoveSettings) return path->remove;
    if (page == InstallProgress) return path->install;
    if (page == InstallComplete) return path->complete;
    return nullptr;
}

// Flow 0 means keeping the settings and 1 replacing them; other values leave the titles alone.
// With a previous installation, flow 1 gives AdminPasswd SID_56UP_STEP_3_8. Pages off the chosen
// path get a blank title, which clears one left from the other choice.
void Setup_Impl::SetStepTitles(int flow) {
    if (flow != 0 && flow != 1) return;
    for (QWidget* page : {License, Previous, AdminPasswd, InstallSettings, InstallSummary, Setup::Backup,
                          BackupProgress, RemoveSettings, InstallProgress, InstallComplete}) {
        SetTitleKey(page, StepTitleKey(page, flow == 0));
    }
}

// ptrDirectoryDialog must exist by now. Each call adds the connections below again, so one call
// per chooser is enough.
void Setup_Impl::SetupDirectoryDialog() {
    // The toolkit's own file dialog names its parts differently from the
    // classic one; the same texts and tips reach them through its own means.
    DirectoryDialog* chooser = ptrDirectoryDialog;
    // The user chooses on the machine the program installs on, in the form
    // the directory field takes, never among the host's directories.
    chooser->KeepToMachine();
    chooser->setLabelText(QFileDialog::LookIn, Text("SID_LOOK_IN"));
    chooser->setLabelText(QFileDialog::FileName, Text("SID_DIRECTORY_NAME"));
    chooser->setLabelText(QFileDialog::FileType, Text("SID_FILE_TYPE"));
    chooser->setLabelText(QFileDialog::Accept, Text("SID_GUI_OPEN"));
    chooser->setLabelText(QFileDialog::Reject, Text("SID_GUI_CANCEL"));
    // The button names are the object names of widgets inside Qt's own file dialog, not names
    // given in this program, so they must match Qt's spelling exactly.
    struct Tip {
        const char* button;
        const char* key;
        // False for the two view buttons: they keep their tips but cannot be used to switch the
        // view.
        bool enabled;
    };
    static const Tip kTips[] = {
        {"toParentButton", "SID_TT_DIR_UP", true},
        {"backButton", "SID_TT_BACK", true},
        {"newFolderButton", "SID_TT_NEWFOLDER", true},
        {"listModeButton", "SID_TT_LISTVIEW", false},
        {"detailModeButton", "SID_TT_DETAILVIEW", false},
    };
    for (const Tip& tip : kTips) {
        auto* button = chooser->findChild<QToolButton*>(QString::fromLatin1(tip.button));
        // findChild returns null when the dialog has no button of that name; only that tip is then
        // skipped.
        if (button == nullptr) continue;
        button->setToolTip(Text(tip.key));
        button->setEnabled(tip.enabled);
    }
    // The dialog keeps ownership of the list, and the pointer is null if no child has this name.
    chooser->ptrFileListBox = chooser->findChild<QWidget*>(QStringLiteral("listView"));
    // This signal comes only with an accepted choice, so cancelling leaves the directory name
    // unchanged; the finished signal below comes in both cases.
    connect(chooser, &QFileDialog::fileSelected, this, &Setup_Impl::slotMakeDirNameChanges);
    // However the chooser was closed, the keys come back to the field it
    // fills.
    connect(chooser, &QDialog::finished, this, [this] {
        // The field takes the focus after ReturnFocus, so it has the last word on where the keys
        // go.
        ReturnFocus();
        leTargetDir->setFocus(Qt::OtherFocusReason);
    });
}
