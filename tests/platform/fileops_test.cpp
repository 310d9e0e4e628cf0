#include "platform/fileops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

class FileOpsTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // Takes a path below the test's root, such as drive_c/a, not a Windows path.
    bool HostExists(const char* relative) const { return zqtest::HostExists(HostPath(relative)); }
};

TEST_F(FileOpsTest, EmptyTextNamesNothing) {
    zqplat::FileStatus status;
    EXPECT_EQ(zqplat::StatPath("", status), ENOENT);
    EXPECT_EQ(zqplat::MakeDirectory(""), ENOENT);
    EXPECT_EQ(zqplat::RemoveDirectory(""), ENOENT);
    EXPECT_EQ(zqplat::RemoveFile(""), ENOENT);
    EXPECT_EQ(zqplat::TouchForAppend(""), ENOENT);
    EXPECT_EQ(zqplat::MakeWritable(""), ENOENT);
}

TEST_F(FileOpsTest, StatReportsTypeSizeAndTime) {
    WriteHostFile("drive_c/f.txt", "abc");
    zqplat::FileStatus status;
    ASSERT_EQ(zqplat::StatPath("C:\\f.txt", status), 0);
    EXPECT_EQ(status.mode & zqplat::kFileTypeMask, zqplat::kFileTypeRegular);
    EXPECT_EQ(status.size, 3);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/f.txt").c_str(), &st), 0);
    EXPECT_EQ(status.modifiedTime, static_cast<int64_t>(st.st_mtime));

    // A small drive letter and a forward slash name the same place as C:\Windows.
    ASSERT_EQ(zqplat::StatPath("c:/Windows", status), 0);
    EXPECT_EQ(status.mode & zqplat::kFileTypeMask, zqplat::kFileTypeDirectory);

    // A marker value: a failed StatPath must leave the caller's status as it was.
    status.size = 99;
    EXPECT_EQ(zqplat::StatPath("C:\\missing", status), ENOENT);
    EXPECT_EQ(status.size, 99);
}

TEST_F(FileOpsTest, DirectoriesAreMadeAndRemovedOneLevelAtATime) {
    // C:\a is not there yet, and only the last level of a path is ever made.
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a\\b"), ENOENT);
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a"), 0);
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a"), EEXIST);
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a\\b"), 0);

    const int notEmpty = zqplat::RemoveDirectory("C:\\a");
    // POSIX allows either errno for a directory that still has entries.
    EXPECT_TRUE(notEmpty == ENOTEMPTY || notEmpty == EEXIST) << notEmpty;
    EXPECT_EQ(zqplat::RemoveDirectory("C:\\a\\b"), 0);
    EXPECT_EQ(zqplat::RemoveDirectory("C:\\a"), 0);
    EXPECT_FALSE(HostExists("drive_c/a"));
}

TEST_F(FileOpsTest, RemoveFileLeavesDirectories) {
    WriteHostFile("drive_c/f.txt", "x");
    EXPECT_EQ(zqplat::RemoveFile("C:\\f.txt"), 0);
    EXPECT_FALSE(HostExists("drive_c/f.txt"));
    EXPECT_EQ(zqplat::RemoveFile("C:\\f.txt"), ENOENT);
    // Systems differ in the errno for unlinking a directory, so only the failure is checked.
    EXPECT_NE(zqplat::RemoveFile("C:\\Windows\\system32"), 0);
    EXPECT_TRUE(HostExists("drive_c/Windows/system32"));
}

TEST_F(FileOpsTest, TouchForAppendCreatesButNeverTruncates) {
    EXPECT_EQ(zqplat::TouchForAppend("C:\\new.txt"), 0);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    WriteHostFile("drive_c/old.txt", "keep");
    EXPECT_EQ(zqplat::TouchForAppend("C:\\old.txt"), 0);
    ASSERT_EQ(::stat(HostPath("drive_c/old.txt").c_str(), &st), 0);
    // The four bytes of "keep" are still there, so opening did not truncate.
    EXPECT_EQ(st.st_size, 4);

    EXPECT_EQ(zqplat::TouchForAppend("C:\\Windows"), EISDIR);
    EXPECT_EQ(zqplat::TouchForAppend("C:\\missing\\x"), ENOENT);
}

TEST_F(FileOpsTest, MakeWritableAddsOnlyOwnerWrite) {
    WriteHostFile("drive_c/ro.txt", "x");
    ASSERT_EQ(::chmod(HostPath("drive_c/ro.txt").c_str(), 0404), 0);
    EXPECT_EQ(zqplat::MakeWritable("C:\\ro.txt"), 0);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/ro.txt").c_str(), &st), 0);
    // 0404 plus the owner's write bit 0200 is 0604; group and others gain nothing.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(zqplat::MakeWritable("C:\\missing"), ENOENT);
}

}  // namespace
