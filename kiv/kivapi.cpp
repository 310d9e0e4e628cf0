// The public operations of the package manager (kivapi.h).
#include "kiv/kivapi.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/cclockwait.h"
#include "kiv/journalfile.h"
#include "kiv/kivconfig.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivregistry.h"
#include "kiv/kivselect.h"
#include "kiv/kivversion.h"
#include "platform/filesystem.h"
#include "platform/lockprobe.h"
#include "platform/testhold.h"

namespace {

std::atomic<int32_t> g_lockWaitMs{KIV::DEFAULT_LOCK_WAIT_MS};
std::atomic<KIV::RecoveryNotice> g_recoveryNotice{nullptr};
std::mutex g_lockRefusalMutex;
std::string g_lockRefusal;
std::string g_databaseProblem;
std::string g_busyCause;
// Why this thread's last AcquireLock refused its lock file (an errno value).
thread_local int t_lockRefusedError = 0;

// How a missing text appears in the trace lines.
const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// A database that could not be read: its code (damaged, unreadable), kept
// with its cause for the caller's message, and a record naming the file
// in results (may be null).
int RefuseUnreadableDatabase(const KIVInstalledDatabase& database, KIVResultList* results) {
    const int code = database.Get();
    const KIVCallPaths paths;
    const CCString& path = paths->database;
    {
        std::lock_guard<std::mutex> hold(g_lockRefusalMutex);
        g_databaseProblem = std::string("the package database ") + path.GetString() + " " + database.LoadProblem();
    }
    if (results != nullptr) results->Add(KIV_RESULT(code, "", "", path.GetString(), "", 0));
    return code;
}

// A busy answer and why: the caller's message names the lock file and its
// holder, or the transaction that overtook a read.
// The trace keeps its bare "KIV_ERR_BUSY" line for a lock held.
int Busy(std::string why, bool traced = false) {
    if (traced) {
        KIV_LOG("KIV_ERR_BUSY: %s\n", why.c_str());
    } else {
        KIV_LOG("KIV_ERR_BUSY\n");
    }
    std::lock_guard<std::mutex> hold(g_lockRefusalMutex);
    g_busyCause = std::move(why);
    return KIV_ERR_BUSY;
}

std::string HeldByAnother(const CCString& lock) {
    return std::string("the lock file ") + lock.GetString() + " is held by another process";
}

void RefuseLock(std::string why) {
    KIV_LOG("KIV_ERR_PERMISSIONS: %s\n", why.c_str());
    std::lock_guard<std::mutex> hold(g_lockRefusalMutex);
    g_lockRefusal = std::move(why);
}

// What an operation does: a change needs the lock file for itself; a read
// takes it too where it may, and otherwise reads without changing anything
// (ReadAccess).
enum class Access { Change, Read };

// The Windows directory's last change as a stamp; 0 when it is not there.
// Making or deleting a lock file there changes it.
int64_t WindowsStamp(const KIVFilePaths& paths) {
    const std::string directory(paths.lock.GetString(), static_cast<size_t>(paths.lock.Length()));
    zqplat::FileStatus status;
    const size_t cut = directory.rfind('\\');
    if (cut == std::string::npos || zqplat::StatPath(directory.substr(0, cut), status) != 0) return 0;
    return status.modifyTimeNs;
}

// A read by a user who may not make the lock file (the Windows directory is
// closed to writing, read-only or not there at all): nothing may be
// written, so no recovery runs, and no lock is taken, not even a shared one
// on a lock file left there: a reader who may not change the database
// never delays a change. A transaction at work (its lock file locked) is
// waited for as for the lock; one that begins meanwhile changes the Windows
// directory (its journal, the saved database or registry, its lock file
// made or deleted) or holds the lock file when the read ends, and the read
// then answers KIV_ERR_BUSY rather than what it saw. Either way a
// transaction that an earlier run left unfinished is no state to answer
// from: the read is refused until a user who may change the database has
// completed it.
class ReadAccess {
public:
    // 0 when the read may begin; else its code (KIV_ERR_BUSY,
    // KIV_ERR_ABORTED, KIV_ERR_PERMISSIONS with the refusal kept).
    int Begin() {
        const KIVCallPaths paths;
        const CCString& lock = paths->lock;
        int error = 0;
        const bool clear = CCWaitForLock(
                               [&](int* why) {
                                   stamp_ = WindowsStamp(*paths);
                                   if (!AtWork(lock.GetString())) return 1;
                                   *why = EWOULDBLOCK;
                                   return 0;
                               },
                               KIV::GetLockWait(), "kivlockwait", &error) == 1;
        if (!clear) {
            if (error == EINTR) return KIV_ERR_ABORTED;
            return Busy(HeldByAnother(lock));
        }
        bool unfinished = false;
        const int unread = JournalFile::LeftUnfinished(&unfinished);
        if (unread != 0 || unfinished) {
            RefuseLock(std::string("a transaction that an earlier run left unfinished (") +
                       paths->journal.GetString() + ") " +
                       (unread != 0 ? std::string("cannot be read: ") + std::strerror(unread)
                                    : std::string("must first be completed")) +
                       ", by a user who may change the package database");
            return KIV_ERR_PERMISSIONS;
        }
        return KIV_ERR_OK;
    }

