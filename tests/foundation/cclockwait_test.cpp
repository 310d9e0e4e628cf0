#include "foundation/cclockwait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "foundation/ccfile.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "platform/terminal.h"
#include "tests/testsupport/systemroot.h"

namespace {

// An exclusive flock taken through a descriptor of its own, as another
// process would hold it.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_EQ(0, ::flock(fd_, LOCK_EX | LOCK_NB)) << path;
    }
    ~HeldLock() { ::close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

class LockWaitTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
};

struct WaitRow {
    const char* name;
    bool signal;
    // The run made its first change after the signal.
    bool kept;
    int error;
};

constexpr WaitRow kRows[] = {
    {"no signal: the whole wait is served", false, false, EWOULDBLOCK},
    {"a signal before the first change ends the wait", true, false, EINTR},
    {"after the first change a signal no longer ends it", true, true, EWOULDBLOCK},
};

// The package manager's and setup's lock files: a signal ends the wait
// only until the process asks to keep its waits.
TEST_F(LockWaitTest, ASignalEndsOnlyTheWaitsBeforeTheFirstChange) {
    const std::string windowsPath = "C:\\Windows\\other.lck";
    HeldLock held(HostPath("drive_c/Windows/other.lck"));
    for (const WaitRow& row : kRows) {
        SCOPED_TRACE(row.name);
        zqplat::InterruptAsEndOfInput interrupt;
        if (row.signal) {
            ASSERT_EQ(0, ::raise(SIGTERM));
        }
        if (row.kept) zqplat::KeepWaitsAfterInterrupt();
        int error = 0;
        EXPECT_EQ(0, CCWaitForLockFile(windowsPath.c_str(), 200, nullptr, &error));
        EXPECT_EQ(row.error, error);
    }
}

// The registry's lock follows the same rule.
TEST_F(LockWaitTest, TheRegistryLockWaitFollowsTheSameRule) {
    ASSERT_EQ(0, ::close(::open(zqplat::RegistryLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)));
    HeldLock held(zqplat::RegistryLockPath());
    zqplat::SetRegistryLockWait(200);
    for (const WaitRow& row : kRows) {
        SCOPED_TRACE(row.name);
        zqplat::InterruptAsEndOfInput interrupt;
        if (row.signal) {
            ASSERT_EQ(0, ::raise(SIGTERM));
        }
        if (row.kept) zqplat::KeepWaitsAfterInterrupt();
        EXPECT_EQ(row.error == EINTR ? EINTR : zqplat::kSharingViolation, zqplat::ProbeRegistryLock());
    }
    zqplat::SetRegistryLockWait(zqplat::kRegistryLockWaitMs);
}

}  // namespace
