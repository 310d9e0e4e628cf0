// The files setup.exe and kivtool keep by fixed names in shared places (the
// Windows directory, Temp, the registry's directory), attacked as anyone
// who may write there could: a name made a link or a second name of
// someone else's file, a lock that cannot be written, a lock held by
// another process. Nothing is ever written through such a name, and no
// wait lasts for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/heldlock.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kInstall = {"-s", "-d", "C:\\Data", "-admin", "secret"};
const std::string kThesis = "the user's thesis\r\n";

// A file made unwritable for this process: immutable where the file system
// and the rights allow it (chattr +i), else read-only, which stops a user
// who is not root just the same. False when neither holds (root on a file
// system without the attribute): the case cannot be made here.
bool MakeUnwritable(const std::string& path) {
    if (zqtest::RunHostTool({"chattr", "+i", path}, nullptr) == 0) return true;
    ::chmod(path.c_str(), 0444);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

void MakeWritableAgain(const std::string& path) {
    zqtest::RunHostTool({"chattr", "-i", path}, nullptr);
    ::chmod(path.c_str(), 0644);
}

using zqtest::HeldLock;

class SharedPlacesTest : public setuptest::MediumTest {
protected:
    void SetUp() override {
        setuptest::MediumTest::SetUp();
        // The registry and the Windows directory exist, as on any machine
        // that ran the package manager once (a command that may change it:
        // a query only looks).
        ASSERT_EQ(0, Kivtool({"run-owed-scripts"}).exitCode);
    }

    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }
    std::string HiveLock() const { return RootPath() + "/registry/hklm.lck"; }
    // A file of the user's outside the emulated machine's drives.
    std::string Victim() const { return RootPath() + "/victim.txt"; }

    setuptest::ChildResult Setup(const std::vector<std::string>& arguments,
                                 std::map<std::string, std::string> env = {}) const {
        env["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
        return RunSetup(arguments, env);
    }

    setuptest::ChildResult Kivtool(const std::vector<std::string>& arguments) const {
        return setuptest::RunChild(ZQ_KIVTOOL, arguments, {{"ZQ_SYSTEM_ROOT", RootPath()}});
    }

    struct Lock {
        const char* name;
        std::string host;
    };
    std::vector<Lock> Locks() const {
        return {{"run lock", OnC("Windows/zqosetup.lck")},
                {"package lock", OnC("Windows/zqokiv.lck")},
                {"registry lock", HiveLock()}};
    }

    // A run refused before its first change: the code, the line naming the
    // lock file and why (in the language -l names, to its end), nothing
    // installed, the user's file untouched.
    void ExpectRefusedAtOnce(const setuptest::ChildResult& run, const std::string& lock, const std::string& why,
                             const std::string& language = "en") const {
        EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, run.exitCode) << run.err;
        std::string unusable = setuptest::MessageText("SID_CAUSE_LOCK_UNUSABLE", language);
        unusable.replace(unusable.find("%s"), 2, lock);
        // One line, the result line, and it names the cause.
        EXPECT_EQ("setup.exe: " + unusable + ": " + why + "; " +
                      setuptest::MessageText("SID_CAUSE_NOTHING_CHANGED", language) + " (result " +
                      std::to_string(INSTALL_FAIL_PERMISSIONS) + "); " +
                      setuptest::MessageText("SID_CAUSE_NO_LOG_AT_START", language) + "\n",
                  run.err);
        EXPECT_EQ(kThesis, zqtest::ReadHostFile(Victim()));
        EXPECT_FALSE(zqtest::HostExists(OnC("Data")));
        EXPECT_FALSE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
    }
};

// A second name (hard link) of the user's file at each lock's name: the
// run refuses it at once, names it, and the user's file keeps its bytes.
TEST_F(SharedPlacesTest, ALockThatIsAHardLinkStopsTheRunAndKeepsTheFile) {
    for (const Lock& lock : Locks()) {
        SCOPED_TRACE(lock.name);
        setuptest::WriteFile(Victim(), kThesis);
        fs::remove(lock.host);
        ASSERT_EQ(0, ::link(Victim().c_str(), lock.host.c_str()));
        ExpectRefusedAtOnce(Setup(kInstall), lock.host, "it is a hard link (another name of some file)");
        fs::remove(lock.host);
    }
}