    // The read's code once it ended: KIV_ERR_BUSY when a transaction began
    // meanwhile.
    int End(int code) const {
        // Tests begin a transaction while a read is here.
        zqplat::HoldForTests("kivreadend");
        const KIVCallPaths paths;
        if (WindowsStamp(*paths) == stamp_ && !AtWork(paths->lock.GetString())) return code;
        return Busy("a transaction began while the database was read", true);
    }

private:
    // Whether a holder keeps the lock file locked; a lock that cannot be
    // looked at counts as held.
    static bool AtWork(const char* lock) {
        bool held = false;
        return zqplat::LockHeldOn(lock, &held) != 0 || held;
    }

    int64_t stamp_ = 0;
};

// The call's scope (its paths, platform and trace), the lock, body, unlock:
// true with the body's code in result. False with the lock's code in result
// when the lock was not had (the caller then returns at once, without its
// end line). A read whose user may not make the lock file goes on as
// ReadAccess allows; results (may be null) then loses the records of a
// read that a transaction overtook, and dropAnswer (may be empty) is called
// to take back whatever else the read handed out.
template <typename Body>
bool RunLocked(int& result, Body body, Access access = Access::Change, KIVResultList* results = nullptr,
               const std::function<void()>& dropAnswer = {}) {
    const KIVCallScope call;
    result = KIV::AcquireLock();
    const int refused = t_lockRefusedError;
    const bool closed = refused == EACCES || refused == EPERM || refused == EROFS || refused == ENOENT;
    if (result == KIV_ERR_PERMISSIONS && access == Access::Read && closed) {
        ReadAccess read;
        result = read.Begin();
        if (result != KIV_ERR_OK) return false;
        const int before = results != nullptr ? results->Length() : 0;
        result = read.End(body());
        if (result == KIV_ERR_BUSY) {
            while (results != nullptr && results->Length() > before) results->RemoveAt(results->Length() - 1);
            if (dropAnswer) dropAnswer();
        }
        return true;
    }
    if (result != KIV_ERR_OK) return false;
    result = body();
    KIV::ReleaseLock();
    return true;
}

// RunLocked with a fresh manager for body. Every operation
// refuses while zqokiv.db exists but could not be read: a change would save
// over it, and a read would answer as if the packages were not there.
// results (may be null) gets a record naming the database then. A body
// that reads one package only names it in onlyPackage.
template <typename Body>
bool RunWithManager(int& result, KIVResultList* results, Body body, const char* onlyPackage = nullptr,
                    KIVDatabaseLoad load = KIVDatabaseLoad::Whole, Access access = Access::Change,
                    const std::function<void()>& dropAnswer = {}) {
    return RunLocked(
        result,
        [&] {
            KIVManager manager(onlyPackage, load);
            if (manager.database.Get() != KIV_ERR_OK) return RefuseUnreadableDatabase(manager.database, results);
            return body(manager);
        },
        access, results, dropAnswer);
}

// RunWithManager for a body that only reads. dropAnswer (may be empty)
// takes back what the body handed out besides results when a transaction
// overtook the read: only an answer that stands reaches the caller.
template <typename Body>
bool RunReading(int& result, KIVResultList* results, Body body, const char* onlyPackage = nullptr,
                const std::function<void()>& dropAnswer = {}) {
    return RunWithManager(result, results, body, onlyPackage, KIVDatabaseLoad::Whole, Access::Read, dropAnswer);
}

// Takes a list back to its first count entries.
template <typename List>
void KeepFirst(List* list, int count) {
    while (list != nullptr && list->Length() > count) list->RemoveAt(list->Length() - 1);
}

// RunWithManager for a body that changes packages: the start phase that a
// crashed install still owes runs first, so its packages are started before
// anything stops, replaces or removes them. Its failure to finish (a
// journal that cannot be removed) ends the call with its code.
// An install or a removal of named packages reads the database for a
// change (KIVDatabaseLoad::ForChange).
template <typename Body>
bool RunChange(int& result, KIVResultList& results, Body body, KIVDatabaseLoad load = KIVDatabaseLoad::Whole) {
    return RunWithManager(
        result, &results,
        [&](KIVManager& manager) {
            const int owed = manager.RunOwedStart(results);
            return owed != KIV_ERR_OK ? owed : body(manager);
        },
        nullptr, load);
}

}  // namespace

