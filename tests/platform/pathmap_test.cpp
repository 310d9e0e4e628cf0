/*
 * Checks the mapping between Windows path texts and host paths in both directions. Drives lie in
 * directories such as drive_c beneath the system root, and Z: is the host's own root. The tables
 * write '@' for the system root, whose path is not known beforehand, and Expand fills it in. Later
 * tests move the current directory or the root itself, because rooted and relative texts depend on
 * them. FullDrivePath gets its base directory as an argument, so its table needs no fixture.
 */
#include "platform/pathmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/processinfo.h"
#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

class PathMapTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        // Rooted texts lie on the drive of the current directory; start on Z:.
        ASSERT_EQ(::chdir("/"), 0);
    }
    // "@" in a table row stands for the system root.
    std::string Expand(const std::string& text) const {
        std::string out;
        // An '@' is replaced wherever it stands, so a row cannot use one as a plain character.
        for (char c : text) out += (c == '@') ? RootPath() : std::string(1, c);
        return out;
    }
    // The root in Windows form on Z:, e.g. "Z:\tmp\zqtest.abc123".
    std::string RootOnZ() const {
        std::string out = "Z:";
        // Slashes are exchanged one by one, so a doubled slash in the root's path would stay
        // doubled here, while FromHostPath collapses runs.
        for (char c : RootPath()) out += (c == '/') ? '\\' : c;
        return out;
    }
};

struct ToHostRow {
    const char* name;
    const char* windows;
    const char* host;  // '@' = system root
};

TEST_F(PathMapTest, WindowsTextsToHostPaths) {
    // Texts with a drive or a leading separator are resolved: in C:\a\.\b\..\c the dot goes, the
    // dot-dot removes b, and a/c remains. Climbing stops at the drive's root. A trailing separator
    // survives as one slash, except at a drive's root. Relative texts keep their dots here because
    // the current directory is the host's root on Z:.
    const ToHostRow rows[] = {
        {"drive path", "C:\\a\\b", "@/drive_c/a/b"},
        {"lower-case drive letter", "c:\\a\\b", "@/drive_c/a/b"},
        {"other drive keeps name case", "D:\\Data\\ReadMe.TXT", "@/drive_d/Data/ReadMe.TXT"},
        {"drive alone", "C:", "@/drive_c"},
        {"drive root", "C:\\", "@/drive_c"},
        {"drive root with slash", "c:/", "@/drive_c"},
        {"name with space", "C:\\Program Files\\ZQ", "@/drive_c/Program Files/ZQ"},
        {"mixed separators and runs", "C:/a\\b//c\\\\d", "@/drive_c/a/b/c/d"},
        {"trailing separator kept", "C:\\a\\", "@/drive_c/a/"},
        {"trailing run kept once", "C:\\a/\\", "@/drive_c/a/"},
        {"drive-relative text from the drive's root", "C:foo\\bar", "@/drive_c/foo/bar"},
        {"dots resolved", "C:\\a\\.\\b\\..\\c", "@/drive_c/a/c"},
        {"dot-dot stops at the drive root", "C:\\..\\..\\registry\\hive", "@/drive_c/registry/hive"},
        {"dot-dot back to the drive root", "C:\\a\\..\\", "@/drive_c"},
        {"Z: is the host root", "Z:\\home\\u\\dist", "/home/u/dist"},
        {"lower-case z with slashes", "z:/home/u", "/home/u"},
        {"Z: alone", "Z:", "/"},
        {"Z: root", "Z:\\", "/"},
        {"dot-dot stops at the host root", "Z:\\..\\etc\\hosts", "/etc/hosts"},
        {"rooted backslash text on Z:", "\\opt\\ondara", "/opt/ondara"},
        {"rooted Linux text on Z:", "/opt/ondara", "/opt/ondara"},
        {"rooted text with trailing slash", "/opt/ondara/", "/opt/ondara/"},
        {"separator alone", "\\", "/"},
        {"leading double separator collapses", "\\\\server\\share", "/server/share"},
        {"relative", "a\\b", "a/b"},
        {"relative mixed", "a/b\\c", "a/b/c"},
        {"relative keeps dot-dot", "..\\x", "../x"},
        {"relative keeps dot and trailing", ".\\x\\", "./x/"},
        {"empty", "", ""},
        {"no case folding", "File.TXT", "File.TXT"},
        {"digit is no drive letter", "1:\\x", "1:/x"},
    };
    for (const ToHostRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::ToHostPath(row.windows), Expand(row.host)) << row.windows;
    }
}

