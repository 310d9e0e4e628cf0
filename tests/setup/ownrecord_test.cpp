// A run's record is the one proof the next run has of what a killed run was
// doing: whatever a run writes there, the next run must accept, at every
// moment a kill can come. Whole runs of setup.exe with the names a user
// gives (a medium under any host directory, target names Windows would
// take for another entry or allows unusually), a kill between the saved
// files and their target, the half-written files a killed writer leaves in
// the target, and a record that can no longer be written in the middle of
// a run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "tests/setup/registryview.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";
const std::vector<std::string> kProductPackages = {"odxplugin",       "ondara-base",    "ondara-examples",
                                                   "ondara-help",     "ondara-service", "ondara-web"};
const std::string kUserHttpd = "[httpd settings]\r\nPortNumber=9999\r\n; the user's own comment\r\n";

// One emulated machine with the medium at medium (a host directory below
// the machine's root).
class Machine {
public:
    explicit Machine(const std::string& medium = "medium") : medium_(root_.Path() + "/" + medium) {
        setuptest::MakeMedium(medium_);
    }

    std::string OnC(const std::string& relative) const { return root_.Path() + "/drive_c/" + relative; }
    std::string TempDir() const { return OnC("Windows/Temp"); }
    std::string Path() const { return root_.Path(); }

    setuptest::RunningChild Start(std::vector<std::string> arguments, std::map<std::string, std::string> env = {}) {
        arguments.insert(arguments.begin(), "-s");
        env["ZQ_SYSTEM_ROOT"] = root_.Path();
        env["ZQ_TEST_SERVICE_LOG"] = root_.Path() + "/service.log";
        env.emplace("LC_ALL", "");
        env.emplace("LANG", "C.UTF-8");
        return setuptest::StartChild(medium_ + "/setup.exe", arguments, env);
    }

    setuptest::ChildResult Setup(std::vector<std::string> arguments, std::map<std::string, std::string> env = {}) {
        return Start(std::move(arguments), std::move(env)).Finish();
    }

    int Kivtool(const std::vector<std::string>& arguments, std::string* out = nullptr) const {
        return setuptest::Kivtool(arguments, out);
    }
    std::vector<std::string> Packages() const { return setuptest::KivtoolPackages(); }
    std::string Root() const { return setuptest::KivtoolRoot(); }

    // What no one owns once a run is over: a record, a record kept aside,
    // working files in Temp (logs are the user's) and half-written files.
    std::vector<std::string> Debris() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(OnC("Windows"))) {
            const std::string name = entry.path().filename();
            if (name.rfind("odxsetup.run", 0) == 0) found.push_back(name);
        }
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

    // The process id the run record names.
    std::string RecordedPid() const {
        const std::string record = zqtest::ReadHostFile(OnC("Windows/odxsetup.run"));
        const size_t at = record.find("\npid=");
        return at == std::string::npos ? "" : record.substr(at + 5, record.find('\r', at) - at - 5);
    }

private:
    zqtest::TempSystemRoot root_;
    std::string medium_;
};

// The product installed whole in target (a host directory below C:), and
// nothing of a killed run left.
void ExpectInstalled(Machine& machine, const std::string& target, const std::string& hostTarget) {
    EXPECT_EQ(0, machine.Kivtool({"verify"}));
    EXPECT_EQ(kProductPackages, machine.Packages());
    EXPECT_EQ(target, machine.Root());
    EXPECT_TRUE(fs::exists(machine.OnC(hostTarget + "/VERSION")));
    EXPECT_TRUE(fs::exists(machine.OnC(hostTarget + "/install.ini")));
    EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
    EXPECT_EQ(std::vector<std::string>{}, machine.Debris());
}

// The log a run that followed a kill wrote, wherever it lies.
std::string LogOf(Machine& machine, const std::string& hostTarget) {
    std::string log;
    for (const std::string& place : {machine.OnC(hostTarget + "/odxinstall.log"), machine.TempDir() + "/odxinstall.log"}) {
        if (fs::exists(place)) log += zqtest::ReadHostFile(place);
    }
    return log;
}

