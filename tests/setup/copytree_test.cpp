#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/setup/runstate.h"

namespace {

using zqtest::OpenInstallation;

class CopyTreeTest : public zqtest::RunStateTest {};

TEST_F(CopyTreeTest, TreeLandsBelowTheDestinationUnderItsOwnName) {
    PutFile("drive_c/a/b/top.txt", "top");
    PutFile("drive_c/a/b/doc/plugins/deep.txt", "deep");
    MakeHostDirectory("drive_c/a/b/empty");
    OpenInstallation run;
    EXPECT_EQ(INSTALL_SUCCESS, run.CopyTree("C:\\a\\b", "C:\\x\\y", nullptr));
    EXPECT_EQ("top", ReadHostFile("drive_c/x/y/b/top.txt"));
    EXPECT_EQ("deep", ReadHostFile("drive_c/x/y/b/doc/plugins/deep.txt"));
    EXPECT_TRUE(HostExists("drive_c/x/y/b/empty"));
    // The same with a trailing backslash on the source.
    EXPECT_EQ(INSTALL_SUCCESS, run.CopyTree("C:\\a\\b\\", "C:\\z", nullptr));
    EXPECT_EQ("deep", ReadHostFile("drive_c/z/b/doc/plugins/deep.txt"));
}

TEST_F(CopyTreeTest, EmptyOrMissingSourceCopiesNothing) {
    OpenInstallation run;
    EXPECT_EQ(INSTALL_SUCCESS, run.CopyTree("", "C:\\x", nullptr));
    EXPECT_EQ(INSTALL_SUCCESS, run.CopyTree("C:\\missing", "C:\\x", nullptr));
    EXPECT_FALSE(HostExists("drive_c/x"));
}

TEST_F(CopyTreeTest, DestinationThatCannotBeMadeGives111) {
    PutFile("drive_c/a/b/top.txt", "top");
    PutFile("drive_c/blocker", "a file where the destination's parent should be");
    OpenInstallation run;
    EXPECT_EQ(INSTALL_MAKE_DIR, run.CopyTree("C:\\a\\b", "C:\\blocker\\x", nullptr));
}

TEST_F(CopyTreeTest, FileThatFailsToCopyGives111) {
    PutFile("drive_c/a/b/one.txt", "one");
    PutFile("drive_c/a/b/two.txt", "two");
    // A directory in the place of one target file: that copy cannot be made.
    MakeHostDirectory("drive_c/x/b/one.txt");
    OpenInstallation run;
    EXPECT_EQ(INSTALL_MAKE_DIR, run.CopyTree("C:\\a\\b", "C:\\x", nullptr));
    EXPECT_EQ("two", ReadHostFile("drive_c/x/b/two.txt"));
}

TEST_F(CopyTreeTest, BackupInsideTheSourceIsNotWalkedInto) {
    // A safety/ that survived a failed clear lies inside the tree it saves.
    PutFile("drive_c/old/app/zqondarad.exe", "service");
    PutFile("drive_c/old/app/safety/app/stale.txt", "stale");
    OpenInstallation run;
    EXPECT_EQ(INSTALL_SUCCESS, run.CopyTree("C:\\old\\app", "C:\\old\\app\\safety", nullptr));
    EXPECT_EQ("service", ReadHostFile("drive_c/old/app/safety/app/zqondarad.exe"));
    EXPECT_FALSE(HostExists("drive_c/old/app/safety/app/safety"));
}

}  // namespace
