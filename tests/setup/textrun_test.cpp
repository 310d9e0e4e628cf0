// setup.exe -t as a user runs it: in a terminal (tmux on a private socket)
// or with its standard input closed, from a medium of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/reboot.h"
#include "setup/installresult.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/terminalsession.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

using setuptest::MediumTest;
using setuptest::TerminalSession;

// The trailing space belongs to the prompt. The end-of-input test joins this text directly to
// kUninstallCancelled and looks for both on one line, so a prompt without the space would no
// longer match there.
constexpr const char* kVerifyUninstall = "Do you want to uninstall ZQ Ondara? (yes/no) ";
constexpr const char* kUninstallCancelled = "The uninstall was cancelled.";
constexpr const char* kPressEnterToFinish = "Press Enter to finish.";

using TextRunProgram = MediumTest;

// A licence of 50 lines, "Licence line 1" to "Licence line 50".
std::string FiftyLineLicence() {
    std::string text;
    for (int i = 1; i <= 50; ++i) text += "Licence line " + std::to_string(i) + "\n";
    return text;
}

// Reads the value of a key of an ini file on the host (first match).
std::string IniValue(const std::string& hostPath, const std::string& key) {
    std::string text = zqtest::ReadHostFile(hostPath);
    // The newline in front ties the key to the start of a line, so a search for PortNumber does
    // not stop inside SSLPortNumber. For the same reason a key on the very first line of the file
    // is not found.
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "<absent>";
    // Skips the newline, the key and the equals sign: for PortNumber that is 10 + 2 = 12
    // characters.
    at += key.size() + 2;
    // Stopping at either line-end character keeps a carriage return out of the value. Without a
    // line end the count becomes very large, and substr then takes everything up to the end of the
    // text.
    return text.substr(at, text.find_first_of("\r\n", at) - at);
}

