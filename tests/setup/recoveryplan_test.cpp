// The plan of a roll-back or a recovery, from a record and what the machine
// holds, without a run: which packages come off, which saved files come
// back and which stay, and what a killed run's recovery does.
#include "setup/recoveryplan.h"

#include "platform/directoryhandle.h"
#include "setup/filedigest.h"

#include "tests/testsupport/systemroot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kHttpd = "C:\\ZQ\\httpd.ini";
const std::string kUsers = "C:\\ZQ\\auth\\local.users";
const std::string kSaved = std::string(40, 'a');   // the copy's content
const std::string kWritten = std::string(40, 'b');  // what the run wrote
const std::string kUser = std::string(40, 'c');     // a later edit

// A replacing upgrade past its commit, with a whole copy of the previous
// product.
void MakeUpgradeRecord(RunRecord& record) {
    record.kind = "upgrade";
    record.step = "committed";
    record.previousCopy = "C:\\Windows\\Temp\\T5.prev";
    record.previousCopyWhole = 1;
    record.versionsBefore = {{"ondara-base", ""}, {"ondara-web", ""}};
    record.versionsCommitted = {{"ondara-base", "2.0"}, {"ondara-web", "2.0"}};
}

class NodeMarkTest : public zqtest::SystemRootTest {};

