/*
 * Checks the process-level helpers: stored program arguments, the program's directory, the
 * operating system text, environment lookup with a default, and delay. The module, version and
 * environment tests use the zqtest::SystemRootTest fixture, whose root directory they fill with
 * the files a case needs. A program lying on drive C: cannot be had from the running binary in
 * place, so one test copies the binary into the root, starts it with a filter for a single child
 * test, and learns the outcome from the exit status and a marker file.
 */
#include "foundation/ccsystem.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ccstring.h"
#include "platform/environment.h"
#include "tests/testsupport/systemroot.h"

// POSIX leaves the declaration of environ to the program; ProgramUnderDriveC reads it to pass the
// environment on.
extern char** environ;

namespace {

// The running test program's file in drive form, worked out here from the
// host path so that it does not lean on the layer under test: outside the
// system root every absolute path lies on drive Z:.
std::string ProgramFileInDriveForm() {
    std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

// Keeps the trailing backslash: "Z:\bin\prog" becomes "Z:\bin\". Without any backslash rfind gives
// npos, npos + 1 wraps to 0, and the result is empty.
std::string DirectoryOf(const std::string& file) { return file.substr(0, file.rfind('\\') + 1); }

TEST(CCSystemTest, ArgumentsAreStoredNotCopied) {
    const char* argv0 = nullptr;
    char program[] = "Z:\\bin\\prog";
    char option[] = "-x";
    char* argv[] = {program, option, nullptr};
    CCSetArgs(2, argv);
    EXPECT_EQ(CCGetArgv0(&argv0), 1);
    // Compares the two pointers, not the characters, which shows that the argument was stored
    // without a copy.
    EXPECT_EQ(argv0, program);
    EXPECT_EQ(CCGetArgv0(nullptr), 0);

    // Takes back the stored arguments, which point into this function's local arrays and would
    // dangle once the test returns.
    CCSetArgs(0, nullptr);
    argv0 = nullptr;
    EXPECT_EQ(CCGetArgv0(&argv0), 0);
    EXPECT_EQ(argv0, nullptr);
}

using CCModuleTest = zqtest::SystemRootTest;

TEST_F(CCModuleTest, ProgramDirectoryWithTrailingBackslash) {
    const std::string file = ProgramFileInDriveForm();
    const std::string directory = DirectoryOf(file);

    std::vector<char> buffer(file.size() + 16, '#');
    // The return value is the length of the whole path with the file name, although the buffer
    // receives only the directory.
    EXPECT_EQ(CCGetModuleFileName(nullptr, buffer.data(), static_cast<int>(buffer.size())),
              static_cast<int>(file.size()));
    EXPECT_EQ(std::string(buffer.data()), directory);

    CCString out("old");
    EXPECT_EQ(CCGetModuleDirectory(nullptr, out), static_cast<int>(file.size()));
    EXPECT_EQ(std::string(out.GetString()), directory);
}

TEST_F(CCModuleTest, BufferSizes) {
    const std::string file = ProgramFileInDriveForm();
    const std::string directory = DirectoryOf(file);
    std::vector<char> buffer(file.size() + 16, '#');

    // The directory alone must fit; the file name need not.
    const int justEnough = static_cast<int>(directory.size()) + 1;
    EXPECT_EQ(CCGetModuleFileName(nullptr, buffer.data(), justEnough), static_cast<int>(file.size()));
    EXPECT_EQ(std::string(buffer.data()), directory);
    // The first byte after the stated size must still hold the filler, so nothing was written past
    // the end.
    EXPECT_EQ(buffer[static_cast<size_t>(justEnough)], '#');

    // One byte less would cut the directory into a wrong one: refused.
    EXPECT_EQ(CCGetModuleFileName(nullptr, buffer.data(), justEnough - 1), 0);
    EXPECT_EQ(buffer[0], '\0');

    EXPECT_EQ(CCGetModuleFileName(nullptr, nullptr, 260), 0);
    EXPECT_EQ(CCGetModuleFileName(nullptr, buffer.data(), 0), 0);
}

TEST_F(CCModuleTest, OnlyTheProgramIsAModule) {
    int somewhere = 0;
    char buffer[8] = "#######";
    // The address of a local serves as a module handle that is not null. The call gives 0 and
    // empties the buffer, so no old text is left to be taken for a path.
    EXPECT_EQ(CCGetModuleFileName(&somewhere, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    CCString out("old");
    EXPECT_EQ(CCGetModuleDirectory(&somewhere, out), 0);
    EXPECT_STREQ(out.GetString(), "");
}

// Run in a copy of this program placed at C:\App\prog.exe of a fresh system
// root (see ProgramUnderDriveC); skipped when run on its own.
TEST(CCModuleChildTest, ReportsDriveCDirectory) {
    // ProgramUnderDriveC sets this variable for its child. In a normal run the program does not
    // lie on drive C: and the checks below would fail.
    if (std::getenv("ZQ_CHARS_MODULE_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child";
    char buffer[64];
    // 15 is the length of "C:\App\prog.exe": 7 for "C:\App\" and 8 for "prog.exe". The text in the
    // buffer is just the first 7.
    EXPECT_EQ(CCGetModuleFileName(nullptr, buffer, sizeof buffer), 15);
    EXPECT_STREQ(buffer, "C:\\App\\");
    CCString out;
    EXPECT_EQ(CCGetModuleDirectory(nullptr, out), 15);
    EXPECT_STREQ(out.GetString(), "C:\\App\\");
    // Tells the parent that the checks ran (a filter that matched nothing
    // would exit 0 too).
    if (!HasFailure()) std::ofstream(std::string(std::getenv("ZQ_SYSTEM_ROOT")) + "/child-passed") << "ok";
}

TEST_F(CCModuleTest, ProgramUnderDriveC) {
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(HostPath("drive_c/App")) / "prog.exe";
    fs::create_directories(copy.parent_path());
    fs::copy_file("/proc/self/exe", copy);
    // Sets read, write and execute for the owner, so that the copy can be started.
    fs::permissions(copy, fs::perms::owner_all);

    std::string filter = "--gtest_filter=CCModuleChildTest.ReportsDriveCDirectory";
    std::string program = copy.string();
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> environment = {"ZQ_CHARS_MODULE_CHILD=1", "ZQ_SYSTEM_ROOT=" + RootPath()};
    // Passes on the parent's variables except ZQ_SYSTEM_ROOT, whose name with the equals sign is
    // 15 characters long. Left in, it would appear twice and the child might read the wrong one.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ZQ_SYSTEM_ROOT=", 15) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers are collected only after environment is complete, as a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit, so a child ended by a signal is
    // caught here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
    EXPECT_TRUE(fs::exists(HostPath("child-passed")));
}

using CCOSVersionTest = zqtest::SystemRootTest;

TEST_F(CCOSVersionTest, TextFromMachineFacts) {
    struct Row {
        const char* name;
        const char* ini;  // null: no machine.ini
        int size;
        int result;
        const char* text;
    };
    // A part that does not fit is left out whole and later ones are still tried. "WinNT 5.01"
    // needs 11 bytes with its NUL: at size 11 it fills the buffer, at size 10 it is dropped and "
    // (2600), ", 9 characters and a NUL, takes its place. A build number of 0 drops the
    // parentheses, and an empty ServicePack= differs from a missing one, which falls back to the
    // default.
    const Row rows[] = {
        {"defaults", nullptr, 128, 0, "WinNT 5.02 Service Pack 2 (3790), Intel"},
        {"Windows XP", "[Version]\nMajor=5\nMinor=1\nBuild=2600\n", 128, 0,
         "WinNT 5.01 Service Pack 2 (2600), Intel"},
        {"Windows 2000 without a service pack",
         "[Version]\nMajor=5\nMinor=0\nBuild=2195\nServicePack=\n", 128, 0, "WinNT 5.00 (2195), Intel"},
        {"Windows 98", "[Version]\nPlatformId=1\nMajor=4\nMinor=10\nBuild=67766446\nServicePack=A\n", 128,
         0, "Win98 4.10 A (67766446), Intel"},
        {"Windows 95", "[Version]\nPlatformId=1\nMajor=4\nMinor=0\nBuild=0\nServicePack=\n", 128, 0,
         "Win95 4.00, Intel"},
        {"Win32s never shows a service pack", "[Version]\nPlatformId=0\nMajor=3\nMinor=10\nBuild=0\n", 128,
         0, "Windows3.1 (Win32s) 3.10, Intel"},
        {"unknown platform", "[Version]\nPlatformId=3\n", 128, 8, ""},
        {"first part does not fit", "[Version]\nMajor=5\nMinor=1\nBuild=2600\n", 10, 0, " (2600), "},
        {"first part just fits", "[Version]\nMajor=5\nMinor=1\nBuild=2600\nServicePack=\n", 11, 0,
         "WinNT 5.01"},
        {"first part one byte short", "[Version]\nMajor=5\nMinor=1\nBuild=2600\nServicePack=\n", 10, 0,
         " (2600), "},
        {"build number above 2^31 prints as a Windows long",
         "[Version]\nBuild=4294967295\n", 128, 0, "WinNT 5.02 Service Pack 2 (-1), Intel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the file of the row before, so that a row without ini text really runs on the
        // defaults.
        std::filesystem::remove(HostPath("machine.ini"));
        if (row.ini != nullptr) WriteHostFile("machine.ini", row.ini);
        char buffer[160];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(CCGetOSVersionText(buffer, row.size), row.result);
        EXPECT_STREQ(buffer, row.text);
        // The buffer has 160 bytes and the largest size is 128, so this index is always inside it.
        // The filler there shows that the call kept to the size it was given.
        EXPECT_EQ(buffer[row.size], '#');
    }
    char buffer[4];
    // A null buffer or a size of 0 gives 9, apart from the 8 for an unknown platform, where the
    // buffer is usable and is set to an empty text.
    EXPECT_EQ(CCGetOSVersionText(nullptr, 128), 9);
    EXPECT_EQ(CCGetOSVersionText(buffer, 0), 9);
}

using CCEnvTest = zqtest::SystemRootTest;

TEST_F(CCEnvTest, EnvDefault) {
    ASSERT_EQ(zqplat::SetEnv("ZqCharsTestValue", "from the environment"), 0);
    char buffer[9];
    // The result counts the characters stored, not the length of the full value: 9 bytes hold 8
    // characters and the NUL.
    EXPECT_EQ(CCGetEnvDefault("ZqCharsTestValue", "dflt", buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "from the");  // cut to size - 1
    // Windows names: found ignoring case.
    EXPECT_EQ(CCGetEnvDefault("ZQCHARSTESTVALUE", "dflt", buffer, sizeof buffer), 8);
    ASSERT_EQ(zqplat::UnsetEnv("ZqCharsTestValue"), 0);
    EXPECT_EQ(CCGetEnvDefault("ZqCharsTestValue", "dflt", buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "dflt");
    // The layer gives every process the Windows-form variables.
    EXPECT_EQ(CCGetEnvDefault("windir", "", buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "C:\\Windo");

    // A null name, default or buffer, or a size of 0, gives 0.
    EXPECT_EQ(CCGetEnvDefault(nullptr, "d", buffer, sizeof buffer), 0);
    EXPECT_EQ(CCGetEnvDefault("X", nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(CCGetEnvDefault("X", "d", nullptr, 8), 0);
    EXPECT_EQ(CCGetEnvDefault("X", "d", buffer, 0), 0);
}

TEST(CCSystemTest, DelayForwardsToSleep) {
    // A negative delay is refused with -1, while 0 is a valid one.
    EXPECT_EQ(CCDelay(-1), -1);
    EXPECT_EQ(CCDelay(0), 0);
    EXPECT_EQ(CCDelay(1), 0);
}

}  // namespace
