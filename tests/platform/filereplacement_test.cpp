/*
 * Checks that a file is replaced as a whole or not at all. Begin gives a descriptor for the new
 * content, and the target keeps its old content until Commit puts the new file in its place.
 * Abort, or the end of the object without a commit, drops the new content. The tests read the
 * target on the host side and list its directory, where a temporary file left behind would show
 * up.
 */
#include "platform/filereplacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pathmap.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

class FileReplacementTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        zqplat::ToHostPath("C:\\");  // builds the machine's skeleton
        // Needs drive_c to exist, so it has to come after the ToHostPath call.
        ASSERT_EQ(::mkdir(HostPath("drive_c/data").c_str(), 0755), 0);
    }

    // The names in drive_c/data, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(HostPath("drive_c/data"))) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives entries in no set order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    static int WriteText(int fd, const std::string& text) {
        return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : errno;
    }
};

TEST_F(FileReplacementTest, CommitPutsTheWholeNewFileInPlaceWithExactlyItsPermissions) {
    WriteHostFile("drive_c/data/file", "old\n");
    const mode_t saved = ::umask(0277);  // would narrow 0600 to 0400
    zqplat::FileReplacement replacement;
    ASSERT_EQ(replacement.Begin("C:\\data\\file", 0600), 0);
    ::umask(saved);
    // One object carries one replacement at a time. The refused call leaves the first one working,
    // as the write below shows.
    EXPECT_EQ(replacement.Begin("C:\\data\\file", 0600), EBUSY);
    ASSERT_EQ(WriteText(replacement.Descriptor(), "new\n"), 0);
    // What has been written is not visible at the target before the commit.
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/data/file")), "old\n");
    ASSERT_EQ(replacement.Commit(), 0);
    EXPECT_EQ(replacement.Descriptor(), -1);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/data/file")), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(HostPath("drive_c/data/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Names(), std::vector<std::string>{"file"});
}

TEST_F(FileReplacementTest, WithoutACommitNothingChangesAndNothingStays) {
    WriteHostFile("drive_c/data/file", "old\n");
    {
        // Leaves its scope with neither Commit nor Abort, so the destructor has to drop the
        // half-written file.
        zqplat::FileReplacement abandoned;
        ASSERT_EQ(abandoned.Begin("C:\\data\\file", 0600), 0);
        ASSERT_EQ(WriteText(abandoned.Descriptor(), "half"), 0);
    }
    zqplat::FileReplacement aborted;
    ASSERT_EQ(aborted.Begin("C:\\data\\file", 0600), 0);
    aborted.Abort();
    // After Abort there is nothing open to commit, and the target stays untouched.
    EXPECT_EQ(aborted.Commit(), EBADF);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/data/file")), "old\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"file"});
}

TEST_F(FileReplacementTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
    zqplat::FileReplacement noDirectory;
    EXPECT_EQ(noDirectory.Begin("C:\\missing\\file", 0600), ENOENT);

    // A directory in the target's place cannot be renamed over.
    ASSERT_EQ(::mkdir(HostPath("drive_c/data/dir").c_str(), 0755), 0);
    zqplat::FileReplacement overDirectory;
    // Begin succeeds even with a directory at the target; the clash only shows in Commit.
    ASSERT_EQ(overDirectory.Begin("C:\\data\\dir", 0600), 0);
    EXPECT_NE(overDirectory.Commit(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("drive_c/data/dir")));
    // overDirectory is still alive here, so the failed Commit itself must have removed the
    // temporary file.
    EXPECT_EQ(Names(), std::vector<std::string>{"dir"});
}

TEST_F(FileReplacementTest, ALinkInTheTargetsPlaceIsReplacedNotFollowed) {
    WriteHostFile("drive_c/data/elsewhere", "keep\n");
    ASSERT_EQ(::symlink(HostPath("drive_c/data/elsewhere").c_str(), HostPath("drive_c/data/file").c_str()), 0);
    zqplat::FileReplacement replacement;
    ASSERT_EQ(replacement.Begin("C:\\data\\file", 0600), 0);
    ASSERT_EQ(WriteText(replacement.Descriptor(), "new\n"), 0);
    ASSERT_EQ(replacement.Commit(), 0);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/data/elsewhere")), "keep\n");
    // The name now belongs to a regular file. Writing through the link would have changed
    // elsewhere and kept the link.
    EXPECT_FALSE(std::filesystem::is_symlink(HostPath("drive_c/data/file")));
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/data/file")), "new\n");
}

}  // namespace
