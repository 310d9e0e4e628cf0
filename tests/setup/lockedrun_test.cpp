// A lock taken by another process in the middle of a run, once the run's
// own start checks have passed: the registry's lock (hklm.lck) or the
// package manager's (zqokiv.lck), taken while the run is held at one of
// its steps (platform/testhold.h) and held for the rest of the run. The
// run's result names the busy lock, never a lack of rights, a product that
// is not there or a success; what it left is what its result says, and a
// later run, with the lock free, finishes the work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "tests/setup/registryview.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/heldlock.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";
constexpr const char* kProductKey = "SOFTWARE\\Zaquent\\ZQ Ondara";
const std::vector<std::string> kInstall = {"-s", "-d", "C:\\ZQ", "-admin", "secret"};
// A new installation in place of the installed one.
const std::vector<std::string> kReplace = {"-s", "-new", "-d", "C:\\ZQ", "-admin", "fresh"};

using zqtest::HeldLock;

enum class Lock { Registry, PackageManager };

struct LockRow {
    const char* id;
    std::vector<std::string> arguments;
    // Whether the product is installed before the run.
    bool installedBefore;
    const char* step;
    Lock lock;
    const char* language = "en";  // of the run's texts (-l)
};

void PrintTo(const LockRow& row, std::ostream* out) { *out << row.id; }

class LockedRunTest : public setuptest::MediumTest {
protected:
    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }
    std::string LockHost(Lock lock) const {
        return lock == Lock::Registry ? RootPath() + "/registry/hklm.lck" : OnC("Windows/zqokiv.lck");
    }
    std::map<std::string, std::string> Environment(std::map<std::string, std::string> extra = {}) const {
        extra["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
        // The wait for a lock is one attempt: the lock stays taken anyway.
        extra["ZQ_SETUP_LOCK_WAIT_MS"] = "0";
        return extra;
    }
    static std::string InstalledPackages() {
        std::string out;
        EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "query"}, &out));
        return out;
    }
    // The last service call the run made was a start.
    void ExpectServiceRunning() const {
        const std::string service = zqtest::ReadHostFile(RootPath() + "/service.log");
        EXPECT_EQ(service.size() - service.rfind("|-k|start\n"), std::string("|-k|start\n").size()) << service;
    }
    // The run started with arguments is held at step while this test takes
    // the package manager's lock, then again once it waits for that lock,
    // where signal (0: none) is sent to it; its result, the lock let go
    // after its end. waitMs (null: Environment's) is how long it may wait.
    setuptest::ChildResult RunWaitingForThePackageManager(const std::vector<std::string>& arguments,
                                                          const std::string& step, int signal, const char* waitMs,
                                                          const std::string& holdName = "hold") {
        zqtest::HoldPoint hold(RootPath() + "/" + holdName, step + ",kivlockwait");
        std::map<std::string, std::string> env = Environment(hold.Environment());
        if (waitMs != nullptr) env["ZQ_SETUP_LOCK_WAIT_MS"] = waitMs;
        setuptest::RunningChild child = StartSetup(arguments, env);
        if (!hold.WaitHeld(child.Pid())) {
            ADD_FAILURE() << "never held at " << step;
            return child.Finish();
        }
        std::optional<HeldLock> taken;
        taken.emplace(LockHost(Lock::PackageManager));
        const bool waiting = hold.Release() && hold.WaitHeld(child.Pid());
        EXPECT_TRUE(waiting) << "it never waited for the package manager's lock";
        if (waiting) {
            if (signal != 0) {
                EXPECT_EQ(0, ::kill(child.Pid(), signal));
            }
            EXPECT_TRUE(hold.Release());
        }
        const setuptest::ChildResult run = child.Finish();
        taken.reset();
        return run;
    }
    void ExpectPreviousProductWhole(const std::string& packagesBefore) const {
        EXPECT_EQ(packagesBefore, InstalledPackages());
        EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
        EXPECT_TRUE(zqtest::HostExists(OnC("ZQ/VERSION")));
        ExpectServiceRunning();
    }
};

class LockTakenMidRunTest : public LockedRunTest, public ::testing::WithParamInterface<LockRow> {};

