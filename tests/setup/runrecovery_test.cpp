// Whole runs of setup.exe killed at the steps of a new install, a
// keep-settings upgrade and an uninstall (kill -9 and SIGTERM, and inside the
// package manager's commit), each followed by the next run: that run finishes
// the killed one (rolls it back or completes it) and leaves a whole machine.
// Also the failures that used to leave state behind: a failed install into a
// directory holding the user's httpd.ini, and an uninstall whose install.ini
// lists no packages.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/setup/registryview.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";
const std::vector<std::string> kProductPackages = {"odxplugin",       "ondara-base", "ondara-examples",
                                                   "ondara-help",     "ondara-service", "ondara-web"};
const std::string kNotes = "the user's notes\r\n";
const std::string kUserHttpd = "[httpd settings]\r\nPortNumber=9999\r\n; the user's own comment\r\nTheme=dark\r\n";

// One emulated machine with the medium, another application's package and
// the user's files in C:\Data; made fresh for each row.
class Machine {
public:
    Machine() {
        setuptest::MakeMedium(Medium());
        fs::create_directories(OnC("Data"));
        setuptest::WriteFile(OnC("Data/notes.txt"), kNotes);
        EXPECT_EQ(0, Kivtool({"set-registry", "OTHERROOT", "C:\\Other"}));
        const std::string other = uninstalltest::BuildPackage(
            root_.Path() + "/work", {"other-app", true, {}, {{"bin/other.txt", "other"}}, "C:\\Other"});
        EXPECT_EQ(0, Kivtool({"install", other}));
    }

    std::string OnC(const std::string& relative) const { return root_.Path() + "/drive_c/" + relative; }
    std::string Medium() const { return root_.Path() + "/medium"; }
    std::string TempDir() const { return OnC("Windows/Temp"); }
    std::string ServiceLog() const { return root_.Path() + "/service.log"; }

    // setup.exe -s with the arguments; crash names ZQ_SETUP_CRASH_AT (or,
    // with a number, ZQ_KIV_CRASH_AT).
    setuptest::ChildResult Setup(std::vector<std::string> arguments, std::map<std::string, std::string> env = {}) {
        return Start(std::move(arguments), std::move(env)).Finish();
    }

    // Setup without waiting for its end.
    setuptest::RunningChild Start(std::vector<std::string> arguments, std::map<std::string, std::string> env = {}) {
        arguments.insert(arguments.begin(), "-s");
        env["ZQ_SYSTEM_ROOT"] = root_.Path();
        env["ZQ_TEST_SERVICE_LOG"] = ServiceLog();
        env.emplace("LC_ALL", "");
        env.emplace("LANG", "C.UTF-8");
        return setuptest::StartChild(Medium() + "/setup.exe", arguments, env);
    }

    std::string Path() const { return root_.Path(); }

    int Kivtool(const std::vector<std::string>& arguments, std::string* out = nullptr) const {
        return setuptest::Kivtool(arguments, out);
    }
    std::vector<std::string> Packages() const { return setuptest::KivtoolPackages(); }
    std::string Root() const { return setuptest::KivtoolRoot(); }

    // Everything a run leaves that is no one's: its record, working files in
    // Temp (logs are the user's to read) and replacement temporaries.
    std::vector<std::string> Debris() const {
        std::vector<std::string> found;
        if (fs::exists(OnC("Windows/odxsetup.run"))) found.push_back("odxsetup.run");
        for (const auto& entry : fs::directory_iterator(TempDir())) {
            const std::string name = entry.path().filename();
            if (name.rfind("odxinstall", 0) != 0) found.push_back("Temp/" + name);
        }
        for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
            const std::string name = entry.path().filename();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(entry.path());
        }
        return found;
    }

    std::string LastServiceCall() const {
        std::string text = zqtest::ReadHostFile(ServiceLog());
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }

private:
    zqtest::TempSystemRoot root_;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

std::vector<std::string> Without(std::vector<std::string> names, const std::string& name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    return names;
}

// The machine after the run that followed a killed one: the product whole
// or absent, the other application and the user's files untouched, nothing
// left of the killed run.
void ExpectWholeMachine(Machine& machine, bool installed) {
    EXPECT_EQ(0, machine.Kivtool({"verify"}));
    const std::vector<std::string> packages = machine.Packages();
    EXPECT_EQ(installed ? kProductPackages : std::vector<std::string>{}, Without(packages, "other-app"));
    EXPECT_NE(std::find(packages.begin(), packages.end(), "other-app"), packages.end());
    EXPECT_EQ("other", zqtest::ReadHostFile(machine.OnC("Other/bin/other.txt")));
    EXPECT_EQ(installed, zqtest::KeyExists(kUninstallEntry));
    if (installed) {
        EXPECT_EQ("C:\\Data", machine.Root());
        EXPECT_TRUE(fs::exists(machine.OnC("Data/install.ini")));
        EXPECT_TRUE(fs::exists(machine.OnC("Data/VERSION")));
        // The service runs again.
        const std::string last = machine.LastServiceCall();
        EXPECT_EQ("start", last.substr(last.rfind('|') + 1)) << zqtest::ReadHostFile(machine.ServiceLog());
    }
    EXPECT_EQ(std::vector<std::string>{}, machine.Debris());
    EXPECT_EQ(kNotes, zqtest::ReadHostFile(machine.OnC("Data/notes.txt")));
}

struct KillRow {
    const char* kind;  // install, upgrade or uninstall
    const char* at;    // the step
    const char* signal;
};

std::vector<KillRow> RowsOf(const char* kind, const std::vector<const char*>& steps) {
    std::vector<KillRow> rows;
    for (const char* step : steps) {
        for (const char* signal : {"KILL", "TERM"}) rows.push_back({kind, step, signal});
    }
    return rows;
}

const std::vector<std::string> kInstall = {"-d", "C:\\Data", "-admin", "secret"};

void RunKillTable(const std::vector<KillRow>& rows) {
    for (const KillRow& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + "." + row.at + " " + row.signal);
        Machine machine;
        const bool uninstall = std::string(row.kind) == "uninstall";
        if (std::string(row.kind) != "install") {
            const setuptest::ChildResult first = machine.Setup(kInstall);
            ASSERT_EQ(0, first.exitCode) << first.err;
        }
        const std::vector<std::string> arguments = uninstall ? std::vector<std::string>{"-r"} : kInstall;
        const setuptest::ChildResult killed = machine.Setup(
            arguments, {{"ZQ_SETUP_CRASH_AT", std::string(row.kind) + "." + row.at}, {"ZQ_SETUP_CRASH_SIGNAL", row.signal}});
        // SIGTERM cancels the run at its next cancel point (or, past the
        // last one, lets it finish); SIGKILL ends it where it stands.
        if (std::string(row.signal) == "KILL") {
            EXPECT_EQ(-1, killed.exitCode);
        }

        // An uninstall that SIGTERM let finish left nothing to uninstall.
        const setuptest::ChildResult next = machine.Setup(arguments);
        EXPECT_EQ(uninstall && killed.exitCode == 0 ? UNINSTALL_FAILURE : 0, next.exitCode) << next.err;
        const std::string log = zqtest::ReadHostFile(uninstall ? machine.TempDir() + "/odxinstall.log"
                                                                : machine.OnC("Data/odxinstall.log"));
        if (std::string(row.signal) == "KILL") {
            // The next run's log tells what was done with the killed run.
            EXPECT_NE(std::string::npos, log.find("was interrupted at the step")) << log;
        }
        // The next run goes on to its own install, which would hide a
        // completion of the killed run that failed.
        EXPECT_EQ(std::string::npos, log.find("The completion ended with")) << log;
        // A finished completion's readme shortcut names the killed run's
        // readme, as the next run's own does.
        EXPECT_EQ(Occurrences(log, "Shortcut path = C:\\Data\\doc"),
                  Occurrences(log, "Shortcut path = C:\\Data\\doc\\readme_en.txt."))
            << log;
        ExpectWholeMachine(machine, !uninstall);
    }
}