// The package manager's own tool refuses such a name as well, for a query
// and for a change.
TEST_F(SharedPlacesTest, KivtoolRefusesALockThatIsAHardLink) {
    const std::string lock = OnC("Windows/zqokiv.lck");
    for (const char* call : {"query", "remove"}) {
        SCOPED_TRACE(call);
        setuptest::WriteFile(Victim(), kThesis);
        fs::remove(lock);
        ASSERT_EQ(0, ::link(Victim().c_str(), lock.c_str()));
        const setuptest::ChildResult run =
            Kivtool(std::string(call) == "query" ? std::vector<std::string>{"query"}
                                                 : std::vector<std::string>{"remove", "x"});
        EXPECT_EQ(9, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos,
                  run.err.find("kivtool: the lock file C:\\Windows\\zqokiv.lck cannot be used: it is a hard link"))
            << run.err;
        EXPECT_EQ(kThesis, zqtest::ReadHostFile(Victim()));
        fs::remove(lock);
    }
}

// Each lock that this process may not write is found before the run's
// first change, and the line names it and says why, in the run's language.
TEST_F(SharedPlacesTest, AnUnwritableLockStopsTheRunBeforeItsFirstChange) {
    setuptest::WriteFile(Victim(), kThesis);
    for (const Lock& lock : Locks()) {
        for (const std::string language : {"en", "de", "ja"}) {
            SCOPED_TRACE(std::string(lock.name) + " " + language);
            setuptest::WriteFile(lock.host, "");
            if (!MakeUnwritable(lock.host)) {
                fs::remove(lock.host);
                GTEST_SKIP() << "no file can be made unwritable for this user here";
            }
            std::vector<std::string> arguments = kInstall;
            if (language != "en") arguments.insert(arguments.begin() + 1, {"-l", language});
            const setuptest::ChildResult run = Setup(arguments);
            MakeWritableAgain(lock.host);
            ExpectRefusedAtOnce(run, lock.host,
                                setuptest::MessageText("SID_CAUSE_LOCK_NOT_WRITABLE", language) + ": " +
                                    setuptest::MessageText("SID_CAUSE_NO_PERMISSION", language),
                                language);
            fs::remove(lock.host);
        }
    }
}

// The registry's lock held by another process for the whole wait: a busy
// machine, as for the two other locks, and the line names the file; the
// run has changed nothing. The wait is the run lock's, shortened here.
TEST_F(SharedPlacesTest, ARegistryLockHeldElsewhereEndsTheRunAfterTheWait) {
    setuptest::WriteFile(Victim(), kThesis);
    HeldLock held(HiveLock());
    const setuptest::ChildResult run = Setup(kInstall, {{"ZQ_SETUP_LOCK_WAIT_MS", "0"}});
    EXPECT_EQ(SETUP_ALREADY_RUNNING, run.exitCode) << run.err;
    EXPECT_EQ("setup.exe: The lock file " + HiveLock() +
                  " is held by another process; nothing was changed (result " +
                  std::to_string(SETUP_ALREADY_RUNNING) + "); no log was written (the run stopped before it began its log)\n",
              run.err);
    EXPECT_EQ(kThesis, zqtest::ReadHostFile(Victim()));
    EXPECT_FALSE(zqtest::HostExists(OnC("Data")));
    EXPECT_FALSE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
}

