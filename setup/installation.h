// The installation run object: the facade of one install, upgrade or
// uninstall run. It holds the run's shared facts (RunFacts) and one object
// per topic (settings.h, accounts.h, installini.h, integration.h,
// uninstallfiles.h), performs the run's steps, which ask the front-end's
// questions, and forwards every other operation to the topic that owns it.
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
// later read and write of install.ini by the run goes to that copy. It
// never fails as a whole: an unopened log leaves the run unlogged (one line
// on stderr), a missing install.ini shows when install.ini is read.
//
// Ownership: the object owns its facts, topic objects, result list and the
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivresult.h"
#include "platform/terminal.h"
#include "foundation/progress.h"
#include "setup/accounts.h"
#include "setup/commandline.h"
#include "setup/installini.h"
#include "setup/installresult.h"
#include "setup/recoveryplan.h"
#include "setup/runrecord.h"
#include "setup/integration.h"
#include "setup/runfacts.h"
#include "setup/settings.h"
#include "setup/uninstallfiles.h"
#include "setup/updatecheck.h"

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
    // Logs the list; 117 (go on) with -f, else 120, with the result text
    // naming them.
    virtual InstallResult ListPluginsAndConfirm(CCDelimitedStringList& others);
    // Whether replacing the previous version, or a standard uninstall, may
    // remove the other applications (descriptions) that its removal takes
    // along: 1 with -f; else 0, with the run's result text (113 or 120)
    // naming them.
    virtual int ConfirmRemoveApplications(CCDelimitedStringList& descriptions);
    // The result text of a silent refusal to take the named applications
    // along.
    void RefuseTakingApplications(const CCDelimitedStringList& names);

    // ---- construction steps ----
    void InitFromOptions();
    void ParsePreviousVersion();
    void ReadTargetDirFlag();
    // The program's own directory, with a trailing backslash; the directory
    // set by SetSourceDirectoryForTests while one is set.
    void SetSourceDirectory();
    // That directory, as SetSourceDirectory finds it, for callers without a
    // run object.
    static CCPath ProgramDirectory();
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
    // 1 when the package database holds no package: also when its file is
    // gone (a complete uninstall deletes it); 0 when it holds one or
    // cannot be read.
    int IsKivDatabaseEmpty();
    int HasServiceExecutable(const char* directory);

    // ---- help screen and the final wait ----
    // The 31 help lines from the language file, -selfx applied to the
    // first, then an empty line; to standard output.
    void PrintHelp();
    // "\n\n", the SID_PRESS_ENTER_TO_FINISH text and "\n"; then waits for one
    // character on standard input (end of input ends the wait).
    void WaitForEnter();
    // For an invalid command line: makes the text of 101 say what is wrong
    // (the option at fault, a likely meant option, the nine-option limit)
    // and writes it to the log.
    void ExplainInvalidCommandLine();

    // ---- log ----
    // Creates odxinstall.log in the temporary directory (an earlier one is
    // replaced) and writes the dated first line; 0, or the errno of the
    // failed open (GetLogFile stays null).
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
    using Clock = RunLog::Clock;
    static void SetClockForTests(Clock clock);

    // ---- message texts and languages ----
    // The key's text in section "install" of file, falling back to
    // setup_en.loc in the same directory; "__unknown_string_id__" when the
    // key is in neither. An empty value is a text.
    void LoadString(CCString& text, const char* key, const char* file);
    void SetResultMessage(int code);
    // The text code shows, in the run's language: the cause a failing step
    // gave for it (SetResultCause, RunTexts), else its key's text.
    CCString ResultText(int code) const;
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
    FILE* GetLogFile() const { return facts.log.ptrLog; }
    const char* GetLogPath() const { return facts.log.ccpLogFile.FullPath(); }
    // The errno of the log's failed open at the run's start, or 0: the
    // result line says why the run has no log.
    int GetLogOpenError() const { return iLogOpenError; }
    CommandLine* GetCommandLine() const { return facts.ptrC; }
    int GetPort() const { return settings.Port(); }
    void SetPort(int port) { settings.SetPort(port); }
    int GetSslPort() const { return settings.SslPort(); }
    void SetSslPort(int port) { settings.SetSslPort(port); }
    int GetPreviousPortValue() const { return settings.PreviousPort(); }
    int GetPreviousSslPortValue() const { return settings.PreviousSslPort(); }
    int GetPreviousMajor() const { return facts.iPreviousMajor; }
    int GetPreviousMinor() const { return facts.iPreviousMinor; }
    const char* GetPreviousVersion() const { return facts.ccsPreviousVersion.GetPointer(); }
    const char* GetLanguageCode() const { return facts.texts.ccsLanguage.GetString(); }
    const char* GetLocPath() const { return facts.texts.ccpLocFile.FullPath(); }
    const char* GetLicensePath() const { return facts.texts.ccpLicenseFile.FullPath(); }
    const char* GetLicenseFileName() const { return facts.texts.ccsLicenseName.GetPointer(); }
    const char* GetReadmePath() const { return facts.texts.ccpReadmeFile.FullPath(); }
    const char* GetReadmeFileName() const { return facts.texts.ccsReadmeName.GetPointer(); }
    const char* GetHttpdIniPath() const { return settings.HttpdIni().FullPath(); }
    const char* GetInstallIniPath() const { return facts.ccpInstallIni.FullPath(); }
    void SetInstallIniPath(const char* path) { facts.ccpInstallIni = path; }
    const char* GetHostname() const { return settings.Hostname().GetString(); }
    const char* GetTargetDirectory() const { return facts.TargetDirectory().FullPath(); }
    const char* GetPreviousTargetDirectory() const { return facts.ccpOldTargetDir.FullPath(); }
    void SetPreviousTargetDirectory(const char* directory) { facts.ccpOldTargetDir = directory; }
    const char* GetSourceDirectory() const { return facts.ccpSourceDirectory.FullPath(); }
    const char* GetProgramGroup() const { return integration.ProgramGroup().GetPointer(); }
    CCDelimitedStringList& GetOldVersions() { return lists.OldVersions(); }
    CCDelimitedStringList& GetPackages() { return lists.Packages(); }
    CCDelimitedStringList& GetPackageNames() { return lists.PackageNames(); }
    CCDelimitedStringList& GetFilesList() { return lists.FilesList(); }
    CCDelimitedStringList& GetSetupFiles() { return lists.SetupFiles(); }
    CCDelimitedStringList& GetUninstallPackages() { return lists.UninstallPackages(); }
    const char* GetResultMessage() const { return facts.texts.ccsResultMessage.GetPointer(); }
    const char* GetKivErrorMessage() const { return facts.texts.ccsKivErrorMessage.GetPointer(); }
    int IsUpgrade() const { return facts.bUpgrade; }
    int IsDowngrade() const { return facts.bDowngrade; }
    int IsKivUpgrade() const { return facts.bKIVUpgrade; }
    int IsKivRootForced() const { return facts.bKivRootForced; }
    int IsVersion20() const { return facts.bPreviousIs20; }
    int IsTargetDirFlagged() const { return facts.bTargetDirFlagged; }
    int IsUninstallMode() const { return facts.bUninstallMode; }
    int GetKeepSettings() const { return facts.bKeepSettings; }
    int GetStandardUninstall() const { return facts.bStdUninstall; }
    void SetStandardUninstall(int flag) { facts.bStdUninstall = flag; }
    // The object becomes the sink's sole owner: a sink set before is
    // destroyed (unless it is the same one), null only ends the one held,
    // and the destructor ends the last one. A caller never deletes a sink
    // it has handed over.
    void SetProgress(ProgressSink* progress);
    ProgressSink* GetProgress() const { return ptrProgressSink.get(); }

    // ---- cancel by a signal ----
    // A cancel point of the run, named for tests (which may hold the run
    // there, platform/testhold.h): true when Ctrl-C, SIGTERM or SIGHUP has
    // come (platform/terminal.h, InterruptAsEndOfInput), and the run is to
    // stop here and roll back as a cancelled run does (113, or 120 in an
    // uninstall). The first true answer is logged, at "packages" only once
    // the package manager has honoured it. Once this run's packages
    // have been committed the answer is always false: the package manager
    // can no longer undo them, and the run completes instead. The points:
    // "start" (after the start-up checks), "settings" (a new install, before
    // its first change), "upgrade" (the previous service stopped, nothing
    // else changed), "previous-packages" (a replacing upgrade, before the
    // previous packages go), "packages" (every step of the package
    // manager's progress in InstallPackages), "uninstall" (the service
    // stopped, before the first package goes) and "licence" (the text
    // front-end's licence, shown or asked, not accepted).
    bool CancelRequested(const char* point);

