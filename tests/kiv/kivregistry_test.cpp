/*
 * Exercises KIVRegistry from outside: values are set, read, deleted and expanded through the
 * object, and the results are compared with its return codes, with the text left in the caller's
 * string, and with the ini file and log read straight from the host disk. Every test builds its
 * own registry object in its body, because SetUp must first have prepared the system root and the
 * trace settings. Values and log lines therefore start out empty for each test, and a test that
 * needs earlier content writes it itself.
 */
#include "kiv/kivregistry.h"

#include <gtest/gtest.h>

#include <string>

#include "kiv/kivresult.h"
#include "platform/environment.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

using zqtest::ReadHostFile;

// A fresh machine whose trace settings lie on drive C:, so that the library
// start of a registry object writes nothing beside the test program.
class KivRegistryTest : public zqtest::SystemRootTest {
protected:
    // The root has to exist before the settings file can be put on its drive C:. A failed ASSERT
    // here makes gtest skip the test body.
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
    }
    // Environment variables belong to the whole process, so without this they would reach later
    // tests. It also runs when an ASSERT has cut the test body short.
    void TearDown() override {
        for (const char* name : kVariables) zqplat::UnsetEnv(name);
    }

    // A variable that a test sets must be listed here to be cleared again. ZQKIVTEST_MISSING is
    // not listed because it must stay unset.
    static constexpr const char* kVariables[] = {"ZQKIVTEST_ENV", "ZQKIVTEST_EMPTY", "ZQKIVTEST_BOTH"};

    std::string RegistryFile() const { return ReadHostFile(HostPath("drive_c/Windows/zqokivreg.ini")); }
    std::string Log() const { return ReadHostFile(HostPath("drive_c/Windows/zqokiv.log")); }

    // The string starts as "stale", which no test expects back, so a GetValue that leaves its
    // output alone shows up as a mismatch. The code is handed over only when the caller passes rc.
    static std::string Read(const KIVRegistry& registry, const char* name, int* rc = nullptr) {
        CCString out("stale");
        const int code = registry.GetValue(name, out);
        if (rc != nullptr) *rc = code;
        return out.GetString();
    }
};

TEST_F(KivRegistryTest, AValueNeverWrittenIsNotFoundAndReadsAsTheSentinel) {
    KIVRegistry registry;
    int rc = -1;
    EXPECT_EQ(Read(registry, "ODXROOT", &rc), "__THUH_DEFAWLT__");
    EXPECT_EQ(rc, KIV_ERR_NOTFOUND);
    // Nothing was created by the read.
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokivreg.ini")));
}

TEST_F(KivRegistryTest, OnlyTheOneSectionIsRead) {
    // ODXROOT stands only under [other], so finding it would mean that sections are mixed up. The
    // file is written before the registry object exists.
    WriteHostFile("drive_c/Windows/zqokivreg.ini",
                  "[other]\r\nODXROOT=C:\\elsewhere\r\n[HKEY_LOCAL_MACHINE]\r\nProduct=ZQ Ondara\r\n");
    KIVRegistry registry;
    int rc = -1;
    EXPECT_EQ(Read(registry, "ODXROOT", &rc), "__THUH_DEFAWLT__");
    EXPECT_EQ(rc, KIV_ERR_NOTFOUND);
    // Finding Product proves the file was loaded, so the miss above is due to the section and not
    // to an unread file.
    EXPECT_EQ(Read(registry, "product", &rc), "ZQ Ondara");
    EXPECT_EQ(rc, KIV_ERR_OK);
}