// The run held at its step, the lock taken, the run let go: its result
// and line; the machine afterwards; then a run of the same kind with the
// lock free finishes what is left.
TEST_P(LockTakenMidRunTest, NamesTheBusyLockAndLeavesWorkALaterRunFinishes) {
    const LockRow& row = GetParam();
    const bool uninstall = row.arguments[1] == "-r";
    if (row.installedBefore) {
        const setuptest::ChildResult installed = RunSetup(kInstall, Environment());
        ASSERT_EQ(0, installed.exitCode) << installed.err;
    }
    const std::string packagesBefore = InstalledPackages();

    zqtest::HoldPoint hold(RootPath() + "/hold", row.step);
    setuptest::RunningChild child = StartSetup(row.arguments, Environment(hold.Environment()));
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    std::optional<HeldLock> taken;
    taken.emplace(LockHost(row.lock));
    ASSERT_TRUE(hold.Release());
    const setuptest::ChildResult run = child.Finish();
    taken.reset();
    const std::string log = zqtest::ReadHostFile(LogHost());

    EXPECT_EQ(SETUP_ALREADY_RUNNING, run.exitCode) << run.err << log;
    // One line, the result line, and it names the lock that was busy.
    EXPECT_EQ(0u, run.err.find("setup.exe: ")) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // The package manager's lock file in the machine's own form; the
    // registry's has none.
    std::string held = setuptest::MessageText("SID_CAUSE_LOCK_HELD", row.language);
    held.replace(held.find("%s"), 2, row.lock == Lock::Registry ? LockHost(row.lock) : "C:\\Windows\\zqokiv.lck");
    EXPECT_NE(std::string::npos, run.err.find(held)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("(result 135)")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find(setuptest::MessageText("SID_INSTALL_FAIL_PERMISSIONS"))) << run.err;
    EXPECT_EQ(std::string::npos, log.find("successfully")) << log;

    if (!uninstall && !row.installedBefore) {
        // The install was rolled back: nothing of it is left.
        EXPECT_EQ(packagesBefore, InstalledPackages());
        EXPECT_FALSE(zqtest::KeyExists(kUninstallEntry));
        EXPECT_FALSE(zqtest::HostExists(OnC("ZQ/VERSION")));
    } else if (!uninstall) {
        // The replacement was rolled back: the previous product is whole
        // and runs again.
        ExpectPreviousProductWhole(packagesBefore);
    } else if (row.lock == Lock::PackageManager) {
        // Nothing was removed: the product is whole and runs again.
        EXPECT_EQ(packagesBefore, InstalledPackages());
        EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
        ExpectServiceRunning();
    } else {
        // The packages went; the records that could not be removed stay,
        // and so does the run's record, which leads the next run to them.
        EXPECT_EQ("", InstalledPackages());
        EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
        EXPECT_TRUE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
    }

    // With the lock free, the same run finishes the work.
    const setuptest::ChildResult again = RunSetup(row.arguments, Environment());
    EXPECT_EQ(0, again.exitCode) << again.err << zqtest::ReadHostFile(LogHost());
    EXPECT_EQ(uninstall, !zqtest::KeyExists(kUninstallEntry));
    EXPECT_EQ(uninstall, !zqtest::KeyExists(kProductKey));
    if (uninstall) {
        EXPECT_EQ("", InstalledPackages());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LockTakenMidRunTest,
    ::testing::Values(
        LockRow{"RegistryAtTheStartOfAnInstall", kInstall, false, "start", Lock::Registry},
        LockRow{"RegistryAfterTheSettingsOfAnInstall", kInstall, false, "settings", Lock::Registry},
        LockRow{"RegistryDuringThePackagesOfAnInstall", kInstall, false, "packages", Lock::Registry},
        LockRow{"PackageManagerAtTheStartOfAnInstall", kInstall, false, "start", Lock::PackageManager},
        LockRow{"PackageManagerAfterTheSettingsOfAnInstall", kInstall, false, "settings", Lock::PackageManager},
        LockRow{"PackageManagerAfterTheSettingsOfAnInstallInJapanese",
                {"-s", "-l", "ja", "-d", "C:\\ZQ", "-admin", "secret"}, false, "settings", Lock::PackageManager, "ja"},
        LockRow{"RegistryDuringThePackagesOfAnInstallInGerman",
                {"-s", "-l", "de", "-d", "C:\\ZQ", "-admin", "secret"}, false, "packages", Lock::Registry, "de"},
        LockRow{"PackageManagerWhenAReplacementBegins", kReplace, true, "upgrade", Lock::PackageManager},
        LockRow{"RegistryDuringAnUninstall", {"-s", "-r"}, true, "uninstall", Lock::Registry},
        LockRow{"PackageManagerDuringAnUninstall", {"-s", "-r"}, true, "uninstall", Lock::PackageManager},
        LockRow{"RegistryDuringACompleteUninstall", {"-s", "-r", "all", "-f"}, true, "uninstall", Lock::Registry},
        LockRow{"PackageManagerDuringACompleteUninstall", {"-s", "-r", "all", "-f"}, true, "uninstall",
                Lock::PackageManager}),
    [](const ::testing::TestParamInfo<LockRow>& row) { return std::string(row.param.id); });

// A signal while a replacement waits for the package manager's lock as it
// looks up what goes with the previous version: a cancel (113), never the
// package manager's failure; the previous product is whole and runs again.
TEST_F(LockedRunTest, ASignalWhileAReplacementWaitsForThePackageManagerCancelsIt) {
    ASSERT_EQ(0, RunSetup(kInstall, Environment()).exitCode);
    const std::string packagesBefore = InstalledPackages();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const setuptest::ChildResult run = RunWaitingForThePackageManager(kReplace, "upgrade", signal, "10000",
                                                                          "hold" + std::to_string(signal));
        const std::string log = zqtest::ReadHostFile(LogHost());

        EXPECT_EQ(INSTALL_USER_CANCEL, run.exitCode) << run.err << log;
        EXPECT_EQ(0u, run.err.find("setup.exe: " + setuptest::MessageText("SID_INSTALL_USER_CANCEL"))) << run.err;
        EXPECT_NE(std::string::npos, log.find("cancelled while it waited for the package manager")) << log;
        ExpectPreviousProductWhole(packagesBefore);
    }
}