TEST(RecoveryPlanTest, TakesOffOnlyThePackagesStillAtTheVersionTheRunCommitted) {
    struct Row {
        const char* name;
        const char* kind;
        Pairs versionsNow;
        int copyWhole;
        std::vector<std::string> takenOff;
        Pairs versionsBefore;  // empty: none of them was installed
    };
    const std::vector<Row> rows = {
        {"both as committed", "upgrade", {{"ondara-base", "2.0"}, {"ondara-web", "2.0"}}, 1,
         {"ondara-base", "ondara-web"}, {}},
        // A roll-back killed after it put the previous product back: those
        // are the previous packages, never taken off again.
        {"the previous versions back", "upgrade", {{"ondara-base", "1.0"}, {"ondara-web", "1.0"}}, 1, {}, {}},
        {"one already off", "upgrade", {{"ondara-base", ""}, {"ondara-web", "2.0"}}, 1, {"ondara-web"}, {}},
        // Nothing to put back in their place: taking them off would leave
        // no product at all.
        {"no whole copy", "upgrade", {{"ondara-base", "2.0"}, {"ondara-web", "2.0"}}, 0, {}, {}},
        // An install is undone to no product at all, whatever stopped its
        // first roll-back; a package it found installed is not its own.
        {"an install", "install", {{"ondara-base", "2.0"}, {"ondara-web", "2.0"}}, 0, {"ondara-base", "ondara-web"},
         {}},
        {"an install whose first roll-back took one off", "install", {{"ondara-base", ""}, {"ondara-web", "2.0"}}, 0,
         {"ondara-web"}, {}},
        {"an install over a package it found", "install", {{"ondara-base", "2.0"}, {"ondara-web", "2.0"}}, 0,
         {"ondara-base"}, {{"ondara-base", ""}, {"ondara-web", "1.0"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunRecord record;
        MakeUpgradeRecord(record);
        record.kind = row.kind;
        if (record.kind == "install") record.previousCopy.clear();
        if (!row.versionsBefore.empty()) record.versionsBefore = row.versionsBefore;
        record.previousCopyWhole = row.copyWhole;
        MachineNow now;
        now.versions = row.versionsNow;
        const RecoveryPlan plan = PlanRollBack(record, now);
        EXPECT_EQ(RecoveryPlan::Action::RollBack, plan.action);
        EXPECT_EQ(row.takenOff, plan.packagesToTakeOff);
        EXPECT_EQ(row.copyWhole == 1, plan.putBackPreviousProduct);
    }
}

TEST(RecoveryPlanTest, PutsASavedFileBackOnlyOverWhatTheRunWrote) {
    struct Row {
        const char* name;
        int version;          // of the record: 1, the release before, marked no file before a write
        const char* written;  // nullptr: the run recorded no write
        std::string standing;
        bool putBack;
        bool named;     // left, and named with why
        bool copyKept;  // its saved copy stays for the user
    };
    const std::vector<Row> rows = {
        {"what the run wrote stands", 2, kWritten.c_str(), kWritten, true, false, false},
        {"nothing stands: the run removed it", 2, kWritten.c_str(), "-", true, false, false},
        {"edited after the run wrote it", 2, kWritten.c_str(), kUser, false, true, false},
        {"untouched by the run, edited later", 2, nullptr, kUser, false, true, false},
        {"untouched by the run, deleted later", 2, nullptr, "-", false, true, false},
        {"the run wrote it as it was", 2, kSaved.c_str(), kSaved, false, false, false},
        {"untouched and as it was", 2, nullptr, kSaved, false, false, false},
        {"a directory stands there", 2, kWritten.c_str(), "?", false, true, false},
        // Killed between its mark and the note of what it wrote: the run's
        // write and a later edit look alike, so both stay.
        {"the run was writing it, it changed", 2, kWritingMark, kUser, false, true, true},
        {"the run was about to write it, deleted later", 2, kWritingMark, "-", false, true, false},
        {"the run was about to write it, as it was", 2, kWritingMark, kSaved, false, false, false},
        // The release before wrote its marks at its steps, not before each
        // write: its rules hold for its record.
        {"release 1: no mark", 1, nullptr, kWritten, true, false, false},
        {"release 1: writing", 1, kWritingMark, kUser, true, false, false},
        {"release 1: nothing stands", 1, nullptr, "-", true, false, false},
        {"release 1: edited after the run wrote it", 1, kWritten.c_str(), kUser, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunRecord record;
        MakeUpgradeRecord(record);
        record.version = row.version;
        // Without a copy of the previous product: only the saved files'
        // own rule brings them back.
        record.previousCopyWhole = 0;
        record.savedFiles = {{kHttpd, "C:\\Windows\\Temp\\T2"}, {kUsers, "C:\\Windows\\Temp\\T3"}};
        if (row.written != nullptr) record.writtenFiles = {{kHttpd, row.written}};
        MachineNow now;
        now.savedFiles = {{kHttpd, row.standing}, {kUsers, kSaved}};
        now.savedCopies = {{kHttpd, kSaved}, {kUsers, kSaved}};
        const RecoveryPlan plan = PlanRollBack(record, now);
        EXPECT_EQ(row.putBack ? std::vector<std::string>{kHttpd} : std::vector<std::string>{}, plan.filesToPutBack);
        ASSERT_EQ(row.named ? 1u : 0u, plan.filesToLeave.size());
        if (row.named) {
            EXPECT_EQ(kHttpd, plan.filesToLeave[0].first);
        }
        EXPECT_EQ(row.copyKept ? std::vector<std::string>{kHttpd} : std::vector<std::string>{}, plan.copiesToKeep);
    }
}

// A file the run made (no saved copy) goes with the run's entries only
// while it holds what the run wrote.
TEST(RecoveryPlanTest, KeepsAFileTheRunMadeThatWasChangedSince) {
    struct Row {
        const char* name;
        std::string written;
        std::string standing;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"as the run wrote it", kWritten, kWritten, false},
        {"gone", kWritten, "-", false},
        {"edited after the run wrote it", kWritten, kUser, true},
        {"killed before the write, saved there since", kWritingMark, kUser, true},
        {"killed before the write, nothing there", kWritingMark, "-", false},
        {"a directory stands there", kWritten, "?", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunRecord record;
        MakeUpgradeRecord(record);
        record.kind = "install";
        record.writtenFiles = {{kHttpd, row.written}};
        MachineNow now;
        now.madeFiles = {{kHttpd, row.standing}};
        const RecoveryPlan plan = PlanRollBack(record, now);
        ASSERT_EQ(row.kept ? 1u : 0u, plan.madeFilesToKeep.size());
        if (row.kept) {
            EXPECT_EQ(kHttpd, plan.madeFilesToKeep[0].first);
        }
        EXPECT_TRUE(plan.filesToPutBack.empty());
    }
}

// Inside an entry the run made, only a node that is still the one the run
// made, holding what it left, goes; anything else stays, named with why.
TEST(RecoveryPlanTest, TakesFromAnEntryItMadeOnlyTheNodesItMade) {
    const std::string saved = "C:\\ZQ\\doc\\saved.txt";
    const std::string file = "100000 2049 11 " + kWritten;
    const std::string sameContentOtherNode = "100000 2049 12 " + kWritten;
    const std::string directory = "40000 2049 13 d";
    struct Row {
        const char* name;
        int journal;         // the record keeps the journal
        std::string noted;   // "" when the journal has no line for the node
        std::string standing;
        const char* why;     // "" when the node goes
    };
    const std::vector<Row> rows = {
        {"as the run made it", 1, file, file, ""},
        {"saved there since", 1, "", file, "this run did not make it"},
        {"edited since", 1, file, "100000 2049 11 " + kUser, "it changed after this run made it"},
        {"another node with the same name and content", 1, file, sameContentOtherNode,
         "it changed after this run made it"},
        {"a directory the run was making", 1, kWritingMark, directory, ""},
        {"a file the run was making", 1, kWritingMark, file, "this run was making it when it stopped"},
        {"a node that cannot be read", 1, "100000 2049 11 ?", "100000 2049 11 ?", "it changed after this run made it"},
        {"a record without the journal", 0, "", file, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunRecord record;
        record.kind = "install";
        record.madeNoted = row.journal;
        if (!row.noted.empty()) record.madeNodes = {{saved, row.noted}};
        MachineNow now;
        now.madeNodes = {{saved, row.standing}};
        const RecoveryPlan plan = PlanRollBack(record, now);
        if (*row.why == '\0') {
            EXPECT_TRUE(plan.madeNodesToKeep.empty());
            continue;
        }
        ASSERT_EQ(1u, plan.madeNodesToKeep.size());
        EXPECT_EQ(saved, plan.madeNodesToKeep[0].first);
        EXPECT_EQ(0u, plan.madeNodesToKeep[0].second.find(row.why)) << plan.madeNodesToKeep[0].second;
    }
}

// A file, or a saved copy, that cannot be read is neither "nothing there"
// nor "changed by someone else": the plan does nothing to it and stops.
TEST(RecoveryPlanTest, StopsAtAFileItCannotRead) {
    struct Row {
        const char* name;
        bool saved;           // a saved file (else one the run made)
        const char* written;  // nullptr: the run recorded no write
        std::string standing;
        std::string copy;     // the saved copy's mark
    };
    const std::vector<Row> rows = {
        {"a saved file the run wrote", true, kWritten.c_str(), kUnreadableMark, kSaved},
        {"a saved file the run was writing", true, kWritingMark, kUnreadableMark, kSaved},
        {"a saved file the run never wrote", true, nullptr, kUnreadableMark, kSaved},
        {"the saved copy of a file the run wrote", true, kWritten.c_str(), kWritten, kUnreadableMark},
        {"a file the run made", false, kWritten.c_str(), kUnreadableMark, ""},
    };
    for (const int version : {1, 2}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", record version " + std::to_string(version));
            RunRecord record;
            MakeUpgradeRecord(record);
            record.version = version;
            record.previousCopyWhole = 0;
            if (row.written != nullptr) record.writtenFiles = {{kHttpd, row.written}};
            MachineNow now;
            if (row.saved) {
                record.savedFiles = {{kHttpd, "C:\\Windows\\Temp\\T2"}};
                now.savedFiles = {{kHttpd, row.standing}};
                now.savedCopies = {{kHttpd, row.copy}};
            } else {
                now.madeFiles = {{kHttpd, row.standing}};
            }
            const RecoveryPlan plan = PlanRollBack(record, now);
            ASSERT_EQ(1u, plan.unreadable.size());
            EXPECT_EQ(kHttpd, plan.unreadable[0].first);
            EXPECT_TRUE(plan.filesToPutBack.empty());
            EXPECT_TRUE(plan.filesToLeave.empty());
            EXPECT_TRUE(plan.copiesToKeep.empty());
            ASSERT_EQ(row.saved ? 0u : 1u, plan.madeFilesToKeep.size());
        }
    }
}

TEST(RecoveryPlanTest, DecidesWhatTheRecoveryOfAKilledRunDoes) {
    using Action = RecoveryPlan::Action;
    struct Row {
        const char* name;
        const char* kind;
        const char* step;
        const char* recovery;
        Pairs versionsNow;
        bool onlySweep;
        Action action;
    };
    const Pairs unchanged = {{"ondara-base", ""}, {"ondara-web", ""}};
    const Pairs moved = {{"ondara-base", "2.0"}, {"ondara-web", ""}};
    const std::vector<Row> rows = {
        {"changed nothing yet", "prepare", "started", "", {}, false, Action::Sweep},
        {"a bundle's journal finished it", "bundle", "packages", "", {}, false, Action::Sweep},
        {"an uninstall", "uninstall", "removing", "", {}, false, Action::FinishUninstall},
        {"an uninstall with nothing left", "uninstall", "removed", "", {}, true, Action::Sweep},
        {"before the packages", "upgrade", "prepared", "", unchanged, false, Action::RollBack},
        {"inside the commit, undone", "upgrade", "packages", "", unchanged, false, Action::RollBack},
        {"inside the commit, completed", "upgrade", "packages", "", moved, false, Action::Complete},
        {"past the commit", "install", "completion", "", unchanged, false, Action::Complete},
        // A decision recorded before a second kill holds, whatever the
        // package database looks like since.
        {"decided to roll back", "upgrade", "committed", "rollback", moved, false, Action::RollBack},
        {"decided to complete", "upgrade", "packages", "complete", unchanged, false, Action::Complete},
        // A failed install whose own roll-back did not finish: its record
        // at the completion step is rolled back, never completed.
        {"an install's unfinished roll-back", "install", "completion", "rollback", moved, false, Action::RollBack},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunRecord record;
        MakeUpgradeRecord(record);
        record.kind = row.kind;
        record.step = row.step;
        record.recovery = row.recovery;
        MachineNow now;
        now.versions = row.versionsNow;
        EXPECT_EQ(row.action, PlanRecovery(record, now, row.onlySweep).action);
    }
}

TEST(RecoveryPlanTest, TheRunCommittedThePackagesWhoseVersionMoved) {
    RunRecord record;
    record.versionsBefore = {{"ondara-base", "1.0"}, {"ondara-web", ""}, {"ondara-help", "1.0"}};
    MachineNow now;
    now.versions = {{"ondara-base", "2.0"}, {"ondara-web", "2.0"}, {"ondara-help", "1.0"}};
    EXPECT_EQ((Pairs{{"ondara-base", "2.0"}, {"ondara-web", "2.0"}}), CommittedVersions(record, now));
    now.versions = {{"ondara-base", ""}, {"ondara-web", ""}, {"ondara-help", "1.0"}};
    EXPECT_EQ(Pairs{}, CommittedVersions(record, now));
}

// What the mark of a node the run made tells apart: the node itself and
// what it holds. A node put in its place, even one of the same name and
// content, is another.
TEST_F(NodeMarkTest, TellsTheNodeTheRunMadeFromAnyOther) {
    namespace fs = std::filesystem;
    const std::string path = "C:\\ZQ\\doc\\a.txt";
    struct Row {
        const char* name;
        std::function<void(const std::string& host)> change;
        bool asMade;
    };
    const std::vector<Row> rows = {
        {"untouched", [](const std::string&) {}, true},
        {"rewritten in place", [this](const std::string&) { WriteHostFile("drive_c/ZQ/doc/a.txt", "the user's"); },
         false},
        {"replaced by a node of the same content",
         [this](const std::string& host) {
             WriteHostFile("drive_c/ZQ/doc/a.new", "by the run");
             fs::rename(host + ".new", host + ".txt");
         },
         false},
        {"removed", [](const std::string& host) { fs::remove(host + ".txt"); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(HostPath("drive_c/ZQ/doc"));
        WriteHostFile("drive_c/ZQ/doc/a.txt", "by the run");
        const std::string made = NodeMark(path);
        row.change(HostPath("drive_c/ZQ/doc/a"));
        EXPECT_EQ(row.asMade, IsNodeAsMade(made, NodeMark(path))) << made << " / " << NodeMark(path);
        fs::remove_all(HostPath("drive_c/ZQ"));
    }
    EXPECT_EQ("-", NodeMark(path));
    fs::create_directories(HostPath("drive_c/ZQ/doc"));
    const std::string directory = NodeMark("C:\\ZQ\\doc");
    EXPECT_EQ(" d", directory.substr(directory.size() - 2));
}

// The check before a made node is removed reads it through the directory
// it holds: a directory renamed away since and another put at its path,
// holding a node of the same name and content, is not what it looks at.
TEST_F(NodeMarkTest, ReadsTheNodeThroughTheHeldDirectory) {
    namespace fs = std::filesystem;
    fs::create_directories(HostPath("drive_c/ZQ/doc"));
    WriteHostFile("drive_c/ZQ/doc/a.txt", "by the run");
    const std::string made = NodeMark("C:\\ZQ\\doc\\a.txt");
    zqplat::DirectoryHandle held;
    ASSERT_EQ(0, held.Open("C:\\ZQ\\doc"));
    fs::rename(HostPath("drive_c/ZQ/doc"), HostPath("drive_c/ZQ/moved"));
    fs::create_directories(HostPath("drive_c/ZQ/doc"));
    WriteHostFile("drive_c/ZQ/doc/a.txt", "by the run");
    EXPECT_TRUE(IsNodeAsMade(made, zqsetup::NodeMarkAt(held.Descriptor(), "a.txt")));
    EXPECT_FALSE(IsNodeAsMade(made, NodeMark("C:\\ZQ\\doc\\a.txt")));
    EXPECT_EQ("-", zqsetup::NodeMarkAt(held.Descriptor(), "b.txt"));
}

// A file past what 32 bits count is digested over every byte, read in
// blocks: a sparse file costs no disk. The digest is sha1sum's of the same
// bytes (2^31 + 4096 zero bytes, then "past two GiB\n").
TEST_F(NodeMarkTest, DigestsAFilePastTwoGibibytesWhole) {
    namespace fs = std::filesystem;
    const std::string expected = "462a9f799fcca3d041c5a7feb6d1c68bc4a916ad";
    fs::create_directories(HostPath("drive_c/ZQ"));
    {
        std::ofstream out(HostPath("drive_c/ZQ/big.bin"), std::ios::binary);
        out.seekp((int64_t{1} << 31) + 4096);
        out << "past two GiB\n";
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ((int64_t{1} << 31) + 4096 + 13, static_cast<int64_t>(fs::file_size(HostPath("drive_c/ZQ/big.bin"))));
    EXPECT_EQ(expected, FileMark("C:\\ZQ\\big.bin"));
}

}  // namespace

namespace {

// One rule for "inside an entry the run did not find": exact text, whole
// parts, the entry itself included; an entry the run found is none.
TEST(RecoveryPlanTest, ANodeIsInAnEntryTheRunMadeByOneExactRule) {
    RunRecord record;
    record.target = "C:\\ZQ";
    record.madeNoted = 1;
    record.existingNoted = 1;
    record.listedEntries = {"C:\\ZQ\\auth", "C:\\ZQ\\doc", "C:\\Windows\\zqokiv.log"};
    record.existingEntries = {"C:\\ZQ\\doc", "C:\\ZQ\\doc\\mine"};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"C:\\ZQ\\auth", "C:\\ZQ\\auth"},
        {"C:\\ZQ\\auth\\local.users", "C:\\ZQ\\auth"},
        {"C:\\ZQ\\authx\\local.users", ""},        // a sibling sharing the prefix
        {"C:\\zq\\AUTH\\local.users", ""},         // another spelling is another path
        {"C:\\ZQ\\doc\\new.txt", "C:\\ZQ\\doc"},   // new below an entry it found
        {"C:\\ZQ\\doc\\mine", ""},                 // found there
        {"C:\\Windows\\zqokiv.log", ""},           // outside the target
        {"C:\\ZQ", ""},
    };
    for (const auto& [path, entry] : rows) EXPECT_EQ(entry, MadeEntryOf(record, path)) << path;
    EXPECT_TRUE(LiesBelow("C:\\ZQ\\a", "C:\\ZQ\\"));
    EXPECT_FALSE(LiesBelow("C:\\ZQ\\", "C:\\ZQ"));
    record.madeNoted = 0;
    EXPECT_EQ("", MadeEntryOf(record, "C:\\ZQ\\auth"));
}

}  // namespace
