#include "platform/shelllink.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Adds a prepared system root and an independent ini reader to the base fixture.
class ShellLinkTest : public zqtest::SystemRootTest {
protected:
    // Runs before each test, as the bodies save into drive_c and its folders without creating them
    // first.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // Python's ini reader, with key case kept, lists "section key=value" lines.
    std::string ReadBackWithPython(const std::string& hostPath) {
        // The raw parser leaves percent signs alone, and only = separates key from value. Python's
        // text mode hides the CR of each line ending, so line endings need checks of their own.
        WriteHostFile("ini.py",
                      "import configparser, sys\n"
                      "p = configparser.RawConfigParser(delimiters=('=',))\n"
                      "p.optionxform = str\n"
                      "p.read(sys.argv[1], encoding='utf-8')\n"
                      "for s in p.sections():\n"
                      "    for k, v in p.items(s): print(s, k + '=' + v)\n");
        return zqtest::ShellOutput("python3 " + HostPath("ini.py") + " '" + hostPath + "'");
    }
};

TEST_F(ShellLinkTest, LinkFileHoldsWhatTheCallerSet) {
    struct Row {
        const char* name;
        const char* arguments;  // null: not set
        const char* icon;       // null: not set
        std::string expected;
    };
    // Both rows expect all seven keys: a text that was never set is written as an empty value and
    // not left out. ShowCmd=5 is SW_SHOW.
    const Row rows[] = {
        {"uninstall link", "-uninstall", "C:\\Ondara\\odx_uninstall_16x16.ico",
         "Shell Link Target=C:\\Ondara\\setup.exe\n"
         "Shell Link Arguments=-uninstall\n"
         "Shell Link WorkingDirectory=C:\\Ondara\n"
         "Shell Link Description=C:\\Ondara\\setup.exe\n"
         "Shell Link IconLocation=C:\\Ondara\\odx_uninstall_16x16.ico\n"
         "Shell Link IconIndex=0\n"
         "Shell Link ShowCmd=5\n"},
        {"readme link without arguments or icon", nullptr, nullptr,
         "Shell Link Target=C:\\Ondara\\setup.exe\n"
         "Shell Link Arguments=\n"
         "Shell Link WorkingDirectory=C:\\Ondara\n"
         "Shell Link Description=C:\\Ondara\\setup.exe\n"
         "Shell Link IconLocation=\n"
         "Shell Link IconIndex=0\n"
         "Shell Link ShowCmd=5\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new object for each row, so the second row cannot inherit arguments or an icon from
        // the first.
        ShellLink link;
        EXPECT_EQ(link.SetPath("C:\\Ondara\\setup.exe"), 0);
        if (row.arguments != nullptr) {
            EXPECT_EQ(link.SetArguments(row.arguments), 0);
        }
        if (row.icon != nullptr) {
            EXPECT_EQ(link.SetIconLocation(row.icon, 0), 0);
        }
        EXPECT_EQ(link.SetDescription("C:\\Ondara\\setup.exe"), 0);
        EXPECT_EQ(link.SetShowCmd(SW_SHOW), 0);
        EXPECT_EQ(link.SetWorkingDirectory("C:\\Ondara"), 0);
        // The second row saves over the first row's file, so text left over from the longer link
        // would show.
        EXPECT_EQ(link.Save("C:\\Uninstall ZQ Ondara.lnk"), 0);
        const std::string file = HostPath("drive_c/Uninstall ZQ Ondara.lnk");
        EXPECT_EQ(ReadBackWithPython(file), row.expected);
        // Every line ends in CR LF, and there is no bare LF.
        const std::string text = zqtest::ReadHostFile(file);
        // Eight is the section line plus seven keys. As many CRs as LFs, together with the parsed
        // listing, leaves no room for a bare LF.
        EXPECT_EQ(zqtest::ShellOutput("tr -cd '\\r' < '" + file + "' | wc -c"), "8\n");
        EXPECT_EQ(zqtest::ShellOutput("wc -l < '" + file + "'"), "8\n");
        // Twelve characters and CR LF; the file starts straight with the section, with no byte
        // order mark before it.
        EXPECT_EQ(text.substr(0, 14), "[Shell Link]\r\n");
    }
}

TEST_F(ShellLinkTest, InternetShortcutIsARealUrlFile) {
    InternetShortcut url;
    EXPECT_EQ(url.SetURL("http://buildhost:8000/", 0), 0);
    // The test does not create this folder, so it has to come from the root prepared in SetUp.
    EXPECT_EQ(url.Save("C:\\Windows\\system32\\ZQ Ondara.url", 1), 0);
    EXPECT_EQ(url.SaveCompleted("C:\\Windows\\system32\\ZQ Ondara.url"), 0);
    const std::string file = HostPath("drive_c/Windows/system32/ZQ Ondara.url");
    EXPECT_EQ(zqtest::ReadHostFile(file), "[InternetShortcut]\r\nURL=http://buildhost:8000/\r\n");
    EXPECT_EQ(ReadBackWithPython(file), "InternetShortcut URL=http://buildhost:8000/\n");
}

TEST_F(ShellLinkTest, TextsThatWouldAddLinesAreRefused) {
    ShellLink link;
    // A valid target set beforehand, to show at the end that the refused calls did not disturb it.
    ASSERT_EQ(link.SetPath("C:\\a.exe"), 0);
    struct Row {
        const char* name;
        int32_t got;
    };
    // The setters run while the array is built, all on the same link. A line break inside a text
    // would start a new line in the saved file, where it could pass for a key or section of its
    // own.
    const Row rows[] = {
        {"path with LF", link.SetPath("C:\\a.exe\n[Shell Link]")},
        {"arguments with CR", link.SetArguments("-x\rTarget=C:\\evil.exe")},
        {"description with LF", link.SetDescription("a\nb")},
        {"working directory with CR LF", link.SetWorkingDirectory("C:\\\r\n")},
        {"icon with LF", link.SetIconLocation("C:\\a.ico\n", 3)},
        {"null path", link.SetPath(nullptr)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, ERROR_INVALID_PARAMETER);
    }
    InternetShortcut url;
    EXPECT_EQ(url.SetURL("http://a/\r\nIconFile=C:\\x"), ERROR_INVALID_PARAMETER);

    // Saved after all the refusals: the target is still the first one, and IconIndex is 0 although
    // the refused icon call passed 3. ShowCmd=1 is what a link holds when none was set.
    ASSERT_EQ(link.Save("C:\\a.lnk"), 0);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/a.lnk")),
              "[Shell Link]\r\nTarget=C:\\a.exe\r\nArguments=\r\nWorkingDirectory=\r\nDescription=\r\n"
              "IconLocation=\r\nIconIndex=0\r\nShowCmd=1\r\n");
}