TEST_F(KivRegistryTest, ValuesRoundTripAndNamesIgnoreCase) {
    struct Row {
        const char* name;
        const char* written;
        const char* readAs;
        const char* value;
    };
    const Row rows[] = {
        {"directory", "ODXROOT", "odxroot", "C:\\Program Files\\ZQ Ondara"},
        {"empty text exists", "Empty", "EMPTY", ""},
        {"semicolons stay", "List", "list", "a;b;c"},
        {"percent signs are stored plain", "Nested", "NESTED", "%ODXROOT%\\bin"},
    };
    {
        // The block destroys this object before the next one is built, so the second pass cannot
        // be answered from what this one holds.
        KIVRegistry registry;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(registry.SetValue(row.written, row.value), KIV_ERR_OK);
            int rc = -1;
            EXPECT_EQ(Read(registry, row.readAs, &rc), row.value);
            EXPECT_EQ(rc, KIV_ERR_OK);
        }
    }
    // A new object after the library stopped reads the file itself.
    KIVRegistry again;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Read(again, row.written), row.value);
    }
    // The raw line shows that the name keeps the case it was written with and that the value is
    // stored unquoted, with a CRLF ending.
    EXPECT_NE(RegistryFile().find("ODXROOT=C:\\Program Files\\ZQ Ondara\r\n"), std::string::npos)
        << RegistryFile();
}

// The sentinel is an ordinary string, so a stored value equal to it cannot be told from a missing
// one, even though SetValue accepts it.
TEST_F(KivRegistryTest, AValueHoldingTheSentinelReadsAsAbsent) {
    KIVRegistry registry;
    ASSERT_EQ(registry.SetValue("Odd", "__THUH_DEFAWLT__"), KIV_ERR_OK);
    int rc = -1;
    EXPECT_EQ(Read(registry, "Odd", &rc), "__THUH_DEFAWLT__");
    EXPECT_EQ(rc, KIV_ERR_NOTFOUND);
}

TEST_F(KivRegistryTest, AFailedWriteIsInternalWithItsTraceLine) {
    KIVRegistry registry;
    ASSERT_EQ(registry.SetValue("Kept", "yes"), KIV_ERR_OK);
    // A line break would split the one-line name=value entry, so the write must fail and leave the
    // entry written before it readable.
    EXPECT_EQ(registry.SetValue("Broken", "two\r\nlines"), KIV_ERR_INTERNAL);
    EXPECT_NE(Log().find(") KIV_ERR_INTERNAL\n"), std::string::npos) << Log();
    EXPECT_EQ(Read(registry, "Kept"), "yes");
}

// A file the disk refuses to change is said as a refusal, never as an
// internal fault: the caller tells its user why.
TEST_F(KivRegistryTest, AFileThatRefusesTheWriteIsAPermissionFault) {
    KIVRegistry registry;
    // This write creates the file, which must exist before chattr can mark it.
    ASSERT_EQ(registry.SetValue("Kept", "yes"), KIV_ERR_OK);
    const std::string file = HostPath("drive_c/Windows/zqokivreg.ini");
    if (zqtest::RunHostTool({"chattr", "+i", file}, nullptr) != 0) {
        GTEST_SKIP() << "the immutable flag cannot be set here (needs root and a file system that keeps it)";
    }
    EXPECT_EQ(registry.SetValue("More", "no"), KIV_ERR_PERMISSIONS);
    EXPECT_EQ(registry.DeleteValue("Kept"), KIV_ERR_PERMISSIONS);
    // The flag has to come off again, since an immutable file cannot be deleted with its tree. The
    // checks above are EXPECT and not ASSERT so that a failure still reaches this line.
    zqtest::RunHostTool({"chattr", "-i", file}, nullptr);
    EXPECT_NE(RegistryFile().find("Kept=yes"), std::string::npos) << RegistryFile();
    EXPECT_EQ(Log().find(") KIV_ERR_INTERNAL\n"), std::string::npos) << Log();
}

TEST_F(KivRegistryTest, ANullNameIsRefusedAndLeavesTheValuesAlone) {
    KIVRegistry registry;
    ASSERT_EQ(registry.SetValue("Kept", "yes"), KIV_ERR_OK);
    EXPECT_EQ(registry.SetValue(nullptr, "x"), KIV_ERR_ARGUMENT);
    // A null name leaves the output untouched, unlike an unknown name, which overwrites it with
    // the sentinel.
    CCString out("untouched");
    EXPECT_EQ(registry.GetValue(nullptr, out), KIV_ERR_ARGUMENT);
    EXPECT_STREQ(out.GetString(), "untouched");
    EXPECT_EQ(Read(registry, "Kept"), "yes");
}

