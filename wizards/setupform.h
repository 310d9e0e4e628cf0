// The install wizard's form: the eleven pages of the install wizard with
// their widgets, layouts, pictures and English design texts, and nothing
// else. It makes no connections and holds no logic; the wizard logic derives
// from it and reaches every widget through the public members, which bear
// the widgets' object names (that is the form's interface).
//
// Pages, in order: Welcome, License, Previous, AdminPasswd, InstallSettings,
// InstallSummary, Backup, BackupProgress, RemoveSettings, InstallProgress,
// InstallComplete. Each starts with a white header band (logo and title).
// RemoveSettings has no page layout: its content sits in a fixed 502x297
// area at the page's top-left corner whatever the wizard's size.
//
// The four password fields start with normal echo; the wizard logic switches
// them. No widget is disabled, hidden, limited or validated here.
//
// GUI thread only.
#pragma once

#include <QPixmap>

#include "wizards/wizardshell.h"

class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

class Setup : public WizardShell {
    Q_OBJECT

public:
    // Builds every page and adds it with its design title; the wizard is
    // named "Setup" unless name is given, modal as asked, and sized 504x421
    // or larger where its minimum size hint needs it.
    explicit Setup(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                   Qt::WindowFlags flags = {});
    ~Setup() override;

    // The widgets, page by page in the order they are made. The button
    // groups (bg...) are borderless frames whose radio buttons are exclusive
    // as siblings; the multi-line edits (mle...) wrap at their width.
    QWidget* Welcome = nullptr;
    QFrame* frameWelcome = nullptr;
    QLabel* pmlWelcomeLogo = nullptr;
    QLabel* lblWelcome = nullptr;
    QLabel* lblAction = nullptr;

    QWidget* License = nullptr;
    QFrame* frameLicense = nullptr;
    QLabel* pmlLicenseLogo = nullptr;
    QLabel* lblLicense = nullptr;
    QPlainTextEdit* mleLicense = nullptr;
    QFrame* bgLicenseYesNo = nullptr;
    QLabel* lblAccept = nullptr;
    QRadioButton* rbLicenseYes = nullptr;
    QRadioButton* rbLicenseNo = nullptr;

    QWidget* Previous = nullptr;
    QFrame* framePrevious = nullptr;
    QLabel* pmlPreviousLogo = nullptr;
    QLabel* lblPrevious = nullptr;
    QLabel* lblUpgradeChoice = nullptr;
    QFrame* bgUpgradeType = nullptr;
    QRadioButton* rbKeep = nullptr;
    QRadioButton* rbNew = nullptr;

    QWidget* AdminPasswd = nullptr;
    QFrame* frameInstallSettings = nullptr;
    QLabel* pmlAdminPasswd = nullptr;
    QLabel* lblAdminPasswdTitle = nullptr;
    QLabel* lblAdminRequire = nullptr;
    QLabel* lblUserRequire = nullptr;
    QLabel* lblAdminName = nullptr;
    QLabel* lblAdminConfirm = nullptr;
    QLabel* lblAdminPasswd = nullptr;
    QLineEdit* leAdminPasswd = nullptr;
    QLineEdit* leAdminConfirm = nullptr;
    QLabel* lblUserName = nullptr;
    QLabel* lblUserPasswd = nullptr;
    QLineEdit* leUserPasswd = nullptr;
    QLineEdit* leUserConfirm = nullptr;
    QLabel* lblUserConfirm = nullptr;

    QWidget* InstallSettings = nullptr;
    QFrame* frameInstallSettings_2 = nullptr;
    QLabel* pmlInstallSettings = nullptr;
    QLabel* lblSettings = nullptr;
    QLabel* lblProgramGroup = nullptr;
    QLabel* lblMachineName = nullptr;
    QLineEdit* lePortNumber = nullptr;
    QLabel* lblPortNumber = nullptr;
    QLineEdit* leTargetDir = nullptr;
    QPushButton* pbBrowse = nullptr;
    QComboBox* cbProgramGroups = nullptr;
    QLineEdit* leSSLPort = nullptr;
    QLabel* lblTargetDir = nullptr;
    QLabel* lblSSLPort = nullptr;
    QLineEdit* leMachineName = nullptr;

    QWidget* InstallSummary = nullptr;
    QFrame* frameSummary = nullptr;
    QLabel* pmlSummaryLogo = nullptr;
    QLabel* lblSummary = nullptr;
    QPlainTextEdit* mleSummary = nullptr;
    QLabel* lblSatisfied = nullptr;

    QWidget* Backup = nullptr;
    QFrame* frameBackup = nullptr;
    QLabel* pmlBackupLogo = nullptr;
    QLabel* lblBackup = nullptr;
    QFrame* bgBackupYesNo = nullptr;
    QLabel* lblBackupChoice = nullptr;
    QRadioButton* rbBackupYes = nullptr;
    QRadioButton* rbBackupNo = nullptr;

    QWidget* BackupProgress = nullptr;
    QFrame* frameBackupProgress = nullptr;
    QLabel* pmlBackupProLogo = nullptr;
    QLabel* lblBackupProgress = nullptr;
    QLabel* lblBackingUp = nullptr;
    QProgressBar* pbarBackup = nullptr;

