// Recovery from journals as a crash or a power cut leaves them, written
// here line by line: which way it goes (forward after the saved mark or a
// replaced database, backward otherwise), where an interrupted roll-back is
// taken up, that a torn line counts for nothing, and that copies a failed
// undo could not put back are kept.
#include "kiv/journalfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/directoryhandle.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/saveatremoval.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

// One whole journal line: the fields, a tab and the CRC-32 of what precedes it.
std::string Line(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& f : fields) text += (text.empty() ? "" : "\t") + f;
    char check[16];
    std::snprintf(check, sizeof check, "\t%08lx\n",
                  crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), text.size()));
    return text + check;
}

class JournalRecoveryTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        fs::create_directories(HostPath("drive_c/Windows/zqokiv.aside"));
        // Trace settings on drive C:, so that an operation's library start
        // writes nothing beside the test program.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
    }

    std::string Header(const std::string& fingerprint = "-") const {
        return Line({"ZQOKIV-JOURNAL", "1", fingerprint, "C:\\Windows\\zqokiv.aside"});
    }
    void WriteJournal(const std::string& text) const { WriteHostFile("drive_c/Windows/zqokiv.jnl", text); }
    std::string Content(const std::string& relative) const {
        return fs::exists(HostPath(relative)) ? zqtest::ReadHostFile(HostPath(relative)) : "<missing>";
    }
    bool JournalGone() const {
        return !fs::exists(HostPath("drive_c/Windows/zqokiv.jnl")) &&
               !fs::exists(HostPath("drive_c/Windows/zqokiv.aside"));
    }
};

