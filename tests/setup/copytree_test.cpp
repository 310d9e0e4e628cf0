#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ccfile.h"
#include "foundation/progress.h"
#include "setup/treewalk.h"
#include "tests/setup/runstate.h"
#include "tests/testsupport/quietsink.h"

namespace {

using zqtest::OpenInstallation;

class CopyTreeTest : public zqtest::RunStateTest {};

// Answers cancelled from its nth question on.
class CancelFromQuestion : public zqtest::QuietSink {
public:
    explicit CancelFromQuestion(int n) : n_(n) {}
    bool IsCancelled() override { return ++asked_ >= n_; }

private:
    int n_;
    int asked_ = 0;
};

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

// A cancel that comes while a large file copies stops the copy inside that
// file, not after it; without a cancel the whole file arrives.
TEST_F(CopyTreeTest, CancelStopsInsideALargeFile) {
    constexpr off_t kSize = off_t{64} << 20;
    PutFile("drive_c/a/b/logs/big.log", "x");
    ASSERT_EQ(0, truncate(HostPath("drive_c/a/b/logs/big.log").c_str(), kSize));
    OpenInstallation run;
    // Asked before each of the two entries (logs\ and the file), then
    // before the file's first slice: the second slice's question cancels.
    CancelFromQuestion cancel(4);
    EXPECT_EQ(INSTALL_USER_CANCEL, CopyTree("C:\\a\\b", "C:\\x", &cancel, nullptr, true));
    struct stat copied {};
    ASSERT_EQ(0, stat(HostPath("drive_c/x/b/logs/big.log").c_str(), &copied));
    EXPECT_GT(copied.st_size, 0);
    EXPECT_LT(copied.st_size, kSize);

    CancelFromQuestion never(1 << 30);
    EXPECT_EQ(INSTALL_SUCCESS, CopyTree("C:\\a\\b", "C:\\y", &never, nullptr, true));
    ASSERT_EQ(0, stat(HostPath("drive_c/y/b/logs/big.log").c_str(), &copied));
    EXPECT_EQ(kSize, copied.st_size);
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

// A pipe in the tree spoils the copy, and the log names it and why: the
// disk is not at fault.
TEST_F(CopyTreeTest, NodeThatIsNoFileIsNamedInTheLog) {
    PutFile("drive_c/a/b/one.txt", "one");
    ASSERT_EQ(0, ::mkfifo(HostPath("drive_c/a/b/pipe").c_str(), 0644));
    OpenInstallation run;
    run.ccpLogFile = "C:\\Windows\\Temp\\odxinstall.log";
    run.ptrLog = CCOpenFile(run.ccpLogFile.FullPath(), "ab");
    ASSERT_NE(nullptr, run.ptrLog);
    EXPECT_EQ(INSTALL_MAKE_DIR, run.CopyTree("C:\\a\\b", "C:\\x", nullptr));
    std::fclose(run.ptrLog);
    run.ptrLog = nullptr;
    EXPECT_NE(std::string::npos, ReadHostFile("drive_c/Windows/Temp/odxinstall.log")
                                     .find("C:\\a\\b\\pipe could not be copied (it is neither a file nor a directory"));
    EXPECT_EQ("one", ReadHostFile("drive_c/x/b/one.txt"));
}

// Runs a step of its own once, after the copy's first entry.
class AfterFirstEntry : public zqtest::QuietSink {
public:
    explicit AfterFirstEntry(std::function<void()> step) : step_(std::move(step)) {}
    bool Step(int) override {
        if (step_) std::exchange(step_, nullptr)();
        return true;
    }

private:
    std::function<void()> step_;
};

TEST_F(CopyTreeTest, FileRemovedWhileTheTreeIsCopiedIsLeftOut) {
    PutFile("drive_c/a/b/one.txt", "one");
    PutFile("drive_c/a/b/two.txt", "two");
    MakeHostDirectory("drive_c/a/b/sub");
    PutFile("drive_c/a/b/sub/three.txt", "three");
    // The user tidies up after the first entry is copied: whatever is not
    // copied yet is gone when its turn comes.
    AfterFirstEntry tidy([this] {
        for (const char* name : {"one.txt", "two.txt", "sub/three.txt"}) {
            if (!HostExists(std::string("drive_c/x/b/") + name)) {
                ::unlink(HostPath(std::string("drive_c/a/b/") + name).c_str());
            }
        }
        if (!HostExists("drive_c/x/b/sub")) ::rmdir(HostPath("drive_c/a/b/sub").c_str());
    });
    OpenInstallation run;
    EXPECT_EQ(INSTALL_SUCCESS, run.CopyTree("C:\\a\\b", "C:\\x", &tidy));
    for (const char* name : {"one.txt", "two.txt", "sub/three.txt"}) {
        const std::string source = std::string("drive_c/a/b/") + name;
        const std::string copy = std::string("drive_c/x/b/") + name;
        EXPECT_EQ(HostExists(source), HostExists(copy)) << name;
        if (HostExists(source)) {
            EXPECT_EQ(ReadHostFile(source), ReadHostFile(copy)) << name;
        }
    }
    EXPECT_EQ(FileCopy::Gone, CopyFileAsItIs("C:\\a\\b\\none.txt", "C:\\x\\none.txt"));
    EXPECT_FALSE(HostExists("drive_c/x/none.txt"));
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

// A copy that stands for its file: while its bytes go in it is the
// owner's alone, whatever the source's mode (a sink asked between slices
// looks); once whole it has the source's mode. Whatever stood at the
// destination (a link to another file, a second name of one) goes as a
// name: the file behind it keeps its bytes and its mode.
TEST_F(CopyTreeTest, ACopyIsPrivateUntilWholeAndNeverWritesThroughTheDestination) {
    // Looks at the destination's mode each time it is asked.
    class Watcher : public zqtest::QuietSink {
    public:
        explicit Watcher(std::string path) : path_(std::move(path)) {}
        bool IsCancelled() override {
            struct stat now {};
            if (::lstat(path_.c_str(), &now) == 0) modes.push_back(now.st_mode & 07777);
            return false;
        }
        std::vector<unsigned> modes;

    private:
        std::string path_;
    };
    struct Row {
        const char* name;
        mode_t mode;
        const char* before;  // what stands at the destination: "", "symlink" or "hardlink"
    };
    for (const Row& row : {Row{"a password file", 0600, ""}, Row{"a readable file", 0644, ""},
                           Row{"a program", 0755, ""}, Row{"over a link to another file", 0600, "symlink"},
                           Row{"over a second name of another file", 0600, "hardlink"}}) {
        SCOPED_TRACE(row.name);
        constexpr off_t kSize = off_t{9} << 20;
        PutFile("drive_c/a/secret", "s");
        ASSERT_EQ(0, truncate(HostPath("drive_c/a/secret").c_str(), kSize));
        ASSERT_EQ(0, chmod(HostPath("drive_c/a/secret").c_str(), row.mode));
        PutFile("drive_c/other", "another file");
        ASSERT_EQ(0, chmod(HostPath("drive_c/other").c_str(), 0644));
        const std::string destination = HostPath("drive_c/copy");
        ::unlink(destination.c_str());
        if (std::string(row.before) == "symlink") {
            ASSERT_EQ(0, ::symlink(HostPath("drive_c/other").c_str(), destination.c_str()));
        } else if (std::string(row.before) == "hardlink") {
            ASSERT_EQ(0, ::link(HostPath("drive_c/other").c_str(), destination.c_str()));
        }
        Watcher watcher(destination);
        EXPECT_EQ(FileCopy::Copied, CopyFileAsItIs("C:\\a\\secret", "C:\\copy", &watcher));
        // Asked before the first slice and between the others.
        EXPECT_EQ(3u, watcher.modes.size());
        for (const unsigned mode : watcher.modes) EXPECT_EQ(0600u, mode);
        struct stat copied {};
        ASSERT_EQ(0, ::lstat(destination.c_str(), &copied));
        EXPECT_TRUE(S_ISREG(copied.st_mode));
        EXPECT_EQ(row.mode, copied.st_mode & 07777);
        EXPECT_EQ(kSize, copied.st_size);
        EXPECT_EQ("another file", ReadHostFile("drive_c/other"));
        struct stat other {};
        ASSERT_EQ(0, ::stat(HostPath("drive_c/other").c_str(), &other));
        EXPECT_EQ(0644u, other.st_mode & 07777);
    }
}

// A put-back through its sibling: the copy's bytes at the place, with the
// copy's mode or the one given; without replace, a node standing there
// stays; no sibling is ever left behind.
TEST_F(CopyTreeTest, PutBackLandsWholeOrLeavesWhatStands) {
    struct Row {
        const char* name;
        bool replace;
        bool standing;  // a file stands at the place before
        bool modeGiven;
        int result;
        const char* content;  // at the place after
        unsigned mode;
    };
    for (const Row& row : {Row{"into an empty place", false, false, false, 0, "saved", 0640},
                           Row{"over a file", true, true, false, 0, "saved", 0640},
                           Row{"with the mode given", true, true, true, 0, "saved", 0664},
                           Row{"not over a newer file", false, true, false, EEXIST, "newer", 0600}}) {
        SCOPED_TRACE(row.name);
        PutFile("drive_c/Temp/T1", "saved");
        ASSERT_EQ(0, chmod(HostPath("drive_c/Temp/T1").c_str(), 0640));
        ::unlink(HostPath("drive_c/ZQ/httpd.ini").c_str());
        if (row.standing) {
            PutFile("drive_c/ZQ/httpd.ini", "newer");
            ASSERT_EQ(0, chmod(HostPath("drive_c/ZQ/httpd.ini").c_str(), 0600));
        } else {
            MakeHostDirectory("drive_c/ZQ");
        }
        const uint32_t given = 0664;
        EXPECT_EQ(row.result, PutBackThroughSibling("C:\\Temp\\T1", "C:\\ZQ\\httpd.ini", row.replace,
                                                    row.modeGiven ? &given : nullptr));
        EXPECT_EQ(row.content, ReadHostFile("drive_c/ZQ/httpd.ini"));
        struct stat now {};
        ASSERT_EQ(0, ::stat(HostPath("drive_c/ZQ/httpd.ini").c_str(), &now));
        EXPECT_EQ(row.mode, now.st_mode & 07777);
        EXPECT_FALSE(HostExists("drive_c/ZQ/httpd.ini.restore"));
        EXPECT_EQ("saved", ReadHostFile("drive_c/Temp/T1"));
    }
}

// A put-back killed between its sibling and the rename leaves the sibling:
// the next put-back takes it away only when it holds nothing the copy does
// not (the copy's bytes, or the first of them); anything else at that name
// stays, and the put-back with it.
TEST_F(CopyTreeTest, PutBackClearsOnlyASiblingCutFromItsCopy) {
    struct Row {
        const char* name;
        const char* sibling;  // what stands at httpd.ini.restore before
        bool fifo;            // a FIFO stands there instead
        int result;
        const char* content;  // at httpd.ini after ("" for nothing)
    };
    for (const Row& row : {Row{"the whole copy", "saved settings", false, 0, "saved settings"},
                           Row{"a part cut by a kill", "saved se", false, 0, "saved settings"},
                           Row{"an empty one", "", false, 0, "saved settings"},
                           Row{"other bytes", "saved sEttings", false, kSiblingInWay, ""},
                           Row{"more than the copy", "saved settings and more", false, kSiblingInWay, ""},
                           Row{"a FIFO", "", true, kSiblingInWay, ""}}) {
        SCOPED_TRACE(row.name);
        PutFile("drive_c/Temp/T1", "saved settings");
        MakeHostDirectory("drive_c/ZQ");
        ::unlink(HostPath("drive_c/ZQ/httpd.ini").c_str());
        ::unlink(HostPath("drive_c/ZQ/httpd.ini.restore").c_str());
        if (row.fifo) {
            ASSERT_EQ(0, ::mkfifo(HostPath("drive_c/ZQ/httpd.ini.restore").c_str(), 0600));
        } else {
            PutFile("drive_c/ZQ/httpd.ini.restore", row.sibling);
        }
        EXPECT_EQ(row.result, PutBackThroughSibling("C:\\Temp\\T1", "C:\\ZQ\\httpd.ini", false));
        EXPECT_EQ(std::string(row.content).empty(), !HostExists("drive_c/ZQ/httpd.ini"));
        if (row.result == 0) {
            EXPECT_EQ(row.content, ReadHostFile("drive_c/ZQ/httpd.ini"));
            EXPECT_FALSE(HostExists("drive_c/ZQ/httpd.ini.restore"));
        } else if (!row.fifo) {
            EXPECT_EQ(row.sibling, ReadHostFile("drive_c/ZQ/httpd.ini.restore"));
        } else {
            struct stat left {};
            ASSERT_EQ(0, ::lstat(HostPath("drive_c/ZQ/httpd.ini.restore").c_str(), &left));
            EXPECT_TRUE(S_ISFIFO(left.st_mode));
        }
        EXPECT_EQ("saved settings", ReadHostFile("drive_c/Temp/T1"));
    }
}

}  // namespace