struct FromHostRow {
    const char* name;
    const char* host;  // '@' = system root
    const char* windows;
};

TEST_F(PathMapTest, HostPathsToWindowsTexts) {
    const FromHostRow rows[] = {
        {"file on C:", "@/drive_c/Windows/zqokiv.db", "C:\\Windows\\zqokiv.db"},
        {"drive directory", "@/drive_c", "C:\\"},
        {"drive directory with slash", "@/drive_c/", "C:\\"},
        {"other drive", "@/drive_d/x", "D:\\x"},
        {"trailing slash kept", "@/drive_c/Windows/", "C:\\Windows\\"},
        {"separator runs collapse", "@//drive_c//Windows", "C:\\Windows"},
        {"host path", "/home/u/dist/setup", "Z:\\home\\u\\dist\\setup"},
        {"host root", "/", "Z:\\"},
        {"host runs and trailing", "/home//u/", "Z:\\home\\u\\"},
        {"relative", "rel/path", "rel\\path"},
        {"empty", "", ""},
    };
    for (const FromHostRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::FromHostPath(Expand(row.host)), row.windows) << row.host;
    }
}

TEST_F(PathMapTest, NamesThatAreNoDriveDirectoryStayOnZ) {
    // A name that does not count as a drive is mapped like other host paths, so @/drive_cc/x gives
    // the root's Z: path plus \drive_cc\x. The drive letter must be in lower case, as the host's
    // file names are case-sensitive.
    const FromHostRow rows[] = {
        // Z: is the host's root, so a drive_z directory must not claim it.
        {"drive_z", "@/drive_z/x", "\\drive_z\\x"},
        {"two letters", "@/drive_cc/x", "\\drive_cc\\x"},
        {"upper-case letter", "@/drive_C/x", "\\drive_C\\x"},
        {"root itself", "@", ""},
        {"beside the drives", "@/machine.ini", "\\machine.ini"},
    };
    for (const FromHostRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::FromHostPath(Expand(row.host)), RootOnZ() + row.windows);
    }
}

TEST_F(PathMapTest, DriveTextsSurviveTheRoundTrip) {
    // These texts already have the form FromHostPath produces: capital drive letters and single
    // backslashes. A text such as c:/x would come back as C:\x and could not match itself.
    for (const char* text : {"C:\\Windows\\Temp", "D:\\x\\y.txt", "Z:\\home\\u", "C:\\Program Files\\ZQ\\"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zqplat::FromHostPath(zqplat::ToHostPath(text)), text);
    }
}

TEST_F(PathMapTest, RootedTextsFollowTheCurrentDrive) {
    ASSERT_EQ(zqplat::ChangeDirectory("C:\\Windows"), 0);
    EXPECT_EQ(zqplat::ToHostPath("\\Program Files\\ZQ"), RootPath() + "/drive_c/Program Files/ZQ");
    EXPECT_EQ(zqplat::ToHostPath("\\..\\registry"), RootPath() + "/drive_c/registry");
    EXPECT_EQ(zqplat::ToHostPath("D:x"), RootPath() + "/drive_d/x");
    // Relative texts climb as on Windows: never above the drive's root.
    EXPECT_EQ(zqplat::ToHostPath("system32"), "system32");
    // From C:\Windows the first dot-dot reaches the root of C: and the other two stay there.
    // Handing the dots to the host would climb out of drive_c, so the result is an absolute path.
    // A plain name such as system32 can stay relative.
    EXPECT_EQ(zqplat::ToHostPath("..\\..\\..\\registry\\"), RootPath() + "/drive_c/registry/");
    EXPECT_EQ(zqplat::ToHostPath("..\\Program Files"), RootPath() + "/drive_c/Program Files");
    EXPECT_EQ(zqplat::DriveOf("\\x"), 'C');
    EXPECT_EQ(zqplat::DriveOf("relative"), 'C');
    EXPECT_EQ(zqplat::DriveOf("d:\\x"), 'D');

    ASSERT_EQ(zqplat::ChangeDirectory("Z:\\"), 0);
    EXPECT_EQ(zqplat::ToHostPath("\\opt\\ondara"), "/opt/ondara");
    // On Z: the drive's root is the host's root, where the host itself stops climbing, so the dots
    // can be passed on as they are.
    EXPECT_EQ(zqplat::ToHostPath("..\\x"), "../x");
    EXPECT_EQ(zqplat::DriveOf("\\x"), 'Z');
}

