#include "kiv/transfs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv/kivresult.h"
#include "platform/directoryhandle.h"
#include "platform/filesystem.h"
#include "platform/reboot.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

// What a tree holds, node by node: type, permission bits, content or link
// target, and a file's modification time. Two trees that describe alike are
// alike for every purpose of the journal.
using Tree = std::map<std::string, std::string>;

// Writes text to a descriptor that CreateFile returned and closes it.
void WriteAndClose(int fd, const std::string& text) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(zqplat::CloseDescriptor(fd), 0);
}

class TransfsTest : public zqtest::SystemRootTest {
public:
    // The table rows below act on the fixture through a reference.
    using zqtest::SystemRootTest::HostPath;

    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        fs::create_directories(HostPath("drive_c/work"));
        fs::create_directories(HostPath("drive_c/outside"));
    }

    Tree Describe(const std::string& relative) const {
        Tree tree;
        const std::string root = HostPath(relative);
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            const std::string path = item.path().string();
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) continue;
            std::string text = std::to_string(st.st_mode & 07777) + " ";
            if (S_ISLNK(st.st_mode)) {
                text = "link -> " + fs::read_symlink(path).string();
            } else if (S_ISDIR(st.st_mode)) {
                text += "dir";
            } else if (S_ISFIFO(st.st_mode)) {
                text += "pipe";  // never opened: that would wait for a writer
            } else {
                text += "file " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                        " " + zqtest::ReadHostFile(path);
            }
            tree[path.substr(root.size())] = text;
        }
        return tree;
    }
    // Both places a journal may touch: the work area and, behind links, the
    // outside.
    Tree DescribeAll() const {
        Tree all = Describe("drive_c/work");
        for (const auto& [path, text] : Describe("drive_c/outside")) all["outside" + path] = text;
        return all;
    }
    // The private temporary directory: removed files wait there until commit.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(HostPath("drive_c/Windows/Temp"))) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }
    std::string Log() const { return zqtest::ReadHostFile(HostPath("drive_c/Windows/zqokiv.log")); }

    void MakeFile(const char* relative, const std::string& content, mode_t mode) const {
        WriteHostFile(relative, content);
        ASSERT_EQ(::chmod(HostPath(relative).c_str(), mode), 0);
        // An old time, so that a copy that loses it shows.
        const struct timespec times[2] = {{1000, 5}, {2000, 7}};
        ASSERT_EQ(::utimensat(AT_FDCWD, HostPath(relative).c_str(), times, 0), 0);
    }
    void MakeDir(const char* relative, mode_t mode) const {
        ASSERT_EQ(::mkdir(HostPath(relative).c_str(), mode), 0);
        ASSERT_EQ(::chmod(HostPath(relative).c_str(), mode), 0);
    }
    void MakeLink(const char* relative, const std::string& target) const {
        ASSERT_EQ(::symlink(target.c_str(), HostPath(relative).c_str()), 0);
    }
    // An empty install root C:\work\inst and, beside the machine's tree, an
    // outside directory with a subdirectory s1 for a link to lead to.
    void FreshRootAndOutside() const {
        fs::remove_all(HostPath("drive_c/work"));
        fs::remove_all(HostPath("drive_c/outside"));
        fs::create_directories(HostPath("drive_c/work/inst"));
        fs::create_directories(HostPath("drive_c/outside/s1"));
    }
    // Moves a user's file and another aside and writes a new file in new
    // directories; then someone puts a directory where the user's file must
    // come back, and a file into a directory the transaction made.
    void ChangeThenMeddle(Transfs& transfs) const {
        MakeFile("drive_c/work/user.txt", "precious", 0640);
        MakeFile("drive_c/work/other.txt", "other", 0600);
        ASSERT_EQ(transfs.RemoveFile("C:\\work\\other.txt"), TFS_OK);
        ASSERT_EQ(transfs.RemoveFile("C:\\work\\user.txt"), TFS_OK);
        for (const char* path : {"C:\\work\\new\\deep\\n.txt", "C:\\work\\new\\deep\\m.txt"}) {
            WriteAndClose(transfs.CreateFile(path, 0644), "n");
        }
        MakeDir("drive_c/work/user.txt", 0755);
        MakeFile("drive_c/work/new/stray", "s", 0644);
    }
    // After its roll-back: the other file is back with its mode, the new
    // files and the emptied directory are gone, the stray file stays.
    void ExpectRestoredSaveTheBlockedFile() const {
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/other.txt")), "other");
        EXPECT_EQ(ModeOf("drive_c/work/other.txt"), 0600u);
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/new/deep")));
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/new/stray")), "s");
    }
    mode_t ModeOf(const char* relative) const {
        struct stat st;
        return ::lstat(HostPath(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// A move renames on one file system and copies across volumes; the tests
// of journaled operations run both ways, the copy forced through the
// platform layer's hook, and must see the same results.
class TransfsMoveTest : public TransfsTest, public ::testing::WithParamInterface<int> {
public:
    void SetUp() override {
        TransfsTest::SetUp();
        zqplat::detail::SetMoveNodeFailureForTests(GetParam());
    }
    void TearDown() override {
        zqplat::detail::SetMoveNodeFailureForTests(0);
        TransfsTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Moves, TransfsMoveTest, ::testing::Values(0, EXDEV),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == 0 ? "Rename" : "CopyAcrossVolumes");
                         });


// Every journaled operation, committed and rolled back on a real tree, with
// the journal in memory and on disk: the roll-back gives back the tree as it
// was, the commit the tree as the operation left it, and neither leaves
// anything in the temporary directory, nor a journal file or a copy.
TEST_P(TransfsMoveTest, EveryOperationCommitsAndRollsBack) {
    struct Row {
        const char* name;
        std::function<void(TransfsTest&)> setUp;
        std::function<void(Transfs&)> act;
        std::function<void(TransfsTest&)> checkDone;
    };
    const Row rows[] = {
        {"create a file in a tree that does not exist", [](TransfsTest&) {},
         [](Transfs& t) { WriteAndClose(t.CreateFile("C:\\work\\x\\y\\z.txt", 0640), "new"); },
         [](TransfsTest& f) {
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/work/x/y/z.txt")), "new");
             EXPECT_EQ(f.ModeOf("drive_c/work/x/y/z.txt"), 0640u);
             // Directories ignore the requested mode, as on Windows.
             const mode_t mask = ::umask(0);
             ::umask(mask);
             EXPECT_EQ(f.ModeOf("drive_c/work/x"), 0755u & ~mask);
             EXPECT_EQ(f.ModeOf("drive_c/work/x/y"), 0755u & ~mask);
         }},
        {"create a file over a read-only one",
         [](TransfsTest& f) { f.MakeFile("drive_c/work/f.txt", "old", 0444); },
         [](Transfs& t) { WriteAndClose(t.CreateFile("C:\\work\\f.txt", 0600), "new"); },
         [](TransfsTest& f) {
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/work/f.txt")), "new");
             EXPECT_EQ(f.ModeOf("drive_c/work/f.txt"), 0600u);
         }},
        {"create a file where a link to an outside file stands",
         [](TransfsTest& f) {
             f.MakeFile("drive_c/outside/target", "secret", 0644);
             f.MakeLink("drive_c/work/l", f.HostPath("drive_c/outside/target"));
         },
         [](Transfs& t) { WriteAndClose(t.CreateFile("C:\\work\\l", 0644), "new"); },
         [](TransfsTest& f) {
             EXPECT_FALSE(fs::is_symlink(f.HostPath("drive_c/work/l")));
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/work/l")), "new");
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/outside/target")), "secret");
         }},
        {"make a directory below a missing one", [](TransfsTest&) {},
         [](Transfs& t) { EXPECT_EQ(t.MakeDirectory("C:\\work\\d1\\d2", 0700), TFS_OK); },
         [](TransfsTest& f) { EXPECT_TRUE(fs::is_directory(f.HostPath("drive_c/work/d1/d2"))); }},
        {"remove an empty directory of mode 0555",
         [](TransfsTest& f) { f.MakeDir("drive_c/work/gone", 0555); },
         [](Transfs& t) { EXPECT_EQ(t.RemoveDirectory("C:\\work\\gone"), TFS_OK); },
         [](TransfsTest& f) { EXPECT_FALSE(zqtest::HostExists(f.HostPath("drive_c/work/gone"))); }},
        {"remove a file",
         [](TransfsTest& f) { f.MakeFile("drive_c/work/r.txt", std::string(70000, 'r'), 0640); },
         [](Transfs& t) { EXPECT_EQ(t.RemoveFile("C:\\work\\r.txt"), TFS_OK); },
         [](TransfsTest& f) { EXPECT_FALSE(zqtest::HostExists(f.HostPath("drive_c/work/r.txt"))); }},
        {"remove a link, not what it points to",
         [](TransfsTest& f) {
             f.MakeFile("drive_c/outside/target", "secret", 0444);
             f.MakeLink("drive_c/work/l", f.HostPath("drive_c/outside/target"));
         },
         [](Transfs& t) { EXPECT_EQ(t.RemoveFile("C:\\work\\l"), TFS_OK); },
         [](TransfsTest& f) {
             EXPECT_FALSE(zqtest::HostExists(f.HostPath("drive_c/work/l")));
             EXPECT_EQ(f.ModeOf("drive_c/outside/target"), 0444u);
         }},
        {"move into a directory that does not exist",
         [](TransfsTest& f) { f.MakeFile("drive_c/work/src.txt", "moved", 0600); },
         [](Transfs& t) { EXPECT_EQ(t.Move("C:\\work\\src.txt", "C:\\work\\new\\dst.txt", 1), TFS_OK); },
         [](TransfsTest& f) {
             EXPECT_FALSE(zqtest::HostExists(f.HostPath("drive_c/work/src.txt")));
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/work/new/dst.txt")), "moved");
             EXPECT_EQ(f.ModeOf("drive_c/work/new/dst.txt"), 0600u);
         }},
        {"move onto an existing file (a patched file's backup)",
         [](TransfsTest& f) {
             f.MakeFile("drive_c/work/a.dll", "base", 0644);
             f.MakeFile("drive_c/work/a.dll.bak", "older", 0400);
         },
         [](Transfs& t) { EXPECT_EQ(t.Move("C:\\work\\a.dll", "C:\\work\\a.dll.bak", 1), TFS_OK); },
         [](TransfsTest& f) {
             EXPECT_FALSE(zqtest::HostExists(f.HostPath("drive_c/work/a.dll")));
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/work/a.dll.bak")), "base");
         }},
        {"copy, keeping the source",
         [](TransfsTest& f) { f.MakeFile("drive_c/work/c.txt", "copied", 0644); },
         [](Transfs& t) { EXPECT_EQ(t.Move("C:\\work\\c.txt", "C:\\work\\c2.txt", 0), TFS_OK); },
         [](TransfsTest& f) {
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/work/c.txt")), "copied");
             EXPECT_EQ(zqtest::ReadHostFile(f.HostPath("drive_c/work/c2.txt")), "copied");
         }},
        {"change a mode", [](TransfsTest& f) { f.MakeFile("drive_c/work/m.txt", "m", 0644); },
         [](Transfs& t) { EXPECT_EQ(t.ChangeMode("C:\\work\\m.txt", 0400), TFS_OK); },
         [](TransfsTest& f) { EXPECT_EQ(f.ModeOf("drive_c/work/m.txt"), 0400u); }},
        {"make writable (0200) keeps the other bits",
         [](TransfsTest& f) { f.MakeFile("drive_c/work/w.txt", "w", 0444); },
         [](Transfs& t) { EXPECT_EQ(t.ChangeMode("C:\\work\\w.txt", 0200), TFS_OK); },
         [](TransfsTest& f) { EXPECT_EQ(f.ModeOf("drive_c/work/w.txt"), 0644u); }},
    };
    for (const Row& row : rows) {
        for (const auto& [storage, commit] : {std::pair{TransfsStorage::Memory, false},
                                              {TransfsStorage::Memory, true},
                                              {TransfsStorage::Disk, false},
                                              {TransfsStorage::Disk, true}}) {
            SCOPED_TRACE(std::string(row.name) + (commit ? ", committed" : ", rolled back") +
                         (storage == TransfsStorage::Disk ? ", on disk" : ", in memory"));
            fs::remove_all(HostPath("drive_c/work"));
            fs::remove_all(HostPath("drive_c/outside"));
            fs::create_directories(HostPath("drive_c/work"));
            fs::create_directories(HostPath("drive_c/outside"));
            row.setUp(*this);
            const Tree before = DescribeAll();
            Tree done;
            {
                Transfs transfs(storage);
                row.act(transfs);
                EXPECT_EQ(transfs.GetLastError(), TFS_OK);
                EXPECT_EQ(transfs.UndoJournal().Length(), transfs.CommitJournal().Length());
                done = DescribeAll();
                row.checkDone(*this);
                EXPECT_EQ(commit ? transfs.Commit() : transfs.Rollback(), TFS_OK);
                EXPECT_EQ(transfs.UndoJournal().Length(), 0);
                EXPECT_EQ(transfs.CommitJournal().Length(), 0);
            }
            EXPECT_EQ(DescribeAll(), commit ? done : before);
            EXPECT_TRUE(TempFiles().empty());
            EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.jnl")));
            EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside")));
        }
    }
}

TEST_P(TransfsMoveTest, DestructionWithoutCommitRollsBack) {
    MakeFile("drive_c/work/keep.txt", "keep", 0644);
    const Tree before = DescribeAll();
    {
        Transfs transfs;
        ASSERT_EQ(transfs.RemoveFile("C:\\work\\keep.txt"), TFS_OK);
        WriteAndClose(transfs.CreateFile("C:\\work\\sub\\new.txt", 0644), "new");
    }
    EXPECT_EQ(DescribeAll(), before);
    EXPECT_TRUE(TempFiles().empty());
}

// Roll-back of a create over an existing file runs its pieces in reverse:
// the new file's mode, the new file, then the old file back and its mode.
TEST_P(TransfsMoveTest, CreateOverAFileJournalsItsRemovalFirst) {
    MakeFile("drive_c/work/f.txt", "old", 0444);
    Transfs transfs;
    WriteAndClose(transfs.CreateFile("C:\\work\\f.txt", 0644), "new");
    const int undo[] = {TFS_OP_CHMOD, TFS_OP_FORCEMOVE, TFS_OP_REMOVEFILE, TFS_OP_CHMOD};
    const int commit[] = {TFS_OP_NOOP, TFS_OP_REMOVEFILE, TFS_OP_NOOP, TFS_OP_NOOP};
    ASSERT_EQ(transfs.UndoJournal().Length(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transfs.UndoJournal().GetAt(i)->operation, undo[i]);
        EXPECT_EQ(transfs.CommitJournal().GetAt(i)->operation, commit[i]);
    }
    // The old file waits in the temporary directory until the commit.
    ASSERT_EQ(TempFiles().size(), 1u);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/Windows/Temp/" + TempFiles()[0])), "old");
    EXPECT_EQ(transfs.Commit(), TFS_OK);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_P(TransfsMoveTest, FailingOperationsReportTheirCodeAndJournalOnlyWhatTheyDid) {
    MakeFile("drive_c/work/file", "f", 0644);
    MakeDir("drive_c/work/full", 0755);
    MakeFile("drive_c/work/full/inside", "i", 0644);
    MakeDir("drive_c/work/dir", 0755);
    MakeLink("drive_c/work/dirlink", HostPath("drive_c/work/dir"));
    struct Row {
        const char* name;
        std::function<int(Transfs&)> act;
        int code;
        int pairs;  // actions journaled before the failure
    };
    const Row rows[] = {
        {"make an existing directory", [](Transfs& t) { return t.MakeDirectory("C:\\work\\dir", 0755); }, TFS_EXISTS, 0},
        {"remove a directory that holds a file", [](Transfs& t) { return t.RemoveDirectory("C:\\work\\full"); },
         TFS_NOTEMPTY, 1},
        {"remove a plain file as a directory", [](Transfs& t) { return t.RemoveDirectory("C:\\work\\file"); },
         TFS_NOTDIRECTORY, 0},
        {"remove a link to a directory as a directory",
         [](Transfs& t) { return t.RemoveDirectory("C:\\work\\dirlink"); }, TFS_NOTDIRECTORY, 0},
        {"remove a missing directory", [](Transfs& t) { return t.RemoveDirectory("C:\\work\\none"); }, TFS_NOTFOUND, 0},
        {"remove a missing file", [](Transfs& t) { return t.RemoveFile("C:\\work\\none"); }, TFS_NOTFOUND, 0},
        {"remove a directory as a file", [](Transfs& t) { return t.RemoveFile("C:\\work\\dir"); }, TFS_ISDIRECTORY, 1},
        {"move a missing file", [](Transfs& t) { return t.Move("C:\\work\\none", "C:\\work\\x", 1); }, TFS_NOTFOUND, 0},
        // The kernel reports size 0 for this file and then gives bytes: the
        // copy falls short, its target goes and the source stays.
        {"move a file whose size changes",
         [](Transfs& t) { return t.Move("Z:\\proc\\self\\status", "C:\\work\\status", 1); }, TFS_SHORTCOPY, 0},
        {"mode of a missing file", [](Transfs& t) { return t.ChangeMode("C:\\work\\none", 0644); }, TFS_NOTFOUND, 0},
        {"create below a plain file",
         [](Transfs& t) { return t.CreateFile("C:\\work\\file\\x", 0644) < 0 ? t.GetLastError() : -100; },
         TFS_EXISTS, 0},
        {"empty path", [](Transfs& t) { return t.RemoveFile(""); }, TFS_INVALID, 0},
        {"null path", [](Transfs& t) { return t.ChangeMode(nullptr, 0644); }, TFS_INVALID, 0},
        {"null target", [](Transfs& t) { return t.Move("C:\\work\\file", nullptr, 1); }, TFS_INVALID, 0},
        {"null directory", [](Transfs& t) { return t.MakeDirectory(nullptr, 0755); }, TFS_INVALID, 0},
    };
    const Tree before = DescribeAll();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Transfs transfs;
        EXPECT_EQ(row.act(transfs), row.code);
        EXPECT_EQ(transfs.GetLastError(), row.code);
        EXPECT_EQ(transfs.UndoJournal().Length(), row.pairs);
        EXPECT_EQ(transfs.CommitJournal().Length(), row.pairs);
        EXPECT_EQ(transfs.Rollback(), TFS_OK);
        EXPECT_EQ(DescribeAll(), before);
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_F(TransfsTest, CopyPrimitive) {
    MakeFile("drive_c/work/empty", "", 0600);
    MakeFile("drive_c/work/taken", "t", 0600);
    MakeDir("drive_c/work/dir", 0755);
    struct Row {
        const char* name;
        const char* source;
        const char* target;
        int code;
        bool targetAfter;
    };
    const Row rows[] = {
        {"an empty file", "C:\\work\\empty", "C:\\work\\empty2", TFS_OK, true},
        {"a directory", "C:\\work\\dir", "C:\\work\\dir2", TFS_ISDIRECTORY, false},
        {"onto an existing file", "C:\\work\\empty", "C:\\work\\taken", TFS_EXISTS, true},
        // The kernel reports size 0 for this file and then gives bytes: the
        // size changed during the copy.
        {"a file whose size changes", "Z:\\proc\\self\\status", "C:\\work\\status", TFS_SHORTCOPY, false},
        {"a missing file", "C:\\work\\none", "C:\\work\\none2", TFS_NOTFOUND, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Transfs transfs;
        EXPECT_EQ(transfs.FS_copyFile(row.source, row.target), row.code);
        EXPECT_EQ(transfs.GetLastError(), row.code);
        std::string host = HostPath("drive_c/work/") + (std::strrchr(row.target, '\\') + 1);
        EXPECT_EQ(zqtest::HostExists(host), row.targetAfter);
    }
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/taken")), "t");
}

TEST_F(TransfsTest, ReplayRunsFromLastToFirstAndPastAFailure) {
    MakeDir("drive_c/work/a", 0755);
    MakeDir("drive_c/work/c", 0755);
    TransfsJournal journal;
    // Replayed c, then b (missing: fails), then a.
    journal.Add(TransfsAction(TFS_OP_RMDIR, "C:\\work\\a", nullptr, 0));
    journal.Add(TransfsAction(TFS_OP_RMDIR, "C:\\work\\b", nullptr, 0));
    journal.Add(TransfsAction(TFS_OP_RMDIR, "C:\\work\\c", nullptr, 0));
    Transfs transfs;
    EXPECT_EQ(transfs.Replay(&journal), TFS_NOTFOUND);
    EXPECT_EQ(journal.Length(), 0);
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/a")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/c")));
    EXPECT_NE(Log().find("Transfs FS_rmdir(C:\\work\\b) failed: 6\n"), std::string::npos) << Log();

    struct Row {
        const char* name;
        TransfsJournal* journal;
        int operation;
        int code;
    };
    const Row rows[] = {
        {"unknown operation 6", &journal, 6, TFS_OTHER},
        {"negative operation", &journal, -1, TFS_OTHER},
        {"no-op", &journal, TFS_OP_NOOP, TFS_OK},
        {"null journal", nullptr, TFS_OP_NOOP, TFS_INVALID},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.journal != nullptr) row.journal->Add(TransfsAction(row.operation, "C:\\work", nullptr, 0));
        EXPECT_EQ(transfs.Replay(row.journal), row.code);
        EXPECT_EQ(journal.Length(), 0);
    }
    EXPECT_TRUE(fs::is_directory(HostPath("drive_c/work")));
}

// A roll-back whose one step fails still restores the rest, and never
// deletes the only copy of a user's file that it could not put back.
TEST_P(TransfsMoveTest, RollbackWithAFailingStepRestoresTheRestAndKeepsTheCopy) {
    Transfs transfs;
    ChangeThenMeddle(transfs);
    EXPECT_NE(transfs.Rollback(), TFS_OK);
    ExpectRestoredSaveTheBlockedFile();
    // The user's file stays in the temporary directory, as the trace says.
    ASSERT_EQ(TempFiles().size(), 1u);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/Windows/Temp/" + TempFiles()[0])), "precious");
    EXPECT_NE(Log().find("Transfs FS_forcemoveFile(C:\\Windows\\Temp\\" + TempFiles()[0] + ",C:\\work\\user.txt) failed: 8\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("KIV_ERR_ROLLBACKFAIL\n"), std::string::npos);
    EXPECT_EQ(transfs.UndoJournal().Length(), 0);
    // Nothing is left to do: a second roll-back changes nothing.
    EXPECT_EQ(transfs.Rollback(), TFS_OK);
    EXPECT_EQ(TempFiles().size(), 1u);
}

// On disk the journal file is the undo list: the same hostile roll-back,
// undone from the lines read back, never removes the directory made where
// the user's file was: it is kept beside, named in the log, and the file
// goes back to its path.
TEST_F(TransfsTest, RollbackOnDiskUndoesFromTheJournalFile) {
    {
        Transfs transfs(TransfsStorage::Disk);
        ChangeThenMeddle(transfs);
        EXPECT_EQ(transfs.UndoJournal().Length(), 0);
        EXPECT_EQ(transfs.Rollback(), TFS_OK);
        ExpectRestoredSaveTheBlockedFile();
        EXPECT_EQ(transfs.Rollback(), TFS_OK);
    }
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/user.txt")), "precious");
    EXPECT_TRUE(fs::is_directory(HostPath("drive_c/work/user.txt.kept")));
    EXPECT_NE(Log().find("C:\\work\\user.txt is not what the transaction moved aside; kept beside as user.txt.kept"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.jnl")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside.1")));
}

// A directory goes aside whole only when everything below it is the
// caller's; a link is an entry of its own, never walked into or through.
TEST_F(TransfsTest, OwnedDirectoryGoesAsideWholeOnlyWhenNothingElseIsInside) {
    struct Row {
        const char* name;
        TransfsStorage storage;
        std::vector<std::string> owned;  // below C:\work\pkg
        const char* foreign;             // made below drive_c/work/pkg, or null
        int code;
        bool pipe = false;  // a pipe stands where sub\b.txt was
    };
    const Row rows[] = {
        {"all owned", TransfsStorage::Disk, {"a.txt", "sub", "sub\\b.txt", "link"}, nullptr, TFS_OK},
        {"a user's file deep inside", TransfsStorage::Disk, {"a.txt", "sub", "sub\\b.txt", "link"},
         "sub/user.txt", TFS_NOTEMPTY},
        {"a directory not listed", TransfsStorage::Disk, {"a.txt", "sub\\b.txt", "link"}, nullptr, TFS_NOTEMPTY},
        // A host name holding '\\' that spells a listed path: no Windows
        // name, never the caller's.
        {"a name that is no Windows name", TransfsStorage::Disk, {"a.txt", "sub", "sub\\b.txt", "link"},
         "sub\\b.txt", TFS_NOTEMPTY},
        {"a journal in memory", TransfsStorage::Memory, {"a.txt", "sub", "sub\\b.txt", "link"}, nullptr,
         TFS_NOTPERMITTED},
        {"a pipe where an owned file was", TransfsStorage::Disk, {"a.txt", "sub", "sub\\b.txt", "link"}, nullptr,
         TFS_NOTEMPTY, true},
    };
    for (const Row& row : rows) {
        for (const bool commit : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (commit ? ", committed" : ", rolled back"));
            fs::remove_all(HostPath("drive_c/work"));
            fs::remove_all(HostPath("drive_c/outside"));
            fs::create_directories(HostPath("drive_c/work/pkg/sub"));
            fs::create_directories(HostPath("drive_c/outside/keep"));
            MakeFile("drive_c/work/pkg/a.txt", "a", 0644);
            MakeFile("drive_c/work/pkg/sub/b.txt", "b", 0444);
            MakeFile("drive_c/outside/keep/x.txt", "x", 0644);
            MakeLink("drive_c/work/pkg/link", HostPath("drive_c/outside/keep"));
            if (row.foreign != nullptr) MakeFile((std::string("drive_c/work/pkg/") + row.foreign).c_str(), "u", 0600);
            if (row.pipe) {
                fs::remove(HostPath("drive_c/work/pkg/sub/b.txt"));
                ASSERT_EQ(::mkfifo(HostPath("drive_c/work/pkg/sub/b.txt").c_str(), 0644), 0);
            }
            const Tree before = DescribeAll();
            std::set<std::string> owned;
            for (const std::string& name : row.owned) owned.insert("C:\\work\\pkg\\" + name);
            {
                Transfs transfs(row.storage);
                EXPECT_EQ(transfs.RemoveOwnedDirectory("C:\\work\\pkg",
                                                       [&owned](const std::string& p, uint32_t) { return owned.count(p) != 0; }),
                          row.code);
                if (row.code != TFS_OK) {
                    EXPECT_EQ(DescribeAll(), before);
                }
                EXPECT_EQ(zqtest::HostExists(HostPath("drive_c/work/pkg")), row.code != TFS_OK);
                EXPECT_EQ(commit ? transfs.Commit() : transfs.Rollback(), TFS_OK);
            }
            if (commit && row.code == TFS_OK) {
                EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/pkg")));
            } else {
                EXPECT_EQ(DescribeAll(), before);
            }
            // What the link pointed to is never touched.
            EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/outside/keep/x.txt")), "x");
            EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.jnl")));
            EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside")));
        }
    }
}

// A process working inside a directory that went aside whole (a shell, a
// server writing its log) goes on writing into the moved copy: the commit
// deletes only what the package had there and puts every other entry back
// at its path, each file as written.
TEST_F(TransfsTest, WhatIsWrittenIntoAMovedDirectoryComesBackAtItsPath) {
    fs::create_directories(HostPath("drive_c/work/pkg/sub"));
    MakeFile("drive_c/work/pkg/a.txt", "a", 0644);
    MakeFile("drive_c/work/pkg/sub/b.txt", "b", 0644);
    const std::set<std::string> owned = {"C:\\work\\pkg\\a.txt", "C:\\work\\pkg\\sub", "C:\\work\\pkg\\sub\\b.txt"};
    // The writers' working directories, taken before the removal.
    const int top = ::open(HostPath("drive_c/work/pkg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int sub = ::open(HostPath("drive_c/work/pkg/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    ASSERT_GE(sub, 0);
    const auto writeAt = [](int dir, const std::string& name, const std::string& text) {
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return ::close(fd) == 0 && whole;
    };

    Transfs transfs(TransfsStorage::Disk);
    ASSERT_EQ(transfs.RemoveOwnedDirectory("C:\\work\\pkg", [&owned](const std::string& p, uint32_t) { return owned.count(p) != 0; }),
              TFS_OK);
    ASSERT_FALSE(zqtest::HostExists(HostPath("drive_c/work/pkg")));
    // After the move and before the commit: a file in each directory, a
    // new directory with a file, and a writer that goes on until the
    // commit is over.
    ASSERT_TRUE(writeAt(top, "late.log", "late"));
    ASSERT_TRUE(writeAt(sub, "late2.log", "late2"));
    ASSERT_EQ(::mkdirat(top, "logs", 0755), 0);
    const int logs = ::openat(top, "logs", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(logs, 0);
    ASSERT_TRUE(writeAt(logs, "day.log", "day"));
    ::close(logs);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> written;
    bool stop = false;
    std::thread writer([&] {
        for (int n = 0;; ++n) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop) return;
            }
            const std::string name = "w" + std::to_string(n);
            if (!writeAt(sub, name, name)) continue;
            std::lock_guard<std::mutex> lock(mutex);
            written.push_back(name);
            changed.notify_all();
        }
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !written.empty(); });
    }
    EXPECT_EQ(transfs.Commit(), TFS_OK);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    writer.join();
    ::close(top);
    ::close(sub);

    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/pkg/a.txt")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/pkg/sub/b.txt")));
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/pkg/late.log")), "late");
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/pkg/sub/late2.log")), "late2");
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/pkg/logs/day.log")), "day");
    size_t lost = 0;
    for (const std::string& name : written) {
        const std::string path = HostPath("drive_c/work/pkg/sub/" + name);
        if (!zqtest::HostExists(path) || zqtest::ReadHostFile(path) != name) ++lost;
    }
    EXPECT_EQ(lost, 0u) << "of " << written.size();
    EXPECT_NE(Log().find("C:\\work\\pkg\\late.log was written after its directory was removed; put back"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.jnl")));
}

// One transaction that upgrades a package: its old directory goes aside
// whole and the new version's files take the same paths, while an old file
// cannot be deleted (immutable, as a file in use: emulated by the hook).
// That file cannot go back where the new version's file stands: it stays in
// the kept copy, and the restart deletes nothing of the new version.
TEST_F(TransfsTest, AStuckOldFileNeverSchedulesTheNewVersionsFileForTheRestart) {
    fs::create_directories(HostPath("drive_c/work/demo/sub"));
    fs::create_directories(HostPath("drive_c/work/other"));
    MakeFile("drive_c/work/demo/a.txt", "old a", 0644);
    MakeFile("drive_c/work/demo/b.txt", "old b", 0644);
    MakeFile("drive_c/work/demo/sub/a.txt", "old sub a", 0644);
    MakeFile("drive_c/work/demo/sub/c.txt", "old c", 0644);
    MakeFile("drive_c/work/other/o.txt", "old o", 0644);
    const std::set<std::string> owned = {"C:\\work\\demo\\a.txt", "C:\\work\\demo\\b.txt", "C:\\work\\demo\\sub",
                                         "C:\\work\\demo\\sub\\a.txt", "C:\\work\\demo\\sub\\c.txt"};
    zqplat::detail::SetUndeletableForTests("a.txt");
    {
        Transfs transfs(TransfsStorage::Disk);
        ASSERT_EQ(transfs.RemoveOwnedDirectory(
                      "C:\\work\\demo", [&owned](const std::string& p, uint32_t) { return owned.count(p) != 0; }),
                  TFS_OK);
        ASSERT_EQ(transfs.RemoveFile("C:\\work\\other\\o.txt"), TFS_OK);
        WriteAndClose(transfs.CreateFile("C:\\work\\demo\\a.txt", 0644), "new a");
        WriteAndClose(transfs.CreateFile("C:\\work\\demo\\b.txt", 0644), "new b");
        WriteAndClose(transfs.CreateFile("C:\\work\\demo\\sub\\a.txt", 0644), "new sub a");
        EXPECT_EQ(transfs.Commit(), TFS_OK);
        EXPECT_FALSE(transfs.RestartNeeded());
    }
    zqplat::detail::SetUndeletableForTests(nullptr);
    EXPECT_NE(Log().find("C:\\work\\demo\\a.txt cannot be deleted, nor go back to its path; its copy is kept"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("deleted at the next restart"), std::string::npos) << Log();
    // The package's own file is no file written since.
    EXPECT_EQ(Log().find("written after its directory was removed"), std::string::npos) << Log();
    // Only the stuck files stay, in their copy: nothing else of the old
    // version, nor the other moved-aside copies.
    const fs::path kept = HostPath("drive_c/Windows/zqokiv.aside.1");
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(kept)) left.insert(fs::relative(entry.path(), kept).string());
    EXPECT_EQ(left, (std::set<std::string>{"0", "0/a.txt", "0/sub", "0/sub/a.txt", "0.owned"}));
    EXPECT_EQ(zqtest::ReadHostFile((kept / "0/a.txt").string()), "old a");
    EXPECT_EQ(zqtest::ReadHostFile((kept / "0/sub/a.txt").string()), "old sub a");
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/demo/sub/c.txt")));

    zqplat::RestartReport report;
    EXPECT_EQ(zqplat::SimulateRestart(report), 0);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/demo/a.txt")), "new a");
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/demo/b.txt")), "new b");
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/demo/sub/a.txt")), "new sub a");
}

// A removal (below the walked root) took away a package directory the user
// had given mode 0555, and another; before the roll-back the user made one
// of them again with mode 0700. The roll-back makes the missing one again
// with its recorded mode and leaves the one standing there as it is.
TEST_F(TransfsTest, ARollBackGivesTheRecordedModeOnlyToADirectoryItMakesAgain) {
    fs::create_directories(HostPath("drive_c/work/inst"));
    MakeDir("drive_c/work/inst/ro", 0555);
    MakeDir("drive_c/work/inst/taken", 0755);
    {
        Transfs transfs(TransfsStorage::Disk);
        ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK);
        zqplat::DirectoryHandle inst;
        ASSERT_EQ(inst.Open("C:\\work\\inst"), 0);
        ASSERT_EQ(transfs.RemoveDirectoryAt(inst, "ro", "C:\\work\\inst\\ro"), TFS_OK);
        ASSERT_EQ(transfs.RemoveDirectoryAt(inst, "taken", "C:\\work\\inst\\taken"), TFS_OK);
        MakeDir("drive_c/work/inst/taken", 0700);
        EXPECT_EQ(transfs.Rollback(), TFS_OK);
    }
    EXPECT_EQ(ModeOf("drive_c/work/inst/ro"), 0555u);
    EXPECT_EQ(ModeOf("drive_c/work/inst/taken"), 0700u);
}