public:
    // ---- host name, ports and target directory ----
    // Host name: ResolveHostname's answer, 1 when the name was taken, 0 when
    // the local host name was put in its place. The network layer is
    // started and stopped around the look-ups.
    int SetHostname(const char* name);
    int ResolveHostname(const char* name);
    // The first port at or above the request that a TCP socket can bind on
    // every address (bound and released at once, not reserved); -1 for a
    // request of 0, past 65535, or when the network layer or a socket fails.
    int FindFreePort(int request);
    // The port found becomes iPort (iSslPort); no free port: the default
    // (8000, 8443) and 0. changed is set to 1 when another port was found,
    // wellKnown to 1 for a port of 1-1024, which in silent mode answers 0.
    // The out values are only ever set, never cleared.
    int ValidatePort(int request, int* changed, int* wellKnown);
    int CheckPort(int request, int* changed, int* wellKnown);
    int ValidateSslPort(int request, int* changed, int* wellKnown);
    int CheckSslPort(int request, int* changed, int* wellKnown);
    // ReadPreviousPort / ReadPreviousSslPort: 100, or 114 for an HTTPS port
    // out of range.
    int GetPreviousPort();
    int GetPreviousSslPort();
    // 100 and the target set to the full drive path (completed against the
    // start directory) when its drive exists; 125 and no change for an
    // empty path, a drive root or a missing drive. The directory itself
    // need not exist.
    InstallResult SetTargetDirectory(const char* directory);
    // The user's path text as a full drive path, completed against the
    // directory the run started in; empty when it cannot be completed.
    CCString FullPathFromStart(const char* text) const;
    // A directory the package manager's registry holds (ODXROOT): a value
    // stored without a drive lies on the drive the run started on; a
    // relative value names no place the run can know: empty.
    CCString StoredRootPath(const char* text) const;
    // Whether the text begins with a drive and its root ("C:\").
    static bool IsFullPath(const char* text);
    // Makes the target directory (and notes that this run made it): 100,
    // or 108 when the target is not a full path, exists as something other
    // than a directory, or cannot be created.
    InstallResult MakeTargetDirectory();
    // Writes or deletes "targetdir" of section "odx" in the working
    // install.ini and keeps the flag.
    void SetTargetDirFlagged(int flag);
    // PortNumber, SSLPortNumber (and Headless with -headless) into the
    // target's httpd.ini; every other key stays. False when the file could
    // not be written (logged).
    bool WriteHttpdIni();
    // The four parts of the silent settings step (GetSettings).
    void SetHostnameFromOptions();
    InstallResult SetPortFromOptions();
    InstallResult SetSslPortFromOptions();
    InstallResult SetTargetDirectoryFromOptions();
    // The probe that FindFreePort asks instead of binding: true when the
    // port is free. Lets a test treat ports 1-1024 alike as root and as a
    // user. Null restores the real bind. Process-wide.
    using PortProbe = HostSettings::PortProbe;
    static void SetPortProbeForTests(PortProbe probe);

public:
    // ---- install.ini and upgrade rules ----
    // The package, name, required, optional and file lists from the working
    // install.ini: 100, 128 without packages, 102 when a required file is
    // missing.
    InstallResult ReadInstallIni();
    // 1 when every ';'-separated file of every entry exists (relative ones
    // from the working directory); logs what is missing. Without optional,
    // the first missing file ends the test.
    int VerifyFileList(CCStringList& lists, int optional);
    // Removes the working install.ini; true when it is gone. A roll-back
    // left to the next run keeps it (false): that run reads its list.
    bool DeleteTempInstallIni();
    // Makes the upgrade directory and writes upgrade.ini; always 100.
    InstallResult WriteUpgradeIni();
    // The upgrade rules of install.ini, applied below the previous
    // installation's directory. An entry that is empty, names that
    // directory itself or anything outside it (absolute, "..", through a
    // link) is refused with a log line. They never fail.
    void ApplyMoveRules(const CCPath& previous);
    void ApplyRemoveRules(const CCPath& previous);
    void ApplySettingsRules(const CCPath& previous);
    // Whether entry names a path strictly inside previous.
    static bool IsRuleEntryInside(const CCPath& previous, const char* entry);

