// The package manager's public operations: the only way the layers above
// (installation engine, wizards, update driver, tools) reach KIV.
//
// Each locked operation serialises itself against every other locked
// operation of this process and of any other through the lock file
// zqokiv.lck in the Windows directory; then builds a fresh KIVManager (which
// loads zqokiv.db and zqokivreg.ini), runs one transaction or query, destroys
// the manager, releases the lock and returns a KIVResultCode. So every call
// sees what the previous call committed, also one made in another process.
//
// Shared rules of the operations below:
// - Trace: a start line and an end line go to zqokiv.log (KIVLog); the texts
//   are given with each operation. A null name prints as "(null)".
// - "Locked": the lock is taken first; when it is not had within the lock
//   wait (SetLockWait, 30,000 ms unless changed) the call returns
//   KIV_ERR_BUSY (trace "KIV_ERR_BUSY") at once (KIV_ERR_ABORTED when a
//   cancel signal ended the wait, AcquireLock): no result record, no end
//   line, nothing else done. A lock file that cannot be made at all (no
//   one holds it, the Windows directory does not take it) gives
//   KIV_ERR_PERMISSIONS the same way, and a Windows directory path that
//   cannot be built KIV_ERR_INTERNAL. The lock is not re-entrant: a
//   locked operation called from inside another (same thread or not) waits
//   and fails with KIV_ERR_BUSY.
// - A null required name gives KIV_ERR_ARGUMENT after the start line and
//   before the lock.
// - The body's code is returned unchanged; its records stay appended to the
//   caller's results.
// - Every operation that reads zqokiv.db (all locked ones, and
//   QueryDevices) refuses while that file exists but cannot be read: with
//   KIV_ERR_CORRUPT when it holds no whole database (cut short, empty,
//   malformed, another document), KIV_ERR_IO when it cannot be opened (no
//   permission, not a file); with a record whose file is the database's
//   path where the operation takes results, and the cause for the
//   caller's message (DatabaseProblem): a database that failed to load is
//   never saved over the file, and never answers as if no package were
//   installed.
//
// Ownership: the caller owns every list, result list, out string and the
// progress sink; progress may be null everywhere (no meter, no cancel).
//
// Threads: any thread; the progress sink is called on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/journalfile.h"
#include "kiv/kivfiles.h"
#include "kiv/kivresult.h"
#include "kiv/kivverify.h"

class KIVDependencyList;
class KIVFileEntryList;
class KIVSelect;
class ProgressSink;

// The fixed operating-system version record KIV::GetVersionInfo hands out.
struct KIVVersionInfo {
    int majorVersion = 0;
    int minorVersion = 0;
    int buildNumber = 0;
    int platformId = 0;
};

