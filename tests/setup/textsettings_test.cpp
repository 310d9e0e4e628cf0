// The text front-end's settings step: ports, passwords and the target
// directory, each asked until the answer is valid.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "kiv/kivapi.h"
#include "tests/setup/installationaccess.h"
#include "tests/setup/textrunfixture.h"
#include "tests/testsupport/ptyfixture.h"

namespace {

using zqtest::CapturedConsole;
using zqtest::CountOf;
using zqtest::TextRun;

// Ports the tests treat as taken; every other port binds.
std::set<int>& TakenPorts() {
    // The port probe is a lambda that captures nothing, so it reaches the set through this
    // function. One static set is therefore shared by the probe and the fixture.
    static std::set<int> taken;
    return taken;
}

// Replaces the real attempt to bind a port with a lookup in a set, so the results do not depend on
// which ports are in use on the host.
class TextSettingsTest : public zqtest::TextRunTest {
protected:
    void SetUp() override {
        TextRunTest::SetUp();
        // Assigned afresh for each test, because the set is static and would otherwise carry
        // changes over from one test to the next.
        TakenPorts() = {9000, 9001};
        Installation::SetPortProbeForTests([](int port) { return TakenPorts().count(port) == 0; });
    }
    void TearDown() override {
        // The probe is static in Installation and outlives this fixture, so it has to be taken out
        // again or later tests would still see 9000 and 9001 as taken.
        Installation::SetPortProbeForTests(nullptr);
        TextRunTest::TearDown();
    }
};

// AskPort asks once and returns a status; asking again is left to its caller. A refused answer
// therefore shows up here as a result code, with the port unchanged at 8000.
TEST_F(TextSettingsTest, PortAnswersOutOfRangeTakenOrWellKnownAreAskedAgain) {
    struct Row {
        const char* name;
        std::string input;
        InstallResult result;
        int port;
        // An empty text is found in any output, so the row that uses one checks only the result
        // and the port.
        const char* shown;  // in the output
    } rows[] = {
        {"empty keeps the port", "\n", INSTALL_SUCCESS, 8000, "\n<PORT_NUMBER> (8000) "},
        {"a free port", "8080\n", INSTALL_SUCCESS, 8080, ""},
        {"0", "0\n", PORT_OUT_OF_RANGE, 8000, "<PORT_OUT_OF_RANGE>  <PORT_RANGE>\n"},
        {"65536", "65536\n", PORT_OUT_OF_RANGE, 8000, "<PORT_OUT_OF_RANGE>"},
        {"not a number", "abc\n", PORT_OUT_OF_RANGE, 8000, "<PORT_OUT_OF_RANGE>"},
        {"a number and more", "8080x\n", PORT_OUT_OF_RANGE, 8000, "<PORT_OUT_OF_RANGE>"},
        {"3,000 digits", std::string(3000, '9') + "\n", PORT_OUT_OF_RANGE, 8000, "<PORT_OUT_OF_RANGE>"},
        {"taken", "9000\n", PORT_IN_USE, 8000, "\n<PORT_IN_USE>\n"},
        {"well-known, kept", "80\nyes\n", INSTALL_SUCCESS, 80, "\n<PORT_WELL_KNOWN_TITLE>\n<PORT_WELL_KNOWN> (yes/no) "},
        {"well-known, refused", "80\nno\n", PORT_OUT_OF_RANGE, 8000, "<PORT_WELL_KNOWN_TITLE>"},
        {"the current port", "8000\n", INSTALL_SUCCESS, 8000, "<VALID_PORT_NUMBER>\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        CapturedConsole console(row.input);
        InstallResult result = run.AskPort();
        std::string out = console.Output();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(run.GetPort(), row.port);
        EXPECT_NE(out.find(row.shown), std::string::npos) << out;
    }
}

TEST_F(TextSettingsTest, TheHttpsPortMayNotBeTheHttpPort) {
    TextRun& run = MakeRun();
    run.SetPort(8080);
    CapturedConsole console("8080\n");
    InstallResult result = run.AskSslPort();
    // Standard input is a pipe and nothing echoes the typed answer, so the exact outputs in these
    // tests hold only what the program writes itself.
    std::string out = console.Output();
    // The clash is reported with the same result as a port taken by another program, and the
    // former 8443 stays in place.
    EXPECT_EQ(result, PORT_IN_USE);
    EXPECT_EQ(out, "\n<SSL_PORT_NUMBER> (8443) \n<PORT_SAME_AS_HTTP>\n");
    EXPECT_EQ(run.GetSslPort(), 8443);
}

TEST_F(TextSettingsTest, KeepingAnHttpsDefaultThatIsTheHttpPortIsRefusedOnce) {
    // HTTP took 8443: the HTTPS default is refused, the next default is
    // another port, and keeping that one ends the question.
    TextRun& run = MakeRun();
    run.SetPort(8443);
    CapturedConsole console("\n\n");
    InstallResult first = run.AskSslPort();
    // Read between the two calls, because the refusal itself has already moved the default to
    // another port; the second Enter must then keep exactly this one.
    const int offered = run.GetSslPort();
    InstallResult second = run.AskSslPort();
    std::string out = console.Output();
    EXPECT_EQ(first, PORT_IN_USE);
    EXPECT_EQ(second, INSTALL_SUCCESS);
    EXPECT_NE(offered, 8443);
    EXPECT_EQ(run.GetSslPort(), offered);
    EXPECT_EQ(out, "\n<SSL_PORT_NUMBER> (8443) \n<PORT_SAME_AS_HTTP>\n\n<SSL_PORT_NUMBER> (" + std::to_string(offered) + ") ");
}

TEST_F(TextSettingsTest, WithAPreviousVersionThePreviousPortIsShownAndTaken) {
    TextRun& run = MakeRun();
    run.SetPreviousVersion("7.5.1000");
    // -1 stands for a previous HTTP port that is not known, so that prompt offers 8000, while the
    // HTTPS prompt offers the previous 9443.
    run.SetPreviousPorts(-1, 9443);
    CapturedConsole console("\n9443\n");
    InstallResult http = run.AskPort();
    InstallResult https = run.AskSslPort();
    std::string out = console.Output();
    EXPECT_EQ(http, INSTALL_SUCCESS);
    EXPECT_EQ(https, INSTALL_SUCCESS);
    // An empty answer keeps the port without a word, while a typed number is confirmed even when
    // it equals the one offered.
    EXPECT_EQ(out, "\n<PORT_NUMBER> (8000) \n<SSL_PORT_NUMBER> (9443) <VALID_PORT_NUMBER>\n\n");
    EXPECT_EQ(run.GetSslPort(), 9443);
}

TEST_F(TextSettingsTest, AnUpgradeThatKeepsItsSettingsAsksOnlyTheHttpsPortAndTheDirectory) {
    std::filesystem::create_directories(HostPath("previous"));
    {
        TextRun& run = MakeRun();
        run.SetUpgrade(1, 0, 1);
        run.SetPreviousVersion("6.1");
        run.SetPreviousTargetDirectory(WindowsPath("previous").c_str());
        // Two empty answers, one for the HTTPS port and one for the directory. A further question
        // would find the input at its end.
        CapturedConsole console("\n\n");
        InstallResult result = run.GetSettings();
        std::string out = console.Output();
        EXPECT_EQ(result, INSTALL_SUCCESS);
        // Comparing the whole output proves that neither a password nor a computer name nor the
        // HTTP port was asked.
        EXPECT_EQ(out, "<ENTER_SETTINGS>\n\n<SSL_PORT_NUMBER> (8443) \n<INSTALL_DIR> (" + WindowsPath("previous") + ") ");
    }
}

TEST_F(TextSettingsTest, ANewInstallAsksEverythingAndEndOfInputStopsAtThePassword) {
    // Standard input and the terminal have both ended: no answer can come.
    zqtest::PseudoTerminal pty;
    pty.TypeAheadMode();
    // The key is queued before the run starts, because GetSettings keeps this thread busy until it
    // returns and nothing could type during the call.
    pty.Type("\x04");
    TextRun& run = MakeRun();
    CapturedConsole console("");
    InstallResult result = run.GetSettings();
    std::string out = console.Output();
    EXPECT_EQ(result, INSTALL_USER_CANCEL);
    // The output ends at the password prompt: with no answer possible, the run must not go on to
    // the remaining questions.
    EXPECT_EQ(out, "<ENTER_SETTINGS>\n<GUI_ADMIN_PASSWD_REQUIRE>\n\n<GUI_ADMIN_PASSWD_LABEL> ");
}

// Passwords are read from the terminal and the other answers from standard input, so these tests
// feed two sources. The terminal is a member and exists before SetUp runs.
class TextPasswordsTest : public TextSettingsTest {
protected:
    TextPasswordsTest() { pty_.TypeAheadMode(); }
    zqtest::PseudoTerminal pty_;
};

TEST_F(TextPasswordsTest, BothEntriesMustMatchAndABlankOneMustBeConfirmed) {
    struct Row {
        const char* name;
        // A carriage return stands for Enter. In "a\rb\rpw\rpw\r" the first two entries differ, so
        // both are asked again and the second pair sets the password.
        const char* keys;     // at the terminal
        const char* answers;  // on standard input
        InstallResult result;
        const char* admin;
        int mismatches;
        int blankAsked;
    } rows[] = {
        {"matching", "pw\rpw\r", "", INSTALL_SUCCESS, "pw", 0, 0},
        {"mismatch, then matching", "a\rb\rpw\rpw\r", "", INSTALL_SUCCESS, "pw", 1, 0},
        {"blank refused, then a password", "\r\rpw\rpw\r", "no\n", INSTALL_SUCCESS, "pw", 0, 1},
        {"blank confirmed", "\r\r", "YES\n", INSTALL_SUCCESS, "", 0, 1},
        {"blank refused at the end of input", "\r\r", "", INSTALL_USER_CANCEL, "unchanged", 0, 1},
        {"terminal ended", "pw\r\x04", "", INSTALL_USER_CANCEL, "unchanged", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        // The starting value shows whether the call stored anything: a cancelled run must leave it
        // alone, while a confirmed blank password must replace it with an empty one.
        run.SetAdminPassword("unchanged");
        pty_.Type(row.keys);
        CapturedConsole console(row.answers);
        InstallResult result = run.GetPasswords();
        std::string out = console.Output();
        EXPECT_EQ(result, row.result);
        EXPECT_STREQ(run.AdminPassword(), row.admin);
        EXPECT_EQ(CountOf(out, "\n<PASSWORD_NOT_MATCH>\n\n"), row.mismatches);
        EXPECT_EQ(CountOf(out, "\n<USE_BLANK_PASSWD> (yes/no) "), row.blankAsked);
        pty_.Screen(0);
    }
}

TEST_F(TextPasswordsTest, WhichAccountsAreAskedFollowsTheAccountsFound) {
    struct Row {
        const char* name;
        int adminExists, adminBlank, userExists, userBlank;
        const char* keys;
        const char* admin;
        const char* user;
        // The prompt names its reason: one text for an admin account that has yet to be made,
        // others for existing accounts with a blank password.
        const char* firstPrompt;  // empty: nothing asked
    } rows[] = {
        {"no accounts", 0, 0, 0, 0, "a\ra\r", "a", "", "<GUI_ADMIN_PASSWD_REQUIRE>"},
        {"admin with a password", 1, 0, 0, 0, "", "", "", ""},
        {"admin blank", 1, 1, 0, 0, "a\ra\r", "a", "", "<ADMIN_EXIST_PASSWD_BLANK>"},
        {"user blank", 1, 0, 1, 1, "u\ru\r", "", "u", "<USER_EXIST_PASSWD_BLANK>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        run.SetAccounts(row.adminExists, row.adminBlank, row.userExists, row.userBlank);
        pty_.Type(row.keys);
        CapturedConsole console("");
        InstallResult result = run.GetPasswords();
        std::string out = console.Output();
        EXPECT_EQ(result, INSTALL_SUCCESS);
        EXPECT_STREQ(run.AdminPassword(), row.admin);
        EXPECT_STREQ(run.UserPassword(), row.user);
        // Searching backwards from position 0 can only match at the very start, so this tests how
        // the output begins. An empty prompt matches any output, which is why that case is checked
        // separately below.
        EXPECT_EQ(out.rfind(row.firstPrompt, 0), 0u) << out;
        if (*row.firstPrompt == '\0') {
            EXPECT_EQ(out, "");
        }
        pty_.Screen(0);
    }
}

// A forced package-manager root is the target: no directory is asked, and
// one typed anyway changes nothing.
TEST_F(TextPasswordsTest, AForcedPackageManagerRootIsTheTargetAndNotAsked) {
    std::filesystem::create_directories(HostPath("root"));
    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString(WindowsPath("root").c_str())), 0);
    TextRun& run = MakeRun();
    InstallationTestAccess::Facts(run).bKivRootForced = 1;
    pty_.Type("pw\rpw\r");
    // The three empty answers go to the computer name and the two ports. The path behind them is
    // what a directory question would read, and it must be left unused.
    CapturedConsole console("\n\n\n" + WindowsPath("elsewhere") + "\n");
    const InstallResult result = run.GetSettings();
    const std::string out = console.Output();
    EXPECT_EQ(result, INSTALL_SUCCESS);
    EXPECT_EQ(std::string(run.GetTargetDirectory()), WindowsPath("root"));
    EXPECT_EQ(out.find("<INSTALL_DIR>"), std::string::npos) << out;
    // Had the path been taken as an answer, the directory would have been made, as a new target is
    // elsewhere in these tests.
    EXPECT_FALSE(std::filesystem::exists(HostPath("elsewhere")));
    pty_.Screen(0);
}

class TargetDirectoryTest : public TextSettingsTest {};

TEST_F(TargetDirectoryTest, ANonEmptyDirectoryIsUsedOnlyWhenConfirmed) {
    std::filesystem::create_directories(HostPath("full"));
    WriteHostFile("full/something.txt", "x");
    std::filesystem::create_directories(HostPath("empty"));
    struct Row {
        const char* name;
        std::string input;
        InstallResult result;
        std::string target;
        // Set only when the user agrees to a directory that already holds files; an empty or newly
        // made one stays unflagged.
        int flagged;
        int asked;
    } rows[] = {
        {"confirmed", WindowsPath("full") + "\nyes\n", INSTALL_SUCCESS, WindowsPath("full"), 1, 1},
        {"refused, then another", WindowsPath("full") + "\nno\n" + WindowsPath("empty") + "\n", INSTALL_SUCCESS,
         WindowsPath("empty"), 0, 1},
        {"refused at the end of input", WindowsPath("full") + "\n", INSTALL_USER_CANCEL, WindowsPath("full"), 0, 1},
        {"a new directory is made", WindowsPath("new\\deeper") + "\n", INSTALL_SUCCESS, WindowsPath("new\\deeper"),
         0, 0},
        {"a drive root is refused and asked again", "C:\\\n" + WindowsPath("empty") + "\n", INSTALL_SUCCESS,
         WindowsPath("empty"), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        CapturedConsole console(row.input);
        InstallResult result = run.PromptTargetDirectory();
        std::string out = console.Output();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(std::string(run.GetTargetDirectory()), row.target);
        EXPECT_EQ(run.IsTargetDirFlagged(), row.flagged);
        EXPECT_EQ(CountOf(out, "\n<DIR_NOT_EMPTY> (yes/no) "), row.asked);
    }
    // Neither level existed before, so the run must have made the parent as well as the directory
    // itself.
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("new/deeper")));
}

TEST_F(TargetDirectoryTest, ADirectoryThatCannotBeMadeEndsTheSettings) {
    // A plain file stands where the parent directory would have to be, so making the directory
    // fails whatever rights the test runs with.
    WriteHostFile("file", "in the way");
    TextRun& run = MakeRun();
    CapturedConsole console(WindowsPath("file\\below") + "\n");
    InstallResult result = run.PromptTargetDirectory();
    std::string out = console.Output();
    // Unlike a refused directory, this failure ends the step at once: the input holds one answer,
    // and running out of input would have given INSTALL_USER_CANCEL.
    EXPECT_EQ(result, INSTALL_FAIL_TARGETDIR);
    EXPECT_NE(out.find("\n<NOT_CONTINUE>\n"), std::string::npos) << out;
}

// Each refusal says its own cause, in the engine's words, and asks again.
TEST_F(TargetDirectoryTest, ARefusedDirectoryIsNamedAndAskedAgain) {
    const struct {
        const char* typed;
        const char* said;
    } rows[] = {
        {"Q:\\nowhere", "<INVALID_TARGET_DRIVE>\n"},
        {"C:\\", "<TARGET_IS_DRIVE_ROOT>\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        TextRun& run = MakeRun();
        // The first newline ends the refused path; the second is an empty answer to the repeated
        // question, which accepts the directory offered.
        CapturedConsole console(std::string(row.typed) + "\n\n");
        run.AskTargetDirectory();
        std::string out = console.Output();
        EXPECT_EQ(CountOf(out, row.said), 1) << out;
        // The expected message was found once, so a total of 1 for both messages means that the
        // other cause was not named as well.
        EXPECT_EQ(CountOf(out, "<INVALID_TARGET_DRIVE>") + CountOf(out, "<TARGET_IS_DRIVE_ROOT>"), 1) << out;
        EXPECT_EQ(CountOf(out, "\n<INSTALL_DIR> ("), 2);
    }
}

}  // namespace
