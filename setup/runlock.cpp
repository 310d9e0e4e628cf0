#include "setup/runlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/cclockwait.h"
#include "kiv/kivapi.h"
#include "kiv/kivfiles.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "setup/messages.h"

namespace {

constexpr const char* kRunLockFile = "zqosetup.lck";

}  // namespace

int32_t RunLockWaitMs() {
    const std::optional<std::string> text = zqplat::GetEnv("ZQ_SETUP_LOCK_WAIT_MS");
    if (!text || text->empty()) return kRunLockWaitMs;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0' || value < 0 || value > kRunLockWaitMs) return kRunLockWaitMs;
    return static_cast<int32_t>(value);
}

namespace {

enum class LockWait { Taken, Busy, Interrupted, Refused };

// Takes the lock file, waiting RunLockWaitMs() at most; a cancel signal ends
// the wait as it ends a running run. *error tells why a lock was refused.
LockWait WaitForLock(const char* path, const char* holdStep, int* error) {
    if (CCWaitForLockFile(path, RunLockWaitMs(), holdStep, error) == 1) return LockWait::Taken;
    if (*error == EWOULDBLOCK) return LockWait::Busy;
    return *error == EINTR ? LockWait::Interrupted : LockWait::Refused;
}

}  // namespace

SetupRunLock::SetupRunLock() {
    if (KIV::GetFilePath(kRunLockFile, path_) != 0) {
        problem_ = "the lock file zqosetup.lck cannot be placed in the Windows directory";
        return;
    }
    // The registry's and the package manager's calls wait for their locks
    // as long as a run waits for this one, and a cancel signal ends their
    // waits as it ends this one.
    zqplat::SetRegistryLockWait(RunLockWaitMs());
    KIV::SetLockWait(RunLockWaitMs());
    int error = 0;
    switch (WaitForLock(path_.GetString(), "lockwait", &error)) {
        case LockWait::Taken: break;
        case LockWait::Busy: busy_ = true; return;
        case LockWait::Interrupted: interrupted_ = true; return;
        case LockWait::Refused: Refuse(path_.GetString(), error); return;
    }
    held_ = true;
    CheckOtherLocks();
}

void SetupRunLock::Refuse(const std::string& windowsPath, int error) {
    refusedFile_ = zqplat::ToHostPath(windowsPath);
    refusedError_ = error;
}

std::string SetupRunLock::Problem(const char* languageFile) const {
    if (refusedFile_.empty()) return problem_;
    const auto text = [languageFile](const char* key, const char* detail = nullptr) {
        CCString loaded;
        LoadString(loaded, key, languageFile);
        return std::string(ReplaceFirst(loaded, "%s", detail).GetString());
    };
    // A file that cannot be written says why in the words of the run's
    // other lines; the rarer refusals (a link, a directory) keep the
    // foundation's own.
    std::string why = CCLockFileProblem(refusedError_);
    if (refusedError_ == EACCES || refusedError_ == EPERM || refusedError_ == EROFS) {
        why = text("SID_CAUSE_LOCK_NOT_WRITABLE") + ": " +
              text(refusedError_ == EROFS ? "SID_CAUSE_READ_ONLY" : "SID_CAUSE_NO_PERMISSION");
    }
    return text("SID_CAUSE_LOCK_UNUSABLE", refusedFile_.c_str()) + ": " + why;
}

// The package manager's and the registry's lock files are taken by each of
// their calls; one that cannot be taken (no regular file, a second name of
// another file, not writable) would fail such a call half way through the
// run, so each is tried, and the run refused, before its first change.
// Either lock held by another process is waited for as this run's own:
// held for the whole wait, the machine is busy, and every call of the run
// would fail as if the product were not there.
void SetupRunLock::CheckOtherLocks() {
    CCString kivLock;
    if (KIV::GetFilePath(KIV_LOCK_FILE, kivLock) == 0) {
        int error = 0;
        switch (WaitForLock(kivLock.GetString(), "kivlockwait", &error)) {
            case LockWait::Taken:
                CCReleaseLockFile(kivLock.GetString());
                break;
            case LockWait::Busy:
                busy_ = true;
                heldLock_ = kivLock.GetString();
                Release();
                return;
            case LockWait::Interrupted:
                interrupted_ = true;
                Release();
                return;
            case LockWait::Refused:
                if (error == ENOENT) break;
                Refuse(kivLock.GetString(), error);
                Release();
                return;
        }
    }
    const int error = zqplat::ProbeRegistryLock();
    if (error == 0 || error == ENOENT) return;
    if (error == EINTR) {
        interrupted_ = true;
    } else if (error == zqplat::kSharingViolation) {
        // Held elsewhere for the whole wait: a busy machine, as for the
        // other two locks, which a later run may find free.
        busy_ = true;
        heldLock_ = zqplat::RegistryLockPath();
    } else {
        Refuse(zqplat::FromHostPath(zqplat::RegistryLockPath()), error);
    }
    Release();
}

SetupRunLock::~SetupRunLock() { Release(); }

void SetupRunLock::Release() {
    if (held_) CCReleaseLockFile(path_.GetString());
    held_ = false;
}