// A directory the transaction made or removed that someone replaced by a
// link before the roll-back: the roll-back never acts through the link, so
// what it leads to (on the machine or outside it) keeps its files, and the
// link stays.
TEST_F(TransfsTest, ARollBackNeverActsThroughALinkThatReplacedItsDirectory) {
    const std::string outside = RootPath() + "-outside";
    struct Row {
        const char* name;
        bool removal;         // the transaction removed the files; else it made them
        const char* replaced; // below drive_c/work, replaced by the link
        bool outside;         // the link leads outside the machine
        bool rollsBack;       // the roll-back succeeds (nothing it must put back is kept)
    };
    const Row rows[] = {
        {"a made directory, link on the machine", false, "inst/help", false, true},
        {"a made directory, link outside", false, "inst/help", true, true},
        {"a made parent of a file, link outside", false, "inst/help/sub", true, true},
        {"a removed directory, link outside", true, "inst/help", true, false},
        {"a removed parent of a file, link on the machine", true, "inst/help/sub", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/work"));
        fs::remove_all(HostPath("drive_c/Windows/zqokiv.aside.1"));
        fs::remove_all(outside);
        const std::string target = row.outside ? outside : HostPath("drive_c/elsewhere");
        fs::remove_all(target);
        fs::create_directories(target);
        for (const char* name : {"/index.html", "/deep.txt"}) std::ofstream(target + name) << "user";
        fs::create_directories(HostPath("drive_c/work/inst"));
        if (row.removal) {
            fs::create_directories(HostPath("drive_c/work/inst/help/sub"));
            MakeFile("drive_c/work/inst/help/index.html", "pkg", 0644);
            MakeFile("drive_c/work/inst/help/sub/deep.txt", "pkg", 0644);
        }
        {
            Transfs transfs(TransfsStorage::Disk);
            if (row.removal) {
                ASSERT_EQ(transfs.RemoveFile("C:\\work\\inst\\help\\sub\\deep.txt"), TFS_OK);
                ASSERT_EQ(transfs.RemoveDirectory("C:\\work\\inst\\help\\sub"), TFS_OK);
                ASSERT_EQ(transfs.RemoveFile("C:\\work\\inst\\help\\index.html"), TFS_OK);
                ASSERT_EQ(transfs.RemoveDirectory("C:\\work\\inst\\help"), TFS_OK);
            } else {
                WriteAndClose(transfs.CreateFile("C:\\work\\inst\\help\\index.html", 0644), "pkg");
                WriteAndClose(transfs.CreateFile("C:\\work\\inst\\help\\sub\\deep.txt", 0644), "pkg");
            }
            const std::string replaced = HostPath(std::string("drive_c/work/") + row.replaced);
            fs::remove_all(replaced);
            fs::create_directories(fs::path(replaced).parent_path());
            ASSERT_EQ(::symlink(target.c_str(), replaced.c_str()), 0);
            EXPECT_EQ(transfs.Rollback() == TFS_OK, row.rollsBack);
            // The link stays as it is.
            EXPECT_TRUE(fs::is_symlink(replaced));
        }
        EXPECT_EQ(zqtest::ReadHostFile(target + "/index.html"), "user");
        EXPECT_EQ(zqtest::ReadHostFile(target + "/deep.txt"), "user");
        EXPECT_NE(Log().find("is a link now; left as it is"), std::string::npos);
    }
    fs::remove_all(outside);
}

// A directory the transaction found in place below its root (so neither
// made nor removed by it) replaced by a link to a tree laid out like the
// package's before the roll-back: what the transaction moved aside below it
// is reached from the root down, never through the link, so the package's
// bytes never land in what the link leads to; the copies are kept.
TEST_F(TransfsTest, ARollBackBelowTheRootNeverFollowsALinkPutAtAParent) {
    struct Row {
        const char* name;
        bool whole;  // the directory goes aside whole; else file by file
    };
    const Row rows[] = {{"file by file", false}, {"whole", true}};
    const std::string outside = HostPath("drive_c/outside");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/work"));
        fs::remove_all(HostPath("drive_c/Windows/zqokiv.aside.1"));
        fs::remove_all(outside);
        fs::create_directories(outside + "/sub");
        std::ofstream(outside + "/sub/f.txt") << "user";
        fs::create_directories(HostPath("drive_c/work/inst/d1/sub"));
        MakeFile("drive_c/work/inst/d1/sub/f.txt", "pkg", 0644);
        {
            Transfs transfs(TransfsStorage::Disk);
            ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK);
            if (row.whole) {
                ASSERT_EQ(transfs.RemoveOwnedDirectory("C:\\work\\inst\\d1\\sub",
                                                       [](const std::string&, uint32_t) { return true; }),
                          TFS_OK);
            } else {
                zqplat::DirectoryHandle sub;
                ASSERT_EQ(sub.Open("C:\\work\\inst\\d1\\sub"), 0);
                ASSERT_EQ(transfs.RemoveFileAt(sub, "f.txt", "C:\\work\\inst\\d1\\sub\\f.txt"), TFS_OK);
            }
            fs::rename(HostPath("drive_c/work/inst/d1"), HostPath("drive_c/work/inst/d1-moved"));
            ASSERT_EQ(::symlink(outside.c_str(), HostPath("drive_c/work/inst/d1").c_str()), 0);
            EXPECT_NE(transfs.Rollback(), TFS_OK);
        }
        EXPECT_TRUE(fs::is_symlink(HostPath("drive_c/work/inst/d1")));
        EXPECT_EQ(zqtest::ReadHostFile(outside + "/sub/f.txt"), "user");
        EXPECT_NE(Log().find("is a link now; left as it is"), std::string::npos) << Log();
        const std::string kept = row.whole ? "drive_c/Windows/zqokiv.aside.1/0/f.txt" : "drive_c/Windows/zqokiv.aside.1/0";
        EXPECT_EQ(zqtest::ReadHostFile(HostPath(kept)), "pkg");
    }
    fs::remove_all(outside);
}