TEST_F(TextRunProgram, ANewInstallInATerminalAsksUntilEveryAnswerIsValid) {
    setuptest::WriteFile(MediumHost() + "/license_en.txt", FiftyLineLicence());
    TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t"});
    const std::string pause = "Press Enter to continue.";
    ASSERT_TRUE(session.WaitFor(pause));
    ASSERT_TRUE(session.Answer("", "Licence line 21\n\n" + pause));
    ASSERT_TRUE(session.Answer("", "Licence line 42\n\n" + pause));
    ASSERT_TRUE(session.Answer("", "Do you accept the licence agreement? (yes/no) "));
    ASSERT_TRUE(session.Answer("yes", "Admin password:"));

    // abcd, Backspace, Left, Right (rings), Z: the password is abZ.
    ASSERT_TRUE(session.WaitForRawMode());
    session.Type("abcd", false);
    // Left erases just as Backspace does: abcd becomes abc, then ab. Right changes nothing, and
    // the Z typed next gives abZ, which the repeated entry below has to match.
    session.Keys({"BSpace", "Left", "Right"});
    session.Type("Z", false);
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor("Repeat the password:"));
    // Three stars remain (an erased cell stays blank on the screen).
    std::string screen = session.Screen();
    // The search for three stars would also succeed with four or more, so the check of the line's
    // last visible character is what limits the number.
    size_t stars = screen.find("Admin password: ***");
    ASSERT_NE(stars, std::string::npos) << screen;
    // "Admin password: " takes up positions 0 to 15, so three stars stand at 16, 17 and 18. A
    // fourth star left on the screen would make the last non-blank position 19.
    EXPECT_EQ(screen.substr(stars, screen.find('\n', stars) - stars).find_last_not_of(' '), 18u) << screen;
    // The second entry switches the terminal again. The prompt can be visible before raw mode is
    // on, and keys sent in that gap would be echoed and edited by the terminal instead of reaching
    // the program as single keys.
    ASSERT_TRUE(session.WaitForRawMode());
    session.Type("abZ", false);
    session.Keys({"Enter"});
    // Reaching this question proves that both password entries matched. The text stops at the
    // bracket because the default name behind it depends on the machine.
    ASSERT_TRUE(session.WaitFor("Computer name: ("));
    std::string settings = session.TerminalSettings();
    // The spaces around the word matter: a setting that is off is listed as -echo, which this
    // search does not match. Both echo and line mode must be back once the passwords are in.
    EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
    EXPECT_NE(settings.find(" icanon "), std::string::npos) << settings;
    ASSERT_TRUE(session.Answer("", "HTTP port: (8000)"));

    // Each wrong answer must bring the message once more, so the expected count rises from 1 to 4
    // and an earlier message cannot satisfy a later wait.
    const std::string outOfRange = "The port number is out of range.";
    // 0 and 65536 lie directly outside the valid range of 1 to 65535.
    ASSERT_TRUE(session.Answer("0", outOfRange, 1));
    ASSERT_TRUE(session.Answer("65536", outOfRange, 2));
    ASSERT_TRUE(session.Answer("abc", outOfRange, 3));
    // 3000 digits overflow every built-in integer type, so this has to be refused as out of range
    // rather than wrap round to some valid port.
    ASSERT_TRUE(session.Answer(std::string(3000, '7'), outOfRange, 4));
    // 18080 and 18443 differ from the defaults 8000 and 8443, so the values read from httpd.ini at
    // the end can only come from these answers.
    ASSERT_TRUE(session.Answer("18080", "HTTPS port: (8443)"));
    // A number that is valid in itself is refused because HTTP already has it. The next answer
    // goes to the same HTTPS question.
    ASSERT_TRUE(session.Answer("18080", "The HTTPS port must differ from the HTTP port."));
    ASSERT_TRUE(session.Answer("18443", "Installation directory: ("));
    ASSERT_TRUE(session.Answer("", "Do you want to continue the installation? (yes/no) "));
    EXPECT_EQ(session.KeysUntilExit({"y", "e", "s", "Enter"}), 0);

    screen = session.Screen();
    // A successful install ends straight after its last answer. The finish pause belongs to runs
    // that end with something the user still has to read, such as a cancelled uninstall.
    EXPECT_EQ(screen.find("Press Enter to finish."), std::string::npos) << screen;
    // Each package section under its own title, and a closing line.
    EXPECT_NE(screen.find("\nInstalling ZQ Ondara\n"), std::string::npos) << screen;
    // The newlines on both sides require the title to stand alone on its line. Without them the
    // shorter title "Installing ZQ Ondara" would already be found inside this one.
    EXPECT_NE(screen.find("\nInstalling ZQ Ondara Web Pages\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nZQ Ondara was installed successfully.\n"), std::string::npos) << screen;
    const std::string target = RootPath() + "/drive_c/Program Files/ZQ Ondara";
    EXPECT_EQ(IniValue(target + "/httpd.ini", "PortNumber"), "18080");
    EXPECT_EQ(IniValue(target + "/httpd.ini", "SSLPortNumber"), "18443");
}

TEST_F(TextRunProgram, AnUninstallIsConfirmedBeforeAnythingHappens) {
    TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t", "-r"});
    ASSERT_TRUE(session.WaitFor(kVerifyUninstall));
    // An answer that is neither yes nor no decides nothing; the same question has to appear a
    // second time.
    ASSERT_TRUE(session.Answer("perhaps", kVerifyUninstall, 2));
    // Upper case is accepted too, so answers are compared without regard to case.
    ASSERT_TRUE(session.Answer("NO", kPressEnterToFinish));
    // The program is still running at its finish pause, and only this Enter ends it. The status
    // tells a cancelled uninstall from a completed one, which ends with 0.
    EXPECT_EQ(session.KeysUntilExit({"Enter"}), UNINSTALL_USER_CANCEL);
    std::string screen = session.Screen();
    EXPECT_NE(screen.find(std::string(kUninstallCancelled) + "\n"), std::string::npos) << screen;
    // The message must reach the log as well as the screen, because a later reader of the log has
    // no other sign that the user stopped the run.
    EXPECT_NE(zqtest::ReadHostFile(LogHost()).find(kUninstallCancelled), std::string::npos);
}

