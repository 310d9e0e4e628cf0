// The explorer (explorer.h) run as a test: for each kind of run, a seeded
// sample of its trials, or the whole space of them.
//
//   ZQ_EXPLORER_SEED=<n>       the sample's seed (default 1)
//   ZQ_EXPLORER_SAMPLE=<n>     trials per kind (default 8); "all" for every one
//   ZQ_EXPLORER_TRIAL=<spec>   that one trial alone (a failure names its spec)
//   ZQ_EXPLORER_ACTIONS=<list> the user actions tried, by name (default: each
//                              one alone, none and all together between the
//                              runs, and "live": all four while the disturbed
//                              run is held at one of its points)
//   ZQ_EXPLORER_FAULTS=<list>  the faults tried, by name (default: all)
//   ZQ_EXPLORER_SHARD=<i>/<n>  the i-th of n interleaved parts of the trials
//   ZQ_EXPLORER_REPORT=<file>  appends "spec<TAB>pass|fail|skip<TAB>exit codes and notes<TAB>problems"
//                              per trial
//   ZQ_EXPLORER_KEEP=1         keeps the machines (under /dev/shm/zqexplorer.*)
//   ZQ_EXPLORER_KNOWN=1        samples the classes listed as known failures too
// scripts/explore.sh runs the whole space in parallel and prints its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/setup/explorer.h"

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0' ? fallback : std::string(value);
}

std::set<std::string> ListOf(const std::string& text) {
    std::set<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) items.insert(item);
    }
    return items;
}

// Kinds, or classes (kind/fault, or kind/fault/action[/other]) the seeded
// sample leaves out while their faults are open; the whole space still runs
// them, and ZQ_EXPLORER_KNOWN=1 samples them too. Each line is a fault of
// setup.exe's undo that the widened explorer found; empty it as they are
// mended.
const std::set<std::string>& KnownFailing() {
    // None at present: a class that fails is listed here, with why, until
    // it is mended.
    static const std::set<std::string> classes = {};
    return classes;
}

// Trials that once found a fault of the undo, run in every seeded sample
// besides the drawn ones: each names the fault it found.
const std::vector<std::string>& Pinned() {
    static const std::vector<std::string> trials = {
        // A settings file the user edited while the run was held, after
        // the run's own write of it, was taken for the run's at the package
        // step and put back over by the roll-back.
        "keep/kill@39/all@36/other",
        // The same for a settings file the run had only saved, its own
        // roll-back after an I/O error that lasts. (A trial names its
        // change point by number: a change of the run's change list moves
        // these, and they must be chosen again from the explorer.)
        "keep/eio-on@44/all@28",
        // The same for a settings file the user edited between the package
        // step's two calls, which no package carries.
        "keep/recovery-busy@45+17/all@39",
        // A recovery that could not delete a saved copy said it finished,
        // and the same process's own run recorded itself over the copy.
        "keep/recovery-eio@101+74/all",
        // A roll-back killed between a put-back's copy and its rename left
        // the copy's sibling, which every later roll-back took for someone
        // else's and stopped at.
        "new-same/rollback-kill@148+188/all@144",
        // A roll-back killed while it deleted the copy of the previous
        // product (after putting it back) was taken for one past the
        // commit and "completed" without its working install.ini.
        "new-same/rollback-kill@234+400/all/other",
        // A file the user deleted while the run copied the previous product
        // aside made the copy, and the run, fail.
        "new-same/enospc-once@259/all@62/other",
        // The recovery of a killed uninstall whose record could not be
        // written said the killed run was finished, and its own run then
        // dropped the record with the rest of the removal undone.
        "uninstall/recovery-eio@50+8/all",
        // A replacing upgrade into another directory that could not remove
        // the old directory's VERSION said it succeeded, leaving the old
        // directory looking installed.
        "new-other/eio-once@186/all/other",
        // The roll-back of a keep-settings upgrade emptied the upgrade
        // directory the run made and left it, yet said it finished.
        "keep/eio-once@36/all",
        // A language file the completion could not write went unsaid: the
        // product lacked it with nothing naming it.
        "install/recovery-eio@51+17/all@31",
        // A keep-settings upgrade stopped between making its upgrade
        // directory and recording it (killed, or its record unwritable)
        // left the directory to no run: the recovery knew nothing of it.
        "keep/kill@35/all@24/other",
        "keep/eio-on@35/all",
        // A -new into another directory whose completion failed, killed as
        // its roll-back began putting back the previous shortcuts: what the
        // completion replaced lived only in the killed process, and the
        // recovery left shortcuts and registry values naming the removed
        // directory.
        "new-other-app/rollback-kill@214+217/all/other",
        // A -new into the same directory whose roll-back was killed between
        // a put-back's sibling and its rename: the recovery, which leaves
        // the completion's file that stands there, left the sibling too.
        "new-same/rollback-kill@237+314/all/other",
        // The empty copy directory of a run killed as it made it, whose
        // removal failed in the recovery: taken for another's, it was
        // forgotten and left for good.
        "new-same/recovery-enospc@23+4/all@21/other",
    };
    return trials;
}