// A signal cancels an install before its packages; while the roll-back
// runs, another process holds the package manager's lock for a moment.
// The roll-back waits for it as without a signal and is carried to its
// end: the install root it recorded is taken back, and so is the record.
TEST_F(LockedRunTest, ARollBackAfterASignalWaitsForABusyPackageManager) {
    zqtest::HoldPoint hold(RootPath() + "/hold", "rollback,kivlockwait");
    std::map<std::string, std::string> env = Environment(hold.Environment());
    env["ZQ_SETUP_LOCK_WAIT_MS"] = "10000";
    env["ZQ_SETUP_CRASH_AT"] = "install.prepared";
    env["ZQ_SETUP_CRASH_SIGNAL"] = "TERM";
    setuptest::RunningChild child = StartSetup(kInstall, env);
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    std::optional<HeldLock> taken;
    taken.emplace(LockHost(Lock::PackageManager));
    ASSERT_TRUE(hold.Release());
    // The roll-back waits for the lock; it is let go meanwhile.
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    taken.reset();
    ASSERT_TRUE(hold.Release());
    const setuptest::ChildResult run = child.Finish();
    const std::string log = zqtest::ReadHostFile(LogHost());

    EXPECT_EQ(INSTALL_USER_CANCEL, run.exitCode) << run.err << log;
    EXPECT_EQ(0u, run.err.find("setup.exe: " + setuptest::MessageText("SID_INSTALL_USER_CANCEL"))) << run.err;
    EXPECT_EQ("", InstalledPackages());
    EXPECT_NE(0, zqtest::RunHostTool({ZQ_KIVTOOL, "get-registry", "ODXROOT"}, nullptr));
    EXPECT_FALSE(zqtest::HostExists(OnC("ZQ")));
    EXPECT_FALSE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
}

