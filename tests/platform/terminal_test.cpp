#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// A pseudo terminal whose slave stands in for /dev/tty: the test types on
// the master and reads there what the program wrote to the terminal.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        slaveName_ = name;
        zqplat::SetTerminalDeviceForTesting(slaveName_);
    }
    void TearDown() override {
        zqplat::SetTerminalDeviceForTesting("");
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    termios SlaveMode() {
        termios mode{};
        EXPECT_EQ(::tcgetattr(slave_, &mode), 0);
        return mode;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
};

constexpr tcflag_t kLocalFlags = ICANON | ECHO | ISIG;

TEST(ReadInputByteTest, ReadsBytesOfAPipeThenReportsItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "a\xff", 2), 2);
    ::close(fds[1]);
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), 'a');
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), 0xff);
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), -1);
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), -1);
    ::close(fds[0]);
}

TEST(DiscardTypedAheadTest, KeepsWhatAPipeHolds) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_FALSE(zqplat::IsTerminal(fds[0]));
    zqplat::DiscardTypedAhead(fds[0]);
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), 'x');
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(PtyTest, DiscardTypedAheadDropsWhatWasTypedOnATerminal) {
    Type("typed ahead\n");
    ASSERT_TRUE(zqplat::IsTerminal(slave_));
    zqplat::DiscardTypedAhead(slave_);
    Type("k\n");
    EXPECT_EQ(zqplat::ReadInputByte(slave_), 'k');
}

TEST_F(PtyTest, RawModeHoldsWhileTheObjectLivesAndTheEarlierModeReturns) {
    termios before = SlaveMode();
    ASSERT_EQ(before.c_lflag & kLocalFlags, kLocalFlags);
    ASSERT_TRUE(before.c_iflag & ICRNL);
    {
        zqplat::RawTerminal terminal;
        ASSERT_TRUE(terminal.IsOpen());
        termios raw = SlaveMode();
        EXPECT_EQ(raw.c_lflag & kLocalFlags, 0u);
        EXPECT_EQ(raw.c_iflag & ICRNL, 0u);

        // CR and the control keys arrive as typed, without echo.
        Type("\r\x03\x1a");
        EXPECT_EQ(terminal.ReadKey(), '\r');
        EXPECT_EQ(terminal.ReadKey(), 3);
        EXPECT_EQ(terminal.ReadKey(), 26);
        EXPECT_EQ(terminal.ReadKey(0), zqplat::RawTerminal::kTimeout);
        terminal.Write("*\a");
        char echo[8] = {};
        ASSERT_EQ(::read(master_, echo, sizeof echo), 2);
        EXPECT_STREQ(echo, "*\a");
    }
    termios after = SlaveMode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(PtyTest, AHungUpTerminalEndsTheInput) {
    zqplat::RawTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());
    ::close(master_);
    master_ = -1;
    EXPECT_EQ(terminal.ReadKey(), zqplat::RawTerminal::kEnd);
    EXPECT_EQ(terminal.ReadKey(10), zqplat::RawTerminal::kEnd);
}

TEST(RawTerminalTest, ADeviceThatIsNoTerminalGivesNoInput) {
    zqplat::SetTerminalDeviceForTesting("/dev/null");
    {
        zqplat::RawTerminal terminal;
        EXPECT_FALSE(terminal.IsOpen());
        EXPECT_EQ(terminal.ReadKey(), zqplat::RawTerminal::kEnd);
        terminal.Write("ignored");
    }
    zqplat::SetTerminalDeviceForTesting("/nonexistent/tty");
    {
        zqplat::RawTerminal terminal;
        EXPECT_FALSE(terminal.IsOpen());
    }
    zqplat::SetTerminalDeviceForTesting("");
}

// A process killed while its terminal is raw leaves it as it found it.
TEST_F(PtyTest, ASignalThatEndsTheProcessRestoresTheMode) {
    const termios before = SlaveMode();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            zqplat::RawTerminal terminal;
            char flag = terminal.IsOpen() ? '1' : '0';
            if (::write(ready[1], &flag, 1) != 1) ::_exit(3);
            terminal.ReadKey();  // waits for the signal
            ::_exit(2);
        }
        ::close(ready[1]);
        char flag = 0;
        ASSERT_EQ(::read(ready[0], &flag, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(flag, '1');
        EXPECT_EQ(SlaveMode().c_lflag & ECHO, 0u);
        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        termios after = SlaveMode();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
    }
}

}  // namespace