namespace KIV {

// The lock wait used by AcquireLock: 30,000 ms unless changed. Tests shorten
// it so that a contended lock fails quickly. A negative value counts as 0
// (one attempt). Process-wide, any thread.
inline constexpr int32_t DEFAULT_LOCK_WAIT_MS = 30000;
void SetLockWait(int32_t milliseconds);
int32_t GetLockWait();

// --- the lock ----------------------------------------------------------------
// Takes zqokiv.lck (retried every 100 ms until the lock wait has passed): 0;
// KIV_ERR_BUSY (trace "KIV_ERR_BUSY") on time-out while another holder
// keeps it; KIV_ERR_ABORTED as soon as a cancel signal has arrived while an
// InterruptAsEndOfInput is in force and the caller still lets it end its
// waits (InterruptEndsWaits, platform/terminal.h), and the lock is
// still held by another; KIV_ERR_PERMISSIONS at once when the file cannot be made or
// opened, or is no regular file (a link is never followed, a FIFO never
// waited on);
// KIV_ERR_INTERNAL (trace "KIV_ERR_INTERNAL") when the path cannot be built.
// Once held, a journal that a crashed operation left behind is completed
// first (journalfile.h); when that fails the lock is released again and its
// code returned (KIV_ERR_ROLLBACKFAIL, KIV_ERR_COMMITFAIL or
// KIV_ERR_INTERNAL).
int AcquireLock();
// Why the last AcquireLock that gave KIV_ERR_PERMISSIONS refused: "the lock
// file <path> cannot be used: <why>", for the caller's message; "" when
// none was refused. Process-wide, any thread.
std::string LockRefusal();
// Why the last operation that found zqokiv.db unreadable refused: "the
// package database <path> <why>" (damaged, or cannot be read and why), for
// the caller's message; "" when none was. Process-wide, any thread.
std::string DatabaseProblem();
// Why the last operation that gave KIV_ERR_BUSY did: "the lock file <path>
// is held by another process" after the whole wait, or a transaction that
// began while a read ran; "" when none was busy. Process-wide, any thread.
std::string BusyCause();
// Told, on the thread that took the lock and before the operation goes on,
// whenever AcquireLock found a transaction that an earlier run left
// unfinished (killed, crashed): how it was completed and Recover's code
// (journalfile.h). Null (the default) tells no one. Process-wide; set it
// before the first operation.
using RecoveryNotice = void (*)(JournalRecovery how, int code);
void SetRecoveryNotice(RecoveryNotice notice);
// Releases it and deletes the file: 0; KIV_ERR_INTERNAL (trace
// "KIV_ERR_INTERNAL") when the path cannot be built or this process does not
// hold the lock.
int ReleaseLock();

// --- install -------------------------------------------------------------------
// One package or bundle file; reinstall may be null. Start "KIV::Install(%s)...",
// end "KIV::Install(%s) Done %d". Null file: KIV_ERR_ARGUMENT. Locked; no
// progress, no bundle tag.
int Install(const char* file, const CCStringList* reinstall, KIVResultList& results);
// Package and bundle files as one transaction (see KIVManager::Install).
// First a line "KIV::Install(%s) (%d)..." per file (name, position from 1);
// an empty list gives 0 at once without the lock. Locked. End line
// "KIV::Install(list) Done %d". bundleTag (may be null) is recorded in every
// newly installed package that is not a patch. Cancel: KIV_ERR_ABORTED with
// everything rolled back.
int Install(const CCStringList& files, const CCStringList* reinstall, KIVResultList& results,
            ProgressSink* progress, const char* bundleTag);

// The list install in which every installed package of the names that a
// file offers is replaced, at the same version too: a reinstallation as one
// transaction (KIVManager::Reinstall). Lines as for Install, with
// "KIV::Reinstall". An empty file list gives 0 at once without the lock.
int Reinstall(const CCStringList& files, const CCStringList& names, KIVResultList& results, ProgressSink* progress,
              const char* bundleTag);

// --- removal -------------------------------------------------------------------
// Start "KIV::Remove(%s)...", end "KIV::Remove(%s) Done %d"; null name:
// KIV_ERR_ARGUMENT. Locked; dependency check on.
int Remove(const char* name, KIVResultList& results);
// A line "KIV::Remove(%s) (%d)..." per name; an empty list gives 0 at once
// without the lock. Locked. End "KIV::Remove(list) Done %d".
int Remove(const CCStringList& names, KIVResultList& results, ProgressSink* progress,
           int checkDependencies);
// Start "KIV::Unpatch(%s)...", end "KIV::Unpatch(%s) Done %d"; null name:
// KIV_ERR_ARGUMENT. Locked.
int Unpatch(const char* name, KIVResultList& results);
// No start line; an empty list is not tested (the lock is taken, 0). End
// "KIV::Unpatch done %d".
int Unpatch(const CCStringList& names, KIVResultList& results, ProgressSink* progress);
// Every installed package carrying the bundle tag. Start
// "KIV::RemoveBundle(%s),,,", end "KIV::RemoveBundle(%s) done %d"; null tag:
// KIV_ERR_ARGUMENT. Locked.
int RemoveBundle(const char* bundleTag, KIVResultList& results, ProgressSink* progress);
// The package with every package only it needed. Start
// "KIV::SmartRemove(%s)...", end "KIV::SmartRemove(%s) Done %d"; null:
// KIV_ERR_ARGUMENT. Locked; forced off.
int SmartRemove(const char* name, KIVResultList& results, ProgressSink* progress);
// The same with forced on (packages depending on it go too). Start
// "KIV::ForcedSmartRemove(%s)...", end "KIV::ForcedSmartRemove(%s) Done %d".
int ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress);
// Every operation above first runs the package scripts (PreStart, then
// PostInstall) that an install killed after its commit still owes its new
// packages; this runs them alone, for a caller that finishes a killed run
// before it changes anything. Each owed script runs once; its failures are
// records, as after a commit. 0 when nothing was owed or all ran;
// KIV_ERR_IO when the journal that records them cannot be read or removed.
// Start "KIV::RunOwedScripts()...", end "KIV::RunOwedScripts() Done %d".
// Locked.
int RunOwedScripts(KIVResultList& results);
// Called on the thread that runs a package script's command, just before
// (after false) and just after (after true) it runs: what the command
// alone made, a caller tells by the difference. nullptr: none. The process
// has one watch.
using ScriptWatch = void (*)(bool after);
void SetScriptWatch(ScriptWatch watch);
ScriptWatch CurrentScriptWatch();

