// The installed database read for a change: records held without their
// file lists, read in when looked up, copied byte for byte by the save.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include <functional>
#include <string>
#include <vector>

#include "kiv/kivdatabase.h"
#include "kiv/kivdbpaths.h"
#include "kiv/kivdbsummary.h"
#include "kiv/kivheader.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "platform/filesystem.h"

using kivtest::DatabaseTest;
using kivtest::Document;
using kivtest::Files;
using kivtest::Pkg;
using kivtest::VersionOf;

namespace {

// A record of the kind an install leaves: texts, a dependency, files.
std::string Record(const std::string& name, const std::string& version, int files) {
    std::string paths;
    std::string list = "<Files>";
    for (int f = 0; f < files; ++f) {
        const std::string path = "C:\\ZQ\\" + name + "\\f" + std::to_string(f) + ".dll";
        list += "<File><Name>" + path + "</Name><SHASum>sum" + std::to_string(f) + "</SHASum><Mode>100644</Mode></File>";
    }
    list += "</Files>";
    return Pkg(name, version,
               "<Description><EN>The " + name + " package</EN></Description><InstallRoot>C:\\ZQ\\" + name +
                   "</InstallRoot>" + list +
                   "<Dependencies><Dependency><Name>base</Name><Version>1+</Version></Dependency></Dependencies>");
}

class SummaryTest : public DatabaseTest {
protected:
    // zqokiv.db as the writer lays it out: records loaded and saved whole.
    void WriteLaidOut(const std::string& records) const {
        KIVDatabase db(false);
        Load(db, records);
        WriteDatabaseFile(Saved(db));
    }

