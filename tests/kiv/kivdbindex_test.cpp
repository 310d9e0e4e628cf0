#include "kiv/kivdbindex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kiv/kivapi.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "tests/kiv/kivdbfixture.h"
#include "support/xmlnode.h"

using kivtest::DatabaseTest;
using kivtest::Document;
using kivtest::Files;
using kivtest::Pkg;
using kivtest::Written;

namespace {

class DatabaseIndexTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Trace settings on drive C:, so that the operations' library start
        // writes nothing beside the test program.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
    }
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

    // An index text with the end line the reader wants: the number of name
    // lines and the CRC-32 of every byte before it.
    static std::string Sealed(const std::string& body) {
        const auto lines = std::count(body.begin(), body.end(), '\n') - 1;
        char end[64];
        std::snprintf(end, sizeof end, "END %ld %08lx\n", static_cast<long>(lines),
                      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()),
                            static_cast<uInt>(body.size())));
        return body + end;
    }

    // A one-package load of name that finds no index it believes: it
    // loads the whole file and finds version.
    static void ExpectWholeLoadFinds(const char* name, const char* version) {
        KIVInstalledDatabase one(name);
        EXPECT_FALSE(one.IsPartial());
        KIVHeader header;
        ASSERT_EQ(one.FindPackage(name, header), 0);
        EXPECT_STREQ(header.GetVersion(), version);
    }

    // The first line an index of zqokiv.db as it now stands must have.
    std::string CurrentIdentityLine() const {
        struct stat st {};
        EXPECT_EQ(::stat(DatabaseHostPath().c_str(), &st), 0);
        char line[200];
        std::snprintf(line, sizeof line, "ZQOKIV-INDEX 2 %llu %llu %lld %lld %lld\n",
                      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                      static_cast<long long>(st.st_size),
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                      static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec);
        return line;
    }
    std::string IndexIdentityLine() const {
        const std::string index = zqtest::ReadHostFile(IndexHostPath());
        return index.substr(0, index.find('\n') + 1);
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
        // A whole load refuses every look-up with KIV_ERR_CORRUPT; so must
        // the one-package load, whose index refresh builds the name index
        // first.
        {"a root child without a name", Document("<ODXLatestVersion>7.1</ODXLatestVersion>\n" + a1 + b), false},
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
            // Each operation loads for itself: a whole load per look-up.
            KIVInstalledDatabase wholeAgain;
            KIVInstalledDatabase one(name);
            EXPECT_EQ(one.Get(), 0);
            EXPECT_EQ(one.IsPartial(), row.indexed);
            int wholeCode = 0, oneCode = 0;
            EXPECT_EQ(Found(one, name, &oneCode), Found(wholeAgain, name, &wholeCode));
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
    ExpectWholeLoadFinds("a", "3.0");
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
    const std::string namesB = entryB.substr(0, entryB.find("END "));
    const std::string wrongName = namesB.substr(0, namesB.rfind(' ') + 1) + "a\n";
    for (const std::string& forged : {Sealed(identity + badCrc + namesB), Sealed(identity + wrongName)}) {
        SCOPED_TRACE(forged);
        WriteHostFile("drive_c/Windows/zqokiv.idx", forged);
        ExpectWholeLoadFinds("a", "1.0");
    }
}

// An index that lost lines (a cut copy, a full disk) or is of the previous
// release is no index: each package is still found, by a whole load, and
// the index is written again whole.
TEST_F(DatabaseIndexTest, AnIndexWithoutItsMatchingEndIsNoIndex) {
    WriteSettledDatabase(Document(Pkg("a", "1.0") + Pkg("b", "2.0") + Pkg("c", "3.0")));
    { KIVInstalledDatabase first("a"); }
    const std::string good = zqtest::ReadHostFile(IndexHostPath());
    const size_t end = good.find("END ");
    ASSERT_NE(end, std::string::npos);
    const size_t lastName = good.rfind('\n', end - 2) + 1;  // the line of c
    std::string previousRelease = good.substr(0, end);
    previousRelease.replace(0, std::strlen("ZQOKIV-INDEX 2"), "ZQOKIV-INDEX 1");
    std::string flipped = good;
    flipped[lastName] ^= 1;
    const struct Row {
        const char* name;
        std::string index;
    } rows[] = {
        {"cut after its first line", good.substr(0, good.find('\n') + 1)},
        {"cut before the line of c", good.substr(0, lastName)},
        {"cut before its end line", good.substr(0, end)},
        {"cut inside its end line", good.substr(0, good.size() - 3)},
        {"the line of c lost, the end kept", good.substr(0, lastName) + good.substr(end)},
        {"a changed byte", flipped},
        {"the previous release's form", previousRelease},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("drive_c/Windows/zqokiv.idx", row.index);
        ExpectWholeLoadFinds("c", "3.0");
        EXPECT_EQ(zqtest::ReadHostFile(IndexHostPath()), good);
        // The operations that ask about one package get the same answer.
        WriteHostFile("drive_c/Windows/zqokiv.idx", row.index);
        KIVResultList results;
        EXPECT_EQ(KIV::Query("c", results, nullptr), 0);
        ASSERT_EQ(results.Length(), 1);
        EXPECT_STREQ(results.GetAt(0)->version.GetString(), "3.0");
    }
}

