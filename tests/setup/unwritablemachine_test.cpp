// setup.exe on a machine it cannot write or that is not there: the help and
// an invalid command line still answer and leave the machine as it was; a
// run that would change the machine names the root that is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// What a user asks that needs nothing of the machine.
struct Ask {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* fault;  // for 101: the cause the stderr line names
};

const std::vector<Ask> kAsks = {
    {"help", {"-h"}, 0, nullptr},
    {"help in uninstall mode", {"-h", "-r"}, 0, nullptr},
    {"help with a file to append", {"-h", "-a", "extra.kvp"}, 0, nullptr},
    {"--version", {"--version"}, INSTALL_FAIL_CMDLINE, "--version is not a valid option."},
    {"an option without its value", {"-s", "-d"}, INSTALL_FAIL_CMDLINE, "The option -d needs a value."},
};

// The help says nothing on standard error, a bad line its one result line,
// which ends with where the log is or why there is none (log).
void ExpectAnswered(const setuptest::ChildResult& run, const Ask& ask, const std::string& log) {
    EXPECT_EQ(ask.status, run.exitCode) << run.err;
    EXPECT_EQ("Usage: setup [options]", FirstLine(run.out)) << run.out;
    if (ask.fault == nullptr) {
        EXPECT_EQ("", run.err);
        return;
    }
    EXPECT_EQ("setup.exe: The command line is not valid. " + std::string(ask.fault) + " (result 101); " + log + "\n",
              run.err);
}

// The end of a bad line's result line where the machine's temporary
// directory (below root) gives no log.
std::string NoLog(const std::string& root, const std::string& why) {
    const std::string temp = root + "/drive_c/Windows/Temp";
    return why.empty() ? "no log was written (the temporary directory " + temp + " is missing)"
                       : "no log was written (the temporary directory " + temp + ": " + why + ")";
}

class UnwritableMachineTest : public setuptest::MediumTest {
protected:
    std::map<std::string, std::string> Environment(const std::string& root) const {
        return {{"ZQ_SYSTEM_ROOT", root}, {"LC_ALL", ""}, {"LANG", "C.UTF-8"}};
    }
    std::string Program() const { return MediumHost() + "/setup.exe"; }

    // A machine with its skeleton and registry, as any run leaves it.
    void MakeMachine() {
        const setuptest::ChildResult made = RunSetup({"-s", "-r"});
        ASSERT_EQ(UNINSTALL_FAILURE, made.exitCode) << made.err;
        ASSERT_TRUE(fs::is_directory(TempHost()));
    }

    static bool CanUnshareMounts() {
        return ::access(kUnshare, X_OK) == 0 && zqtest::RunHostTool({kUnshare, "-m", "true"}, nullptr) == 0;
    }
};

// A root that is not there stays so, also below a file, where it could not
// be made; the help and a bad command line answer all the same.
TEST_F(UnwritableMachineTest, HelpAndBadLinesMakeNoMissingRoot) {
    setuptest::WriteFile(RootPath() + "/afile", "not a directory");
    for (const std::string& root : {RootPath() + "/absent/root", RootPath() + "/afile/root"}) {
        for (const Ask& ask : kAsks) {
            SCOPED_TRACE(root + ": " + ask.name);
            ExpectAnswered(setuptest::RunChild(Program(), ask.arguments, Environment(root)), ask, NoLog(root, ""));
            EXPECT_FALSE(zqtest::HostExists(RootPath() + "/absent"));
            EXPECT_EQ("not a directory", zqtest::ReadHostFile(RootPath() + "/afile"));
        }
    }
}

// A run that is to change the machine says that its root is missing, not
// that a lock file cannot be written; a root that can be made is made.
TEST_F(UnwritableMachineTest, ARunThatWouldChangeTheMachineNamesAMissingRoot) {
    setuptest::WriteFile(RootPath() + "/afile", "not a directory");
    const std::string root = RootPath() + "/afile/root";
    for (const auto& [arguments, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"-s", "-admin", "x"}, INSTALL_FAIL_PERMISSIONS}, {{"-s", "-r"}, UNINSTALL_FAIL_PERMISSIONS}}) {
        SCOPED_TRACE(arguments[1]);
        const setuptest::ChildResult run = setuptest::RunChild(Program(), arguments, Environment(root));
        EXPECT_EQ(status, run.exitCode);
        EXPECT_EQ("setup.exe: the system root " + root + " is missing and cannot be made: " + std::strerror(ENOTDIR) +
                      "; nothing was changed (result " + std::to_string(status) + "); no log was written (the run stopped before it began its log)\n",
                  run.err);
    }
    const std::string absent = RootPath() + "/absent/root";
    const setuptest::ChildResult made = setuptest::RunChild(Program(), {"-s", "-r"}, Environment(absent));
    EXPECT_EQ(UNINSTALL_FAILURE, made.exitCode) << made.err;
    EXPECT_TRUE(fs::is_directory(absent + "/drive_c/Windows/Temp"));
}