    // The tree a whole load makes of a file's bytes, as the writer prints it.
    std::string ReadBack(const std::string& bytes) const {
        WriteHostFile("readback.xml", bytes);
        KIVDatabase db(false);
        const int fd = ::open(HostPath("readback.xml").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(db.LoadFromFile(fd), 0);
        ::close(fd);
        return kivtest::Written(db.GetRoot());
    }

    std::string DatabaseBytes() const { return zqtest::ReadHostFile(DatabaseHostPath()); }

    // Runs change on a database read for a change and on one read whole,
    // each from the same file, and gives the two files their commits left.
    std::pair<std::string, std::string> BothWays(const std::function<void(KIVInstalledDatabase&)>& change,
                                                 bool* heldUnread = nullptr) const {
        const std::string before = DatabaseBytes();
        std::string spliced, whole;
        {
            KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
            EXPECT_TRUE(db.IsOk());
            if (heldUnread != nullptr) *heldUnread = db.HoldsUnreadRecords();
            change(db);
            EXPECT_EQ(db.Commit(), 0);
            spliced = DatabaseBytes();
        }
        WriteDatabaseFile(before);
        {
            KIVInstalledDatabase db;
            EXPECT_TRUE(db.IsOk());
            change(db);
            EXPECT_EQ(db.Commit(), 0);
            whole = DatabaseBytes();
        }
        return {spliced, whole};
    }
};

// The records read in whole: those whose Files stand in the tree.
std::vector<std::string> WholeRecords(KIVDatabase& db) {
    std::vector<std::string> whole;
    for (XmlNode* r = kivrecord::FirstRecord(db.GetRoot()); r != nullptr; r = kivrecord::NextRecord(r)) {
        if (kivrecord::ChildElement(r, "Files") != nullptr) whole.push_back(kivrecord::ChildText(r, "Name"));
    }
    return whole;
}

// A header of its own for a new record.
void NewHeader(KIVHeader& header, const std::string& xml) { kivtest::MakeHeader(header, xml); }

}  // namespace

// A database saved by the writer goes through installs and removals: each
// spliced save is byte for byte the file a save of the whole tree writes,
// and the spliced file reads back whole.
TEST_F(SummaryTest, ASplicedSaveIsTheFileAWholeSaveWrites) {
    std::string records;
    for (int i = 0; i < 6; ++i) records += Record("p" + std::to_string(i), "1." + std::to_string(i), 3);
    WriteLaidOut(Pkg("base", "1.0", Files({"C:\\ZQ\\base.dll"})) + records);
    struct Step {
        const char* what;
        std::function<void(KIVInstalledDatabase&)> change;
    };
    const std::vector<Step> steps = {
        {"one more", [](KIVInstalledDatabase& db) {
             KIVHeader h;
             NewHeader(h, Record("new1", "2.0", 4));
             EXPECT_EQ(db.AddPackage(h), 0);
         }},
        {"a removal in the middle", [](KIVInstalledDatabase& db) { EXPECT_EQ(db.RemovePackage("p3"), 0); }},
        {"the first and the last go", [](KIVInstalledDatabase& db) {
             EXPECT_EQ(db.RemovePackage("base"), 0);
             EXPECT_EQ(db.RemovePackage("new1"), 0);
         }},
        {"an upgrade: detached, then a new version appended", [](KIVInstalledDatabase& db) {
             KIVHeader old, h;
             EXPECT_EQ(db.DetachPackage("p1", old), 0);
             EXPECT_EQ(VersionOf(old), "1.1");
             KIVFileEntryList files;
             EXPECT_EQ(old.GetFiles(files, false), 0);
             EXPECT_EQ(files.Length(), 3);
             NewHeader(h, Record("p1", "1.9", 2));
             EXPECT_EQ(db.AddPackage(h), 0);
         }},
        {"a record looked up and changed where it stands", [](KIVInstalledDatabase& db) {
             KIVHeader found;
             ASSERT_EQ(db.FindPackage("p4", found), 0);
             EXPECT_TRUE(found.HasFile("C:\\ZQ\\p4\\f2.dll"));
             EXPECT_EQ(found.SetBundleTag("tag"), 0);
             EXPECT_EQ(db.RemovePackage("p5"), 0);
         }},
    };
    for (const Step& step : steps) {
        bool heldUnread = false;
        const auto [spliced, whole] = BothWays(step.change, &heldUnread);
        EXPECT_TRUE(heldUnread) << step.what;
        EXPECT_EQ(spliced, whole) << step.what;
        EXPECT_TRUE(kivtest::XmllintAccepts(DatabaseHostPath())) << step.what;
    }
}

namespace {

// The summary of the file as it stands: by the scan of every byte, and
// through the path index the last save left (false for the second when
// that index is not believed).
struct TwoSummaries {
    kivdbsummary::Summary scanned, indexed;
    bool scannedOk = false, indexedOk = false;
};
TwoSummaries SummariesOf(const std::string& database) {
    TwoSummaries out;
    const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    zqplat::FileIdentity id;
    EXPECT_EQ(zqplat::DescriptorIdentity(fd, id), 0);
    out.scannedOk = kivdbsummary::Read(fd, out.scanned);
    out.indexedOk = kivdbpaths::Load(database.c_str(), id, out.indexed) && kivdbsummary::ReadText(fd, out.indexed);
    ::close(fd);
    return out;
}

}  // namespace

namespace kivdbsummary {
bool operator==(const Span& a, const Span& b) { return a.offset == b.offset && a.length == b.length; }
bool operator==(const PathEntry& a, const PathEntry& b) { return a.hash == b.hash && a.record == b.record; }
}  // namespace kivdbsummary

// Each save of a change leaves the path index of the file it wrote, and
// the next change reads the file through it: what it finds is what the
// scan of every byte finds, records, lists, paths and text alike, and the
// collision check's reading still finds the record that lists a path.
TEST_F(SummaryTest, ASaveLeavesThePathIndexThatTheNextChangeReadsAlike) {
    std::string records;
    for (int i = 0; i < 6; ++i) records += Record("p" + std::to_string(i), "1." + std::to_string(i), 3);
    WriteLaidOut(Pkg("base", "1.0", Files({"C:\\ZQ\\base.dll"})) + records);
    const std::vector<std::pair<const char*, std::function<void(KIVInstalledDatabase&)>>> steps = {
        {"one more", [](KIVInstalledDatabase& db) {
             KIVHeader h;
             NewHeader(h, Record("new1", "2.0", 4));
             EXPECT_EQ(db.AddPackage(h), 0);
         }},
        {"a removal in the middle", [](KIVInstalledDatabase& db) { EXPECT_EQ(db.RemovePackage("p3"), 0); }},
        {"an upgrade", [](KIVInstalledDatabase& db) {
             KIVHeader old, h;
             EXPECT_EQ(db.DetachPackage("p1", old), 0);
             NewHeader(h, Record("p1", "1.9", 2));
             EXPECT_EQ(db.AddPackage(h), 0);
         }},
        {"a record read in and changed where it stands", [](KIVInstalledDatabase& db) {
             KIVHeader found;
             ASSERT_EQ(db.FindPackage("p4", found), 0);
             EXPECT_EQ(found.SetBundleTag("tag"), 0);
         }},
        {"the first goes", [](KIVInstalledDatabase& db) { EXPECT_EQ(db.RemovePackage("base"), 0); }},
    };
    for (const auto& [what, change] : steps) {
        {
            KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
            ASSERT_TRUE(db.HoldsUnreadRecords()) << what;
            change(db);
            ASSERT_EQ(db.Commit(), 0) << what;
        }
        const TwoSummaries both = SummariesOf(DatabaseHostPath());
        ASSERT_TRUE(both.scannedOk) << what;
        ASSERT_TRUE(both.indexedOk) << what << ": the save left no path index that is believed";
        EXPECT_EQ(both.indexed.text, both.scanned.text) << what;
        EXPECT_EQ(both.indexed.records, both.scanned.records) << what;
        EXPECT_EQ(both.indexed.files, both.scanned.files) << what;
        EXPECT_EQ(both.indexed.paths, both.scanned.paths) << what;
        EXPECT_EQ(both.indexed.end, both.scanned.end) << what;
    }
    KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
    ASSERT_TRUE(db.HoldsUnreadRecords());
    KIVHeader package;
    kivtest::MakeHeader(package, Pkg("n", "1", Files({"C:\\ZQ\\nobody.dll", "C:\\ZQ\\p5\\f1.dll"})));
    EXPECT_EQ(db.ReadRecordsListing(package), 0);
    EXPECT_EQ(WholeRecords(db), std::vector<std::string>{"p5"});
}

// The path index is believed for the version of the file it describes
// only, and only whole: the file touched, the index cut short or one byte
// of it changed, and it is no index; without it a change scans the file
// and its save writes the index again.
TEST_F(SummaryTest, APathIndexIsBelievedOnlyWholeAndForItsOwnFile) {
    const std::string index = HostPath("drive_c/Windows/zqokiv.pdx");
    const auto change = [](const char* add, const char* remove) {
        KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
        EXPECT_TRUE(db.HoldsUnreadRecords());
        KIVHeader b;
        EXPECT_EQ(db.FindPackage("b", b), 0);
        EXPECT_TRUE(b.HasFile("C:\\ZQ\\b\\f1.dll"));
        KIVHeader h;
        NewHeader(h, Record(add, "1.0", 1));
        EXPECT_EQ(db.AddPackage(h), 0);
        if (remove != nullptr) {
            EXPECT_EQ(db.RemovePackage(remove), 0);
        }
        EXPECT_EQ(db.Commit(), 0);
    };
    const struct Row {
        const char* name;
        std::function<void(const std::string& good)> damage;
    } rows[] = {
        {"the database touched", [&](const std::string&) { WriteDatabaseFile(DatabaseBytes()); }},
        {"the index cut short",
         [&](const std::string& good) { WriteHostFile("drive_c/Windows/zqokiv.pdx", good.substr(0, good.size() - 20)); }},
        {"a byte of a span changed",
         [&](const std::string& good) {
             std::string bad = good;
             bad[bad.find('\n') + 3] ^= 1;
             WriteHostFile("drive_c/Windows/zqokiv.pdx", bad);
         }},
        {"the index removed", [&](const std::string&) { std::remove(index.c_str()); }},
    };
    for (const Row& row : rows) {
        WriteLaidOut(Record("a", "1.0", 2) + Record("b", "1.0", 2));
        change("c", nullptr);
        ASSERT_TRUE(SummariesOf(DatabaseHostPath()).indexedOk) << row.name;
        row.damage(zqtest::ReadHostFile(index));
        EXPECT_FALSE(SummariesOf(DatabaseHostPath()).indexedOk) << row.name;
        change("d", "c");
        EXPECT_TRUE(SummariesOf(DatabaseHostPath()).indexedOk) << row.name;
    }
}

// After a commit the unread records stand elsewhere in the new file: a
// second change in the same object still reads and copies them right.
TEST_F(SummaryTest, UnreadRecordsFollowTheirOwnSave) {
    WriteLaidOut(Record("a", "1.0", 2) + Record("b", "1.0", 2) + Record("c", "1.0", 2));
    const auto [spliced, whole] = BothWays([](KIVInstalledDatabase& db) {
        EXPECT_EQ(db.RemovePackage("a"), 0);
        EXPECT_EQ(db.Commit(), 0);
        KIVHeader c;
        ASSERT_EQ(db.FindPackage("c", c), 0);
        EXPECT_TRUE(c.HasFile("C:\\ZQ\\c\\f1.dll"));
        KIVHeader d;
        NewHeader(d, Record("d", "1.0", 1));
        EXPECT_EQ(db.AddPackage(d), 0);
    });
    EXPECT_EQ(spliced, whole);
}

// What the reading cannot follow byte for byte is read whole, and a change
// of it saves as before.
TEST_F(SummaryTest, FilesItCannotDescribeAreReadWhole) {
    const std::string plain = Record("a", "1.0", 2);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a comment", "<!-- note -->\n" + plain},
        {"an entity in a path", Pkg("b", "1", Files({"C:\\R&amp;D\\x"}))},
        {"a path listed twice", Pkg("b", "1", Files({"C:\\ZQ\\a\\f0.dll"}))},
        {"a long line", Pkg("b", "1", "<Description><EN>" + std::string(1200, 'x') + "</EN></Description>" +
                                          Files({"C:\\b"}))},
        {"an entry without a path", Pkg("b", "1", "<Files><File><Mode>1</Mode></File></Files>")},
        {"two file lists", Pkg("b", "1", Files({"C:\\b"}) + Files({"C:\\c"}))},
        {"non-ASCII in a path", Pkg("b", "1", Files({"C:\\Gr\xc3\xb6\xc3\x9f" "e"}))},
        {"a bracket in a path", Pkg("b", "1", Files({"C:\\b[1]"}))},
        {"a colon in a name in a list", Pkg("b", "1", "<Files><File><Name>C:\\b</Name><x:Mode>1</x:Mode></File></Files>")},
    };
    for (const auto& [what, more] : cases) {
        WriteDatabaseFile(Document(plain + more));
        bool heldUnread = true;
        const auto [spliced, whole] =
            BothWays([](KIVInstalledDatabase& db) { EXPECT_EQ(db.RemovePackage("a"), 0); }, &heldUnread);
        EXPECT_FALSE(heldUnread) << what;
        EXPECT_EQ(spliced, whole) << what;
    }
}