// --- queries and verification ------------------------------------------------------
// The named package, or every installed package for null or "". Descriptions
// in the first language of languages (may be null) a header offers. Start
// "KIV::Query(%s)...", end "KIV::Query(%s) Done %d". Locked.
int Query(const char* name, KIVResultList& results, const CCStringList* languages);
// The packages of a package or bundle file. Not locked, no manager. Start
// "KIV::QueryFile(%s)...", end "KIV::QueryFile(%s) Done %d".
int QueryFile(const char* file, KIVResultList& results);
// The langtags of the package's installed language packs joined with ";".
// Start "KIV::QueryLanguages(%s)...", end "KIV::QueryLanguages(%s) Done %d".
// Locked.
int QueryLanguages(const char* name, CCString& out);
// The sorted device names the installed packages support. Not locked, no
// trace lines: the installed database alone.
int QueryDevices(CCStringList& out);
// Start "KIV::QuerySelectables()...", end "KIV::QuerySelectables() Done %d".
// Locked.
int QuerySelectables(KIVResultList& results);
// Start "KIV::QueryApplications()...", end "KIV::QueryApplications() Done
// %d". Locked.
int QueryApplications(KIVResultList& results);
// The named installed package, or all for null; a missing package is
// reported with a record, and so is each script that a package still owes
// after a crash (KIV_ERR_SCRIPTFAILED, the script's name in the file field;
// the result is then KIV_ERR_SCRIPTFAILED unless verification failed
// otherwise). Start "KIV::Verify(%s)...", end "KIV::Verify(%s)
// Done %d". Locked. Cancel: KIV_ERR_ABORTED.
int Verify(const char* name, KIVResultList& results, ProgressSink* progress);
// The same; differences gets, for each record about a file, every way that
// file differs from its record (kivverify.h). The records and the code are
// those of the form above.
int Verify(const char* name, KIVResultList& results, ProgressSink* progress, KIVFileDifferenceList& differences);
// The file records (path, mode, sum; backups left out) and the declared
// dependencies of the named installed package, appended to files and
// dependencies (either may be null) in the order its header lists them.
// KIV_ERR_NOTFOUND when it is not installed; KIV_ERR_CORRUPT when an entry
// lacks a required text (the good ones are in the list). Start
// "KIV::QueryContents(%s)...", end "KIV::QueryContents(%s) Done %d". Null
// name: KIV_ERR_ARGUMENT. Locked.
int QueryContents(const char* name, KIVFileEntryList* files, KIVDependencyList* dependencies);
// One record per installed package that lists the path. Start
// "KIV::FileID(%s)...", end "KIV::FileID(%s) Done %d". Locked.
int FileID(const char* path, KIVResultList& results, ProgressSink* progress);

