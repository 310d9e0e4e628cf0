// The tree walks and the service control of the run object.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "tests/setup/runobject.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;
using setuptest::Items;
using setuptest::RunTest;

// Works on a copy, so the caller's vector keeps its order. A directory is listed in no fixed
// order, so a listing is sorted before it is compared, and the expected list must be written in
// sorted order too.
std::vector<std::string> Sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

class TreeWalkTest : public RunTest {
protected:
    // C:\tree with a file, a directory with a file and a nested directory,
    // and, outside it, C:\outside with a file that links point at.
    void SetUp() override {
        RunTest::SetUp();
        PutOnC("tree/top.txt", "12345");
        PutOnC("tree/doc/readme.txt", "abc");
        PutOnC("tree/doc/sub/deep.txt", "x");
        PutOnC("tree/auth/local.users", "Admin:$apr1$\n");
        // The tree itself holds only 22 bytes, so a walk that went through a link to this file
        // would stand out in any size total.
        PutOnC("outside/precious.txt", std::string(1000, 'p'));
    }
    // The link stores its target as the full host path that OnC gives, and the size test relies on
    // the length of that text. The overload used throws on failure, so a link that could not be
    // made fails the test at once.
    void LinkOnC(const std::string& target, const std::string& link) {
        fs::create_symlink(OnC(target), OnC(link));
    }
};

TEST_F(TreeWalkTest, ListDirectoryMarksDirectoriesButNotLinksToThem) {
    LinkOnC("outside", "tree/link");
    CCStringList list;
    // An entry put in beforehand shows that ListDirectory appends to the list and does not clear
    // it.
    list.Add("kept");
    run().ListDirectory(CCPath("C:\\tree"), list, "pre/");
    // The prefix goes before each name found, and a directory gets a slash at its end. The link to
    // a directory has none, so a caller that descends by the slash does not enter it. Names from
    // deeper levels, such as readme.txt, are absent.
    EXPECT_EQ(Sorted(Items(list)),
              (std::vector<std::string>{"kept", "pre/auth/", "pre/doc/", "pre/link", "pre/top.txt"}));
}

TEST_F(TreeWalkTest, DeleteTreeKeepsTheStartAndTheKeptDirectoryWithEverythingBelowIt) {
    CCStringList keep;
    // The trailing slash names a directory, and everything below it is kept: local.users survives
    // without being listed itself.
    keep.Add("auth/");
    run().DeleteTree("C:\\tree", keep);
    EXPECT_TRUE(fs::is_directory(OnC("tree")));
    EXPECT_TRUE(fs::exists(OnC("tree/auth/local.users")));
    EXPECT_FALSE(fs::exists(OnC("tree/doc")));
    EXPECT_FALSE(fs::exists(OnC("tree/top.txt")));
}

TEST_F(TreeWalkTest, DeleteTreeKeepsAFileNamedByItsRelativeTextAndTheDirectoriesAboveIt) {
    CCStringList keep;
    // The text is relative to the start and uses forward slashes. The directories doc and doc/sub
    // are not listed, yet they have to stay because the kept file is in them, while readme.txt
    // beside it goes.
    keep.Add("doc/sub/deep.txt");
    run().DeleteTree("C:\\tree", keep);
    EXPECT_TRUE(fs::exists(OnC("tree/doc/sub/deep.txt")));
    EXPECT_FALSE(fs::exists(OnC("tree/doc/readme.txt")));
    EXPECT_FALSE(fs::exists(OnC("tree/auth")));
}