// A file laid out otherwise than the writer lays it out (records on one
// line each) keeps its unread records' bytes as they stand: the spliced
// file reads back as the whole save's does.
TEST_F(SummaryTest, AFileOfAnotherLayoutSplicesToTheSameRecords) {
    WriteDatabaseFile(Document(Record("a", "1.0", 2) + Record("b", "1.0", 2) + Record("c", "1.0", 2)));
    bool heldUnread = false;
    const auto [spliced, whole] = BothWays(
        [](KIVInstalledDatabase& db) {
            EXPECT_EQ(db.RemovePackage("b"), 0);
            KIVHeader d;
            NewHeader(d, Record("d", "1.0", 1));
            EXPECT_EQ(db.AddPackage(d), 0);
        },
        &heldUnread);
    EXPECT_TRUE(heldUnread);
    EXPECT_NE(spliced, whole);
    EXPECT_EQ(ReadBack(spliced), ReadBack(whole));
}

TEST_F(SummaryTest, ALookupHandsOutTheWholeRecord) {
    WriteDatabaseFile(Document(Record("a", "1.0", 3) + Record("b", "2.0", 1)));
    KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
    ASSERT_TRUE(db.HoldsUnreadRecords());
    KIVHeader a;
    ASSERT_EQ(db.FindPackage("a", a), 0);
    KIVFileEntryList files;
    ASSERT_EQ(a.GetFiles(files, false), 0);
    ASSERT_EQ(files.Length(), 3);
    EXPECT_STREQ(files.GetAt(2)->path.GetString(), "C:\\ZQ\\a\\f2.dll");
    KIVHeader b;
    ASSERT_EQ(db.FindBestVersion("b", "2.0", b, false), 0);
    EXPECT_TRUE(b.HasFile("C:\\ZQ\\b\\f0.dll"));
    // The file lookup needs every list: it reads them all.
    KIVHeader owner;
    ASSERT_EQ(db.FindPackageByFile("C:\\ZQ\\a\\f1.dll", owner), 0);
    EXPECT_EQ(VersionOf(owner), "1.0");
}