// A keep-settings upgrade killed once its record lists a saved copy of the
// user's httpd.ini: the record names the target the saved file belongs to,
// so the next run trusts it and finishes the upgrade.
TEST(OwnRecordTest, AKeepSettingsUpgradeKilledAfterItsFirstSavedFileIsFinished) {
    Machine machine;
    const std::vector<std::string> install = {"-d", "C:\\ZQ", "-admin", "secret"};
    ASSERT_EQ(0, machine.Setup(install).exitCode);
    const std::string httpd = zqtest::ReadHostFile(machine.OnC("ZQ/httpd.ini"));
    EXPECT_EQ(-1, machine.Setup(install, {{"ZQ_SETUP_CRASH_AT", "upgrade.savedfile"}}).exitCode);
    ASSERT_TRUE(fs::exists(machine.OnC("Windows/odxsetup.run")));

    const setuptest::ChildResult next = machine.Setup(install);
    EXPECT_EQ(0, next.exitCode) << next.err;
    const std::string log = LogOf(machine, "ZQ");
    EXPECT_NE(std::string::npos, log.find("was interrupted at the step")) << log;
    EXPECT_EQ(httpd, zqtest::ReadHostFile(machine.OnC("ZQ/httpd.ini")));
    ExpectInstalled(machine, "C:\\ZQ", "ZQ");
}

// The medium may lie in any host directory, whatever Windows would make of
// its name: the record names it, and the next run finishes an install
// killed at any step from there.
TEST(OwnRecordTest, AnInstallFromAMediumUnderAnyHostDirectoryIsFinished) {
    for (const char* directory : {"aux", "a:b", "x."}) {
        for (const char* step : {"prepared", "packages", "committed", "completion", "inirecorded"}) {
            SCOPED_TRACE(std::string(directory) + " " + step);
            Machine machine(std::string(directory) + "/medium");
            const std::vector<std::string> install = {"-d", "C:\\Data", "-admin", "secret"};
            EXPECT_EQ(-1, machine.Setup(install, {{"ZQ_SETUP_CRASH_AT", std::string("install.") + step}}).exitCode);
            const setuptest::ChildResult next = machine.Setup(install);
            EXPECT_EQ(0, next.exitCode) << next.err;
            const std::string log = LogOf(machine, "Data");
            EXPECT_NE(std::string::npos, log.find("was interrupted at the step")) << log;
            ExpectInstalled(machine, "C:\\Data", "Data");
        }
    }
}

// A target that a record could not name as it is (Windows drops a closing
// dot or blank; a device name names the device in every directory) is
// refused before anything is made, with the rule it breaks.
TEST(OwnRecordTest, ATargetTheRecordWouldRefuseIsRefusedBeforeAnyChange) {
    struct Row {
        const char* target;
        const char* rule;
    };
    for (const Row& row : {Row{"C:\\Ondara.", "ends with a dot or a blank"},
                           Row{"C:\\Ondara ", "ends with a dot or a blank"},
                           Row{"C:\\x\\CON", "is a device name"}, Row{"C:\\x\\aux.txt\\y", "is a device name"}}) {
        SCOPED_TRACE(row.target);
        Machine machine;
        // The machine's skeleton, made by the first run of setup.exe.
        machine.Setup({"-h"});
        // Everything but the logs and the shell folders the platform makes
        // when they are first looked up.
        const auto tree = [&machine] {
            std::map<std::string, std::string> files = zqtest::TreeOf(machine.OnC(""));
            files.erase("Windows/Temp/odxinstall.log");
            files.erase("Windows/zqokiv.log");
            std::erase_if(files, [](const auto& file) { return file.first.rfind("Documents and Settings/", 0) == 0; });
            return files;
        };
        const std::map<std::string, std::string> before = tree();
        const setuptest::ChildResult run = machine.Setup({"-d", row.target, "-admin", "secret"});
        EXPECT_EQ(INSTALL_FAIL_TARGETDIR, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.rule)) << run.err;
        const std::map<std::string, std::string> after = tree();
        std::vector<std::string> changed;
        for (const auto& [name, content] : after) {
            if (!before.count(name) || before.at(name) != content) changed.push_back(name);
        }
        for (const auto& [name, content] : before) {
            if (!after.count(name)) changed.push_back(name);
        }
        EXPECT_EQ(std::vector<std::string>{}, changed);
        EXPECT_EQ("<missing>", machine.Root());
        EXPECT_FALSE(zqtest::KeyExists(kUninstallEntry));
    }
}