// What stands at a moved-aside file's path by the roll-back (a file an
// editor saved there, a directory made there) is not the transaction's: the
// put-back never removes or overwrites it, but keeps it beside as
// "<name>.kept", named in the log, and the package's file comes back. Below
// the install root by descriptor, elsewhere by path, alike.
TEST_F(TransfsTest, APutBackKeepsWhatStandsAtItsPathBeside) {
    struct Row {
        const char* name;
        bool held;       // moved aside through the directory held from the root
        bool directory;  // a directory is put at the path; else a file
        bool keptTaken;  // "f.txt.kept" is taken already
    };
    const Row rows[] = {
        {"a file saved at the path, held", true, false, false},
        {"a directory made at the path, held", true, true, false},
        {"a file saved at the path, by path", false, false, false},
        {"a file saved there, .kept taken", true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/work"));
        fs::create_directories(HostPath("drive_c/work/inst/d"));
        MakeFile("drive_c/work/inst/d/f.txt", "pkg", 0644);
        MakeFile("drive_c/outside/canary.txt", "canary", 0644);
        if (row.keptTaken) MakeFile("drive_c/work/inst/d/f.txt.kept", "older", 0644);
        {
            Transfs transfs(TransfsStorage::Disk);
            if (row.held) {
                ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK);
                zqplat::DirectoryHandle d;
                ASSERT_EQ(d.Open("C:\\work\\inst\\d"), 0);
                ASSERT_EQ(transfs.RemoveFileAt(d, "f.txt", "C:\\work\\inst\\d\\f.txt"), TFS_OK);
            } else {
                ASSERT_EQ(transfs.RemoveFile("C:\\work\\inst\\d\\f.txt"), TFS_OK);
            }
            if (row.directory) {
                fs::create_directories(HostPath("drive_c/work/inst/d/f.txt"));
                std::ofstream(HostPath("drive_c/work/inst/d/f.txt/u.txt")) << "user";
            } else {
                std::ofstream(HostPath("drive_c/work/inst/d/f.txt")) << "user";
            }
            EXPECT_EQ(transfs.Rollback(), TFS_OK);
        }
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/inst/d/f.txt")), "pkg");
        const std::string kept = row.keptTaken ? "f.txt.kept.1" : "f.txt.kept";
        const std::string keptPath = HostPath("drive_c/work/inst/d/" + kept);
        EXPECT_EQ(zqtest::ReadHostFile(row.directory ? keptPath + "/u.txt" : keptPath), "user");
        if (row.keptTaken) { EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/inst/d/f.txt.kept")), "older"); }
        EXPECT_NE(Log().find("C:\\work\\inst\\d\\f.txt is not what the transaction moved aside; kept beside as " + kept),
                  std::string::npos)
            << Log();
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/outside/canary.txt")), "canary");
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.jnl")));
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside")));
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside.1")));
    }
}

// The undo of a file the transaction made removes only that node: a file a
// user put at its path since (renamed over it, or deleted and saved anew,
// which may get the freed inode number) stays, named in the log; the
// transaction's own file goes. Below the install root by descriptor,
// elsewhere by path, alike.
TEST_F(TransfsTest, TheUndoOfAMadeFileRemovesOnlyThatFile) {
    enum class Then { Untouched, RenamedOver, DeletedAndSavedAnew };
    struct Row {
        const char* name;
        bool held;  // made through the directory held from the root
        Then then;
    };
    const Row rows[] = {
        {"its own file, held", true, Then::Untouched},
        {"its own file, by path", false, Then::Untouched},
        {"renamed over, held", true, Then::RenamedOver},
        {"deleted and saved anew, held", true, Then::DeletedAndSavedAnew},
        {"deleted and saved anew, by path", false, Then::DeletedAndSavedAnew},
    };
    const std::string made = HostPath("drive_c/work/inst/d/x.txt");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/work"));
        fs::remove(HostPath("drive_c/Windows/zqokiv.log"));
        fs::create_directories(HostPath("drive_c/work/inst/d"));
        {
            Transfs transfs(TransfsStorage::Disk);
            if (row.held) { ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK); }
            WriteAndClose(transfs.CreateFile("C:\\work\\inst\\d\\x.txt", 0644), "pkg");
            if (row.then == Then::RenamedOver) {
                std::ofstream(made + ".new") << "user";
                fs::rename(made + ".new", made);
            } else if (row.then == Then::DeletedAndSavedAnew) {
                fs::remove(made);
                std::ofstream(made) << "user";
            }
            EXPECT_EQ(transfs.Rollback(), TFS_OK);
        }
        const bool untouched = row.then == Then::Untouched;
        EXPECT_EQ(zqtest::HostExists(made), !untouched);
        if (!untouched) {
            EXPECT_EQ(zqtest::ReadHostFile(made), "user");
            EXPECT_NE(Log().find("C:\\work\\inst\\d\\x.txt is not the file the transaction made; left as it is"),
                      std::string::npos)
                << Log();
        }
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.jnl")));
    }
}