TEST(KilledInstallTest, IsFinishedByTheNextRun) {
    // inirecorded: the record names the target's install.ini, the working
    // copy is still in Temp; iniplaced: the working copy is gone.
    RunKillTable(RowsOf("install", {"prepared", "packages", "committed", "completion", "shortcuts", "inirecorded",
                                    "iniplaced"}));
}

TEST(KilledUpgradeTest, KeepingSettingsIsFinishedByTheNextRun) {
    RunKillTable(RowsOf("upgrade", {"started", "prepared", "packages", "committed", "completion", "shortcuts",
                                    "inirecorded", "iniplaced"}));
}

TEST(KilledUninstallTest, IsFinishedByTheNextRun) {
    RunKillTable(RowsOf("uninstall", {"removing", "removed"}));
}

// A replacing upgrade killed while it copies the previous product (the
// copy not begun, cut inside its tree, without the package manager's files,
// all there but not yet marked whole) or once the copy is whole (before and
// after the previous packages went). When the next run has finished the
// killed one, the previous product stands as it was: every user file, the
// package database and its registry, the packages; no copy is left.
TEST(KilledReplacingUpgradeTest, LeavesThePreviousProductWhereverTheCopyWasCut) {
    struct Row {
        const char* at;
        bool cutInsideTree;
    };
    const std::vector<Row> rows = {{"copying", false}, {"copied-tree", true}, {"copied-tree", false},
                                   {"copied", false},  {"saved", false},      {"packages", false}};
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\New"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.at) + (row.cutInsideTree ? " (cut inside the tree)" : ""));
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        fs::create_directories(machine.OnC("ZQ/doc/mine"));
        for (int i = 0; i < 40; ++i) {
            const std::string n = std::to_string(i);
            setuptest::WriteFile(machine.OnC("ZQ/doc/mine/note" + n + ".txt"), "mine " + n);
        }
        setuptest::WriteFile(machine.OnC("ZQ/mine.txt"), kNotes);
        const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("ZQ"));
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));
        const std::string registry = zqtest::ReadHostFile(machine.OnC("Windows/zqokivreg.ini"));
        const std::vector<std::string> packages = machine.Packages();

        EXPECT_EQ(-1, machine.Setup(upgrade, {{"ZQ_SETUP_CRASH_AT", std::string("upgrade.") + row.at}}).exitCode);
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(machine.TempDir())) {
            if (entry.path().extension() == ".prev") copies.push_back(entry.path());
        }
        ASSERT_EQ(1u, copies.size());
        if (row.cutInsideTree) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::recursive_directory_iterator(copies[0] / "tree")) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            ASSERT_GT(files.size(), 40u);
            for (size_t i = 0; i < files.size(); i += 2) fs::remove(files[i]);
        }

        // The next run, held once the killed run is finished and before it
        // starts its own.
        zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
        setuptest::RunningChild next = machine.Start(upgrade, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
        setuptest::ExpectRolledBackTree(tree, zqtest::TreeOf(machine.OnC("ZQ")));
        EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
        EXPECT_EQ(registry, zqtest::ReadHostFile(machine.OnC("Windows/zqokivreg.ini")));
        EXPECT_EQ(packages, machine.Packages());
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
        EXPECT_FALSE(fs::exists(copies[0]));
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult done = next.Finish();
        EXPECT_EQ(0, done.exitCode) << done.err;
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
        // The next run's log begins with what it did with the killed run.
        const std::string log = zqtest::ReadHostFile(machine.OnC("New/odxinstall.log"));
        EXPECT_NE(std::string::npos, log.find("was interrupted at the step")) << log;
        const bool whole = std::string(row.at) == "saved" || std::string(row.at) == "packages";
        EXPECT_EQ(whole, log.find("The previous installation in C:\\ZQ was restored.") != std::string::npos) << log;
    }
}

// A roll-back whose restore cannot finish (a node in the copy that cannot be
// copied back) keeps the copy, every user file in it, and names it.
TEST(KilledReplacingUpgradeTest, ARestoreThatCannotFinishKeepsTheCopyAndSaysWhere) {
    Machine machine;
    ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    setuptest::WriteFile(machine.OnC("ZQ/mine.txt"), kNotes);
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\New"};
    EXPECT_EQ(-1, machine.Setup(upgrade, {{"ZQ_SETUP_CRASH_AT", "upgrade.packages"}}).exitCode);
    std::string copy;
    for (const auto& entry : fs::directory_iterator(machine.TempDir())) {
        if (entry.path().extension() == ".prev") copy = entry.path();
    }
    ASSERT_NE("", copy);
    ASSERT_EQ(0, ::mkfifo((copy + "/tree/ZQ/in-the-way").c_str(), 0600));

    machine.Setup(upgrade);
    EXPECT_EQ(kNotes, zqtest::ReadHostFile(copy + "/tree/ZQ/mine.txt"));
    const std::string name = "C:\\Windows\\Temp\\" + fs::path(copy).filename().string();
    std::string log;
    for (const char* place : {"New/odxinstall.log", "Windows/Temp/odxinstall.log"}) {
        if (fs::exists(machine.OnC(place))) log += zqtest::ReadHostFile(machine.OnC(place));
    }
    EXPECT_NE(std::string::npos, log.find("could not be restored; its copy stays in " + name)) << log;
    EXPECT_EQ(std::string::npos, log.find("The previous installation in C:\\ZQ was restored.")) << log;
}

// Killed past its commit and once its copy of the previous product was
// deleted, an upgrade into a new directory is completed there: the new
// directory is now where the machine has the product.
TEST(KilledReplacingUpgradeTest, PastItsCommitAndItsCopyIsCompletedInTheNewDirectory) {
    Machine machine;
    ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\New"};
    EXPECT_EQ(-1, machine.Setup(upgrade, {{"ZQ_SETUP_CRASH_AT", "upgrade.iniplaced"}}).exitCode);
    for (const auto& entry : fs::directory_iterator(machine.TempDir())) {
        if (entry.path().extension() == ".prev") fs::remove_all(entry.path());
    }
    const setuptest::ChildResult next = machine.Setup(upgrade);
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_NE(std::string::npos, zqtest::ReadHostFile(machine.OnC("New/odxinstall.log"))
                                     .find("The packages were committed: completing the interrupted upgrade."));
    EXPECT_EQ(0, machine.Kivtool({"verify"}));
    EXPECT_EQ("C:\\New", machine.Root());
    EXPECT_FALSE(fs::exists(machine.OnC("Windows/odxsetup.run")));
}

