// A pseudo terminal whose slave stands in for the process's terminal
// (/dev/tty) while it lives: the test types on the master and reads there
// what the program wrote to the terminal. The slave starts in the usual
// cooked mode (echo, line editing, signals, CR read as LF).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zqtest {

class PseudoTerminal {
public:
    // Opens the pair and points the platform's terminal at the slave;
    // failures fail the test.
    PseudoTerminal();
    // Points the platform back at /dev/tty and closes what is open.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Raw input on the slave, output processing kept: keys typed before the
    // program switches the terminal to its own raw mode then reach it
    // unchanged and unechoed.
    void TypeAheadMode();
    // Keys as the user types them, all in one write.
    void Type(const std::string& keys);
    // What the program wrote to the terminal: reads until at least
    // `expected` bytes came (or 5 s passed), then whatever else is there.
    std::string Screen(size_t expected);
    // Closes the master: the terminal hangs up.
    void HangUp();

    int Master() const { return master_; }
    int Slave() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
};

// A fixture with a fresh pseudo terminal for each test.
class PtyTest : public ::testing::Test {
protected:
    void Type(const std::string& keys) { pty_.Type(keys); }
    std::string Screen(size_t expected) { return pty_.Screen(expected); }
    void HangUp() { pty_.HangUp(); }

    PseudoTerminal pty_;
};

}  // namespace zqtest
