// The bundle front-end: installs the package files install.ini lists
// straight through the package manager, without the product's own steps
// (no previous installation, settings, httpd.ini, registry, shortcuts,
// service or roll-back). It shows nothing and answers every question from
// the command line as the silent front-end does; its only report is the
// installation log. It does not uninstall.
//
// Threads: main thread only; no progress sink reaches the package manager.
#pragma once

#include "kiv/kivresult.h"
#include "setup/installation.h"

class BundleInstallation : public Installation {
public:
    // Installation's construction (log, working copy of install.ini,
    // language), then no attempt made yet (last code 31) and result 100.
    explicit BundleInstallation(CommandLine* commandLine);
    ~BundleInstallation() override;

    // Nothing, not even a log line.
    void RebootIfRequested() override;
    // Nothing.
    void ShowStatus(const char* key, int layout) override;
    int KeepSettings() override;  // 1
    int WantBackup() override;    // 1
    // Installation::InstallPackages with the same arguments.
    int InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* second, KIVResultList& results,
                        ProgressSink* progress, const char* displayName) override;
    // 100, reading and setting nothing.
    InstallResult GetSettings() override;
    // The bundle run: the system-requirement and permission checks,
    // install.ini, then install attempts while the package manager blocks
    // and the analysis of blocking packages says to try again, at most
    // kInstallPassLimit attempts (then 104). The package manager's text and
    // the result's text go to the log; the result.
    InstallResult Install() override;
    // 100, without logging.
    InstallResult Summary() override;
    InstallResult OnDirectoryNotEmpty() override;
    // 0: removes nothing.
    int RemovePackages(const char* names, KIVResultList& results, ProgressSink* progress,
                       const char* displayName) override;
    int ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress,
                          const char* displayName) override;
    // The bundle front-end refuses to uninstall: 118.
    InstallResult Uninstall() override;

    // Offered for a front-end's questions; nothing calls them.
    virtual int AcceptList(CCDelimitedStringList& list);  // 1
    virtual int Confirm(int value);                        // 100
    virtual int UninstallResult();                         // 118

    int GetLastKivCode() const { return iLastKivCode; }
    InstallResult GetRunResult() const { return iRunResult; }
    KIVResultList& GetBundleResults() { return kivBundleResults; }

protected:
    // The install attempts once install.ini is read; the run's result.
    InstallResult InstallAttempts();

private:

    int32_t iLastKivCode = KIV_ERR_INTERNAL;  // so that the first attempt runs
    InstallResult iRunResult = INSTALL_SUCCESS;
    // Never emptied: the records of all attempts (each attempt's analysis
    // reads only its own).
    KIVResultList kivBundleResults;
};
