// The installation run object: the whole state of one install, upgrade or
// uninstall run, and the run's steps as operations.
//
// main (or a wizard) constructs exactly one per run from the CommandLine.
// The plain class is itself the silent front-end: its virtual operations
// answer every question from the command line and show nothing. The other
// front-ends derive from it and replace the virtual operations they need; a
// derived class that adds virtual operations appends them after
// ListPluginsAndConfirm.
//
// Construction has side effects on disk: it opens the log (odxinstall.log in
// the temporary directory) and, outside uninstall mode, copies install.ini of
// the program's directory to a working copy in the temporary directory; every
// later read and write of install.ini by the run goes to ccpInstallIni. It
// never fails as a whole: an unopened log leaves ptrLog null (one line on
// stderr), a missing install.ini shows when install.ini is read.
//
// Ownership: the object owns its paths, strings, lists, result list and the
// progress sink handed to SetProgress; it does not own the CommandLine (which
// must outlive every use but the destructor) or the log stream (the
// destructor leaves it open; the process end closes it).
//
// Threads: used on the main thread; the wizards' workers use it one at a
// time. No lock inside. Log lines are each written by a single stdio call.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivresult.h"
#include "setup/commandline.h"
#include "setup/installresult.h"
#include "setup/updatecheck.h"

class ProgressSink;

// The language codes in the order of the language list.
extern const char* const kLanguageCodes;
// The setup files that stay in the target directory.
extern const char* const kSetupFiles;
// Versions of the product that predate the package manager.
extern const char* const kOldVersions;