TEST_F(ShellLinkTest, SaveResults) {
    ShellLink link;
    ASSERT_EQ(link.SetPath("C:\\new.exe"), 0);
    WriteHostFile("drive_c/old.lnk", "old content");
    // A directory occupies the link's name, which a save must report and not replace.
    ASSERT_EQ(::mkdir(HostPath("drive_c/folder.lnk").c_str(), 0755), 0);
    struct Row {
        const char* name;
        const char* path;
        int32_t expected;
    };
    // A missing folder is reported and not created. The replacing save comes last, after the
    // failures have had their chance to leave something behind.
    const Row rows[] = {
        {"missing folder", "C:\\No Such Group\\a.lnk", ERROR_PATH_NOT_FOUND},
        {"empty path", "", ERROR_INVALID_PARAMETER},
        {"null path", nullptr, ERROR_INVALID_PARAMETER},
        {"a folder in the way", "C:\\folder.lnk", ERROR_ACCESS_DENIED},
        {"an existing link is replaced", "C:\\old.lnk", ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(link.Save(row.path), row.expected);
    }
    // Finding the new target shows that ERROR_SUCCESS meant a real replacement of "old content".
    EXPECT_NE(zqtest::ReadHostFile(HostPath("drive_c/old.lnk")).find("Target=C:\\new.exe\r\n"), std::string::npos);
    // No temporary file stays behind after the failed and the good saves.
    EXPECT_EQ(zqtest::ShellOutput("ls -A '" + HostPath("drive_c") + "' | grep -c tmp"), "0\n");
}

}  // namespace
