#include "setup/runlock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccthread.h"
#include "kiv/kivapi.h"
#include "kiv/kivfiles.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "platform/terminal.h"
#include "platform/testhold.h"

namespace {

constexpr const char* kRunLockFile = "zqosetup.lck";
constexpr int32_t kRunLockRetryMs = 100;

}  // namespace

int32_t RunLockWaitMs() {
    const std::optional<std::string> text = zqplat::GetEnv("ZQ_SETUP_LOCK_WAIT_MS");
    if (!text || text->empty()) return kRunLockWaitMs;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0' || value < 0 || value > kRunLockWaitMs) return kRunLockWaitMs;
    return static_cast<int32_t>(value);
}

SetupRunLock::SetupRunLock() {
    if (KIV::GetFilePath(kRunLockFile, path_) != 0) {
        problem_ = "the lock file zqosetup.lck cannot be placed in the Windows directory";
        return;
    }
    // The registry's calls wait for its lock as long as a run waits for
    // this one.
    zqplat::SetRegistryLockWait(RunLockWaitMs());
    // One attempt at a time, so that a cancel signal ends the wait as it
    // ends a running run.
    int32_t left = RunLockWaitMs();
    for (;;) {
        int error = 0;
        if (CCAcquireLockFile(path_.GetString(), 0, &error) == 1) break;
        if (error != EWOULDBLOCK) {
            Refuse(path_.GetString(), error);
            return;
        }
        // Tests act on a run that waits here.
        zqplat::HoldForTests("lockwait");
        if (zqplat::InterruptArrived()) {
            interrupted_ = true;
            return;
        }
        if (left <= 0) {
            busy_ = true;
            return;
        }
        const int32_t wait = std::min<int32_t>(left, kRunLockRetryMs);
        CCSleep(wait);
        left -= wait;
    }
    held_ = true;
    CheckOtherLocks();
}

void SetupRunLock::Refuse(const std::string& windowsPath, int error) {
    problem_ = "the lock file " + zqplat::ToHostPath(windowsPath) + " cannot be used: " + CCLockFileProblem(error);
}

// The package manager's and the registry's lock files are taken by each of
// their calls; one that cannot be taken (no regular file, a second name of
// another file, not writable, the registry's held for the whole wait)
// would fail such a call half way through the run, so each is tried, and
// the run refused, before its first change. The package manager's lock
// held by one of its calls is no reason: that call ends, and each of the
// run's calls waits for it in turn.
void SetupRunLock::CheckOtherLocks() {
    CCString kivLock;
    if (KIV::GetFilePath(KIV_LOCK_FILE, kivLock) == 0) {
        int error = 0;
        if (CCAcquireLockFile(kivLock.GetString(), 0, &error) == 1) {
            CCReleaseLockFile(kivLock.GetString());
        } else if (error != EWOULDBLOCK && error != ENOENT) {
            Refuse(kivLock.GetString(), error);
            Release();
            return;
        }
    }
    const int error = zqplat::ProbeRegistryLock();
    if (error == 0 || error == ENOENT) return;
    if (error == EINTR) {
        interrupted_ = true;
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