namespace KIV {

void SetLockWait(int32_t milliseconds) { g_lockWaitMs.store(milliseconds < 0 ? 0 : milliseconds); }
int32_t GetLockWait() { return g_lockWaitMs.load(); }
void SetRecoveryNotice(RecoveryNotice notice) { g_recoveryNotice.store(notice); }

// ------------------------------------------------------------------ the lock

int AcquireLock() {
    const KIVCallPaths paths;
    if (paths->error != KIV_ERR_OK) return KIV_ERR_INTERNAL;  // traced where they were built
    const CCString& path = paths->lock;
    int error = 0;
    t_lockRefusedError = 0;
    // A cancel signal (of a caller that notes them, InterruptAsEndOfInput)
    // ends the wait as it would end the caller's own work; without one,
    // the whole wait is served.
    // The lock file is made for the manager's users alone (a file anyone
    // may open, anyone may hold shared and so lock every change out). One
    // made by anything else (an older release, the umask's bits) is taken
    // once, deleted as its holder deletes it on release, and made anew: a
    // descriptor someone opened on it then locks nothing.
    bool locked = false;
    for (int round = 0; round < 2; ++round) {
        locked = CCWaitForLock(
                     [&](int* why) {
                         zqplat::CreateExclusiveFile(path.GetString(), 0600);
                         return CCAcquireLockFile(path.GetString(), 0, why);
                     },
                     GetLockWait(), "kivlockwait", &error) == 1;
        zqplat::FileStatus status;
        if (!locked || round > 0 || zqplat::StatPath(path.GetString(), status, false) != 0 ||
            (status.mode & 077) == 0) {
            break;
        }
        CCReleaseLockFile(path.GetString());
        locked = false;
    }
    if (!locked && error == EINTR) {
        KIV_LOG("KIV_ERR_ABORTED: a cancel signal ended the wait for the lock\n");
        return KIV_ERR_ABORTED;
    }
    if (locked) {
        // A transaction that a crash cut off is finished or undone before
        // anything reads the files or the database.
        JournalRecovery how = JournalRecovery::None;
        const int recovered = JournalFile::Recover(&how);
        if (how != JournalRecovery::None || recovered != KIV_ERR_OK) {
            if (const RecoveryNotice notice = g_recoveryNotice.load()) notice(how, recovered);
        }
        if (recovered != KIV_ERR_OK) {
            CCReleaseLockFile(path.GetString());
            return recovered;
        }
        return KIV_ERR_OK;
    }
    if (error == EWOULDBLOCK) return Busy(HeldByAnother(path));
    // A lock file that cannot be made or is no regular file (a directory,
    // a link, a FIFO in its place) is never a reason to go on unlocked, nor
    // to wait: the call ends at once and says which file.
    t_lockRefusedError = error;
    RefuseLock(std::string("the lock file ") + path.GetString() + " cannot be used: " + CCLockFileProblem(error));
    return KIV_ERR_PERMISSIONS;
}

std::string LockRefusal() {
    std::lock_guard<std::mutex> hold(g_lockRefusalMutex);
    return g_lockRefusal;
}

std::string BusyCause() {
    std::lock_guard<std::mutex> hold(g_lockRefusalMutex);
    return g_busyCause;
}

std::string DatabaseProblem() {
    std::lock_guard<std::mutex> hold(g_lockRefusalMutex);
    return g_databaseProblem;
}

int ReleaseLock() {
    const KIVCallPaths paths;
    if (paths->error != KIV_ERR_OK) return KIV_ERR_INTERNAL;
    if (CCReleaseLockFile(paths->lock.GetString()) != 1) {
        KIV_LOG("KIV_ERR_INTERNAL\n");
        return KIV_ERR_INTERNAL;
    }
    return KIV_ERR_OK;
}

// ------------------------------------------------------------------ install

int Install(const char* file, const CCStringList* reinstall, KIVResultList& results) {
    KIV_LOG("KIV::Install(%s)...\n", Shown(file));
    if (file == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunChange(result, results, [&](KIVManager& m) { return m.Install(file, reinstall, results); },
                   KIVDatabaseLoad::ForChange))
        return result;
    KIV_LOG("KIV::Install(%s) Done %d\n", file, result);
    return result;
}

namespace {

// A change over a list of package files, operation its name in the trace:
// a start line per file, 0 at once for none (no lock), the end line.
template <typename Body>
int InstallList(const char* operation, const CCStringList& files, KIVResultList& results, Body body) {
    for (int i = 0; i < files.Length(); ++i) {
        KIV_LOG("KIV::%s(%s) (%d)...\n", operation, Shown(files.GetAt(i)), i + 1);
    }
    if (files.Length() == 0) return KIV_ERR_OK;
    int result;
    if (!RunChange(result, results, body, KIVDatabaseLoad::ForChange)) return result;
    KIV_LOG("KIV::%s(%s) Done %d\n", operation, "list", result);
    return result;
}

}  // namespace

int Install(const CCStringList& files, const CCStringList* reinstall, KIVResultList& results,
            ProgressSink* progress, const char* bundleTag) {
    return InstallList("Install", files, results, [&](KIVManager& m) {
        return m.Install(files, reinstall, results, progress, bundleTag);
    });
}

int Reinstall(const CCStringList& files, const CCStringList& names, KIVResultList& results, ProgressSink* progress,
              const char* bundleTag) {
    return InstallList("Reinstall", files, results, [&](KIVManager& m) {
        return m.Reinstall(files, names, results, progress, bundleTag);
    });
}

// ------------------------------------------------------------------ removal

int Remove(const char* name, KIVResultList& results) {
    KIV_LOG("KIV::Remove(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunChange(result, results, [&](KIVManager& m) { return m.Remove(name, results); },
                   KIVDatabaseLoad::ForChange))
        return result;
    KIV_LOG("KIV::Remove(%s) Done %d\n", name, result);
    return result;
}