public:
    // ---- start-up checks ----
    // The operating-system family ("Windows"), set by IsOsSupported.
    CCString ccsOsFamily;
    // 100, or 106 when the machine's Windows version is too old.
    InstallResult CheckSystemRequirements();
    bool IsOsSupported();
    // 100, or 107 when the machine's registry cannot be written.
    InstallResult CheckPermissions();
    bool HasAdminRights();
    // Whether the deletions waiting for the next reboot name all four files
    // an uninstall leaves behind.
    bool IsUninstallPendingReboot();
    // Whether every name occurs (case-sensitive) in some string of the
    // multi-string value of size bytes; every string up to the size counts,
    // empty ones do not end the walk.
    static bool PendingListContainsAll(const CCStringList& names, const char* multiString, size_t size);
    // Writes the machine's TEMP and TMP from the process environment where
    // the registry lacks them.
    void EnsureTempVariables();
    // Sets the previous installation's flags, version and directory; 1 when
    // an installation to upgrade or refuse was found, 0 when none was, -1
    // (the package manager's text set) when the package manager could not
    // be asked (busy, unreadable): that is no answer.
    int DeterminePreviousInstall();
    // 1 the package manager holds the product, 0 it does not, -1 it failed.
    int FindKivInstall();
    int FindPreviousVersionKey(const CCStringList& versions);
    void ReadPreviousTargetDir();
    // The value's text into buffer (size bytes, always terminated); false
    // when the key or value cannot be read (buffer then empty).
    bool ReadRegistryString(struct HKEY__* root, const char* subkey, const char* value, char* buffer, uint32_t size);
    int ReadVersionFile(const char* directory);
    // Always 100; the previous HTTP port, or 8000.
    InstallResult ReadPreviousPort();
    // 100, or 114 with the value kept when it is not a port.
    InstallResult ReadPreviousSslPort();
    // Whether the previous directory's size fits the free space of its
    // volume (machine.ini [FreeSpace] steers it).
    bool HasSpaceForBackup();

public:
    // ---- install and upgrade runs ----
    // The silent install run: the start-up checks, install.ini, the previous
    // installation, then a new install or an upgrade, ending with PostInstall
    // or Rollback (never after a refused downgrade, 132). The working copy of
    // install.ini is deleted and the result text set on every path.
    // (Install and Summary are among the virtual operations above.)
    InstallResult NewInstall(CCDelimitedStringList& files);
    // Keeps or replaces the previous installation's settings (bKeepSettings),
    // then InstallAll; the first answer other than 100 ends it.
    InstallResult Upgrade(CCDelimitedStringList& files);
    InstallResult UpgradeKeepingSettings();
    InstallResult UpgradeReplacingSettings();
    // Copies the previous target directory into its safety/ when WantBackup
    // says so: 100 (also without a backup), the AskOption answer for "force"
    // when the space is short, or CopyTree's 111.
    InstallResult Backup();
    // Installs the package file list once per package section, in passes
    // while the package manager fails with a dependency conflict that the
    // analysis answers with 100; at most kInstallPassLimit passes, after
    // which 104 with the last code's text. Any other failing code ends at
    // once: 113 for KIV_ERR_ABORTED, else 104.
    InstallResult InstallAll(CCDelimitedStringList& files);
    // Copies the tree of source into destination\<last component of source>:
    // 100 (also for an empty or missing source), or 111 when the destination
    // cannot be made or any file or directory of the tree failed to copy.
    // Never walks into destination when it lies inside the source.
    InstallResult CopyTree(const char* source, const char* destination, ProgressSink* progress);
    // A failed run-time check: reported on standard error as the toolkit's
    // warning output has it ("ASSERT: \"<expression>\" in installation
    // (<line>)"), and the run goes on.
    static void Assert(bool condition, const char* expression, int line);

protected:
    // How a run's install passes go and are logged: once per package
    // section ("Install of <section> was successful", an upgrade), once per
    // section named by its display name (a new installation), or the whole
    // files list once per pass ("Install Successful", the bundle run).
    enum class PassStyle { kPerSection, kPerSectionNamed, kWholeList };
    // The passes of InstallAll: every front-end's install loop. The records
    // of every pass are appended to collected and the package manager's
    // last code is stored in lastCode, when given.
    InstallResult RunInstallPasses(CCDelimitedStringList& files, PassStyle style, KIVResultList* collected = nullptr,
                                   int* lastCodeOut = nullptr);
    // After packages that install into an existing product found nothing
    // (the package manager's "not found"): where the package manager's
    // registry holds no ODXROOT, the log and the result line (104) say that
    // no installation was found to install them into.
    void NameMissingInstallRoot();

