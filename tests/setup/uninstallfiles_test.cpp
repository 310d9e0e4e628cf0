/*
 * Checks what RemoveUninstallFiles deletes, and what it must leave alone, for the entries listed
 * under uninstall_files in install.ini. Each test lays out files beneath drive_c, writes the list,
 * runs the removal on run_ and then looks at the host tree. Two results are read apart: the return
 * value, which is UNINSTALL_SUCCESS in every case here even when something stays, and
 * UninstallFilesLeft, which tells whether something that should have gone is still there. Tests
 * that need the run's log open run_.ptrLog themselves, and close and null it again.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"
#include "tests/setup/runstate.h"

namespace {

using zqtest::OpenInstallation;

class RemoveUninstallFilesTest : public zqtest::RunStateTest {
protected:
    // A target directory C:\ZQ with install.ini listing the entries.
    void SetUp() override {
        RunStateTest::SetUp();
        run_.ccpTargetDirectory = "C:\\ZQ";
        run_.ccpInstallIni = "C:\\ZQ\\install.ini";
    }

    // Replaces the whole install.ini, so each call sets a new list. The cache is cleared after the
    // write; otherwise a second list in the same test could be answered from the contents read
    // before.
    void ListEntries(const std::string& value) {
        PutFile("drive_c/ZQ/install.ini", "[odx]\r\nuninstall_files=" + value + "\r\n");
        CCClearProfileCache();
    }

    OpenInstallation run_;
};

// The prefix picks the base directory: odx/ is C:\ZQ, system/ is C:\Windows and tmp/ is
// C:\Windows\Temp. So system/system32/zqsvc.dll means C:\Windows\system32\zqsvc.dll. A listed
// directory, such as auth or zqtrace, goes with what it holds.
TEST_F(RemoveUninstallFilesTest, EntriesMapToTheirDirectories) {
    PutFile("drive_c/ZQ/auth/local.users", "Admin:x");
    PutFile("drive_c/ZQ/httpd.ini", "[httpd settings]");
    PutFile("drive_c/ZQ/keep.txt", "not listed");
    PutFile("drive_c/Windows/zqondara.ini", "w");
    PutFile("drive_c/Windows/system32/zqsvc.dll", "s");
    PutFile("drive_c/Windows/Temp/zqtrace/one.log", "t");
    // The last entry names a file that was never made. It must not count as left over, or
    // UninstallFilesLeft below would answer true.
    ListEntries("odx/auth;odx/httpd.ini;system/zqondara.ini;system/system32/zqsvc.dll;tmp/zqtrace;"
                "ODX/missing.txt");
    EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
    EXPECT_FALSE(HostExists("drive_c/ZQ/auth"));
    EXPECT_FALSE(HostExists("drive_c/ZQ/httpd.ini"));
    EXPECT_FALSE(HostExists("drive_c/Windows/zqondara.ini"));
    EXPECT_FALSE(HostExists("drive_c/Windows/system32/zqsvc.dll"));
    EXPECT_FALSE(HostExists("drive_c/Windows/Temp/zqtrace"));
    EXPECT_TRUE(HostExists("drive_c/ZQ/keep.txt"));
    EXPECT_TRUE(HostExists("drive_c/ZQ/install.ini"));
    EXPECT_FALSE(run_.UninstallFilesLeft());
}

// The package database goes as a file of the list: the files made from it
// or for it go with it, so a complete uninstall leaves no zqokiv.* but
// what the list does not name; an aside directory still holding copies
// stays.
TEST_F(RemoveUninstallFilesTest, TheDatabaseTakesItsIndexJournalAndLockAlong) {
    struct Row {
        const char* name;
        const char* entries;
        bool databaseListed;
        bool asideHoldsCopies;
    };
    const Row rows[] = {
        {"the medium's list", "system/zqokiv.db;system/zqokivreg.ini;system/zqokiv.log", true, false},
        {"copies kept aside", "system/zqokiv.db;system/zqokivreg.ini;system/zqokiv.log", true, true},
        {"a list without the database", "system/zqokivreg.ini", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one tree, and the row before has removed some of these files, so each row
        // puts all of them back.
        for (const char* name : {"zqokiv.db", "zqokivreg.ini", "zqokiv.log", "zqokiv.idx", "zqokiv.pdx", "zqokiv.jnl",
                                 "zqokiv.lck"}) {
            PutFile(std::string("drive_c/Windows/") + name, "x");
        }
        PutFile("drive_c/Windows/zqother.ini", "not ours to judge");
        ASSERT_EQ(::mkdir(HostPath("drive_c/Windows/zqokiv.aside").c_str(), 0700), 0);
        if (row.asideHoldsCopies) PutFile("drive_c/Windows/zqokiv.aside/3", "a copy");
        ListEntries(row.entries);
        EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
        // None of these four names stands in any row's list. They can only go because zqokiv.db is
        // listed, and in the third row, where it is not, they must stay.
        for (const char* name : {"zqokiv.idx", "zqokiv.pdx", "zqokiv.jnl", "zqokiv.lck"}) {
            EXPECT_EQ(HostExists(std::string("drive_c/Windows/") + name), !row.databaseListed) << name;
        }
        // The aside directory goes only when the database is listed and the directory is empty:
        // the first row removes it, the second keeps it for its copy, the third keeps it because
        // the database stays.
        EXPECT_EQ(HostExists("drive_c/Windows/zqokiv.aside"), !row.databaseListed || row.asideHoldsCopies);
        EXPECT_TRUE(HostExists("drive_c/Windows/zqother.ini"));
        if (row.asideHoldsCopies) {
            EXPECT_TRUE(HostExists("drive_c/Windows/zqokiv.aside/3"));
        }
        // mkdir at the top of the loop fails on an existing directory, so a row that kept it must
        // clear it away for the next one.
        std::filesystem::remove_all(HostPath("drive_c/Windows/zqokiv.aside"));
    }
}

// A package-manager call holds its lock while a complete uninstall comes
// to the database: nothing of the package manager's goes (its database, its
// journal, its lock file), and the log says why; once the lock is free they
// go.
TEST_F(RemoveUninstallFilesTest, TheDatabaseStaysWhileThePackageManagerHoldsItsLock) {
    for (const char* name : {"zqokiv.db", "zqokiv.jnl", "zqokiv.lck"}) {
        PutFile(std::string("drive_c/Windows/") + name, "x");
    }
    // The lock file is listed in its own right as well, so the test also shows that its own entry
    // does not take it while the lock is held.
    ListEntries("system/zqokiv.db;system/zqokiv.lck");
    run_.ccpLogFile = "C:\\Windows\\Temp\\odxinstall.log";
    run_.ptrLog = CCOpenFile(run_.ccpLogFile.FullPath(), "ab");
    ASSERT_NE(nullptr, run_.ptrLog);
    // With no wait, the held lock is reported at once instead of after the default time. The
    // setting is not part of run_, so it is put back below for later tests.
    KIV::SetLockWait(0);
    {
        // A flock lock belongs to the open file, not to the process, so this separate open can
        // play the other process. Closing it frees the lock for the second run.
        const int holder = ::open(HostPath("drive_c/Windows/zqokiv.lck").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
        EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
        EXPECT_TRUE(run_.UninstallFilesLeft());
        ::close(holder);
    }
    for (const char* name : {"zqokiv.db", "zqokiv.jnl", "zqokiv.lck"}) {
        EXPECT_TRUE(HostExists(std::string("drive_c/Windows/") + name)) << name;
    }
    // The log is written through a stdio buffer; without the flush, reading the file from the host
    // could miss the latest lines.
    std::fflush(run_.ptrLog);
    const std::string log = ReadHostFile("drive_c/Windows/Temp/odxinstall.log");
    EXPECT_NE(std::string::npos, log.find("The package manager's lock C:\\Windows\\zqokiv.lck cannot be taken "
                                          "(another process holds it): C:\\Windows\\zqokiv.db stays."))
        << log;
    // Same object and same list, with the lock now free. The journal is not listed, yet it goes
    // with the database.
    EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
    EXPECT_FALSE(run_.UninstallFilesLeft());
    KIV::SetLockWait(KIV::DEFAULT_LOCK_WAIT_MS);
    for (const char* name : {"zqokiv.db", "zqokiv.jnl", "zqokiv.lck"}) {
        EXPECT_FALSE(HostExists(std::string("drive_c/Windows/") + name)) << name;
    }
    std::fclose(run_.ptrLog);
    run_.ptrLog = nullptr;
}

TEST_F(RemoveUninstallFilesTest, EntriesThatNameMoreThanTheProductAreRefused) {
    struct Row {
        const char* name;
        const char* entry;
        const char* survivor;  // beneath the root
    };
    const std::vector<Row> rows = {
        {"the Windows directory", "system/", "drive_c/Windows/win.ini"},
        {"the Windows directory, trailing slashes", "system//", "drive_c/Windows/win.ini"},
        {"the system directory", "system/system32", "drive_c/Windows/system32/kernel32.dll"},
        {"the temp directory", "tmp/", "drive_c/Windows/Temp/other.tmp"},
        {"a climb out of the target", "odx/../outside.txt", "drive_c/outside.txt"},
        {"a climb out of the Windows directory", "system/../outside.txt", "drive_c/outside.txt"},
        {"a climb hidden behind a backslash", "odx/sub\\..\\..\\outside.txt", "drive_c/outside.txt"},
        {"an entry too short for its prefix", "od", "drive_c/ZQ/keep.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PutFile(row.survivor, "keep");
        // The directory sub has to exist, or the path that climbs through it would fail on the
        // host for that reason alone and prove nothing.
        PutFile("drive_c/ZQ/sub/placeholder", "p");
        ListEntries(row.entry);
        EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
        EXPECT_TRUE(HostExists(row.survivor));
    }
}

TEST_F(RemoveUninstallFilesTest, TargetDirectoryItselfStays) {
    PutFile("drive_c/ZQ/a.txt", "a");
    // Nothing follows the prefix, so the entry means C:\ZQ itself.
    ListEntries("odx/");
    EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
    EXPECT_TRUE(HostExists("drive_c/ZQ/a.txt"));
    EXPECT_FALSE(run_.UninstallFilesLeft());  // on purpose, no failure
}

TEST_F(RemoveUninstallFilesTest, LinkGoesAsALinkItsTargetStays) {
    PutFile("drive_c/elsewhere/precious.txt", "precious");
    MakeHostDirectory("drive_c/ZQ");
    // Following this link while deleting would empty drive_c/elsewhere.
    ASSERT_EQ(0, ::symlink(HostPath("drive_c/elsewhere").c_str(), HostPath("drive_c/ZQ/logs").c_str()));
    ListEntries("odx/logs");
    EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
    EXPECT_FALSE(HostExists("drive_c/ZQ/logs"));
    EXPECT_EQ("precious", ReadHostFile("drive_c/elsewhere/precious.txt"));
}

// A listed name that is a dangling link or a second name of a read-only
// file goes as a name: nothing is made at the link's target, and the other
// file keeps its bytes and its mode.
TEST_F(RemoveUninstallFilesTest, ALinkOrSecondNameGoesWithoutTouchingItsFile) {
    PutFile("drive_c/elsewhere/precious.txt", "precious");
    ::chmod(HostPath("drive_c/elsewhere/precious.txt").c_str(), 0444);
    MakeHostDirectory("drive_c/ZQ");
    // Opening this name for writing would create made.txt through the link, which is why its
    // absence is checked below.
    ASSERT_EQ(0, ::symlink(HostPath("drive_c/elsewhere/made.txt").c_str(), HostPath("drive_c/ZQ/dangling").c_str()));
    // A hard link shares its mode with the other name. Making second writable before deleting it
    // would change precious.txt too, so the mode is compared at the end.
    ASSERT_EQ(0, ::link(HostPath("drive_c/elsewhere/precious.txt").c_str(), HostPath("drive_c/ZQ/second").c_str()));
    ListEntries("odx/dangling;odx/second");
    EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
    EXPECT_FALSE(HostExists("drive_c/ZQ/dangling"));
    EXPECT_FALSE(HostExists("drive_c/ZQ/second"));
    EXPECT_FALSE(HostExists("drive_c/elsewhere/made.txt"));
    EXPECT_EQ("precious", ReadHostFile("drive_c/elsewhere/precious.txt"));
    struct stat st;
    ASSERT_EQ(0, ::stat(HostPath("drive_c/elsewhere/precious.txt").c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(RemoveUninstallFilesTest, OpenLogOfTheRunStays) {
    run_.ccpLogFile = "C:\\Windows\\Temp\\odxinstall.log";
    run_.ptrLog = CCOpenFile(run_.ccpLogFile.FullPath(), "ab");
    ASSERT_NE(nullptr, run_.ptrLog);
    // An open file can still be unlinked on this host, so the log survives only if the run itself
    // passes over it.
    ListEntries("tmp/odxinstall.log");
    EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
    EXPECT_TRUE(HostExists("drive_c/Windows/Temp/odxinstall.log"));
    std::fclose(run_.ptrLog);
    run_.ptrLog = nullptr;
}

TEST_F(RemoveUninstallFilesTest, NoListRemovesNothing) {
    PutFile("drive_c/ZQ/a.txt", "a");
    // Three ways to have no list: the key missing, the marker __NO_FILES__, and an empty value.
    for (const char* content : {"[odx]\r\n", "[odx]\r\nuninstall_files=__NO_FILES__\r\n",
                                "[odx]\r\nuninstall_files=\r\n"}) {
        SCOPED_TRACE(content);
        PutFile("drive_c/ZQ/install.ini", content);
        CCClearProfileCache();
        EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
        EXPECT_TRUE(HostExists("drive_c/ZQ/a.txt"));
    }
}

// A deletion the machine refuses is no longer passed over in silence: the
// entry stays with what could not go, the log names it, the first cause is
// noted, and the caller is told (a complete uninstall then keeps its
// records for the next run); everything else of the entry goes.
const char* g_refused = nullptr;

// A directory is named with or without its closing separator.
std::string WithoutClosingSeparator(std::string path) {
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// Answers 0 to let a change go ahead, or an error number to make it fail. Only a deletion of
// exactly the path in g_refused fails. The null check comes before the comparison because a
// std::string must not be compared with a null pointer.
int RefuseOneDeletion(const char* kind, const std::string& path) {
    return std::string(kind) == "delete" && g_refused != nullptr && WithoutClosingSeparator(path) == g_refused
               ? ENOSPC
               : 0;
}

TEST_F(RemoveUninstallFilesTest, ADeletionRefusedIsToldAndOnlyItsWayStays) {
    // When C:\ZQ\doc\sub\a.txt is refused, its parents sub and doc must stay with it, while
    // doc/b.txt and doc/other still go.
    const struct {
        const char* name;
        const char* refused;                    // a Windows path, or nullptr
        std::vector<std::string> stay;          // below drive_c/ZQ
        std::vector<std::string> gone;
    } rows[] = {
        {"nothing refused", nullptr, {}, {"doc", "httpd.ini"}},
        {"a file deep in a listed directory", "C:\\ZQ\\doc\\sub\\a.txt", {"doc/sub/a.txt"},
         {"doc/b.txt", "doc/other", "httpd.ini"}},
        {"an empty directory in a listed directory", "C:\\ZQ\\doc\\other", {"doc/other"},
         {"doc/b.txt", "doc/sub", "httpd.ini"}},
        {"a listed file", "C:\\ZQ\\httpd.ini", {"httpd.ini"}, {"doc"}},
    };
    // The observer holds plain function pointers, so the path to refuse reaches the function
    // through g_refused.
    static const zqsetup::ChangeObserver observer{&RefuseOneDeletion, nullptr};
    run_.ccpLogFile = "C:\\Windows\\Temp\\odxinstall.log";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PutFile("drive_c/ZQ/doc/sub/a.txt", "a");
        PutFile("drive_c/ZQ/doc/b.txt", "b");
        MakeHostDirectory("drive_c/ZQ/doc/other");
        PutFile("drive_c/ZQ/httpd.ini", "h");
        // The log is opened for appending, so it is emptied here; otherwise a message from an
        // earlier row would satisfy or break the checks of this one.
        PutFile("drive_c/Windows/Temp/odxinstall.log", "");
        run_.ptrLog = CCOpenFile(run_.ccpLogFile.FullPath(), "ab");
        ASSERT_NE(nullptr, run_.ptrLog);
        ListEntries("odx/doc;odx/httpd.ini");
        // The first cause is the one kept, so a cause left from the row before would hide this
        // row's.
        zqsetup::ClearNotedFailure();
        g_refused = row.refused;
        zqsetup::SetChangeObserver(&observer);
        EXPECT_EQ(UNINSTALL_SUCCESS, run_.RemoveUninstallFiles());
        zqsetup::SetChangeObserver(nullptr);
        EXPECT_EQ(row.refused != nullptr, run_.UninstallFilesLeft());
        for (const std::string& node : row.stay) EXPECT_TRUE(HostExists("drive_c/ZQ/" + node)) << node;
        for (const std::string& node : row.gone) EXPECT_FALSE(HostExists("drive_c/ZQ/" + node)) << node;
        std::fclose(run_.ptrLog);
        run_.ptrLog = nullptr;
        const std::string log = ReadHostFile("drive_c/Windows/Temp/odxinstall.log");
        if (row.refused != nullptr) {
            // The log names the listed entry, not the path that failed: for C:\ZQ\doc\sub\a.txt it
            // says C:\ZQ\doc. The exact path is found in NotedFailure.
            const std::string listed = std::string(row.refused).find("doc") != std::string::npos
                                           ? "C:\\ZQ\\doc" : "C:\\ZQ\\httpd.ini";
            EXPECT_NE(std::string::npos, log.find(listed + " could not be removed; it stays.")) << log;
            EXPECT_EQ(zqsetup::CauseKind::kNoSpace, zqsetup::NotedFailure().kind);
            EXPECT_EQ(row.refused, WithoutClosingSeparator(zqsetup::NotedFailure().about));
        } else {
            EXPECT_EQ(std::string::npos, log.find("could not be removed")) << log;
        }
        std::filesystem::remove_all(HostPath("drive_c/ZQ/doc"));
        std::filesystem::remove_all(HostPath("drive_c/ZQ/httpd.ini"));
    }
    // The noted failure outlives the run object, and the last row leaves one behind.
    zqsetup::ClearNotedFailure();
}

}  // namespace
