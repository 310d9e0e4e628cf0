// The start-up checks and the search for a previous installation, on the
// emulated machine's facts (machine.ini) and registry.
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "tests/setup/runobject.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;
using namespace setuptest;
using Shown = std::vector<std::pair<std::string, int>>;

// Versions are subkeys of this key, while ProgramFiles is a value on the key itself, so a release
// is described in two places and every version shares the one directory.
constexpr char kProductKey[] = "SOFTWARE\\Zaquent\\ZQ Ondara";
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Fixture on top of RunTest that adds a source directory and helpers to change the machine's
// facts, cut the log and plant an older release. The run object outlives the rows of a table test
// unless the row calls Run, so what one row leaves in it can reach the next.
class StartupChecksTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        run().ccpSourceDirectory = "C:\\src\\";
    }
    // Takes the complete text of machine.ini, not an addition to it; the empty text in the version
    // table stands for the default machine.
    void Machine(const std::string& text) { WriteHostFile("machine.ini", text); }
    // The part of the log written since the mark, which is the log's length taken before the call
    // under test. A mark beyond the end would make substr throw, so the log must not shrink in
    // between.
    std::string Logged(size_t from) { return LogText().substr(from); }

    // An older release registered under its version, in C:\old.
    void OldRelease(const char* version, bool withExecutable) {
        // The version key only has to exist; it gets no values, and the handle is closed at once.
        RegCloseKey(CreateKey((std::string(kProductKey) + "\\" + version).c_str()));
        SetString(kProductKey, "ProgramFiles", "C:\\old");
        MakeDirsOnC("old");
        // Without the executable the directory still exists, so a failed search is down to the
        // missing program and not to a missing directory.
        if (withExecutable) {
            PutOnC("old/zqondarad.exe", "#!/bin/sh\n");
            fs::permissions(OnC("old/zqondarad.exe"), fs::perms::owner_all);
        }
    }
};

TEST_F(StartupChecksTest, SystemRequirementsByWindowsVersion) {
    struct Row {
        const char* name;
        std::string machine;
        bool supported;
        const char* logged;
    };
    // For NT 4 the service pack text decides, without regard to case: packs 1 and 2 fail and 3
    // passes. An empty text passes as well and logs the same line as SP3. NT 3.51 is turned down
    // by its major version, with a message of its own.
    const Row rows[] = {
        {"NT 4 with SP2", "[Version]\nMajor=4\nMinor=0\nServicePack=Service Pack 2\n", false,
         "Checking system requirements;The system must be upgraded to at least SP3;Failure\r\n"},
        {"NT 4 with sp1 in other case", "[Version]\nMajor=4\nServicePack=service pack 1\n", false,
         "Checking system requirements;The system must be upgraded to at least SP3;Failure\r\n"},
        {"NT 4 with SP3", "[Version]\nMajor=4\nServicePack=Service Pack 3\n", true,
         "Checking system requirements;The system has at least Windows NT with SP3;Success\r\n"},
        {"NT 4 without service pack", "[Version]\nMajor=4\nServicePack=\n", true,
         "Checking system requirements;The system has at least Windows NT with SP3;Success\r\n"},
        {"default machine (5.2 SP2)", "", true,
         "Checking system requirements;The system has at least Windows 2000;Success\r\n"},
        {"NT 3.51", "[Version]\nMajor=3\nMinor=51\n", false,
         "Checking system requirements;The OS must be at least Windows NT 4.0 with SP3;Failure\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine(row.machine);
        // One run serves all rows and its list of shown texts grows with each check, so it is
        // emptied here; otherwise the second row would be compared with the texts of two checks.
        run().shown.clear();
        const size_t from = LogText().size();
        const InstallResult result = run().CheckSystemRequirements();
        // Equality, not a search: the check may add this one line to the log and nothing else.
        EXPECT_EQ(Logged(from), row.logged);
        if (row.supported) {
            EXPECT_EQ(result, INSTALL_SUCCESS);
            EXPECT_EQ(run().shown, (Shown{{"SID_SYSTEM_REQS", 1}, {"SID_OBRACKET", 0}, {"SID_PASS", 0}, {"SID_CBRACKET", 7}}));
        } else {
            EXPECT_EQ(result, INSTALL_FAIL_SYSREQS);
            EXPECT_EQ(run().shown, (Shown{{"SID_SYSTEM_REQS", 1}, {"SID_SYS_FAIL", 7}, {"SID_NOT_CONTINUE", 8}}));
        }
        // The family name is expected on the rejected versions too, so it is set whatever the
        // outcome.
        EXPECT_STREQ(run().ccsOsFamily.GetString(), "Windows");
    }
}

TEST_F(StartupChecksTest, PermissionsAreTheRightToWriteTheRegistry) {
    EXPECT_EQ(run().CheckPermissions(), INSTALL_SUCCESS);
    EXPECT_EQ(run().shown, (Shown{{"SID_PERMISSION", 1}, {"SID_OBRACKET", 0}, {"SID_PASS", 0}, {"SID_CBRACKET", 8}}));
    EXPECT_NE(LogText().find("User has sufficient permissions for the install;"), std::string::npos);
    HKEY probe = nullptr;
    // Opening, unlike creating, never makes a key, so this look cannot itself bring the probe
    // back.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQTestKey", 0,
                            KEY_READ, &probe),
              ERROR_SUCCESS);  // the probe is gone again
}

