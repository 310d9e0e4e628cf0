/*
 * Checks the lookup rules of zqplat::IniReader in two ways: a table of texts goes through the
 * static Parse, so those rows need no file, and a fixture with a system root covers Load on a
 * present and on a missing file. Both end in Value, whose std::optional result keeps a missing key
 * apart from a key with an empty value.
 */
#include "platform/inireader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "tests/testsupport/systemroot.h"

namespace {

struct LookupRow {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    // std::nullopt expects that nothing is found, while "" expects a key that is present with
    // nothing after its '='.
    std::optional<std::string> value;
};

TEST(IniReaderTest, Lookups) {
    const LookupRow rows[] = {
        {"plain", "[s]\nk=v\n", "s", "k", "v"},
        {"names ignore case, value keeps it", "[Version]\nMajor=Vista\n", "VERSION", "major", "Vista"},
        {"blanks around names and values", "  [ s ]  \n\t k \t=\t v w \t\n", "s", "k", "v w"},
        {"empty value is present", "[s]\nk=\n", "s", "k", ""},
        {"missing key", "[s]\nk=v\n", "s", "other", std::nullopt},
        {"missing section", "[s]\nk=v\n", "t", "k", std::nullopt},
        {"key of another section", "[s]\nk=v\n[t]\nj=w\n", "t", "k", std::nullopt},
        {"first duplicate wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
        {"section opened twice", "[s]\na=1\n[t]\n[S]\nk=2\n", "s", "k", "2"},
        {"value holds '='", "[s]\nk=a=b\n", "s", "k", "a=b"},
        {"key before any section is never found", "k=v\n[s]\n", "", "k", std::nullopt},
        {"comments", "[s]\n;k=1\n#k=2\nk=3\n", "s", "k", "3"},
        {"CRLF and no final line end", "[s]\r\nk=v\r\nj=w", "s", "j", "w"},
        {"CR is not kept in the value", "[s]\r\nk=v\r\n", "s", "k", "v"},
        {"byte order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        {"line without '=' is skipped", "[s]\nnonsense\nk=v\n", "s", "k", "v"},
        {"empty key is skipped", "[s]\n=v\n", "s", "", std::nullopt},
    };
    for (const LookupRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::IniReader::Parse(row.text).Value(row.section, row.key), row.value);
    }
}

using IniReaderFileTest = zqtest::SystemRootTest;

TEST_F(IniReaderFileTest, LoadReadsAFileAndReportsAMissingOne) {
    WriteHostFile("a.ini", "[s]\nk=v\n");
    zqplat::IniReader ini;
    ASSERT_EQ(ini.Load(HostPath("a.ini")), 0);
    EXPECT_EQ(ini.Value("s", "k"), std::optional<std::string>("v"));

    // This Load goes into the reader that already holds k=v. It returns the errno value, and the
    // old entry must be gone afterwards instead of still answering.
    EXPECT_EQ(ini.Load(HostPath("missing.ini")), ENOENT);
    EXPECT_EQ(ini.Value("s", "k"), std::nullopt);
}

}  // namespace
