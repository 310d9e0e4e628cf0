/*
 * Starts real child programs through CCRunProcess and CCPopen and checks exit codes, environment,
 * arguments and piped data. Each program is a small script that a test writes for itself; it
 * either records what it received in a host file, read back once the child has ended, or talks
 * through the pipe. The logon test at the end starts no program and needs no fixture.
 */
#include "foundation/ccprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Helper programs are small shell scripts under C:\tools, started through the
// kernel's "#!" line; the system itself never runs a shell.
class CCProcessTest : public zqtest::SystemRootTest {
protected:
    // mkdir makes just the last part of a path, so drive_c must be there by the time the tools
    // directory is created.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        ASSERT_EQ(::mkdir(HostPath("drive_c/tools").c_str(), 0755), 0); }
    // The environment belongs to the whole test process; variables left set would reach the
    // children of later tests.
    void TearDown() override {
        for (const char* name : {"AP_PARENT_PID", "X", "ZQ_AP_PARENT_PID_TOO", "ZQ_KEEP"}) ::unsetenv(name);
    }

    // A script in C:\tools; its Windows path.
    std::string Tool(const std::string& name, const std::string& body) {
        // The kernel runs a script only with its execute permission set, hence the chmod after the
        // write.
        std::string relative = "drive_c/tools/" + name;
        WriteHostFile(relative, "#!/bin/sh\n" + body + "\n");
        EXPECT_EQ(::chmod(HostPath(relative).c_str(), 0755), 0);
        return "C:\\tools\\" + name;
    }
    // A host path, because the script opens the file itself and knows nothing of drive letters.
    std::string OutFile(const std::string& name) const { return HostPath("out-" + name); }

    // A file that cannot be opened gives an empty list, not an error.
    static std::vector<std::string> Lines(const std::string& hostPath) {
        std::ifstream in(hostPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Without waiting, 0 means just that the program started, so exit code 3 goes unseen. A program
// that cannot be started gives -1 in both modes.
TEST_F(CCProcessTest, ExitCodesAndFailures) {
    std::string exitWith = Tool("exit.sh", R"(exit "$1")");
    std::string with3 = exitWith + " 3";
    struct Row {
        const char* name;
        const char* line;
        bool wait;
        int result;
    };
    const Row rows[] = {
        {"exit 3 waited", with3.c_str(), true, 3},
        {"exit 3 not waited", with3.c_str(), false, 0},
        {"missing program waited", R"(C:\tools\none.exe 3)", true, -1},
        {"missing program not waited", R"(C:\tools\none.exe 3)", false, -1},
        {"null", nullptr, true, -1},
        {"empty", "", false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CCRunProcess(row.line, row.wait), row.result);
    }
}

TEST_F(CCProcessTest, ChildEnvironmentLeavesOutParentPid) {
    std::string envTool = Tool("env.sh", R"(exec /usr/bin/env > "$1")");
    ::setenv("AP_PARENT_PID", "1234", 1);
    ::setenv("X", "AP_PARENT_PID", 1);
    ::setenv("ZQ_AP_PARENT_PID_TOO", "1", 1);
    ::setenv("ZQ_KEEP", "ap_parent_pid", 1);  // the match is case-sensitive
    ASSERT_EQ(CCRunProcess((envTool + " " + OutFile("env")).c_str(), true), 0);

    std::vector<std::string> lines = Lines(OutFile("env"));
    EXPECT_TRUE(Has(lines, std::string("PATH=") + std::getenv("PATH")));
    EXPECT_TRUE(Has(lines, "ZQ_KEEP=ap_parent_pid"));
    // The text may appear nowhere in an entry: X goes for its value and ZQ_AP_PARENT_PID_TOO for
    // part of its name, not just the variable of that exact name.
    for (const std::string& line : lines) EXPECT_EQ(line.find("AP_PARENT_PID"), std::string::npos) << line;
}

TEST_F(CCProcessTest, CommandTextNeverReachesAShell) {
    // The first argument names the output file; the others are printed one per line in brackets,
    // which shows where each begins and ends.
    std::string args = Tool("args.sh", R"(out="$1"; shift; printf '[%s]\n' "$@" > "$out")");
    std::string marker = OutFile("pwned");
    // A shell would run both touch commands. Here the quotes merely group words, and the rest
    // stays literal. $IFS stands in for a blank, so that the second command arrives as one
    // argument.
    std::string line = args + " " + OutFile("args") + " \"x; touch " + marker + "\" $(touch$IFS" + marker + ") |";
    ASSERT_EQ(CCRunProcess(line.c_str(), true), 0);
    EXPECT_EQ(Lines(OutFile("args")),
              (std::vector<std::string>{"[x; touch " + marker + "]", "[$(touch$IFS" + marker + ")]", "[|]"}));
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST_F(CCProcessTest, PopenReadsWithoutAShell) {
    std::string echo = Tool("echo.sh", R"(printf '[%s]\n' "$@"; exit 2)");
    std::FILE* stream = CCPopen((echo + R"( "a b" ;c `id`)").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    std::string text;
    char buffer[128];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
    // The plain exit code, not a raw wait status, in which 2 would appear as 512.
    EXPECT_EQ(CCPclose(stream), 2);
    EXPECT_EQ(text, "[a b]\n[;c]\n[`id`]\n");
}

TEST_F(CCProcessTest, PopenWritesToTheChild) {
    std::string copy = Tool("copy.sh", R"(/bin/cat > "$1")");
    std::FILE* stream = CCPopen((copy + " " + OutFile("copy")).c_str(), "w");
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(std::fputs("line\n", stream), 0);
    // Closing ends the input of cat, and the child's exit code comes back from the same call, so
    // the copy is complete before it is read.
    EXPECT_EQ(CCPclose(stream), 0);
    EXPECT_EQ(Lines(OutFile("copy")), std::vector<std::string>{"line"});
}

// A program that cannot be started shows as a null stream from CCPopen, not later at the close.
// Mode "a" is refused even with a valid program.
TEST_F(CCProcessTest, PopenRefusals) {
    std::string exitWith = Tool("exit.sh", R"(exit "$1")");
    EXPECT_EQ(CCPopen(nullptr, "r"), nullptr);
    EXPECT_EQ(CCPopen(exitWith.c_str(), nullptr), nullptr);
    EXPECT_EQ(CCPopen(exitWith.c_str(), "a"), nullptr);
    EXPECT_EQ(CCPopen(R"(C:\tools\none.exe)", "r"), nullptr);
    EXPECT_EQ(CCPclose(nullptr), -1);
}

// Even a complete logon gives 0, so a caller is not told that it now runs as someone else.
TEST(CCImpersonateUserTest, NeverClaimsAnotherUser) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        const char* domain;
    };
    const Row rows[] = {
        {"complete logon", "admin", "secret", "WORKGROUP"},
        {"empty domain", "admin", "secret", ""},
        {"null user", nullptr, "secret", ""},
        {"empty user", "", "secret", ""},
        {"null password", "admin", nullptr, ""},
        {"null domain", "admin", "secret", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CCImpersonateUser(row.user, row.password, row.domain), 0);
    }
}

}  // namespace