public:
    // ---- the steps of an install, shared by every front-end ----
    // The silent, text and bundle runs and the install wizard each call
    // these in their own flow; a front-end keeps only its questions and how
    // it shows its work. Where front-ends report one failure with different
    // codes, the caller passes its code.

    // The checks before anything is asked: no uninstall waiting for a
    // reboot (131), the system (106), the temp variables and the permissions
    // (107), then install.ini read from the program's directory (128, 102)
    // and its default program group. The first failure ends them.
    InstallResult CheckInstallPrerequisites();
    // Writes this run's record ("upgrade" over a previous installation,
    // else "install") unless it is written already; before the first change.
    // False when it could not be written: the run then changes nothing.
    [[nodiscard]] bool BeginInstallRecord();
    // Stops and unregisters the previous installation's service.
    void StopPreviousService();
    // A run that ends without installing (a cancel, a close) brings back
    // the previous installation's service when this run stopped it; once.
    void RestartStoppedService();
    // The account set of a new installation: "Admin" (and "admin") with the
    // run's admin password and its profile, then the working account files
    // moved into the target. 100, or failure when they cannot be moved.
    InstallResult CreateAccounts(InstallResult failure);
    // The kept accounts of an upgrade get the passwords they lack: the admin
    // account when it is missing or its password blank (the .htaccess rule
    // then turned on, once the password is set), the user account when its
    // password is blank. An empty password changes nothing. 100, or failure
    // when a password or profile could not be written.
    InstallResult SetMissingPasswords(InstallResult failure);
    // The package manager's root (ODXROOT) becomes the target directory:
    // 100, or failure with a log line and the package manager's text set.
    InstallResult SetInstallRoot(InstallResult failure);
    // A new installation up to its packages: the entries and the root that
    // existed noted and the user's files of the target saved (for the
    // roll-back), httpd.ini (111 when it cannot be written), the accounts
    // (accountFailure when their files cannot be written or moved, 133
    // silent, 107 wizard) and, unless the package manager's root is forced,
    // the root (103).
    InstallResult PrepareNewInstall(InstallResult accountFailure);
    // An upgrade that keeps the previous settings, up to its packages: the
    // user's files saved, httpd.ini (111), the missing passwords (133), the
    // root when registerRoot (103), upgrade.ini and the move and remove
    // rules.
    InstallResult PrepareKeptUpgrade(bool registerRoot);
    // The first change of a replacing upgrade (once the copy of a previous
    // version that the package manager holds is taken): the run's record,
    // the user's files of the target saved, and the previous service
    // stopped and unregistered. False, with nothing changed, when the record
    // could not be written.
    [[nodiscard]] bool PrepareReplacement();
    // The previous version is replaced rather than upgraded: its settings
    // and remove rules, applied once its service is stopped.
    void ApplyReplacementRules();
    // The previous directory taken over once the previous version's
    // packages are gone (at once for a previous version the package manager
    // does not hold), as every front-end does it: the settings and remove
    // rules, then the note of what the run took away. 100, or 107 when the
    // note could not be written.
    InstallResult TakeOverPreviousDirectory();
    // Whether the target is the previous installation's directory.
    bool IsPreviousDirectoryTarget();
    // A replacing upgrade once the previous version is gone: httpd.ini
    // (111), the accounts (accountFailure) and the root (rootFailure).
    InstallResult FinishReplacement(InstallResult accountFailure, InstallResult rootFailure);
    // What replacing the previous version takes off the machine, one list
    // for every front-end: the packages in their removal order, and those
    // among them that are not the product's (applications that stand on
    // it and, when the new target moves the package manager's root,
    // whatever else stands on that root, which cannot move under it), with
    // their descriptions.
    struct ReplacementPlan {
        CCDelimitedStringList packages;
        CCDelimitedStringList others;
        CCDelimitedStringList descriptions;
    };
    // Plans the removal for the target as it is set now, names the others
    // in the log and puts them to ConfirmRemoveApplications, before
    // anything is removed: 100 to go on, 113 when refused, 104 when the
    // package manager cannot tell.
    InstallResult ConfirmReplacement(ReplacementPlan& plan);
    // The update check's records as a plan: the installable files and the
    // packages that must go first, with their descriptions. Without
    // removals the files join the files list at once and the plan is done
    // (false); with them the front-end asks and, when the user agrees,
    // AcceptBlockingUpdate adds the files (true).
    struct BlockingUpdatePlan {
        CCDelimitedStringList files;
        CCDelimitedStringList fileDescriptions;
        CCDelimitedStringList toRemove;
        CCDelimitedStringList removeDescriptions;
    };
    bool PlanBlockingUpdate(const KIVResultList& results, BlockingUpdatePlan& plan);
    void AcceptBlockingUpdate(BlockingUpdatePlan& plan);

public:
    // ---- completion and roll-back ----
    // Finishes a successful run in the target directory: VERSION, registry
    // entries and uninstall entry, program group, the setup files, the log
    // (moved there and reopened), and the service installed and started.
    // 100; 111 when VERSION, setup.exe, install.ini or the language file in
    // use could not be written whole into the target (the log is then back
    // in the temporary directory, for the roll-back); 107 when the registry
    // entries could not be written; 108 for a target that is not a full
    // path (nothing done). Other failures are not reported: what cannot be
    // deleted or moved stays.
    InstallResult PostInstall();
    // Undoes a failed run by its kind: a new installation loses its files
    // and its empty, unflagged target directory; an upgrade whose completion
    // began gets its previous registry entries and shortcuts back, its moved
    // files back, its backup restored (older releases) and its upgrade
    // directory emptied, and unless the failure came before the service was
    // stopped, the previous service is installed and started again. A
    // failed restore keeps upgrade/ and safety/. A roll-back that did not
    // finish (packages of the run that could not be taken off, a saved file
    // not put back, registry entries or ODXROOT not undone) says so in the
    // log and the result text; when its record says "roll back", the record
    // stays for the next run, which carries the roll-back on.
    void Rollback(InstallResult code);
    // Moves the files of upgrade.ini's [moved files] back to their places in
    // the previous target directory; true when every one went back (a file
    // whose place is taken, or that cannot be moved, stays in upgrade/).
    bool RestoreMovedFiles();
    // Closes the log, moves it into directory (copy and delete across file
    // systems) and reopens it for appending; after a failed move it is
    // reopened where it lies. The run is unlogged only when no reopen worked.
    void MoveLog(const CCPath& directory);

private:
    // False when VERSION could not be written whole.
    bool WriteVersionFile();
    void CopyLanguageFiles();
    // Copies a file of the source directory into the target directory,
    // never onto itself.
    void CopySetupFile(const char* name);
    static bool MoveFileReplacing(const char* from, const char* to);