// A run whose own record the next run would set aside (here an upgrade of
// a previous installation whose directory, made by hand or by an older
// release, ends with a dot) stops before its first change and says why.
TEST(OwnRecordTest, ARunWhoseRecordWouldBeRefusedStopsAtItsStart) {
    Machine machine;
    ASSERT_EQ(0, machine.Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    fs::rename(machine.OnC("ZQ"), machine.OnC("ZQ."));
    // The package manager's root moved with it.
    std::string registry = zqtest::ReadHostFile(machine.OnC("Windows/zqokivreg.ini"));
    const size_t at = registry.find("C:\\ZQ\r");
    ASSERT_NE(std::string::npos, at) << registry;
    registry.insert(at + 5, ".");
    setuptest::WriteFile(machine.OnC("Windows/zqokivreg.ini"), registry);
    ASSERT_EQ("C:\\ZQ.", machine.Root());
    const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("ZQ."));
    const std::vector<std::string> packages = machine.Packages();
    fs::remove(machine.OnC("../service.log"));

    const setuptest::ChildResult run = machine.Setup({"-admin", "secret"});
    EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("the next run would not trust it: its old_target is no valid path (its "
                                              "part \"ZQ.\" ends with a dot or a blank"))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("nothing was changed")) << run.err;
    EXPECT_TRUE(tree == zqtest::TreeOf(machine.OnC("ZQ.")));
    EXPECT_EQ(packages, machine.Packages());
    // The service was not touched.
    EXPECT_FALSE(fs::exists(machine.OnC("../service.log")));
    // What stays is at most the record of the run's start, of a run that
    // changed nothing: the next run only sweeps its working files.
    const std::string record = zqtest::ReadHostFile(machine.OnC("Windows/odxsetup.run"));
    EXPECT_TRUE(record.empty() || record.find("\r\nkind=prepare\r\n") != std::string::npos) << record;
}

// DEL is a character Windows allows in a name: a target holding it is
// installed, and a kill at any step is finished by the next run.
TEST(OwnRecordTest, ATargetWithADelCharacterIsInstalledAndRecovered) {
    const std::string name = "On\x7f" "dara";
    const std::vector<std::string> install = {"-d", "C:\\" + name, "-admin", "secret"};
    {
        Machine machine;
        const setuptest::ChildResult run = machine.Setup(install);
        EXPECT_EQ(0, run.exitCode) << run.err;
        ExpectInstalled(machine, "C:\\" + name, name);
    }
    for (const char* step : {"prepared", "packages", "completion"}) {
        SCOPED_TRACE(step);
        Machine machine;
        EXPECT_EQ(-1, machine.Setup(install, {{"ZQ_SETUP_CRASH_AT", std::string("install.") + step}}).exitCode);
        const setuptest::ChildResult next = machine.Setup(install);
        EXPECT_EQ(0, next.exitCode) << next.err;
        EXPECT_NE(std::string::npos, LogOf(machine, name).find("was interrupted at the step"));
        ExpectInstalled(machine, "C:\\" + name, name);
    }
}

