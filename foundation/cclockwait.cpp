#include "foundation/cclockwait.h"

#include <algorithm>
#include <cerrno>

#include "foundation/ccfile.h"
#include "foundation/ccthread.h"
#include "platform/terminal.h"
#include "platform/testhold.h"

namespace {

constexpr int32_t kLockRetryMs = 100;

}  // namespace

int CCWaitForLockFile(const char* path, int32_t timeoutMs, const char* holdStep, int* error) {
    return CCWaitForLock([path](int* why) { return CCAcquireLockFile(path, 0, why); }, timeoutMs, holdStep, error);
}

int CCWaitForLock(const std::function<int(int* error)>& attempt, int32_t timeoutMs, const char* holdStep,
                  int* error) {
    int32_t left = timeoutMs;
    for (;;) {
        if (attempt(error) == 1) return 1;
        if (*error != EWOULDBLOCK) return 0;
        // Tests act on a process that waits here.
        zqplat::HoldForTests(holdStep);
        if (zqplat::InterruptEndsWaits()) {
            *error = EINTR;
            return 0;
        }
        if (left <= 0) return 0;
        const int32_t wait = std::min(left, kLockRetryMs);
        // A cancel signal is seen at the next round, at most one step later.
        CCSleep(wait);
        left -= wait;
    }
}
