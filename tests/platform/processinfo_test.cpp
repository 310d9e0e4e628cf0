/*
 * Checks the program's own path, its current directory and process ids as the zqplat calls give
 * them, in drive-letter text over a slash-path host. The tests run on the fixture's system root
 * and hold the answers against what the host reports or against fixed text. The path and directory
 * calls return 0 on success, so a test stops at once when a step that later ones build on fails.
 */
#include "platform/processinfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pathmap.h"
#include "tests/testsupport/systemroot.h"

namespace {

using ProcessInfoTest = zqtest::SystemRootTest;

TEST_F(ProcessInfoTest, ModuleFileNameNamesThisProgramOnZ) {
    std::string name;
    ASSERT_EQ(zqplat::ModuleFileName(name), 0);
    EXPECT_TRUE(name.starts_with("Z:\\")) << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;

    // Translated back, the text names the very file that is running.
    struct stat self, named;
    // stat follows the link, so self describes the program file; equal device and inode numbers
    // then prove one file, however its path is spelled.
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    ASSERT_EQ(::stat(zqplat::ToHostPath(name).c_str(), &named), 0) << name;
    EXPECT_EQ(self.st_dev, named.st_dev);
    EXPECT_EQ(self.st_ino, named.st_ino);
}

TEST_F(ProcessInfoTest, CurrentDirectoryInDriveForm) {
    struct Row {
        const char* change;
        const char* current;
    };
    const Row rows[] = {
        {"C:\\Windows", "C:\\Windows"},
        {"c:/Windows/system32/", "C:\\Windows\\system32"},
        {"C:", "C:\\"},
        {"..", "C:\\"},  // relative, from the drive root
        {"Z:\\", "Z:\\"},
        {"\\", "Z:\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        ASSERT_EQ(zqplat::ChangeDirectory(row.change), 0);
        std::string cwd;
        ASSERT_EQ(zqplat::CurrentDirectory(cwd), 0);
        EXPECT_EQ(cwd, row.current);
    }
}

TEST_F(ProcessInfoTest, FailedChangeLeavesTheDirectory) {
    ASSERT_EQ(zqplat::ChangeDirectory("C:\\Windows"), 0);
    EXPECT_EQ(zqplat::ChangeDirectory("C:\\no such directory"), ENOENT);
    EXPECT_EQ(zqplat::ChangeDirectory(""), ENOENT);
    std::string cwd;
    ASSERT_EQ(zqplat::CurrentDirectory(cwd), 0);
    EXPECT_EQ(cwd, "C:\\Windows");
}

// The test of a recorded run's process: a reaped child is gone, this
// process and its parent run, and no id names no process.
TEST_F(ProcessInfoTest, ProcessRunsTellsALiveProcessFromAGoneOne) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Valid only after waitpid: until it is reaped, an exited child still holds its id.
    EXPECT_FALSE(zqplat::ProcessRuns(child));
    EXPECT_EQ(zqplat::CurrentProcessId(), static_cast<long>(::getpid()));
    EXPECT_TRUE(zqplat::ProcessRuns(zqplat::CurrentProcessId()));
    EXPECT_TRUE(zqplat::ProcessRuns(1)) << "another user's process counts as running";
    EXPECT_FALSE(zqplat::ProcessRuns(0));
    EXPECT_FALSE(zqplat::ProcessRuns(-1));
}

}  // namespace
