// The install wizard: the form Setup with the install run behind it. It asks
// its questions on its own pages and calls the run's steps directly; of the
// run object's virtual operations it replaces only the destructor.
//
// Construction runs the start-up checks. A failed check leaves only the
// Welcome and InstallComplete pages: Next shows the result, Finish closes.
// Otherwise the pages follow the kind of run (new installation, upgrade
// keeping the settings, new installation over a previous version) up to the
// summary, whose Next starts the install on a worker thread.
//
// Result(): the run's result code, 100 while nothing has failed; 113 once
// the user cancelled or closed the wizard before its end.
//
// Message texts come from the run's language file (UTF-8). Every 8-bit text
// of the system (host names, directories, program groups, passwords) is
// UTF-8 too, so a typed character always survives.
//
// GUI thread only, but for the install worker, which reaches the wizard only
// through its argument record and the progress proxy.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "foundation/ccthread.h"
#include "kiv/kivresult.h"
#include "setup/installation.h"
#include "wizards/setupform.h"

class CommandLine;
class DirectoryDialog;
class GuiProgressProxy;
class MultiPurposeDisplay_Impl;
class ODXMBox;
class QCloseEvent;
class QLabel;
class QTimer;

class Setup_Impl : public Setup, public Installation {
    Q_OBJECT

public:
    // main passes the parsed command line (not owned; it must outlive the
    // wizard), no parent, the name "setup", not modal, and a titled window.
    Setup_Impl(CommandLine* commandLine, QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags);
    // Waits for a worker that still runs (it uses the run object and the
    // wizard's records), then frees what the wizard made and ends the run's
    // working files (the temporary install.ini and account files).
    ~Setup_Impl() override;

    // The run's result code (see above).
    int Result() const { return iResult; }

public slots:
    void next() override;
    void back() override;
    // A licence radio button was clicked: Next follows rbLicenseYes.
    void slotCheckNext();
    // The Cancel button.
    void slotUserCancel();
    // The install worker's poll.
    void slotProgressTimeout();
    // Browse: opens the directory chooser without waiting.
    void slotGetTargetDirectory();
    // The chooser accepted a directory (host path): its drive form goes into
    // leTargetDir.
    void slotMakeDirNameChanges(const QString& hostPath);
    // pbReadMe: shows the ReadMe viewer without waiting.
    void slotShowReadMe();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape asks to close the window, as its close button does.
    void escapePressed() override;

private:
    // ---- start-up and navigation ----
    void Init();
    // The start-up checks in order, each while iResult is 100.
    void RunStartupChecks();
    void ReadPreviousAccounts();
    // The pages' texts and titles after successful checks.
    void SetupPages();
    void ConnectControls();
    // The result page shown at once after a failure on a later page; the
    // pages named go first.
    void EndOnResultPage(std::initializer_list<QWidget*> removed);
    void NextOnPrevious();
    void NextOnPasswords();
    void NextOnSettings();
    void NextOnSummary();
    void NextOnInstallProgress();
    // Enables or disables the InstallSettings fields that fix the host name,
    // the ports and the directory.
    void EnableFixedSettings(bool enable);

    // ---- texts and titles ----
    // The key's text from the run's language file.
    QString Text(const char* key);
    void SetupButtons();
    void SetupWelcomePage();
    void SetupLicensePage();
    void SetupPreviousPage();
    void SetupPasswordPage();
    void SetupSettingsPage();
    void SetupSummaryPage();
    void SetupBackupPage();
    void SetupBackupProgressPage();
    void SetupRemovePage();
    void SetupProgressPage();
    void SetupCompletePage();
    void SetTitleKey(QWidget* page, const char* key);
    // flow 1: a new installation over a previous version; 0: keeping the
    // settings.
    void SetStepTitles(int flow);
    void SetupDirectoryDialog();

    // ---- page checks ----
    int LoadLicenseAgreement();
    void InitInstallSettings();
    void FillProgramGroups();
    bool CheckPasswordsMatch();
    void ShowPasswordMismatch(bool adminMatched, bool userMatched);
    bool ConfirmBlankPassword();
    bool CheckMachineName();
    bool CheckPortNumber();
    bool CheckSslPortNumber();
    // The bad-port box; rangeKey names the allowed range.
    void ShowBadPort(const char* rangeKey);
    // Asks whether a well-known port is meant; true for Yes.
    bool ConfirmWellKnownPort();
    int ShowAllPortsInUse();
    bool CheckTargetDirectory();
    bool CheckProgramGroup();
    static bool IsValidGroupName(const QString& name);
    static bool DirectoryExists(const char* path);
    void FillInstallSummary();
    void PrepareReadMe();
    // A message box over the wizard with the texts of the keys.
    int Ask(QMessageBox::Icon icon, const QString& caption, const QString& text, const QStringList& buttons,
            int defaultButton = 0);

    // ---- the install and the result ----
    void PrepareRemovePrevious();
    void StartInstall();
    // The failed start: the result through next() on the current page.
    void FailStart(int result);
    int RegisterInstallRoot();
    int StartInstallThread();
    static uint32_t InstallThread(void* argument);
    bool ConfirmCancelInstall();
    void ShowInstallResult();
    // Stops the poll and waits for the worker; its exit code.
    uint32_t JoinWorker();
    // The install's end: PostInstall on success, else the roll-back; then
    // the result through next() on InstallProgress.
    void EndInstall(int result, int kivCode);
    // The wait cursor is one override, never stacked.
    static void SetWaitCursor();
    static void RestoreCursor();

    struct InstallThreadArgs;

    FILE* ptrLogFile = nullptr;
    MultiPurposeDisplay_Impl* ptrReadMeDisplay = nullptr;
    DirectoryDialog* ptrDirectoryDialog = nullptr;
    QTimer* ptrProgressTimer = nullptr;
    ODXMBox* ptrPreparingBox = nullptr;
    CommandLine* ptrCommandLine = nullptr;
    GuiProgressProxy* ptrProgressProxy = nullptr;
    InstallThreadArgs* ptrInstallArgs = nullptr;
    KIVResultList krlResults;
    int iKivExitCode = 0;
    int iResult = INSTALL_SUCCESS;
    CCHandle hWorkerThread = nullptr;
    // The install worker's last act: set with release order after the
    // worker's last use of the proxy and its record, read with acquire.
    std::atomic<bool> bInstallDone{false};
    bool bDirectoryDialogUsed = false;
    bool bFailed = false;
    bool bPreviousInstall = false;
    bool bKivManagedPrevious = false;
    bool bWizardKeepSettings = true;
    bool bHostNameValid = false;
    bool bPortValid = false;
    bool bSslPortValid = false;
    bool bTargetValid = false;
    bool bGroupValid = false;
    bool bGroupConfirmed = false;
    bool bPreparingBoxUp = true;
    bool bAdminLineFound = false;
    bool bAdminPasswordEmpty = false;
    bool bUserLineFound = false;
    bool bUserPasswordEmpty = false;
    bool bShowPasswordPage = false;
    QString qsAdminPassword;
    QString qsUserPassword;
};
