#include "platform/systemroot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pathmap.h"
#include "tests/testsupport/systemroot.h"

namespace {

class SystemRootLayoutTest : public zqtest::SystemRootTest {
protected:
    // Mode bits of a host path beneath the root without following a symlink;
    // -1 when it does not exist.
    int ModeOf(const char* relative) const {
        struct stat st;
        if (::lstat(HostPath(relative).c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode);
    }
};

TEST_F(SystemRootLayoutTest, FirstUseMakesTheSkeleton) {
    EXPECT_EQ(zqplat::SystemRoot(), RootPath());

    for (const char* dir : {"drive_c", "drive_c/Windows", "drive_c/Windows/system32", "drive_c/Program Files",
                            "drive_c/Windows/Temp", "registry"}) {
        SCOPED_TRACE(dir);
        int mode = ModeOf(dir);
        ASSERT_NE(mode, -1);
        EXPECT_TRUE(S_ISDIR(mode));
    }
    EXPECT_EQ(ModeOf("drive_c/Windows/Temp") & 07777, 0700);
    // No machine.ini: its absence means the defaults.
    EXPECT_EQ(ModeOf("machine.ini"), -1);
}

TEST_F(SystemRootLayoutTest, WideTempDirectoryIsNarrowedTo0700) {
    ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
    ASSERT_EQ(::chmod(HostPath("drive_c/Windows/Temp").c_str(), 0777), 0);
    zqplat::ResetForTests();

    EXPECT_EQ(zqplat::PrepareSystemRoot(), 0);
    EXPECT_EQ(ModeOf("drive_c/Windows/Temp") & 07777, 0700);
}

TEST_F(SystemRootLayoutTest, SymlinkedTempDirectoryIsRefused) {
    ASSERT_EQ(::mkdir(HostPath("drive_c").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath("drive_c/Windows").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath("elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(HostPath("elsewhere").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(HostPath("elsewhere").c_str(), HostPath("drive_c/Windows/Temp").c_str()), 0);

    EXPECT_EQ(zqplat::PrepareSystemRoot(), ENOTDIR);
    // The target was not touched through the link.
    EXPECT_EQ(ModeOf("elsewhere") & 07777, 0777);
}

TEST_F(SystemRootLayoutTest, FileInPlaceOfADirectoryIsReported) {
    WriteHostFile("registry", "not a directory");
    EXPECT_EQ(zqplat::PrepareSystemRoot(), ENOTDIR);
    // Once the obstacle is gone, the next explicit call finishes the work.
    ASSERT_EQ(::unlink(HostPath("registry").c_str()), 0);
    EXPECT_EQ(zqplat::PrepareSystemRoot(), 0);
    EXPECT_TRUE(S_ISDIR(ModeOf("registry")));
}

// With the skeleton left to PrepareSystemRoot, paths still map both ways
// (also through a root reached by a link) and nothing is made, not even a
// root that is missing; the explicit call makes it.
TEST_F(SystemRootLayoutTest, WithoutTheSkeletonOnFirstUseNothingIsMadeUntilAsked) {
    ASSERT_EQ(::mkdir(HostPath("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(HostPath("real").c_str(), HostPath("link").c_str()), 0);
    for (const char* root : {"link", "absent/root"}) {
        SCOPED_TRACE(root);
        ASSERT_EQ(::setenv("ZQ_SYSTEM_ROOT", HostPath(root).c_str(), 1), 0);
        zqplat::ResetForTests();
        EXPECT_TRUE(zqplat::SetSkeletonOnFirstUse(false));
        EXPECT_EQ(zqplat::ToHostPath("C:\\Windows\\Temp"), HostPath(root) + "/drive_c/Windows/Temp");
        EXPECT_EQ(zqplat::FromHostPath(HostPath(root) + "/drive_c/x"), "C:\\x");
        const bool linked = std::string(root) == "link";
        EXPECT_EQ(zqplat::SystemRootExists(), linked);
        // The host path the OS hands back for a file under the linked root.
        if (linked) {
            EXPECT_EQ(zqplat::FromHostPath(HostPath("real/drive_c/x")), "C:\\x");
        }
        EXPECT_EQ(ModeOf("real/drive_c"), -1);
        EXPECT_EQ(ModeOf("absent"), -1);
    }
    EXPECT_EQ(zqplat::PrepareSystemRoot(), 0);
    EXPECT_TRUE(S_ISDIR(ModeOf("absent/root/drive_c/Windows/Temp")));
    zqplat::ResetForTests();
    EXPECT_TRUE(zqplat::SetSkeletonOnFirstUse(true));
}

TEST_F(SystemRootLayoutTest, RootValueIsNormalisedAndPinned) {
    struct Row {
        const char* name;
        std::string value;
        std::string expected;
    };
    char realRoot[PATH_MAX];
    ASSERT_NE(::realpath(RootPath().c_str(), realRoot), nullptr);
    ASSERT_EQ(::chdir(RootPath().c_str()), 0);
    const Row rows[] = {
        {"trailing slashes and runs", RootPath() + "//a//b/", RootPath() + "/a/b"},
        {"dots", RootPath() + "/a/./c/../d", RootPath() + "/a/d"},
        {"relative to the current directory, made with its parents", "rel/machine",
         std::string(realRoot) + "/rel/machine"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(::setenv("ZQ_SYSTEM_ROOT", row.value.c_str(), 1), 0);
        zqplat::ResetForTests();
        EXPECT_EQ(zqplat::SystemRoot(), row.expected);
        struct stat st;
        EXPECT_EQ(::stat((row.expected + "/drive_c/Windows/Temp").c_str(), &st), 0);
    }
    // A relative root does not move with the current directory.
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(zqplat::SystemRoot(), std::string(realRoot) + "/rel/machine");
}

TEST_F(SystemRootLayoutTest, WellKnownDirectoriesAreDriveTextsBeneathTheRoot) {
    struct Row {
        std::string text;
        const char* expected;
        const char* host;
    };
    const Row rows[] = {
        {zqplat::WindowsDirectory(), "C:\\Windows", "drive_c/Windows"},
        {zqplat::SystemDirectory(), "C:\\Windows\\system32", "drive_c/Windows/system32"},
        {zqplat::TempDirectory(), "C:\\Windows\\Temp", "drive_c/Windows/Temp"},
        {zqplat::ProgramFilesDirectory(), "C:\\Program Files", "drive_c/Program Files"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(row.text, row.expected);
        EXPECT_EQ(zqplat::ToHostPath(row.text), HostPath(row.host));
    }
}

}  // namespace
