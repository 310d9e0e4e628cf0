// The uninstall wizard: the form Uninstaller with the uninstall run behind
// it. Of the run object's virtual operations it replaces only the
// destructor; it asks its questions in its own pages and dialogs and calls
// the run's steps directly.
//
// Construction finds the product through the package manager's ODXROOT and
// checks the rights. A failed start (121 no product, 119 no rights, 118 a
// package database that cannot be read) leaves the welcome and result
// pages: Next shows the result, Cancel and Finish close the wizard.
//
// Otherwise Next on the welcome page stops and removes the service, reads
// uninstall_packages of install.ini beside the program, lists the other
// installed applications in a warning (both modes remove them once the user
// continues) and removes the packages on a worker thread; a poll every
// 2,000 ms ends the run with the chosen mode's cleanup and the results.
// Finish offers the reboot before the window closes whenever the cleanup
// left deletions pending for the restart.
//
// Result(): the run's result code: 117 while nothing has failed; 120 after
// Cancel, or Escape or a close before the removal; 104, 118, 119, 121 or 122
// as the run ends. Escape and the window's close are refused while the
// uninstall is prepared or runs.
//
// GUI thread only, but for the removal worker, which reaches the wizard only
// through its argument record, the progress proxy and posted label texts.
#pragma once

#include <QString>
#include <memory>

#include "foundation/ccstring.h"
#include "setup/installation.h"
#include "wizards/uninstallerform.h"
#include "wizards/waitcursor.h"
#include "wizards/wizardworker.h"

class CommandLine;
class GuiProgressProxy;
class MultiPurposeDisplay_Impl;
class ODXMBox;
class QCloseEvent;
struct RemoveThreadArgs;

class Uninstaller_Impl : public Uninstaller, public Installation {
    Q_OBJECT

public:
    // main passes the parsed command line (not owned; it must outlive the
    // wizard), no parent, the name "uninstall", not modal, and a titled
    // window without a close box.
    Uninstaller_Impl(CommandLine* commandLine, QWidget* parent, const char* name, bool modal,
                     Qt::WindowFlags flags);
    // Waits for a worker that still runs (it uses the record, the proxy and
    // the status label), then frees what the wizard made.
    ~Uninstaller_Impl() override;

    int Result() const { return iResult; }

public slots:
    void next() override;
    void back() override;
    // A mode radio button was clicked: the mode follows the buttons.
    void slotCheckNext();
    // The Cancel button, before the removal starts.
    void slotUserCancel();
    // The removal worker's poll.
    void slotUninstallThreadComplete();
    // The warning was turned down (its Cancel, Escape or close).
    void slotSetCompleteCancelTrue();
    // The warning's Continue.
    void slotSetCompleteCancelFalse();
    // Finish: the reboot question while deletions of this run wait for a
    // restart, then the wizard closes.
    void slotOfferReboot();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape asks to close the window, as a close would.
    void escapePressed() override;

private:
    // What install.ini's uninstall_packages reads as when it is absent.
    static constexpr const char* kNoPackages = "__no_packages__";

    // Construction: the product through ODXROOT, the rights, the database.
    void FindProduct();
    void FailStart(int result);
    void ConnectControls();
    // Hides the preparing box once the removal's bar shows work.
    void FollowBarWithPreparingBox();
    void NextOnWelcome();
    // 117 with the worker started; 118 when it could not start (the service
    // then runs again and the results show).
    int StartUninstall();
    void PrepareCompleteWarning();
    void ExecCompleteWarning();
    void ShowResults();
    void StandardCleanup();
    void CompleteCleanup();
    // Brings back the service the preparation removed, once.
    void RestoreService();
    void TakeModeFromButtons();

    QString Text(const char* key);
    void SetWizardTexts();
    void SetWelcomePageTexts();
    void SetProgressPageTexts();
    void SetCompletePageTexts();


    bool bStartFailed = false;
    bool bCompleteCancelled = false;
    bool bWarningNeeded = true;
    bool bStandardUninstall = true;
    bool bKivDatabaseLeft = false;
    bool bPreparingBoxUp = true;
    bool bWarningUnprepared = true;
    bool bServiceRemoved = false;
    // The cleanup left the setup files and the directory for the restart.
    bool bDeletionsScheduled = false;
    // From Next on the welcome page until the results show (or the warning
    // is turned down): Escape and close are refused meanwhile.
    bool bUnderWay = false;
    ODXMBox* ptrPreparingBox = nullptr;
    CCString ccsKivRoot;
    CCString ccsUninstallPackages;
    int iKivExitCode = 0;
    int iResult = UNINSTALL_SUCCESS;
    std::unique_ptr<GuiProgressProxy> ptrProgressProxy;
    // The removal with its record and its poll; after the proxy, so that it
    // is gone (its worker joined) before the proxy goes.
    WizardWorker<RemoveThreadArgs> removalWorker{this, &Uninstaller_Impl::slotUninstallThreadComplete, "ptrPollTimer"};
    MultiPurposeDisplay_Impl* ptrWarningDialog = nullptr;
};