// Killed inside the package manager's commit: the journal decides whether
// the packages went in, and the recovery follows it (completes or rolls
// back). The lines are counted, not assumed: a kill after the journal's save
// mark ("S") comes after the commit, and the owed package scripts' lines
// follow that mark, so the last line without it is looked for from the end.
TEST(KilledInstallTest, InsideThePackageCommitIsFinishedEitherWay) {
    int low = 1;
    int high = 1024;
    // The first line number at which the install is not killed.
    while (low < high) {
        const int middle = (low + high) / 2;
        Machine probe;
        if (probe.Setup(kInstall, {{"ZQ_KIV_CRASH_AT", std::to_string(middle)}}).exitCode == 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    ASSERT_GT(low, 2);
    const auto saved = [](const std::string& journal) {
        return journal.rfind("S\t", 0) == 0 || journal.find("\nS\t") != std::string::npos;
    };
    bool seenCommitted = false;
    bool seenNotCommitted = false;
    for (int line = low - 1; line > 0 && !seenNotCommitted; --line) {
        SCOPED_TRACE(line);
        Machine machine;
        EXPECT_NE(0, machine.Setup(kInstall, {{"ZQ_KIV_CRASH_AT", std::to_string(line)}}).exitCode);
        const bool committed = saved(zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.jnl")));
        // One row of each kind: the last line before the mark and one after it.
        if (committed && seenCommitted) continue;
        const setuptest::ChildResult next = machine.Setup(kInstall);
        EXPECT_EQ(0, next.exitCode) << next.err;
        const std::string log = zqtest::ReadHostFile(machine.OnC("Data/odxinstall.log"));
        const char* outcome = committed ? "The packages were committed" : "The packages were not committed";
        EXPECT_NE(std::string::npos, log.find(outcome)) << log;
        ExpectWholeMachine(machine, true);
        (committed ? seenCommitted : seenNotCommitted) = true;
    }
    EXPECT_TRUE(seenCommitted);
    EXPECT_TRUE(seenNotCommitted);
}

// The half-written replacements a killed run leaves beside the hive, the
// package database's index and registry, its working files in Temp, the
// internet shortcut and the shell links go
// with the next run; those of a writer that still runs, and a temporary
// file the run never made, stay.
TEST(KilledInstallTest, SweepsTheTemporariesOfDeadWritersOnly) {
    Machine machine;
    EXPECT_NE(0, machine.Setup(kInstall, {{"ZQ_SETUP_CRASH_AT", "install.shortcuts"}}).exitCode);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
    const std::string dead = "." + std::to_string(child) + ".1.tmp";
    const std::string live = "." + std::to_string(::getpid()) + ".1.tmp";
    const std::string group = machine.OnC("Documents and Settings/All Users/Start Menu/Programs/ZQ Ondara/");
    // A working file of the killed run (its install.ini in Temp), as a
    // writer killed while rewriting it leaves it.
    const std::string record = zqtest::ReadHostFile(machine.OnC("Windows/odxsetup.run"));
    const size_t at = record.find("\ninstall_ini=");
    ASSERT_NE(std::string::npos, at) << record;
    const std::string ini = record.substr(at, record.find('\r', at) - at);
    const std::vector<std::string> deadFiles = {
        machine.OnC("Windows/zqokiv.idx" + dead), machine.OnC("Windows/zqokivreg.ini" + dead),
        machine.OnC("../registry/hklm.hive" + dead), machine.OnC("Windows/system32/ZQ Ondara.url" + dead),
        group + "ZQ Ondara.lnk" + dead, machine.TempDir() + "/" + ini.substr(ini.rfind('\\') + 1) + dead};
    const std::vector<std::string> keptFiles = {machine.OnC("Windows/zqokiv.idx" + live), group + "ZQ Ondara.lnk" + live,
                                                machine.TempDir() + "/T999"};
    for (const std::string& file : deadFiles) setuptest::WriteFile(file, "half");
    for (const std::string& file : keptFiles) setuptest::WriteFile(file, "in use");

    const setuptest::ChildResult next = machine.Setup(kInstall);
    EXPECT_EQ(0, next.exitCode) << next.err;
    for (const std::string& file : deadFiles) EXPECT_FALSE(fs::exists(file)) << file;
    for (const std::string& file : keptFiles) {
        EXPECT_EQ("in use", zqtest::ReadHostFile(file)) << file;
        fs::remove(file);
    }
    ExpectWholeMachine(machine, true);
}

// A killed install whose next run is an uninstall: the recovery rolls the
// install back first, so the uninstall finds no product.
TEST(KilledUninstallTest, AfterAKilledInstallFindsTheMachineRolledBack) {
    Machine machine;
    setuptest::WriteFile(machine.OnC("Data/httpd.ini"), kUserHttpd);
    EXPECT_NE(0, machine.Setup(kInstall, {{"ZQ_SETUP_CRASH_AT", "install.packages"}}).exitCode);
    const setuptest::ChildResult uninstall = machine.Setup({"-r"});
    EXPECT_EQ(118, uninstall.exitCode) << "no product: " << uninstall.err;
    EXPECT_EQ("<missing>", machine.Root());
    EXPECT_EQ(kUserHttpd, zqtest::ReadHostFile(machine.OnC("Data/httpd.ini")));
    EXPECT_FALSE(fs::exists(machine.OnC("Data/auth")));
    ExpectWholeMachine(machine, false);
}

TEST(FailedRunTest, NewInstallPutsTheUsersFilesBackAndLeavesNoRoot) {
    Machine machine;
    fs::create_directories(machine.OnC("Data/auth"));
    fs::create_directories(machine.OnC("Data/doc"));
    const std::string users = "Admin:$mine$\r\n";
    const std::string rule = "#require valid-user\r\n# the user's rule\r\n";
    setuptest::WriteFile(machine.OnC("Data/httpd.ini"), kUserHttpd);
    setuptest::WriteFile(machine.OnC("Data/auth/local.users"), users);
    setuptest::WriteFile(machine.OnC("Data/doc/.htaccess"), rule);
    // A package cut short: the install fails after the settings were written.
    const std::string web = machine.Medium() + "/ondara-web.kvp";
    const std::string whole = zqtest::ReadHostFile(web);
    setuptest::WriteFile(web, whole.substr(0, whole.size() / 2));

    const setuptest::ChildResult run = machine.Setup(kInstall);
    EXPECT_EQ(104, run.exitCode) << run.err;
    EXPECT_EQ(kUserHttpd, zqtest::ReadHostFile(machine.OnC("Data/httpd.ini")));
    EXPECT_EQ(users, zqtest::ReadHostFile(machine.OnC("Data/auth/local.users")));
    EXPECT_EQ(rule, zqtest::ReadHostFile(machine.OnC("Data/doc/.htaccess")));
    EXPECT_EQ("<missing>", machine.Root());
    ExpectWholeMachine(machine, false);
}

TEST(FailedRunTest, UninstallWithoutItsListRemovesTheProductOrFails) {
    struct Row {
        const char* name;
        bool mediumLists;
        int exitCode;
    };
    for (const Row& row : {Row{"the medium lists the product's packages", true, 0},
                           Row{"nothing lists them", false, 118}}) {
        SCOPED_TRACE(row.name);
        Machine machine;
        ASSERT_EQ(0, machine.Setup(kInstall).exitCode);
        // The list was never written.
        std::string ini = zqtest::ReadHostFile(machine.OnC("Data/install.ini"));
        ini.erase(ini.find("uninstall_packages="), ini.find('\n', ini.find("uninstall_packages=")) -
                                                        ini.find("uninstall_packages=") + 1);
        setuptest::WriteFile(machine.OnC("Data/install.ini"), ini);
        if (!row.mediumLists) setuptest::WriteFile(machine.Medium() + "/install.ini", ini);

        const setuptest::ChildResult run = machine.Setup({"-r"});
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        const std::vector<std::string> left = Without(machine.Packages(), "other-app");
        EXPECT_EQ(row.exitCode == 0 ? std::vector<std::string>{} : kProductPackages, left);
        EXPECT_EQ(row.exitCode != 0, zqtest::KeyExists(kUninstallEntry));
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
    }
}

// Every log a run wrote in Temp or in the directories given, one after another.
std::string LogsOf(const Machine& machine, const std::vector<std::string>& directories = {}) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(machine.TempDir())) {
        if (entry.path().filename().string().rfind("odxinstall", 0) == 0) text += zqtest::ReadHostFile(entry.path());
    }
    for (const std::string& directory : directories) {
        if (fs::exists(machine.OnC(directory + "/odxinstall.log"))) {
            text += zqtest::ReadHostFile(machine.OnC(directory + "/odxinstall.log"));
        }
    }
    return text;
}

// The copies of the previous product in Temp.
std::vector<fs::path> CopiesIn(const Machine& machine) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(machine.TempDir())) {
        if (entry.path().extension() == ".prev") copies.push_back(entry.path());
    }
    return copies;
}

std::string RecordField(const Machine& machine, const std::string& key) {
    const std::string text = zqtest::ReadHostFile(machine.OnC("Windows/odxsetup.run"));
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\r', start) - start);
}