public:
    // ---- uninstall runs ----
    // Deletes what [odx] uninstall_files of the working install.ini lists: system/...
    // below the Windows directory, tmp/... below the temp directory, anything
    // else below the target directory after its first four characters. An
    // entry shorter than four characters, one with a ".." step, or one that
    // names the Windows, system or temp directory itself is refused (logged),
    // and so is every odx/ entry while the target directory is not set;
    // the log this run has open is never deleted. Always 117; an entry that
    // could not be deleted stays, is named in the log, and makes
    // UninstallFilesLeft true.
    InstallResult RemoveUninstallFiles();
    bool UninstallFilesLeft() const { return uninstallFiles.FilesLeft(); }
    // Notes which listed entries exist now, before an install creates any.
    void NoteExistingEntries();
    // The roll-back's share of the list: removes only the entries that did
    // not exist when NoteExistingEntries ran (nothing when it never ran),
    // and never the package manager's own files.
    // False when a node the run made could not be removed, or could not
    // be looked at: the roll-back did not finish.
    bool RemoveCreatedEntries();
    // The result line of a run that stopped before its first change, its
    // record or journal (file) unwritten for fault.
    void NothingRecorded(const std::string& file, const std::string& fault);
    // Names the nodes the roll-back's plan kept that still stand.
    void NameKeptNodes();

    // Removes each named package (';'-separated) with ForcedSmartRemove,
    // appending the names to the uninstall package list and walking that whole
    // list (its length read again each round): a name not installed is
    // skipped; 0 logs ";Success"; a dependency conflict goes to the
    // blocking-package analysis, whose 100 tries the same package again (at
    // most 5 times); any other code fails. A failure logs ";Failure", sets
    // the package manager's text and ends the list: 118. Else 117, also for
    // "__no_packages__" or an empty text (nothing removed).
    int RemovePackageList(const char* names);
    // The complete uninstall of the target: other applications the package
    // manager knows go to ListPluginsAndConfirm (its 120 brings the stopped
    // service back); then the names and every application are removed
    // (RemovePackageList's 118 is returned as it is), 122 while any package
    // remains, then the uninstall files; a flagged target, or one that still
    // holds more than the setup files after a failure, gives
    // OnDirectoryNotEmpty. The target itself is removed only when empty,
    // unflagged and not a drive root. 117 on success.
    int CompleteUninstall(const char* targetDirectory, const char* names);
    // Asks the package manager for its applications (appended to
    // kivResults); each one not among names (exact) goes to others and its
    // description to the log. True when any went.
    bool FindOtherApplications(CCStringList& names, CCDelimitedStringList& others);
    // For a complete uninstall whose install.ini lists no packages: true
    // when some install.ini names the product's files (uninstall_files).
    // The restart after a standard uninstall deletes the target's own; the
    // medium's then stands in for it for the rest of the run.
    bool UseMediumFileList();
    // The end of a removal whose packages are gone: the setup files and the
    // target directory are handed to the next restart (ScheduleDeleteAtReboot),
    // then VERSION, the other language files, the program group, the
    // internet shortcut and the registry entries are removed now.
    // ERROR_SUCCESS, or the registry's code when its entries could not be
    // removed or the deletions not be scheduled: VERSION then stays, so
    // that a later uninstall finds the product and finishes (logged).
    int32_t RemoveProductRecords();
    // VERSION in the target directory, made writable and deleted.
    void DeleteVersionFile();
    // The 20 language files in the target directory, but the one in use
    // (which the reboot deletes), made writable and deleted; false when
    // one stays.
    bool DeleteLocFiles();
    // False for a drive root: "C:" and "C:\" alike (ignoring case).
    static bool IsNotDriveRoot(const CCPath& path);
    // The applications found by FindOtherApplications.
    KIVResultList& GetApplications();
    // The removal of the product once every question was answered: the run
    // recorded, the service stopped, the packages (standard) or every
    // application package (complete) removed, the records and setup files
    // handed to the restart. 120 when a cancel came first; 107/119 when the
    // run could not be recorded (nothing changed then).
    int RemoveProduct(const CCString& packages, bool listed, bool fromMedium, bool removalDone);
    // The package manager's answer when its lock was not had: the run's
    // result then (135 busy, with a cause naming the lock file; 120, or 113
    // in an install, when a cancel signal ended the wait), logged and kept
    // in kivUnavailable; 0 for any other answer.
    int PackageManagerUnavailable(int code);
    // The result of a run that could not record itself: 135 when the
    // registry was busy, else the mode's 107 or 119.
    InstallResult RecordRefusal() const;
    // The result of the interrupted uninstall that this process's recovery
    // finished (0: none finished).
    static int& FinishedUninstall();
    // What an uninstall that found nothing to remove reports: the finished
    // interrupted uninstall's result when this process finished one, else
    // nothingLeft.
    int FinishedByRecovery(int nothingLeft);
    // For a standard uninstall: true (logged) when none of the named
    // packages (';'-separated) is installed and the target's VERSION is
    // gone, so that the product was uninstalled before.
    bool NothingLeftToUninstall(const char* names);
    // The other applications a standard removal of the named packages takes
    // along: named in the log and put to ConfirmRemoveApplications. 117 to
    // go on, 120 when refused, 118 when the package manager cannot tell.
    int ConfirmDependentApplications(const char* names);
    // The installed applications, but the named ones (';'-separated, may
    // be null); none when the package manager cannot tell.
    static void InstalledApplicationNames(CCStringList& out, const char* except);
    // Logs each application of before that is installed no more.
    void LogRemovedApplications(const CCStringList& before);
    // The applications, other than the named packages (';'-separated), that
    // removing the named ones with ForcedSmartRemove takes along because
    // they depend on them, directly or through others: their names and
    // descriptions appended. The packages of alsoGoing (may be null) go
    // too, and are among the others, application or not, unless named.
    // The package manager's code: any other than KIV_ERR_OK when it cannot
    // tell (the caller must not go on as if none were).
    // The installed packages, and of them those a forced removal of named
    // (and alsoGoing) takes: those, and each that depends on one going. The
    // package manager's code.
    int PackagesGoing(const CCDelimitedStringList& named, const CCStringList* alsoGoing, KIVResultList& installed,
                      CCStringList& going);
    int FindDependentApplications(const char* names, CCDelimitedStringList& others,
                                  CCDelimitedStringList& descriptions, const CCStringList* alsoGoing = nullptr);
    // The names of the installed packages (none when the database cannot
    // be read), for LogRemovedPackages.
    static void InstalledPackageNames(CCStringList& out);
    // Logs each package of before that is installed no more.
    void LogRemovedPackages(const CCStringList& before);

