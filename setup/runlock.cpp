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
// their calls; one that is no regular file would fail every such call half
// way through the run, so the run is refused before its first change.
void SetupRunLock::CheckOtherLocks() {
    CCString kivLock;
    const std::string others[] = {
        KIV::GetFilePath(KIV_LOCK_FILE, kivLock) == 0 ? std::string(kivLock.GetString()) : std::string(),
        zqplat::FromHostPath(zqplat::RegistryLockPath())};
    for (const std::string& other : others) {
        zqplat::FileStatus status;
        if (other.empty() || zqplat::StatPath(other, status, false) != 0) continue;
        const uint32_t type = status.mode & zqplat::kFileTypeMask;
        if (type == zqplat::kFileTypeRegular) continue;
        Refuse(other, type == zqplat::kFileTypeLink ? ELOOP : type == zqplat::kFileTypeDirectory ? EISDIR : ENXIO);
        Release();
        return;
    }
}

SetupRunLock::~SetupRunLock() { Release(); }

void SetupRunLock::Release() {
    if (held_) CCReleaseLockFile(path_.GetString());
    held_ = false;
}
