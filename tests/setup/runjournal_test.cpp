// The undo journal beside a run's record: what it reads back, what a kill
// or a hand leaves of it, and the record that no longer grows with the
// nodes the run makes.
#include "setup/runjournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "setup/runrecord.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Line = RunJournal::Line;

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kMark = "n1 d";

class RunJournalTest : public zqtest::SystemRootTest {
protected:
    std::string JournalHost() const { return RootPath() + "/drive_c/Windows/odxsetup.jnl"; }
    std::string RoomHost() const { return RootPath() + "/drive_c/Windows/odxsetup.room"; }

    // A journal of one change made whole and one whose line after never came.
    void WriteTwoChanges() const {
        RunJournal journal;
        ASSERT_EQ(0, journal.Begin(kId));
        for (const Line& line : {Line{"made", "C:\\ZQ\\auth", "*"}, Line{"made", "C:\\ZQ\\auth", kMark},
                                 Line{"wrote", "C:\\ZQ\\httpd.ini", "*"}}) {
            ASSERT_EQ(0, journal.Append(line, true));
        }
    }

    RunJournal::Loaded Read(Pairs& made, Pairs& written, std::string* why = nullptr) const {
        std::vector<Line> lines;
        const RunJournal::Loaded loaded = RunJournal::Load(kId, lines, why);
        ReplayJournal(lines, made, written);
        return loaded;
    }
};

TEST_F(RunJournalTest, TheLastLineOfANodeGivesItsMark) {
    RunJournal journal;
    ASSERT_EQ(0, journal.Begin(kId));
    const std::vector<Line> lines = {
        {"made", "C:\\ZQ\\doc", "*"},           {"made", "C:\\ZQ\\doc\\a", "*"},
        {"made", "C:\\ZQ\\doc", kMark},         {"made", "C:\\ZQ\\doc\\a", "n2 " + std::string(40, 'a')},
        {"made", "C:\\ZQ\\doc\\gone", "*"},     {"made", "C:\\ZQ\\doc\\gone", "-"},
        {"wrote", "C:\\ZQ\\httpd.ini", "*"},    {"wrote", "C:\\ZQ\\httpd.ini", std::string(40, 'b')},
        {"made", "C:\\ZQ\\doc\\a|b", "*"}};
    for (const Line& line : lines) ASSERT_EQ(0, journal.Append(line, false));
    journal.Close();

    Pairs made;
    Pairs written;
    ASSERT_EQ(RunJournal::Loaded::Whole, Read(made, written));
    // Parents before what lies in them; a node with nothing left is none.
    EXPECT_EQ((Pairs{{"C:\\ZQ\\doc", kMark}, {"C:\\ZQ\\doc\\a", "n2 " + std::string(40, 'a')},
                     {"C:\\ZQ\\doc\\a|b", "*"}}),
              made);
    EXPECT_EQ((Pairs{{"C:\\ZQ\\httpd.ini", std::string(40, 'b')}}), written);
}

