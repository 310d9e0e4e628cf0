/*
 * Checks how a setup run ends: its log moves to the target, a failed run is rolled back, or a
 * successful one is completed. Each test fills the fields of an installation object, plants files,
 * calls the step under test and inspects what is left on disk. The installation works with Windows
 * paths such as C:\ZQ, while the tests reach the same files through host paths such as drive_c/ZQ.
 * Order matters in the roll-back tests, because what existed before the run must be planted before
 * the run makes its target and notes the existing entries. Where an ini file is rewritten between
 * rows, the profile cache is cleared so that the new text is read.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/filesystem.h"
#include "tests/setup/runstate.h"

namespace {

using zqtest::OpenInstallation;

// Starts each test with an open log that already holds one line, so a test can tell whether a move
// carried the old text along as well as the new.
class MoveLogTest : public zqtest::RunStateTest {
protected:
    void SetUp() override {
        RunStateTest::SetUp();
        MakeHostDirectory("drive_c/ZQ");
        run_.ccpLogFile = "C:\\Windows\\Temp\\odxinstall.log";
        run_.ptrLog = CCOpenFile(run_.ccpLogFile.FullPath(), "ab");
        // A fatal failure here skips the test body, but TearDown still runs, which is why TearDown
        // tests the stream for null before closing it.
        ASSERT_NE(nullptr, run_.ptrLog);
        run_.LogText("before the move\n");
    }
    void TearDown() override {
        // The injected failure is held outside the fixture, so it is cleared here too and cannot
        // leak into a later test.
        zqplat::detail::SetMoveNodeFailureForTests(0);
        if (run_.ptrLog != nullptr) std::fclose(run_.ptrLog);
        RunStateTest::TearDown();
    }

    OpenInstallation run_;
};

TEST_F(MoveLogTest, LaterLinesGoToTheMovedLog) {
    struct Row {
        const char* name;
        // The errno value the next node move is made to fail with; 0 injects nothing.
        int moveFailure;
    };
    // EXDEV is what a rename reports across file systems. Injecting it reaches the copy-and-delete
    // path without a second file system to test on.
    const std::vector<Row> rows = {
        {"same file system: a rename", 0},
        {"another file system: copy and delete", EXDEV},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zqplat::detail::SetMoveNodeFailureForTests(row.moveFailure);
        run_.MoveLog("C:\\ZQ");
        zqplat::detail::SetMoveNodeFailureForTests(0);
        // Fatal, because the lines below use the stream, and fflush on a null pointer would flush
        // all open output streams instead of failing.
        ASSERT_NE(nullptr, run_.ptrLog);
        run_.LogText("after the move\n");
        // The file is read back through another handle, which would miss text still sitting in
        // this stream's buffer.
        std::fflush(run_.ptrLog);
        EXPECT_STREQ("C:\\ZQ\\odxinstall.log", run_.ccpLogFile.FullPath());
        // Both lines must be there, in order: the move brings the old text and the reopened stream
        // adds to it rather than starting afresh. The log writes "\n" as "\r\n".
        EXPECT_EQ("before the move\r\nafter the move\r\n", ReadHostFile("drive_c/ZQ/odxinstall.log"));
        EXPECT_FALSE(HostExists("drive_c/Windows/Temp/odxinstall.log"));
        // Back to the start for the next row.
        std::fclose(run_.ptrLog);
        ::unlink(HostPath("drive_c/ZQ/odxinstall.log").c_str());
        // The path is reset before the file is opened, since the open uses it. With the moved copy
        // already unlinked, the second row again meets a destination that holds no log.
        run_.ccpLogFile = "C:\\Windows\\Temp\\odxinstall.log";
        run_.ptrLog = CCOpenFile(run_.ccpLogFile.FullPath(), "ab");
        run_.LogText("before the move\n");
    }
}

TEST_F(MoveLogTest, FailedMoveKeepsLoggingWhereTheLogLies) {
    // The directory does not exist, so the move cannot succeed. The run must then be left with an
    // open stream on the old file and a path field that still names it.
    run_.MoveLog("C:\\NoSuchDirectory");
    ASSERT_NE(nullptr, run_.ptrLog) << "the run must never write to a closed stream";
    run_.LogText("after the move\n");
    std::fflush(run_.ptrLog);
    EXPECT_STREQ("C:\\Windows\\Temp\\odxinstall.log", run_.ccpLogFile.FullPath());
    EXPECT_EQ("before the move\r\nafter the move\r\n", ReadHostFile("drive_c/Windows/Temp/odxinstall.log"));
}

class RollbackTest : public zqtest::RunStateTest {
protected:
    void SetUp() override {
        RunStateTest::SetUp();
        // Release 5.6 is on this list and 6.1 is not. The tests use that pair to reach the two
        // kinds of upgrade, which roll back differently.
        run_.ccdslOldVersions.Split("2.0;3.0;4.0;4.1;5.0;5.1;5.4;5.5;5.6", ";");
    }

    // An upgrade of C:\ZQ that moved auth\local.users into upgrade\ (as the
    // move rule does) and recorded it in upgrade.ini.
    void PrepareMovedFile(const char* previousVersion) {
        run_.bUpgrade = 1;
        run_.ccsPreviousVersion = previousVersion;
        // Target and old directory are the same, which makes this an upgrade in place.
        run_.ccpTargetDirectory = "C:\\ZQ";
        run_.ccpOldTargetDir = "C:\\ZQ";
        run_.ccpUpgradeDir = "C:\\ZQ\\upgrade";
        run_.ccpUpgradeIni = "C:\\ZQ\\upgrade\\upgrade.ini";
        PutFile("drive_c/ZQ/upgrade/auth/local.users", kUsers);
        PutFile("drive_c/ZQ/upgrade/upgrade.ini",
                std::string("[upgrade]\r\nversion=") + previousVersion +
                    "\r\n[moved files]\r\nfile0=C:\\ZQ\\upgrade\\auth\\local.users\r\n");
        // The ini file was written directly to disk, so text cached from an earlier row has to be
        // dropped before the roll-back reads it.
        CCClearProfileCache();
    }

    // A failed upgrade in place of release 5.6 in C:\ZQ that wrote httpd.ini.
    void PrepareOlderRelease() {
        run_.bUpgrade = 1;
        run_.ccsPreviousVersion = "5.6";
        run_.ccpTargetDirectory = "C:\\ZQ";
        run_.ccpOldTargetDir = "C:\\ZQ";
        run_.ccpHttpdIni = "C:\\ZQ\\httpd.ini";
    }

    static constexpr const char* kUsers = "Admin:$apr1$abcdefgh$0123456789012345678901\r\nUser:\r\n";
    OpenInstallation run_;
};

// A package-manager upgrade's directory goes once emptied; an older
// release's stays, empty.
TEST_F(RollbackTest, MovedFilesGoBackBeforeTheUpgradeDirectoryIsEmptied) {
    // Both kinds of upgrade must return the file. The upgrade directory holds its only copy, so
    // emptying that directory first would lose the users.
    for (const auto& [version, stays] : {std::pair{"6.1", false}, std::pair{"5.6", true}}) {
        SCOPED_TRACE(version);
        PrepareMovedFile(version);
        run_.Rollback(INSTALL_ERR_KIV);
        EXPECT_EQ(kUsers, ReadHostFile("drive_c/ZQ/auth/local.users"));
        EXPECT_FALSE(HostExists("drive_c/ZQ/upgrade/upgrade.ini"));
        EXPECT_EQ(stays, HostExists("drive_c/ZQ/upgrade"));
        ::unlink(HostPath("drive_c/ZQ/auth/local.users").c_str());
    }
}

// The roll-back must not overwrite a file that now occupies the old place. Both versions survive,
// and upgrade.ini stays with the moved one as the record of it.
TEST_F(RollbackTest, MovedFileWhosePlaceIsTakenStaysInUpgrade) {
    PrepareMovedFile("6.1");
    PutFile("drive_c/ZQ/auth/local.users", "written by the failed run");
    run_.Rollback(INSTALL_ERR_KIV);
    EXPECT_EQ(kUsers, ReadHostFile("drive_c/ZQ/upgrade/auth/local.users"));
    EXPECT_TRUE(HostExists("drive_c/ZQ/upgrade/upgrade.ini"));
    EXPECT_EQ("written by the failed run", ReadHostFile("drive_c/ZQ/auth/local.users"));
}

TEST_F(RollbackTest, OlderReleaseGetsItsBackupBack) {
    PrepareOlderRelease();
    // The backup mirrors the target below a directory of the same name, so
    // safety\ZQ\doc\readme.txt belongs at doc\readme.txt. No doc directory exists in the target
    // here, so the restore has to create it.
    PutFile("drive_c/ZQ/safety/ZQ/zqondara.ini", "old settings");
    PutFile("drive_c/ZQ/safety/ZQ/doc/readme.txt", "old readme");
    PutFile("drive_c/ZQ/zqondara.ini", "damaged by the run");
    PutFile("drive_c/ZQ/httpd.ini", "written by the run");
    PutFile("drive_c/ZQ/upgrade/leftover.txt", "x");
    run_.Rollback(INSTALL_USER_CANCEL);
    EXPECT_EQ("old settings", ReadHostFile("drive_c/ZQ/zqondara.ini"));
    EXPECT_EQ("old readme", ReadHostFile("drive_c/ZQ/doc/readme.txt"));
    // The backup holds no httpd.ini, so this file came from the run and is removed rather than
    // restored.
    EXPECT_FALSE(HostExists("drive_c/ZQ/httpd.ini"));
    EXPECT_TRUE(HostExists("drive_c/ZQ/safety"));
    // The restored tree is used up, while the safety directory that held it remains.
    EXPECT_FALSE(HostExists("drive_c/ZQ/safety/ZQ"));
    EXPECT_FALSE(HostExists("drive_c/ZQ/upgrade/leftover.txt"));
}

TEST_F(RollbackTest, FailedRestoreKeepsUpgradeAndSafety) {
    PrepareOlderRelease();
    PutFile("drive_c/ZQ/safety/ZQ/zqondara.ini", "old settings");
    // A directory where the saved file must go back: the restore fails.
    MakeHostDirectory("drive_c/ZQ/zqondara.ini");
    PutFile("drive_c/ZQ/upgrade/leftover.txt", "x");
    PutFile("drive_c/ZQ/httpd.ini", "written by the run");
    run_.Rollback(INSTALL_USER_CANCEL);
    // With the restore failed, this is still the only copy of the old settings, so neither the
    // backup nor the upgrade directory may be cleared.
    EXPECT_TRUE(HostExists("drive_c/ZQ/safety/ZQ/zqondara.ini"));
    EXPECT_TRUE(HostExists("drive_c/ZQ/upgrade/leftover.txt"));
}

TEST_F(RollbackTest, NewInstallLeavesAnEmptyTargetOnlyWhenItWasNotFlagged) {
    struct Row {
        const char* name;
        int flagged;
        bool targetStays;
    };
    const std::vector<Row> rows = {
        {"not flagged: removed", 0, false},
        {"flagged: stays", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // In the uninstall list "odx/" stands for the target directory, so odx/httpd.ini is
        // C:\ZQ\httpd.ini.
        PutFile("drive_c/Windows/Temp/T1", "[odx]\r\nuninstall_files=odx/httpd.ini;odx/install.ini\r\n");
        CCClearProfileCache();
        run_.ccpTargetDirectory = "C:\\ZQ";
        run_.ccpInstallIni = "C:\\Windows\\Temp\\T1";
        run_.bTargetDirFlagged = row.flagged;
        ASSERT_EQ(INSTALL_SUCCESS, run_.MakeTargetDirectory());
        // Noted after the target is made but before httpd.ini is written, so that file counts as
        // the run's own and is removed in both rows. Only the flag then decides whether the empty
        // directory stays.
        run_.NoteExistingEntries();
        PutFile("drive_c/ZQ/httpd.ini", "written by the run");
        run_.Rollback(INSTALL_ERR_KIV);
        EXPECT_EQ(row.targetStays, HostExists("drive_c/ZQ"));
        EXPECT_FALSE(HostExists("drive_c/ZQ/httpd.ini"));
        ::rmdir(HostPath("drive_c/ZQ").c_str());
    }
}

// A new install into C:\ZQ that failed: the uninstall list names the
// package manager's files and the product's, some of which were there
// before the run (another application's records, the user's own files).
TEST_F(RollbackTest, NewInstallTakesOnlyWhatItsRunMade) {
    // The "system/" entries lie in the Windows directory and are shared with other applications.
    // The list also names whole directories, odx/auth and odx/doc, in which the user's files may
    // sit beside the run's, so being listed is not reason enough to delete.
    const std::string list =
        "[odx]\r\nuninstall_files=system/zqokiv.db;system/zqokivreg.ini;system/zqokiv.log;odx/auth;odx/doc;"
        "odx/httpd.ini;odx/VERSION;odx/setup.exe\r\n";
    struct Row {
        const char* name;
        bool targetBefore;  // the target and the user's files were there
        bool noted;         // the run got as far as noting what existed
        bool targetStays;
    };
    // The rows cover each pairing of the two facts a roll-back depends on: whether the target was
    // there before, and whether the run got as far as noting its contents.
    const std::vector<Row> rows = {
        {"into a directory of the user's", true, true, true},
        {"into a directory of its own", false, true, false},
        {"failed in its settings, into its own directory", false, false, false},
        {"failed in its settings, into the user's directory", true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Another application's packages.
        PutFile("drive_c/Windows/zqokiv.db", "<KIVDatabase/>");
        PutFile("drive_c/Windows/zqokivreg.ini", "[registry]\r\nOTHERROOT=C:\\Other\r\n");
        PutFile("drive_c/Windows/zqokiv.log", "trace");
        PutFile("drive_c/Windows/Temp/T1", list);
        CCClearProfileCache();
        // These files sit exactly where the uninstall list points, so a roll-back that simply
        // followed the list would delete them.
        if (row.targetBefore) {
            PutFile("drive_c/ZQ/doc/mine.txt", "mine");
            PutFile("drive_c/ZQ/auth/team.txt", "team");
            PutFile("drive_c/ZQ/httpd.ini", "the user's settings");
        }
        // A new object for each row, because what a run noted and whether it made the target must
        // not carry over from the row before.
        OpenInstallation run;
        run.ccpTargetDirectory = "C:\\ZQ";
        run.ccpInstallIni = "C:\\Windows\\Temp\\T1";
        // Succeeds for an existing directory as well as a missing one. It runs after the user's
        // files are planted, so the run can tell a target it found from one it made.
        ASSERT_EQ(INSTALL_SUCCESS, run.MakeTargetDirectory());
        // When nothing was noted, the run has written nothing either. In the last row httpd.ini is
        // on the list and exists, yet it must stay because the target was not the run's own.
        if (row.noted) {
            run.NoteExistingEntries();
            PutFile("drive_c/ZQ/VERSION", "by the run");
            PutFile("drive_c/ZQ/setup.exe", "by the run");
            PutFile("drive_c/ZQ/auth/local.users", "by the run");
            PutFile("drive_c/ZQ/doc/plugins/framework/framework.ini", "by the run");
            if (!row.targetBefore) PutFile("drive_c/ZQ/httpd.ini", "by the run");
        }
        run.Rollback(INSTALL_ERR_KIV);

        // Checked in all rows: the package records were there before the run, so they stay
        // although the list names them.
        for (const char* file : {"zqokiv.db", "zqokivreg.ini", "zqokiv.log"}) {
            EXPECT_TRUE(HostExists(std::string("drive_c/Windows/") + file)) << file;
        }
        EXPECT_EQ(row.targetStays, HostExists("drive_c/ZQ"));
        EXPECT_FALSE(HostExists("drive_c/ZQ/VERSION"));
        EXPECT_FALSE(HostExists("drive_c/ZQ/setup.exe"));
        if (row.targetBefore) {
            EXPECT_EQ("mine", ReadHostFile("drive_c/ZQ/doc/mine.txt"));
            EXPECT_EQ("team", ReadHostFile("drive_c/ZQ/auth/team.txt"));
            EXPECT_EQ("the user's settings", ReadHostFile("drive_c/ZQ/httpd.ini"));
            // What the run put into the user's directories goes.
            EXPECT_FALSE(HostExists("drive_c/ZQ/auth/local.users"));
            EXPECT_FALSE(HostExists("drive_c/ZQ/doc/plugins"));
        }
        // Two rows need a target that does not exist yet, so whatever this row left behind is
        // cleared away.
        std::filesystem::remove_all(HostPath("drive_c/ZQ"));
    }
}

// A failure whose code may come before the service is touched (107), in a
// run that did stop it: the run's own record decides.
TEST_F(RollbackTest, AServiceThisRunStoppedIsBroughtBack) {
    struct Row {
        const char* name;
        bool stopped;
        // The service program's expected call log. The first two lines come from the test's own
        // stop and remove, the last two from the roll-back, which installs the service before
        // starting it.
        const char* calls;
    };
    const std::vector<Row> rows = {
        {"stopped by the run", true, "stop\nremove\ninstall\nstart\n"},
        {"never touched", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A shell script stands in for the service program and appends its arguments to
        // service.log. The name is relative, so the script has to run with the target as its
        // working directory for the check below to find the log.
        PutFile("drive_c/ZQ/zqondarad.exe", "#!/bin/sh\necho \"$*\" >> service.log\n");
        ::chmod(HostPath("drive_c/ZQ/zqondarad.exe").c_str(), 0755);
        ::unlink(HostPath("drive_c/ZQ/service.log").c_str());
        OpenInstallation run;
        run.bUpgrade = 1;
        run.ccsPreviousVersion = "6.1";
        run.ccpTargetDirectory = "C:\\ZQ";
        run.ccpOldTargetDir = "C:\\ZQ";
        if (row.stopped) {
            // These calls go through the run itself, so it records that it stopped the service;
            // starting the script directly would leave no such record.
            run.ServiceControl("-stop", run.ccpOldTargetDir);
            run.ServiceControl("-remove", run.ccpOldTargetDir);
        }
        // The same error code is used in both rows, so a difference in the calls can only come
        // from what the run recorded.
        run.Rollback(INSTALL_FAIL_PERMISSIONS);
        // For an untouched service no log is ever written, and the missing file reads as an empty
        // string.
        EXPECT_EQ(row.calls, ReadHostFile("drive_c/ZQ/service.log"));
    }
}

// A target that existed as a plain file is never the roll-back's to remove.
TEST_F(RollbackTest, NewInstallIntoAFileKeepsTheFile) {
    PutFile("drive_c/Data/report.doc", "the report");
    run_.ccpTargetDirectory = "C:\\Data\\report.doc";
    // A directory cannot be made where a file already has the name, so this fails before the run
    // owns anything. The roll-back that follows still has that path as its target and must leave
    // it alone.
    EXPECT_EQ(INSTALL_FAIL_TARGETDIR, run_.MakeTargetDirectory());
    run_.Rollback(INSTALL_FAIL_TARGETDIR);
    EXPECT_EQ("the report", ReadHostFile("drive_c/Data/report.doc"));
}

}  // namespace

namespace {

class PostInstallTest : public zqtest::RunStateTest {
protected:
    void SetUp() override {
        RunStateTest::SetUp();
        // The completion writes this to VERSION twice: whole as the current version, and its last
        // part, 2778, as the build.
        run_.ccsVersion = "7.6.2778";
        run_.ccpTargetDirectory = "C:\\ZQ";
        run_.ccpLogFile = "C:\\Windows\\Temp\\odxinstall.log";
        run_.ccpInstallIni = "C:\\Windows\\Temp\\T1";
        // The working copy of the install settings, which the completion puts into the target as
        // install.ini and then removes.
        PutFile("drive_c/Windows/Temp/T1", "[odx]\r\nname=ZQ Ondara\r\n");
    }
    OpenInstallation run_;
};

TEST_F(PostInstallTest, InstallingFromTheTargetItselfDeletesAndEmptiesNothing) {
    PutFile("drive_c/ZQ/setup.exe", "the program");
    PutFile("drive_c/ZQ/setup_en.loc", "[install]\r\n");
    PutFile("drive_c/ZQ/setup_de.loc", "[install]\r\nSID_YES=Ja\r\n");
    PutFile("drive_c/ZQ/odx_16x16.ico", "icon");
    // Source and target are one directory, though the trailing backslash makes the two strings
    // differ. Copying a file onto itself could empty it, and tidying up the source afterwards
    // would delete the installed program.
    run_.ccpSourceDirectory = "C:\\ZQ\\";
    run_.ccpLocFile = "C:\\ZQ\\setup_en.loc";
    run_.PostInstall();
    EXPECT_EQ("the program", ReadHostFile("drive_c/ZQ/setup.exe"));
    EXPECT_EQ("[install]\r\n", ReadHostFile("drive_c/ZQ/setup_en.loc"));
    // The language file that is not in use must come through unharmed too, not just the one named
    // in ccpLocFile.
    EXPECT_EQ("[install]\r\nSID_YES=Ja\r\n", ReadHostFile("drive_c/ZQ/setup_de.loc"));
    EXPECT_EQ("icon", ReadHostFile("drive_c/ZQ/odx_16x16.ico"));
    EXPECT_EQ("[odx]\r\nname=ZQ Ondara\r\n", ReadHostFile("drive_c/ZQ/install.ini"));
    EXPECT_FALSE(HostExists("drive_c/Windows/Temp/T1")) << "the working copy ends its life here";
    const std::string version = ReadHostFile("drive_c/ZQ/VERSION");
    // Searched for rather than compared whole, so the test does not depend on the order or number
    // of the other entries.
    EXPECT_NE(std::string::npos, version.find("current=7.6.2778")) << version;
    EXPECT_NE(std::string::npos, version.find("build=2778")) << version;
}

TEST_F(PostInstallTest, TheTargetSpeltAnotherWayIsStillTheSameFiles) {
    PutFile("drive_c/ZQ/setup.exe", "the program");
    PutFile("drive_c/ZQ/setup_en.loc", "[install]\r\n");
    // The same directory with a small drive letter, forward slashes and a "." step. Comparing the
    // path text would take it for another place, and the files would then be copied onto
    // themselves.
    run_.ccpSourceDirectory = "c:/ZQ/./";
    run_.ccpLocFile = "C:\\ZQ\\.\\setup_en.loc";
    EXPECT_EQ(INSTALL_SUCCESS, run_.PostInstall());
    EXPECT_EQ("the program", ReadHostFile("drive_c/ZQ/setup.exe"));
    EXPECT_EQ("[install]\r\n", ReadHostFile("drive_c/ZQ/setup_en.loc"));
}

TEST_F(PostInstallTest, UpgradeIntoANewDirectoryLeavesTheOldOneOnlyWhenItHoldsMore) {
    struct Row {
        const char* name;
        bool otherFile;
    };
    for (const Row& row : {Row{"nothing else: the old directory goes", false},
                           Row{"a file of the user's: it stays", true}}) {
        SCOPED_TRACE(row.name);
        // The completion deletes this working copy, so each row needs a new one.
        PutFile("drive_c/Windows/Temp/T1", "[odx]\r\n");
        PutFile("drive_c/src/setup.exe", "new program");
        PutFile("drive_c/src/setup_en.loc", "[install]\r\n");
        PutFile("drive_c/Old/VERSION", "[version]\r\ncurrent=6.1\r\n");
        if (row.otherFile) PutFile("drive_c/Old/notes.txt", "mine");
        // The new target exists by the completion (the settings step made
        // it): VERSION must be written there.
        std::filesystem::create_directories(HostPath("drive_c/ZQ"));
        run_.ccpSourceDirectory = "C:\\src\\";
        run_.ccpLocFile = "C:\\src\\setup_en.loc";
        run_.bUpgrade = 1;
        run_.ccsPreviousVersion = "6.1";
        run_.ccpOldTargetDir = "C:\\Old";
        EXPECT_EQ(INSTALL_SUCCESS, run_.PostInstall());
        EXPECT_FALSE(HostExists("drive_c/Old/VERSION"));
        // VERSION goes from the old directory in both rows. The directory follows only if that
        // leaves it empty: with notes.txt in it, it stays.
        EXPECT_EQ(row.otherFile, HostExists("drive_c/Old"));
        EXPECT_EQ("new program", ReadHostFile("drive_c/ZQ/setup.exe"));
        EXPECT_EQ("[install]\r\n", ReadHostFile("drive_c/ZQ/setup_en.loc"));
    }
}

}  // namespace