TEST_F(KivRegistryTest, ExpansionTakesRegistryValuesThenTheEnvironment) {
    KIVRegistry registry;
    ASSERT_EQ(registry.SetValue("ODXROOT", "C:\\Program Files\\ZQ"), KIV_ERR_OK);
    ASSERT_EQ(registry.SetValue("EmptyValue", ""), KIV_ERR_OK);
    ASSERT_EQ(registry.SetValue("Nested", "%ODXROOT%\\x"), KIV_ERR_OK);
    ASSERT_EQ(registry.SetValue("ZQKIVTEST_BOTH", "from registry"), KIV_ERR_OK);
    ASSERT_EQ(zqplat::SetEnv("ZQKIVTEST_ENV", "D:\\env"), 0);
    ASSERT_EQ(zqplat::SetEnv("ZQKIVTEST_EMPTY", ""), 0);
    ASSERT_EQ(zqplat::SetEnv("ZQKIVTEST_BOTH", "from environment"), 0);

    struct Row {
        const char* name;
        const char* text;
        int rc;
        const char* expanded;  // the text after the call
    };
    // Percent signs pair up from the left. In "%ODXROOT%\a%b" the first two enclose a name and the
    // third has no partner, so it is dropped and "\ab" remains. In "100%% sure" the two signs
    // enclose an empty name, which is not found; doubling is no escape. An empty registry value
    // counts as found, an empty environment variable does not.
    const Row rows[] = {
        {"registry value and a subdirectory", "%ODXROOT%\\bin", KIV_ERR_OK, "C:\\Program Files\\ZQ\\bin"},
        {"names ignore case", "%odxroot%", KIV_ERR_OK, "C:\\Program Files\\ZQ"},
        {"text around and twice", "a%ODXROOT%b%ODXROOT%c", KIV_ERR_OK, "aC:\\Program Files\\ZQbC:\\Program Files\\ZQc"},
        {"adjacent names", "%ODXROOT%%ODXROOT%", KIV_ERR_OK, "C:\\Program Files\\ZQC:\\Program Files\\ZQ"},
        {"no percent sign", "C:\\plain\\text", KIV_ERR_OK, "C:\\plain\\text"},
        {"empty text", "", KIV_ERR_OK, ""},
        {"an unpaired percent sign is dropped", "50% off", KIV_ERR_OK, "50 off"},
        {"the last unpaired one after a name", "%ODXROOT%\\a%b", KIV_ERR_OK, "C:\\Program Files\\ZQ\\ab"},
        {"empty registry value expands to nothing", "x%EmptyValue%y", KIV_ERR_OK, "xy"},
        {"values are not expanded again", "%Nested%", KIV_ERR_OK, "%ODXROOT%\\x"},
        {"environment when the registry lacks it", "%ZQKIVTEST_ENV%\\d", KIV_ERR_OK, "D:\\env\\d"},
        {"environment names ignore case", "%zqkivtest_env%", KIV_ERR_OK, "D:\\env"},
        {"the registry wins over the environment", "%ZQKIVTEST_BOTH%", KIV_ERR_OK, "from registry"},
        {"an empty variable counts as missing", "a%ZQKIVTEST_EMPTY%b", KIV_ERR_NOTFOUND, "a%ZQKIVTEST_EMPTY%b"},
        {"neither", "%ZQKIVTEST_MISSING%\\x", KIV_ERR_NOTFOUND, "%ZQKIVTEST_MISSING%\\x"},
        {"a later missing name undoes the earlier ones", "%ODXROOT%\\%ZQKIVTEST_MISSING%", KIV_ERR_NOTFOUND,
         "%ODXROOT%\\%ZQKIVTEST_MISSING%"},
        {"two percent signs ask for the empty name", "100%% sure", KIV_ERR_NOTFOUND, "100%% sure"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ExpandVariables edits its argument in place, so each row gets its own copy. On
        // KIV_ERR_NOTFOUND the whole input must come back, including names that could have been
        // expanded.
        CCString text(row.text);
        EXPECT_EQ(registry.ExpandVariables(text), row.rc);
        EXPECT_STREQ(text.GetString(), row.expanded);
    }
}

}  // namespace
