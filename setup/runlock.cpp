#include "setup/runlock.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/ccfile.h"
#include "kiv/kivapi.h"
#include "platform/environment.h"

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

SetupRunLock::SetupRunLock() {
    if (KIV::GetFilePath(kRunLockFile, path_) != 0) return;
    if (CCAcquireLockFile(path_.GetString(), RunLockWaitMs()) == 1) {
        held_ = true;
        return;
    }
    // Busy only when another holder keeps the file: a file that cannot be
    // opened at all says nothing about other runs.
    int code = CC_OPEN_FAILED;
    if (FILE* probe = CCTryOpenShared(path_.GetString(), "w", CC_SHARE_DENY_ALL, &code)) {
        std::fclose(probe);
        code = CC_OPEN_SHARING_VIOLATION;  // freed meanwhile: the wait was still used up
    }
    busy_ = code == CC_OPEN_SHARING_VIOLATION;
}

SetupRunLock::~SetupRunLock() { Release(); }

void SetupRunLock::Release() {
    if (held_) CCReleaseLockFile(path_.GetString());
    held_ = false;
}