// The install root itself replaced by a link to another directory laid out
// like it before the roll-back: the journal names the root it walked by its
// identity, so neither the removal of a file the transaction made nor the
// put-back of a file it moved aside reaches through the link. What the link
// leads to keeps every file and gains none; the copy is kept.
TEST_F(TransfsTest, ARollBackNeverWalksARootThatIsAnotherDirectoryNow) {
    const std::string outside = HostPath("drive_c/outside/inst");
    struct Row {
        const char* name;
        bool created;  // the transaction made d/f.txt; else it moved it aside
    };
    const Row rows[] = {{"a file moved aside", false}, {"a file made", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/work"));
        fs::remove_all(HostPath("drive_c/outside"));
        fs::remove_all(HostPath("drive_c/Windows/zqokiv.aside.1"));
        fs::create_directories(HostPath("drive_c/work/inst/d"));
        fs::create_directories(outside + "/d");
        MakeFile("drive_c/work/inst/d/f.txt", "pkg", 0644);
        if (row.created) std::ofstream(outside + "/d/f.txt") << "user";
        std::ofstream(outside + "/d/other.txt") << "user";
        {
            Transfs transfs(TransfsStorage::Disk);
            ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK);
            if (row.created) {
                WriteAndClose(transfs.CreateFile("C:\\work\\inst\\d\\g.txt", 0644), "new");
                fs::rename(HostPath("drive_c/work/inst/d/g.txt"), outside + "/d/g.txt");
            } else {
                zqplat::DirectoryHandle d;
                ASSERT_EQ(d.Open("C:\\work\\inst\\d"), 0);
                ASSERT_EQ(transfs.RemoveFileAt(d, "f.txt", "C:\\work\\inst\\d\\f.txt"), TFS_OK);
            }
            fs::rename(HostPath("drive_c/work/inst"), HostPath("drive_c/work/inst-moved"));
            MakeLink("drive_c/work/inst", outside);
            const Tree before = Describe("drive_c/outside");
            EXPECT_EQ(transfs.Rollback() == TFS_OK, row.created);
            EXPECT_EQ(Describe("drive_c/outside"), before);
        }
        EXPECT_TRUE(fs::is_symlink(HostPath("drive_c/work/inst")));
        EXPECT_NE(Log().find("is a link now; left as it is"), std::string::npos) << Log();
        if (!row.created) { EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/Windows/zqokiv.aside.1/0")), "pkg"); }
    }
}

// An upgrade moved the old version's directory aside whole and made it
// again with its own files; a process then wrote a log into it (and a
// directory of its own). The undo of the new directory leaves it (not
// empty); the undo of the whole move merges the old version's entries back
// into it one by one: the old files come back, the process's stay, the new
// version's go.
TEST_F(TransfsTest, TheUndoOfAWholeDirectoryMergesIntoADirectoryMadeSince) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "below the walked root" : "by path");
        fs::remove_all(HostPath("drive_c/work"));
        fs::create_directories(HostPath("drive_c/work/inst/d00/s0"));
        MakeFile("drive_c/work/inst/d00/a.txt", "old a", 0644);
        MakeFile("drive_c/work/inst/d00/s0/b.txt", "old b", 0444);
        MakeFile("drive_c/outside/canary.txt", "canary", 0644);
        {
            Transfs transfs(TransfsStorage::Disk);
            if (held) { ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK); }
            ASSERT_EQ(transfs.RemoveOwnedDirectory("C:\\work\\inst\\d00",
                                                   [](const std::string&, uint32_t) { return true; }),
                      TFS_OK);
            WriteAndClose(transfs.CreateFile("C:\\work\\inst\\d00\\a.txt", 0644), "new a");
            WriteAndClose(transfs.CreateFile("C:\\work\\inst\\d00\\s0\\n.txt", 0644), "new n");
            std::ofstream(HostPath("drive_c/work/inst/d00/s0/app.log")) << "log";
            fs::create_directories(HostPath("drive_c/work/inst/d00/logs"));
            std::ofstream(HostPath("drive_c/work/inst/d00/logs/day.log")) << "day";
            EXPECT_EQ(transfs.Rollback(), TFS_OK);
        }
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/inst/d00/a.txt")), "old a");
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/inst/d00/s0/b.txt")), "old b");
        EXPECT_EQ(ModeOf("drive_c/work/inst/d00/s0/b.txt"), 0444u);
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/work/inst/d00/s0/n.txt")));
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/inst/d00/s0/app.log")), "log");
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/inst/d00/logs/day.log")), "day");
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/outside/canary.txt")), "canary");
        EXPECT_EQ(Log().find("failed"), std::string::npos) << Log();
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.jnl")));
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside")));
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.aside.1")));
    }
}