// A signal cancels an install inside its packages; its roll-back cannot
// have the package manager, held elsewhere, so it cannot tell which
// packages stand and stops, keeping the record. The line says both in one
// sentence, in the run's language to its end: the cancel, then what is
// left of the roll-back, then where its log lies.
class UnfinishedRollBackTest : public LockedRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnfinishedRollBackTest, ACancelWhoseRollBackCouldNotFinishSaysBothInOneSentence) {
    const std::string language = GetParam();
    std::vector<std::string> arguments = kInstall;
    if (language != "en") arguments.insert(arguments.begin() + 1, {"-l", language});
    zqtest::HoldPoint hold(RootPath() + "/hold", "packages,rollback");
    setuptest::RunningChild child = StartSetup(arguments, Environment(hold.Environment()));
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    ASSERT_EQ(0, ::kill(child.Pid(), SIGTERM));
    ASSERT_TRUE(hold.Release());
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    std::optional<HeldLock> taken;
    taken.emplace(LockHost(Lock::PackageManager));
    ASSERT_TRUE(hold.Release());
    const setuptest::ChildResult run = child.Finish();
    taken.reset();

    EXPECT_EQ(INSTALL_USER_CANCEL, run.exitCode) << run.err;
    std::string cancelled = setuptest::MessageText("SID_INSTALL_USER_CANCEL", language.c_str());
    ASSERT_FALSE(cancelled.empty());
    if (cancelled.back() == '.') cancelled.pop_back();
    const std::string unfinished = setuptest::MessageText("SID_CAUSE_ROLLBACK_UNFINISHED", language.c_str());
    EXPECT_EQ(0u, run.err.find("setup.exe: " + cancelled + "; " + unfinished)) << run.err;
    std::string logAt = setuptest::MessageText("SID_CAUSE_LOG", language.c_str());
    logAt.replace(logAt.find("%s"), 2, LogHost());
    EXPECT_NE(std::string::npos, run.err.find("); " + logAt + "\n")) << run.err;
    EXPECT_TRUE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
}

INSTANTIATE_TEST_SUITE_P(Languages, UnfinishedRollBackTest, ::testing::Values("en", "de", "ja"));

// A signal at the first moment of a run, before it has looked at the
// machine: the run ends as cancelled (113, 120 for an uninstall) with its
// one line, never killed by the signal, and nothing of the machine changed.
TEST_F(LockedRunTest, ASignalAtTheStartCancelsTheRunBeforeItChangesAnything) {
    ASSERT_EQ(0, RunSetup(kInstall, Environment()).exitCode);
    const struct {
        std::vector<std::string> arguments;
        int signal;
        int status;
        const char* language = "en";  // of the line (-l)
    } rows[] = {
        {kInstall, SIGTERM, INSTALL_USER_CANCEL},
        {kReplace, SIGHUP, INSTALL_USER_CANCEL},
        {{"-s", "-r"}, SIGINT, UNINSTALL_USER_CANCEL},
        {{"-s", "-l", "ja", "-d", "C:\\ZQ", "-admin", "secret"}, SIGTERM, INSTALL_USER_CANCEL, "ja"},
        {{"-s", "-l", "de", "-r"}, SIGHUP, UNINSTALL_USER_CANCEL, "de"},
    };
    const std::string holds = RootPath() + "-holds";
    fs::create_directories(holds);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments[1] + " " + std::to_string(row.signal));
        const auto before = zqtest::TreeOf(RootPath());
        zqtest::HoldPoint hold(holds + "/" + std::to_string(++n), "launch");
        setuptest::RunningChild child = StartSetup(row.arguments, Environment(hold.Environment()));
        ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
        ASSERT_EQ(0, ::kill(child.Pid(), row.signal));
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult run = child.Finish();
        EXPECT_EQ(row.status, run.exitCode) << run.err;
        EXPECT_EQ(0u, run.err.find("setup.exe: " + setuptest::MessageText(row.status == INSTALL_USER_CANCEL
                                                                               ? "SID_INSTALL_USER_CANCEL"
                                                                               : "SID_UNINSTALL_USER_CANCEL",
                                                                           row.language)))
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_TRUE(before == zqtest::TreeOf(RootPath()));
    }
    fs::remove_all(holds);
}