class Installation {
public:
    // The run object of every front-end (see the header comment).
    explicit Installation(CommandLine* commandLine);
    // Members only, with plain empty values and no side effects: for callers
    // that need only the utility operations.
    Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // ---- the 23 virtual operations, in table order ----
    // Destroys the members and the progress sink; leaves the log open.
    virtual ~Installation();
    virtual void RebootIfRequested();
    // Shows a message by key with a layout code 0-8; the plain class shows
    // nothing.
    virtual void ShowStatus(const char* key, int layout);
    virtual void ApplyProxyOptions();
    virtual void PrepareDownload();
    // 0 when -new or -n is given, else 1.
    virtual int KeepSettings();
    // 1 when -backup is given, else 0.
    virtual int WantBackup();
    // 1 when -remove is given, else 0.
    virtual int ConfirmRemoveConflicts(CCDelimitedStringList& updatable, CCDelimitedStringList& toRemove);
    // 1 when -remove or -f is given, else 0.
    virtual int ConfirmRemovePackages(CCDelimitedStringList& packages);
    // -1: give up.
    virtual int AskRetryDownload();
    // 1 (update) with -update; else 0 (remove) with -remove or -f; else -1.
    virtual int AskUpdateOrRemove(CCDelimitedStringList& blocking);
    // KIV::Install(files, no reinstall list, results, progress, no bundle
    // tag); the second list and the name are not used.
    virtual int InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* second,
                                KIVResultList& results, ProgressSink* progress, const char* displayName);
    virtual InstallResult GetSettings();
    virtual InstallResult GetPasswords();
    virtual InstallResult Install();
    virtual InstallResult Summary();
    // 129 (UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR).
    virtual InstallResult OnDirectoryNotEmpty();
    // 100 when the option is given, else 113; the code is not used.
    virtual InstallResult AskOption(InstallResult code, const char* option);
    // 0 (complete) when the value of -uninstall, or else of -r, is "all"
    // ignoring case; else 1. Logs which one.
    virtual int IsStandardUninstall();
    // Splits names at ';' and returns KIV::Remove without dependency check.
    virtual int RemovePackages(const char* names, KIVResultList& results, ProgressSink* progress,
                               const char* displayName);
    // KIV::ForcedSmartRemove(name, results, progress).
    virtual int ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress,
                                  const char* displayName);
    virtual InstallResult Uninstall();
    // Logs the list; 117 (go on) with -f, else 120.
    virtual InstallResult ListPluginsAndConfirm(CCDelimitedStringList& others);

    // ---- construction steps ----
    void InitFromOptions();
    void ParsePreviousVersion();
    void ReadTargetDirFlag();
    // The program's own directory, with a trailing backslash; the directory
    // set by SetSourceDirectoryForTests while one is set.
    void SetSourceDirectory();
    // Process-wide stand-in for the program's directory, so that tests can
    // construct run objects over a medium of their own; null ends it.
    static void SetSourceDirectoryForTests(const char* directory);
    void LocateInstallIni();
    void SetProductVersion();
    // Index of the first option whose name equals name ignoring ASCII case,
    // or -1 (also without a command line or for a null name).
    int FindOption(const char* name) const;
    // The value of the first of the names (in the order given) that is
    // present, or null when none is or the one found has no value.
    const char* FindOptionValue(const char* first, const char* second) const;

    // ---- other operations of the run object ----
    void ReadDefaultProgramGroup();
    const char* GetUrl();
    void AddToFilesList(CCDelimitedStringList& list);
    int IsKivDatabaseEmpty();
    int HasServiceExecutable(const char* directory);

    // ---- help screen and the final wait ----
    // The 31 help lines from the language file, -selfx applied to the
    // first, then an empty line; to standard output.
    void PrintHelp();
    // "\n\n", the SID_PRESS_ENTER_TO_FINISH text and "\n"; then waits for one
    // character on standard input (end of input ends the wait).
    void WaitForEnter();

    // ---- log ----
    // Creates odxinstall.log in the temporary directory (an earlier one is
    // replaced) and writes the dated first line; 0, or the errno of the
    // failed open (ptrLog stays null).
    int OpenLog();
    // One formatted log line (or part of one): printf-style, each '\n' of
    // the result written as CR LF, in one stdio call; nothing without a log.
    // Texts that come from outside (language files, paths) are never passed
    // as the format: use LogText or "%s".
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogV(const char* format, va_list arguments);
    // Writes text unchanged but for '\n' -> CR LF; nothing for a null text.
    void LogText(const char* text);
    // The clock of the log's first line: time(nullptr) unless replaced. Null
    // restores it. Process-wide; for tests.
    using Clock = time_t (*)();
    static void SetClockForTests(Clock clock);

    // ---- message texts and languages ----
    // The key's text in section "install" of file, falling back to
    // setup_en.loc in the same directory; "__unknown_string_id__" when the
    // key is in neither. An empty value is a text.
    void LoadString(CCString& text, const char* key, const char* file);
    void SetResultMessage(int code);
    void SetKivErrorMessage(int code);
    void SelectLanguage();
    int SetLanguage(const char* code);
    int SetLanguageCode(const char* code);
    void LanguageFromLocale();
    static void NormalizeLocaleName(CCString& name);
    void LanguageCodeFromName(const char* name);
    void SelectLanguageFiles();
    void SetLicensePath();
    void SetReadmePath();

    // ---- accessors and setters ----
    FILE* GetLogFile() const { return ptrLog; }
    const char* GetLogPath() const { return ccpLogFile.FullPath(); }
    CommandLine* GetCommandLine() const { return ptrC; }
    int GetPort() const { return iPort; }
    void SetPort(int port) { iPort = port; }
    int GetSslPort() const { return iSslPort; }
    void SetSslPort(int port) { iSslPort = port; }
    int GetPreviousPortValue() const { return iPreviousPort; }
    int GetPreviousSslPortValue() const { return iPreviousSslPort; }
    int GetPreviousMajor() const { return iPreviousMajor; }
    int GetPreviousMinor() const { return iPreviousMinor; }
    const char* GetPreviousVersion() const { return ccsPreviousVersion.GetPointer(); }
    const char* GetLanguageCode() const { return ccsLanguage.GetString(); }
    const char* GetLocPath() const { return ccpLocFile.FullPath(); }
    const char* GetLicensePath() const { return ccpLicenseFile.FullPath(); }
    const char* GetLicenseFileName() const { return ccsLicenseName.GetPointer(); }
    const char* GetReadmePath() const { return ccpReadmeFile.FullPath(); }
    const char* GetReadmeFileName() const { return ccsReadmeName.GetPointer(); }
    const char* GetHttpdIniPath() const { return ccpHttpdIni.FullPath(); }
    const char* GetInstallIniPath() const { return ccpInstallIni.FullPath(); }
    void SetInstallIniPath(const char* path) { ccpInstallIni = path; }
    const char* GetHostname() const { return ccsHostname.GetString(); }
    const char* GetTargetDirectory() const { return ccpTargetDirectory.FullPath(); }
    const char* GetPreviousTargetDirectory() const { return ccpOldTargetDir.FullPath(); }
    void SetPreviousTargetDirectory(const char* directory) { ccpOldTargetDir = directory; }
    const char* GetSourceDirectory() const { return ccpSourceDirectory.FullPath(); }
    const char* GetProgramGroup() const { return ccsProgramGroup.GetPointer(); }
    CCDelimitedStringList& GetOldVersions() { return ccdslOldVersions; }
    CCDelimitedStringList& GetPackages() { return ccdslPackages; }
    CCDelimitedStringList& GetPackageNames() { return ccdslPackageNames; }
    CCDelimitedStringList& GetFilesList() { return ccdslFilesList; }
    CCDelimitedStringList& GetSetupFiles() { return ccdslSetupFiles; }
    CCDelimitedStringList& GetUninstallPackages() { return ccdslUninstallPackages; }
    const char* GetResultMessage() const { return ccsResultMessage.GetPointer(); }
    const char* GetKivErrorMessage() const { return ccsKivErrorMessage.GetPointer(); }
    int IsUpgrade() const { return bUpgrade; }
    int IsDowngrade() const { return bDowngrade; }
    int IsKivUpgrade() const { return bKIVUpgrade; }
    int IsKivRootForced() const { return bKivRootForced; }
    int IsVersion20() const { return bPreviousIs20; }
    int IsTargetDirFlagged() const { return bTargetDirFlagged; }
    int IsUninstallMode() const { return bUninstallMode; }
    int GetKeepSettings() const { return bKeepSettings; }
    int GetStandardUninstall() const { return bStdUninstall; }
    void SetStandardUninstall(int flag) { bStdUninstall = flag; }
    // The object becomes the sink's sole owner: a sink set before is
    // destroyed (unless it is the same one), null only ends the one held,
    // and the destructor ends the last one. A caller never deletes a sink
    // it has handed over.
    void SetProgress(ProgressSink* progress);
    ProgressSink* GetProgress() const { return ptrProgressSink; }