// Below a walked install root the writes go through the directories held
// from the root down: a package directory replaced by a link (to a
// directory outside) is refused, never written through, and the roll-back
// leaves the outside as it was.
TEST_F(TransfsTest, WritesBelowTheRootNeverGoThroughALink) {
    struct Row {
        const char* name;
        std::function<int(Transfs&)> act;
    };
    const Row rows[] = {
        {"a file in the linked directory",
         [](Transfs& t) { return t.CreateFile("C:\\work\\inst\\d03\\f.txt", 0644) < 0 ? t.GetLastError() : TFS_OK; }},
        {"a file deeper, its directory missing",
         [](Transfs& t) { return t.CreateFile("C:\\work\\inst\\d03\\s1\\f9.txt", 0644) < 0 ? t.GetLastError() : TFS_OK; }},
        {"a directory in the linked directory",
         [](Transfs& t) { return t.MakeDirectory("C:\\work\\inst\\d03\\s2", 0755); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshRootAndOutside();
        MakeFile("drive_c/outside/f.txt", "user", 0644);
        MakeLink("drive_c/work/inst/d03", HostPath("drive_c/outside"));
        const Tree before = DescribeAll();
        const Tree outside = Describe("drive_c/outside");
        {
            Transfs transfs(TransfsStorage::Disk);
            ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK);
            // Beside the link the install goes on as usual.
            WriteAndClose(transfs.CreateFile("C:\\work\\inst\\d00\\s0\\ok.txt", 0644), "ok");
            EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/work/inst/d00/s0/ok.txt")), "ok");
            EXPECT_EQ(row.act(transfs), TFS_NOTDIRECTORY);
            // The link is named, not the path below it.
            EXPECT_EQ(transfs.NotDirectory(), "C:\\work\\inst\\d03");
            EXPECT_EQ(Describe("drive_c/outside"), outside);
            EXPECT_EQ(transfs.Rollback(), TFS_OK);
        }
        EXPECT_EQ(DescribeAll(), before);
        EXPECT_NE(Log().find("is a link or no directory; nothing is written through it"), std::string::npos) << Log();
    }
}

// A package directory renamed away and replaced by a link (to a directory
// outside) between two files of one install: the next file below it goes
// into the directory that was checked and held, wherever it lies now, never
// through the link, also where its own directory is still to be made; what
// the link leads to is left as it was, through the roll-back too.
TEST_F(TransfsTest, ADirectoryReplacedByALinkBetweenTwoFilesIsNeverWrittenThrough) {
    struct Row {
        const char* name;
        const char* first;   // written before the swap
        const char* second;  // written after it
        const char* landed;  // where the second lies then, below drive_c/work
    };
    const Row rows[] = {
        {"the same directory", "C:\\work\\inst\\d03\\f1.txt", "C:\\work\\inst\\d03\\f2.txt", "d03-moved/f2.txt"},
        {"a directory made below it", "C:\\work\\inst\\d03\\f1.txt", "C:\\work\\inst\\d03\\s1\\f9.txt",
         "d03-moved/s1/f9.txt"},
        {"a sibling below it", "C:\\work\\inst\\d03\\s0\\a.txt", "C:\\work\\inst\\d03\\s1\\f9.txt",
         "d03-moved/s1/f9.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshRootAndOutside();
        MakeFile("drive_c/outside/f2.txt", "user", 0644);
        MakeFile("drive_c/outside/s1/f9.txt", "user", 0644);
        const Tree outside = Describe("drive_c/outside");
        {
            Transfs transfs(TransfsStorage::Disk);
            ASSERT_EQ(transfs.WalkBelow("C:\\work\\inst"), TFS_OK);
            WriteAndClose(transfs.CreateFile(row.first, 0644), "pkg");
            fs::rename(HostPath("drive_c/work/inst/d03"), HostPath("drive_c/work/d03-moved"));
            MakeLink("drive_c/work/inst/d03", HostPath("drive_c/outside"));
            WriteAndClose(transfs.CreateFile(row.second, 0644), "pkg");
            EXPECT_EQ(zqtest::ReadHostFile(HostPath(std::string("drive_c/work/") + row.landed)), "pkg");
            EXPECT_EQ(Describe("drive_c/outside"), outside);
            EXPECT_EQ(transfs.Rollback(), TFS_OK);
        }
        EXPECT_EQ(Describe("drive_c/outside"), outside);
        EXPECT_TRUE(fs::is_symlink(HostPath("drive_c/work/inst/d03")));
    }
}

// A pipe at a package file's path is refused as what it is, its mode left.
TEST_F(TransfsTest, APipeAtAFilesPathIsNamedAsSuch) {
    ASSERT_EQ(::mkfifo(HostPath("drive_c/work/p").c_str(), 0640), 0);
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "by path");
        Transfs transfs(TransfsStorage::Disk);
        if (held) {
            zqplat::DirectoryHandle work;
            ASSERT_EQ(work.Open("C:\\work"), 0);
            EXPECT_EQ(transfs.RemoveFileAt(work, "p", "C:\\work\\p"), TFS_UNSUPPORTED);
        } else {
            EXPECT_EQ(transfs.RemoveFile("C:\\work\\p"), TFS_UNSUPPORTED);
        }
        EXPECT_EQ(transfs.Rollback(), TFS_OK);
        EXPECT_EQ(ModeOf("drive_c/work/p"), 0640u);
        EXPECT_NE(Log().find("C:\\work\\p is a pipe, a socket or a device, no file of a package's; left as it is"),
                  std::string::npos)
            << Log();
    }
}

