#include "kiv/kivdbindex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "tests/kiv/kivdbfixture.h"

using kivtest::DatabaseTest;
using kivtest::Document;
using kivtest::Files;
using kivtest::Pkg;
using kivtest::Written;

namespace {

class DatabaseIndexTest : public DatabaseTest {
protected:
    std::string IndexHostPath() const { return HostPath("drive_c/Windows/zqokiv.idx"); }
    bool IndexExists() const {
        struct stat st {};
        return ::stat(IndexHostPath().c_str(), &st) == 0;
    }

    // Writes zqokiv.db as if it had been left alone for a minute: only
    // such a file is indexed.
    void WriteSettledDatabase(const std::string& text) const {
        WriteDatabaseFile(text);
        Settle();
    }
    void Settle() const {
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 60;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, DatabaseHostPath().c_str(), times, 0), 0);
    }

    // The record a look-up of name finds, as the writer prints it, and the
    // look-up's code; through a whole load or through LoadOne.
    static std::string Found(KIVDatabase& db, const char* name, int* code) {
        KIVHeader header;
        *code = db.FindPackage(name, header);
        return *code == 0 ? Written(header.GetRoot()) : "";
    }
};

// Every way a database can be written that the index must either describe
// exactly or leave alone: a look-up through LoadOne finds what a whole load
// finds, and only the describable ones are read partially.
TEST_F(DatabaseIndexTest, AOnePackageLoadFindsWhatAWholeLoadFinds) {
    const std::string a1 = Pkg("a", "1.0", Files({"C:\\A\\one.dll"}));
    const std::string a2 = Pkg("a", "2.0", "<Description><EN>R&amp;D &lt;a&gt;</EN></Description>" +
                                              Files({"C:\\A\\one.dll", "C:\\A\\two.dll"}));
    const std::string b = Pkg("b", "1.0", Files({"C:\\B\\b.dll"}));
    const struct Row {
        const char* name;
        std::string text;
        bool indexed;
    } rows[] = {
        {"the writer's layout, two versions of a", Document(a1 + a2 + b), true},
        {"declaration, comments and instructions beside the records, CDATA and attributes",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- before -->\n<KIVHeaderSet kind=\"db\">\n" + a1 +
             "<!-- between <KIVHeader> -->\n<?note x?>\n" +
             "<KIVHeader note='a > b'><Name>b</Name><Version>1.0</Version>"
             "<Description><EN><![CDATA[<not a tag>]]></EN></Description><Empty/></KIVHeader>\n" +
             "<KIVHeader><Name>c</Name><Version>1</Version></KIVHeader></KIVHeaderSet>\n",
         true},
        {"an empty database", "<KIVHeaderSet>\n</KIVHeaderSet>\n", true},
        {"a document type", "<!DOCTYPE KIVHeaderSet>\n" + Document(a1 + b), false},
        {"a signature text inside a record",
         Document(Pkg("a", "1.0", "<Description><EN>x;DSASIG:y</EN></Description>") + b), false},
        {"another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + Document(a1 + b),
         false},
        {"a byte-order mark", "\xEF\xBB\xBF" + Document(a1 + b), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(IndexHostPath().c_str());
        WriteSettledDatabase(row.text);
        KIVInstalledDatabase whole;
        ASSERT_EQ(whole.Get(), 0);
        EXPECT_FALSE(IndexExists());  // only a one-package load leaves one
        { KIVInstalledDatabase first("a"); }
        EXPECT_EQ(IndexExists(), row.indexed);
        for (const char* name : {"a", "b", "c", "none"}) {
            SCOPED_TRACE(name);
            KIVInstalledDatabase one(name);
            EXPECT_EQ(one.Get(), 0);
            EXPECT_EQ(one.IsPartial(), row.indexed);
            int wholeCode = 0, oneCode = 0;
            EXPECT_EQ(Found(one, name, &oneCode), Found(whole, name, &wholeCode));
            EXPECT_EQ(oneCode, wholeCode);
        }
    }
}

TEST_F(DatabaseIndexTest, AnIndexIsTrustedOnlyForTheVersionOfTheFileItDescribes) {
    WriteSettledDatabase(Document(Pkg("a", "1.0") + Pkg("b", "1.0")));
    { KIVInstalledDatabase first("b"); }
    ASSERT_TRUE(IndexExists());
    const std::string index = zqtest::ReadHostFile(IndexHostPath());

    // The same size, another version: the index no longer describes it.
    WriteDatabaseFile(Document(Pkg("a", "3.0") + Pkg("b", "1.0")));
    {
        KIVInstalledDatabase one("a");
        EXPECT_FALSE(one.IsPartial());
        KIVHeader header;
        ASSERT_EQ(one.FindPackage("a", header), 0);
        EXPECT_STREQ(header.GetVersion(), "3.0");
    }
    // Just written: not indexed again until it has settled.
    EXPECT_EQ(zqtest::ReadHostFile(IndexHostPath()), index);

    // An index that claims the file's identity but whose record bytes or
    // name do not match is not believed either.
    WriteSettledDatabase(Document(Pkg("a", "1.0") + Pkg("b", "1.0")));
    { KIVInstalledDatabase first("b"); }
    const std::string good = zqtest::ReadHostFile(IndexHostPath());
    const size_t lineA = good.find('\n') + 1;
    const size_t lineB = good.find('\n', lineA) + 1;
    const std::string identity = good.substr(0, lineA);
    const std::string entryA = good.substr(lineA, lineB - lineA);
    const std::string entryB = good.substr(lineB);
    std::string badCrc = entryA;
    badCrc[badCrc.find(' ', badCrc.find(' ') + 1) + 1] ^= 1;
    const std::string wrongName = entryB.substr(0, entryB.rfind(' ') + 1) + "a\n";
    for (const std::string& forged : {identity + badCrc + entryB, identity + wrongName}) {
        SCOPED_TRACE(forged);
        WriteHostFile("drive_c/Windows/zqokiv.idx", forged);
        KIVInstalledDatabase one("a");
        EXPECT_FALSE(one.IsPartial());
        KIVHeader header;
        ASSERT_EQ(one.FindPackage("a", header), 0);
        EXPECT_STREQ(header.GetVersion(), "1.0");
    }
}

TEST_F(DatabaseIndexTest, APartialDatabaseChangesNothing) {
    const std::string text = Document(Pkg("a", "1.0") + Pkg("b", "1.0"));
    WriteSettledDatabase(text);
    { KIVInstalledDatabase first("b"); }
    {
        KIVInstalledDatabase one("a");
        ASSERT_TRUE(one.IsPartial());
        KIVHeader header;
        kivtest::MakeHeader(header, Pkg("c", "1.0"));
        EXPECT_EQ(one.AddPackage(header), KIV_ERR_INTERNAL);
        EXPECT_EQ(one.RemovePackage("a"), KIV_ERR_INTERNAL);
        EXPECT_EQ(one.Save(), KIV_ERR_INTERNAL);
        EXPECT_EQ(one.Commit(), 0);
    }
    EXPECT_EQ(zqtest::ReadHostFile(DatabaseHostPath()), text);
}

}  // namespace