TEST_F(TreeWalkTest, DeleteTreeRemovesLinksButNeverWhatTheyPointAt) {
    LinkOnC("outside", "tree/doc/dirlink");
    LinkOnC("outside/precious.txt", "tree/filelink");
    // With the target read-only, a change of mode that went through the link would show as a write
    // bit below.
    fs::permissions(OnC("outside/precious.txt"), fs::perms::owner_read);
    run().DeleteTree("C:\\tree", CCStringList());
    // symlink_status looks at the link itself. A plain exists would follow it, and would answer
    // false for a link left dangling by the loss of its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(OnC("tree/doc/dirlink"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(OnC("tree/filelink"))));
    EXPECT_EQ(zqtest::ReadHostFile(OnC("outside/precious.txt")), std::string(1000, 'p'));
    // The target keeps its mode: making an entry writable never goes through a link.
    EXPECT_EQ(fs::status(OnC("outside/precious.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_TRUE(fs::is_empty(OnC("tree")));
}

// A host name holding '\\' would be split again into a path that climbs
// out of the tree: such an entry is left as it is, and what its name
// spells (outside the tree, or a kept entry) is never touched.
TEST_F(TreeWalkTest, DeleteTreeLeavesNamesThatAreNoWindowsNames) {
    // The host sees one file in tree whose name contains backslashes. Split as a Windows path it
    // would mean C:\outside\precious.txt.
    PutOnC("tree/..\\outside\\precious.txt", "odd");
    // Seen from doc, this name would spell tree\auth\local.users, which is the kept entry.
    PutOnC("tree/doc/..\\auth\\local.users", "odd");
    CCStringList keep;
    keep.Add("auth/");
    run().DeleteTree("C:\\tree", keep);
    EXPECT_EQ(zqtest::ReadHostFile(OnC("outside/precious.txt")), std::string(1000, 'p'));
    EXPECT_TRUE(fs::exists(OnC("tree/auth/local.users")));
    EXPECT_TRUE(fs::exists(OnC("tree/..\\outside\\precious.txt")));
    EXPECT_TRUE(fs::exists(OnC("tree/doc/..\\auth\\local.users")));
    // The odd names do not end the walk: ordinary entries beside them are still deleted.
    EXPECT_FALSE(fs::exists(OnC("tree/top.txt")));
}

TEST_F(TreeWalkTest, DeleteTreeDoesNotWalkAStartThatIsALink) {
    LinkOnC("outside", "linkedstart");
    run().DeleteTree("C:\\linkedstart", CCStringList());
    EXPECT_TRUE(fs::exists(OnC("outside/precious.txt")));
}

TEST_F(TreeWalkTest, DeleteTreeOfNothingDoesNothing) {
    run().DeleteTree("", CCStringList());
    run().DeleteTree("C:\\missing", CCStringList());
    run().DeleteTree(nullptr, CCStringList());
    EXPECT_TRUE(fs::exists(OnC("tree/top.txt")));
}

TEST_F(TreeWalkTest, DeleteTreeRemovesReadOnlyFiles) {
    // This replaces the whole mode, so the file is left without a write bit.
    fs::permissions(OnC("tree/top.txt"), fs::perms::owner_read);
    run().DeleteTree("C:\\tree", CCStringList());
    EXPECT_TRUE(fs::is_empty(OnC("tree")));
}

TEST_F(TreeWalkTest, IsDirEmpty) {
    MakeDirsOnC("empty");
    EXPECT_TRUE(run().IsDirEmpty(CCPath("C:\\empty")));
    EXPECT_FALSE(run().IsDirEmpty(CCPath("C:\\tree")));
    EXPECT_TRUE(run().IsDirEmpty(CCPath("C:\\missing")));  // cannot be listed
}

TEST_F(TreeWalkTest, DirectorySizeAddsEveryFileBelowWithoutFollowingLinks) {
    const int64_t plain = run().DirectorySize(CCPath("C:\\tree"));
    // The sum is 5 + 3 + 1 + 13 = 22 bytes, taken from all three levels of the tree.
    EXPECT_EQ(plain, 5 + 3 + 1 + static_cast<int64_t>(std::string("Admin:$apr1$\n").size()));
    LinkOnC("outside", "tree/doc/dirlink");
    const int64_t withLink = run().DirectorySize(CCPath("C:\\tree"));
    // The link counts as itself (the length of its target text), never as
    // the thousand bytes behind it.
    EXPECT_EQ(withLink - plain, static_cast<int64_t>(OnC("outside").size()));
    EXPECT_EQ(run().DirectorySize(CCPath("C:\\missing")), 0);
}

TEST_F(TreeWalkTest, DirHasOnlyListed) {
    CCDelimitedStringList names;
    // A listed name that the directory lacks, here "other", does no harm: only an entry missing
    // from the list makes the answer false.
    names.Split("top.txt;doc;auth;other", ";");
    EXPECT_TRUE(run().DirHasOnlyListed(CCPath("C:\\tree"), names));
    CCDelimitedStringList fewer;
    fewer.Split("top.txt;doc", ";");
    EXPECT_FALSE(run().DirHasOnlyListed(CCPath("C:\\tree"), fewer));
    CCDelimitedStringList caseDiffers;
    // Names are compared exactly, so TOP.TXT does not cover top.txt.
    caseDiffers.Split("TOP.TXT;doc;auth", ";");
    EXPECT_FALSE(run().DirHasOnlyListed(CCPath("C:\\tree"), caseDiffers));
    // A directory that cannot be listed shows no unlisted entry, so the answer is true, just as
    // IsDirEmpty gives true for it.
    EXPECT_TRUE(run().DirHasOnlyListed(CCPath("C:\\missing"), fewer));
}

// The service program is a script that records where it ran and with what.
class ServiceControlTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        record_ = HostPath("service.log");
        // The script inherits this variable and learns from it where to write, so it has to be set
        // before any service command runs.
        setenv("ZQ_TEST_SERVICE_LOG", record_.c_str(), 1);
        // Each run appends one line, the physical working directory, a bar and the arguments
        // joined by spaces. Appending keeps both runs of a restart. The space in "svc dir" shows
        // that the path is passed on unsplit.
        PutOnC("svc dir/zqondarad.exe", "#!/bin/sh\necho \"$(pwd -P)|$*\" >> \"$ZQ_TEST_SERVICE_LOG\"\n");
        fs::permissions(OnC("svc dir/zqondarad.exe"), fs::perms::owner_all);
    }
    void TearDown() override {
        unsetenv("ZQ_TEST_SERVICE_LOG");
        RunTest::TearDown();
    }
    // Gives one entry for each line ended by a newline, in the order the runs happened:
    // "D|stop\nD|start\n" becomes "D|stop" and "D|start". Tests in which nothing runs rely on a
    // missing log reading as empty text.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        const std::string text = zqtest::ReadHostFile(record_);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            calls.push_back(text.substr(start, end - start));
        }
        return calls;
    }
    // Resolves symbolic links, to match what pwd -P prints in the script.
    std::string Dir() { return fs::canonical(OnC("svc dir")).string(); }
    std::string record_;
};