std::vector<unsigned> ActionsTried() {
    const std::set<std::string> names = ListOf(EnvOr("ZQ_EXPLORER_ACTIONS", ""));
    std::vector<unsigned> actions;
    for (const auto& [bits, name] : explorer::ActionNames()) {
        if (names.empty() || names.count(name) != 0) actions.push_back(bits);
    }
    if (names.empty() || names.count(explorer::kLiveActions) != 0) actions.push_back(explorer::kLive);
    return actions;
}

// The name gtest gives a kind's test.
std::string TestName(const char* kind) {
    std::string name = kind;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class ExplorerTest : public ::testing::TestWithParam<const char*> {};

// Every trial of the kind that the sample selects leaves a true result and
// a whole machine, with the user's actions kept.
TEST_P(ExplorerTest, EveryDisturbedRunIsFinishedByTheNextOnes) {
    const explorer::Kind& kind = *explorer::FindKind(GetParam());
    const std::string single = EnvOr("ZQ_EXPLORER_TRIAL", "");
    std::optional<explorer::Trial> only;
    if (!single.empty()) {
        only = explorer::ParseTrial(single);
        ASSERT_TRUE(only.has_value()) << "not a trial: " << single;
        if (only->kind != &kind) GTEST_SKIP() << "ZQ_EXPLORER_TRIAL names another kind";
    }

    explorer::Explorer x;
    const explorer::Reference reference = explorer::Probe(x, kind);
    if (HasFailure()) return;

    std::vector<explorer::Trial> trials;
    const std::string sample = EnvOr("ZQ_EXPLORER_SAMPLE", "8");
    const unsigned long seed = std::stoul(EnvOr("ZQ_EXPLORER_SEED", "1"));
    if (only) {
        trials.push_back(*only);
    } else {
        const std::set<std::string> faults = ListOf(EnvOr("ZQ_EXPLORER_FAULTS", ""));
        for (const explorer::Trial& trial : explorer::TrialsOf(kind, reference, ActionsTried())) {
            if (!faults.empty() && faults.count(explorer::NameOf(trial.fault).name) == 0) continue;
            trials.push_back(trial);
        }
        // Seeded order in the whole space too: a run cut short has still
        // sampled every class evenly.
        std::mt19937_64 random(seed ^ std::hash<std::string>()(kind.name));
        std::shuffle(trials.begin(), trials.end(), random);
        if (sample != "all") {
            const bool known = EnvOr("ZQ_EXPLORER_KNOWN", "") == "1";
            std::vector<explorer::Trial> open;
            for (const explorer::Trial& trial : trials) {
                const std::string klass = std::string(kind.name) + "/" + explorer::NameOf(trial.fault).name;
                if (known || (KnownFailing().count(kind.name) == 0 && KnownFailing().count(klass) == 0 &&
                              KnownFailing().count(trial.Class()) == 0)) {
                    open.push_back(trial);
                }
            }
            open.resize(std::min(open.size(), static_cast<size_t>(std::stoul(sample))));
            trials = open;
            for (const std::string& spec : Pinned()) {
                const std::optional<explorer::Trial> pinned = explorer::ParseTrial(spec);
                ASSERT_TRUE(pinned.has_value()) << "not a trial: " << spec;
                if (pinned->kind == &kind) trials.push_back(*pinned);
            }
        }
        const std::string shard = EnvOr("ZQ_EXPLORER_SHARD", "");
        if (!shard.empty()) {
            const size_t part = std::stoul(shard.substr(0, shard.find('/')));
            const size_t parts = std::stoul(shard.substr(shard.find('/') + 1));
            std::vector<explorer::Trial> mine;
            for (size_t i = 0; i < trials.size(); ++i) {
                if (i % parts == part) mine.push_back(trials[i]);
            }
            trials = mine;
        }
    }

    std::ofstream report;
    const std::string reportFile = EnvOr("ZQ_EXPLORER_REPORT", "");
    if (!reportFile.empty()) report.open(reportFile, std::ios::app);
    std::map<std::string, int> failedClasses;
    int failed = 0;
    int skipped = 0;
    for (size_t i = 0; i < trials.size(); ++i) {
        const explorer::Trial& trial = trials[i];
        const std::string directory = x.Work() + "/trial";
        explorer::TrialRun run(x, trial, reference, directory);
        const std::vector<std::string> problems = run.Go();
        std::string notes = run.Exits();
        for (const std::string& note : run.Notes()) notes += (notes.empty() ? "" : "; ") + note;
        const bool skip = notes.find("never reached") != std::string::npos;
        if (skip) ++skipped;
        std::string why;
        for (const std::string& problem : problems) why += (why.empty() ? "" : "; ") + problem;
        if (report.is_open()) {
            report << run.Spec() << '\t' << (problems.empty() ? (skip ? "skip" : "pass") : "fail") << '\t'
                   << notes << '\t' << why << '\n';
            report.flush();
        }
        if (!problems.empty()) {
            ++failed;
            ++failedClasses[trial.Class()];
            std::string logs = run.Logs();
            if (logs.size() > 6000) logs = "..." + logs.substr(logs.size() - 6000);
            ADD_FAILURE() << "trial " << run.Spec() << " failed"
                          << (notes.empty() ? "" : " (" + notes + ")") << ":\n  - " << [&] {
                                 std::string text;
                                 for (const std::string& p : problems) text += (text.empty() ? "" : "\n  - ") + p;
                                 return text;
                             }()
                          << "\nreproduce: ZQ_EXPLORER_TRIAL='" << run.Spec()
                          << "' build/tests/setup_tests --gtest_filter='Kinds/ExplorerTest.*/" << TestName(kind.name)
                          << "'\n"
                          << logs;
            if (EnvOr("ZQ_EXPLORER_KEEP", "") == "1") {
                std::error_code ignored;
                std::filesystem::rename(directory, x.Work() + "/failed-" + std::to_string(i), ignored);
            }
        }
    }
    std::printf("explorer %s: %zu change points%s, %zu trials, %d failed, %d not reached\n", kind.name,
                reference.changes.size(), reference.changePoints ? "" : " (older step hooks)", trials.size(), failed,
                skipped);
    for (const auto& [klass, count] : failedClasses) std::printf("  failed %s: %d\n", klass.c_str(), count);
}

std::vector<const char*> KindNames() {
    std::vector<const char*> names;
    for (const explorer::Kind& kind : explorer::Kinds()) names.push_back(kind.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExplorerTest, ::testing::ValuesIn(KindNames()),
                         [](const ::testing::TestParamInfo<const char*>& row) { return TestName(row.param); });

}  // namespace