// --- registry values -------------------------------------------------------------
// The value in out: 0, or KIV_ERR_NOTFOUND with the default text
// "__THUH_DEFAWLT__" in out. Start "KIV::GetRegistryValue(%s)...", end
// "KIV::GetRegistryValue(%s) Done(%s) %d" (name, value, code). Null name:
// KIV_ERR_ARGUMENT. Locked (registry alone, no database).
int GetRegistryValue(const char* name, CCString& out);
// Sets the value, unless some installed package's InstallRoot names it
// between percent signs: then nothing is written and the result is 0 when
// the current text equals value exactly, KIV_ERR_ALREADYINSTALLED when it
// differs (an absent value differs), so a root that installed packages
// stand on can never move. Otherwise 0, or KIV_ERR_INTERNAL when it cannot
// be stored. Start "KIV::SetRegistryValue(%s,%s)...", end
// "KIV::SetRegistryValue(%s,%s) Done %d". Null name: KIV_ERR_ARGUMENT.
// Locked.
int SetRegistryValue(const char* name, const CCString& value);
// Deletes the value (0 also when it was absent), unless some installed
// package's InstallRoot names it: then nothing changes and the result is
// KIV_ERR_ALREADYINSTALLED. KIV_ERR_INTERNAL when it cannot be stored; the
// database's code when it cannot be read (as every operation that reads
// it). Start "KIV::DeleteRegistryValue(%s)...", end
// "KIV::DeleteRegistryValue(%s) Done %d". Null name: KIV_ERR_ARGUMENT.
// Locked.
int DeleteRegistryValue(const char* name);

// The names of the installed packages whose InstallRoot names the registry
// value (between percent signs, any letter case), appended to out: the
// packages that stand on that root. Start "KIV::PackagesRootedAt(%s)...",
// end "KIV::PackagesRootedAt(%s) Done %d". Null name: KIV_ERR_ARGUMENT.
// Locked.
int PackagesRootedAt(const char* name, CCStringList& out);

// --- the update selection ----------------------------------------------------------
// What the update driver asks of the package selection: a selection over
// the installed packages as zqokiv.db holds them when it is made (read
// without the lock; an unreadable file leaves it with none), fed with
// package files and update indexes, asked which packages to choose and what
// that means for each. The codes and records are those of the selection's
// calls of the same names. No lock, no trace lines of their own. One
// thread per selection; the caller owns it and every list.
struct SelectionDeleter {
    void operator()(KIVSelect* select) const;
};
using Selection = std::unique_ptr<KIVSelect, SelectionDeleter>;
Selection NewSelection();
// The packages of a package or bundle file become available; those for
// another platform are left out.
int AddAvailableFiles(KIVSelect& select, const char* file);
// Every record of an update index (gzip-compressed or plain) becomes
// available.
int LoadAvailableIndex(KIVSelect& select, const char* indexPath);
// Drops the available packages whose dependencies nothing meets.
int PruneAvailableByMissingDependencies(KIVSelect& select);
// Names for which an upgrade becomes a reinstall.
int SetReinstallList(KIVSelect& select, const CCStringList& names);
// The highest version of every available package (only the Selectable
// ones when onlySelectable), then the dependencies.
int SelectNew(KIVSelect& select, KIVResultList& results, bool onlySelectable);
// The best available version of name that spec (null: any) matches.
int SelectPackage(KIVSelect& select, const char* name, const char* spec);
// The missing dependencies of what is chosen, until none is missing.
int SelectDependencies(KIVSelect& select, KIVResultList& results);
// One action per chosen package and per installed one made obsolete.
int BuildActionList(KIVSelect& select, KIVResultList& actions, bool bundleMode, const CCStringList* languages);

// --- helpers without lock or trace --------------------------------------------------
// The full path of the file of that name beside the package manager's own
// files (kivfiles.h), in the Windows directory: 0, or KIV_ERR_INTERNAL
// (trace "KIV_ERR_INTERNAL") when name is null or the path does not fit;
// out is then unchanged.
int GetFilePath(const char* name, CCString& out);
// CompareVersion(a, b) with both options off; KIV_ERR_ARGUMENT (2) when
// either is null.
int CompareVersions(const char* a, const char* b);
// 0 when path is a directory, else creates it and checks again:
// KIV_ERR_PERMISSIONS when it still is none (also for null).
int EnsureDirectory(const char* path);
// Fills info with the fixed record major 6, minor 0, build 2778, platform 2
// and returns it.
KIVVersionInfo& GetVersionInfo(KIVVersionInfo& info);

}  // namespace KIV