// Only the last line may be cut (the kill came while it was written, before
// its change); any other damage, or a journal of another run, is not read.
TEST_F(RunJournalTest, ACutLastLineIsDroppedAndAnyOtherDamageDistrusted) {
    struct Row {
        const char* name;
        std::function<std::string(const std::string&)> damage;
        const char* why;  // nullptr: read whole
        size_t madeLeft;
    };
    const std::vector<Row> rows = {
        {"cut inside the last line", [](const std::string& t) { return t.substr(0, t.size() - 5); }, nullptr, 1},
        {"the last line's end lost", [](const std::string& t) { return t.substr(0, t.size() - 1); }, nullptr, 1},
        {"a middle line changed",
         [](std::string t) { return t.replace(t.find("C:\\ZQ\\auth"), 10, "C:\\ZQ\\data"); },
         "a line of its journal does not match its check", 0},
        {"a middle line dropped",
         [](const std::string& t) {
             const size_t second = t.find('\n') + 1;
             return t.substr(0, second) + t.substr(t.find('\n', second) + 1);
         },
         nullptr, 1},
        {"another run's",
         [this](const std::string& t) {
             RunJournal other;
             EXPECT_EQ(0, other.Begin(std::string(32, 'f')));
             other.Close();
             return zqtest::ReadHostFile(JournalHost()) + t.substr(t.find('\n') + 1);
         },
         "its journal is not that of its run", 0},
        {"no line naming the run", [](const std::string& t) { return t.substr(t.find('\n') + 1); },
         "its journal is not that of its run", 0},
        {"empty", [](const std::string&) { return std::string(); }, "its journal does not name its run", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteTwoChanges();
        WriteHostFile("drive_c/Windows/odxsetup.jnl", row.damage(zqtest::ReadHostFile(JournalHost())));
        Pairs made;
        Pairs written;
        std::string why;
        const RunJournal::Loaded loaded = Read(made, written, &why);
        if (row.why == nullptr) {
            EXPECT_EQ(RunJournal::Loaded::Whole, loaded) << why;
            EXPECT_EQ(row.madeLeft, made.size());
        } else {
            EXPECT_EQ(RunJournal::Loaded::Untrusted, loaded);
            EXPECT_EQ(row.why, why);
        }
    }
    fs::remove(JournalHost());
    Pairs made;
    Pairs written;
    EXPECT_EQ(RunJournal::Loaded::None, Read(made, written));
}

// A recovering run carries the journal on: what the kill cut goes before
// the first line it adds, which would otherwise follow a bad line.
TEST_F(RunJournalTest, ACarriedOnJournalLosesItsCutLine) {
    WriteTwoChanges();
    const std::string text = zqtest::ReadHostFile(JournalHost());
    WriteHostFile("drive_c/Windows/odxsetup.jnl", text.substr(0, text.size() - 3));
    Pairs made;
    Pairs written;
    ASSERT_EQ(RunJournal::Loaded::Whole, Read(made, written));
    std::vector<Line> keep;
    for (const auto& [path, mark] : made) keep.push_back({"made", path, mark});
    RunJournal journal;
    ASSERT_EQ(0, journal.Begin(kId, keep));
    ASSERT_EQ(0, journal.Append({"made", "C:\\ZQ\\auth", "-"}, true));
    made.clear();
    std::string why;
    EXPECT_EQ(RunJournal::Loaded::Whole, Read(made, written, &why)) << why;
    EXPECT_EQ(Pairs{}, made);
    EXPECT_EQ(Pairs{}, written);
}

// The room held for the record grows before the journal outgrows its
// share; where it cannot grow, the line is refused and not written.
TEST_F(RunJournalTest, TheRoomGrowsAheadOfTheJournalOrTheLineIsRefused) {
    ASSERT_EQ(0, RunRecord::ReserveRoom());
    const auto room = [this] { return fs::file_size(RoomHost()); };
    const uintmax_t before = room();
    RunJournal journal;
    ASSERT_EQ(0, journal.Begin(kId));
    const Line line{"made", "C:\\ZQ\\doc\\" + std::string(200, 'x'), "*"};
    uint64_t written = 0;
    while (written < 2 * RunJournal::kRoomStep) {
        ASSERT_EQ(0, journal.Append(line, false));
        written += 220;
    }
    EXPECT_GE(room(), before + RunJournal::kRoomStep);
    EXPECT_GE(room() + fs::file_size(JournalHost()), before + written);

    // Given up (the disk filled): the next growth finds no room to add to.
    RunRecord::ReleaseRoom();
    int refused = 0;
    for (int i = 0; i < 4000 && refused == 0; ++i) refused = journal.Append(line, false);
    EXPECT_EQ(ENOENT, refused);
    journal.Close();
    const std::string text = zqtest::ReadHostFile(JournalHost());
    EXPECT_EQ('\n', text.back());
    Pairs made;
    Pairs none;
    EXPECT_EQ(RunJournal::Loaded::Whole, Read(made, none));
}

// The record names the run, not its nodes: with more nodes than the
// record's reader would take as lines of its own, it stays small and is
// read whole, the nodes coming from the journal.
TEST_F(RunJournalTest, TheRecordStaysSmallWhateverTheRunMakes) {
    ASSERT_EQ(0, RunRecord::ReserveRoom());
    RunRecord written;
    written.active = true;
    written.pid = 42;
    written.runId = kId;
    written.kind = "install";
    written.step = "packages";
    written.target = "C:\\ZQ";
    ASSERT_EQ(0, written.Save());
    ASSERT_EQ(0, written.BeginJournal());
    const size_t count = 40000;
    std::vector<Line> lines;
    for (size_t i = 0; i < count; ++i) {
        lines.push_back({"made", "C:\\ZQ\\doc\\" + std::string(100, 'n') + std::to_string(i), "*"});
    }
    ASSERT_EQ(0, written.Note(lines, true));
    ASSERT_EQ(0, written.Save());
    written.CloseJournal();
    EXPECT_LT(fs::file_size(RootPath() + "/drive_c/Windows/odxsetup.run"), 4096u);

    RunRecord read;
    std::string why;
    ASSERT_EQ(RunRecord::Loaded::Whole, read.Load(&why)) << why;
    EXPECT_EQ(count, read.madeNodes.size());
    EXPECT_EQ(lines.back().path, read.madeNodes.back().first);

    // A record whose journal was changed by a hand is not acted on.
    std::string text = zqtest::ReadHostFile(JournalHost());
    text.replace(text.find("C:\\ZQ\\doc"), 9, "C:\\ZQ\\dod");
    WriteHostFile("drive_c/Windows/odxsetup.jnl", text);
    RunRecord distrusted;
    EXPECT_EQ(RunRecord::Loaded::Untrusted, distrusted.Load(&why));
    EXPECT_EQ("a line of its journal does not match its check", why);
}

}  // namespace