// A machine mounted read-only, and one whose temporary directory has no
// room left for a file: the help and a bad line answer, the line says why
// there is no log, nothing of the machine changes.
TEST_F(UnwritableMachineTest, HelpAndBadLinesAnswerOnAReadOnlyOrFullMachine) {
    if (!CanUnshareMounts()) GTEST_SKIP() << "no mount namespace here (unshare -m), so no read-only mount";
    MakeMachine();
    const std::map<std::string, std::string> before = zqtest::TreeOf(RootPath());
    struct Volume {
        const char* name;
        const char* mount;  // run by sh with the root as $0
        const char* why;
    };
    const std::vector<Volume> volumes = {
        {"read-only", "mount -o bind,ro \"$0\" \"$0\"", "the disk is read-only"},
        {"full", "mount -t tmpfs -o size=4k,nr_inodes=1 tmpfs \"$0/drive_c/Windows/Temp\"", "the disk is full"},
    };
    for (const Volume& volume : volumes) {
        for (const Ask& ask : kAsks) {
            SCOPED_TRACE(std::string(volume.name) + ": " + ask.name);
            std::vector<std::string> arguments = {"-m", "sh", "-c", std::string(volume.mount) + " && exec \"$@\"",
                                                  RootPath(), Program()};
            arguments.insert(arguments.end(), ask.arguments.begin(), ask.arguments.end());
            const setuptest::ChildResult run = setuptest::RunChild(kUnshare, arguments, Environment(RootPath()));
            ExpectAnswered(run, ask, NoLog(RootPath(), volume.why));
            EXPECT_TRUE(before == zqtest::TreeOf(RootPath()));
        }
    }
}

// A machine its user may read but not write (run as nobody).
TEST_F(UnwritableMachineTest, HelpAndBadLinesAnswerOnAMachineTheUserCannotWrite) {
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run the program as another user";
    }
    MakeMachine();
    // The other user reaches the medium, and no more than that.
    fs::permissions(RootPath(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::map<std::string, std::string> before = zqtest::TreeOf(RootPath());
    for (const Ask& ask : kAsks) {
        SCOPED_TRACE(ask.name);
        std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", Program()};
        arguments.insert(arguments.end(), ask.arguments.begin(), ask.arguments.end());
        const setuptest::ChildResult run = setuptest::RunChild(kSetpriv, arguments, Environment(RootPath()));
        ExpectAnswered(run, ask, NoLog(RootPath(), "no permission to write"));
        EXPECT_TRUE(before == zqtest::TreeOf(RootPath()));
    }
}

// With ZQ_SYSTEM_ROOT unset the machine is /var/lib/zq-system: as root, a
// look at the help must not make it. The host's own directory is never
// touched: the program runs over an empty /var/lib of a mount namespace of
// its own, which is checked before the namespace goes.
TEST_F(UnwritableMachineTest, HelpWithoutASystemRootMakesNoDefaultMachine) {
    if (::geteuid() != 0 || !CanUnshareMounts()) {
        GTEST_SKIP() << "needs root and a mount namespace (unshare -m) to hide the host's /var/lib";
    }
    for (const Ask& ask : kAsks) {
        SCOPED_TRACE(ask.name);
        std::vector<std::string> arguments = {
            "-m", "sh", "-c",
            "mount -t tmpfs tmpfs /var/lib || exit 90; \"$@\"; rc=$?; "
            "if [ -e /var/lib/zq-system ]; then echo '/var/lib/zq-system was made' >&2; exit 91; fi; exit $rc",
            "sh", Program()};
        arguments.insert(arguments.end(), ask.arguments.begin(), ask.arguments.end());
        std::map<std::string, std::string> environment = Environment("");
        const setuptest::ChildResult run = setuptest::RunChild(kUnshare, arguments, environment);
        ExpectAnswered(run, ask, NoLog("/var/lib/zq-system", ""));
    }
}

// The help waits for no run: while an install holds the machine it answers
// at once, and the install's log stays the install's.
TEST_F(UnwritableMachineTest, HelpAnswersWhileAnotherRunHoldsTheMachine) {
    zqtest::HoldPoint hold(RootPath() + "/hold", "settings");
    std::map<std::string, std::string> environment = hold.Environment();
    environment["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
    setuptest::RunningChild install = StartSetup({"-s", "-admin", "secret"}, environment);
    ASSERT_TRUE(hold.WaitHeld(install.Pid())) << install.Finish().err;
    struct ReleaseAtEnd {
        const zqtest::HoldPoint& hold;
        ~ReleaseAtEnd() { hold.Release(); }
    } release{hold};
    const std::string installLog = zqtest::ReadHostFile(LogHost());
    for (const Ask& ask : kAsks) {
        SCOPED_TRACE(ask.name);
        ExpectAnswered(RunSetup(ask.arguments, {{"ZQ_SETUP_LOCK_WAIT_MS", "10000"}}), ask,
                       "log: " + TempHost() + "/odxinstall_2.log");
        EXPECT_EQ(installLog, zqtest::ReadHostFile(LogHost()));
    }
    ASSERT_TRUE(hold.Release());
    EXPECT_EQ(0, install.Finish().exitCode);
}

}  // namespace