// The keys on the probe's way that it made go with it; those that stood
// before stay.
TEST_F(StartupChecksTest, ThePermissionProbeTakesBackOnlyTheKeysItMade) {
    const char* const kPrint = "SYSTEM\\CurrentControlSet\\Control\\Print";
    const char* const kMonitors = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
    // Closes the handle it opened, so that a look at a key leaves nothing open when the next row
    // deletes it.
    const auto exists = [](const char* name) {
        HKEY key = nullptr;
        const bool found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (found) RegCloseKey(key);
        return found;
    };
    struct Row {
        const char* name;
        const char* before;  // a key made before the probe, or none
        bool printStays;
        bool monitorsStays;
    };
    // Creating a registry key also creates the missing keys above it. Making Monitors beforehand
    // therefore makes Print too, which is why the last row expects both to stay, while with Print
    // alone only Monitors is the probe's to remove.
    const Row rows[] = {
        {"neither key stood before", nullptr, false, false},
        {"Print stood before", kPrint, true, false},
        {"Monitors stood before", kMonitors, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The child goes first because RegDeleteKey refuses a key that still has subkeys. The
        // results are ignored, since either key may be absent, depending on what the previous row
        // left.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMonitors);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kPrint);
        if (row.before != nullptr) {
            HKEY key = nullptr;
            uint32_t disposition = 0;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, row.before, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &key, &disposition),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        EXPECT_EQ(run().CheckPermissions(), INSTALL_SUCCESS);
        EXPECT_EQ(exists(kPrint), row.printStays);
        EXPECT_EQ(exists(kMonitors), row.monitorsStays);
        // The parent of Print was there before the probe, so cleaning up must stop below it in
        // every row.
        EXPECT_TRUE(exists("SYSTEM\\CurrentControlSet\\Control"));
    }
}

TEST_F(StartupChecksTest, WithoutAdministratorRightsThePermissionCheckFails) {
    Machine("[Machine]\nAdministrator=0\n");
    EXPECT_EQ(run().CheckPermissions(), INSTALL_FAIL_PERMISSIONS);
    // The refusal is shown inside the same brackets as a pass, followed by the text that set-up
    // cannot continue; the passing case ends at the closing bracket.
    EXPECT_EQ(run().shown, (Shown{{"SID_PERMISSION", 1},
                                  {"SID_OBRACKET", 0},
                                  {"SID_FAIL", 0},
                                  {"SID_CBRACKET", 7},
                                  {"SID_NOT_CONTINUE", 8}}));
    EXPECT_NE(LogText().find("User has insufficient rights to continue install.\r\n"
                             "You must have administrator or root privileges to install.\r\n"),
              std::string::npos);
}

TEST_F(StartupChecksTest, PendingListContainsAllWalksTheWholeValue) {
    CCDelimitedStringList names;
    // The s suffix keeps the NUL characters inside the literals. Built from a plain char pointer,
    // each block would end at its first NUL.
    names.Split("setup.exe;odxinstall.log;install.ini;VERSION", ";");
    using namespace std::string_literals;
    struct Row {
        const char* name;
        std::string block;
        bool all;
    };
    // Pending renames are stored as pairs of source and target, and an empty target means
    // deletion. In the first row an empty string thus follows setup.exe, and a walk that took it
    // for the end of the list would miss the other three names. The further rows show that names
    // are matched as parts of a string and with regard to case, that a repeated name does no harm,
    // and that an empty block contains none of them.
    const Row rows[] = {
        {"deletions as Windows keeps them: path, empty string",
         "\\??\\C:\\odx\\setup.exe\0\0\\??\\C:\\odx\\odxinstall.log\0\0\\??\\C:\\odx\\install.ini\0\0"
         "\\??\\C:\\odx\\VERSION\0\0\0"s,
         true},
        {"three of four", "\\??\\C:\\odx\\setup.exe\0\0\\??\\C:\\odx\\install.ini\0\0\\??\\C:\\odx\\VERSION\0\0\0"s, false},
        {"all in one string", "C:\\setup.exe C:\\odxinstall.log C:\\install.ini C:\\VERSION\0\0"s, true},
        {"case counts", "setup.exe\0odxinstall.log\0install.ini\0version\0\0"s, false},
        {"renames, not deletions", "a\\setup.exe\0b\\setup.exe\0c\\odxinstall.log\0d\\install.ini\0e\\VERSION\0\0"s, true},
        {"unterminated last string", "setup.exe\0odxinstall.log\0install.ini\0VERSION"s, true},
        {"empty", ""s, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The size is passed along because the block holds NULs and, in the unterminated row,
        // counts none after VERSION; the walk has to end at the size.
        EXPECT_EQ(Installation::PendingListContainsAll(names, row.block.data(), row.block.size()), row.all);
    }
}

TEST_F(StartupChecksTest, APendingUninstallIsFoundInTheRegistry) {
    using namespace std::string_literals;
    // No such value has been set yet, and its absence means that nothing is pending.
    EXPECT_FALSE(run().IsUninstallPendingReboot());
    // Three of the four names are listed and VERSION is missing, so this is not taken for a
    // pending uninstall.
    SetMulti(kSessionManager, "PendingFileRenameOperations",
             "\\??\\C:\\p\\setup.exe\0\0\\??\\C:\\p\\odxinstall.log\0\0\\??\\C:\\p\\install.ini\0\0\0"s);
    EXPECT_FALSE(run().IsUninstallPendingReboot());
    SetString(kSessionManager, "AnotherValue", "setup.exe odxinstall.log install.ini VERSION");
    // Registry value names ignore case, so this lower-case spelling replaces the list set above,
    // now with VERSION in it.
    SetMulti(kSessionManager, "pendingfilerenameoperations",
             "\\??\\C:\\p\\setup.exe\0\0\\??\\C:\\p\\odxinstall.log\0\0\\??\\C:\\p\\install.ini\0\0"
             "\\??\\C:\\p\\VERSION\0\0\0"s);
    EXPECT_TRUE(run().IsUninstallPendingReboot());
}

TEST_F(StartupChecksTest, TempVariablesAreWrittenOnlyWhereMissing) {
    const char* environment = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    SetString(environment, "TEMP", "%SystemRoot%\\TEMP", REG_EXPAND_SZ);
    // Removes TMP whatever the emulated registry starts with, so one variable is present and the
    // other missing when the call is made.
    DeleteValue(environment, "TMP");
    run().EnsureTempVariables();
    // The reference to SystemRoot must come back unexpanded; an existing value is neither
    // rewritten nor resolved.
    EXPECT_EQ(ReadString(environment, "TEMP"), "%SystemRoot%\\TEMP");
    uint32_t type = 0;
    // The missing variable is filled from the process's own environment, so TMP has to be set
    // where the tests run: a null from getenv cannot be made into a string.
    EXPECT_EQ(ReadString(environment, "TMP", &type), std::string(std::getenv("TMP")));
    EXPECT_EQ(type, static_cast<uint32_t>(REG_EXPAND_SZ));
}

TEST_F(StartupChecksTest, OlderReleasesFromTheRegistry) {
    struct Row {
        const char* name;
        const char* version;
        bool executable;
        int found;
        int upgrade;
        int is20;
        const char* logged;
    };
    // A version key alone is not enough. 5.4 is passed over even with its program in place, and
    // 5.6 without its program ends as a new install, with a log text that has no line end. 2.0
    // counts as an upgrade and also sets its own flag.
    const Row rows[] = {
        {"5.5 with its program", "5.5", true, 1, 1, 0, "Previous installation found;5.5;Upgrade install\r\n"},
        {"5.4 is never taken", "5.4", true, 0, 0, 0, "No previous installation found;New install.\r\n"},
        {"5.6 without its program", "5.6", false, 0, 0, 0,
         "Previous version information exists, but the previous executable could not be found.\r\n"
         "Performing a new install."},
        {"2.0", "2.0", true, 1, 1, 1, "Previous installation found;2.0;Upgrade install\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row must see only its own version key, so all four that the table uses are deleted
        // first. Most are absent at that point, hence the unchecked results.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\5.5").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\5.4").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\5.6").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\2.0").c_str());
        // Drops the program planted by an earlier row; otherwise the 5.6 row would find the one
        // left by 5.4 and no longer test a missing executable.
        fs::remove_all(OnC("old"));
        OldRelease(row.version, row.executable);
        Run({"-s"});
        // Set again after Run, as SetUp did for the first run.
        run().ccpSourceDirectory = "C:\\src\\";
        const size_t from = LogText().size();
        EXPECT_EQ(run().DeterminePreviousInstall(), row.found);
        EXPECT_EQ(run().IsUpgrade(), row.upgrade);
        EXPECT_EQ(run().IsVersion20(), row.is20);
        EXPECT_EQ(run().IsKivUpgrade(), 0);
        const std::string logged = Logged(from);
        // Only the end of the new log text is compared, as other lines may come before it. If the
        // log were shorter than the expected text, the unsigned subtraction would wrap and substr
        // would throw.
        EXPECT_EQ(logged.substr(logged.size() - std::string(row.logged).size()), row.logged) << logged;
        if (row.upgrade) {
            // With an upgrade, the account and framework files are those inside the old directory,
            // taken from ProgramFiles on the product key.
            EXPECT_STREQ(run().GetPreviousTargetDirectory(), "C:\\old");
            EXPECT_STREQ(run().ccpLocalUsers.FullPath(), "C:\\old\\auth\\local.users");
            EXPECT_STREQ(run().ccpFrameworkIni.FullPath(), "C:\\old\\doc\\plugins\\framework\\framework.ini");
        } else {
            // The run's own working file in the temporary directory, empty.
            EXPECT_EQ(std::string(run().ccpLocalUsers.FullPath()).rfind("C:\\Windows\\Temp\\", 0), 0u)
                << run().ccpLocalUsers.FullPath();
            EXPECT_EQ(zqtest::ReadHostFile(zqplat::ToHostPath(run().ccpLocalUsers.FullPath())), "");
            // Removes the working files of this row's new install before the next row starts
            // another run.
            run().DeleteWorkingAccountFiles();
        }
    }
}

TEST_F(StartupChecksTest, AForcedPackageManagerRootStopsItsService) {
    const std::string record = HostPath("service.log");
    // Set before the search because the script, started as a child process, reads the record's
    // path from its environment.
    setenv("ZQ_TEST_SERVICE_LOG", record.c_str(), 1);
    PutOnC("root/zqondarad.exe", "#!/bin/sh\necho \"$*\" >> \"$ZQ_TEST_SERVICE_LOG\"\n");
    fs::permissions(OnC("root/zqondarad.exe"), fs::perms::owner_all);
    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\root")), 0);
    EXPECT_EQ(run().DeterminePreviousInstall(), 0);
    // ODXROOT names a directory but no package was installed there: the root counts as forced, yet
    // there is no previous product and no package manager upgrade.
    EXPECT_EQ(run().IsKivRootForced(), 1);
    EXPECT_EQ(run().IsKivUpgrade(), 0);
    // The exact content proves a single start with the one argument stop.
    EXPECT_EQ(zqtest::ReadHostFile(record), "stop\n");
    unsetenv("ZQ_TEST_SERVICE_LOG");

    // ODXROOT stays set and only the program goes, so the second half shows that the root counts
    // as forced only when the service program is there.
    fs::remove(OnC("root/zqondarad.exe"));
    Run({"-s"});
    EXPECT_EQ(run().DeterminePreviousInstall(), 0);
    EXPECT_EQ(run().IsKivRootForced(), 0);
}

// The product installed by the package manager from the sample medium:
// odxplugin (with the service program) in C:\odx, ODXROOT naming it.
class PackageManagerInstallTest : public StartupChecksTest {
protected:
    void SetUp() override {
        StartupChecksTest::SetUp();
        // The root is set before the install so that the package lands in C:\odx, which the last
        // assertion confirms. A fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\odx")), 0);
        KIVResultList results;
        const std::string package = setuptest::DrivePath(setuptest::SharedMedium() + "/odxplugin.kvp");
        ASSERT_EQ(KIV::Install(package.c_str(), nullptr, results), 0);
        ASSERT_TRUE(fs::exists(OnC("odx/zqondarad.exe")));
    }
};

TEST_F(PackageManagerInstallTest, TheVersionFileDecidesBetweenUpgradeAndDowngrade) {
    struct Row {
        const char* name;
        const char* version;
        int upgrade;
        int downgrade;
    };
    // The rows close in on the boundary: 7.6.2778 is still an upgrade, while 7.6.2779 is a
    // downgrade. A version without a build, 7.6, falls on the upgrade side. A later minor or major
    // is a downgrade whatever follows it.
    const Row rows[] = {
        {"the same version", "7.6.2778", 1, 0},
        {"7.6 without a build", "7.6", 1, 0},
        {"an older one", "7.5.2410", 1, 0},
        {"a later build", "7.6.2779", 0, 1},
        {"a later minor", "7.7", 0, 1},
        {"a later major", "8.0", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PutOnC("odx/VERSION", std::string("[version]\ncurrent=") + row.version + "\n");
        Run({"-s"});
        run().ccpSourceDirectory = "C:\\src\\";
        const size_t from = LogText().size();
        // A downgrade also returns 1, since a product was found; a caller has to ask IsDowngrade
        // before it goes on.
        EXPECT_EQ(run().DeterminePreviousInstall(), 1);
        EXPECT_EQ(run().IsKivUpgrade(), 1);
        EXPECT_EQ(run().IsKivRootForced(), 0);
        EXPECT_EQ(run().IsUpgrade(), row.upgrade);
        EXPECT_EQ(run().IsDowngrade(), row.downgrade);
        EXPECT_STREQ(run().GetPreviousTargetDirectory(), "C:\\odx");
        const std::string logged = Logged(from);
        EXPECT_NE(logged.find("DeterminePreviousInstall: bKIVUpgrade = 1\r\n"), std::string::npos);
        EXPECT_NE(logged.find(std::string("Previous installation found;") + row.version +
                              (row.downgrade ? ";Downgrade! Do not continue install\r\n" : ";Upgrade install\r\n")),
                  std::string::npos)
            << logged;
    }
}

TEST_F(PackageManagerInstallTest, ABusyPackageManagerIsNoAnswer) {
    // Another holder of the package manager's lock: the installed product
    // must not be taken for a new machine.
    PutOnC("odx/VERSION", "[version]\ncurrent=7.6.2778\n");
    const int32_t wait = KIV::GetLockWait();
    // With no wait the search gives up at once on the held lock instead of sitting out the usual
    // time. The old wait is put back below, before the remaining checks.
    KIV::SetLockWait(0);
    ASSERT_EQ(KIV::AcquireLock(), 0);
    const size_t from = LogText().size();
    // A third answer beside 0 and 1: the question could not be settled. Code that tests the result
    // only for non-zero would take it for a found product.
    EXPECT_EQ(run().DeterminePreviousInstall(), -1);
    KIV::ReleaseLock();
    KIV::SetLockWait(wait);
    EXPECT_EQ(run().IsUpgrade(), 0);
    EXPECT_NE(run().GetKivErrorMessage(), nullptr) << "the package manager's text is set";
    const std::string logged = Logged(from);
    EXPECT_NE(logged.find("DeterminePreviousInstall: the package manager could not be asked;Failure\r\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("New install"), std::string::npos) << logged;

    // Free again, the same run finds the product.
    EXPECT_EQ(run().DeterminePreviousInstall(), 1);
    EXPECT_EQ(run().IsUpgrade(), 1);
}

TEST_F(PackageManagerInstallTest, AReleaseKeyOfThePackageManagerEraComesBeforeTheVersionFile) {
    PutOnC("odx/VERSION", "[version]\ncurrent=7.6.2778\n");
    // The version file says 7.6.2778 and this key says 6.1, so the version reported at the end
    // tells which source won.
    RegCloseKey(setuptest::CreateKey((std::string(kProductKey) + "\\6.1").c_str()));
    setuptest::SetString(kProductKey, "ProgramFiles", "C:\\odx");
    // An older release's key is not looked at for an installation of the
    // package manager.
    RegCloseKey(setuptest::CreateKey((std::string(kProductKey) + "\\5.5").c_str()));
    EXPECT_EQ(run().DeterminePreviousInstall(), 1);
    EXPECT_STREQ(run().GetPreviousVersion(), "6.1");
    EXPECT_EQ(run().IsUpgrade(), 1);
}

TEST_F(StartupChecksTest, VersionFile) {
    PutOnC("v/VERSION", "[version]\ncurrent=7.6\n");
    EXPECT_EQ(run().ReadVersionFile("C:\\v"), 1);
    EXPECT_STREQ(run().GetPreviousVersion(), "7.6");
    EXPECT_EQ(run().iPreviousMinor, 6);
    // The file gives only major and minor; -1 marks the absent build, which keeps it apart from a
    // build numbered 0.
    EXPECT_EQ(run().iPreviousBuild, -1);
    // An entry with this text counts as no version, with the same result as a missing directory or
    // a null path.
    PutOnC("w/VERSION", "[version]\ncurrent=__NO_VALUE__\n");
    EXPECT_EQ(run().ReadVersionFile("C:\\w"), 0);
    EXPECT_EQ(run().ReadVersionFile("C:\\missing"), 0);
    EXPECT_EQ(run().ReadVersionFile(nullptr), 0);
}

TEST_F(StartupChecksTest, PreviousPortsByVersion) {
    PutOnC("old/httpd.ini", "[httpd settings]\nPortNumber=8081\nSSLPortNumber=8444\n");
    PutOnC("old/zqondarad.ini", "[httpd settings]\nPortNumber=8082\n");
    PutOnC("bad/httpd.ini", "[httpd settings]\nPortNumber=70000\nSSLPortNumber=0\n");
    struct Row {
        const char* name;
        const char* version;
        const char* directory;
        int port;
        InstallResult sslResult;
        int sslPort;
    };
    // The version picks the file: 7.5.1 and 6.2 take 8081 from httpd.ini, 5.6 takes 8082 from
    // zqondarad.ini, and 5.5 stays at 8000 although both files are there. An SSL port is read only
    // for the 7.x rows; the others get 8443. A missing file yields the defaults and is no error.
    const Row rows[] = {
        {"7.x reads httpd.ini", "7.5.1", "C:\\old", 8081, INSTALL_SUCCESS, 8444},
        {"6.x has no SSL port", "6.2", "C:\\old", 8081, INSTALL_SUCCESS, 8443},
        {"5.6 reads the service's ini", "5.6", "C:\\old", 8082, INSTALL_SUCCESS, 8443},
        {"5.5 keeps 8000", "5.5", "C:\\old", 8000, INSTALL_SUCCESS, 8443},
        {"out of range", "7.0", "C:\\bad", 8000, INSTALL_FAIL_PORT_NUMBER, 0},
        {"missing file", "7.0", "C:\\none", 8000, INSTALL_SUCCESS, 8443},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Version and directory are put into the run directly, without a search. The text is
        // parsed before the ports are read because the choice of file depends on the version.
        run().ccsPreviousVersion = row.version;
        run().ParsePreviousVersion();
        run().ccpOldTargetDir = row.directory;
        // Success is expected in every row: a plain port of 70000 falls back to 8000. The SSL port
        // is stricter, as 0 there gives INSTALL_FAIL_PORT_NUMBER and leaves the field at 0.
        EXPECT_EQ(run().ReadPreviousPort(), INSTALL_SUCCESS);
        EXPECT_EQ(run().iPreviousPort, row.port);
        EXPECT_EQ(run().ReadPreviousSslPort(), row.sslResult);
        EXPECT_EQ(run().iPreviousSslPort, row.sslPort);
    }
}

TEST_F(StartupChecksTest, BackupSpaceComesFromTheVolumesFreeSpace) {
    PutOnC("old/a.bin", std::string(5000, 'a'));
    run().ccpOldTargetDir = "C:\\old";
    // The old directory holds one file of 5000 bytes, so exactly as much free space is enough and
    // one byte less is not.
    Machine("[FreeSpace]\nC=5000\n");
    EXPECT_TRUE(run().HasSpaceForBackup());
    Machine("[FreeSpace]\nC=4999\n");
    EXPECT_FALSE(run().HasSpaceForBackup());
    // 4999 bytes are still free here, so a missing directory counted as zero bytes would pass.
    run().ccpOldTargetDir = "C:\\missing";
    EXPECT_FALSE(run().HasSpaceForBackup());  // a failed query counts as no space
}

}  // namespace
