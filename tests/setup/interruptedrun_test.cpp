// setup.exe interrupted and raced as an administrator's tooling does it:
// SIGTERM, SIGINT and SIGHUP while a run is held at one of its steps, and a
// second run started while the first is held. The run is held through the
// test hook of platform/testhold.h, never timed.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "tests/setup/registryview.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";

class InterruptedRunTest : public setuptest::MediumTest {
protected:
    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }
    std::string ServiceLog() const { return RootPath() + "/service.log"; }

    std::map<std::string, std::string> Environment(std::map<std::string, std::string> extra = {}) const {
        extra["ZQ_TEST_SERVICE_LOG"] = ServiceLog();
        return extra;
    }

    // The names and versions kivtool lists, one line each.
    static std::string InstalledPackages() {
        std::string out;
        EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "query"}, &out));
        return out;
    }

    // The product installed into C:\ZQ, with a file of the user's in it.
    void InstallProduct() {
        const setuptest::ChildResult run = RunSetup({"-s", "-d", "C:\\ZQ", "-admin", "secret"}, Environment());
        ASSERT_EQ(0, run.exitCode) << run.err;
        setuptest::WriteFile(OnC("ZQ/doc/mine.txt"), "the user's own notes");
        fs::remove(ServiceLog());
    }

    // The line a failed run leaves on standard error, up to its log.
    static std::string FailureLine(const char* key, int result) {
        return "setup.exe: " + setuptest::MessageText(key) + " (result " + std::to_string(result) + ")";
    }
};

// One run of a table: held at step, then the signals.
struct CancelRow {
    const char* id;
    bool installedBefore;
    std::vector<std::string> arguments;
    const char* step;
    std::vector<int> signals;
    int exitCode;
    const char* resultKey;
};

void PrintTo(const CancelRow& row, std::ostream* out) { *out << row.id; }

class CancelledRunTest : public InterruptedRunTest, public ::testing::WithParamInterface<CancelRow> {};

// A cancel signal stops a silent or bundle run at its next cancel point
// (the package manager's progress included); the run rolls back and ends
// with the cancel code, whatever more signals come meanwhile.
TEST_P(CancelledRunTest, RollsBackAndEndsWithTheCancelCode) {
    const CancelRow& row = GetParam();
    if (row.installedBefore) {
        InstallProduct();
        if (HasFatalFailure()) return;
    } else {
        fs::create_directories(OnC("Data"));
        setuptest::WriteFile(OnC("Data/notes.txt"), "the user's own notes");
    }
    const std::string product = row.installedBefore ? "ZQ" : "Data";
    const std::map<std::string, std::string> treeBefore = zqtest::TreeOf(OnC(product));
    const std::string packagesBefore = InstalledPackages();
    const std::string entryBefore = zqtest::RegistryText(kUninstallEntry, "UninstallString");

    zqtest::HoldPoint hold(RootPath() + "/hold", row.step);
    setuptest::RunningChild child = StartSetup(row.arguments, Environment(hold.Environment()));
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    for (int signal : row.signals) ASSERT_EQ(0, ::kill(child.Pid(), signal));
    ASSERT_TRUE(hold.Release());
    const setuptest::ChildResult run = child.Finish();
    const std::string log = zqtest::ReadHostFile(LogHost());

    EXPECT_EQ(row.exitCode, run.exitCode) << run.err << log;
    EXPECT_EQ(0u, run.err.find(FailureLine(row.resultKey, row.exitCode))) << run.err;
    EXPECT_NE(std::string::npos, log.find("Signal " + std::to_string(row.signals.front()) + " received")) << log;
    // The machine as it was before the run.
    EXPECT_EQ(packagesBefore, InstalledPackages());
    EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, nullptr));
    EXPECT_TRUE(treeBefore == zqtest::TreeOf(OnC(product))) << log;
    EXPECT_EQ(entryBefore, zqtest::RegistryText(kUninstallEntry, "UninstallString"));
    if (!row.installedBefore) {
        EXPECT_FALSE(zqtest::HostExists(OnC("Program Files/ZQ Ondara")));
    }
    const std::map<std::string, std::string> temp = zqtest::TreeOf(TempHost());
    EXPECT_EQ(1u, temp.count("odxinstall.log"));
    EXPECT_EQ(1u, temp.size()) << temp.rbegin()->first;
    if (row.installedBefore && row.arguments[0] != "-b") {
        // The service that the run stopped runs again.
        const std::string service = zqtest::ReadHostFile(ServiceLog());
        EXPECT_EQ(service.size() - service.rfind("|-k|start\n"), std::string("|-k|start\n").size()) << service;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CancelledRunTest,
    ::testing::Values(
        CancelRow{"SigtermInsideThePackageInstall", false, {"-s", "-d", "C:\\Data", "-admin", "secret"}, "packages",
                  {SIGTERM}, INSTALL_USER_CANCEL, "SID_INSTALL_USER_CANCEL"},
        CancelRow{"SigintThenSigtermInsideThePackageInstall", false, {"-s", "-d", "C:\\Data", "-admin", "secret"},
                  "packages", {SIGINT, SIGTERM}, INSTALL_USER_CANCEL, "SID_INSTALL_USER_CANCEL"},
        CancelRow{"SighupBeforeTheFirstChange", false, {"-s", "-d", "C:\\Data", "-admin", "secret"}, "settings",
                  {SIGHUP}, INSTALL_USER_CANCEL, "SID_INSTALL_USER_CANCEL"},
        CancelRow{"SigtermInsideABundleInstall", true, {"-b"}, "packages", {SIGTERM}, INSTALL_USER_CANCEL,
                  "SID_INSTALL_USER_CANCEL"},
        CancelRow{"SigtermInAnUpgrade", true, {"-s"}, "upgrade", {SIGTERM}, INSTALL_USER_CANCEL,
                  "SID_INSTALL_USER_CANCEL"},
        CancelRow{"SigtermInAnUninstall", true, {"-s", "-r"}, "uninstall", {SIGTERM}, UNINSTALL_USER_CANCEL,
                  "SID_UNINSTALL_USER_CANCEL"},
        CancelRow{"SigintInACompleteUninstall", true, {"-s", "-r", "all", "-f"}, "uninstall", {SIGINT},
                  UNINSTALL_USER_CANCEL, "SID_UNINSTALL_USER_CANCEL"}),
    [](const ::testing::TestParamInfo<CancelRow>& row) { return std::string(row.param.id); });

