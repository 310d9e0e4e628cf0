/*
 * Opens a pseudo terminal pair and names its slave as the platform's terminal. Type writes to the
 * master and Screen reads from it.
 */
#include "tests/testsupport/ptyfixture.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace zqtest {

PseudoTerminal::PseudoTerminal() {
    char name[256] = {};
    EXPECT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    zqplat::SetTerminalDeviceForTesting(name);
}

PseudoTerminal::~PseudoTerminal() {
    zqplat::SetTerminalDeviceForTesting("");
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PseudoTerminal::TypeAheadMode() {
    termios mode{};
    ASSERT_EQ(tcgetattr(slave_, &mode), 0);
    cfmakeraw(&mode);
    // cfmakeraw clears output processing; with it back on, a written "a\n" reaches the master as
    // three bytes, "a\r\n", and Screen's expected count must allow for that.
    mode.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &mode), 0);
}

void PseudoTerminal::Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

std::string PseudoTerminal::Screen(size_t expected) {
    std::string screen;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        // Once enough bytes have come, the zero timeout only drains what is already there.
        if (poll(&p, 1, screen.size() < expected ? 5000 : 0) <= 0) break;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        screen.append(buffer, static_cast<size_t>(n));
    }
    return screen;
}

void PseudoTerminal::HangUp() {
    close(master_);
    // Keeps the destructor from closing the descriptor again.
    master_ = -1;
}

}  // namespace zqtest