public:
    // ---- Windows integration ----
    // Every operation here reports failures only in the log and never stops
    // the next step; every registry key opened is closed before returning.
    // The folders of Common Programs, "." and ".." excepted.
    void ListProgramGroups(CCStringList& groups);
    void SetProgramGroup(const char* name);
    // The version and ProgramGroup values, the program group with its three
    // shortcuts, "ZQ Ondara.url" in the system directory and the two icons.
    // A program group that is empty, absolute or climbs out of Common
    // Programs gets no folder, no shortcuts and no ProgramGroup value.
    // False when the product key's values could not be written.
    bool CreateShortcuts();
    // folder\name.lnk to target; arguments and icon may be null.
    void SetupShortcut(const char* folder, const char* target, const char* arguments, const char* name,
                       const char* icon);
    void CreateUrlFile(const char* url, const char* file);
    // The internet shortcut CreateShortcuts makes, in the system directory;
    // RemoveUrlFile deletes it (the uninstall's clean-up): false when it stays.
    static CCPath UrlFilePath();
    bool RemoveUrlFile();
    // 1 when a program group folder was removed, -1 when one of the
    // product's shortcuts in it stays or the folder stays empty, else 0.
    // A recorded program group outside Common Programs is left alone.
    int RemoveOldProgramGroup();
    // ERROR_SUCCESS, or the first registry failure (logged).
    int32_t RemoveRegistryEntries();
    // The result of a run stopped by a registry write that failed with
    // code: 135 while another process held the registry's lock for the
    // whole wait, else otherwise; the result line names the registry's
    // file and then what was left.
    int RegistryFailure(int32_t code, int otherwise, const char* left);
    bool FindInstallShieldEntry(CCString& name);
    // Refuses a key name holding '/', '\' or "..".
    void RemoveInstallShieldFolder(const char* keyName);
    // False when the hive could not be written (logged).
    bool WriteRegistryValues(const char* keyPath, CCStringList& names, CCStringList& values);
    bool WriteUninstallEntry(const char* displayName, const char* uninstallString, const char* icon);

public:
    // ---- reboot and deletion at reboot ----

    // Hands the log of this run (in the temporary directory and in the
    // target), setup_en.loc, the language file in use, install.ini,
    // setup.exe, VERSION and then the target directory itself to the
    // machine for deletion at the next restart, in that order. Missing files
    // are created empty first (the target directory never is). Failures are
    // not reported. False when a deletion could not be recorded.
    bool ScheduleDeleteAtReboot();
    // Asks the machine to restart: nonzero when the request was accepted.
    int Reboot();

public:
    // ---- web-access accounts ----
    // The account file is read in pieces of at most 255 characters; a
    // piece that begins with name ":$" (exactly, or ignoring ASCII case) is
    // the account's line. 1 found (lineNumber, buffer filled), 0 not found,
    // 4 when size is not 256.
    int FindUserLine(const char* name, FILE* file, char exact, int* lineNumber, char* buffer, int size);
    bool UserExists(const char* name);
    // True when the account's stored hash is that of the empty password.
    bool IsPasswordBlank(const char* name);
    void ReadAccounts();
    bool AdminExists() const { return accounts.AdminExists(); }
    bool AdminPasswordBlank() const { return accounts.AdminPasswordBlank(); }
    bool UserAccountExists() const { return accounts.UserAccountExists(); }
    bool UserPasswordBlank() const { return accounts.UserPasswordBlank(); }
    void SetAdminPassword(const char* text) { accounts.SetAdminPassword(text); }
    void SetUserPassword(const char* text) { accounts.SetUserPassword(text); }
    // 2 done, 3 failed. AddPassword appends a line (a new account file is
    // created 0600); SetPassword replaces the exact name's line, or appends
    // one, through a synced file renamed over the account file.
    int AddPassword(const char* name, const char* password);
    int SetPassword(const char* name, const char* password);
    // Turns "#require valid-user" in the target's doc/.htaccess into the
    // rule; the new file replaces the old in one rename. 2, or 3 (the old
    // file unchanged; none is made when there was none).
    int EnableHtaccess();
    // The profile values of the account in framework.ini; 2, or 3 for null
    // or a write that failed.
    int SetProfile(const char* name);
    // Moves the working account and framework files into the target
    // directory (auth/, doc/plugins/framework/); false at the first failure.
    bool CheckAuthFiles();
    // The account and framework files of a new account set: fresh, empty
    // files of this run in the temporary directory, which CheckAuthFiles
    // moves into the target. DeleteWorkingAccountFiles removes what is left
    // of them at the end of a run.
    void UseWorkingAccountFiles();
    void DeleteWorkingAccountFiles();
    // The copy of the previous product: taken before its packages go, put
    // back by the roll-back, deleted at the run's end.
    InstallResult SavePreviousProduct();
    // Takes off the packages the plan names, then puts the copy back; false
    // (the copy kept and named) when the previous product is not whole again.
    bool RestorePreviousProduct(const RecoveryPlan& plan);
    // Takes off the packages of the run the plan names, through the package
    // manager: false (logged) when one of them is still installed.
    bool TakeOffRunPackages(const RecoveryPlan& plan);
    // The log line and the result text of a roll-back that did not finish.
    void ReportUnfinishedRollBack(InstallResult code);
    // What a put-back may touch (PutBackMissing), and what it left.
    struct PutBackScope {
        // Saved files of the user's, put back on their own: not named.
        std::set<std::string> quiet;
        // The entries the run took away (full paths; below a directory
        // named, everything unless eachEntry); null: every missing entry is
        // the run's doing.
        const std::set<std::string>* taken = nullptr;
        // Whether taken names each entry below a directory on its own.
        bool eachEntry = false;
        // The previous directory, where setup's own files lie.
        std::string root;
        // Whether setup's own files standing there are this run's
        // completion's, to be replaced by the copy's.
        bool replaceCompletionFiles = false;
        // The entries that stay because a newer one stands there.
        int left = 0;
    };
    // Puts back each entry of the tree at from that is missing at to and
    // that the run took away; see upgrade.cpp.
    bool PutBackMissing(const std::string& from, const std::string& to, PutBackScope& scope, bool allTaken = false);
    // The log's line for a put-back of target that failed with fault (an
    // errno value or kSiblingInWay).
    void LogNotPutBack(const std::string& target, int fault);
    // Takes away the sibling a killed put-back of target left (see
    // ClearPutBackLeft); false, logged, when it could not.
    bool ClearedPutBackLeft(const std::string& copy, const std::string& target);
    // Notes in the copy of the previous product, before the previous
    // packages go, every entry of the previous directory that their removal
    // and the replacement's rules may take, and its digest in the record:
    // the run stops (the code) when it cannot be noted, nothing taken.
    InstallResult NoteTakingAway(const CCDelimitedStringList& packages);
    // Notes in the copy which of those the run took away, and its digest in
    // the record: false when it could not be noted (the run is not to go on).
    bool NoteTakenAway();
    // False when some of the copy stays: the record still names it, and
    // the copy carries the run's id until the last of it is gone.
    bool DeletePreviousProductCopy();
    // Keeps the record at step "done" (see bCopyLeft).
    void KeepRecordForCopy();
    // Whether a working file the record names (a copy of a saved file
    // aside) is still there.
    bool WorkingFilesLeft();
    void ForgetPreviousProductCopy();
    void SetLocalUsersPath(const CCPath& folder);
    void SetFrameworkIniPath(const CCPath& folder);
    bool HasLocalUsers(const CCPath& folder);
    bool HasFrameworkIni(const CCPath& folder);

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
    // The blocking packages of a failed install's code-12 records (their
    // file fields, split at ';') and their descriptions, each once, with a
    // log line per record.
    void CollectBlockingPackages(const KIVResultList& results, CCDelimitedStringList& names,
                                 CCDelimitedStringList& descriptions);
    // The update check's records sorted: installable ones into files (with
    // their descriptions), the others but obsolete packages into toRemove;
    // a log line each, every list without duplicates.
    void SortUpdateResults(const KIVResultList& results, CCDelimitedStringList& files,
                           CCDelimitedStringList& fileDescriptions, CCDelimitedStringList& toRemove,
                           CCDelimitedStringList& removeDescriptions);
    // The run's package files (install.ini's lists) as full paths: a
    // relative entry lies in the program's directory.
    void PackageFilePaths(CCStringList& paths);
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
    // ---- update check ----
    // The package files the update check fetched for this run: deleted when
    // the run object goes, after the installs that use them.
    TemporaryFileList tflDownloadedUpdates;

