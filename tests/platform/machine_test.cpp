/*
 * Checks where the facts of the simulated Windows machine come from: built-in defaults, the host's
 * name and locale, and a machine.ini in the system root that overrides them. The tests write that
 * file into the fixture's root, call ReadMachineFacts and compare fields; a parse counter shows
 * whether the file was parsed again. LC_ALL and LANG belong to the whole process, so a scope guard
 * sets them and puts them back. The disk space tests use the same machine.ini, whose figure for a
 * drive replaces the host's free space.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Sets or unsets a host variable for one scope.
class ScopedHostVariable {
public:
    // The old value is copied into a std::string before the change, because setenv may overwrite
    // or free the storage that getenv points to. A null value unsets the variable, which is not
    // the same as setting it to an empty text.
    ScopedHostVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Guards for the same name have to nest: the inner one ends first and brings back what the
    // outer one had set, then the outer one brings back the original.
    ~ScopedHostVariable() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own life.
    ScopedHostVariable(const ScopedHostVariable&) = delete;
    ScopedHostVariable& operator=(const ScopedHostVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set, so that the destructor unsets it again and does not
    // leave an empty text behind.
    std::optional<std::string> saved_;
};

using MachineFactsTest = zqtest::SystemRootTest;

TEST_F(MachineFactsTest, DefaultsWithoutMachineIni) {
    // LC_ALL would win over LANG and hide the German locale set next, so it has to be out of the
    // way.
    ScopedHostVariable lcAll("LC_ALL", nullptr);
    ScopedHostVariable lang("LANG", "de_DE.UTF-8");

    zqplat::MachineFacts facts = zqplat::ReadMachineFacts();
    EXPECT_EQ(facts.majorVersion, 5u);
    EXPECT_EQ(facts.minorVersion, 2u);
    EXPECT_EQ(facts.buildNumber, 3790u);
    EXPECT_EQ(facts.platformId, 2u);
    EXPECT_EQ(facts.servicePack, "Service Pack 2");
    EXPECT_EQ(facts.processor, "i386");
    // The name depends on the host that runs the test, so it is compared with the function that
    // supplies it and not with a fixed text.
    EXPECT_EQ(facts.computerName, zqplat::HostComputerName());
    EXPECT_EQ(facts.localeName, "German_Germany.1252");
}

struct FactsRow {
    const char* name;
    const char* ini;
    zqplat::MachineFacts expected;  // computerName/localeName empty: the host's
};

// Builds the expected side of a row. The trailing defaults fit a file that says nothing of the
// processor, the computer name or the locale. The administrator and reboot switches keep the
// struct's own values, as the loop below does not compare them.
zqplat::MachineFacts Facts(uint32_t major, uint32_t minor, uint32_t build, uint32_t platform, const char* sp,
                           const char* processor = "i386", const char* computer = "", const char* locale = "") {
    zqplat::MachineFacts f;
    f.majorVersion = major;
    f.minorVersion = minor;
    f.buildNumber = build;
    f.platformId = platform;
    f.servicePack = sp;
    f.processor = processor;
    f.computerName = computer;
    f.localeName = locale;
    return f;
}

TEST_F(MachineFactsTest, MachineIniOverridesTheDefaults) {
    // Keys override one at a time: with MAJOR=4 and a service pack given, minor 2 and build 3790
    // remain from the defaults. An empty ServicePack does count and clears the default text. A
    // number has to be a plain decimal that fits in 32 bits, so Build=4294967296, one more than
    // the largest, leaves 3790.
    const FactsRow rows[] = {
        {"Windows 2000 without service pack", "[Version]\nMajor=5\nMinor=0\nBuild=2195\nServicePack=\n",
         Facts(5, 0, 2195, 2, "")},
        {"names ignore case, values keep it", "[version]\nMAJOR=4\nservicepack=Service Pack 6a\n",
         Facts(4, 2, 3790, 2, "Service Pack 6a")},
        {"Windows 98", "[Version]\nMajor=4\nMinor=10\nBuild=67766222\nPlatformId=1\nServicePack= A \n",
         Facts(4, 10, 67766222, 1, "A")},
        {"machine section", "[Machine]\nComputerName=BUILDHOST\nProcessor=amd64\nLocale=Japanese_Japan.932\n",
         Facts(5, 2, 3790, 2, "Service Pack 2", "amd64", "BUILDHOST", "Japanese_Japan.932")},
        {"numbers that are no plain decimals keep the defaults",
         "[Version]\nMajor=five\nMinor=-1\nBuild=4294967296\nPlatformId=2x\n", Facts(5, 2, 3790, 2, "Service Pack 2")},
        {"comments, CRLF and blanks", "; machine\r\n# facts\r\n[Version]\r\n  Minor = 1 \r\n\r\nBuild=2600\r\n",
         Facts(5, 1, 2600, 2, "Service Pack 2")},
        {"keys outside their section do not count", "Major=9\n[Machine]\nMajor=8\n", Facts(5, 2, 3790, 2, "Service Pack 2")},
    };
    for (const FactsRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row replaces the file of the row before in the same root, so the loop also relies
        // on ReadMachineFacts noticing a rewritten file.
        WriteHostFile("machine.ini", row.ini);
        zqplat::MachineFacts facts = zqplat::ReadMachineFacts();
        EXPECT_EQ(facts.majorVersion, row.expected.majorVersion);
        EXPECT_EQ(facts.minorVersion, row.expected.minorVersion);
        EXPECT_EQ(facts.buildNumber, row.expected.buildNumber);
        EXPECT_EQ(facts.platformId, row.expected.platformId);
        EXPECT_EQ(facts.servicePack, row.expected.servicePack);
        EXPECT_EQ(facts.processor, row.expected.processor);
        EXPECT_EQ(facts.computerName,
                  row.expected.computerName.empty() ? zqplat::HostComputerName() : row.expected.computerName);
        EXPECT_EQ(facts.localeName,
                  row.expected.localeName.empty() ? zqplat::UserLocaleName() : row.expected.localeName);
    }
}

TEST_F(MachineFactsTest, RewrittenFileIsSeenAtOnce) {
    // Both texts have the same length and follow each other at once, so neither the size nor a
    // coarse time stamp is enough to tell them apart.
    WriteHostFile("machine.ini", "[Version]\nBuild=2600\n");
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2600u);
    WriteHostFile("machine.ini", "[Version]\nBuild=2195\n");
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2195u);
}

// The parsed file is kept while its bytes stay; every change of the bytes,
// of the file's presence, of the root or of the user's locale still shows.
TEST_F(MachineFactsTest, ParsedOncePerChangeOfTheFile) {
    ScopedHostVariable lcAll("LC_ALL", nullptr);
    ScopedHostVariable lang("LANG", "fr_FR.UTF-8");
    WriteHostFile("machine.ini", "[Version]\nBuild=2600\n");
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2600u);
    // Later counts are compared with this one and not with a fixed number, since earlier tests in
    // the same process may have parsed files too.
    const uint64_t parses = zqplat::MachineIniParsesForTest();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2600u);
    zqplat::DiskSpace space;
    // Disk space takes its [FreeSpace] figures from machine.ini as well, so this call must get by
    // with the file already parsed.
    EXPECT_EQ(zqplat::GetDiskSpace("C:\\", space), 0);
    EXPECT_EQ(zqplat::MachineIniParsesForTest(), parses) << "unchanged bytes are not parsed again";

    WriteHostFile("machine.ini", "[Version]\nBuild=2600\n");
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2600u);
    EXPECT_EQ(zqplat::MachineIniParsesForTest(), parses) << "the same bytes written again";

    // The file gives no locale: the user's counts at each call.
    EXPECT_EQ(zqplat::ReadMachineFacts().localeName, "French_France.1252");
    {
        // The file's bytes do not change here, so a locale name stored along with the parsed file
        // would wrongly go on answering French.
        ScopedHostVariable german("LC_ALL", "de_AT.UTF-8");
        EXPECT_EQ(zqplat::ReadMachineFacts().localeName, "German_Austria.1252");
    }

    // Same size, a new inode, then the same inode rewritten in place.
    WriteHostFile("machine.ini", "[Version]\nBuild=2195\n");
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2195u);
    EXPECT_EQ(zqplat::MachineIniParsesForTest(), parses + 1);
    {
        // Mode "r+" neither truncates nor replaces the file, so its size and inode stay and a
        // single byte differs.
        FILE* file = std::fopen(HostPath("machine.ini").c_str(), "r+");
        ASSERT_NE(file, nullptr);
        // "[Version]\n" takes 10 bytes and "Build=" 6 more, so the digits of 2195 start at offset
        // 16 and offset 17 holds the '1'. Writing '3' there makes the number 2395.
        ASSERT_EQ(std::fseek(file, 17, SEEK_SET), 0);
        ASSERT_EQ(std::fputc('3', file), '3');
        // The changed byte may still sit in the stdio buffer; closing the stream writes it out
        // before the next read of the facts.
        ASSERT_EQ(std::fclose(file), 0);
    }
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2395u);

    ASSERT_EQ(std::remove(HostPath("machine.ini").c_str()), 0);
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 3790u) << "a removed file gives the defaults";

    WriteHostFile("machine.ini", "[Version]\nBuild=2600\n");
    EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2600u);
    {
        // The file in this root gets the same bytes as the one in the fixture's root, so the build
        // number alone could not show which file was used. The parse count can.
        zqtest::TempSystemRoot other;
        FILE* file = std::fopen((other.Path() + "/machine.ini").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("[Version]\nBuild=2600\n", file);
        ASSERT_EQ(std::fclose(file), 0);
        // Taken after the file is written and right before the read, so that the increase belongs
        // to that one call.
        const uint64_t before = zqplat::MachineIniParsesForTest();
        EXPECT_EQ(zqplat::ReadMachineFacts().buildNumber, 2600u);
        EXPECT_EQ(zqplat::MachineIniParsesForTest(), before + 1) << "another root, its own file";
    }
}

TEST_F(MachineFactsTest, RightsAndRebootSwitches) {
    struct Row {
        const char* name;
        const char* ini;
        bool administrator;
        bool rebootAllowed;
    };
    // Both rights are granted by default, so "0" is the one value with a visible effect. The texts
    // "no", "2" and the empty one must leave the grant alone, and an empty file counts as a file
    // without overrides.
    const Row rows[] = {
        {"defaults grant both", "", true, true},
        {"both refused", "[Machine]\nAdministrator=0\nRebootAllowed=0\n", false, false},
        {"only the reboot refused", "[machine]\nrebootallowed=0\n", true, false},
        {"a switch other than 0 or 1 keeps the default", "[Machine]\nAdministrator=no\nRebootAllowed=2\n", true, true},
        {"an empty switch keeps the default", "[Machine]\nAdministrator=\n", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("machine.ini", row.ini);
        zqplat::MachineFacts facts = zqplat::ReadMachineFacts();
        EXPECT_EQ(facts.administrator, row.administrator);
        EXPECT_EQ(facts.rebootAllowed, row.rebootAllowed);
    }
}

TEST(HostComputerNameTest, LooksLikeAWindowsComputerName) {
    // The host's name is not known here, so its form is checked: 1 to 15 characters, the NetBIOS
    // limit, with no domain part after a dot and no lower-case ASCII letters.
    std::string name = zqplat::HostComputerName();
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find('.'), std::string::npos);
    for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
}

TEST(WindowsLocaleNameTest, PosixLocalesMapToWindowsNames) {
    struct Row {
        const char* posix;
        const char* windows;
    };
    // The code page follows the language and country, not the charset of the POSIX name:
    // ja_JP.eucJP still gives 932. An unknown country falls back to the language's main one, so
    // de_XX gives Germany, while C, the empty text and sr_RS@latin end at English_United States.
    // In the Norwegian rows the escape \xA5 stops at the 'l', which is no hex digit.
    const Row rows[] = {
        {"cs_CZ.UTF-8", "Czech_Czech Republic.1250"},
        {"da_DK.UTF-8", "Danish_Denmark.1252"},
        {"de_DE.UTF-8", "German_Germany.1252"},
        {"de_AT.UTF-8", "German_Austria.1252"},
        {"en_US.UTF-8", "English_United States.1252"},
        {"en_GB.UTF-8", "English_United Kingdom.1252"},
        {"es_ES.UTF-8", "Spanish_Spain.1252"},
        {"fi_FI.UTF-8", "Finnish_Finland.1252"},
        {"fr_FR.UTF-8@euro", "French_France.1252"},
        {"fr_CA", "French_Canada.1252"},
        {"hu_HU.UTF-8", "Hungarian_Hungary.1250"},
        {"it_IT.UTF-8", "Italian_Italy.1252"},
        {"ja_JP.eucJP", "Japanese_Japan.932"},
        {"ko_KR.UTF-8", "Korean_Korea.949"},
        {"nl_NL.UTF-8", "Dutch_Netherlands.1252"},
        {"nb_NO.UTF-8", "Norwegian (Bokm\xC3\xA5l)_Norway.1252"},
        {"no_NO", "Norwegian (Bokm\xC3\xA5l)_Norway.1252"},
        {"pl_PL.UTF-8", "Polish_Poland.1250"},
        {"pt_PT.UTF-8", "Portuguese_Portugal.1252"},
        {"pt_BR.UTF-8", "Portuguese_Brazil.1252"},
        {"ru_RU.KOI8-R", "Russian_Russia.1251"},
        {"sv_SE.UTF-8", "Swedish_Sweden.1252"},
        {"tr_TR.UTF-8", "Turkish_Turkey.1254"},
        {"zh_CN.GB18030", "Chinese_People's Republic of China.936"},
        {"zh_TW.Big5", "Chinese_Taiwan.950"},
        {"de", "German_Germany.1252"},
        {"de_XX.UTF-8", "German_Germany.1252"},
        {"zh", "Chinese_People's Republic of China.936"},
        {"sv_fi", "Swedish_Finland.1252"},
        {"C", "English_United States.1252"},
        {"C.UTF-8", "English_United States.1252"},
        {"POSIX", "English_United States.1252"},
        {"", "English_United States.1252"},
        {"sr_RS@latin", "English_United States.1252"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.posix);
        EXPECT_EQ(zqplat::WindowsLocaleName(row.posix), row.windows);
    }
}

TEST(WindowsLocaleNameTest, LcAllWinsOverLang) {
    struct Row {
        const char* name;
        const char* lcAll;
        const char* lang;
        const char* posix;
        const char* windows;
    };
    // A null unsets the variable and "" sets it to an empty text; an empty LC_ALL must let LANG
    // through just as an unset one does.
    const Row rows[] = {
        {"LANG alone", nullptr, "fr_FR.UTF-8", "fr_FR.UTF-8", "French_France.1252"},
        {"LC_ALL over LANG", "it_IT.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "Italian_Italy.1252"},
        {"empty LC_ALL does not count", "", "pl_PL.UTF-8", "pl_PL.UTF-8", "Polish_Poland.1250"},
        {"neither", nullptr, nullptr, "", "English_United States.1252"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both variables are set or unset for each row, so the locale of the host running the
        // tests cannot leak into the result.
        ScopedHostVariable lcAll("LC_ALL", row.lcAll);
        ScopedHostVariable lang("LANG", row.lang);
        EXPECT_EQ(zqplat::UserPosixLocale(), row.posix);
        EXPECT_EQ(zqplat::UserLocaleName(), row.windows);
    }
}

using DiskSpaceTest = zqtest::SystemRootTest;

TEST_F(DiskSpaceTest, StatvfsOfTheTranslatedPath) {
    zqplat::DiskSpace space;
    ASSERT_EQ(zqplat::GetDiskSpace("C:\\Windows", space), 0);
    EXPECT_GT(space.totalBytes, 0u);
    // File systems may hold back blocks for the superuser, so the space open to the caller can be
    // smaller than the whole free space.
    EXPECT_LE(space.freeBytesAvailable, space.totalFreeBytes);
    EXPECT_LE(space.totalFreeBytes, space.totalBytes);
}

TEST_F(DiskSpaceTest, MissingPathFailsAndLeavesTheResult) {
    zqplat::DiskSpace space;
    // A marker value: if a failing call wrote to the result, the 7 would be gone at the end.
    space.totalBytes = 7;
    EXPECT_EQ(zqplat::GetDiskSpace("C:\\no\\such\\dir", space), ENOENT);
    // The empty text must fail as well and not be taken for the current directory.
    EXPECT_EQ(zqplat::GetDiskSpace("", space), ENOENT);
    EXPECT_EQ(space.totalBytes, 7u);
}

TEST_F(DiskSpaceTest, MachineIniSetsTheFreeSpaceOfOneDrive) {
    // The key is the drive letter in either case. One figure fills both free-space fields, while
    // the total stays the host's.
    WriteHostFile("machine.ini", "[FreeSpace]\nc=12345\nD=oops\n");
    // D: needs its directory, since a missing path fails before a figure could matter.
    ASSERT_EQ(::mkdir(HostPath("drive_d").c_str(), 0755), 0);

    zqplat::DiskSpace c;
    ASSERT_EQ(zqplat::GetDiskSpace("C:\\", c), 0);
    EXPECT_EQ(c.freeBytesAvailable, 12345u);
    EXPECT_EQ(c.totalFreeBytes, 12345u);
    EXPECT_GT(c.totalBytes, 0u);

    // An invalid value leaves the real figures.
    zqplat::DiskSpace d;
    ASSERT_EQ(zqplat::GetDiskSpace("D:\\", d), 0);
    EXPECT_NE(d.freeBytesAvailable, 12345u);
    EXPECT_LE(d.totalFreeBytes, d.totalBytes);

    // A path that does not exist fails even with a figure for its drive.
    EXPECT_EQ(zqplat::GetDiskSpace("C:\\missing", c), ENOENT);
}

}  // namespace
