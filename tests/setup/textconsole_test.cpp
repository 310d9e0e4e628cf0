// The text front-end's console primitives: layouts, line input, the yes/no
// question, the licence pager and password input.
#include <gtest/gtest.h>

#include <termios.h>

#include <QString>

#include <string>

#include "foundation/progress.h"
#include "platform/terminal.h"
#include "tests/setup/textrunfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/ptyfixture.h"

namespace {

using zqtest::CapturedConsole;
using zqtest::CountOf;
using zqtest::TextRun;
using TextConsoleTest = zqtest::TextRunTest;

// Checks the text run's console primitives byte by byte, with scripted standard input and captured
// output. Each test makes its run, opens a CapturedConsole, calls one primitive and compares what
// was printed, returned and left in InputEnded. The licence tests add a text file on the host. The
// password tests take their keys from a pseudo terminal instead, while the prompts still go to the
// captured output.
TEST_F(TextConsoleTest, ShowStatusPutsTheLineBreaksOfItsLayout) {
    struct Row {
        // Layouts 0 to 8 each have their own breaks: 5 puts one before the text and two after it.
        // Values outside that range, here 9 and -1, print the bare text as 0 does.
        int layout;
        const char* shown;
    } rows[] = {
        {0, "<WELCOME>"},         {1, "\n<WELCOME>"},       {2, "\n\n<WELCOME>"},
        {3, "\n<WELCOME>\n"},     {4, "\n\n<WELCOME>\n"},   {5, "\n<WELCOME>\n\n"},
        {6, "\n\n<WELCOME>\n\n"}, {7, "<WELCOME>\n"},       {8, "<WELCOME>\n\n"},
        {9, "<WELCOME>"},         {-1, "<WELCOME>"},
    };
    TextRun& run = MakeRun();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        CapturedConsole console("");
        run.ShowStatus("SID_WELCOME", row.layout);
        EXPECT_EQ(console.Output(), row.shown);
    }
}

TEST_F(TextConsoleTest, AKeyWithoutTextShowsTheUnknownMarker) {
    TextRun& run = MakeRun();
    CapturedConsole console("");
    // Layout 3 shows that the marker gets the same line breaks as a known text.
    run.ShowStatus("SID_NOT_IN_ANY_FILE", 3);
    EXPECT_EQ(console.Output(), "\n__unknown_string_id__\n");
}

