/*
 * Checks keyboard input and raw terminal mode on pipes and pseudo-terminals, reading the mode
 * through the slave end while a RawTerminal lives and again after it has gone. The signal tests
 * fork a child that takes the terminal, wait on a pipe until it is ready, send it a signal and
 * then inspect both how it ended and the mode it left behind. The terminal outlives each child, so
 * a mode that was not restored would show in the parent.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/testsupport/ptyfixture.h"

namespace {

using PtyTest = zqtest::PtyTest;

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure the
// caller gets an all-zero mode.
termios ModeOf(int fd) {
    termios mode{};
    EXPECT_EQ(::tcgetattr(fd, &mode), 0);
    return mode;
}

// Line assembly, echo and signals from control keys: raw mode has to switch off all three.
constexpr tcflag_t kLocalFlags = ICANON | ECHO | ISIG;

TEST(ReadInputByteTest, ReadsBytesOfAPipeThenReportsItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The byte 0xff must come back as 255. Returned as a signed char it would be -1 and look like
    // the end of the input.
    ASSERT_EQ(::write(fds[1], "a\xff", 2), 2);
    ::close(fds[1]);
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), 'a');
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), 0xff);
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), -1);
    EXPECT_EQ(zqplat::ReadInputByte(fds[0]), -1);
    ::close(fds[0]);
}

TEST_F(PtyTest, RawModeHoldsWhileTheObjectLivesAndTheEarlierModeReturns) {
    termios before = ModeOf(pty_.Slave());
    // These flags must be on beforehand, or finding them off in raw mode would prove nothing.
    ASSERT_EQ(before.c_lflag & kLocalFlags, kLocalFlags);
    ASSERT_TRUE(before.c_iflag & ICRNL);
    {
        zqplat::RawTerminal terminal;
        ASSERT_TRUE(terminal.IsOpen());
        termios raw = ModeOf(pty_.Slave());
        EXPECT_EQ(raw.c_lflag & kLocalFlags, 0u);
        EXPECT_EQ(raw.c_iflag & ICRNL, 0u);

        // CR and the control keys arrive as typed, without echo.
        Type("\r\x03\x1a");
        // With ICRNL off, CR is not turned into LF, and with ISIG off, bytes 3 and 26 arrive as
        // keys and do not interrupt or stop the process.
        EXPECT_EQ(terminal.ReadKey(), '\r');
        EXPECT_EQ(terminal.ReadKey(), 3);
        EXPECT_EQ(terminal.ReadKey(), 26);
        // An open terminal with no key waiting reports a time-out, which callers can tell from
        // kEnd.
        EXPECT_EQ(terminal.ReadKey(0), zqplat::RawTerminal::kTimeout);
        terminal.Write("*\a");
        // Had the typed keys been echoed, they would stand before these two bytes.
        EXPECT_EQ(Screen(2), "*\a");
    }
    termios after = ModeOf(pty_.Slave());
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(PtyTest, AHungUpTerminalEndsTheInput) {
    zqplat::RawTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());
    HangUp();
    EXPECT_EQ(terminal.ReadKey(), zqplat::RawTerminal::kEnd);
    // The end of the input takes precedence over the time limit and is reported again on each
    // call.
    EXPECT_EQ(terminal.ReadKey(10), zqplat::RawTerminal::kEnd);
}

TEST(RawTerminalTest, ADeviceThatIsNoTerminalGivesNoInput) {
    zqplat::SetTerminalDeviceForTesting("/dev/null");
    {
        // This device can be opened but is no terminal, while the path further down cannot be
        // opened at all. Both must leave the object closed but usable.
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
    const termios before = ModeOf(pty_.Slave());
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The child writes here once it holds the terminal. Without this the signal could arrive
        // before raw mode was set, and the test would pass without a restore.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            zqplat::RawTerminal terminal;
            char flag = terminal.IsOpen() ? '1' : '0';
            // Leaves with _exit so that the child does not run the parent's copied test teardown.
            // Codes 2 and 3 are normal exits, which the parent's WIFSIGNALED check rejects.
            if (::write(ready[1], &flag, 1) != 1) ::_exit(3);
            terminal.ReadKey();  // waits for the signal
            ::_exit(2);
        }
        ::close(ready[1]);
        char flag = 0;
        ASSERT_EQ(::read(ready[0], &flag, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(flag, '1');
        EXPECT_EQ(ModeOf(pty_.Slave()).c_lflag & ECHO, 0u);
        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        // The mode is read only after the child has been reaped, when any restoring is finished.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        // The process must still die by the signal itself, so restoring the mode may not turn the
        // death into an ordinary exit.
        EXPECT_EQ(WTERMSIG(status), signal);
        termios after = ModeOf(pty_.Slave());
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
    }
}

// While a run treats the signals as a cancel, each of them ends the wait
// for a key or a line instead of the process, the terminal comes back to
// its mode, and the first signal stays the one reported.
TEST_F(PtyTest, ACancelSignalEndsTheWaitForInputNotTheProcess) {
    const termios before = ModeOf(pty_.Slave());
    for (bool raw : {true, false}) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(raw ? "key " : "line ") + std::to_string(signal));
            int ready[2];
            // The parent keeps the write end open and writes nothing until the child has ended, so
            // a -1 in the child can only come from the cancel and not from the end of the pipe.
            int input[2];
            ASSERT_EQ(::pipe(ready), 0);
            ASSERT_EQ(::pipe(input), 0);
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(ready[0]);
                ::close(input[1]);
                // Has to be in place before the child reports ready, because the parent sends the
                // signal right after that.
                zqplat::InterruptAsEndOfInput cancel;
                int ended;
                if (raw) {
                    // The inner scope matters: _exit runs no destructors, so the terminal must be
                    // destroyed here for its mode to come back.
                    zqplat::RawTerminal terminal;
                    if (!terminal.IsOpen() || ::write(ready[1], "1", 1) != 1) ::_exit(3);
                    ended = terminal.ReadKey() == zqplat::RawTerminal::kEnd;
                } else {
                    if (::write(ready[1], "1", 1) != 1) ::_exit(3);
                    // The signal may arrive between the report above and this read, and the read
                    // must end in that case too.
                    ended = zqplat::ReadInputByte(input[0]) == -1;
                }
                // A later signal changes nothing.
                ::raise(signal == SIGINT ? SIGTERM : SIGINT);
                // After SIGTERM followed by SIGINT, for example, SIGTERM must still be the one
                // reported.
                const bool first = zqplat::InterruptArrived() && zqplat::InterruptSignal() == signal;
                ::_exit(ended && first && zqplat::ReadInputByte(input[0]) == -1 ? 0 : 4);
            }
            ::close(ready[1]);
            ::close(input[0]);
            char flag = 0;
            ASSERT_EQ(::read(ready[0], &flag, 1), 1);
            ::close(ready[0]);
            ASSERT_EQ(::kill(child, signal), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ::close(input[1]);
            ASSERT_TRUE(WIFEXITED(status)) << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            termios after = ModeOf(pty_.Slave());
            EXPECT_EQ(after.c_lflag, before.c_lflag);
            EXPECT_EQ(after.c_iflag, before.c_iflag);
        }
    }
}

}  // namespace