// A signal while the run rolls back a failure does not cut the roll-back
// short: the run ends with its failure, the machine whole.
TEST_F(InterruptedRunTest, ASignalDuringTheRollBackWaitsForItsEnd) {
    fs::create_directories(OnC("Data"));
    setuptest::WriteFile(OnC("Data/notes.txt"), "the user's own notes");
    // A package cut short: the install fails and rolls back.
    const std::string package = MediumHost() + "/ondara-web.kvp";
    const std::string bytes = zqtest::ReadHostFile(package);
    setuptest::WriteFile(package, bytes.substr(0, bytes.size() - 200));

    zqtest::HoldPoint hold(RootPath() + "/hold", "rollback");
    setuptest::RunningChild child =
        StartSetup({"-s", "-d", "C:\\Data", "-admin", "secret"}, Environment(hold.Environment()));
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    ASSERT_EQ(0, ::kill(child.Pid(), SIGTERM));
    ASSERT_TRUE(hold.Release());
    const setuptest::ChildResult run = child.Finish();

    EXPECT_EQ(INSTALL_ERR_KIV, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.err.find(FailureLine("SID_INSTALL_ERR_KIV", INSTALL_ERR_KIV))) << run.err;
    EXPECT_EQ("", InstalledPackages());
    EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, nullptr));
    EXPECT_EQ((std::map<std::string, std::string>{{"notes.txt", "the user's own notes"}}), zqtest::TreeOf(OnC("Data")));
}

class SecondRunTest : public InterruptedRunTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// One run at a time on a machine: a second run of any mode that changes
// the machine waits the stated time and gives up with its own result,
// changing nothing; the first run then completes as if alone. (The help
// waits for no run: unwritablemachine_test.cpp.)
TEST_P(SecondRunTest, WaitsAndGivesUpWhileTheFirstCompletes) {
    zqtest::HoldPoint hold(RootPath() + "/hold", "settings");
    setuptest::RunningChild first =
        StartSetup({"-s", "-d", "C:\\ZQ", "-admin", "secret"}, Environment(hold.Environment()));
    ASSERT_TRUE(hold.WaitHeld(first.Pid())) << first.Finish().err;
    const std::string firstLog = zqtest::ReadHostFile(LogHost());

    const setuptest::ChildResult second = RunSetup(GetParam(), Environment({{"ZQ_SETUP_LOCK_WAIT_MS", "300"}}));
    EXPECT_EQ(SETUP_ALREADY_RUNNING, second.exitCode) << second.err;
    EXPECT_EQ(FailureLine("SID_SETUP_ALREADY_RUNNING", SETUP_ALREADY_RUNNING) + "; no log was written (the run stopped before it began its log)\n",
              second.err);
    EXPECT_EQ("", second.out);
    // The first run's log is its own still, and nothing of the second's
    // target was made.
    EXPECT_EQ(firstLog, zqtest::ReadHostFile(LogHost()));
    EXPECT_FALSE(zqtest::HostExists(OnC("Other")));

    ASSERT_TRUE(hold.Release());
    const setuptest::ChildResult run = first.Finish();
    EXPECT_EQ(0, run.exitCode) << run.err;
    const std::string log = zqtest::ReadHostFile(OnC("ZQ/odxinstall.log"));
    EXPECT_NE(std::string::npos, log.find(setuptest::MessageText("SID_INSTALL_SUCCESS"))) << log;
    EXPECT_NE("", InstalledPackages());
    EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Modes, SecondRunTest,
                         ::testing::Values(std::vector<std::string>{"-s", "-d", "C:\\Other", "-admin", "other"},
                                           std::vector<std::string>{"-s", "-r"},
                                           std::vector<std::string>{"-b"}));

// The lock goes with its holder: neither the file a killed run left nor
// the killed run itself keeps the next run out.
TEST_F(InterruptedRunTest, ALockLeftByAKilledRunDoesNotBlock) {
    zqtest::HoldPoint hold(RootPath() + "/hold", "start");
    setuptest::RunningChild killed =
        StartSetup({"-s", "-d", "C:\\ZQ", "-admin", "secret"}, Environment(hold.Environment()));
    ASSERT_TRUE(hold.WaitHeld(killed.Pid())) << killed.Finish().err;
    ASSERT_TRUE(zqtest::HostExists(OnC("Windows/zqosetup.lck")));
    ASSERT_EQ(0, ::kill(killed.Pid(), SIGKILL));
    EXPECT_EQ(-1, killed.Finish().exitCode);
    ASSERT_TRUE(zqtest::HostExists(OnC("Windows/zqosetup.lck")));

    const setuptest::ChildResult run =
        RunSetup({"-s", "-d", "C:\\ZQ", "-admin", "secret"}, Environment({{"ZQ_SETUP_LOCK_WAIT_MS", "0"}}));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE("", InstalledPackages());
    // Released with the run: nothing is left to block or mislead.
    EXPECT_FALSE(zqtest::HostExists(OnC("Windows/zqosetup.lck")));
}

}  // namespace
