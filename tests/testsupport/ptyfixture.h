// A pseudo terminal whose slave stands in for the process's terminal
// (/dev/tty) while the fixture lives: the test types on the master and reads
// there what the program wrote to the terminal. The slave starts in the
// usual cooked mode (echo, line editing, signals, CR read as LF).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zqtest {

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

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

    int master_ = -1;
    int slave_ = -1;
};

}  // namespace zqtest