// The collision check's reading: only a record that lists the path is
// read in, and after it a walk over the records finds the path there.
TEST_F(SummaryTest, ReadingTheListingOfAPathReadsInItsRecordOnly) {
    WriteDatabaseFile(Document(Record("a", "1.0", 2) + Record("b", "1.0", 2)));
    KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
    ASSERT_TRUE(db.HoldsUnreadRecords());
    KIVHeader package;
    kivtest::MakeHeader(package, Pkg("n", "1", Files({"C:\\ZQ\\nobody.dll", "C:\\ZQ\\b\\f1.dll"})));
    EXPECT_EQ(db.ReadRecordsListing(package), 0);
    EXPECT_EQ(WholeRecords(db), std::vector<std::string>{"b"});
}


// A removal checks the dependencies of every record that stays: versions
// are read, no file list.
TEST_F(SummaryTest, ADependencyCheckReadsNoFileList) {
    WriteDatabaseFile(Document(Pkg("base", "1.0", Files({"C:\\base"})) + Record("a", "1.0", 2) + Record("b", "1.0", 2)));
    KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
    ASSERT_TRUE(db.HoldsUnreadRecords());
    KIVHeader gone;
    ASSERT_EQ(db.DetachPackage("b", gone), 0);
    KIVResultList results;
    EXPECT_EQ(db.CheckAllDependencies(results), 0);
    EXPECT_EQ(WholeRecords(db), std::vector<std::string>{});
    ASSERT_EQ(db.DetachPackage("base", gone), 0);
    EXPECT_EQ(db.CheckAllDependencies(results), KIV_ERR_DEPENDENCY);
}