int Remove(const CCStringList& names, KIVResultList& results, ProgressSink* progress, int checkDependencies) {
    for (int i = 0; i < names.Length(); ++i) KIV_LOG("KIV::Remove(%s) (%d)...\n", Shown(names.GetAt(i)), i + 1);
    if (names.Length() == 0) return KIV_ERR_OK;
    int result;
    if (!RunChange(
            result, results,
            [&](KIVManager& m) { return m.Remove(names, results, progress, checkDependencies != 0); },
            KIVDatabaseLoad::ForChange))
        return result;
    KIV_LOG("KIV::Remove(%s) Done %d\n", "list", result);
    return result;
}

int Unpatch(const char* name, KIVResultList& results) {
    KIV_LOG("KIV::Unpatch(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunChange(result, results, [&](KIVManager& m) { return m.Unpatch(name, results); })) return result;
    KIV_LOG("KIV::Unpatch(%s) Done %d\n", name, result);
    return result;
}

int Unpatch(const CCStringList& names, KIVResultList& results, ProgressSink* progress) {
    int result;
    if (!RunChange(result, results, [&](KIVManager& m) { return m.Unpatch(names, results, progress); }))
        return result;
    KIV_LOG("KIV::Unpatch done %d\n", result);
    return result;
}

int RemoveBundle(const char* bundleTag, KIVResultList& results, ProgressSink* progress) {
    KIV_LOG("KIV::RemoveBundle(%s),,,\n", Shown(bundleTag));
    if (bundleTag == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunChange(result, results, [&](KIVManager& m) { return m.RemoveBundle(bundleTag, results, progress); }))
        return result;
    KIV_LOG("KIV::RemoveBundle(%s) done %d\n", bundleTag, result);
    return result;
}

int SmartRemove(const char* name, KIVResultList& results, ProgressSink* progress) {
    KIV_LOG("KIV::SmartRemove(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunChange(
            result, results, [&](KIVManager& m) { return m.SmartRemove(name, results, progress, false); },
            KIVDatabaseLoad::ForChange))
        return result;
    KIV_LOG("KIV::SmartRemove(%s) Done %d\n", name, result);
    return result;
}

int ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress) {
    KIV_LOG("KIV::ForcedSmartRemove(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunChange(
            result, results, [&](KIVManager& m) { return m.SmartRemove(name, results, progress, true); },
            KIVDatabaseLoad::ForChange))
        return result;
    KIV_LOG("KIV::ForcedSmartRemove(%s) Done %d\n", name, result);
    return result;
}

namespace {
std::atomic<ScriptWatch> g_scriptWatch{nullptr};
}  // namespace

void SetScriptWatch(ScriptWatch watch) { g_scriptWatch.store(watch); }
ScriptWatch CurrentScriptWatch() { return g_scriptWatch.load(); }

int RunOwedScripts(KIVResultList& results) {
    KIV_LOG("KIV::RunOwedScripts()...\n");
    int result;
    if (!RunWithManager(result, &results, [&](KIVManager& m) { return m.RunOwedStart(results); })) return result;
    KIV_LOG("KIV::RunOwedScripts() Done %d\n", result);
    return result;
}

// ------------------------------------------------------------------ queries

int Query(const char* name, KIVResultList& results, const CCStringList* languages) {
    KIV_LOG("KIV::Query(%s)...\n", Shown(name));
    int result;
    // One package's fields: its file list is never read.
    if (!RunWithManager(
            result, &results, [&](KIVManager& m) { return m.Query(name, results, languages); }, name,
            KIVDatabaseLoad::Header, Access::Read))
        return result;
    KIV_LOG("KIV::Query(%s) Done %d\n", Shown(name), result);
    return result;
}

int QueryFile(const char* file, KIVResultList& results) {
    KIV_LOG("KIV::QueryFile(%s)...\n", Shown(file));
    const int result = KIVManager::QueryFile(file, results);
    KIV_LOG("KIV::QueryFile(%s) Done %d\n", Shown(file), result);
    return result;
}

int QueryLanguages(const char* name, CCString& out) {
    KIV_LOG("KIV::QueryLanguages(%s)...\n", Shown(name));
    int result;
    const CCString before(out);
    if (!RunReading(
            result, nullptr, [&](KIVManager& m) { return m.QueryLanguages(name, out); }, nullptr,
            [&] { out = before; }))
        return result;
    KIV_LOG("KIV::QueryLanguages(%s) Done %d\n", Shown(name), result);
    return result;
}

int QueryDevices(CCStringList& out) {
    KIVInstalledDatabase database;
    if (database.Get() != KIV_ERR_OK) return RefuseUnreadableDatabase(database, nullptr);
    return database.GetDevices(out);
}

