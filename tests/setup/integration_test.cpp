/*
 * Exercises what an installation run leaves around the product: shortcuts in a program group
 * folder, registry values, uninstall entries, and the clearing of what older releases left. The
 * fixture lays out a small source medium and fills in one installation object; a test then changes
 * fields or plants folders and keys, calls steps of that object directly, and reads the registry
 * and files back. Paths come in two forms, Windows paths on drive C: for the object and paths
 * beneath drive_c for the file checks, with OnRoot and HostToWindows converting between them.
 * Table tests run their rows on one machine, so a row starts from what earlier rows left.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/registry.h"
#include "tests/setup/registryview.h"
#include "tests/setup/runstate.h"

namespace {

using zqtest::KeyExists;
using zqtest::MakeKey;
using zqtest::OpenInstallation;
using zqtest::RegistryText;

constexpr const char* kProductKey = "SOFTWARE\\Zaquent\\ZQ Ondara";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The machine's Common Programs folder as a Windows text.
std::string CommonPrograms() {
    // A value that is not there reads as "<missing>", which then fails the drive check in OnRoot
    // instead of passing as a folder.
    return RegistryText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common Programs");
}

// A Windows path on drive C: as a path beneath the root.
std::string OnRoot(std::string windowsPath) {
    // rfind with position 0 can match only at the very start, so this is a prefix test. It records
    // a failure but does not stop, and the substr below still needs at least three characters.
    EXPECT_EQ(0u, windowsPath.rfind("C:\\", 0)) << windowsPath;
    // "C:\ZQ\doc" loses its first three characters and becomes "drive_c/ZQ\doc"; the loop then
    // turns it into "drive_c/ZQ/doc".
    std::string relative = "drive_c/" + windowsPath.substr(3);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return relative;
}

// Holds the medium, the target directory and the installation object that the tests share.
// GoogleTest builds a new fixture for each test, so changed fields do not carry over from one test
// to the next, though they do from row to row within a test.
class IntegrationTest : public zqtest::RunStateTest {
protected:
    void SetUp() override {
        RunStateTest::SetUp();
        // These texts become the file names of the three shortcuts: Readme.lnk, ZQ Ondara Web.lnk
        // and Uninstall ZQ Ondara.lnk. Changing one here changes the paths that the tests look
        // for.
        PutFile("drive_c/src/setup_en.loc",
                "[install]\r\nSID_GUI_INSTALL_README=Readme\r\nSID_PRODUCT_NAME=ZQ Ondara Web\r\n"
                "SID_UNINSTALL_LINK=Uninstall ZQ Ondara\r\n");
        // The two icons have different contents, so a check of the copies also shows that neither
        // was written under the other's name.
        PutFile("drive_c/src/odx_16x16.ico", "icon-16");
        PutFile("drive_c/src/odx_uninstall_16x16.ico", "icon-uninstall");
        MakeHostDirectory("drive_c/ZQ");
        // The source directory ends in a backslash and the target does not. The expected texts
        // rely on this, as in "C:\src\odx_uninstall_16x16.ico" and "C:\ZQ\setup.exe", each with
        // single separators.
        run_.ccpSourceDirectory = "C:\\src\\";
        run_.ccpLocFile = "C:\\src\\setup_en.loc";
        run_.ccpTargetDirectory = "C:\\ZQ";
        run_.ccsVersion = "7.6.2778";
        run_.ccsReadmeName = "readme_en.txt";
        run_.ccsHostname = "web01";
        run_.iPort = 8080;
        run_.ccsProgramGroup = "ZQ Ondara";
    }

    // The fields of a shell link file, read back as the ini text it is.
    std::string LinkField(const std::string& relative, const char* key) {
        // Links are rewritten during a test, so the cache is dropped before every read to get the
        // file's present contents.
        CCClearProfileCache();
        CCString value;
        // The default text keeps an absent key apart from one that is present but empty.
        CCGetProfileString("Shell Link", key, "<missing>", &value, HostToWindows(relative).c_str());
        return value.GetString();
    }

    // The reverse of OnRoot. The argument must begin with "drive_c/": its eight characters are cut
    // off by length without being compared, so "drive_c/ZQ/a.lnk" gives "C:\ZQ\a.lnk".
    static std::string HostToWindows(const std::string& relative) {
        std::string text = "C:\\" + relative.substr(std::strlen("drive_c/"));
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
        return text;
    }

    OpenInstallation run_;
};

TEST_F(IntegrationTest, ShortcutsRegistryValuesAndInternetShortcut) {
    run_.CreateShortcuts();
    // The group is recorded in the registry as a full path, not as the bare name set in the
    // fixture; RemoveOldProgramGroup later works from that recorded path.
    const std::string group = CommonPrograms() + "\\ZQ Ondara";
    EXPECT_EQ("7.6.2778", RegistryText(kProductKey, "version"));
    EXPECT_EQ(group, RegistryText(kProductKey, "ProgramGroup"));

    const std::string folder = OnRoot(group);
    const std::string readme = folder + "/Readme.lnk";
    EXPECT_EQ("C:\\ZQ\\doc\\readme_en.txt", LinkField(readme, "Target"));
    EXPECT_EQ("C:\\ZQ\\doc\\readme_en.txt", LinkField(readme, "Description"));
    EXPECT_EQ("C:\\ZQ", LinkField(readme, "WorkingDirectory"));
    EXPECT_EQ("5", LinkField(readme, "ShowCmd"));

    const std::string web = folder + "/ZQ Ondara Web.lnk";
    EXPECT_EQ("C:\\Windows\\system32\\ZQ Ondara.url", LinkField(web, "Target"));
    EXPECT_EQ("C:\\ZQ\\odx_16x16.ico", LinkField(web, "IconLocation"));
    EXPECT_EQ("0", LinkField(web, "IconIndex"));

    const std::string uninstall = folder + "/Uninstall ZQ Ondara.lnk";
    EXPECT_EQ("C:\\ZQ\\setup.exe", LinkField(uninstall, "Target"));
    EXPECT_EQ("-uninstall", LinkField(uninstall, "Arguments"));
    EXPECT_EQ("C:\\ZQ\\odx_uninstall_16x16.ico", LinkField(uninstall, "IconLocation"));

    // Only the section and the address are searched for, so other lines in the file do not matter
    // to this test.
    const std::string url = ReadHostFile("drive_c/Windows/system32/ZQ Ondara.url");
    EXPECT_NE(std::string::npos, url.find("[InternetShortcut]")) << url;
    EXPECT_NE(std::string::npos, url.find("URL=http://web01:8080/")) << url;
    EXPECT_EQ("icon-16", ReadHostFile("drive_c/ZQ/odx_16x16.ico"));
    EXPECT_EQ("icon-uninstall", ReadHostFile("drive_c/ZQ/odx_uninstall_16x16.ico"));
}

// A part the product goes without (the internet shortcut file, an icon)
// that cannot be written is no failure of the run: the shortcuts and values
// follow. But the log says so, with the cause where there is one: it is the
// only word the user gets of why the part is not there.
TEST_F(IntegrationTest, PartThatCannotBeWrittenIsSaid) {
    struct Row {
        const char* name;
        std::function<void()> spoil;
        const char* logged;
    };
    const std::vector<Row> rows = {
        {"a directory at the internet shortcut's name",
         [&] { MakeHostDirectory("drive_c/Windows/system32/ZQ Ondara.url"); },
         "Creating internet shortcut file.\r\nFailed to write internet file information to the internet file "
         "location.\r\nCreating shortcut to internet file.\r\n"},
        {"the medium without the uninstall icon",
         [&] { ASSERT_EQ(0, ::unlink(HostPath("drive_c/src/odx_uninstall_16x16.ico").c_str())); },
         "C:\\src\\odx_uninstall_16x16.ico could not be copied (No such file or directory).\r\n"},
    };
    // (Each row on the machine the one before left, with a log of its own.)
    int n = 0;
    // The directory made by the first row is still in the way during the second, so that run meets
    // both obstacles. Searching for a fragment of the log, not comparing the whole, allows for
    // this.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT that fails inside spoil returns from the lambda only; the row itself carries
        // on.
        row.spoil();
        const std::string name = "odxinstall" + std::to_string(++n) + ".log";
        run_.ccpLogFile = ("C:\\Windows\\Temp\\" + name).c_str();
        run_.ptrLog = CCOpenFile(run_.ccpLogFile.FullPath(), "ab");
        ASSERT_NE(nullptr, run_.ptrLog);
        run_.CreateShortcuts();
        // The test opened the log and so closes it. This must come before the log is read, since
        // buffered text reaches the file only then, and the pointer is cleared so that no closed
        // stream stays in the object.
        std::fclose(run_.ptrLog);
        run_.ptrLog = nullptr;
        const std::string log = ReadHostFile("drive_c/Windows/Temp/" + name);
        EXPECT_NE(std::string::npos, log.find(row.logged)) << log;
        EXPECT_TRUE(HostExists(OnRoot(CommonPrograms()) + "/ZQ Ondara/Uninstall ZQ Ondara.lnk"));
        EXPECT_EQ("7.6.2778", RegistryText(kProductKey, "version"));
    }
}

TEST_F(IntegrationTest, GroupWithABackslashMakesBothLevels) {
    run_.ccsProgramGroup = "Zaquent\\ZQ Ondara";
    run_.CreateShortcuts();
    EXPECT_TRUE(HostExists(OnRoot(CommonPrograms()) + "/Zaquent/ZQ Ondara/Readme.lnk"));
}

// A group that does not name a folder below Common Programs gets neither shortcuts nor a recorded
// ProgramGroup, yet the version is still written. From "All Users\Start Menu\Programs", the name
// "..\..\Evil" would climb two levels to "All Users\Evil"; the empty name would put the links
// straight into Programs.
TEST_F(IntegrationTest, GroupOutsideCommonProgramsGetsNoShortcuts) {
    struct Row {
        const char* name;
        const char* group;
        const char* elsewhere;  // where the shortcuts must not appear
    };
    const std::vector<Row> rows = {
        {"climbs out", "..\\..\\Evil", "drive_c/Documents and Settings/All Users/Evil"},
        {"absolute with a drive", "C:\\Evil", "drive_c/Evil"},
        {"rooted", "\\Evil", "drive_c/Evil"},
        {"empty", "", "drive_c/Documents and Settings/All Users/Start Menu/Programs/Readme.lnk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run_.ccsProgramGroup = row.group;
        run_.CreateShortcuts();
        EXPECT_FALSE(HostExists(row.elsewhere));
        // No row may record a group, so the value is still missing when the next row begins.
        EXPECT_EQ("<missing>", RegistryText(kProductKey, "ProgramGroup"));
        EXPECT_EQ("7.6.2778", RegistryText(kProductKey, "version"));
    }
}

// RemoveOldProgramGroup finds the folder through the ProgramGroup value that CreateShortcuts
// wrote. It returns 1 when the folder is gone and 0 when it stays.
TEST_F(IntegrationTest, RecordedGroupLosesItsShortcutsAndThenItself) {
    run_.CreateShortcuts();
    const std::string folder = OnRoot(CommonPrograms() + "\\ZQ Ondara");
    EXPECT_EQ(1, run_.RemoveOldProgramGroup());
    EXPECT_FALSE(HostExists(folder));

    // A file of the user's keeps the folder; only our three shortcuts go.
    run_.CreateShortcuts();
    // The folder went with the first removal, so the shortcuts are made again before the foreign
    // file is added.
    PutFile(folder + "/notes.txt", "mine");
    EXPECT_EQ(0, run_.RemoveOldProgramGroup());
    EXPECT_TRUE(HostExists(folder + "/notes.txt"));
    EXPECT_FALSE(HostExists(folder + "/Readme.lnk"));
}

TEST_F(IntegrationTest, RecordedGroupOutsideCommonProgramsIsLeftAlone) {
    PutFile("drive_c/Important/Readme.lnk", "not ours");
    MakeKey(kProductKey, "ProgramGroup", "C:\\Important");
    EXPECT_EQ(0, run_.RemoveOldProgramGroup());
    EXPECT_TRUE(HostExists("drive_c/Important/Readme.lnk"));

    const std::string programs = CommonPrograms();
    // This path starts with the text of Common Programs but steps back out of it, so comparing
    // beginnings alone would take it for a folder inside.
    MakeKey(kProductKey, "ProgramGroup", (programs + "\\..\\Important").c_str());
    EXPECT_EQ(0, run_.RemoveOldProgramGroup());
    EXPECT_TRUE(HostExists("drive_c/Important/Readme.lnk"));
}

// With no ProgramGroup recorded, the folder is looked for under names built from the previous
// version. One call removes one folder: for 6.2 both names are present, the plain one goes and
// "Ondara6.2" stays.
TEST_F(IntegrationTest, OlderReleaseGroupsByName) {
    struct Row {
        const char* name;
        int major;
        int minor;
        std::vector<const char*> folders;  // present before
        const char* removed;
        const char* kept;  // or null
    };
    const std::vector<Row> rows = {
        {"6.2: the plain name first", 6, 2, {"ZQ Ondara", "Ondara6.2"}, "ZQ Ondara", "Ondara6.2"},
        {"5.6: the numbered name when the plain one is missing", 5, 6, {"Ondara5.6"}, "Ondara5.6", nullptr},
        {"6.1: the long numbered name", 6, 1, {"ZQ Ondara 6.1"}, "ZQ Ondara 6.1", nullptr},
    };
    const std::string programs = OnRoot(CommonPrograms());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* folder : row.folders) PutFile(programs + "/" + folder + "/old.lnk", "old");
        // An upgrade flag and the previous version numbers are what the search by name works from
        // here; all three are set before the call.
        run_.bUpgrade = 1;
        run_.iPreviousMajor = row.major;
        run_.iPreviousMinor = row.minor;
        EXPECT_EQ(1, run_.RemoveOldProgramGroup());
        EXPECT_FALSE(HostExists(programs + "/" + row.removed));
        if (row.kept != nullptr) {
            EXPECT_TRUE(HostExists(programs + "/" + row.kept));
        }
    }
}

// Of the version keys only 6.1, the previous version, is removed; 6.0 stays and thereby keeps the
// product key above it.
TEST_F(IntegrationTest, KeysGoInOrderAndOneWithSubkeysStays) {
    MakeKey(std::string(kProductKey) + "\\6.1");
    MakeKey(std::string(kProductKey) + "\\6.0");
    MakeKey(std::string(kProductKey) + "\\Transport");
    MakeKey(std::string(kUninstallKey) + "\\ZQ Ondara", "DisplayName", "ZQ Ondara");
    MakeKey(std::string(kUninstallKey) + "\\ZQ Ondara 6.1", "DisplayName", "ZQ Ondara 6.1");
    MakeKey(std::string(kUninstallKey) + "\\{1234-OTHER}", "DisplayName", "Another Product");
    // This key's own name says nothing of the product. It is recognised by its display name,
    // whatever the case of the letters, and its installation information folder goes with it.
    MakeKey(std::string(kUninstallKey) + "\\{5678-OURS}", "DisplayName", "zq ondara");
    PutFile("drive_c/Program Files/InstallShield Installation Information/{5678-OURS}/setup.ini", "x");
    PutFile("drive_c/Program Files/InstallShield Installation Information/{1234-OTHER}/setup.ini", "y");
    run_.bUpgrade = 1;
    run_.ccsPreviousVersion = "6.1";

    run_.RemoveRegistryEntries();
    EXPECT_FALSE(KeyExists(std::string(kProductKey) + "\\6.1"));
    EXPECT_FALSE(KeyExists(std::string(kProductKey) + "\\Transport"));
    EXPECT_TRUE(KeyExists(std::string(kProductKey) + "\\6.0"));
    EXPECT_TRUE(KeyExists(kProductKey)) << "a key with subkeys stays";
    EXPECT_FALSE(KeyExists(std::string(kUninstallKey) + "\\ZQ Ondara"));
    EXPECT_FALSE(KeyExists(std::string(kUninstallKey) + "\\ZQ Ondara 6.1"));
    EXPECT_FALSE(KeyExists(std::string(kUninstallKey) + "\\{5678-OURS}"));
    EXPECT_TRUE(KeyExists(std::string(kUninstallKey) + "\\{1234-OTHER}"));
    EXPECT_FALSE(HostExists("drive_c/Program Files/InstallShield Installation Information/{5678-OURS}"));
    EXPECT_TRUE(HostExists("drive_c/Program Files/InstallShield Installation Information/{1234-OTHER}"));
}

// The maker key holds only the product's key: once that is gone it goes
// too, unless something else (another product, a value) is in it.
TEST_F(IntegrationTest, AnEmptyMakerKeyGoesWithTheProductKey) {
    const std::string maker = "SOFTWARE\\Zaquent";
    struct Row {
        const char* name;
        const char* otherKey;    // below the maker key, or null
        const char* otherValue;  // a value of the maker key, or null
        bool makerStays;
    };
    const Row rows[] = {
        {"only the product", nullptr, nullptr, false},
        {"another product", "Other Product", nullptr, true},
        {"a value of its own", nullptr, "Owner", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The product key is made anew for each row, as the row before removed it. Its InstallPath
        // value does not keep it, whereas a value in the maker key does keep that one.
        MakeKey(kProductKey, "InstallPath", "C:\\ZQ");
        if (row.otherKey != nullptr) MakeKey(maker + "\\" + row.otherKey);
        if (row.otherValue != nullptr) MakeKey(maker, row.otherValue, "x");
        run_.RemoveRegistryEntries();
        EXPECT_FALSE(KeyExists(kProductKey));
        EXPECT_EQ(KeyExists(maker), row.makerStays);
        if (row.otherKey != nullptr) {
            EXPECT_TRUE(KeyExists(maker + "\\" + row.otherKey));
        }
        // Puts the registry back for the next row. The extra subkey has to go first because
        // RegDeleteKeyA refuses a key that still has subkeys.
        if (row.makerStays) {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, maker.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            if (row.otherKey != nullptr) RegDeleteKeyA(key, row.otherKey);
            if (row.otherValue != nullptr) RegDeleteValueA(key, row.otherValue);
            RegCloseKey(key);
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, maker.c_str());
        }
    }
}

// The name is joined to a folder that is then deleted, so it must be one plain folder name. ".."
// would reach Program Files, where keep.txt lies, and an empty name would mean the whole
// information folder with {A} in it. Both kinds of slash are tried, also mixed.
TEST_F(IntegrationTest, InstallShieldFolderNameThatIsNoFolderNameIsRefused) {
    PutFile("drive_c/Program Files/keep.txt", "keep");
    PutFile("drive_c/Program Files/InstallShield Installation Information/{A}/a.txt", "a");
    for (const char* name : {"..", "{A}\\..\\..", "../..", "", "{A}/x\\.."}) {
        SCOPED_TRACE(name);
        run_.RemoveInstallShieldFolder(name);
        EXPECT_TRUE(HostExists("drive_c/Program Files/keep.txt"));
        EXPECT_TRUE(HostExists("drive_c/Program Files/InstallShield Installation Information/{A}/a.txt"));
    }
}

// The first argument serves twice, as the name of the key below Uninstall and as its DisplayName;
// the command line and the icon path are stored unchanged.
TEST_F(IntegrationTest, UninstallEntryHoldsTheThreeTexts) {
    run_.WriteUninstallEntry("ZQ Ondara", "C:\\ZQ\\setup.exe -uninstall", "C:\\ZQ\\odx_16x16.ico");
    const std::string key = std::string(kUninstallKey) + "\\ZQ Ondara";
    EXPECT_EQ("ZQ Ondara", RegistryText(key, "DisplayName"));
    EXPECT_EQ("C:\\ZQ\\setup.exe -uninstall", RegistryText(key, "UninstallString"));
    EXPECT_EQ("C:\\ZQ\\odx_16x16.ico", RegistryText(key, "DisplayIcon"));
}

}  // namespace
