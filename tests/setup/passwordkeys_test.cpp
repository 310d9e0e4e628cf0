/*
 * Types keys into a pseudo-terminal and checks what ReadPasswordKeys makes of them: its result,
 * the password it hands back and the echo on the screen. Each table row is typed in full before
 * the raw terminal opens, so the keys wait as type-ahead until they are read. A last test runs
 * without the fixture, on a device that is no terminal.
 */
#include "setup/passwordkeys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"
#include "tests/testsupport/ptyfixture.h"

namespace {

class PasswordKeysTest : public zqtest::PtyTest {
protected:
    PasswordKeysTest() { pty_.TypeAheadMode(); }
};

struct KeyRow {
    const char* name;
    std::string keys;
    PasswordInput result;
    std::string password;  // when entered
    std::string echo;      // as the terminal shows it ("\n" arrives as "\r\n")
};

TEST_F(PasswordKeysTest, KeysEditThePasswordAndEchoAsTheTableSays) {
    using std::string_literals::operator""s;
    // Fills the password to its limit: the y and z typed after it each ring the bell and are
    // dropped, while Enter still ends the input.
    const std::string longKeys(kMaxPasswordLength, 'x');
    // In "abc\bd\r" three stars appear, "\b \b" wipes the third and d adds one, leaving "abd".
    // "\x1b" "b" is split because b would otherwise count as a hex digit; the s suffix keeps the
    // characters after the NUL.
    const KeyRow rows[] = {
        {"CR ends", "abc\r", PasswordInput::kEntered, "abc", "***\r\n"},
        {"LF ends", "ab\n", PasswordInput::kEntered, "ab", "**\r\n"},
        {"empty password", "\r", PasswordInput::kEntered, "", "\r\n"},
        {"backspace then a fourth key", "abc\bd\r", PasswordInput::kEntered, "abd", "***\b \b*\r\n"},
        {"DEL erases", "abc\x7f\r", PasswordInput::kEntered, "ab", "***\b \b\r\n"},
        {"left arrow erases", "ab\x1b[D\r", PasswordInput::kEntered, "a", "**\b \b\r\n"},
        {"left arrow, application mode", "ab\x1bOD\r", PasswordInput::kEntered, "a", "**\b \b\r\n"},
        {"delete key erases", "ab\x1b[3~\r", PasswordInput::kEntered, "a", "**\b \b\r\n"},
        {"erasing nothing is ignored", "\b\x7f\x1b[D\x1b[3~x\r", PasswordInput::kEntered, "x", "*\r\n"},
        {"right arrow rings once", "a\x1b[C\r", PasswordInput::kEntered, "a", "*\a\r\n"},
        {"a function key rings once", "a\x1b[15~\r", PasswordInput::kEntered, "a", "*\a\r\n"},
        {"a long sequence rings once", "a\x1b[1;2;3;4;5;6;7~\r", PasswordInput::kEntered, "a", "*\a\r\n"},
        {"lone ESC before a key", "a\x1b" "b\r", PasswordInput::kEntered, "ab", "**\r\n"},
        {"lone ESC before Enter", "a\x1b\r", PasswordInput::kEntered, "a", "*\r\n"},
        {"NUL refused", "a\0b\r"s, PasswordInput::kEntered, "ab", "*\a*\r\n"},
        {"128th key rings", longKeys + "yz\r", PasswordInput::kEntered, longKeys,
         std::string(kMaxPasswordLength, '*') + "\a\a\r\n"},
        {"Ctrl-C cancels", "ab\x03", PasswordInput::kCancelled, "", "**"},
        {"Ctrl-Z gives up", "\x1a", PasswordInput::kGivenUp, "", ""},
        {"Ctrl-D ends the input", "ab\x04", PasswordInput::kEnded, "", "**"},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        Type(row.keys);
        std::string password = "unchanged";
        PasswordInput result;
        {
            // Opened anew for each row and closed before the checks.
            zqplat::RawTerminal terminal;
            ASSERT_TRUE(terminal.IsOpen());
            result = ReadPasswordKeys(terminal, password);
        }
        EXPECT_EQ(result, row.result);
        // Unless the password was entered, the caller's string must stay untouched, so
        // row.password is not consulted.
        EXPECT_EQ(password, result == PasswordInput::kEntered ? row.password : "unchanged");
        EXPECT_EQ(Screen(row.echo.size()), row.echo);
    }
}

TEST(PasswordKeysNoTerminalTest, WithoutATerminalTheInputHasEnded) {
    zqplat::SetTerminalDeviceForTesting("/dev/null");
    std::string password = "unchanged";
    {
        zqplat::RawTerminal terminal;
        EXPECT_EQ(ReadPasswordKeys(terminal, password), PasswordInput::kEnded);
    }
    EXPECT_EQ(password, "unchanged");
    // The override would outlast this test; the checks above are EXPECTs, so a failed one still
    // gets here.
    zqplat::SetTerminalDeviceForTesting("");
}

}  // namespace