// The file changed under the object (no writer holds the lock, but the
// object must not trust that): no record is read from the other file and
// no save is spliced from it; the file stays as it is.
TEST_F(SummaryTest, AFileReplacedUnderTheObjectIsNoSource) {
    WriteDatabaseFile(Document(Record("a", "1.0", 2) + Record("b", "1.0", 2)));
    KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
    ASSERT_TRUE(db.HoldsUnreadRecords());
    const std::string other = Document(Record("b", "1.0", 1) + Record("a", "1.0", 5));
    WriteDatabaseFile(other);
    KIVHeader a;
    EXPECT_EQ(db.FindPackage("a", a), KIV_ERR_INTERNAL);
    KIVHeader c;
    kivtest::MakeHeader(c, Record("c", "1.0", 1));
    ASSERT_EQ(db.AddPackage(c), 0);
    EXPECT_NE(db.Commit(), 0);
    EXPECT_EQ(DatabaseBytes(), other);
}

// zqokiv.db as a hand edit or another tool may leave it, still well-formed:
// every way of reading it (a whole load, a one-package load with and
// without its index, a load for a change) finds what it finds in the
// writer's own layout, and a change saves records that read back alike.
TEST_F(SummaryTest, EveryWellFormedLayoutLoadsAndChangesAsTheWritersOwn) {
    WriteLaidOut(Record("a", "1.0", 2) + Record("b", "2.0", 3) + Record("c", "1.0", 1));
    const std::string indented = DatabaseBytes();
    ASSERT_NE(indented.find("\n\t"), std::string::npos) << "the writer indents with tabs";
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    const auto unindented = [&] {
        std::string out;
        bool lineStart = true;
        for (const char c : indented) {
            if (lineStart && c == '\t') continue;
            out += c;
            lineStart = c == '\n';
        }
        return out;
    };
    // One record a line: the line breaks inside a record go.
    const auto recordPerLine = [&] {
        std::string out = replaced(unindented(), "\n", "");
        out = replaced(out, "<KIVHeader>", "\n<KIVHeader>");
        return replaced(out, "</KIVHeaderSet>", "\n</KIVHeaderSet>\n");
    };
    const struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"no indentation", unindented()},
        {"no indentation and CRLF", replaced(unindented(), "\n", "\r\n")},
        {"CRLF", replaced(indented, "\n", "\r\n")},
        {"spaces for tabs", replaced(indented, "\t", "  ")},
        {"tabs and spaces", replaced(indented, "\t\t", "\t    ")},
        {"one record a line", recordPerLine()},
        {"everything on one line", replaced(unindented(), "\n", "")},
        {"everything on one line with CRLF at the end", replaced(unindented(), "\n", "") + "\r\n"},
    };
    const auto looked = [](KIVDatabase& db, const char* name) {
        KIVHeader header;
        const int code = db.FindPackage(name, header);
        return std::to_string(code) + (code == 0 ? kivtest::Written(header.GetRoot()) : "");
    };
    const auto change = [](KIVInstalledDatabase& db) {
        EXPECT_EQ(db.RemovePackage("b"), 0);
        KIVHeader d;
        NewHeader(d, Record("d", "1.0", 1));
        EXPECT_EQ(db.AddPackage(d), 0);
    };
    const auto settle = [this] {
        struct timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 60;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, DatabaseHostPath().c_str(), times, 0), 0);
    };
    const std::string indexPath = HostPath("drive_c/Windows/zqokiv.idx");

    // What the writer's own layout gives.
    std::string wholeTree, foundA, foundB, changed;
    {
        KIVInstalledDatabase db;
        ASSERT_TRUE(db.IsOk());
        wholeTree = kivtest::Written(db.GetRoot());
        foundA = looked(db, "a");
        foundB = looked(db, "b");
    }
    {
        KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
        change(db);
        ASSERT_EQ(db.Commit(), 0);
        changed = ReadBack(DatabaseBytes());
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(indexPath.c_str());
        WriteDatabaseFile(row.text);
        settle();
        {
            KIVInstalledDatabase db;
            EXPECT_TRUE(db.IsOk());
            EXPECT_EQ(kivtest::Written(db.GetRoot()), wholeTree);
        }
        // The first one-package load may leave an index; the second may use it.
        for (int pass = 0; pass < 2; ++pass) {
            KIVInstalledDatabase one("b");
            EXPECT_EQ(one.Get(), 0);
            EXPECT_EQ(looked(one, "b"), foundB) << "pass " << pass;
        }
        {
            KIVInstalledDatabase db(nullptr, KIVDatabaseLoad::ForChange);
            EXPECT_TRUE(db.IsOk());
            EXPECT_EQ(looked(db, "a"), foundA);
            change(db);
            EXPECT_EQ(db.Commit(), 0);
        }
        EXPECT_EQ(ReadBack(DatabaseBytes()), changed);
    }
}
