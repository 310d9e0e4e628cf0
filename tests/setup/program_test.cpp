// setup.exe as a user runs it: copied into a medium, with a system root of
// its own and standard input closed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>

#include "setup/entry.h"
#include "tests/setup/setupfixture.h"

namespace {

using setuptest::MediumTest;
namespace fs = std::filesystem;

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The files of the temporary directory, by name.
std::vector<std::string> TempEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using SetupProgram = MediumTest;

TEST_F(SetupProgram, HelpComesFromTheMediumsLanguageFile) {
    auto run = RunSetup({"-h"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
    // 31 lines, an empty line, then the wait for Enter.
    EXPECT_NE(run.out.find("-a, -append FILE"), std::string::npos);
    EXPECT_EQ(run.out.find("__unknown_string_id__"), std::string::npos);
    EXPECT_NE(run.out.find("\n\n\nPress Enter to finish.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    // The log is dated and holds no run line; the working copy of
    // install.ini is gone, and so is the temporary name's placeholder.
    std::string log = zqtest::ReadHostFile(LogHost());
    EXPECT_TRUE(std::regex_search(log, std::regex("^[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{2}\r\n")))
        << log;
    EXPECT_EQ(log.find("Proceeding"), std::string::npos);
    EXPECT_EQ(TempEntries(TempHost()), std::vector<std::string>{"odxinstall.log"});
}

TEST_F(SetupProgram, HelpInUninstallModeKeepsTheMediumsInstallIni) {
    // -h before -r: help, with the run object reading install.ini in place.
    auto run = RunSetup({"-h", "-r"});
    EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
    EXPECT_EQ(zqtest::ReadHostFile(MediumHost() + "/install.ini"),
              zqtest::ReadHostFile(setuptest::SharedMedium() + "/install.ini"));
}

TEST_F(SetupProgram, FailedTextRunWaitsForEnter) {
    // With standard input closed nothing is confirmed: the uninstall does
    // not succeed, so the run ends with the wait for Enter.
    auto run = RunSetup({"-t", "-r"});
    EXPECT_EQ(run.exitCode, 0);
    size_t prompt = run.out.find("\n\nPress Enter to finish.\n");
    ASSERT_NE(prompt, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(prompt + 25), "\n\n");
    EXPECT_NE(zqtest::ReadHostFile(LogHost()).find("Proceeding with Text Uninstall ...\r\n"), std::string::npos);
}

TEST_F(SetupProgram, SelfxRenamesTheProgramInTheFirstLine) {
    auto run = RunSetup({"-h", "-selfx", "mysetup"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(FirstLine(run.out), "Usage: mysetup [options]");
}

struct HelpRow {
    const char* name;
    std::vector<std::string> arguments;
};

TEST_F(SetupProgram, InvalidCommandLinesShowTheHelp) {
    const HelpRow rows[] = {
        {"upper-case option", {"-S"}},
        {"value option without value", {"-s", "-d"}},
        {"unknown option", {"-silentx"}},
        {"words before the options", {"install", "-s"}},
        {"ten options", {"-s", "-c", "-f", "-n", "-backup", "-blank", "-reboot", "-update", "-remove", "-headless"}},
    };
    for (const HelpRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = RunSetup(row.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
        EXPECT_EQ(zqtest::ReadHostFile(LogHost()).find("Proceeding"), std::string::npos);
    }
}

TEST_F(SetupProgram, BundleUninstallRunsNothing) {
    auto run = RunSetup({"-b", "-r"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(zqtest::HostExists(LogHost()));
    EXPECT_TRUE(TempEntries(TempHost()).empty());
}

TEST_F(SetupProgram, GraphicalModeSaysSoOnStandardError) {
    auto run = RunSetup({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST_F(SetupProgram, SilentRunsLogTheirFrontEndAndLanguage) {
    // An uninstall reads install.ini in place and changes nothing here.
    auto run = RunSetup({"-s", "-r", "-l", "xx"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string log = zqtest::ReadHostFile(LogHost());
    EXPECT_NE(log.find("\r\nNon-fatal error;xx is an invalid locale;Using OS locale.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nProceeding with Silent Uninstall ...\r\n"), std::string::npos) << log;
    // Every line ends in CR LF.
    EXPECT_EQ(std::regex_search(log, std::regex("[^\r]\n")), false) << log;
}

TEST_F(SetupProgram, LanguageFromTheCommandLine) {
    setuptest::WriteFile(MediumHost() + "/setup_fr.loc",
                         "[install]\nSID_CMD_HELP1=Utilisation : setup [options]\n");
    auto french = RunSetup({"-h", "-l", "fr"});
    EXPECT_EQ(FirstLine(french.out), "Utilisation : setup [options]");
    // Keys the French file lacks come from setup_en.loc.
    EXPECT_NE(french.out.find("Press Enter to finish."), std::string::npos);

    auto german = RunSetup({"-h", "-l", "de"});
    EXPECT_EQ(FirstLine(german.out), "Usage: setup [options]");
    EXPECT_NE(zqtest::ReadHostFile(LogHost())
                  .find("The language file: setup_de.loc was not found by the installer.  Defaulting to "
                        "setup_en.loc\r\n"),
              std::string::npos);
}

TEST_F(SetupProgram, MissingLanguageFilesShowTheKeys) {
    fs::remove(MediumHost() + "/setup_en.loc");
    auto run = RunSetup({"-h"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(FirstLine(run.out), "__unknown_string_id__");
}

TEST_F(SetupProgram, UnopenableLogIsReportedAndTheRunGoesOn) {
    // A directory that cannot be removed stands where the log goes (the
    // tests may run as root, so permissions would not stop the open).
    fs::create_directories(LogHost() + "/keep");
    auto run = RunSetup({"-h"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "Failed to open log file, errno was " + std::to_string(EISDIR) + ".\n");
    EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
}

TEST_F(SetupProgram, EarlierLogIsReplaced) {
    fs::create_directories(TempHost());
    setuptest::WriteFile(LogHost(), "old run\r\n");
    ::chmod(LogHost().c_str(), 0444);
    auto run = RunSetup({"-h"});
    EXPECT_EQ(run.exitCode, 0);
    std::string log = zqtest::ReadHostFile(LogHost());
    EXPECT_EQ(log.find("old run"), std::string::npos) << log;
    EXPECT_FALSE(log.empty());
}

using SetupEntry = zqtest::SystemRootTest;

TEST_F(SetupEntry, Argv0IsPutBack) {
    std::filesystem::create_directories(HostPath("drive_c"));
    WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntraceLogfile=C:\\zqtrace.log\r\n");
    char program[] = "setup";
    char bundle[] = "-b";
    char uninstall[] = "-r";
    char* argv[] = {program, bundle, uninstall, nullptr};
    EXPECT_EQ(SetupMain(3, argv), 0);
    EXPECT_EQ(argv[0], program);
}

}  // namespace
