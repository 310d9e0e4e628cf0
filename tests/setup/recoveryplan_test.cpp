// The plan of a roll-back or a recovery, from a record and what the machine
// holds, without a run: which packages come off, which saved files come
// back and which stay, and what a killed run's recovery does.
#include "setup/recoveryplan.h"

#include <gtest/gtest.h>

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
        const char* written;  // nullptr: the run recorded no write
        std::string standing;
        bool putBack;
        bool named;  // left, and named with why
    };
    const std::vector<Row> rows = {
        {"what the run wrote stands", kWritten.c_str(), kWritten, true, false},
        {"the run was writing it", kWritingMark, kUser, true, false},
        {"nothing stands: the run removed it", kWritten.c_str(), "-", true, false},
        {"edited after the run wrote it", kWritten.c_str(), kUser, false, true},
        {"untouched by the run, edited later", nullptr, kUser, false, true},
        {"the run wrote it as it was", kSaved.c_str(), kSaved, false, false},
        {"untouched and as it was", nullptr, kSaved, false, false},
        {"a directory stands there", kWritten.c_str(), "?", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunRecord record;
        MakeUpgradeRecord(record);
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

}  // namespace