// A replacing upgrade killed once its copy is whole, after which the user
// writes in the previous directory: the roll-back puts back only what the
// killed run took away (the packages' files, the package database), and
// keeps every newer file and edit, naming the entries it left alone.
TEST(KilledReplacingUpgradeTest, TheRollBackKeepsWhatTheUserWroteAfterTheKill) {
    struct Row {
        const char* at;
        std::vector<std::string> upgrade;
    };
    const std::vector<Row> rows = {
        {"saved", {"-new", "-admin", "other", "-d", "C:\\New"}},
        {"packages", {"-new", "-admin", "other", "-d", "C:\\New"}},
        {"packages", {"-new", "-admin", "other", "-d", "C:\\ZQ"}},
        {"prepared", {"-new", "-admin", "other", "-d", "C:\\ZQ"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.at) + " into " + row.upgrade.back());
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        fs::create_directories(machine.OnC("ZQ/mydata/sub"));
        setuptest::WriteFile(machine.OnC("ZQ/mydata/sub/n1.txt"), "as it was");
        std::map<std::string, std::string> expected = zqtest::TreeOf(machine.OnC("ZQ"));
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));
        const std::vector<std::string> packages = machine.Packages();

        EXPECT_EQ(-1, machine.Setup(row.upgrade, {{"ZQ_SETUP_CRASH_AT", std::string("upgrade.") + row.at}}).exitCode);
        // The user goes on working in the previous directory.
        setuptest::WriteFile(machine.OnC("ZQ/mydata/report-after-kill.txt"), "written after the kill");
        setuptest::WriteFile(machine.OnC("ZQ/mydata/sub/n1.txt"), "edited after the kill");
        expected["mydata/report-after-kill.txt"] = "written after the kill";
        expected["mydata/sub/n1.txt"] = "edited after the kill";

        zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
        setuptest::RunningChild next = machine.Start({"-admin", "secret"}, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
        setuptest::ExpectRolledBackTree(expected, zqtest::TreeOf(machine.OnC("ZQ")));
        EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
        EXPECT_EQ(packages, machine.Packages());
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
        EXPECT_EQ(std::vector<fs::path>{}, CopiesIn(machine));
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult done = next.Finish();
        EXPECT_EQ(0, done.exitCode) << done.err;
        // The next run's log begins with what it did with the killed run.
        const std::string log = LogsOf(machine, {"ZQ"});
        EXPECT_NE(std::string::npos,
                  log.find("The entry C:\\ZQ\\mydata\\sub\\n1.txt was not put back: a newer one stands there."))
            << log;
        EXPECT_EQ(std::string::npos, log.find("report-after-kill")) << log;
        EXPECT_EQ("edited after the kill", zqtest::ReadHostFile(machine.OnC("ZQ/mydata/sub/n1.txt")));
        EXPECT_EQ("written after the kill", zqtest::ReadHostFile(machine.OnC("ZQ/mydata/report-after-kill.txt")));
    }
}

// The recovering run is killed in turn at each of its own steps (once it
// decided, once the tree was put back, once each package-manager file was
// back): the run after it goes on with the same decision, even though the
// package database it finds then looks like a commit.
TEST(KilledReplacingUpgradeTest, AKillInsideTheRecoveryContinuesItsDecision) {
    struct Row {
        const char* first;
        const char* second;
        bool rolledBack;
    };
    const std::vector<Row> rows = {
        {"upgrade.packages", "recovery.decided", true},
        {"upgrade.packages", "upgrade.put-back", true},
        {"upgrade.packages", "upgrade.restored-zqokiv.db", true},
        {"upgrade.packages", "upgrade.restored-zqokivreg.ini", true},
        {"upgrade.committed", "recovery.decided", false},
    };
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\New"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.first) + ", then " + row.second);
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        setuptest::WriteFile(machine.OnC("ZQ/mine.txt"), kNotes);
        const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("ZQ"));
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));

        EXPECT_EQ(-1, machine.Setup(upgrade, {{"ZQ_SETUP_CRASH_AT", row.first}}).exitCode);
        EXPECT_EQ(-1, machine.Setup({}, {{"ZQ_SETUP_CRASH_AT", row.second}}).exitCode);
        EXPECT_EQ(row.rolledBack ? "rollback" : "complete", RecordField(machine, "recovery"));

        // The third run, without the passwords: it only finishes the killed
        // run before it starts its own.
        zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
        setuptest::RunningChild third = machine.Start({}, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(third.Pid())) << third.Finish().err;
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
        if (row.rolledBack) {
            setuptest::ExpectRolledBackTree(tree, zqtest::TreeOf(machine.OnC("ZQ")));
            EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
            EXPECT_EQ("C:\\ZQ", machine.Root());
            EXPECT_EQ("C:\\ZQ\\setup.exe -uninstall", zqtest::RegistryText(kUninstallEntry, "UninstallString"));
        } else {
            EXPECT_EQ("C:\\New", machine.Root());
            EXPECT_EQ(kProductPackages, Without(machine.Packages(), "other-app"));
        }
        EXPECT_EQ(std::vector<fs::path>{}, CopiesIn(machine));
        ASSERT_TRUE(hold.Release());
        third.Finish();
        const std::string log = LogsOf(machine, {"New", "ZQ"});
        EXPECT_NE(std::string::npos, log.find(row.rolledBack ? "had decided to roll it back; it goes on."
                                                             : "had decided to complete it; it goes on."))
            << log;
        if (row.rolledBack) {
            EXPECT_EQ(std::string::npos, log.find("The packages were committed")) << log;
        }
    }
}

// A copy left under a temporary name (a restore that failed keeps it; a
// Temp cleaner then took its empty placeholder file) is never taken for the
// copy of a later run: that run takes another name, and killed while it
// copies, the next run leaves the old copy and the newer files alone.
TEST(KilledReplacingUpgradeTest, AStaleCopyUnderAFreedNameIsNeverRestored) {
    Machine machine;
    ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\New"};
    // The name a replacing upgrade of this machine takes for its copy.
    EXPECT_EQ(-1, machine.Setup(upgrade, {{"ZQ_SETUP_CRASH_AT", "upgrade.copying"}}).exitCode);
    const std::string name = RecordField(machine, "previous_copy");
    ASSERT_NE("", name);
    const std::string stale = machine.TempDir() + "/" + name.substr(name.rfind('\\') + 1);
    const std::string stash = machine.Path() + "/stash";
    fs::copy(stale, stash, fs::copy_options::recursive);
    // That run is finished; its copy is gone.
    ASSERT_EQ(0, machine.Setup({"-admin", "secret"}).exitCode);
    ASSERT_FALSE(fs::exists(stale));

    // The stale copy under the freed name, and the user's newer file.
    fs::copy(stash, stale, fs::copy_options::recursive);
    setuptest::WriteFile(stale + "/whole", "C:\\ZQ");
    fs::create_directories(stale + "/tree/ZQ");
    setuptest::WriteFile(stale + "/tree/ZQ/mine.txt", "the old text");
    setuptest::WriteFile(machine.OnC("ZQ/mine.txt"), "the newer text");
    const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("ZQ"));
    const std::map<std::string, std::string> staleTree = zqtest::TreeOf(stale);
    const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));

    EXPECT_EQ(-1, machine.Setup(upgrade, {{"ZQ_SETUP_CRASH_AT", "upgrade.copying"}}).exitCode);
    EXPECT_NE(name, RecordField(machine, "previous_copy"));

    zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
    setuptest::RunningChild next = machine.Start({"-admin", "secret"}, hold.Environment());
    ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
    EXPECT_TRUE(tree == zqtest::TreeOf(machine.OnC("ZQ")));
    EXPECT_TRUE(staleTree == zqtest::TreeOf(stale));
    EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
    ASSERT_TRUE(hold.Release());
    EXPECT_EQ(0, next.Finish().exitCode);
    const std::string log = LogsOf(machine, {"ZQ"});
    EXPECT_EQ(std::string::npos, log.find("was restored")) << log;
    EXPECT_EQ("the newer text", zqtest::ReadHostFile(machine.OnC("ZQ/mine.txt")));
}

