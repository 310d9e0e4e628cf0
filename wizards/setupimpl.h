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
// Long work runs on one worker thread at a time: the install, the backup
// copy of an older release, the removal of the previous version, the update
// of packages that block the install and their removal. Each is a
// WizardWorker: a start on the GUI thread, a worker, a record and a 2,000 ms
// poll that joins the worker once its done flag is set. A worker that cannot
// be started ends as its work fails.
//
// GUI thread only, but for the workers, which reach the wizard only through
// their argument records and the progress proxy.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <initializer_list>

#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivresult.h"
#include "setup/installation.h"
#include "wizards/setupform.h"
#include "wizards/waitcursor.h"
#include "wizards/wizardworker.h"

class CommandLine;
class DirectoryDialog;
class GuiProgressProxy;
class MultiPurposeDisplay_Impl;
class ODXMBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class UpdateRemove_Impl;
struct RemoveThreadArgs;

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
    // The polls of the other kinds of work.
    void slotBackupTimeout();
    void slotRemoveTimeout();
    void slotUpdateTimeout();
    void slotRemovePackagesTimeout();
    // The update-or-remove dialog's answers and its proxy widgets.
    void slotSetUpdateRemoveTrue();
    void slotSetUpdateRemoveFalse();
    void slotSetUpdateTrue();
    void slotSetUpdateFalse();
    void slotActivateProxy();
    void slotDeactivateProxy();
    void slotHostAndPort();
    // The list dialog's answers.
    void slotSetDependencyCancelTrue();
    void slotSetDependencyCancelFalse();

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
    // The account files of the previous installation, which a kept
    // installation's accounts are read from and written to.
    void UsePreviousAccountFiles();
    // The settings a kept installation runs with, taken at start-up and put
    // back whenever the Previous page is left with "keep".
    void KeepStartupSettings();
    void RestoreKeptSettings();
    // Removes each target directory this run made that is still empty: a
    // run that ends without installing leaves none behind.
    void RemoveCreatedTargets();
    void NextOnPasswords();
    void NextOnSettings();
    // A refused settings field takes the keys with its text selected.
    void FocusRefusedField(QLineEdit* field);
    void NextOnSummary();
    void NextOnInstallProgress();
    void NextOnBackup();
    void NextOnBackupProgress();
    void NextOnRemoveSettings();
    // What follows the backup question (or the backup) when no backup is
    // made now: the install for a kept installation, else the removal of
    // the previous version (package-manager installation) or the install
    // straight over it. prepareFirst: PrepareRemovePrevious comes before the
    // query of the installed applications.
    void ContinueWithoutBackup(bool prepareFirst);
    void StartRemovePrevious(bool prepareFirst);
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
    // The title key of page on the path the run takes, keeping the settings
    // or not; null for a page that path does not show.
    const char* StepTitleKey(QWidget* page, bool keep) const;
    // flow 1: a new installation over a previous version; 0: keeping the
    // settings. Every page gets the title of that path.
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
    // The box for a target directory that cannot be made; the field is
    // selected for another entry.
    void RefuseTargetDirectory();
    bool CheckProgramGroup();
    static bool IsValidGroupName(const QString& name);
    static bool DirectoryExists(const char* path);
    void FillInstallSummary();
    void PrepareReadMe();
    // A message box over the wizard with the texts of the keys.
    int Ask(QMessageBox::Icon icon, const QString& caption, const QString& text, const QStringList& buttons,
            int defaultButton = 0);

    // ---- the install and the result ----
    // False, with nothing changed, when the run's record could not be written.
    [[nodiscard]] bool PrepareRemovePrevious();
    void StartInstall();
    // The failed start: the result through next() on the current page.
    void FailStart(int result);
    // A run whose record cannot be written stops before its first change
    // (107): nothing to roll back and no service to bring back.
    void EndUnrecorded();
    int RegisterInstallRoot();
    int StartInstallThread();
    static uint32_t InstallThread(void* argument);
    bool ConfirmCancelInstall();
    // Cancel, Escape or the close button before the install: the result
    // (kept when a start-up check failed), the service of a previous version
    // back, the log line and the result page.
    void EndBeforeInstall(int result);
    void ShowInstallResult();
    // A cancel confirmed once the install had completed: the result page
    // and the log say so (once); the result stays.
    void ShowCancelTooLate();
    // The install's end: PostInstall on success, else the roll-back; then
    // the result through next() on InstallProgress.
    void EndInstall(int result, int kivCode);
    // ---- backup and the removal of the previous version ----
    struct BackupThreadArgs;
    int StartBackupThread();
    static uint32_t BackupThread(void* argument);
    void EndBackup(int copyResult);
    // After a cancel during the backup: removes the copy the backup worker
    // made (once; the worker has ended).
    void RemoveCancelledBackup();
    int StartRemoveThread();
    void EndRemovePrevious(int result, int kivCode);

    // ---- packages that block the install ----
    struct UpdateThreadArgs;
    struct RemovePackagesThreadArgs;
    void HandleBlockingPackages(const KIVResultList& results);
    // Whether the user confirmed Cancel during the install's work; it holds
    // for the rest of the run.
    bool CancelConfirmed() const;
    void StartUpdateThread(CCDelimitedStringList& names, const KIVResultList& installResults);
    static uint32_t UpdateThread(void* argument);
    void EndUpdate(int code);
    void StartRemovePackagesThread(const CCStringList& names);
    static uint32_t RemovePackagesThread(void* argument);
    void EndRemovePackages(int code);
    // The install again after the blocking packages were dealt with.
    void RestartInstall();

    // ---- the update-or-remove dialogs ----
    int ShowUpdateOrRemoveDialog(const CCStringList& descriptions);
    int ShowUpdateAndRemoveDialog(const CCStringList& updates, const CCStringList& removals);
    int ShowMustBeRemovedDialog(const CCStringList& names);
    // The list dialog with its texts, Continue and Cancel: 1 on Continue.
    int ExecListDialog(const QString& caption, const QString& preBox, const QString& postBox, const QString& list);
    // A new installation over a version the package manager holds: what
    // its removal takes along besides the product, in the uninstall's
    // warning before anything changes. 1 when the user continued.
    int ConfirmRemoveApplications(CCDelimitedStringList& descriptions) override;
    // Runs a dialog modally with the normal cursor.
    void ExecWithNormalCursor(QDialog* dialog);
    void ConnectListDialog();
    void ShowRemoveCannotCancel();


    struct InstallThreadArgs;

    FILE* ptrLogFile = nullptr;
    MultiPurposeDisplay_Impl* ptrReadMeDisplay = nullptr;
    MultiPurposeDisplay_Impl* ptrListDisplay = nullptr;
    UpdateRemove_Impl* ptrUpdateRemoveDialog = nullptr;
    DirectoryDialog* ptrDirectoryDialog = nullptr;
    ODXMBox* ptrPreparingBox = nullptr;
    CommandLine* ptrCommandLine = nullptr;
    GuiProgressProxy* ptrProgressProxy = nullptr;
    // The five kinds of work with their records and poll timers; the
    // destructor waits for them before it frees the proxy.
    WizardWorker<InstallThreadArgs> installWorker{this, &Setup_Impl::slotProgressTimeout, "ptrProgressTimer"};
    WizardWorker<BackupThreadArgs> backupWorker{this, &Setup_Impl::slotBackupTimeout, "ptrBackupTimer"};
    WizardWorker<RemoveThreadArgs> removeWorker{this, &Setup_Impl::slotRemoveTimeout, "ptrRemoveTimer"};
    WizardWorker<UpdateThreadArgs> updateWorker{this, &Setup_Impl::slotUpdateTimeout, "ptrUpdateTimer"};
    WizardWorker<RemovePackagesThreadArgs> removePackagesWorker{this, &Setup_Impl::slotRemovePackagesTimeout,
                                                                "ptrRemovePackagesTimer"};
    KIVResultList krlResults;
    KIVResultList krlApplications;
    // What the replacement of the previous version removes, as the user
    // accepted it on the summary page.
    ReplacementPlan replacementPlan;
    // The installed packages when the previous version's removal started.
    CCStringList ccslInstalledBeforeRemoval;
    KIVResultList krlUpdateResults;
    int iKivExitCode = 0;
    int iResult = INSTALL_SUCCESS;
    bool bDirectoryDialogUsed = false;
    bool bFailed = false;
    bool bPreviousInstall = false;
    bool bKivManagedPrevious = false;
    bool bWizardKeepSettings = true;
    // The dialogs' answers: list dialog Continue, update-or-remove OK, and
    // update (not remove) chosen.
    bool bDependencyContinue = true;
    bool bUpdateRemoveAccepted = false;
    bool bUpdateChosen = true;
    // The update-or-remove dialog's and the list dialog's connections are
    // made at their first showing.
    bool bUpdateRemoveConnected = false;
    bool bListDialogConnected = false;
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
    // See KeepStartupSettings.
    struct KeptSettings {
        CCString ccsHostname;
        int iPort = 0;
        int iSslPort = 0;
        CCString ccsTargetDirectory;
        CCString ccsProgramGroup;
    } keptSettings;
    // The install worker's result was taken (or its start failed): only then
    // may the progress page be left.
    bool bInstallEnded = false;
    // The user confirmed a cancel of the install; see ShowCancelTooLate.
    bool bCancelConfirmed = false;
    // The run was cancelled while the backup worker copied.
    bool bBackupCancelled = false;
    bool bCancelTooLateShown = false;
    // The directories the settings page created for the target (drive
    // paths), each level deepest first.
    CCStringList cslCreatedTargets;
    // The settings page flagged the target as not empty (the user chose to
    // install into it anyway).
    bool bTargetFlaggedHere = false;
};