// The OS hands back resolved paths; a root named through a symlink must
// still map them to their drives.
TEST_F(PathMapTest, RootReachedThroughSymlinkMapsResolvedPaths) {
    std::string real = RootPath() + "/real";
    std::string link = RootPath() + "/link";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // The root is named by its link from here on, and ResetForTests must follow so that the new
    // value is taken up.
    ASSERT_EQ(::setenv("ZQ_SYSTEM_ROOT", link.c_str(), 1), 0);
    zqplat::ResetForTests();

    // Paths handed out keep the root as it was named, through the link, while paths coming in are
    // recognised under either name.
    EXPECT_EQ(zqplat::ToHostPath("C:\\Windows"), link + "/drive_c/Windows");
    EXPECT_EQ(zqplat::FromHostPath(real + "/drive_c/Windows"), "C:\\Windows");
    EXPECT_EQ(zqplat::FromHostPath(link + "/drive_c/Windows"), "C:\\Windows");

    ASSERT_EQ(zqplat::ChangeDirectory("C:\\Windows"), 0);
    std::string cwd;
    // The host reports the working directory beneath "real", not beneath "link", so this needs the
    // resolved form of the root to be known.
    ASSERT_EQ(zqplat::CurrentDirectory(cwd), 0);
    EXPECT_EQ(cwd, "C:\\Windows");
    // Finding the current drive for a rooted text goes through the resolved directory as well, yet
    // the answer is spelled with the link.
    EXPECT_EQ(zqplat::ToHostPath("\\x"), link + "/drive_c/x");
}

}  // namespace

namespace {

struct FullPathRow {
    const char* name;
    const char* text;
    const char* base;
    const char* full;
};

TEST(FullDrivePathTest, TextsCompletedAgainstTheStartDirectory) {
    const FullPathRow rows[] = {
        {"full path stays", "C:\\ZQ\\a", "Z:\\home\\u", "C:\\ZQ\\a"},
        {"drive letter upper-cased, separators tidied", "c:/ZQ//a\\", "Z:\\home", "C:\\ZQ\\a"},
        {"relative joins the base", "reltarget", "Z:\\home\\u", "Z:\\home\\u\\reltarget"},
        {"relative with a trailing separator in the base", "inst", "C:\\media\\", "C:\\media\\inst"},
        {"dot-dot climbs from the base", "..\\inst", "Z:\\home\\u", "Z:\\home\\inst"},
        {"dot-dot stops at the drive root", "..\\..\\..\\inst", "C:\\a", "C:\\inst"},
        {"enough dot-dots give the root", "..\\..", "Z:\\home", "Z:\\"},
        {"rooted text takes the base's drive", "\\opt\\ondara", "Z:\\home\\u", "Z:\\opt\\ondara"},
        {"rooted text on C:", "/opt/ondara", "C:\\Windows", "C:\\opt\\ondara"},
        {"drive root", "Z:\\", "C:\\x", "Z:\\"},
        {"drive alone", "D:", "C:\\x", "D:\\"},
        {"dot", ".", "Z:\\home", "Z:\\home"},
        {"empty", "", "Z:\\home", ""},
        {"relative without a drive in the base", "a", "home", ""},
    };
    for (const FullPathRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.full, zqplat::FullDrivePath(row.text, row.base));
    }
}

}  // namespace