// An install into a directory full of the user's things, killed inside its
// packages; then the working install.ini in Temp (anyone's to write) is made
// to list the user's directories. The roll-back removes only what the
// killed run's own list named when it began.
TEST(KilledInstallTest, TheRollBackRemovesNothingALaterListInTempNames) {
    Machine machine;
    for (const char* directory : {"Documents", "Pictures"}) {
        fs::create_directories(machine.OnC(std::string("Users/me/") + directory));
        setuptest::WriteFile(machine.OnC(std::string("Users/me/") + directory + "/mine.txt"), kNotes);
    }
    const std::map<std::string, std::string> before = zqtest::TreeOf(machine.OnC("Users/me"));
    EXPECT_EQ(-1, machine.Setup({"-d", "C:\\Users\\me", "-admin", "secret"},
                                {{"ZQ_SETUP_CRASH_AT", "install.packages"}})
                      .exitCode);
    const std::string ini = RecordField(machine, "install_ini");
    ASSERT_NE("", ini);
    const std::string host = machine.TempDir() + "/" + ini.substr(ini.rfind('\\') + 1);
    std::string text = zqtest::ReadHostFile(host);
    const size_t at = text.find("uninstall_files=");
    ASSERT_NE(std::string::npos, at);
    text.insert(at + std::string("uninstall_files=").size(), "odx/Documents;odx/Pictures;");
    setuptest::WriteFile(host, text);

    const setuptest::ChildResult uninstall = machine.Setup({"-r"});
    const std::string log = LogsOf(machine);
    EXPECT_NE(std::string::npos, log.find("rolling back the interrupted install")) << log;
    EXPECT_TRUE(before == zqtest::TreeOf(machine.OnC("Users/me"))) << log;
    EXPECT_EQ(kNotes, zqtest::ReadHostFile(machine.OnC("Users/me/Documents/mine.txt")));
    EXPECT_EQ(kNotes, zqtest::ReadHostFile(machine.OnC("Users/me/Pictures/mine.txt")));
}

// A copy the record calls whole that has lost its tree, one of the
// package manager's files or a list of what the run took (or one of those
// lists changed since) is never restored, nor read as "put back whatever is
// missing": the previous directory and the package database stay as the
// killed run left them, and so do the copy and the record that names it,
// in the log and the result line.
TEST(KilledReplacingUpgradeTest, ACopyThatLostPartOfItselfIsNeverRestored) {
    struct Row {
        const char* lost;
        const char* why;
        // Appended to the file in place of deleting it.
        const char* added;
    };
    const std::vector<Row> rows = {
        {"tree", "its tree is missing", nullptr},
        {"kiv/zqokiv.db", "its copy of zqokiv.db is missing", nullptr},
        {"manifest", "its manifest is missing", nullptr},
        {"taking", "its list of what the run may take away is missing or does not match its record", nullptr},
        {"taking", "its list of what the run may take away is missing or does not match its record",
         "doc\\mine.txt\r\n"},
        {"taken", "its list of what the run took away is missing or does not match its record", "doc\\mine.txt\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lost) + (row.added != nullptr ? " changed" : " lost"));
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        setuptest::WriteFile(machine.OnC("ZQ/mine.txt"), kNotes);
        const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\New"};
        EXPECT_EQ(-1, machine.Setup(upgrade, {{"ZQ_SETUP_CRASH_AT", "upgrade.packages"}}).exitCode);
        const std::vector<fs::path> copies = CopiesIn(machine);
        ASSERT_EQ(1u, copies.size());
        if (row.added != nullptr) {
            ASSERT_TRUE(fs::exists(copies[0] / row.lost));
            const std::string list = (copies[0] / row.lost).string();
            setuptest::WriteFile(list, zqtest::ReadHostFile(list) + row.added);
        } else {
            fs::remove_all(copies[0] / row.lost);
        }
        const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("ZQ"));
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));

        // The next run stops as it recovers, before any work of its own.
        const setuptest::ChildResult stopped = machine.Setup({"-admin", "secret"});
        EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, stopped.exitCode) << stopped.err;
        EXPECT_NE(std::string::npos, stopped.err.find("the copy of the previous installation in " +
                                                      copies[0].string() + " cannot be restored and stays"))
            << stopped.err;
        EXPECT_TRUE(tree == zqtest::TreeOf(machine.OnC("ZQ")));
        EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
        EXPECT_TRUE(fs::exists(copies[0]));
        EXPECT_EQ("C:\\Windows\\Temp\\" + copies[0].filename().string(), RecordField(machine, "previous_copy"));
        const std::string name = "C:\\Windows\\Temp\\" + copies[0].filename().string();
        // Wherever the next run left its log.
        std::string log;
        for (const auto& entry : fs::recursive_directory_iterator(machine.OnC(""))) {
            const std::string leaf = entry.path().filename().string();
            if (leaf.rfind("odxinstall", 0) == 0 && entry.path().extension() == ".log") {
                log += entry.path().string() + ":\n" + zqtest::ReadHostFile(entry.path());
            }
        }
        EXPECT_NE(std::string::npos, log.find("The copy of the previous installation in " + name +
                                              " cannot be restored (" + row.why + ")"))
            << log;
        EXPECT_EQ(std::string::npos, log.find("The previous installation in C:\\ZQ was restored.")) << log;
    }
}

// The number of the first line of a change list (ZQ_SETUP_CHANGES_LOG)
// whose kind is kind and whose path ends with tail; 0 when there is none.
long ChangeNumberIn(const std::string& changes, const std::string& kind, const std::string& tail) {
    std::istringstream lines(changes);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        const size_t second = line.find('\t', tab + 1);
        if (tab == std::string::npos || second == std::string::npos) continue;
        const std::string path = line.substr(second + 1);
        if (line.substr(tab + 1, second - tab - 1) == kind && path.size() >= tail.size() &&
            path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
            return std::stol(line.substr(0, tab));
        }
    }
    return 0;
}

// The number of the first change point of an undisturbed run of setup.exe
// with the arguments, on a machine with the product installed and the
// user's C:\ZQ\doc\mine.txt, whose kind is kind and whose path ends with
// tail; 0 when there is none.
long ChangePointOf(const std::vector<std::string>& arguments, const std::string& kind, const std::string& tail) {
    Machine machine;
    EXPECT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    setuptest::WriteFile(machine.OnC("ZQ/doc/mine.txt"), kNotes);
    const std::string changes = machine.Path() + "/changes";
    EXPECT_EQ(0, machine.Setup(arguments, {{"ZQ_SETUP_CHANGES_LOG", changes}}).exitCode);
    return ChangeNumberIn(zqtest::ReadHostFile(changes), kind, tail);
}

// A fresh install stopped right after it made its target directory (no
// journal line speaks for the target itself): killed there, or cancelled
// there with its own roll-back failing at the target's removal. The next
// run, an uninstall, rolls it back first and leaves no C:\ZQ.
TEST(KilledInstallTest, RightAfterMakingItsTargetLeavesTheTargetToTheNextRun) {
    const std::vector<std::string> install = {"-d", "C:\\ZQ", "-admin", "secret"};
    long made = 0;
    {
        Machine reference;
        const std::string changes = reference.OnC("changes");
        ASSERT_EQ(0, reference.Setup(install, {{"ZQ_SETUP_CHANGES_LOG", changes}}).exitCode);
        made = ChangeNumberIn(zqtest::ReadHostFile(changes), "mkdir", "C:\\ZQ");
        ASSERT_GT(made, 0);
    }
    const std::map<std::string, std::string> cancel = {{"ZQ_SETUP_KILL_AT_CHANGE", std::to_string(made + 1)},
                                                       {"ZQ_SETUP_CRASH_SIGNAL", "TERM"}};
    long removal = 0;
    {
        Machine reference;
        std::map<std::string, std::string> env = cancel;
        env["ZQ_SETUP_CHANGES_LOG"] = reference.OnC("changes");
        EXPECT_EQ(113, reference.Setup(install, env).exitCode);
        removal = ChangeNumberIn(zqtest::ReadHostFile(reference.OnC("changes")), "delete", "C:\\ZQ");
        ASSERT_GT(removal, made);
    }
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
    };
    std::map<std::string, std::string> failingRollBack = cancel;
    failingRollBack["ZQ_SETUP_FAIL_AT_CHANGE"] = std::to_string(removal);
    failingRollBack["ZQ_SETUP_FAIL_ERRNO"] = "EIO";
    failingRollBack["ZQ_SETUP_FAIL_MODE"] = "once";
    for (const Row& row : {Row{"killed", {{"ZQ_SETUP_KILL_AT_CHANGE", std::to_string(made + 1)}}},
                           Row{"cancelled, its roll-back failing", failingRollBack}}) {
        SCOPED_TRACE(row.name);
        Machine machine;
        EXPECT_NE(0, machine.Setup(install, row.env).exitCode);
        ASSERT_TRUE(fs::is_directory(machine.OnC("ZQ")));
        const setuptest::ChildResult next = machine.Setup({"-r"});
        EXPECT_EQ(118, next.exitCode) << next.err;
        EXPECT_FALSE(fs::exists(machine.OnC("ZQ")));
        EXPECT_FALSE(fs::exists(machine.OnC("Windows/odxsetup.run")));
    }
}