int QuerySelectables(KIVResultList& results) {
    KIV_LOG("KIV::QuerySelectables()...\n");
    int result;
    if (!RunReading(result, &results, [&](KIVManager& m) { return m.QuerySelectables(results); })) return result;
    KIV_LOG("KIV::QuerySelectables() Done %d\n", result);
    return result;
}

int QueryApplications(KIVResultList& results) {
    KIV_LOG("KIV::QueryApplications()...\n");
    int result;
    if (!RunReading(result, &results, [&](KIVManager& m) { return m.QueryApplications(results); })) return result;
    KIV_LOG("KIV::QueryApplications() Done %d\n", result);
    return result;
}

static int VerifyInstalled(const char* name, KIVResultList& results, ProgressSink* progress,
                           KIVFileDifferenceList* differences) {
    KIV_LOG("KIV::Verify(%s)...\n", Shown(name));
    int result;
    if (!RunReading(
            result, &results,
            [&](KIVManager& m) {
                const int verified = m.Verify(name, results, progress, true, differences);
                // A package whose start a crash cut off is no finished one.
                const int owed = results.Length();
                const int read = KIVManager::QueryOwedStart(name, results);
                if (verified != KIV_ERR_OK) return verified;
                if (read != KIV_ERR_OK) return read;
                return results.Length() > owed ? static_cast<int>(KIV_ERR_SCRIPTFAILED) : KIV_ERR_OK;
            },
            name, [&, kept = differences != nullptr ? differences->size() : 0] {
                // Each difference names a record of results, which are gone.
                if (differences != nullptr) differences->resize(kept);
            }))
        return result;
    KIV_LOG("KIV::Verify(%s) Done %d\n", Shown(name), result);
    return result;
}

int Verify(const char* name, KIVResultList& results, ProgressSink* progress) {
    return VerifyInstalled(name, results, progress, nullptr);
}

int Verify(const char* name, KIVResultList& results, ProgressSink* progress, KIVFileDifferenceList& differences) {
    return VerifyInstalled(name, results, progress, &differences);
}