public:
    // ---- tree walks and service control ----
    // The walks never follow a symbolic link: a link is an entry of its own.
    // Appends every entry of the directory but "." and ".." (prefix, name,
    // and "/" for a directory) in the listing's order.
    void ListDirectory(const CCPath& directory, CCStringList& list, const char* prefix);
    // Removes everything below start except the entries of keep (exact
    // relative texts as ListDirectory forms them; a kept directory is not
    // entered). The start itself stays; a link is removed as a link.
    // Failures are ignored.
    void DeleteTree(const char* start, const CCStringList& keep);
    // True when the directory holds nothing, or cannot be listed.
    bool IsDirEmpty(const CCPath& directory);
    // The bytes of every file below the directory (a link counts as itself).
    int64_t DirectorySize(const CCPath& directory);
    // True when every entry equals a name of the list, or the directory
    // cannot be listed.
    bool DirHasOnlyListed(const CCPath& directory, const CCStringList& names);
    // Runs the directory's zqondarad.exe with the word's command ("-install",
    // "-remove", "-start", "-stop", "-restart") and waits for it; the program
    // starts in that directory, while this process's working directory
    // never changes, so any thread may call it. Nothing without the program.
    void ServiceControl(const char* word, const CCPath& directory);

public:
    // ---- the record of a run under way (runrecord.h) ----
    // Writes this run's record before its first change; kind is "install",
    // "upgrade", "bundle" or "uninstall". From then on every temporary file
    // the process makes is noted in it. False when the record could not be
    // written (logged, and said on stderr): the run is then unrecorded.
    bool BeginRunRecord(const char* kind);
    // Records the step with the run's facts, then passes the tests' crash
    // point of that name. Nothing before BeginRunRecord. False when the
    // record could not be written: the step is not to be taken.
    [[nodiscard]] bool ReachStep(const char* step);
    // The run is over (finished or rolled back): the record and the copies
    // it names go, unless a roll-back the record carries did not finish:
    // the record, its saved copies and the machine's run id then stay for
    // the next run. True when the record stays for the next run to finish
    // (also for a saved copy that could not be deleted).
    bool EndRunRecord();
    // Whether this run's record stays for the next run to finish: its
    // roll-back did not finish, it goes forward, or the record could not
    // be written. Its working files and copies then stay with it.
    bool RecordStaysForNextRun();
    // Copies each settings and account file of the target that exists
    // (httpd.ini, auth\local.users, doc\plugins\framework\framework.ini,
    // doc\.htaccess) into the private temporary directory, once per run,
    // before the run writes any of them. The target is in the record before
    // the first copy. False when the record could not be written: the run
    // is not to write any of them.
    [[nodiscard]] bool SaveUserFiles();
    // Puts each saved file the plan names back byte for byte, and names in
    // the log each one it leaves; a failure is logged and the copy kept.
    // False when a file the plan names could not be put back.
    bool RestoreUserFiles(const RecoveryPlan& plan);
    // The packages of the product for an uninstall whose install.ini lists
    // none: the names that install.ini of the program's own directory (the
    // medium) lists and that the package database holds rooted at ODXROOT,
    // joined by ';'. False when the medium lists none or the database
    // cannot be read.
    bool ProductPackagesFromMedium(CCString& names);
    // True when none of the names (';'-separated) is installed; each one
    // that is goes to the log.
    bool ListedPackagesGone(const char* names);
    // The one call at the start of every setup.exe run, made while holding
    // the run lock and before the run object is made: a record found then
    // is that of a killed run (whatever process now has its id), which is
    // rolled back (died before its package commit) or completed (died after
    // it); its working files and the replacement temporaries of dead
    // writers are swept, and what was done is logged into the killed run's
    // log. False, with problem set, when the run must stop before any
    // change: the record is cut, changed or names a file outside its own
    // places (it is renamed aside, never acted on), or something other than
    // a file stands in its place; *acted is set when the recovery began a
    // roll-back that did not finish (the record stays for the next run).
    static bool RecoverInterruptedRun(std::string& problem, bool* acted = nullptr);
    // Records this process's run from its start (after the recovery): every
    // temporary file is noted before it is made, until a run object begins
    // its own record, which takes the files over. False, with problem set,
    // when the record cannot be written: the run must then stop before any
    // change. EndStartRecord, at the process's end, drops the record when
    // no run object took it over.
    static bool RecordFromStart(std::string& problem);
    static void EndStartRecord();
    // Notes in the record of the run the keys (below HKEY_LOCAL_MACHINE,
    // deepest first) it makes for a moment, before it makes them.
    static void NoteWorkingKeys(const std::vector<std::string>& keys);