// A replacing upgrade killed as it begins to remove the previous packages,
// or once they and the rules' entries are gone but before it noted what it
// took; the user then deletes a file of the previous product and one of
// their own. The roll-back puts back what the run listed, before taking
// anything, that it might take (the product's file comes back as part of
// its package), and nothing else: the user's own file stays deleted.
TEST(KilledReplacingUpgradeTest, TheRollBackPutsBackOnlyWhatTheRunListedBeforeTakingIt) {
    struct Row {
        const char* name;
        std::vector<std::string> upgrade;
        const char* kind;
        const char* tail;
    };
    const std::vector<Row> rows = {
        {"in place, at the removal", {"-new", "-admin", "other", "-d", "C:\\ZQ"}, "kiv-remove", ""},
        {"in place, before the note", {"-new", "-admin", "other", "-d", "C:\\ZQ"}, "write", "\\taken"},
        {"into another directory, before the note", {"-new", "-admin", "other", "-d", "C:\\New"}, "write",
         "\\taken"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const long point = ChangePointOf(row.upgrade, row.kind, row.tail);
        ASSERT_GT(point, 0);
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        setuptest::WriteFile(machine.OnC("ZQ/doc/mine.txt"), kNotes);
        const std::string page = zqtest::ReadHostFile(machine.OnC("ZQ/htdocs/index.html"));
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));

        EXPECT_EQ(-1, machine.Setup(row.upgrade, {{"ZQ_SETUP_KILL_AT_CHANGE", std::to_string(point)}}).exitCode);
        fs::remove(machine.OnC("ZQ/doc/mine.txt"));
        fs::remove(machine.OnC("ZQ/htdocs/index.html"));

        zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
        setuptest::RunningChild next = machine.Start(row.upgrade, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
        EXPECT_EQ(page, zqtest::ReadHostFile(machine.OnC("ZQ/htdocs/index.html")));
        EXPECT_FALSE(fs::exists(machine.OnC("ZQ/doc/mine.txt")));
        EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult done = next.Finish();
        EXPECT_EQ(0, done.exitCode) << done.err;
        const std::string log = LogsOf(machine, {"ZQ", "New"});
        EXPECT_NE(std::string::npos,
                  log.find("The entry C:\\ZQ\\doc\\mine.txt was not put back: this run did not take it away."))
            << log;
    }
}

}  // namespace

// A replacing upgrade whose disk fills at a write after its packages were
// committed (VERSION, the copy of setup.exe) fails and rolls back: the
// packages it committed come off first, through the package manager, then
// the previous product comes back exactly, the user's edit included; the
// log says it was restored only because it was.
TEST(FailedReplacingUpgradeTest, AFullDiskAfterTheCommitBringsThePreviousProductBackExactly) {
    struct Row {
        const char* fullAt;
        const char* directory;
    };
    const std::vector<Row> rows = {{"VERSION", "ZQ"}, {"VERSION", "New"}, {"setup.exe", "ZQ"}, {"setup.exe", "New"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fullAt) + " into C:\\" + row.directory);
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        const std::string page = machine.OnC("ZQ/htdocs/index.html");
        setuptest::WriteFile(page, zqtest::ReadHostFile(page) + "<p>the user's edit</p>\n");
        const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("ZQ"));
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));
        const std::vector<std::string> packages = machine.Packages();
        // The user's edit is a change to a package's file: verify names it.
        std::string verified;
        const int verifiedCode = machine.Kivtool({"verify"}, &verified);

        const setuptest::ChildResult failed =
            machine.Setup({"-new", "-admin", "other", "-d", std::string("C:\\") + row.directory},
                          {{"ZQ_TEST_FULL_DISK_AT", std::string("C:\\") + row.directory + "\\" + row.fullAt}});
        EXPECT_EQ(INSTALL_MAKE_DIR, failed.exitCode) << failed.err;
        const std::string log = LogsOf(machine, {"ZQ"});
        EXPECT_NE(std::string::npos, log.find("The packages this run installed were taken off")) << log;
        EXPECT_NE(std::string::npos, log.find("The previous installation in C:\\ZQ was restored.\r\n")) << log;
        // Only the service's own log, which its removal script wrote to,
        // stands newer than the copy.
        EXPECT_EQ(1u, Occurrences(log, "was not put back")) << log;
        EXPECT_NE(std::string::npos,
                  log.find("The entry C:\\ZQ\\service\\hooks.log was not put back: a newer one stands there."))
            << log;
        setuptest::ExpectRolledBackTree(tree, zqtest::TreeOf(machine.OnC("ZQ")));
        EXPECT_EQ(tree.at("htdocs/index.html"), zqtest::ReadHostFile(page));
        EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
        EXPECT_EQ(packages, machine.Packages());
        EXPECT_EQ("C:\\ZQ", machine.Root());
        std::string verifiedNow;
        EXPECT_EQ(verifiedCode, machine.Kivtool({"verify"}, &verifiedNow));
        EXPECT_EQ(verified, verifiedNow);
        if (std::string(row.directory) == "New") {
            std::vector<std::string> left;
            if (fs::exists(machine.OnC("New"))) {
                for (const auto& [name, content] : zqtest::TreeOf(machine.OnC("New"))) left.push_back(name);
            }
            EXPECT_EQ(std::vector<std::string>{}, left);
        }
        EXPECT_EQ(std::vector<std::string>{}, machine.Debris());
    }
}