// A signal while the run waits for the registry's lock ends it as a cancel.
TEST_F(SharedPlacesTest, ASignalDuringTheRegistryLockWaitCancelsTheRun) {
    HeldLock held(HiveLock());
    zqtest::HoldPoint wait(RootPath() + "/waiting", "hivelockwait");
    std::map<std::string, std::string> env = wait.Environment();
    env["ZQ_SETUP_LOCK_WAIT_MS"] = "10000";
    setuptest::RunningChild waiting = StartSetup(kInstall, env);
    ASSERT_TRUE(wait.WaitHeld(waiting.Pid())) << waiting.Finish().err;
    ASSERT_EQ(0, ::kill(waiting.Pid(), SIGTERM));
    ASSERT_TRUE(wait.Release());
    const setuptest::ChildResult run = waiting.Finish();
    EXPECT_EQ(INSTALL_USER_CANCEL, run.exitCode) << run.err;
    EXPECT_EQ("setup.exe: " + setuptest::MessageText("SID_INSTALL_USER_CANCEL") + " (result " +
                  std::to_string(INSTALL_USER_CANCEL) + "); no log was written (the run stopped before it began its log)\n",
              run.err);
    EXPECT_FALSE(zqtest::HostExists(OnC("Data")));
}

// The package manager's trace at a link to a file outside the machine:
// its lines go to a fresh zqokiv.log, never to the file the link names.
TEST_F(SharedPlacesTest, KivtoolNeverAppendsItsTraceThroughALink) {
    const std::string trace = OnC("Windows/zqokiv.log");
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        setuptest::WriteFile(Victim(), kThesis);
        fs::remove(trace);
        ASSERT_EQ(0, hard ? ::link(Victim().c_str(), trace.c_str()) : ::symlink(Victim().c_str(), trace.c_str()));
        EXPECT_EQ(0, Kivtool({"query"}).exitCode);
        EXPECT_EQ(kThesis, zqtest::ReadHostFile(Victim()));
        EXPECT_FALSE(fs::is_symlink(trace));
        EXPECT_EQ(1u, fs::hard_link_count(trace));
        EXPECT_NE(std::string::npos, zqtest::ReadHostFile(trace).find("KIV::Query"));
    }
}

// A kivtool killed while it wrote the index leaves the index's temporary
// file; the next kivtool call removes it (its writer is gone), while one
// of a writer that still runs stays.
TEST_F(SharedPlacesTest, KivtoolRemovesTheIndexTemporariesOfDeadWriters) {
    // A process id that has just ended, as a killed writer's would be.
    setuptest::RunningChild ended = setuptest::StartChild("/bin/true", {}, {});
    const pid_t gone = ended.Pid();
    ASSERT_GT(gone, 0);
    ASSERT_EQ(0, ended.Finish().exitCode);
    const std::string left = OnC("Windows/zqokiv.idx." + std::to_string(gone) + ".1.tmp");
    const std::string live = OnC("Windows/zqokiv.idx." + std::to_string(::getpid()) + ".1.tmp");
    setuptest::WriteFile(left, "half an index");
    setuptest::WriteFile(live, "a live writer's index");
    EXPECT_EQ(0, Kivtool({"query"}).exitCode);
    EXPECT_FALSE(zqtest::HostExists(left));
    EXPECT_TRUE(zqtest::HostExists(live));
    fs::remove(live);
}


