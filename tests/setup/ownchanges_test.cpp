// What a run undoes of its own changes, and when it stops instead: whole
// runs of setup.exe killed or failed at a point, with the user acting on
// the machine before the next run. The next run keeps every file the user
// changed, leaves one whole version, and says what it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "setup/installresult.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kInstall = {"-s", "-d", "C:\\ZQ", "-admin", "secret"};
const std::string kUserLine = "; the user's own line\r\n";

class OwnChangesTest : public setuptest::MediumTest {
protected:
    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }
    std::string RecordHost() const { return OnC("Windows/odxsetup.run"); }

    setuptest::ChildResult Setup(std::map<std::string, std::string> env = {},
                                 const std::vector<std::string>& arguments = kInstall) const {
        env["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
        return RunSetup(arguments, env);
    }

    void Append(const std::string& relative, const std::string& text) const {
        setuptest::WriteFile(OnC(relative), zqtest::ReadHostFile(OnC(relative)) + text);
    }

    // Every log the runs wrote, wherever it lies.
    std::string Logs() const {
        std::string text;
        for (const std::string& place : {OnC("ZQ/odxinstall.log"), LogHost()}) {
            if (fs::exists(place)) text += zqtest::ReadHostFile(place);
        }
        return text;
    }

    // One whole version and nothing of a run left over.
    void ExpectWhole() const {
        std::string out;
        EXPECT_EQ(0, setuptest::Kivtool({"verify"}, &out)) << out;
        EXPECT_TRUE(fs::exists(OnC("ZQ/VERSION")));
        EXPECT_FALSE(fs::exists(RecordHost()));
        EXPECT_FALSE(fs::exists(OnC("Windows/odxsetup.room")));
        EXPECT_FALSE(fs::exists(OnC("Windows/odxsetup.jnl")));
    }

    // The number of the first change point of the kind in a run's list.
    long FirstPoint(const std::string& list, const std::string& kind, long after = 0) const {
        std::istringstream lines(list);
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find('\t');
            const long n = std::stol(line.substr(0, tab));
            if (n > after && line.compare(tab + 1, kind.size() + 1, kind + "\t") == 0) return n;
        }
        return 0;
    }
};