// The files a killed run was rewriting (VERSION, httpd.ini, the accounts)
// leave their temporaries in the target, and in the previous target of an
// upgrade into another directory: the next run removes those of the
// killed run and of other dead writers, and keeps those of a live one.
TEST(OwnRecordTest, TheHalfWrittenFilesOfTheKilledRunGo) {
    struct Row {
        const char* name;
        std::vector<std::string> first;  // the run before the killed one
        std::vector<std::string> killed;
        const char* at;
        std::vector<std::string> directories;  // where the killed run wrote
    };
    const std::vector<Row> rows = {
        {"install", {}, {"-d", "C:\\Data", "-admin", "secret"}, "install.completion", {"Data"}},
        {"upgrade into a new directory",
         {"-d", "C:\\ZQ", "-admin", "secret"},
         {"-new", "-admin", "other", "-d", "C:\\New"},
         "upgrade.packages",
         {"ZQ", "New"}}};
    // A writer that is gone, whose id the killed run never had.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(gone, ::waitpid(gone, nullptr, 0));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        if (!row.first.empty()) {
            ASSERT_EQ(0, machine.Setup(row.first).exitCode);
        }
        EXPECT_EQ(-1, machine.Setup(row.killed, {{"ZQ_SETUP_CRASH_AT", row.at}}).exitCode);
        const std::string killed = machine.RecordedPid();
        ASSERT_NE("", killed);
        std::vector<std::string> planted;
        for (const std::string& directory : row.directories) {
            fs::create_directories(machine.OnC(directory + "/auth"));
            for (const std::string& file : {directory + "/VERSION." + killed + ".1.tmp",
                                            directory + "/httpd.ini." + killed + ".4.tmp",
                                            directory + "/auth/local.users." + std::to_string(gone) + ".2.tmp"}) {
                setuptest::WriteFile(machine.OnC(file), "half");
                planted.push_back(machine.OnC(file));
            }
        }
        const std::string live = machine.OnC(row.directories[0] + "/httpd.ini." + std::to_string(::getpid()) + ".1.tmp");
        if (row.first.empty()) setuptest::WriteFile(live, "in use");

        const setuptest::ChildResult next = machine.Setup(row.killed);
        EXPECT_EQ(0, next.exitCode) << next.err;
        for (const std::string& file : planted) EXPECT_FALSE(fs::exists(file)) << file;
        if (row.first.empty()) {
            EXPECT_EQ("in use", zqtest::ReadHostFile(live));
            fs::remove(live);
        }
        EXPECT_EQ(std::vector<std::string>{}, machine.Debris());
    }
}

// The record can no longer be written once the run is under way (its
// place taken, as a full disk would refuse it): the step the run cannot
// record is not taken, so nothing of the machine changes unrecorded.
TEST(OwnRecordTest, AStepThatCannotBeRecordedIsNotTaken) {
    struct Row {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> run;
        const char* holdAt;
    };
    const std::vector<Row> rows = {
        {"new install", {}, {"-d", "C:\\Data", "-admin", "secret"}, "settings"},
        {"keep-settings upgrade", {"-d", "C:\\Data", "-admin", "secret"}, {"-d", "C:\\Data", "-admin", "secret"},
         "upgrade"},
        {"upgrade into a new directory",
         {"-d", "C:\\Data", "-admin", "secret"},
         {"-new", "-admin", "other", "-d", "C:\\New"},
         "upgrade"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        if (row.first.empty()) {
            ASSERT_EQ(0, machine.Kivtool({"query"}));
            fs::create_directories(machine.OnC("Data"));
        } else {
            ASSERT_EQ(0, machine.Setup(row.first).exitCode);
        }
        setuptest::WriteFile(machine.OnC("Data/httpd.ini"), kUserHttpd);
        const std::map<std::string, std::string> tree = zqtest::TreeOf(machine.OnC("Data"));
        const std::vector<std::string> packages = machine.Packages();
        const std::string database = zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db"));
        const std::string root = machine.Root();

        zqtest::HoldPoint hold(machine.Path() + "/hold", row.holdAt);
        setuptest::RunningChild child = machine.Start(row.run, hold.Environment());
        ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
        // From here on every write of the record fails at its rename.
        const std::string record = machine.OnC("Windows/odxsetup.run");
        ASSERT_TRUE(fs::exists(record));
        fs::remove(record);
        fs::create_directories(record + "/taken");
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult run = child.Finish();

        EXPECT_NE(0, run.exitCode) << run.err;
        EXPECT_EQ(packages, machine.Packages());
        EXPECT_EQ(database, zqtest::ReadHostFile(machine.OnC("Windows/zqokiv.db")));
        EXPECT_EQ(root, machine.Root());
        std::map<std::string, std::string> after = zqtest::TreeOf(machine.OnC("Data"));
        after.erase("odxinstall.log");
        std::map<std::string, std::string> expected = tree;
        expected.erase("odxinstall.log");
        EXPECT_TRUE(expected == after) << zqtest::ReadHostFile(machine.TempDir() + "/odxinstall.log");
        EXPECT_FALSE(fs::exists(machine.OnC("New/httpd.ini")));
        fs::remove_all(record);
    }
}

}  // namespace