TEST_F(TextConsoleTest, ReadLineTakesOneLineEachAndKeepsAtMost2047Bytes) {
    struct Row {
        const char* name;
        std::string input;
        std::vector<std::string> answers;  // one ReadLine each
        // Checked after the last read. Input that stops right after a newline has not ended yet,
        // because no read has run into the end; "last" without a newline needs a second, empty
        // read in its row.
        bool ended;
    };
    // 2047 + 953 = 3,000 bytes. The b's must vanish: the second read has to give "next", not the
    // rest of the long line.
    const std::string longLine = std::string(2047, 'a') + std::string(953, 'b');
    const Row rows[] = {
        {"lines in order", "one\n\ntwo\n", {"one", "", "two"}, false},
        {"3,000 bytes", longLine + "\nnext\n", {std::string(2047, 'a'), "next"}, false},
        {"no final newline", "last", {"last", ""}, true},
        {"nothing at all", "", {"", ""}, true},
        {"UTF-8 decoded", "f\xc3\xbcr\n", {"f\xc3\xbcr"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        std::vector<std::string> answers;
        CapturedConsole console(row.input);
        for (size_t i = 0; i < row.answers.size(); ++i) {
            // The old value must be gone even when there is nothing to read, so an empty answer
            // can't be mistaken for an earlier one.
            QString answer = QStringLiteral("stale");
            run.ReadLine(answer);
            answers.push_back(answer.toStdString());
        }
        console.Output();
        EXPECT_EQ(answers, row.answers);
        EXPECT_EQ(run.InputEnded(), row.ended);
    }
}

TEST_F(TextConsoleTest, YesNoQuestionRepeatsUntilAnAnswerMatchesAndEndOfInputAnswersNo) {
    struct Row {
        const char* name;
        InstallResult code;
        std::string input;
        InstallResult result;
        // Counts prompts, not answers: "maybe", an empty line and "no" make 3. After "maybe" alone
        // the second prompt meets the end of input, which makes 2.
        int asked;
    };
    const Row rows[] = {
        {"yes", INSTALL_SUCCESS, "yes\n", INSTALL_SUCCESS, 1},
        {"ASCII case ignored", INSTALL_SUCCESS, "YeS\n", INSTALL_SUCCESS, 1},
        {"blank around is not the answer", INSTALL_SUCCESS, " yes\nno\n", INSTALL_USER_CANCEL, 2},
        {"wrong, then no", INSTALL_SUCCESS, "maybe\n\nno\n", INSTALL_USER_CANCEL, 3},
        {"end of input", INSTALL_SUCCESS, "maybe\n", INSTALL_USER_CANCEL, 2},
        {"uninstall yes", UNINSTALL_SUCCESS, "yes\n", UNINSTALL_SUCCESS, 1},
        {"uninstall at end", UNINSTALL_SUCCESS, "", UNINSTALL_USER_CANCEL, 1},
        {"other code", INSTALL_ERR_KIV, "no\n", UNINSTALL_USER_CANCEL, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        CapturedConsole console(row.input);
        InstallResult result = run.AskOption(row.code, "f");
        std::string out = console.Output();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(CountOf(out, " (yes/no) "), row.asked);
        // Only the two success codes have a question text of their own. With another code the
        // choices stand alone, and a "no" gives the uninstall's cancel code.
        const char* prompt = row.code == INSTALL_SUCCESS     ? "\n\n<CONTINUE_OR_CANCEL_INSTALL> (yes/no) "
                             : row.code == UNINSTALL_SUCCESS ? "\n\n<CONTINUE_OR_CANCEL_UNINSTALL> (yes/no) "
                                                             : " (yes/no) ";
        // Only the start is compared, as a wrong answer puts further prompts behind it.
        EXPECT_EQ(out.substr(0, std::string(prompt).size()), prompt);
    }
}

class LicenseTest : public zqtest::TextRunTest {
protected:
    // Writes the licence before the run is made and hands over its Windows path; ShowLicense is
    // left to the test, which must open its console first.
    TextRun& RunWithLicense(const std::string& text) {
        WriteHostFile("license_en.txt", text);
        TextRun& run = MakeRun();
        run.UseLicenseFile(WindowsPath("license_en.txt"));
        return run;
    }
    // Starts with a line break, so a match also proves the blank line between the licence text and
    // the prompt.
    static constexpr const char* kPause = "\n<ENTER_TO_CONTINUE>\n";
};

TEST_F(LicenseTest, FiftyLinesPauseAfterLines21And42ThenAskForAcceptance) {
    std::string text;
    for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\n";
    TextRun& run = RunWithLicense(text);
    CapturedConsole console("\n\n\nyes\n");
    int accepted = run.ShowLicense();
    std::string out = console.Output();
    EXPECT_EQ(accepted, 1);
    const std::string head = std::string("<SHOW_LICENSE1>\n<SHOW_LICENSE2>\n<SHOW_LICENSE3>\n\n") + kPause + "line 1\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find(std::string("line 21\n") + kPause + "line 22\n"), std::string::npos);
    EXPECT_NE(out.find(std::string("line 42\n") + kPause + "line 43\n"), std::string::npos);
    EXPECT_EQ(CountOf(out, kPause), 3);
    EXPECT_NE(out.find("line 50\n\n\n<ACCEPT_LICENSE> (yes/no) "), std::string::npos);
}

TEST_F(LicenseTest, ALongLineIsShownIn99BytePiecesAndACharacterSplitBetweenThemStaysWhole) {
    // 98 bytes, then a two-byte character across the first piece's end.
    std::string line = std::string(98, 'a') + "\xc3\xa9" + std::string(150, 'b') + "\n";
    std::string text;
    for (int i = 0; i < 7; ++i) text += line;  // 21 pieces: one pause
    TextRun& run = RunWithLicense(text);
    CapturedConsole console("\n\nno\n");
    int accepted = run.ShowLicense();
    std::string out = console.Output();
    EXPECT_EQ(accepted, 0);
    // The pause after the heading and the one after piece 21, which is also the end of the text.
    EXPECT_EQ(CountOf(out, kPause), 2);
    EXPECT_EQ(CountOf(out, "\xc3\xa9"), 7);
    EXPECT_EQ(CountOf(out, "\xef\xbf\xbd"), 0);  // no replacement character
    EXPECT_NE(out.find(line + kPause), std::string::npos) << "the pause follows the 21st piece";
}

TEST_F(LicenseTest, AnUnreadableLicenseIsRefusedAndLogged) {
    TextRun& run = MakeRun();
    run.UseLicenseFile(WindowsPath("missing_license.txt"));
    // The "yes" is there to be read, so a refusal can't come from the end of input: the question
    // is never put.
    CapturedConsole console("yes\n");
    int accepted = run.ShowLicense();
    EXPECT_EQ(console.Output(), "");
    EXPECT_EQ(accepted, 0);
    std::string log = run.LogText();
    EXPECT_NE(log.find("Unable to open license agreement: " + WindowsPath("missing_license.txt") +
                       ";Install failure\r\n"),
              std::string::npos);
}

TEST_F(LicenseTest, EndOfInputRefusesTheLicense) {
    TextRun& run = RunWithLicense("only line\n");
    // Even the pause after the heading finds no input, and the missing answer must count as a
    // refusal.
    CapturedConsole console("");
    int accepted = run.ShowLicense();
    console.Output();
    EXPECT_EQ(accepted, 0);
    EXPECT_TRUE(run.InputEnded());
}

// Password input at the run object: the keys come from the terminal (a
// pseudo terminal here), the prompts from standard output.
class TextPasswordTest : public zqtest::TextRunTest {
protected:
    // The tests type their keys before the call that reads them, so the mode has to be set before
    // the first Type.
    TextPasswordTest() { pty_.TypeAheadMode(); }
    void Type(const std::string& keys) { pty_.Type(keys); }
    std::string Screen(size_t expected) { return pty_.Screen(expected); }

    zqtest::PseudoTerminal pty_;
};

TEST_F(TextPasswordTest, AGivenUpInputLeavesThePasswordAndEndOfInputSticks) {
    TextRun& run = MakeRun();
    // No prompt is written: the console needs no capture.
    CCString password("kept");
    // Ctrl-Z gives up this one input: the two letters are dropped, the caller's password stays,
    // and the next call can read again.
    Type("ab\x1a");
    EXPECT_EQ(run.ReadPassword(password), -1);
    EXPECT_STREQ(password.GetString(), "kept");
    EXPECT_FALSE(run.InputEnded());
    Type("secret\r");
    EXPECT_EQ(run.ReadPassword(password), 0);
    EXPECT_STREQ(password.GetString(), "secret");
    // Ctrl-D ends the input for good. The text behind it, closed by Enter, would pass for a
    // password if the next call still read keys.
    Type("x\x04" "typed after the end\r");
    EXPECT_EQ(run.ReadPassword(password), -1);
    EXPECT_TRUE(run.InputEnded());
    EXPECT_EQ(run.ReadPassword(password), -1);
    EXPECT_STREQ(password.GetString(), "secret");
}

TEST_F(TextPasswordTest, PromptPasswordAsksAgainAfterAGivenUpInput) {
    TextRun& run = MakeRun();
    CapturedConsole console("");
    CCString password;
    // The first key gives up the first question; "pw" then answers the repeated one.
    Type("\x1a" "pw\r");
    run.PromptPassword(password, "SID_GUI_ADMIN_PASSWD_REQUIRE", "SID_GUI_ADMIN_PASSWD_LABEL");
    std::string out = console.Output();
    EXPECT_STREQ(password.GetString(), "pw");
    EXPECT_EQ(out,
              "<GUI_ADMIN_PASSWD_REQUIRE>\n\n<GUI_ADMIN_PASSWD_LABEL> "
              "\n<INVALID_CHARACTER_IN_PASSWORD>\n\n"
              "<GUI_ADMIN_PASSWD_REQUIRE>\n\n<GUI_ADMIN_PASSWD_LABEL> ");
    // The stars go to the terminal and not to standard output: two of them, a carriage return and
    // a line feed make 4 bytes.
    EXPECT_EQ(Screen(4), "**\r\n");
}

// The raw mode makes Ctrl-C a key: it cancels the question as the interrupt
// cancels every other one (main makes SIGINT end a console run's input),
// with the terminal back in its own mode and nothing asked again.
TEST_F(TextPasswordTest, CtrlCCancelsThePasswordQuestion) {
    zqplat::InterruptAsEndOfInput interrupt;
    TextRun& run = MakeRun();
    CapturedConsole console("");
    // Taken before the password is read, to be compared with the settings afterwards. The local
    // flags include echo, line mode and signal keys.
    termios before{};
    ASSERT_EQ(::tcgetattr(pty_.Slave(), &before), 0);
    CCString password("kept");
    Type("ab\x03" "typed after\r");
    // Without a first text key only the label is shown, so a repeated question would appear as a
    // second label.
    run.PromptPassword(password, nullptr, "SID_GUI_ADMIN_PASSWD_LABEL");
    EXPECT_EQ(console.Output(), "<GUI_ADMIN_PASSWD_LABEL> ");
    EXPECT_STREQ(password.GetString(), "kept");
    EXPECT_TRUE(run.InputEnded());
    EXPECT_TRUE(zqplat::InterruptArrived());
    termios after{};
    ASSERT_EQ(::tcgetattr(pty_.Slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(TextPasswordTest, PromptPasswordReturnsOnceTheTerminalHasEnded) {
    TextRun& run = MakeRun();
    CapturedConsole console("");
    CCString password("kept");
    // Unlike Ctrl-Z, this must not lead to another question: with the input ended, asking until a
    // password comes would never finish.
    Type("\x04");
    run.PromptPassword(password, nullptr, "SID_GUI_ADMIN_PASSWD_LABEL");
    EXPECT_EQ(console.Output(), "<GUI_ADMIN_PASSWD_LABEL> ");
    EXPECT_STREQ(password.GetString(), "kept");
    EXPECT_TRUE(run.InputEnded());
}

}  // namespace
