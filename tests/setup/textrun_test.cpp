// setup.exe -t as a user runs it: in a terminal (tmux on a private socket)
// or with its standard input closed, from a medium of its own.
#include <gtest/gtest.h>

#include <string>

#include "tests/setup/setupfixture.h"
#include "tests/setup/terminalsession.h"
#include "tests/testsupport/hostfiles.h"

namespace {

using setuptest::MediumTest;
using setuptest::TerminalSession;

constexpr const char* kVerifyUninstall = "Do you want to uninstall ZQ Ondara? (yes/no) ";
constexpr const char* kUninstallCancelled = "The uninstall was cancelled.";
constexpr const char* kPressEnterToFinish = "Press Enter to finish.";

using TextRunProgram = MediumTest;

TEST_F(TextRunProgram, AnUninstallIsConfirmedBeforeAnythingHappens) {
    TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t", "-r"});
    ASSERT_TRUE(session.WaitFor(kVerifyUninstall));
    ASSERT_TRUE(session.Answer("perhaps", kVerifyUninstall, 2));
    ASSERT_TRUE(session.Answer("NO", kPressEnterToFinish));
    EXPECT_EQ(session.KeysUntilExit({"Enter"}), 0);
    std::string screen = session.Screen();
    EXPECT_NE(screen.find(std::string(kUninstallCancelled) + "\n"), std::string::npos) << screen;
    EXPECT_NE(zqtest::ReadHostFile(LogHost()).find(kUninstallCancelled), std::string::npos);
}

TEST_F(TextRunProgram, EndOfInputInATerminalCancelsAtOnce) {
    TerminalSession session(RootPath(), RootPath(), MediumHost() + "/setup.exe", {"-t", "-r"});
    ASSERT_TRUE(session.WaitFor(kVerifyUninstall));
    ASSERT_TRUE(session.KeysThen({"C-d"}, kPressEnterToFinish));
    EXPECT_NE(session.Screen().find(std::string(kVerifyUninstall) + kUninstallCancelled), std::string::npos);
    EXPECT_EQ(session.KeysUntilExit({"C-d"}), 0);
}

TEST_F(TextRunProgram, ClosedStandardInputCancelsTheUninstall) {
    setuptest::ChildResult run = RunSetup({"-t", "-r"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find(kVerifyUninstall), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kUninstallCancelled), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kVerifyUninstall), run.out.rfind(kVerifyUninstall)) << "asked once";
}

}  // namespace