// A root child without a name makes every look-up of a whole load fail: an
// operation on one package gives that answer too, every time, and no index
// is made that would let a later one answer otherwise.
TEST_F(DatabaseIndexTest, ARootChildWithoutANameFailsOnePackageOperationsAsAWholeLoad) {
    WriteSettledDatabase(Document("<ODXLatestVersion>7.1</ODXLatestVersion>\n" + Pkg("a", "1.0")));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        KIVResultList results;
        EXPECT_EQ(KIV::Query("a", results, nullptr), KIV_ERR_CORRUPT);
        EXPECT_EQ(KIV::Verify("a", results, nullptr), KIV_ERR_CORRUPT);
        EXPECT_FALSE(IndexExists());
    }
}

// A look-up of a package's own fields (KIV::Query) reads its record without
// the file list, the bulk of a big package's record: every field it answers
// with is the whole record's, wherever the list stands in the record, and a
// record the index cannot describe exactly is read whole.
TEST_F(DatabaseIndexTest, AHeaderLookUpAnswersAsTheWholeRecordWithoutItsFileList) {
    const std::string fields = "<Description><EN>R&amp;D</EN></Description><FileSize>4096</FileSize>";
    const struct Row {
        const char* name;
        std::string record;
        bool listRead;
    } rows[] = {
        {"the list after the fields", Pkg("a", "1.0", fields + Files({"C:\\A\\one.dll", "C:\\A\\two.dll"})),
         false},
        {"the list before the fields", Pkg("a", "1.0", Files({"C:\\A\\one.dll"}) + fields), false},
        {"no list", Pkg("a", "1.0", fields), false},
        {"CDATA in the record", Pkg("a", "1.0", "<Description><EN><![CDATA[<x>]]></EN></Description>" +
                                                    Files({"C:\\A\\one.dll"})),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(IndexHostPath().c_str());
        WriteSettledDatabase(Document(Pkg("b", "1.0", Files({"C:\\B\\b.dll"})) + row.record));
        { KIVInstalledDatabase first("b"); }
        ASSERT_TRUE(IndexExists());
        KIVInstalledDatabase whole;
        KIVInstalledDatabase header("a", KIVDatabaseLoad::Header);
        KIVHeader full, fieldsOnly;
        ASSERT_EQ(whole.FindPackage("a", full), 0);
        ASSERT_EQ(header.FindPackage("a", fieldsOnly), 0);
        EXPECT_TRUE(header.IsPartial());
        EXPECT_STREQ(fieldsOnly.GetName(), full.GetName());
        EXPECT_STREQ(fieldsOnly.GetVersion(), full.GetVersion());
        EXPECT_STREQ(fieldsOnly.GetDescription(nullptr), full.GetDescription(nullptr));
        EXPECT_EQ(fieldsOnly.GetFileSize(), full.GetFileSize());
        KIVFileEntryList listed, all;
        ASSERT_EQ(full.GetFiles(all, false), 0);
        EXPECT_EQ(fieldsOnly.GetFiles(listed, false), 0);
        EXPECT_EQ(listed.Length(), row.listRead ? all.Length() : 0);
        KIVResultList results;
        ASSERT_EQ(KIV::Query("a", results, nullptr), 0);
        ASSERT_EQ(results.Length(), 1);
        EXPECT_STREQ(results.GetAt(0)->description.GetString(), full.GetDescription(nullptr));
        EXPECT_EQ(results.GetAt(0)->size, full.GetFileSize());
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

// A change saves the index of the file it wrote, so that the first
// one-package look-up after it reads one record; where the index cannot
// describe the new file exactly, the look-up still answers as a whole load.
TEST_F(DatabaseIndexTest, ASaveLeavesTheIndexOfTheFileItWrote) {
    const auto setText = [](KIVHeader& header, const char* element, const char* text) {
        XmlNode* first = XmlNode::FirstChild(kivrecord::ChildElement(header.GetRoot(), element));
        ASSERT_NE(first, nullptr);
        XmlNode::SetText(first, text);
    };
    const struct Row {
        const char* name;
        std::function<void(KIVInstalledDatabase&)> change;
        bool indexed;
    } rows[] = {
        {"an install",
         [](KIVInstalledDatabase& db) {
             KIVHeader header;
             kivtest::MakeHeader(header, Pkg("c", "1.0", Files({"C:\\C\\c.dll"})));
             ASSERT_EQ(db.AddPackage(header), 0);
         },
         true},
        {"a removal", [](KIVInstalledDatabase& db) { ASSERT_EQ(db.RemovePackage("b"), 0); }, true},
        // The version changes through a borrowed header, which the name
        // index does not see: the saved index must follow the texts, as a
        // whole load of the new file does.
        {"a version changed in place",
         [&](KIVInstalledDatabase& db) {
             ASSERT_EQ(db.RemovePackage("b"), 0);
             KIVHeader header;
             ASSERT_EQ(db.FindBestVersion("a", "1.0", header, false), 0);
             setText(header, "Version", "9.0");
         },
         true},
        // The reader trims the blank: the file holds a name the tree does not.
        {"a name that reads back otherwise",
         [&](KIVInstalledDatabase& db) {
             KIVHeader header;
             kivtest::MakeHeader(header, Pkg("c", "1.0"));
             setText(header, "Name", "c ");
             ASSERT_EQ(db.AddPackage(header), 0);
         },
         false},
        {"a root child without a name",
         [](KIVInstalledDatabase& db) {
             XmlNode::AddChild(db.GetRoot(), XML_ELEMENT, "ODXLatestVersion");
             KIVHeader header;
             kivtest::MakeHeader(header, Pkg("c", "1.0"));
             ASSERT_EQ(db.AddPackage(header), 0);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(IndexHostPath().c_str());
        WriteSettledDatabase(Document(Pkg("a", "1.0") + Pkg("a", "2.0") + Pkg("b", "1.0")));
        { KIVInstalledDatabase first("a"); }
        ASSERT_TRUE(IndexExists());
        {
            KIVInstalledDatabase db;
            row.change(db);
            ASSERT_EQ(db.Commit(), 0);
        }
        ASSERT_EQ(IndexExists(), row.indexed);
        if (row.indexed) {
            EXPECT_EQ(IndexIdentityLine(), CurrentIdentityLine());
        }
        for (const char* name : {"a", "b", "c", "c ", "none"}) {
            SCOPED_TRACE(name);
            KIVInstalledDatabase one(name);
            EXPECT_EQ(one.IsPartial(), row.indexed);
            KIVInstalledDatabase whole;
            int wholeCode = 0, oneCode = 0;
            EXPECT_EQ(Found(one, name, &oneCode), Found(whole, name, &wholeCode));
            EXPECT_EQ(oneCode, wholeCode);
        }
    }
}

// A crash after the new database file took its name and before its index
// took its own leaves no index that a look-up believes: neither none nor
// the index of the file that went. The hook sees the disk as a kill at that
// moment would leave it.
struct AtCrash {
    static inline std::string indexPath;
    static inline std::string databasePath;
    static inline bool indexThere = false;
    static inline std::string database;
    static void Look() {
        struct stat st {};
        indexThere = ::stat(indexPath.c_str(), &st) == 0;
        database = zqtest::ReadHostFile(databasePath);
    }
};

TEST_F(DatabaseIndexTest, ACrashBetweenTheRenamesLeavesNoIndexThatIsBelieved) {
    WriteSettledDatabase(Document(Pkg("a", "1.0") + Pkg("b", "1.0")));
    { KIVInstalledDatabase first("a"); }
    const std::string oldIndex = zqtest::ReadHostFile(IndexHostPath());
    AtCrash::indexPath = IndexHostPath();
    AtCrash::databasePath = DatabaseHostPath();
    kivdbindex::SetBetweenRenamesHookForTests(&AtCrash::Look);
    {
        KIVInstalledDatabase db;
        KIVHeader header;
        kivtest::MakeHeader(header, Pkg("a", "3.0"));
        ASSERT_EQ(db.AddPackage(header), 0);
        ASSERT_EQ(db.Commit(), 0);
    }
    kivdbindex::SetBetweenRenamesHookForTests(nullptr);
    EXPECT_FALSE(AtCrash::indexThere);
    EXPECT_NE(AtCrash::database.find("3.0"), std::string::npos);
    EXPECT_EQ(IndexIdentityLine(), CurrentIdentityLine());

    // What the crash leaves: the new file without an index, or (after a
    // crash of an older release, or a copy put back) the old file's index.
    for (const bool withOldIndex : {false, true}) {
        SCOPED_TRACE(withOldIndex);
        std::remove(IndexHostPath().c_str());
        if (withOldIndex) WriteHostFile("drive_c/Windows/zqokiv.idx", oldIndex);
        ExpectWholeLoadFinds("a", "3.0");
        KIVInstalledDatabase absent("c");
        EXPECT_FALSE(absent.IsPartial());
    }
}

}  // namespace