// An upgrade moved the old file aside (step 0) and wrote the new one
// (step 1); each row is a moment the process died at.
TEST_F(JournalRecoveryTest, GoesTheWayTheDatabaseSaysAndResumesWhereItStopped) {
    const std::string moveAside = Line({"F", "C:\\Windows\\zqokiv.aside\\0", "C:\\f.txt"});
    const std::string create = Line({"R", "C:\\f.txt"});
    struct Row {
        const char* name;
        std::string journal;
        bool copyThere;       // the old file in the aside directory
        const char* atPath;   // C:\f.txt before recovery, null: missing
        const char* expected; // C:\f.txt after
    } rows[] = {
        {"new file written, not saved: undone", Header() + moveAside + create, true, "new", "old"},
        {"saved mark: finished, the copy goes", Header() + moveAside + create + Line({"S"}), true, "new", "new"},
        {"database replaced before the mark: finished", Header("0123abcd") + moveAside + create, true, "new", "new"},
        // The roll-back had put the old file back (U 0 done) and died
        // before ending: starting again from step 1 would delete it.
        {"roll-back taken up where it was", Header() + moveAside + create + Line({"U", "1"}) + Line({"U", "0"}),
         false, "old", "old"},
        // The announcement of the create was cut off by a power cut: the
        // create never happened, and the file at the path is the user's.
        {"torn last line counts for nothing", Header() + moveAside + create.substr(0, create.size() - 4), true,
         nullptr, "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(HostPath("drive_c/Windows/zqokiv.aside"));
        fs::remove(HostPath("drive_c/f.txt"));
        if (row.copyThere) WriteHostFile("drive_c/Windows/zqokiv.aside/0", "old");
        if (row.atPath != nullptr) WriteHostFile("drive_c/f.txt", row.atPath);
        WriteJournal(row.journal);

        EXPECT_EQ(JournalFile::Recover(), KIV_ERR_OK);
        EXPECT_EQ(Content("drive_c/f.txt"), row.expected);
        EXPECT_TRUE(JournalGone());
        // A second recovery finds nothing to do.
        EXPECT_EQ(JournalFile::Recover(), KIV_ERR_OK);
        EXPECT_EQ(Content("drive_c/f.txt"), row.expected);
    }
}

// The undo of a created file (R) removes only the node its I line names:
// a file someone put at the path since (renamed over it, or deleted and
// saved anew, which may reuse the inode number) stays, and the log names
// it. A journal of an older release (no V line) removes what is at the path,
// as it always has; killed between the create and its I line, only an empty
// file can be the transaction's.
TEST_F(JournalRecoveryTest, TheUndoOfAMadeFileRemovesOnlyTheNodeItNamed) {
    const std::string names = Line({"V", "2"});
    const std::string create = Line({"R", "C:\\f.txt"});
    const std::string path = HostPath("drive_c/f.txt");
    // The I line of step 0 for the file now at the path, as the writer
    // names it from the descriptor of its create.
    const auto named = [&path]() {
        zqplat::NodeBirth node;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(zqplat::FileBirth(fd, node), 0);
        ::close(fd);
        return Line({"I", "0", zqplat::NodeBirthText(node)});
    };
    // How the file at the path came to be after the create: made: the
    // transaction's file (its bytes written after the I line); the others a
    // user's file put there since.
    // SavedAtTheUndo: a user saves the path by rename-over while the undo
    // acts, after its look (Before) or once the file went aside (Aside).
    // LeftAside: a removal killed between its rename and its unlink.
    // LeftAsideBeside: the same where "f.txt.removing" was a user's file.
    enum class Then { Made, DeletedAndSavedAnew, RenamedOver, EmptyMade, SavedAtTheUndo, LeftAside, LeftAsideBeside };
    using Moment = zqtest::SaveAtRemoval::Moment;
    struct Row {
        const char* name;
        bool namesMade;   // the journal has its V line
        bool identified;  // the I line of the create is there
        Then then;
        bool goes;        // the file at the path goes
        Moment moment = Moment::Before;
    } rows[] = {
        {"an older journal: the file at the path goes", false, false, Then::Made, true},
        {"the node named: goes", true, true, Then::Made, true},
        {"deleted and saved anew since: stays", true, true, Then::DeletedAndSavedAnew, false},
        {"renamed over since: stays", true, true, Then::RenamedOver, false},
        {"killed before the I line, the file empty: goes", true, false, Then::EmptyMade, true},
        {"killed before the I line, a file with bytes: stays", true, false, Then::Made, false},
        {"saved over between the undo's look and its act: stays", true, true, Then::SavedAtTheUndo, false},
        {"saved at the path once the made file went aside: stays, the made one goes", true, true,
         Then::SavedAtTheUndo, true, Moment::Aside},
        {"left aside by a removal killed before its unlink: goes", true, true, Then::LeftAside, true},
        {"left aside under its second working name: goes, the user's file of the first stays", true, true,
         Then::LeftAsideBeside, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(HostPath("drive_c/Windows/zqokiv.aside"));
        fs::remove(HostPath("drive_c/Windows/zqokiv.log"));
        fs::remove(path);
        WriteHostFile("drive_c/f.txt", row.then == Then::EmptyMade ? "" : "made");
        std::string journal = Header() + (row.namesMade ? names : "") + create + (row.identified ? named() : "");
        if (row.then == Then::DeletedAndSavedAnew) {
            fs::remove(path);
            WriteHostFile("drive_c/f.txt", "user");
        } else if (row.then == Then::RenamedOver) {
            WriteHostFile("drive_c/f.txt.new", "user");
            fs::rename(HostPath("drive_c/f.txt.new"), path);
        } else if (row.then == Then::LeftAside) {
            fs::rename(path, HostPath("drive_c/f.txt.removing"));
        } else if (row.then == Then::LeftAsideBeside) {
            WriteHostFile("drive_c/f.txt.removing", "user");
            fs::rename(path, HostPath("drive_c/f.txt.removing.1"));
        }
        WriteJournal(journal);

        std::optional<zqtest::SaveAtRemoval> save;
        if (row.then == Then::SavedAtTheUndo) save.emplace("f.txt", row.moment);
        EXPECT_EQ(JournalFile::Recover(), KIV_ERR_OK);
        EXPECT_TRUE(!save || save->Saved());
        save.reset();
        EXPECT_TRUE(JournalGone());
        EXPECT_FALSE(fs::exists(HostPath("drive_c/f.txt.removing.1")));
        if (row.then == Then::LeftAsideBeside) {
            EXPECT_EQ(Content("drive_c/f.txt.removing"), "user");
            fs::remove(HostPath("drive_c/f.txt.removing"));
        }
        EXPECT_FALSE(fs::exists(HostPath("drive_c/f.txt.removing")));
        const std::string log = Content("drive_c/Windows/zqokiv.log");
        if (row.then == Then::SavedAtTheUndo) {
            EXPECT_EQ(Content("drive_c/f.txt"), "user");
            EXPECT_FALSE(fs::exists(HostPath("drive_c/f.txt.kept")));
        } else if (row.goes) {
            EXPECT_FALSE(fs::exists(path));
        } else {
            EXPECT_TRUE(fs::exists(path));
        }
        if (!row.goes) {
            EXPECT_NE(log.find("C:\\f.txt is not the file the transaction made; left as it is"), std::string::npos)
                << log;
        }
    }
}

// A create that made nothing (its I line says so, or a later step follows
// the R without one) leaves whatever stands at its path, unnamed: the file
// there was never the transaction's.
TEST_F(JournalRecoveryTest, ACreateThatMadeNothingLeavesWhatIsAtItsPath) {
    const std::string head = Header() + Line({"V", "2"}) + Line({"R", "C:\\f.txt"});
    for (const std::string& journal : {head + Line({"I", "0", "-"}), head + Line({"R", "C:\\g.txt"})}) {
        WriteHostFile("drive_c/f.txt", "user");
        fs::remove(HostPath("drive_c/g.txt"));
        WriteJournal(journal);
        EXPECT_EQ(JournalFile::Recover(), KIV_ERR_OK);
        EXPECT_EQ(Content("drive_c/f.txt"), "user");
        EXPECT_TRUE(JournalGone());
    }
}

// The list line of an entry of a copy as the move recorded it: its name and
// the node now at the host path.
std::string OwnedLine(const std::string& name, const std::string& hostPath) {
    struct stat st;
    EXPECT_EQ(::lstat(hostPath.c_str(), &st), 0) << hostPath;
    char kind[16];
    std::snprintf(kind, sizeof kind, "%o", static_cast<unsigned>(st.st_mode & S_IFMT));
    const bool file = S_ISREG(st.st_mode);
    const int64_t time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return Line({name, kind, std::to_string(st.st_dev), std::to_string(st.st_ino),
                 std::to_string(file ? static_cast<int64_t>(st.st_size) : 0), std::to_string(file ? time : 0)});
}

// A committed removal moved a directory aside whole (step 0) and died
// before its end; meanwhile processes wrote into the copy. The recovery
// deletes only the entries the list names that are still the nodes it
// recorded, and puts the rest back, acting on host names by descriptor:
// a name holding '\' is never read as a path that climbs out. Without the
// list it deletes nothing and keeps the copy.
TEST_F(JournalRecoveryTest, AWholeDirectoryFinishedForwardKeepsWhatWasWrittenIntoIt) {
    const std::string journal =
        Header() + Line({"G", "C:\\Windows\\zqokiv.aside\\0", "C:\\pkg"}) + Line({"S"});
    const std::string copy = "drive_c/Windows/zqokiv.aside/0/";
    struct Row {
        const char* name;
        bool listed;
        // After the list was written, in the copy (host paths below it).
        void (*after)(const std::string& copyHost);
        std::vector<std::pair<std::string, std::string>> expected;  // below drive_c, content or "<missing>"
        // A process inside saves a.txt by rename-over as the end removes
        // it: after its look (Before) or once it went aside (Aside).
        std::optional<zqtest::SaveAtRemoval::Moment> savedAt = std::nullopt;
    };
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    const Row rows[] = {
        {"with its list", true, nullptr,
         {{"pkg/sub/late.log", "late"},
          {"pkg/a.txt", "<missing>"},
          {"pkg/sub/b.txt", "<missing>"},
          {"pkg/sub/c.txt.removing", "<missing>"}}},
        {"a file named like a working name, written after the move", true,
         [](const std::string& c) { std::ofstream(c + "sub/b.txt.removing") << "user"; },
         {{"pkg/sub/b.txt.removing", "user"}, {"pkg/sub/b.txt", "<missing>"}, {"pkg/sub/c.txt.removing", "<missing>"}}},
        {"a listed file replaced after the move", true,
         [](const std::string& c) {
             fs::remove(c + "a.txt");
             std::ofstream(c + "a.txt") << "new";
         },
         {{"pkg/a.txt", "new"}, {"pkg/sub/b.txt", "<missing>"}}},
        {"a listed file written to after the move", true,
         [](const std::string& c) { std::ofstream(c + "sub/b.txt", std::ios::app) << " and more"; },
         {{"pkg/sub/b.txt", "pkg and more"}, {"pkg/a.txt", "<missing>"}}},
        {"a listed directory replaced after the move", true,
         [](const std::string& c) {
             fs::remove_all(c + "sub");
             fs::create_directories(c + "sub");
             std::ofstream(c + "sub/b.txt") << "other";
         },
         {{"pkg/sub/b.txt", "other"}, {"pkg/a.txt", "<missing>"}}},
        {"names that climb out with a backslash", true,
         [](const std::string& c) {
             std::ofstream(c + "..\\..\\victim.txt") << "climbs";
             std::ofstream(c + "sub/..\\..\\..\\zqokiv.db") << "climbs";
             std::ofstream(c + "sub\\b.txt") << "a name of the list";
         },
         {{"Windows/victim.txt", "victim"},
          {"Windows/zqokiv.db", "database"},
          {"zqokiv.db", "<missing>"},
          {"pkg/..\\..\\victim.txt", "climbs"},
          {"pkg/sub/..\\..\\..\\zqokiv.db", "climbs"},
          {"pkg/sub\\b.txt", "a name of the list"},
          {"pkg/a.txt", "<missing>"},
          {"pkg/sub/b.txt", "<missing>"}}},
        {"a listed file saved anew between the end's look and its act", true, nullptr,
         {{"pkg/a.txt", "user"}, {"pkg/sub/b.txt", "<missing>"}, {"pkg/sub/late.log", "late"}},
         zqtest::SaveAtRemoval::Moment::Before},
        {"a listed file saved anew once it went aside", true, nullptr,
         {{"pkg/a.txt", "user"}, {"pkg/sub/b.txt", "<missing>"}, {"pkg/a.txt.removing", "<missing>"}},
         zqtest::SaveAtRemoval::Moment::Aside},
        {"a listed file left aside by an end killed before its unlink", true,
         [](const std::string& c) { fs::rename(c + "a.txt", c + "a.txt.removing"); },
         {{"pkg/a.txt", "<missing>"}, {"pkg/a.txt.removing", "<missing>"}, {"pkg/sub/b.txt", "<missing>"}}},
        {"a listed file left aside beside a file that had its first working name", true,
         [](const std::string& c) {
             std::ofstream(c + "a.txt.removing") << "user";
             fs::rename(c + "a.txt", c + "a.txt.removing.1");
         },
         {{"pkg/a.txt", "<missing>"},
          {"pkg/a.txt.removing", "user"},
          {"pkg/a.txt.removing.1", "<missing>"},
          {"pkg/sub/b.txt", "<missing>"}}},
        {"without its list", false, nullptr,
         {{"Windows/zqokiv.aside.1/0/sub/late.log", "late"}, {"Windows/zqokiv.aside.1/0/a.txt", "pkg"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/pkg"));
        fs::remove_all(HostPath("drive_c/Windows/zqokiv.aside.1"));
        fs::remove(HostPath("drive_c/zqokiv.db"));
        write(HostPath("drive_c/Windows/victim.txt"), "victim");
        write(HostPath("drive_c/Windows/zqokiv.db"), "database");
        fs::create_directories(HostPath(copy + "sub"));
        WriteHostFile(copy + "a.txt", "pkg");
        WriteHostFile(copy + "sub/b.txt", "pkg");
        // A package's own file whose name ends like a working name.
        WriteHostFile(copy + "sub/c.txt.removing", "pkg");
        if (row.listed) {
            WriteHostFile("drive_c/Windows/zqokiv.aside/0.owned",
                          OwnedLine("a.txt", HostPath(copy + "a.txt")) + OwnedLine("sub", HostPath(copy + "sub")) +
                              OwnedLine("sub\\b.txt", HostPath(copy + "sub/b.txt")) +
                              OwnedLine("sub\\c.txt.removing", HostPath(copy + "sub/c.txt.removing")));
        }
        WriteHostFile(copy + "sub/late.log", "late");
        if (row.after != nullptr) row.after(HostPath(copy));
        WriteJournal(journal);

        std::optional<zqtest::SaveAtRemoval> save;
        if (row.savedAt) save.emplace("a.txt", *row.savedAt);
        EXPECT_EQ(JournalFile::Recover(), KIV_ERR_OK);
        EXPECT_TRUE(!save || save->Saved());
        save.reset();
        EXPECT_FALSE(fs::exists(HostPath("drive_c/Windows/zqokiv.jnl")));
        if (row.listed) {
            EXPECT_TRUE(JournalGone());
        }
        for (const auto& [path, content] : row.expected) EXPECT_EQ(Content("drive_c/" + path), content) << path;
    }
}

TEST_F(JournalRecoveryTest, CopiesThatCannotBePutBackAreKeptAndTheFailureReported) {
    // The file's directory is gone, so its copy has nowhere to go back to.
    WriteHostFile("drive_c/Windows/zqokiv.aside/0", "old");
    WriteJournal(Header() + Line({"F", "C:\\Windows\\zqokiv.aside\\0", "C:\\gone\\f.txt"}));
    EXPECT_EQ(JournalFile::Recover(), KIV_ERR_ROLLBACKFAIL);
    EXPECT_TRUE(JournalGone());
    EXPECT_EQ(Content("drive_c/Windows/zqokiv.aside.1/0"), "old");
}

TEST_F(JournalRecoveryTest, ASaveOfTheDatabaseKilledBeforeItsRenameLeavesNoTemporaryFile) {
    // A process id that no process holds (beyond the kernel's maximum).
    WriteHostFile("drive_c/Windows/zqokiv.db.99999999.3.tmp", "<KIVHeaderSet>\n<KIVHea");
    WriteHostFile("drive_c/Windows/zqokiv.db.bak", "the user's");
    const std::string ours = "drive_c/Windows/zqokiv.db." + std::to_string(getpid()) + ".0.tmp";
    WriteHostFile(ours, "a save under way");
    EXPECT_EQ(JournalFile::Recover(), KIV_ERR_OK);
    EXPECT_FALSE(fs::exists(HostPath("drive_c/Windows/zqokiv.db.99999999.3.tmp")));
    EXPECT_TRUE(fs::exists(HostPath("drive_c/Windows/zqokiv.db.bak")));
    EXPECT_TRUE(fs::exists(HostPath(ours)));
}

// The writer names only full drive paths and its own aside directory. A
// journal naming anything else would have recovery delete in whatever
// directory the process was started from (or empty another directory as
// if it were the aside one): it is not acted on, but kept for a look, and
// recovery fails, and with it the operation that took the lock.
TEST_F(JournalRecoveryTest, AJournalNamingPathsOutsideItsTransactionIsNotActedOn) {
    fs::create_directories(HostPath("outside"));
    struct Started {  // the process's current directory, given back
        fs::path directory = fs::current_path();
        ~Started() { fs::current_path(directory); }
    } started;
    fs::current_path(HostPath("outside"));
    std::string rooted = HostPath("outside/mine.txt");  // on the current drive, Z:
    std::replace(rooted.begin(), rooted.end(), '/', '\\');
    const std::string copy = "C:\\Windows\\zqokiv.aside\\0";
    const auto header = [](const std::string& aside) { return Line({"ZQOKIV-JOURNAL", "1", "-", aside}); };
    const struct Row {
        const char* name;
        std::string journal;
    } rows[] = {
        {"a relative step", Header() + Line({"R", "mine.txt"})},
        {"a step rooted without a drive", Header() + Line({"R", rooted})},
        {"a copy put back to a relative path", Header() + Line({"F", copy, "mine.txt"})},
        {"a move back to a relative path", Header() + Line({"M", "C:\\moved.txt", "mine.txt"})},
        {"the current directory as aside directory", header(".") + Line({"S"})},
        {"another directory as aside directory", header("C:\\Windows") + Line({"S"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("outside/mine.txt", "mine");
        WriteHostFile("drive_c/Windows/keep.txt", "kept");
        WriteHostFile("drive_c/Windows/zqokiv.aside/0", "old");
        WriteHostFile("drive_c/moved.txt", "moved");
        WriteJournal(row.journal);
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(JournalFile::Recover(), KIV_ERR_INTERNAL);
            EXPECT_EQ(Content("outside/mine.txt"), "mine");
            EXPECT_EQ(Content("drive_c/Windows/keep.txt"), "kept");
            EXPECT_EQ(Content("drive_c/Windows/zqokiv.aside/0"), "old");
            EXPECT_EQ(Content("drive_c/moved.txt"), "moved");
            EXPECT_EQ(Content("drive_c/Windows/zqokiv.jnl"), row.journal);
        }
        KIVResultList results;
        EXPECT_EQ(KIV::Query("x", results, nullptr), KIV_ERR_INTERNAL);
        EXPECT_EQ(Content("drive_c/Windows/zqokiv.jnl"), row.journal);
    }
}

TEST_F(JournalRecoveryTest, AJournalWithoutAWholeFirstLineChangedNothing) {
    WriteHostFile("drive_c/keep.txt", "mine");
    WriteJournal(Header().substr(0, 10));
    EXPECT_EQ(JournalFile::Recover(), KIV_ERR_OK);
    EXPECT_FALSE(fs::exists(HostPath("drive_c/Windows/zqokiv.jnl")));
    EXPECT_EQ(Content("drive_c/keep.txt"), "mine");
}

}  // namespace