TEST_F(ServiceControlTest, EachWordRunsItsCommandInTheInstallationsDirectory) {
    struct Row {
        const char* name;
        const char* word;
        int previousMajor;
        std::vector<std::string> arguments;
    };
    // The previous major version picks the command form. Versions 7 and 8 expect "-k" commands,
    // while 5, 6 and -1 (no previous version) expect the bare word. A restart is two runs, the
    // stop before the start.
    const Row rows[] = {
        {"remove of a 7.x service", "-remove", 7, {"-k uninstall"}},
        {"remove of a 6.x service", "-remove", 6, {"remove"}},
        {"install without previous version", "-install", -1, {"install"}},
        {"start of a 7.x service", "-start", 7, {"-k start"}},
        {"stop in any case", "-STOP", 5, {"stop"}},
        {"restart", "-restart", 8, {"-k stop", "-k start"}},
        {"unknown word", "-pause", 7, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The script only appends, so the lines of the row before must go. Removing a log that
        // does not exist is no error.
        fs::remove(record_);
        run().iPreviousMajor = row.previousMajor;
        run().ServiceControl(row.word, CCPath("C:\\svc dir"));
        std::vector<std::string> expected;
        for (const std::string& arguments : row.arguments) expected.push_back(Dir() + "|" + arguments);
        EXPECT_EQ(Calls(), expected);
    }
}

TEST_F(ServiceControlTest, TheProcessWorkingDirectoryNeverMoves) {
    // The working directory belongs to the whole process, so changing it for the service would
    // also move every relative path used elsewhere.
    const fs::path before = fs::current_path();
    run().ServiceControl("-stop", CCPath("C:\\svc dir"));
    EXPECT_EQ(fs::current_path(), before);
    // Without this the test would also pass if the service had never been run.
    EXPECT_EQ(Calls().size(), 1u);
}

// A service still running while its directory is copied would leave a copy
// of no one moment: the copy of the previous product is taken only once the
// service stopped, so what it writes as it stops is in the copy.
TEST_F(ServiceControlTest, ThePreviousProductIsCopiedOnlyOnceItsServiceStopped) {
    // This script also writes last.log into its working directory, but only when its first
    // argument is the bare word "stop".
    PutOnC("svc dir/zqondarad.exe",
           "#!/bin/sh\necho \"$(pwd -P)|$*\" >> \"$ZQ_TEST_SERVICE_LOG\"\n"
           "if [ \"$1\" = stop ]; then echo 'the last lines' > last.log; fi\n");
    fs::permissions(OnC("svc dir/zqondarad.exe"), fs::perms::owner_all);
    run().ccpOldTargetDir = "C:\\svc dir";
    ASSERT_EQ(INSTALL_SUCCESS, run().SavePreviousProduct());
    std::string copy;
    // The test does not know the copy's name, so it searches the whole drive for an entry ending
    // in ".prev".
    for (const auto& entry : fs::recursive_directory_iterator(OnC(""))) {
        if (entry.path().extension() == ".prev") copy = entry.path();
    }
    // Stops the test here, since an empty path would turn the checks below into checks of the
    // host's root.
    ASSERT_NE("", copy);
    // The file exists only after the stop, so finding it in the copy proves the order of the two
    // steps.
    EXPECT_EQ("the last lines\n", zqtest::ReadHostFile(copy + "/tree/svc dir/last.log"));
    EXPECT_EQ((std::vector<std::string>{Dir() + "|stop", Dir() + "|remove"}), Calls());
    run().DeletePreviousProductCopy();
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(ServiceControlTest, NothingRunsWithoutTheServiceProgram) {
    MakeDirsOnC("empty");
    run().ServiceControl("-start", CCPath("C:\\empty"));
    // The program exists in this directory, so here it is the null word alone that keeps it from
    // running.
    run().ServiceControl(nullptr, CCPath("C:\\svc dir"));
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