private:
    // The lines the recovery of this process wrote, for the next log opened.
    static std::string& RecoveryReport();
    // Writes the run's facts into its record (making it active first when
    // activate, with step as its step when given): false when the record
    // could not be written.
    bool SyncRunRecord(bool activate = false, const char* step = nullptr);
    // Finishes the killed run of record: false, with why, when it could not
    // (the record then stays as it is, for a later run).
    // With onlySweep, the killed run is known to have nothing left but its
    // working files.
    bool ResumeRecordedRun(RunRecord& record, std::string& why, bool onlySweep);
    // Ends the recovery's writing to the killed run's log.
    void CloseRecoveryLog();
    // The plan of this run's roll-back; known is false when the package
    // manager could not say what is installed. A run whose roll-back takes
    // its packages off (RollBackTakesOffPackages) records first what it
    // committed and that it rolls back: killed meanwhile, or with its
    // roll-back unfinished, the next run carries on this roll-back.
    RecoveryPlan PlanRunRollBack(bool& known);
    // Notes in the record what the package step leaves in the saved files'
    // places (before and after it); each write of the run's own marks its
    // file by itself.
    void NoteWrittenFiles(const char* step);
    // What the saved files the user changed while the run was alive held
    // (before the package step, or across it for a file no package
    // carries): a file still so is the user's, not the run's.
    std::map<std::string, std::string> usersMarksBeforePackages;
    void SnapshotPackageVersions();
    // ODXROOT as it was before a new install set it: false when it could
    // not be put back.
    bool RestorePackageRoot();
    // Removes the package manager's registry file once no value is left in
    // it: false when it could not be removed.
    bool RemoveMadeRegistryFile();
    // Notes in the record the values a package call just added to the
    // registry file the run made, which RemoveMadeRegistryFile may take
    // away with it: values present before the call are not the packages'.
    void NotePackageValues(const std::vector<std::pair<std::string, std::string>>& before);
    // The registry file's values, when the run made the file; else none.
    std::vector<std::pair<std::string, std::string>> MadeRegistryValues();
    // Removes the package database the run's package step made, once it
    // holds no package: false when it could not be removed.
    bool RemoveMadePackageDatabase();
    RunRecord runRecord;

private:
    // ---- the run's state: the shared facts and one object per topic ----
    // Front-ends reach it only through the operations above; the tests'
    // access class sets a step's state directly.
    friend class InstallationTestAccess;
    RunFacts facts;
    HostSettings settings{facts};
    Accounts accounts{facts};
    InstallLists lists{facts};
    WindowsIntegration integration{facts};
    UninstallFiles uninstallFiles{facts};
    KIVResultList kivResults;
    std::unique_ptr<ProgressSink> ptrProgressSink;
    // Set once this run has stopped or removed a service: the run's end
    // brings it back wherever the product stays.
    int32_t bServiceStopped = 0;
    // Set when the completion step began: its registry entries, shortcuts
    // and the packages of a new install are then the roll-back's to undo.
    int32_t bCompletionStarted = 0;
    // The result of a run that could not record itself (BeginRunRecord), or
    // 0 for the mode's lack of rights.
    int recordRefused = 0;
    // The result PackageManagerUnavailable last chose, or 0.
    int kivUnavailable = 0;
    // OpenLog's answer at the run's start (GetLogOpenError).
    int iLogOpenError = 0;
    // Set when an uninstall removed the packages but not the product's
    // records: its run record stays, so that the next run finishes them.
    bool bProductRecordsLeft = false;
    // Whether an uninstall that ended with result leaves its run record for
    // the next run: its product records are left, its record could not be
    // written, or (finishing a killed one) the package manager was not had.
    bool UninstallKeepsRecord(int result) {
        return result == UNINSTALL_FAIL_PERMISSIONS || recordRefused != 0 || bProductRecordsLeft ||
               runRecord.WriteFailed() || (bFinishingKilledRun && kivUnavailable != 0);
    }
    // Set when a package installation of this run was committed: from then
    // on a cancel is not honoured (CancelRequested).
    int32_t bPackagesCommitted = 0;
    // Set once the cancel was logged.
    int32_t bCancelLogged = 0;
    // Logs, once, that the signal that came cancels the run at point.
    void LogCancel(const char* point);
    // Held from the run's first change that must be carried to its end (a
    // commit, a removed package, a roll-back, a recovery) until the run ends
    // (EndRunRecord, the end of Uninstall; a recovery's at the object's
    // end): a signal then no longer ends its waits for a lock, and the next
    // run, or the next attempt of the same object, starts with waits that a
    // signal ends.
    std::optional<zqplat::KeptWaits> keptWaits;
    // Set while this run finishes a killed one: the way back to a whole
    // machine is not cancelled (CancelRequested); the signal is left to the
    // run that follows.
    int32_t bFinishingKilledRun = 0;
    // Set when the record says this run rolls back ("rollback"), and when
    // a roll-back left something undone: the record is then kept.
    bool bRollBackRecorded = false;
    // An upgrade that could not go back after its commit: its record stays
    // for the next run to complete it.
    bool bGoesForward = false;
    // A run whose copy of the previous product, or one of its working files
    // (or a recovered run's), could not be wholly deleted: its record stays,
    // at step "done", for the next run to delete the rest.
    bool bCopyLeft = false;
    // A copy of the previous product the roll-back could not believe, kept
    // where it lies and named in the result line; "" when none.
    std::string keptPreviousCopy;
    // The files the run made that its roll-back leaves (RecoveryPlan).
    std::vector<std::string> vKeptMadeFiles;
    // The nodes among them the plan found no line of the run's for, each
    // with why: named once the run's entries are removed.
    std::vector<std::pair<std::string, std::string>> vKeptMadeNodes;
    bool bRollBackUnfinished = false;
    // The roll-back could not take the run's packages off: it stops there.
    bool bTakeOffFailed = false;
    // A copy of the previous product (its tree and the package manager's
    // files) taken before a replacing upgrade removes its packages, in the
    // run's private Temp; empty when none was taken.
    CCPath ccpPreviousProductCopy;
};
