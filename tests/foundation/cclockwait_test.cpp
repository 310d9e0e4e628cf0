#include "foundation/cclockwait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "foundation/ccfile.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "platform/terminal.h"
#include "tests/testsupport/heldlock.h"
#include "tests/testsupport/systemroot.h"

namespace {

using zqtest::HeldLock;

class LockWaitTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
};

// A wait for a lock that another process holds, after a signal or not,
// and after the process asked to keep its waits or not: wait gives the
// errno value the wait ended with (EWOULDBLOCK: the whole wait was served;
// EINTR: the signal ended it).
void ExpectTheRule(const std::function<int()>& wait) {
    struct Row {
        const char* name;
        bool signal;
        // The run made its first change after the signal.
        bool kept;
        // ... and that work has ended since.
        bool ended;
        int error;
    };
    for (const Row& row : {Row{"no signal: the whole wait is served", false, false, false, EWOULDBLOCK},
                           Row{"a signal before the first change ends the wait", true, false, false, EINTR},
                           Row{"after the first change a signal no longer ends it", true, true, false, EWOULDBLOCK},
                           Row{"once that work has ended a signal ends the next wait", true, true, true, EINTR}}) {
        SCOPED_TRACE(row.name);
        zqplat::InterruptAsEndOfInput interrupt;
        if (row.signal) {
            ASSERT_EQ(0, ::raise(SIGTERM));
        }
        std::optional<zqplat::KeptWaits> kept;
        if (row.kept) kept.emplace();
        if (row.ended) kept.reset();
        EXPECT_EQ(row.error, wait());
    }
}

// The package manager's and setup's lock files: a signal ends the wait
// only until the process asks to keep its waits.
TEST_F(LockWaitTest, ASignalEndsOnlyTheWaitsBeforeTheFirstChange) {
    HeldLock held(HostPath("drive_c/Windows/other.lck"));
    ExpectTheRule([] {
        int error = 0;
        EXPECT_EQ(0, CCWaitForLockFile("C:\\Windows\\other.lck", 200, nullptr, &error));
        return error;
    });
}

// The registry's lock follows the same rule.
TEST_F(LockWaitTest, TheRegistryLockWaitFollowsTheSameRule) {
    HeldLock held(zqplat::RegistryLockPath());
    zqplat::SetRegistryLockWait(200);
    ExpectTheRule([] {
        const int error = zqplat::ProbeRegistryLock();
        return error == zqplat::kSharingViolation ? EWOULDBLOCK : error;
    });
    zqplat::SetRegistryLockWait(zqplat::kRegistryLockWaitMs);
}

}  // namespace