// A user's edit, after a kill, of a settings file the killed run never
// wrote (the keep-settings upgrade killed once it saved them) or of one it
// made (the fresh install killed at its packages) stays through the next
// run's recovery and its own run.
TEST_F(OwnChangesTest, AUsersEditAfterAKillStays) {
    struct Row {
        const char* name;
        bool installedBefore;
        const char* killedAt;
        std::vector<std::string> edited;
    };
    const std::vector<Row> rows = {
        {"keep-settings upgrade killed once prepared", true, "upgrade.prepared", {"ZQ/httpd.ini", "ZQ/auth/local.users"}},
        {"fresh install killed at its packages", false, "install.packages", {"ZQ/httpd.ini"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(OnC("ZQ"));
        fs::remove(OnC("Windows/zqokiv.db"));
        fs::remove(OnC("Windows/zqokivreg.ini"));
        if (row.installedBefore) {
            ASSERT_EQ(0, Setup().exitCode);
        }
        ASSERT_EQ(-1, Setup({{"ZQ_SETUP_CRASH_AT", row.killedAt}}).exitCode);
        for (const std::string& file : row.edited) Append(file, kUserLine);
        const setuptest::ChildResult next = Setup();
        EXPECT_EQ(0, next.exitCode) << next.err;
        for (const std::string& file : row.edited) {
            EXPECT_NE(std::string::npos, zqtest::ReadHostFile(OnC(file)).find(kUserLine)) << file << "\n" << Logs();
        }
        ExpectWhole();
    }
}

// A fresh install killed once it made auth\ (its account files), before its
// packages: the next run's recovery takes from that directory only what the
// killed run made, still as it made it. A file the user saved there since
// stays, and so does the run's own file put back by another node of the same
// name and content; each is named with why. With nothing of the user's
// there, the directory goes whole.
TEST_F(OwnChangesTest, ARecoveryTakesFromADirectoryTheRunMadeOnlyWhatTheRunMade) {
    struct Row {
        const char* name;
        std::function<void()> act;
        const char* stays;  // the file that stays, or nullptr: auth\ goes whole
        const char* why;
    };
    const std::vector<Row> rows = {
        {"nothing of the user's", [] {}, nullptr, nullptr},
        {"a file saved there", [this] { setuptest::WriteFile(OnC("ZQ/auth/saved.txt"), kUserLine); },
         "ZQ/auth/saved.txt", "this run did not make it"},
        {"the run's file replaced by a copy of it",
         [this] {
             fs::copy_file(OnC("ZQ/auth/local.users"), OnC("ZQ/auth/local.users.new"));
             fs::rename(OnC("ZQ/auth/local.users.new"), OnC("ZQ/auth/local.users"));
         },
         "ZQ/auth/local.users", "it changed after this run made it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(OnC("ZQ"));
        fs::remove(OnC("Windows/zqokiv.db"));
        fs::remove(OnC("Windows/zqokivreg.ini"));
        ASSERT_EQ(-1, Setup({{"ZQ_SETUP_CRASH_AT", "install.packages"}}).exitCode);
        ASSERT_TRUE(fs::exists(OnC("ZQ/auth/local.users")));
        row.act();
        const std::string before = row.stays != nullptr ? zqtest::ReadHostFile(OnC(row.stays)) : std::string();

        zqtest::HoldPoint hold(RootPath() + "/hold", "start");
        std::map<std::string, std::string> env = hold.Environment();
        env["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
        setuptest::RunningChild next = StartSetup(kInstall, env);
        ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
        if (row.stays == nullptr) {
            EXPECT_FALSE(fs::exists(OnC("ZQ/auth"))) << Logs();
        } else {
            EXPECT_EQ(before, zqtest::ReadHostFile(OnC(row.stays))) << Logs();
        }
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult finished = next.Finish();
        EXPECT_EQ(0, finished.exitCode) << finished.err;
        if (row.stays != nullptr) {
            std::string named = "C:\\" + std::string(row.stays) + " was not removed: " + row.why;
            std::replace(named.begin(), named.end(), '/', '\\');
            EXPECT_NE(std::string::npos, (Logs() + finished.err).find(named)) << named << "\n" << Logs() << finished.err;
        }
        ExpectWhole();
    }
}

// A replacing upgrade killed before the previous packages went took
// nothing away: a file of the user's own deleted after the kill stays
// deleted, killed before its removal or inside it (the package manager
// undoes a removal cut short).
TEST_F(OwnChangesTest, WhatTheUserDeletesAfterAKillBeforeTheRemovalStaysDeleted) {
    const std::vector<std::string> replacing = {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ"};
    for (const std::map<std::string, std::string>& kill :
         {std::map<std::string, std::string>{{"ZQ_SETUP_CRASH_AT", "upgrade.prepared"}},
          std::map<std::string, std::string>{{"ZQ_KIV_CRASH_AT", "5"}}}) {
        SCOPED_TRACE(kill.begin()->first);
        fs::remove_all(OnC("ZQ"));
        fs::remove(OnC("Windows/zqokiv.db"));
        fs::remove(OnC("Windows/zqokivreg.ini"));
        ASSERT_EQ(0, Setup().exitCode);
        fs::create_directories(OnC("ZQ/mydata"));
        setuptest::WriteFile(OnC("ZQ/mydata/notes.txt"), kUserLine);
        ASSERT_EQ(-1, Setup(kill, replacing).exitCode);
        fs::remove(OnC("ZQ/mydata/notes.txt"));
        const setuptest::ChildResult next = Setup({}, replacing);
        EXPECT_EQ(0, next.exitCode) << next.err;
        EXPECT_FALSE(fs::exists(OnC("ZQ/mydata/notes.txt"))) << Logs();
        ExpectWhole();
    }
}

// A keep-settings upgrade whose completion fails after its packages went
// in cannot bring the previous packages back: it goes forward. Nothing of
// the previous release is put back under the new packages, the record
// stays and says so, and the next run completes the upgrade.
TEST_F(OwnChangesTest, AKeepSettingsUpgradeFailingAfterItsCommitGoesForward) {
    ASSERT_EQ(0, Setup().exitCode);
    const setuptest::ChildResult failed = Setup({{"ZQ_TEST_FULL_DISK_AT", "C:\\ZQ\\VERSION"}});
    EXPECT_NE(0, failed.exitCode);
    EXPECT_NE(std::string::npos, failed.err.find("the next run of setup.exe completes the upgrade")) << failed.err;
    std::string out;
    EXPECT_EQ(0, setuptest::Kivtool({"verify"}, &out)) << out;
    EXPECT_TRUE(fs::exists(RecordHost()));

    const setuptest::ChildResult next = Setup();
    EXPECT_EQ(0, next.exitCode) << next.err;
    ExpectWhole();
}

// Room for the record is held before the first change: a run that cannot
// hold it changes nothing and says so. A record that can no longer be
// written stops the run where it is, with no further change: the record
// on the disk names what was done, and the next run finishes it.
TEST_F(OwnChangesTest, ARunThatCannotRecordStopsAndTheNextRunFinishesIt) {
    const std::string list = RootPath() + "/changes.log";
    ASSERT_EQ(0, Setup({{"ZQ_SETUP_CHANGES_LOG", list}}).exitCode);
    const std::string points = zqtest::ReadHostFile(list);
    const long reserve = FirstPoint(points, "reserve");
    const long afterCommit = FirstPoint(points, "record", FirstPoint(points, "kiv-install"));
    ASSERT_GT(reserve, 0) << points;
    ASSERT_GT(afterCommit, 0) << points;
    struct Row {
        const char* name;
        long at;
        bool changed;  // the run had changed the machine when it stopped
    };
    for (const Row& row : {Row{"no room for the record", reserve, false},
                           Row{"the record fails after the commit", afterCommit, true}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(OnC("ZQ"));
        fs::remove(OnC("Windows/zqokiv.db"));
        fs::remove(OnC("Windows/zqokivreg.ini"));
        const setuptest::ChildResult stopped = Setup({{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(row.at)},
                                                      {"ZQ_SETUP_FAIL_MODE", "on"},
                                                      {"ZQ_SETUP_FAIL_ERRNO", "ENOSPC"}});
        EXPECT_GT(stopped.exitCode, 0) << stopped.err;
        EXPECT_FALSE(fs::exists(OnC("Windows/odxsetup.room")));
        if (row.changed) {
            EXPECT_NE(std::string::npos, stopped.err.find("the next run of setup.exe finishes it")) << stopped.err;
            EXPECT_TRUE(fs::exists(RecordHost()));
            EXPECT_FALSE(fs::exists(OnC("ZQ/VERSION")));
        } else {
            EXPECT_NE(std::string::npos, stopped.err.find("the disk is full); nothing was changed"))
                << stopped.err;
            EXPECT_FALSE(fs::exists(OnC("Windows/zqokiv.db")));
            EXPECT_FALSE(fs::exists(OnC("ZQ/httpd.ini")));
        }
        const setuptest::ChildResult next = Setup();
        EXPECT_EQ(0, next.exitCode) << next.err;
        ExpectWhole();
    }
}

// A replacing upgrade killed after it replaced auth\local.users, before it
// noted what it wrote: what stands there cannot be told from the user's
// later edit, so the recovery leaves it, and keeps the file as it was
// before the run beside it, private as it was, rather than in the temporary
// directory that runs sweep.
TEST_F(OwnChangesTest, AFileTheKilledRunWasWritingStaysAndItsCopyIsKeptBesideIt) {
    const std::vector<std::string> replacing = {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ"};
    ASSERT_EQ(0, Setup().exitCode);
    const std::string before = zqtest::ReadHostFile(OnC("ZQ/auth/local.users"));
    const std::string installed = RootPath() + ".installed";
    fs::copy(RootPath(), installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string list = installed + ".changes";
    ASSERT_EQ(0, Setup({{"ZQ_SETUP_CHANGES_LOG", list}}, replacing).exitCode);
    // The point after the replace's comes once the file is written.
    long afterReplace = 0;
    std::istringstream lines(zqtest::ReadHostFile(list));
    for (std::string line; std::getline(lines, line) && afterReplace == 0;) {
        if (line.find("\treplace\tC:\\ZQ\\auth\\local.users") != std::string::npos) {
            afterReplace = std::stol(line.substr(0, line.find('\t'))) + 1;
        }
    }
    ASSERT_GT(afterReplace, 0) << zqtest::ReadHostFile(list);
    fs::remove_all(RootPath());
    fs::rename(installed, RootPath());

    ASSERT_EQ(-1, Setup({{"ZQ_SETUP_KILL_AT_CHANGE", std::to_string(afterReplace)}}, replacing).exitCode);
    // Killed after the write, before its line after: the journal ends with
    // the line before it.
    const std::string journal = zqtest::ReadHostFile(OnC("Windows/odxsetup.jnl"));
    const size_t writing = journal.find("wrote\tC:\\ZQ\\auth\\local.users\t*\t");
    ASSERT_NE(std::string::npos, writing) << journal;
    setuptest::WriteFile(OnC("Windows/odxsetup.jnl"), journal.substr(0, journal.find('\n', writing) + 1));
    Append("ZQ/auth/local.users", kUserLine);
    const setuptest::ChildResult next = Setup({}, replacing);
    EXPECT_EQ(0, next.exitCode) << next.err;
    ExpectWhole();
    EXPECT_EQ(before, zqtest::ReadHostFile(OnC("ZQ/auth/local.users.saved"))) << Logs();
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(OnC("ZQ/auth/local.users.saved")).permissions() & fs::perms::all);
    EXPECT_NE(std::string::npos, Logs().find("is kept as C:\\ZQ\\auth\\local.users.saved")) << Logs();
    for (const auto& entry : fs::directory_iterator(OnC("Windows/Temp"))) {
        EXPECT_EQ(0u, entry.path().filename().string().rfind("odxinstall", 0)) << entry.path();
    }
}

// Files the user saves while the run is alive, in a directory the run made
// (auth\) and in a folder of their own in doc\, are no node the run's
// journal names: a later failure's roll-back, and the recovery after a
// kill, leave them and name them.
TEST_F(OwnChangesTest, WhatTheUserSavesWhileTheRunIsAliveStays) {
    const std::string list = RootPath() + "/changes.log";
    // Each row begins where an install was cleared from the target and the
    // package manager, its other traces left: the points are counted on such
    // a machine.
    const auto clear = [this] {
        fs::remove_all(OnC("ZQ"));
        fs::remove(OnC("Windows/zqokiv.db"));
        fs::remove(OnC("Windows/zqokivreg.ini"));
        fs::remove(LogHost());
    };
    ASSERT_EQ(0, Setup().exitCode);
    clear();
    ASSERT_EQ(0, Setup({{"ZQ_SETUP_CHANGES_LOG", list}}).exitCode);
    const std::string points = zqtest::ReadHostFile(list);
    // Held once the run made auth\ and its account file, before its
    // packages; stopped at its packages (before their commit) or at a
    // write after them.
    long early = 0;
    std::istringstream lines(points);
    for (std::string line; std::getline(lines, line) && early == 0;) {
        if (line.find("\treplace\tC:\\ZQ\\auth\\local.users") != std::string::npos) {
            early = std::stol(line.substr(0, line.find('\t'))) + 1;
        }
    }
    // The user's doc\ (saved while the run is held) spares the run its own
    // mkdir of it: every later point comes one earlier than counted here.
    const long packages = FirstPoint(points, "kiv-install") - 1;
    const long later = FirstPoint(points, "write", packages + 1) - 1;
    ASSERT_GT(early, 0) << points;
    ASSERT_GT(packages, early) << points;
    ASSERT_GT(later, 0) << points;
    const std::vector<std::string> saved = {"ZQ/auth/mine.txt", "ZQ/doc/own/notes.txt"};
    struct Row {
        const char* name;
        std::map<std::string, std::string> fault;
        int exitCode;
    };
    const std::vector<Row> rows = {
        {"a later change fails", {{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(later)}}, -2},
        {"killed at its packages, then recovered", {{"ZQ_SETUP_KILL_AT_CHANGE", std::to_string(packages)}}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clear();
        zqtest::HoldPoint hold(RootPath() + "/hold", "change." + std::to_string(early));
        std::map<std::string, std::string> env = hold.Environment();
        env.insert(row.fault.begin(), row.fault.end());
        env["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
        setuptest::RunningChild run = StartSetup(kInstall, env);
        ASSERT_TRUE(hold.WaitHeld(run.Pid())) << run.Finish().err;
        for (const std::string& file : saved) {
            fs::create_directories(fs::path(OnC(file)).parent_path());
            setuptest::WriteFile(OnC(file), kUserLine);
        }
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult stopped = run.Finish();
        if (row.exitCode == -1) {
            ASSERT_EQ(-1, stopped.exitCode) << stopped.err;
        } else {
            EXPECT_GT(stopped.exitCode, 0) << stopped.err;
        }
        // The failed run names them in its log; a recovery in its own.
        const std::string stoppedLog = Logs();
        const setuptest::ChildResult next = Setup();
        EXPECT_EQ(0, next.exitCode) << next.err;
        for (const std::string& file : saved) {
            EXPECT_EQ(kUserLine, zqtest::ReadHostFile(OnC(file))) << file << "\n" << Logs();
        }
        const std::string logs = stoppedLog + Logs();
        EXPECT_NE(std::string::npos, logs.find("C:\\ZQ\\auth\\mine.txt was not removed: this run did not make it"))
            << logs;
        // The package manager's own files are its to take off, not named.
        EXPECT_EQ(std::string::npos, logs.find("C:\\ZQ\\help\\index.html was not removed")) << logs;
        ExpectWhole();
    }
}

// A node the run made that cannot be removed stops the roll-back: the
// recovery says what is left and that the next run carries it on, and the
// record and its journal stay; the next run removes it and goes on.
TEST_F(OwnChangesTest, AnUndoStepThatFailsStopsTheRollBackAndTheNextRunCarriesItOn) {
    const auto killed = [this] {
        fs::remove_all(OnC("ZQ"));
        fs::remove(OnC("Windows/zqokiv.db"));
        fs::remove(OnC("Windows/zqokivreg.ini"));
        return Setup({{"ZQ_SETUP_CRASH_AT", "install.packages"}}).exitCode;
    };
    ASSERT_EQ(-1, killed());
    const std::string list = RootPath() + "/changes.log";
    ASSERT_EQ(0, Setup({{"ZQ_SETUP_CHANGES_LOG", list}}).exitCode);
    long removal = 0;
    std::istringstream lines(zqtest::ReadHostFile(list));
    for (std::string line; std::getline(lines, line) && removal == 0;) {
        if (line.find("\tdelete\tC:\\ZQ\\auth\\local.users") != std::string::npos) {
            removal = std::stol(line.substr(0, line.find('\t')));
        }
    }
    ASSERT_GT(removal, 0) << zqtest::ReadHostFile(list);
    ASSERT_EQ(-1, killed());

    const setuptest::ChildResult stopped =
        Setup({{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(removal)}, {"ZQ_SETUP_FAIL_ERRNO", "EIO"}});
    EXPECT_GT(stopped.exitCode, 0) << stopped.err;
    EXPECT_NE(std::string::npos, stopped.err.find("its roll-back did not finish")) << stopped.err;
    EXPECT_NE(std::string::npos, stopped.err.find("its record stays for the next run")) << stopped.err;
    EXPECT_EQ(std::string::npos, Logs().find("The interrupted run was finished")) << Logs();
    EXPECT_NE(std::string::npos, Logs().find("C:\\ZQ\\auth\\local.users could not be removed")) << Logs();
    EXPECT_TRUE(fs::exists(RecordHost()));
    EXPECT_TRUE(fs::exists(OnC("Windows/odxsetup.jnl")));
    EXPECT_TRUE(fs::exists(OnC("ZQ/auth/local.users")));

    const setuptest::ChildResult next = Setup();
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_NE(std::string::npos, Logs().find("The interrupted run was finished")) << Logs();
    ExpectWhole();
}

// A fresh install on a machine without the package manager's files that
// fails once its packages are in (its roll-back whole, or killed once it
// took them off and finished by an uninstall) leaves none of those files:
// the database its packages made (empty once they are off) and its
// indexes, the registry file holding ODXROOT and the defaults its packages
// wrote. What came between a kill and the next run is not the run's: a
// value of the user's keeps the registry file; another package keeps the
// database (the registry file, holding nothing of that package, goes).
TEST_F(OwnChangesTest, AFailedFreshInstallLeavesNoPackageManagerFileItMade) {
    const std::string list = RootPath() + "/changes.log";
    ASSERT_EQ(0, Setup({{"ZQ_SETUP_CHANGES_LOG", list}}).exitCode);
    // Failed at its first change after the packages (and killed once its
    // roll-back has taken them off).
    long version = 0;
    std::istringstream lines(zqtest::ReadHostFile(list));
    for (std::string line; std::getline(lines, line) && version == 0;) {
        if (line.find("\twrite\tC:\\ZQ\\VERSION") != std::string::npos) version = std::stol(line);
    }
    ASSERT_GT(version, 0) << zqtest::ReadHostFile(list);
    const std::vector<std::string> madeFiles = {"zqokiv.db", "zqokiv.idx", "zqokiv.pdx", "zqokivreg.ini"};
    ASSERT_EQ(0, Setup({}, {"-s", "-r"}).exitCode);
    // The restart that finishes the uninstall's deletions.
    ASSERT_EQ(0, setuptest::RunChild(ZQ_REBOOT_TOOL, {}, {{"ZQ_SYSTEM_ROOT", RootPath()}}).exitCode);
    const auto clean = [&] {
        fs::remove_all(OnC("ZQ"));
        fs::remove_all(OnC("Other"));
        for (const std::string& file : madeFiles) fs::remove(OnC("Windows/" + file));
    };
    const std::string otherApp = uninstalltest::BuildPackage(
        RootPath() + "/work", {"other-app", true, {}, {{"bin/other.txt", "other"}}, "C:\\Other"});
    struct Row {
        const char* name;
        bool killed;
        std::function<void()> between;
        bool databaseStays;
        bool registryStays;
    };
    const Row rows[] = {
        {"failed", false, nullptr, false, false},
        {"killed, then uninstalled", true, nullptr, false, false},
        {"killed, then a value of the user's", true,
         [] { ASSERT_EQ(0, setuptest::Kivtool({"set-registry", "USERVALUE", "1"})); }, false, true},
        {"killed, then another package", true,
         [&] { ASSERT_EQ(0, setuptest::Kivtool({"install", otherApp})); }, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clean();
        const setuptest::ChildResult failed =
            Setup({{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(version)},
                   {"ZQ_SETUP_FAIL_ERRNO", "EIO"},
                   {"ZQ_SETUP_CRASH_AT", row.killed ? "install.taken-off" : ""}});
        EXPECT_EQ(row.killed ? -1 : 111, failed.exitCode) << failed.err;
        if (row.between) row.between();
        if (row.killed) {
            const setuptest::ChildResult next = Setup({}, {"-s", "-r"});
            EXPECT_NE(std::string::npos, Logs().find("The interrupted run was finished")) << next.err << Logs();
        }
        EXPECT_FALSE(fs::exists(RecordHost()));
        EXPECT_FALSE(fs::exists(OnC("ZQ")));
        EXPECT_EQ(row.databaseStays, fs::exists(OnC("Windows/zqokiv.db")));
        if (!row.databaseStays) {
            EXPECT_FALSE(fs::exists(OnC("Windows/zqokiv.idx")));
            EXPECT_FALSE(fs::exists(OnC("Windows/zqokiv.pdx")));
        } else {
            EXPECT_EQ(0, setuptest::Kivtool({"verify", "other-app"}));
        }
        EXPECT_EQ(row.registryStays, fs::exists(OnC("Windows/zqokivreg.ini")));
        std::string root;
        EXPECT_NE(0, setuptest::Kivtool({"get-registry", "ODXROOT"}, &root)) << root;
    }
}

// The permission probe's key that the registry refuses to delete: taken
// back before the run's own record begins, or, where the registry keeps
// failing and the run stops before that, named in the record it keeps,
// and taken back by the next run of any kind.
TEST_F(OwnChangesTest, APermissionProbeKeyThatCannotBeDeletedIsTakenBack) {
    const char* probe = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQTestKey";
    const auto stands = [probe] {
        HKEY key = nullptr;
        const int32_t found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, probe, 0, KEY_READ, &key);
        if (found == ERROR_SUCCESS) RegCloseKey(key);
        return found == ERROR_SUCCESS;
    };
    const std::string list = RootPath() + "/changes.log";
    ASSERT_EQ(0, Setup({{"ZQ_SETUP_CHANGES_LOG", list}}).exitCode);
    const long deletion = FirstPoint(zqtest::ReadHostFile(list), "registry-delete");
    ASSERT_NE(std::string::npos,
              zqtest::ReadHostFile(list).find(std::to_string(deletion) + "\tregistry-delete\t" + probe));
    struct Row {
        const char* name;
        const char* mode;
        bool stops;
    };
    const Row rows[] = {{"failing once", "once", false}, {"failing from then on", "on", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(0, Setup({}, {"-s", "-r"}).exitCode);
        ASSERT_EQ(0, setuptest::RunChild(ZQ_REBOOT_TOOL, {}, {{"ZQ_SYSTEM_ROOT", RootPath()}}).exitCode);
        const setuptest::ChildResult run = Setup({{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(deletion)},
                                                  {"ZQ_SETUP_FAIL_MODE", row.mode},
                                                  {"ZQ_SETUP_FAIL_ERRNO", "EIO"}});
        EXPECT_EQ(row.stops, stands());
        if (!row.stops) {
            EXPECT_EQ(0, run.exitCode) << run.err;
            continue;
        }
        EXPECT_GT(run.exitCode, 0) << run.err;
        EXPECT_TRUE(fs::exists(RecordHost()));
        const setuptest::ChildResult next = Setup({}, {"-s", "-r"});
        EXPECT_NE(std::string::npos, Logs().find("The interrupted run had changed nothing yet")) << next.err << Logs();
        EXPECT_FALSE(stands());
        EXPECT_FALSE(fs::exists(RecordHost()));
    }
}

// A run killed before it began leaves a working file (the log's
// placeholder) that the next run's sweep cannot delete: that run says the
// record stays for the run after it, and it does; that run deletes it.
TEST_F(OwnChangesTest, AWorkingFileTheSweepCannotDeleteKeepsTheRecordOfARunKilledBeforeItBegan) {
    const std::string list = RootPath() + "/changes.log";
    ASSERT_EQ(0, Setup({{"ZQ_SETUP_CHANGES_LOG", list}}).exitCode);
    ASSERT_EQ(0, Setup({}, {"-s", "-r"}).exitCode);
    ASSERT_EQ(0, setuptest::RunChild(ZQ_REBOOT_TOOL, {}, {{"ZQ_SYSTEM_ROOT", RootPath()}}).exitCode);
    // The first deletion of the log's placeholder in a list of changes.
    const auto placeholderIn = [](const std::string& changes) {
        std::istringstream lines(changes);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\tdelete\tC:\\Windows\\Temp\\T1") != std::string::npos) return std::stol(line);
        }
        return 0L;
    };
    const long placeholder = placeholderIn(zqtest::ReadHostFile(list));
    ASSERT_GT(placeholder, 0) << zqtest::ReadHostFile(list);
    const auto killed = [&] {
        ASSERT_EQ(-1, Setup({{"ZQ_SETUP_KILL_AT_CHANGE", std::to_string(placeholder)}}).exitCode);
        ASSERT_TRUE(fs::exists(OnC("Windows/Temp/T1")));
    };
    killed();
    const std::string sweepList = RootPath() + "/sweep.log";
    Setup({{"ZQ_SETUP_CHANGES_LOG", sweepList}}, {"-s", "-r"});
    const long sweep = placeholderIn(zqtest::ReadHostFile(sweepList));
    ASSERT_GT(sweep, 0) << zqtest::ReadHostFile(sweepList);
    killed();

    const setuptest::ChildResult stopped =
        Setup({{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(sweep)}, {"ZQ_SETUP_FAIL_ERRNO", "EIO"}}, {"-s", "-r"});
    EXPECT_NE(std::string::npos, stopped.err.find("its record stays for the next run")) << stopped.err;
    EXPECT_TRUE(fs::exists(RecordHost()));
    EXPECT_TRUE(fs::exists(OnC("Windows/Temp/T1")));
    Setup({}, {"-s", "-r"});
    EXPECT_FALSE(fs::exists(RecordHost()));
    EXPECT_FALSE(fs::exists(OnC("Windows/Temp/T1")));
}

}  // namespace