// Killed upgrades whose user goes on working before the next run: a line
// added to a settings file the killed run never changed (or changed and
// left), and a file of the user's own deleted from the previous directory.
// The roll-back puts back only what the run took away and only over what
// the run wrote: the edits stay and are named, the deleted file stays gone.
TEST(KilledUpgradeTest, TheRollBackKeepsTheUsersLaterEditsAndDeletions) {
    struct Row {
        const char* name;
        std::vector<std::string> upgrade;
        std::map<std::string, std::string> kill;
        bool replacing;
    };
    const std::vector<Row> rows = {
        {"keeping settings, killed at its package step", {"-d", "C:\\ZQ", "-admin", "secret"},
         {{"ZQ_SETUP_CRASH_AT", "upgrade.packages"}}, false},
        {"replacing into a new directory", {"-new", "-admin", "other", "-d", "C:\\New"},
         {{"ZQ_SETUP_CRASH_AT", "upgrade.packages"}}, true},
        {"replacing in place", {"-new", "-admin", "other", "-d", "C:\\ZQ"},
         {{"ZQ_SETUP_CRASH_AT", "upgrade.packages"}}, true},
    };
    const std::string added = "; the user's line after the kill\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        setuptest::WriteFile(machine.OnC("ZQ/htdocs/old-user.html"), "the user's own page");
        const std::string httpd = zqtest::ReadHostFile(machine.OnC("ZQ/httpd.ini"));
        const std::string users = zqtest::ReadHostFile(machine.OnC("ZQ/auth/local.users"));

        EXPECT_EQ(-1, machine.Setup(row.upgrade, row.kill).exitCode);
        fs::remove(machine.OnC("ZQ/htdocs/old-user.html"));
        if (!row.replacing) {
            // The killed run left both files byte for byte as they were.
            ASSERT_EQ(httpd, zqtest::ReadHostFile(machine.OnC("ZQ/httpd.ini")));
            setuptest::WriteFile(machine.OnC("ZQ/httpd.ini"), httpd + added);
            setuptest::WriteFile(machine.OnC("ZQ/auth/local.users"), users + added);
        }

        zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
        setuptest::RunningChild next = machine.Start(row.upgrade, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
        EXPECT_FALSE(fs::exists(machine.OnC("ZQ/htdocs/old-user.html")));
        if (!row.replacing) {
            EXPECT_EQ(httpd + added, zqtest::ReadHostFile(machine.OnC("ZQ/httpd.ini")));
            EXPECT_EQ(users + added, zqtest::ReadHostFile(machine.OnC("ZQ/auth/local.users")));
        }
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult done = next.Finish();
        EXPECT_EQ(0, done.exitCode) << done.err;
        EXPECT_FALSE(fs::exists(machine.OnC("ZQ/htdocs/old-user.html")));
        // The next run's log begins with what it did with the killed run.
        const std::string log = LogsOf(machine, {"ZQ", "New"});
        EXPECT_NE(std::string::npos, log.find("was interrupted at the step")) << log;
        if (row.replacing) {
            EXPECT_NE(std::string::npos, log.find("The entry C:\\ZQ\\htdocs\\old-user.html was not put back: this "
                                                  "run did not take it away."))
                << log;
        } else {
            for (const char* file : {"C:\\ZQ\\httpd.ini", "C:\\ZQ\\auth\\local.users"}) {
                EXPECT_NE(std::string::npos, log.find("The file " + std::string(file) + " was not restored: it was "
                                                      "changed after this run wrote it; it stays as it is."))
                    << log;
            }
            EXPECT_EQ(std::string::npos, log.find("restored as it was before the run")) << log;
        }
    }
}

// A failed run whose roll-back did not finish: a replacing upgrade's
// roll-back killed in turn (once the run's packages are off, once the
// package database is back), and an install whose disk fills at VERSION,
// after its packages were committed, and again as its roll-back puts the
// user's httpd.ini back, once with the disk still full for the run after
// it. The record stays and says "roll back"; the next run carries on the
// same roll-back (or, cut short again, stops and keeps the record), to the
// machine as it was before the failed run (the previous product, or none at
// all), and never takes off the previous packages it finds back in the
// database.
TEST(FailedRunTest, ARollBackThatDidNotFinishIsCarriedOnByTheNextRun) {
    struct Row {
        const char* name;
        bool installedBefore;
        std::vector<std::string> run;
        std::map<std::string, std::string> failure;
        std::vector<std::string> next;
        // Of a run before the next one, whose own roll-back fails the same.
        std::map<std::string, std::string> failsAgain;
    };
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\ZQ"};
    const std::vector<Row> rows = {
        {"an upgrade killed once its packages are off", true, upgrade,
         {{"ZQ_TEST_FULL_DISK_AT", "C:\\ZQ\\VERSION"}, {"ZQ_SETUP_CRASH_AT", "upgrade.taken-off"}}, upgrade, {}},
        {"an upgrade killed once the package database is back", true, upgrade,
         {{"ZQ_TEST_FULL_DISK_AT", "C:\\ZQ\\VERSION"}, {"ZQ_SETUP_CRASH_AT", "upgrade.restored-zqokiv.db"}},
         upgrade, {}},
        // The next run is a plain one: it finishes the failed run, then
        // stops for want of a password.
        {"an install whose roll-back could not put httpd.ini back", false,
         {"-d", "C:\\ZQ", "-admin", "secret"},
         {{"ZQ_TEST_FULL_DISK_AT", "C:\\ZQ\\VERSION|C:\\ZQ\\httpd.ini.restore"}}, {}, {}},
        {"an install whose roll-back could not put httpd.ini back, twice", false,
         {"-d", "C:\\ZQ", "-admin", "secret"},
         {{"ZQ_TEST_FULL_DISK_AT", "C:\\ZQ\\VERSION|C:\\ZQ\\httpd.ini.restore"}}, {},
         {{"ZQ_TEST_FULL_DISK_AT", "C:\\ZQ\\httpd.ini.restore"}}},
    };
    constexpr const char* kProductKey = "SOFTWARE\\Zaquent\\ZQ Ondara";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        if (row.installedBefore) {
            ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        } else {
            // The user's own settings, in the directory the install is given.
            fs::create_directories(machine.OnC("ZQ"));
            setuptest::WriteFile(machine.OnC("ZQ/httpd.ini"), kUserHttpd);
        }
        setuptest::WriteFile(machine.OnC("ZQ/mine.txt"), kNotes);
        const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("ZQ"));
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));
        const std::vector<std::string> packages = machine.Packages();
        const std::string root = machine.Root();

        const setuptest::ChildResult failed = machine.Setup(row.run, row.failure);
        if (row.installedBefore) {
            EXPECT_EQ(-1, failed.exitCode);
        } else {
            EXPECT_EQ(INSTALL_MAKE_DIR, failed.exitCode) << failed.err;
            EXPECT_NE(std::string::npos,
                      failed.err.find("; the roll-back did not finish: the next run of setup.exe finishes it (result "
                                      "111)"))
                << failed.err;
            const std::string log = LogsOf(machine);
            EXPECT_NE(std::string::npos, log.find("The packages this run installed were taken off")) << log;
            EXPECT_NE(std::string::npos, log.find("The file C:\\ZQ\\httpd.ini could not be restored")) << log;
            EXPECT_NE(std::string::npos, log.find("The roll-back did not finish; the record of this run stays")) << log;
            EXPECT_EQ(std::string::npos, log.find("restored as it was before the run")) << log;
        }
        EXPECT_EQ("rollback", RecordField(machine, "recovery"));
        if (!row.failsAgain.empty()) {
            const setuptest::ChildResult stopped = machine.Setup(row.next, row.failsAgain);
            EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, stopped.exitCode) << stopped.err;
            EXPECT_NE(std::string::npos, stopped.err.find("could not be finished (its roll-back did not finish; its "
                                                          "log names what is left); its record stays for the next "
                                                          "run (result"))
                << stopped.err;
            EXPECT_EQ("rollback", RecordField(machine, "recovery"));
        }
        zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
        setuptest::RunningChild next = machine.Start(row.next, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
        setuptest::ExpectRolledBackTree(tree, zqtest::TreeOf(machine.OnC("ZQ")));
        EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
        EXPECT_EQ(packages, machine.Packages());
        EXPECT_EQ(root, machine.Root());
        EXPECT_EQ(row.installedBefore, zqtest::KeyExists(kUninstallEntry));
        EXPECT_EQ(row.installedBefore, zqtest::KeyExists(kProductKey));
        EXPECT_EQ(0, machine.Kivtool({"verify"}));
        EXPECT_EQ(std::vector<fs::path>{}, CopiesIn(machine));
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult done = next.Finish();
        const std::string log = LogsOf(machine, {"ZQ"});
        EXPECT_NE(std::string::npos, log.find("had decided to roll it back; it goes on.")) << log;
        if (row.installedBefore) {
            EXPECT_EQ(0, done.exitCode) << done.err;
        } else {
            EXPECT_NE(std::string::npos, log.find("The roll-back of the interrupted install finished.")) << log;
            EXPECT_EQ(kUserHttpd, zqtest::ReadHostFile(machine.OnC("ZQ/httpd.ini")));
            EXPECT_EQ(kNotes, zqtest::ReadHostFile(machine.OnC("ZQ/mine.txt")));
            EXPECT_EQ(std::vector<std::string>{}, Without(machine.Packages(), "other-app"));
            EXPECT_EQ("<missing>", machine.Root());
            EXPECT_FALSE(zqtest::KeyExists(kProductKey));
            EXPECT_FALSE(zqtest::KeyExists("SOFTWARE\\OdxSetup"));
            EXPECT_EQ(std::vector<std::string>{}, machine.Debris()) << done.err;
        }
    }
}