protected:
    // ---- fields, in the order of construction ----
    FILE* ptrLog = nullptr;
    CommandLine* ptrC = nullptr;
    int32_t iPreviousMajor = -1;
    int32_t iPreviousMinor = -1;
    int32_t iPreviousBuild = -1;
    int32_t iPort = 8000;
    int32_t iPreviousPort = -1;
    int32_t iSslPort = 8443;
    int32_t iPreviousSslPort = -1;
    int32_t bSilent = 0;
    int32_t bUpgrade = 0;
    int32_t bDowngrade = 0;
    int32_t bKeepSettings = 1;
    int32_t bStdUninstall = 1;
    int32_t bForce = 0;
    int32_t bKIVUpgrade = 0;
    int32_t bKivRootForced = 0;
    int32_t bTargetDirFlagged = 0;
    int32_t bPreviousIs20 = 0;
    int32_t bUninstallMode = 0;
    int32_t bAdminExists = 0;
    int32_t bAdminPasswordBlank = 0;
    int32_t bUserExists = 0;
    int32_t bUserPasswordBlank = 0;
    CCPath ccpTargetDirectory;
    CCPath ccpOldTargetDir;
    CCPath ccpSourceDirectory;
    CCPath ccpLogFile;
    CCPath ccpLocFile;
    CCPath ccpLicenseFile;
    CCPath ccpReadmeFile;
    CCPath ccpInstallIni;
    CCPath ccpUpgradeDir;
    CCPath ccpUpgradeIni;
    CCPath ccpHttpdIni;
    CCPath ccpLocalUsers;
    CCPath ccpFrameworkIni;
    CCString ccsResultMessage;
    CCString ccsKivErrorMessage;
    CCString ccsVersion;
    CCString ccsPreviousVersion;
    CCString ccsProgramGroup;
    CCString ccsLanguage;
    CCString ccsReadmeName;
    CCString ccsUrl;
    CCString ccsLicenseName;
    CCString ccsHostname;
    // Secrets: never logged, traced or written anywhere but hashed.
    CCString ccsAdminPassword;
    CCString ccsUserPassword;
    CCDelimitedStringList ccdslPackages;
    CCDelimitedStringList ccdslPackageNames;
    CCDelimitedStringList ccdslFilesList;
    CCDelimitedStringList ccdslRequiredFiles;
    CCDelimitedStringList ccdslOptionalFiles;
    CCDelimitedStringList ccdslOldVersions;
    CCDelimitedStringList ccdslSetupFiles;
    CCDelimitedStringList ccdslUninstallPackages;
    KIVResultList kivResults;
    // Owned (SetProgress).
    ProgressSink* ptrProgressSink = nullptr;

    // Each topic below keeps its own members in its own block. A block that
    // changes the access leaves it public at its end.