TEST_F(TextRunProgram, EndOfInputInATerminalCancelsAtOnce) {
    TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t", "-r"});
    ASSERT_TRUE(session.WaitFor(kVerifyUninstall));
    // In line mode Ctrl-D on an empty line makes the read return nothing, which the program takes
    // as the end of input and not as an empty answer to ask about again.
    ASSERT_TRUE(session.KeysThen({"C-d"}, kPressEnterToFinish));
    // No Enter was typed, so nothing moved the cursor to a new line: the message follows the
    // prompt directly, which also shows that the question was not repeated in between.
    EXPECT_NE(session.Screen().find(std::string(kVerifyUninstall) + kUninstallCancelled), std::string::npos);
    // The finish pause must accept the end of input as well; otherwise a run without further input
    // would wait there for ever.
    EXPECT_EQ(session.KeysUntilExit({"C-d"}), UNINSTALL_USER_CANCEL);
}

// Ctrl-D where the install waits for an answer: the run ends at once with
// the negative answer, and the terminal is left as it was.
TEST_F(TextRunProgram, EndOfInputAtAnInstallPromptEndsTheRun) {
    struct Row {
        const char* name;
        int answersBefore;  // of: Enter at the first pause, "yes" to the licence
        bool atPassword;
        const char* outcome;
        int status;
    } rows[] = {
        {"at the first pause", 0, false, "The licence agreement was not accepted. The installation was cancelled.",
         INSTALL_FAIL_AGREEMENT},
        {"at the password", 2, true, "The installation was cancelled.", INSTALL_USER_CANCEL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A licence of one line fits on one page, so a single Enter leads from the first pause to
        // the licence question.
        setuptest::WriteFile(MediumHost() + "/license_en.txt", "One line.\n");
        TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t"});
        ASSERT_TRUE(session.WaitFor("Press Enter to continue."));
        // A row gives either both answers or neither, depending on whether its count is above
        // zero.
        if (row.answersBefore > 0) {
            ASSERT_TRUE(session.Answer("", "Do you accept the licence agreement? (yes/no) "));
            ASSERT_TRUE(session.Answer("yes", "Admin password:"));
        }
        if (row.atPassword) {
            // In raw mode Ctrl-D arrives as an ordinary key that the password entry has to
            // recognise itself. Sent before the switch, the terminal would turn it into an end of
            // input, and the row would test something else.
            ASSERT_TRUE(session.WaitForRawMode());
            session.Keys({"C-d"});
        } else {
            ASSERT_TRUE(session.KeysThen({"C-d"}, row.outcome));
        }
        // With the newline added, the message must also have finished its line before the pause
        // text comes.
        ASSERT_TRUE(session.WaitFor(std::string(row.outcome) + "\n", 1, 5));
        ASSERT_TRUE(session.WaitFor("Press Enter to finish.", 1, 5));
        // The settings are read while the program still waits at the finish pause, so the terminal
        // must already be restored before the program exits.
        std::string settings = session.TerminalSettings();
        EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
        EXPECT_NE(settings.find(" icanon "), std::string::npos) << settings;
        // The same key gives different statuses: before the licence is accepted it counts as a
        // refusal, afterwards as a cancel by the user.
        EXPECT_EQ(session.KeysUntilExit({"Enter"}), row.status);
    }
}

// Ctrl-C where the install waits for an answer cancels that question: the
// run cleans up and rolls back, ends with the cancel's status and leaves
// the terminal as it was. At the password the terminal is in its raw mode,
// where Ctrl-C arrives as a key. A termination request or a hang-up sent
// to the program does the same, also while the licence is shown: a
// signal is a cancel, never a licence refused.
TEST_F(TextRunProgram, CtrlCAtAQuestionCancelsIt) {
    // The branches below compare these places for equality only, so their order carries no
    // meaning.
    enum Where { kLicencePage, kLicence, kPassword, kSummary };
    struct Row {
        const char* name;
        Where where;
        const char* outcome;
        int status;
        int signal;  // sent to the program; 0: Ctrl-C typed
    } rows[] = {
        {"while the licence is shown", kLicencePage, "The installation was cancelled.", INSTALL_USER_CANCEL, 0},
        {"SIGTERM while the licence is shown", kLicencePage, "The installation was cancelled.", INSTALL_USER_CANCEL,
         SIGTERM},
        {"at the licence", kLicence, "The installation was cancelled.", INSTALL_USER_CANCEL, 0},
        {"at the password", kPassword, "The installation was cancelled.", INSTALL_USER_CANCEL, 0},
        {"at the summary", kSummary, "The installation was cancelled.", INSTALL_USER_CANCEL, 0},
        {"SIGTERM at the summary", kSummary, "The installation was cancelled.", INSTALL_USER_CANCEL, SIGTERM},
        {"SIGHUP at the licence", kLicence, "The installation was cancelled.", INSTALL_USER_CANCEL, SIGHUP},
        {"SIGTERM at the licence", kLicence, "The installation was cancelled.", INSTALL_USER_CANCEL, SIGTERM},
    };
    const std::string target = RootPath() + "/drive_c/Program Files/ZQ Ondara";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setuptest::WriteFile(MediumHost() + "/license_en.txt", "One line.\n");
        TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t"});
        ASSERT_TRUE(session.WaitFor("Press Enter to continue."));
        // The rows for the licence page stay at the first pause, so the signal or key arrives
        // before the licence question has been asked.
        if (row.where != kLicencePage) {
            ASSERT_TRUE(session.Answer("", "Do you accept the licence agreement? (yes/no) "));
        }
        if (row.where == kPassword) {
            ASSERT_TRUE(session.Answer("yes", "Admin password:"));
            ASSERT_TRUE(session.WaitForRawMode());
            // The entry is left unfinished, so the cancel arrives with characters already typed;
            // they must be dropped and not taken as a password.
            session.Type("pw", false);
        }
        if (row.where == kSummary) {
            ASSERT_TRUE(session.Answer("yes", "Admin password:"));
            // Each label is the text that follows an entry: the first "pw" leads to the repeat
            // prompt, the matching second one to the computer name.
            for (const char* label : {"Repeat the password:", "Computer name: ("}) {
                ASSERT_TRUE(session.WaitForRawMode());
                session.Type("pw", false);
                session.Keys({"Enter"});
                ASSERT_TRUE(session.WaitFor(label));
            }
            ASSERT_TRUE(session.Answer("", "HTTP port: ("));
            ASSERT_TRUE(session.Answer("", "HTTPS port: ("));
            ASSERT_TRUE(session.Answer("", "Installation directory: ("));
            ASSERT_TRUE(session.Answer("", "Do you want to continue the installation? (yes/no) "));
            // The target directory already exists when the summary is shown. This gives the check
            // at the end its meaning, since there the cancelled run must have removed it again.
            ASSERT_TRUE(std::filesystem::is_directory(target));
        }
        if (row.signal == 0) {
            session.Keys({"C-c"});
        } else {
            const pid_t program = session.ProgramPid();
            // The check protects the test itself: kill with 0 signals the caller's whole process
            // group, and a negative number addresses a group or every process it may signal.
            ASSERT_GT(program, 0);
            ASSERT_EQ(::kill(program, row.signal), 0);
        }
        // No Enter is sent after the key or signal, so a cancelled run must end by itself, without
        // the finish pause that an end of input leads to.
        EXPECT_EQ(session.WaitForExit(), row.status);
        const std::string screen = session.Screen();
        EXPECT_NE(screen.find(std::string(row.outcome) + "\n"), std::string::npos) << screen;
        // Cancelled once, not asked again, and not taken for an answer.
        EXPECT_EQ(screen.find("The password was not entered."), std::string::npos) << screen;
        // These words come from the message for a refused licence. Finding them would mean that
        // the cancel was taken as a "no" to the licence question.
        EXPECT_EQ(screen.find("not accepted"), std::string::npos) << screen;
        // The program has ended by now, so the settings compared are those it left behind when it
        // exited.
        const std::string settings = session.SettingsAtExit();
        EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
        EXPECT_NE(settings.find(" icanon "), std::string::npos) << settings;
        // The log has the whole run; the working install.ini and the
        // target directory made for the run are gone.
        const std::string log = zqtest::ReadHostFile(LogHost());
        // Lines in the log end with a carriage return and a newline, while the same message on the
        // screen is followed by a newline alone.
        EXPECT_NE(log.find(std::string(row.outcome) + "\r\n"), std::string::npos) << log;
        std::vector<std::string> temp;
        for (const auto& entry : std::filesystem::directory_iterator(TempHost())) {
            temp.push_back(entry.path().filename().string());
        }
        // Comparing the complete listing catches a leftover file of any name, and a failure prints
        // what was left.
        EXPECT_EQ(temp, std::vector<std::string>{"odxinstall.log"});
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// The product installed silently, then upgraded by the medium's setup.exe
// or uninstalled by its own, in a terminal.
class InstalledProductTextRun : public MediumTest {
protected:
    static constexpr const char* kTarget = "C:\\Program Files\\ZQ Ondara";

    void SetUp() override {
        // The base class prepares the medium from which RunSetup installs, so it has to come
        // first.
        MediumTest::SetUp();
        setuptest::ChildResult install = RunSetup({"-s", "-d", kTarget, "-admin", "secret"},
                                                  {{"ZQ_TEST_SERVICE_LOG", RootPath() + "/service.log"}});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test starts without
        // an installed product.
        ASSERT_EQ(install.exitCode, 0) << install.err;
        // The completion step copies setup.exe into the target as a plain
        // data file, without the execute permission the host needs.
        ASSERT_EQ(::chmod(TargetHost("setup.exe").c_str(), 0755), 0);
    }
    // The host's view of a file in kTarget, with drive_c standing for drive C. Both must name the
    // same directory, or the tests would look beside the installation.
    std::string TargetHost(const std::string& name) const {
        return RootPath() + "/drive_c/Program Files/ZQ Ondara/" + name;
    }

    // Confirms the uninstall and chooses its kind; ends at the restart
    // question.
    void UninstallUpToTheRestart(TerminalSession& session, const std::string& kind) {
        ASSERT_TRUE(session.WaitFor(kVerifyUninstall));
        ASSERT_TRUE(session.Answer("yes", "? (complete/standard) "));
        // An unknown kind is asked again like an unknown yes or no, so the prompt is awaited for
        // the second time before the real kind is given.
        ASSERT_TRUE(session.Answer("neither", "? (complete/standard) ", 2));
        ASSERT_TRUE(session.Answer(kind, "Do you want to restart the computer now? (yes/no) "));
    }
};

TEST_F(InstalledProductTextRun, AnUpgradeThatKeepsTheSettingsAsksNoSetting) {
    setuptest::WriteFile(MediumHost() + "/license_en.txt", "One line.\n");
    TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t"});
    ASSERT_TRUE(session.WaitFor("Press Enter to continue."));
    ASSERT_TRUE(session.Answer("", "Do you accept the licence agreement? (yes/no) "));
    ASSERT_TRUE(session.Answer("yes", "Do you want to keep its settings? (yes/no) "));
    ASSERT_TRUE(session.Answer("yes", "Do you want to continue the installation? (yes/no) "));
    EXPECT_EQ(session.KeysUntilExit({"y", "e", "s", "Enter"}), 0);
    std::string screen = session.Screen();
    // This text is part of both the "Admin password:" and the "Repeat the password:" prompt, so
    // one search covers both entries.
    EXPECT_EQ(screen.find("password:"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("port:("), std::string::npos) << screen;
    EXPECT_NE(screen.find("A previous installation of ZQ Ondara was found.\n"), std::string::npos) << screen;
    EXPECT_NE(zqtest::ReadHostFile(TargetHost("odxinstall.log")).find("Upgrade install"), std::string::npos);
}

// A new installation over the previous version asks before its removal
// takes along another application that depends on it; no keeps everything.
TEST_F(InstalledProductTextRun, ANewInstallationAsksBeforeItRemovesAnotherApplication) {
    const std::string work = RootPath() + "/other";
    std::filesystem::create_directories(work + "/files/other");
    // The package installs under %ODXROOT%, so this file ends up in the target as other/o.txt,
    // where the end of the test looks for it.
    setuptest::WriteFile(work + "/files/other/o.txt", "o");
    // The dependency on odxplugin is what matters in this header: removing the previous version
    // takes that package away, and other-app cannot stay without it.
    setuptest::WriteFile(work + "/header.xml",
              "<KIVHeader>\n<Name>other-app</Name>\n<Version>1.0.0</Version>\n"
              "<Description><EN>Another application</EN></Description>\n"
              "<Platforms><Platform>win-*-*-*</Platform></Platforms>\n<InstallRoot>%ODXROOT%</InstallRoot>\n"
              "<Application/>\n<Dependencies><Dependency><Name>odxplugin</Name></Dependency></Dependencies>\n"
              "@FILES@\n</KIVHeader>\n");
    ASSERT_EQ(zqtest::RunHostTool({"sh", std::string(ZQ_SOURCE_DIR) + "/data/sample-product/make-package.sh",
                                   work + "/header.xml", work + "/files", work + "/other-app.kvp"},
                                  nullptr),
              0);
    // The tool's own output is discarded, and the word is printed only if the tool succeeds, so
    // comparing the text checks its exit status too.
    ASSERT_EQ(zqtest::ShellOutput("ZQ_SYSTEM_ROOT='" + RootPath() + "' '" + ZQ_KIVTOOL + "' install '" + work +
                                  "/other-app.kvp' >/dev/null && echo installed"),
              "installed\n");

    setuptest::WriteFile(MediumHost() + "/license_en.txt", "One line.\n");
    TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t"});
    ASSERT_TRUE(session.WaitFor("Press Enter to continue."));
    ASSERT_TRUE(session.Answer("", "Do you accept the licence agreement? (yes/no) "));
    ASSERT_TRUE(session.Answer("yes", "Do you want to keep its settings? (yes/no) "));
    // Declining to keep the settings turns the upgrade into a new installation, which is why
    // backup, password and port questions follow. The continue question here is the first of two;
    // the later one is awaited as the second occurrence.
    ASSERT_TRUE(session.Answer("no", "Do you want to continue the installation? (yes/no) "));
    ASSERT_TRUE(session.Answer("yes", "Do you want to back up the previous installation first? (yes/no) "));
    ASSERT_TRUE(session.Answer("no", "Admin password:"));
    ASSERT_TRUE(session.WaitForRawMode());
    session.Type("pw", false);
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor("Repeat the password:"));
    ASSERT_TRUE(session.WaitForRawMode());
    session.Type("pw", false);
    session.Keys({"Enter"});
    ASSERT_TRUE(session.WaitFor("Computer name: ("));
    ASSERT_TRUE(session.Answer("", "HTTP port: ("));
    ASSERT_TRUE(session.Answer("", "HTTPS port: ("));
    ASSERT_TRUE(session.Answer("", "Installation directory: ("));
    // What goes with the previous version is asked once the directory is
    // known, after the summary and before anything is removed.
    ASSERT_TRUE(session.Answer("", "Do you want to continue the installation? (yes/no) ", 2));
    ASSERT_TRUE(session.Answer("yes", "Do you want to remove these packages? (yes/no) "));
    ASSERT_TRUE(session.Answer("no", kPressEnterToFinish));
    // Refusing the removal cancels the whole installation and does not go on without it.
    EXPECT_EQ(session.KeysUntilExit({"Enter"}), INSTALL_USER_CANCEL);
    const std::string screen = session.Screen();
    EXPECT_NE(screen.find("The following packages must be removed:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Another application"), std::string::npos) << screen;
    // The other application's file and the product's VERSION must both still be there, which shows
    // that the question came before any removal.
    EXPECT_EQ("o", zqtest::ReadHostFile(TargetHost("other/o.txt")));
    EXPECT_TRUE(zqtest::HostExists(TargetHost("VERSION")));
}

TEST_F(InstalledProductTextRun, AStandardUninstallWithTheRestartDeclined) {
    TerminalSession session(RootPath(), RootPath(), TargetHost("setup.exe"), {"-t", "-r"});
    // The capital letter is deliberate input: the kind is recognised in any case, as yes and no
    // are.
    UninstallUpToTheRestart(session, "Standard");
    // Declining the restart is no failure, so the status is still 0.
    EXPECT_EQ(session.KeysUntilExit({"n", "o", "Enter"}), 0);
    std::string screen = session.Screen();
    EXPECT_NE(screen.find("The computer must be restarted to finish the uninstall."), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kPressEnterToFinish), std::string::npos) << screen;
    EXPECT_NE(zqtest::ReadHostFile(LogHost()).find("Uninstall Successful"), std::string::npos);
    // The request file stands for the restart itself, so its absence shows that nothing asked the
    // machine to restart.
    EXPECT_FALSE(zqtest::HostExists(zqplat::RebootRequestPath()));
}

TEST_F(InstalledProductTextRun, ACompleteUninstallWithTheRestartAccepted) {
    TerminalSession session(RootPath(), RootPath(), TargetHost("setup.exe"), {"-t", "-r"});
    UninstallUpToTheRestart(session, "complete");
    EXPECT_EQ(session.KeysUntilExit({"y", "e", "s", "Enter"}), 0);
    EXPECT_EQ(session.Screen().find(kPressEnterToFinish), std::string::npos) << session.Screen();
    EXPECT_NE(session.Screen().find("\nZQ Ondara was uninstalled successfully.\n"), std::string::npos)
        << session.Screen();
    // Accepting the restart leaves a request file under the test's root instead of restarting the
    // host.
    EXPECT_TRUE(zqtest::HostExists(zqplat::RebootRequestPath()));
    EXPECT_FALSE(zqtest::HostExists(TargetHost("httpd.ini")));
}

// A complete uninstall that cannot remove a target the user's files were in
// before: 129, and the setup files still wait for the restart it offers.
TEST_F(InstalledProductTextRun, ACompleteUninstallOfAFlaggedTargetStillOffersTheRestart) {
    std::string ini = zqtest::ReadHostFile(TargetHost("install.ini"));
    const size_t at = ini.find("[odx]");
    ASSERT_NE(at, std::string::npos);
    // The line goes directly after the section header, because a key belongs to the section it
    // stands in. The found position of the newline plus 1 is the start of the next line.
    ini.insert(ini.find('\n', at) + 1, "targetdir=flagged\r\n");
    setuptest::WriteFile(TargetHost("install.ini"), ini);
    TerminalSession session(RootPath(), RootPath(), TargetHost("setup.exe"), {"-t", "-r"});
    UninstallUpToTheRestart(session, "complete");
    ASSERT_TRUE(session.Answer("yes", kPressEnterToFinish));
    // The failed removal decides the exit status even though the restart was accepted, and it adds
    // a finish pause that a complete uninstall without trouble does not have.
    EXPECT_EQ(session.KeysUntilExit({"Enter"}), UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR);
    EXPECT_NE(session.Screen().find("The installation directory could not be removed."), std::string::npos)
        << session.Screen();
    EXPECT_TRUE(zqtest::HostExists(zqplat::RebootRequestPath()));
}

TEST_F(InstalledProductTextRun, ARestartTheMachineRefusesIsSaidAndWaitsForEnter) {
    // The setting has to be in place before the program asks for the restart at the end of its
    // run.
    WriteHostFile("machine.ini", "[Machine]\nRebootAllowed=0\n");
    TerminalSession session(RootPath(), RootPath(), TargetHost("setup.exe"), {"-t", "-r"});
    UninstallUpToTheRestart(session, "standard");
    ASSERT_TRUE(session.Answer("yes", "The computer could not be restarted."));
    ASSERT_TRUE(session.WaitFor(kPressEnterToFinish));
    // The uninstall itself succeeded, so a refused restart changes the closing text and adds a
    // pause but leaves the status at 0.
    EXPECT_EQ(session.KeysUntilExit({"Enter"}), 0);
    EXPECT_FALSE(zqtest::HostExists(zqplat::RebootRequestPath()));
}

TEST_F(TextRunProgram, ClosedStandardInputCancelsTheUninstall) {
    setuptest::ChildResult run = RunSetup({"-t", "-r"});
    EXPECT_EQ(run.exitCode, UNINSTALL_USER_CANCEL);
    EXPECT_NE(run.out.find(kVerifyUninstall), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kUninstallCancelled), std::string::npos) << run.out;
    // The first and last occurrence are the same, so the prompt appears exactly once. Without
    // input, asking again could never bring an answer.
    EXPECT_EQ(run.out.find(kVerifyUninstall), run.out.rfind(kVerifyUninstall)) << "asked once";
}

}  // namespace