    // Its content lies in a child widget named "Layout34_2", not a member.
    QWidget* RemoveSettings = nullptr;
    QFrame* frameRemoveSettings = nullptr;
    QLabel* pmlRemoveProLogo = nullptr;
    QLabel* lblRemoveProgress = nullptr;
    QLabel* lblRemoving = nullptr;
    QProgressBar* pbarRemove = nullptr;

    QWidget* InstallProgress = nullptr;
    QFrame* frameInstallationProgress = nullptr;
    QLabel* pmlInstallationProLogo = nullptr;
    QLabel* lblInstallationProgress = nullptr;
    QLabel* lblInstalling = nullptr;
    QProgressBar* pbarInstall = nullptr;

    QWidget* InstallComplete = nullptr;
    QFrame* frameInstallComplete = nullptr;
    QLabel* pmlInstallCompleteLogo = nullptr;
    QLabel* lblInstallComplete = nullptr;
    QLabel* lblInstallationStatus = nullptr;
    QPlainTextEdit* mleInstallComplete = nullptr;
    QPushButton* pbReadMe = nullptr;

protected:
    // The layouts, named as their object names; the button groups' inner
    // layouts have no object name.
    QVBoxLayout* WelcomeLayout = nullptr;
    QVBoxLayout* Layout31 = nullptr;
    QHBoxLayout* frameWelcomeLayout = nullptr;
    QHBoxLayout* Layout41 = nullptr;

    QVBoxLayout* LicenseLayout = nullptr;
    QVBoxLayout* Layout32 = nullptr;
    QHBoxLayout* frameLicenseLayout = nullptr;
    QHBoxLayout* bgLicenseYesNoLayout = nullptr;

    QVBoxLayout* PreviousLayout = nullptr;
    QVBoxLayout* Layout30 = nullptr;
    QHBoxLayout* framePreviousLayout = nullptr;
    QHBoxLayout* Layout21 = nullptr;
    QGridLayout* bgUpgradeTypeLayout = nullptr;

    QGridLayout* AdminPasswdLayout = nullptr;
    QVBoxLayout* layout42 = nullptr;
    QHBoxLayout* frameInstallSettingsLayout = nullptr;
    QVBoxLayout* layout41 = nullptr;
    QHBoxLayout* layout40 = nullptr;
    QVBoxLayout* layout39 = nullptr;
    QVBoxLayout* layout36 = nullptr;
    QGridLayout* layout35 = nullptr;
    QVBoxLayout* layout38 = nullptr;
    QGridLayout* layout37 = nullptr;

    QGridLayout* InstallSettingsLayout = nullptr;
    QVBoxLayout* Layout34 = nullptr;
    QHBoxLayout* frameInstallSettingsLayout_2 = nullptr;
    QHBoxLayout* Layout33 = nullptr;
    QGridLayout* Layout32_2 = nullptr;

    QVBoxLayout* InstallSummaryLayout = nullptr;
    QVBoxLayout* Layout38 = nullptr;
    QHBoxLayout* frameSummaryLayout = nullptr;
    QHBoxLayout* Layout59 = nullptr;

    QVBoxLayout* BackupLayout = nullptr;
    QVBoxLayout* Layout33_2 = nullptr;
    QHBoxLayout* frameBackupLayout = nullptr;
    QHBoxLayout* bgBackupYesNoLayout = nullptr;

    QVBoxLayout* BackupProgressLayout = nullptr;
    QVBoxLayout* Layout34_2 = nullptr;
    QHBoxLayout* frameBackupProgressLayout = nullptr;
    QHBoxLayout* Layout62 = nullptr;
    QHBoxLayout* Layout41_2 = nullptr;

    QVBoxLayout* Layout34_2_2 = nullptr;
    QHBoxLayout* frameRemoveSettingsLayout = nullptr;
    QHBoxLayout* Layout62_2 = nullptr;
    QHBoxLayout* Layout41_3 = nullptr;

    QVBoxLayout* InstallProgressLayout = nullptr;
    QVBoxLayout* Layout24 = nullptr;
    QHBoxLayout* frameInstallationProgressLayout = nullptr;
    QHBoxLayout* Layout23 = nullptr;
    QHBoxLayout* Layout41_2_2 = nullptr;

    QVBoxLayout* InstallCompleteLayout = nullptr;
    QVBoxLayout* Layout148 = nullptr;
    QHBoxLayout* frameInstallCompleteLayout = nullptr;
    QHBoxLayout* Layout58 = nullptr;
    QHBoxLayout* Layout146 = nullptr;
    QHBoxLayout* Layout56 = nullptr;

protected slots:
    // Sets the English design texts: caption, page titles, widget texts.
    // Called once by the constructor.
    virtual void languageChange();

private:
    void BuildWelcome();
    void BuildLicense();
    void BuildPrevious();
    void BuildAdminPasswd();
    void BuildInstallSettings();
    void BuildInstallSummary();
    void BuildBackup();
    void BuildBackupProgress();
    void BuildRemoveSettings();
    void BuildInstallProgress();
    void BuildInstallComplete();
    void SetTabOrder();

    QPixmap iconPixmap_;
    QPixmap logoPixmap_;
};