public:
    // ---- host name, ports and target directory ----

public:
    // ---- install.ini and upgrade rules ----

public:
    // ---- start-up checks ----

public:
    // ---- install and upgrade runs ----

public:
    // ---- completion and roll-back ----

public:
    // ---- uninstall runs ----

public:
    // ---- Windows integration ----

public:
    // ---- reboot and deletion at reboot ----

public:
    // ---- web-access accounts ----

public:
    // ---- blocking packages ----
    // Install attempts of one run, the first included. The install run and
    // the bundle run stop at this bound even when the analysis of blocking
    // packages keeps answering "try again" (an update that cures nothing).
    static constexpr int kInstallPassLimit = 5;
    // The analysis of a failed install's records (code 12 names a blocking
    // package in its file field): asks, then updates or removes the blocking
    // packages. 100 try the install again (updated package files were added
    // to the files list), 126 a removal failed, 127 declined or the download
    // given up. In uninstall mode only the removal is offered, and a failed
    // removal stays 126.
    InstallResult AnalyzeInstallErrors(KIVResultList& results);
    // KIV::Remove of the names without dependency test: 100, or 126 with the
    // package manager's text set. An empty list removes nothing: 100.
    InstallResult RemoveConflicts(CCStringList& names);
    // Writes "ProxyURL" and "PortNumber" of [http proxy settings] into the
    // target directory's httpd.ini; a null text removes its key.
    void WriteProxySettings(const char* url, const char* port);
    // Reads them (the port as "Portnumber") from the previous target
    // directory's httpd.ini, empty when absent; true when both are set.
    bool ReadProxySettings(CCString& url, CCString& port);

protected:
    // The update branch of the analysis: the update check, its retry loop
    // and the sorting of what it found.
    InstallResult UpdateBlockingPackages(CCDelimitedStringList& names);
    InstallResult ApplyUpdateResults(KIVResultList& results);

public:

public:
    // ---- update check ----
    // The package files the update check fetched for this run: deleted when
    // the run object goes, after the installs that use them.
    TemporaryFileList tflDownloadedUpdates;

public:
    // ---- trust check ----

public:
    // ---- bundle front-end ----

};
