/*
 * Checks the zqplat calls that act on a directory entry itself, above all on a symbolic link,
 * without reaching the file it points to. The fixture places a read-only file outside drive C: and
 * a link to it inside. The tests work on the link's path, then look at the host side to see that
 * the target's content and mode are unchanged. The last test checks the permissions of new files
 * and directories against the umask.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

// A link at C:\link pointing at a file outside drive C: that must stay as
// it is, whatever is done to the link's path.
class NodeFilesTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        WriteHostFile("target", "secret");
        // A known mode without write bits, so that a change made through the link, be it 0777 or
        // an added owner write, shows up.
        ASSERT_EQ(::chmod(HostPath("target").c_str(), 0444), 0);
        ASSERT_EQ(::symlink(HostPath("target").c_str(), HostPath("drive_c/link").c_str()), 0);
    }
    // Gives 0 if the target cannot be read, which then fails the comparison with 0444.
    mode_t TargetMode() const {
        struct stat st;
        return ::stat(HostPath("target").c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(NodeFilesTest, NothingReachesThroughALink) {
    zqplat::FileStatus status;
    // The false asks for the link itself instead of what it points to.
    ASSERT_EQ(zqplat::StatPath("C:\\link", status, false), 0);
    // 0xF000 keeps just the file type bits of the mode and drops the permissions.
    EXPECT_EQ(status.mode & 0xF000, zqplat::kFileTypeLink);

    // Both calls report success on a link, so only the target's mode can tell that nothing went
    // through it.
    EXPECT_EQ(zqplat::SetNodeMode("C:\\link", 0777), 0);
    EXPECT_EQ(zqplat::MakeWritable("C:\\link", false), 0);
    EXPECT_EQ(TargetMode(), 0444u);

    int error = 0;
    EXPECT_EQ(zqplat::OpenExistingForWriting("C:\\link", true, &error), -1);
    // The errno that open gives for a link it was told not to follow.
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(zqplat::OpenNodeForReading("C:\\link", &error), -1);
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(zqplat::CreateNewFileDescriptor("C:\\link", 0600, &error), -1);
    // A link at the name counts as something there, so creation fails before the target matters.
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("target")), "secret");

    // A dangling link is something too: no file is made at its target.
    ASSERT_EQ(::symlink(HostPath("nowhere").c_str(), HostPath("drive_c/dangling").c_str()), 0);
    EXPECT_EQ(zqplat::CreateNewFileDescriptor("C:\\dangling", 0600, &error), -1);
    EXPECT_EQ(error, EEXIST);
    EXPECT_FALSE(zqtest::HostExists(HostPath("nowhere")));
}

TEST_F(NodeFilesTest, LinksAreCopiedAsLinks) {
    EXPECT_EQ(zqplat::CopySymbolicLink("C:\\link", "C:\\copy"), 0);
    char text[256] = {};
    // readlink adds no terminating zero. The zeroed buffer, filled up to one byte less than its
    // size, supplies it.
    ASSERT_GT(::readlink(HostPath("drive_c/copy").c_str(), text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(text), HostPath("target"));
    EXPECT_EQ(zqplat::CopySymbolicLink("C:\\link", "C:\\copy"), EEXIST);
    // C:\Windows is a directory, and a source that is not a link is refused.
    EXPECT_EQ(zqplat::CopySymbolicLink("C:\\Windows", "C:\\other"), EINVAL);
}

TEST_F(NodeFilesTest, MoveNodeRenamesTheLinkItselfAndReplacesOnlyWhenAsked) {
    WriteHostFile("drive_c/taken", "t");
    // Without replace an existing target, a dangling link too, stays.
    ASSERT_EQ(::symlink(HostPath("nowhere").c_str(), HostPath("drive_c/dangling").c_str()), 0);
    struct Row {
        const char* name;
        const char* target;
        int failure;  // the test hook's errno, 0 for none
        int result;
    };
    // Nothing stands at C:\free, so in the last row the error can only come from the hook, which
    // acts out a move between volumes.
    const Row refused[] = {
        {"a file there", "C:\\taken", 0, EEXIST},
        {"a dangling link there", "C:\\dangling", 0, EEXIST},
        {"another volume", "C:\\free", EXDEV, EXDEV},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        zqplat::detail::SetMoveNodeFailureForTests(row.failure);
        EXPECT_EQ(zqplat::MoveNode("C:\\link", row.target, false), row.result);
        // Cleared after the one call, or the successful move at the end would meet the failure
        // too.
        zqplat::detail::SetMoveNodeFailureForTests(0);
        zqplat::FileStatus status;
        ASSERT_EQ(zqplat::StatPath("C:\\link", status, false), 0);
        EXPECT_EQ(status.mode & 0xF000, zqplat::kFileTypeLink);
    }
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/taken")), "t");
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/free")));
    // A move that wrote through the dangling link would have made this file.
    EXPECT_FALSE(zqtest::HostExists(HostPath("nowhere")));

    // The link moves as a link; its target is neither moved nor changed.
    EXPECT_EQ(zqplat::MoveNode("C:\\link", "C:\\taken", true), 0);
    char text[256] = {};
    ASSERT_GT(::readlink(HostPath("drive_c/taken").c_str(), text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(text), HostPath("target"));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/link")));
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("target")), "secret");
    EXPECT_EQ(TargetMode(), 0444u);
}

TEST_F(NodeFilesTest, NewFilesGetExactlyTheirPermissions) {
    // Would cut 0644 down to 0600, so a final mode of 0644 shows that the umask had no say.
    const mode_t old = ::umask(077);
    int error = 0;
    const int fd = zqplat::CreateNewFileDescriptor("C:\\new", 0644, &error);
    ::umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zqplat::WriteAll(fd, "abc", 3), 0);
    EXPECT_EQ(zqplat::DescriptorPosition(fd, &error), 3);
    EXPECT_EQ(zqplat::CloseDescriptor(fd), 0);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Directories take 0755 as far as the umask allows.
    const mode_t saved = ::umask(022);
    EXPECT_EQ(zqplat::MakeDirectory("C:\\dir", 0755), 0);
    ::umask(saved);
    ASSERT_EQ(::stat(HostPath("drive_c/dir").c_str(), &st), 0);
    // 022 takes away write for group and others, which 0755 does not grant, so all of it remains.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