// A signal while an uninstall waits for the package manager's lock before
// its first package: a cancel (120) whose log says so, nothing removed and
// the service running again.
TEST_F(LockedRunTest, ASignalWhileAnUninstallWaitsBeforeItsFirstPackageCancelsIt) {
    ASSERT_EQ(0, RunSetup(kInstall, Environment()).exitCode);
    const std::string packagesBefore = InstalledPackages();
    const setuptest::ChildResult run = RunWaitingForThePackageManager({"-s", "-r"}, "uninstall", SIGTERM, "10000");
    const std::string log = zqtest::ReadHostFile(LogHost());

    EXPECT_EQ(UNINSTALL_USER_CANCEL, run.exitCode) << run.err << log;
    EXPECT_EQ(0u, run.err.find("setup.exe: " + setuptest::MessageText("SID_UNINSTALL_USER_CANCEL"))) << run.err;
    EXPECT_NE(std::string::npos, log.find("cancelled while it waited for the package manager")) << log;
    EXPECT_EQ(std::string::npos, log.find("carried to its end")) << log;
    EXPECT_EQ(packagesBefore, InstalledPackages());
    EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
    ExpectServiceRunning();
}

// A killed install is rolled back by the next run, which keeps its waits
// to the end of that roll-back; the run it then makes is a run of its own:
// a signal while it waits for the package manager ends the wait at once
// (113), never after the whole wait (135).
TEST_F(LockedRunTest, TheRunAfterARecoveryIsCancelledWhileItWaits) {
    const setuptest::ChildResult killed = RunSetup(kInstall, Environment({{"ZQ_SETUP_CRASH_AT", "install.prepared"}}));
    ASSERT_NE(0, killed.exitCode);
    ASSERT_TRUE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
    // Held once the recovery is over, at the new run's start.
    const setuptest::ChildResult run = RunWaitingForThePackageManager(kInstall, "start", SIGTERM, "30000");
    const std::string log = zqtest::ReadHostFile(LogHost());

    EXPECT_EQ(INSTALL_USER_CANCEL, run.exitCode) << run.err << log;
    EXPECT_EQ(0u, run.err.find("setup.exe: " + setuptest::MessageText("SID_INSTALL_USER_CANCEL"))) << run.err;
    EXPECT_NE(std::string::npos, log.find("cancelled while it waited for the package manager")) << log;
    EXPECT_EQ("", InstalledPackages());
    EXPECT_FALSE(zqtest::HostExists(OnC("ZQ")));
    EXPECT_FALSE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
}

// A standard uninstall that ends before its first package has gone, the
// package manager busy for the whole wait (135) or the wait cancelled by a
// signal (120), has removed nothing, so it hands nothing to the restart:
// after the restart the product is whole, with the setup files its
// uninstall entry and a later run need.
TEST_F(LockedRunTest, AnUninstallThatRemovedNothingQueuesNothingForTheRestart) {
    ASSERT_EQ(0, RunSetup(kInstall, Environment()).exitCode);
    const std::string packagesBefore = InstalledPackages();
    const std::vector<std::string> pendingBefore = uninstalltest::PendingOperations();
    struct Row {
        const char* name;
        bool signal;
        int result;
    };
    for (const Row& row : {Row{"the package manager busy", false, SETUP_ALREADY_RUNNING},
                           Row{"a signal during the wait", true, UNINSTALL_USER_CANCEL}}) {
        SCOPED_TRACE(row.name);
        const setuptest::ChildResult run = RunWaitingForThePackageManager(
            {"-s", "-r"}, "uninstall", row.signal ? SIGTERM : 0, row.signal ? "30000" : nullptr);
        EXPECT_EQ(row.result, run.exitCode) << run.err << zqtest::ReadHostFile(LogHost());

        EXPECT_EQ(pendingBefore, uninstalltest::PendingOperations());
        std::string out;
        EXPECT_EQ(0, zqtest::RunHostTool({ZQ_REBOOT_TOOL}, &out)) << out;
        for (const char* file : {"setup.exe", "install.ini", "VERSION", "setup_en.loc"}) {
            EXPECT_TRUE(zqtest::HostExists(OnC("ZQ/") + file)) << file;
        }
        EXPECT_EQ(packagesBefore, InstalledPackages());
        EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
        EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, &out)) << out;
        EXPECT_EQ("", out);
    }
}

}  // namespace