// On disk a file is made with its mode at once where the umask allows it;
// every mode still comes out exactly as asked, whatever the umask takes.
TEST_F(TransfsTest, CreatedFilesOnDiskGetExactlyTheirMode) {
    const mode_t umaskBefore = ::umask(022);
    for (const mode_t mode : {0644, 0755, 0444, 0600, 0666, 0777}) {
        SCOPED_TRACE(mode);
        fs::remove_all(HostPath("drive_c/work"));
        Transfs transfs(TransfsStorage::Disk);
        WriteAndClose(transfs.CreateFile("C:\\work\\d\\f", mode), "f");
        EXPECT_EQ(transfs.GetLastError(), TFS_OK);
        EXPECT_EQ(ModeOf("drive_c/work/d/f"), mode);
        EXPECT_EQ(transfs.Commit(), TFS_OK);
        EXPECT_EQ(ModeOf("drive_c/work/d/f"), mode);
    }
    ::umask(umaskBefore);
}

TEST_F(TransfsTest, JournalCodesBecomePackageManagerCodes) {
    struct Row {
        int code;
        int kiv;
    };
    const Row rows[] = {
        {TFS_OK, KIV_ERR_OK},
        {TFS_EXISTS, KIV_ERR_FILECOLLISION},
        {TFS_ACCESS, KIV_ERR_PERMISSIONS},
        {TFS_NOTPERMITTED, KIV_ERR_PERMISSIONS},
        {TFS_READONLYFS, KIV_ERR_PERMISSIONS},
        {TFS_NOTDIRECTORY, KIV_ERR_PERMISSIONS},
        {TFS_NODEVICE, KIV_ERR_IO},
        {TFS_BUSY, KIV_ERR_IO},
        {TFS_TOOMANYFILES, KIV_ERR_IO},
        {TFS_IOERROR, KIV_ERR_IO},
        {TFS_NOMEMORY, KIV_ERR_MEMORY},
        {TFS_NOSPACE, KIV_ERR_NOSPACE},
        {TFS_UNSUPPORTED, KIV_ERR_UNSUPPORTED},
        {TFS_NOTFOUND, KIV_ERR_INTERNAL},
        {TFS_SHORTCOPY, KIV_ERR_INTERNAL},
        {TFS_OTHER, KIV_ERR_INTERNAL},
        {23, KIV_ERR_INTERNAL},
        {-1, KIV_ERR_INTERNAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const size_t logged = Log().size();
        EXPECT_EQ(TransfsErrorToKIV(row.code), row.kiv);
        const bool traced = Log().find("KIV_ERR_INTERNAL\n", logged) != std::string::npos;
        EXPECT_EQ(traced, row.kiv == KIV_ERR_INTERNAL);
    }
}

}  // namespace