// The package manager's or the registry's lock held by another process:
// the run waits for it as for its own lock, then reports a busy machine,
// never a product that is not there, an install that failed or a lack of
// rights, in every mode; the installed product stays.
TEST_F(SharedPlacesTest, APackageManagerLockHeldElsewhereIsABusyMachine) {
    ASSERT_EQ(0, Setup(kInstall).exitCode);
    const std::string version = zqtest::ReadHostFile(OnC("Data/VERSION"));
    using Arguments = std::vector<std::string>;
    const Arguments uninstall = {"-s", "-r"};
    struct Lock {
        std::string host;
        std::string named;  // the package manager's in its Windows form; the registry's has none
        std::vector<Arguments> runs;
    };
    for (const Lock& lock :
         {Lock{OnC("Windows/zqokiv.lck"), "C:\\Windows\\zqokiv.lck", {kInstall, uninstall, {"-s", "-l", "ja", "-r"}}},
          Lock{HiveLock(),
               HiveLock(),
               {kInstall, uninstall, Arguments{"-s", "-r", "all", "-f"}, Arguments{"-s", "-new", "-admin", "fresh"},
                Arguments{"-s", "-l", "de", "-r"}}}}) {
        HeldLock held(lock.host);
        for (const Arguments& arguments : lock.runs) {
            SCOPED_TRACE(lock.host + " " + arguments[1] + " " + arguments.back());
            // The run has not begun, yet its line is in the language -l names.
            const std::string language = arguments[1] == "-l" ? arguments[2] : "en";
            std::string busy = setuptest::MessageText("SID_CAUSE_LOCK_HELD", language);
            busy.replace(busy.find("%s"), 2, lock.named);
            const setuptest::ChildResult run = Setup(arguments, {{"ZQ_SETUP_LOCK_WAIT_MS", "0"}});
            EXPECT_EQ(SETUP_ALREADY_RUNNING, run.exitCode) << run.err;
            EXPECT_EQ("setup.exe: " + busy + "; " + setuptest::MessageText("SID_CAUSE_NOTHING_CHANGED", language) +
                          " (result " + std::to_string(SETUP_ALREADY_RUNNING) + "); " +
                          setuptest::MessageText("SID_CAUSE_NO_LOG_AT_START", language) + "\n",
                      run.err);
            EXPECT_EQ(version, zqtest::ReadHostFile(OnC("Data/VERSION")));
        }
    }
}

// A signal while the run waits for the package manager's lock ends it as a
// cancel, of an install and of an uninstall.
TEST_F(SharedPlacesTest, ASignalDuringThePackageManagerLockWaitCancelsTheRun) {
    struct Row {
        std::vector<std::string> arguments;
        int exitCode;
        const char* key;
    };
    ASSERT_EQ(0, Setup(kInstall).exitCode);
    HeldLock held(OnC("Windows/zqokiv.lck"));
    int n = 0;
    for (const Row& row : {Row{kInstall, INSTALL_USER_CANCEL, "SID_INSTALL_USER_CANCEL"},
                           Row{{"-s", "-r"}, UNINSTALL_USER_CANCEL, "SID_UNINSTALL_USER_CANCEL"}}) {
        SCOPED_TRACE(row.key);
        zqtest::HoldPoint wait(RootPath() + "/waiting" + std::to_string(n++), "kivlockwait");
        std::map<std::string, std::string> env = wait.Environment();
        env["ZQ_SETUP_LOCK_WAIT_MS"] = "10000";
        env["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
        setuptest::RunningChild waiting = StartSetup(row.arguments, env);
        ASSERT_TRUE(wait.WaitHeld(waiting.Pid())) << waiting.Finish().err;
        ASSERT_EQ(0, ::kill(waiting.Pid(), SIGTERM));
        ASSERT_TRUE(wait.Release());
        const setuptest::ChildResult run = waiting.Finish();
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        EXPECT_EQ("setup.exe: " + setuptest::MessageText(row.key) + " (result " + std::to_string(row.exitCode) +
                      "); no log was written (the run stopped before it began its log)\n",
                  run.err);
        EXPECT_TRUE(zqtest::HostExists(OnC("Data/VERSION")));
    }
}

// kivtool keeps its own wait for the lock, but a signal ends it with the
// code of a cancel and a line that says so.
TEST_F(SharedPlacesTest, ASignalEndsKivtoolsWaitForTheLock) {
    HeldLock held(OnC("Windows/zqokiv.lck"));
    zqtest::HoldPoint wait(RootPath() + "/waiting", "kivlockwait");
    std::map<std::string, std::string> env = wait.Environment();
    env["ZQ_SYSTEM_ROOT"] = RootPath();
    setuptest::RunningChild waiting = setuptest::StartChild(ZQ_KIVTOOL, {"query"}, env);
    ASSERT_TRUE(wait.WaitHeld(waiting.Pid())) << waiting.Finish().err;
    ASSERT_EQ(0, ::kill(waiting.Pid(), SIGTERM));
    ASSERT_TRUE(wait.Release());
    const setuptest::ChildResult run = waiting.Finish();
    EXPECT_EQ(25, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("a cancel signal ended the wait for the package manager's lock"))
        << run.err;
}

}  // namespace