// A replacing upgrade into another directory whose disk fills after its
// commit, while another process holds the package manager for the whole
// roll-back: the new packages cannot come off, so nothing more is undone.
// The line says the first failure's cause, that the copy of the previous
// product stays, and that the next run finishes the roll-back; the log
// calls none of the new packages' files the user's; the next run puts the
// previous product back and the copy goes.
TEST(FailedRunTest, ARollBackWhosePackagesCannotComeOffSaysWhatIsLeft) {
    Machine machine;
    ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    const std::vector<std::string> packages = machine.Packages();
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\New"};
    std::map<std::string, std::string> env = {{"ZQ_TEST_FULL_DISK_AT", "C:\\New\\VERSION"},
                                              {"ZQ_SETUP_LOCK_WAIT_MS", "0"}};
    zqtest::HoldPoint hold(machine.Path() + "/hold", "rollback");
    for (const auto& [name, value] : hold.Environment()) env[name] = value;
    setuptest::RunningChild failing = machine.Start(upgrade, env);
    ASSERT_TRUE(hold.WaitHeld(failing.Pid())) << failing.Finish().err;
    const int lock = ::open(machine.OnC("Windows/zqokiv.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(0, ::flock(lock, LOCK_EX | LOCK_NB));
    ASSERT_TRUE(hold.Release());
    const setuptest::ChildResult failed = failing.Finish();
    ::close(lock);
    EXPECT_EQ(INSTALL_MAKE_DIR, failed.exitCode) << failed.err;
    for (const char* said : {"The file C:\\New\\VERSION could not be written", "its copy stays in",
                             "; the roll-back did not finish: the next run of setup.exe finishes it (result 111)"}) {
        EXPECT_NE(std::string::npos, failed.err.find(said)) << failed.err;
    }
    const std::string log = LogsOf(machine);
    EXPECT_EQ(std::string::npos, log.find("this run did not make it")) << log;
    EXPECT_EQ("rollback", RecordField(machine, "recovery"));
    EXPECT_NE(std::vector<fs::path>{}, CopiesIn(machine));

    const setuptest::ChildResult next = machine.Setup({"-r"});
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_NE(std::string::npos, LogsOf(machine, {"ZQ"}).find("The roll-back of the interrupted upgrade finished."))
        << LogsOf(machine, {"ZQ"});
    EXPECT_EQ(std::vector<fs::path>{}, CopiesIn(machine));
}

// A fresh install failing as it copies setup.exe, whose roll-back then cannot
// remove one of the language files it copied into the directory it made:
// the roll-back stops there, keeps its record and says so, and the next
// run finishes it, leaving no directory behind.
TEST(FailedRunTest, ALanguageFileThatStaysStopsTheRollBack) {
    const std::vector<std::string> install = {"-d", "C:\\Fresh", "-admin", "secret"};
    const std::map<std::string, std::string> full = {{"ZQ_TEST_FULL_DISK_AT", "C:\\Fresh\\setup.exe"}};
    int languageFile = 0;
    {
        Machine probe;
        std::map<std::string, std::string> env = full;
        env["ZQ_SETUP_CHANGES_LOG"] = probe.Path() + "/changes.log";
        ASSERT_EQ(INSTALL_MAKE_DIR, probe.Setup(install, env).exitCode);
        std::istringstream changes(zqtest::ReadHostFile(probe.Path() + "/changes.log"));
        for (std::string line; std::getline(changes, line) && languageFile == 0;) {
            if (line.find("\tdelete\tC:\\Fresh\\setup_") != std::string::npos &&
                line.compare(line.size() - 4, 4, ".loc") == 0) {
                languageFile = std::atoi(line.c_str());
            }
        }
    }
    ASSERT_GT(languageFile, 0) << "the roll-back removes no language file";
    Machine machine;
    std::map<std::string, std::string> env = full;
    env["ZQ_SETUP_FAIL_AT_CHANGE"] = std::to_string(languageFile);
    env["ZQ_SETUP_FAIL_ERRNO"] = "EIO";
    const setuptest::ChildResult failed = machine.Setup(install, env);
    EXPECT_EQ(INSTALL_MAKE_DIR, failed.exitCode) << failed.err;
    EXPECT_NE(std::string::npos,
              failed.err.find("; the roll-back did not finish: the next run of setup.exe finishes it (result 111)"))
        << failed.err;
    EXPECT_NE(std::string::npos, LogsOf(machine).find("Not every language file in C:\\Fresh could be removed."))
        << LogsOf(machine);
    EXPECT_EQ("rollback", RecordField(machine, "recovery"));

    const setuptest::ChildResult next = machine.Setup({"-r"});
    EXPECT_NE(std::string::npos, LogsOf(machine).find("The roll-back of the interrupted install finished."))
        << next.err << LogsOf(machine);
    EXPECT_FALSE(fs::exists(machine.OnC("Fresh")));
}

// A replacing upgrade in place undone, by its own roll-back after a full
// disk and by the recovery after a kill: the password file, the package
// database and every other file it saved aside come back with the mode
// they had (0600), not as copies readable by everyone, and the directories
// it made again with theirs (0700).
TEST(FailedReplacingUpgradeTest, TheUndoKeepsTheModesOfWhatItPutBack) {
    const std::vector<std::string> upgrade = {"-new", "-admin", "other", "-d", "C:\\ZQ"};
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        bool killed;
    };
    const std::vector<Row> rows = {
        {"its own roll-back", {{"ZQ_TEST_FULL_DISK_AT", "C:\\ZQ\\VERSION"}}, false},
        {"the recovery after a kill at its removal", {{"ZQ_SETUP_CRASH_AT", "upgrade.packages"}}, true},
        {"the recovery after a kill as it wrote the settings", {{"ZQ_SETUP_CRASH_AT", "upgrade.prepared"}}, true},
    };
    const std::vector<std::string> files = {"ZQ/auth/local.users", "ZQ/httpd.ini", "ZQ/htdocs/index.html",
                                            "Windows/zqokiv.db", "Windows/zqokivreg.ini"};
    const std::vector<std::string> directories = {"ZQ/auth", "ZQ/htdocs"};
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
        std::map<std::string, std::string> before;
        for (const std::string& file : files) {
            fs::permissions(machine.OnC(file), owner);
            before[file] = zqtest::ReadHostFile(machine.OnC(file));
        }
        for (const std::string& directory : directories) fs::permissions(machine.OnC(directory), fs::perms::owner_all);
        const auto expectAsBefore = [&] {
            for (const std::string& file : files) {
                EXPECT_EQ(owner, fs::status(machine.OnC(file)).permissions() & fs::perms::mask) << file;
                EXPECT_EQ(before[file], zqtest::ReadHostFile(machine.OnC(file))) << file;
            }
            for (const std::string& directory : directories) {
                EXPECT_EQ(fs::perms::owner_all, fs::status(machine.OnC(directory)).permissions() & fs::perms::mask)
                    << directory;
            }
        };

        const setuptest::ChildResult failed = machine.Setup(upgrade, row.env);
        if (!row.killed) {
            EXPECT_EQ(INSTALL_MAKE_DIR, failed.exitCode) << failed.err;
            expectAsBefore();
            continue;
        }
        EXPECT_EQ(-1, failed.exitCode);
        // Looked at once the recovery is over, before the next run's own work.
        zqtest::HoldPoint hold(machine.Path() + "/hold", "start");
        setuptest::RunningChild next = machine.Start({"-admin", "secret"}, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
        expectAsBefore();
        ASSERT_TRUE(hold.Release());
        EXPECT_EQ(0, next.Finish().exitCode);
    }
}