int QueryContents(const char* name, KIVFileEntryList* files, KIVDependencyList* dependencies) {
    KIV_LOG("KIV::QueryContents(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    const int filesBefore = files != nullptr ? files->Length() : 0;
    const int dependenciesBefore = dependencies != nullptr ? dependencies->Length() : 0;
    if (!RunReading(
            result, nullptr, [&](KIVManager& m) { return m.QueryContents(name, files, dependencies); }, name, [&] {
                KeepFirst(files, filesBefore);
                KeepFirst(dependencies, dependenciesBefore);
            }))
        return result;
    KIV_LOG("KIV::QueryContents(%s) Done %d\n", name, result);
    return result;
}

int FileID(const char* path, KIVResultList& results, ProgressSink* progress) {
    KIV_LOG("KIV::FileID(%s)...\n", Shown(path));
    int result;
    if (!RunReading(result, &results, [&](KIVManager& m) { return m.FileID(path, results, progress); }))
        return result;
    KIV_LOG("KIV::FileID(%s) Done %d\n", Shown(path), result);
    return result;
}

// ------------------------------------------------------------------ registry values

int GetRegistryValue(const char* name, CCString& out) {
    KIV_LOG("KIV::GetRegistryValue(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunLocked(result, [&] { return KIVRegistry().GetValue(name, out); }, Access::Read)) return result;
    KIV_LOG("KIV::GetRegistryValue(%s) Done(%s) %d\n", name, out.GetString(), result);
    return result;
}

namespace {

// Sets (value not null) or deletes a registry value, the lock held, unless
// installed packages stand on it: then only setting the same text again
// passes.
int ChangeRegistryValue(const char* name, const CCString* value) {
    KIVInstalledDatabase database;
    KIVRegistry registry;
    if (database.Get() != KIV_ERR_OK) {
        // Which roots the installed packages stand on is unknown, so no
        // value may change.
        return RefuseUnreadableDatabase(database, nullptr);
    }
    if (database.IsRegistryValueInUse(name)) {
        // Installed packages are rooted through this value: it may be set
        // again to the same text, never changed or deleted.
        CCString current;
        const int result = registry.GetValue(name, current);
        if (value == nullptr || std::strcmp(current.GetString(), value->GetString()) != 0) {
            return KIV_ERR_ALREADYINSTALLED;
        }
        return result;
    }
    return value != nullptr ? registry.SetValue(name, *value) : registry.DeleteValue(name);
}

}  // namespace

int SetRegistryValue(const char* name, const CCString& value) {
    KIV_LOG("KIV::SetRegistryValue(%s,%s)...\n", Shown(name), value.GetString());
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunLocked(result, [&] { return ChangeRegistryValue(name, &value); })) return result;
    KIV_LOG("KIV::SetRegistryValue(%s,%s) Done %d\n", name, value.GetString(), result);
    return result;
}

int DeleteRegistryValue(const char* name) {
    KIV_LOG("KIV::DeleteRegistryValue(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    if (!RunLocked(result, [&] { return ChangeRegistryValue(name, nullptr); })) return result;
    KIV_LOG("KIV::DeleteRegistryValue(%s) Done %d\n", name, result);
    return result;
}

int PackagesRootedAt(const char* name, CCStringList& out) {
    KIV_LOG("KIV::PackagesRootedAt(%s)...\n", Shown(name));
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    int result;
    const int before = out.Length();
    if (!RunReading(
            result, nullptr,
            [&](KIVManager& m) -> int {
                m.database.PackagesRootedAt(name, out);
                return KIV_ERR_OK;
            },
            nullptr, [&] { KeepFirst(&out, before); }))
        return result;
    KIV_LOG("KIV::PackagesRootedAt(%s) Done %d\n", name, result);
    return result;
}

// ------------------------------------------------------------------ the update selection

void SelectionDeleter::operator()(KIVSelect* select) const { delete select; }

Selection NewSelection() { return Selection(new KIVSelect()); }

int AddAvailableFiles(KIVSelect& select, const char* file) { return select.AddAvailableFiles(file); }

int LoadAvailableIndex(KIVSelect& select, const char* indexPath) { return select.LoadAvailableIndex(indexPath); }

int PruneAvailableByMissingDependencies(KIVSelect& select) { return select.PruneAvailableByMissingDependencies(); }

int SetReinstallList(KIVSelect& select, const CCStringList& names) { return select.SetReinstallList(names); }

int SelectNew(KIVSelect& select, KIVResultList& results, bool onlySelectable) {
    return select.SelectNew(results, onlySelectable);
}

int SelectPackage(KIVSelect& select, const char* name, const char* spec) {
    return select.SelectPackage(name, spec, false, nullptr);
}

int SelectDependencies(KIVSelect& select, KIVResultList& results) { return select.SelectDependencies(results); }

int BuildActionList(KIVSelect& select, KIVResultList& actions, bool bundleMode, const CCStringList* languages) {
    return select.BuildActionList(actions, bundleMode, languages);
}

// ------------------------------------------------------------------ helpers

int GetFilePath(const char* name, CCString& out) { return KIVConfig::GetFilePath(name, out); }

int CompareVersions(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return KIV_ERR_ARGUMENT;
    return CompareVersion(a, b);
}

int EnsureDirectory(const char* path) {
    if (path == nullptr) return KIV_ERR_PERMISSIONS;
    auto isDirectory = [path] {
        zqplat::FileStatus status;
        return zqplat::StatPath(path, status) == 0 &&
               zqplat::IsDirectoryMode(status.mode);
    };
    if (isDirectory()) return KIV_ERR_OK;
    zqplat::MakeDirectory(path);
    return isDirectory() ? KIV_ERR_OK : KIV_ERR_PERMISSIONS;
}

KIVVersionInfo& GetVersionInfo(KIVVersionInfo& info) {
    info.majorVersion = 6;
    info.minorVersion = 0;
    info.buildNumber = 2778;
    info.platformId = 2;
    return info;
}

}  // namespace KIV
