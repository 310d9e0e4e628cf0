/*
 * The tests load package records from XML documents into a database, through a file descriptor or
 * a zlib stream, then look them up, change them and compare the saved text byte for byte. A header
 * filled by a lookup shares the tree of the record it found, so pointers tell a borrowed record
 * from a copied one. Lookups go through indexes that are built on demand after a load or change,
 * and that first lookup also reports problems met in the build. KIVInstalledDatabase ties the same
 * records to zqokiv.db and adds a clean state, Commit and Rollback. Its tests watch above all that
 * the file on disk is never damaged or replaced without need.
 */
#include "kiv/kivdatabase.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/headertext.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "tests/kiv/kivdbfixture.h"

using kivtest::DatabaseTest;
using kivtest::Document;
using kivtest::Files;
using kivtest::MakeHeader;
using kivtest::Pkg;
using kivtest::VersionOf;
using kivtest::Written;

namespace {

// Nanoseconds are kept so that two writes within one second can still differ. A file that cannot
// be examined gives -1. The cast comes before the multiplication, which is thus done in 64 bits.
int64_t ModifiedNs(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Everything in the Windows directory whose name starts with "zqokiv.db".
std::vector<std::string> DatabaseFiles(const std::string& windowsDir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(windowsDir)) {
        std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. It also catches leftovers such as a temporary file named after the
        // database.
        if (name.rfind("zqokiv.db", 0) == 0) names.push_back(name);
    }
    return names;
}

// ------------------------------------------------------------ the file's layout

TEST_F(DatabaseTest, SavesTheWritersLayout) {
    KIVDatabase db(false);
    // An empty database is still a complete document, which a later load accepts, and not an empty
    // file, which a load refuses.
    EXPECT_EQ(Saved(db), "<KIVHeaderSet>\n</KIVHeaderSet>\n");

    Load(db, "<KIVHeader><Name>core</Name></KIVHeader>");
    // The input was a single line. The writer does not keep that layout: each level gets one more
    // tab, and a text stands on a line of its own, one level deeper than its tag.
    EXPECT_EQ(Saved(db),
              "<KIVHeaderSet>\n"
              "\t<KIVHeader>\n"
              "\t\t<Name>\n"
              "\t\t\tcore\n"
              "\t\t</Name>\n"
              "\t</KIVHeader>\n"
              "</KIVHeaderSet>\n");
}

TEST_F(DatabaseTest, ASavedDatabaseLoadsBackAsItWasAndXmllintReadsIt) {
    // Texts with every character the writer must escape, and non-ASCII.
    const std::string records =
        Pkg("core", "7.6.2778",
            "<Description><EN>R&amp;D &lt;core&gt; \"quoted\"</EN><DE>Kern für Größe</DE></Description>"
            "<Platforms><Platform>win-nt-5+-i386</Platform></Platforms>"
            "<InstallRoot>%ODXROOT%\\core</InstallRoot>" +
                Files({"C:\\Program Files\\ZQ\\a b.dll", "C:\\ZQ\\x&amp;y.txt"})) +
        Pkg("help", "7.0+", "<Selectable/><Dependencies><Dependency><Name>core</Name>"
                            "<Version>7.6+</Version><Slave/></Dependency></Dependencies>");
    KIVDatabase db(false);
    Load(db, records);
    // The first save brings the records into the writer's own layout. The input cannot be compared
    // directly, as it was laid out differently; two saves can.
    const std::string first = Saved(db, "first.xml");
    EXPECT_TRUE(kivtest::XmllintAccepts(HostPath("first.xml")));

    KIVDatabase again(false);
    WriteHostFile("fixture.xml", first);
    int fd = ::open(HostPath("first.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(again.LoadFromFile(fd), 0);
    ::close(fd);
    // Saving what was loaded from a save must change nothing. If a character were escaped twice or
    // a blank gained, the texts would drift apart with every save.
    EXPECT_EQ(Saved(again, "second.xml"), first);
    KIVHeader header;
    ASSERT_EQ(again.FindPackage("core", header), 0);
    // The document holds the ampersand and the angle brackets as entities, so this checks that
    // they come back as plain characters after the round trip. With no language given, the EN text
    // is returned here.
    EXPECT_STREQ(header.GetDescription(nullptr), "R&D <core> \"quoted\"");
}

TEST_F(DatabaseTest, ALoadThatFindsNoDocumentLeavesTheRecords) {
    KIVDatabase db(false);
    Load(db, Pkg("core", "1.0"));
    // The cases run from no content at all, through an end tag without a start and documents cut
    // in or after a record, to a wrong end tag between two good records.
    for (const char* text : {"", "no xml at all\n", "</KIVHeaderSet>\n",
                             "<KIVHeaderSet>\n\t<KIVHeader>\n\t\t<Name>\n\t\t\tb\n",
                             "<KIVHeaderSet>\n<KIVHeader><Name>b</Name></KIVHeader>\n",
                             // Damaged in its middle: the first record alone must not pass
                             // for the database.
                             "<KIVHeaderSet>\n<KIVHeader><Name>a</Name></KIVHeader>\n"
                             "<KIVHeader><Name>b</Nmae></KIVHeader>\n<KIVHeader><Name>c</Name></KIVHeader>\n"
                             "</KIVHeaderSet>\n"}) {
        SCOPED_TRACE(text);
        WriteHostFile("broken.xml", text);
        int fd = ::open(HostPath("broken.xml").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(db.LoadFromFile(fd), KIV_ERR_CORRUPT);
        ::close(fd);
        KIVHeader header;
        // The earlier record must still be found after each failure, so the database may give up
        // its old records only once the new document has been read to its end.
        EXPECT_EQ(db.FindPackage("core", header), 0);
    }
}

TEST_F(DatabaseTest, LoadsAnIndexFromGzipOrPlainStreamsAndRefusesTrailingData) {
    const std::string plain = Document("<ODXLatestVersion>7.1</ODXLatestVersion>" + Pkg("core", "7.1.0"));
    // The latest version element stands beside the records in the index and serves below as the
    // sign that a load took effect.
    WriteHostFile("index.kvi", plain);
    WriteHostFile("trailing.kvi", plain + "more after the document\n");
    gzFile packed = gzopen(HostPath("index.kvi.gz").c_str(), "wb");
    ASSERT_NE(packed, nullptr);
    // gzwrite returns the number of unpacked bytes it took, so it is compared with the size of the
    // plain text and not with that of the packed file.
    ASSERT_EQ(gzwrite(packed, plain.data(), static_cast<unsigned>(plain.size())),
              static_cast<int>(plain.size()));
    // Closing writes out what zlib still holds back; before that the packed file would be
    // incomplete for the reader below.
    ASSERT_EQ(gzclose(packed), Z_OK);

    struct Row {
        const char* name;
        const char* file;
        int result;
        // A refused load leaves this empty even when a whole document came before the unwanted
        // data, so nothing of it is taken over.
        const char* latest;  // after the load
    } rows[] = {
        {"gzip", "index.kvi.gz", 0, "7.1"},
        {"plain", "index.kvi", 0, "7.1"},
        {"data after the document", "trailing.kvi", KIV_ERR_IO, ""},
        {"cut short", "cut.kvi", KIV_ERR_CORRUPT, ""},
        {"not a document", "nothing.kvi", KIV_ERR_CORRUPT, ""},
    };
    WriteHostFile("nothing.kvi", "plain words\n");
    // The 16 characters of the end tag's line and 4 more are taken off, so the document ends
    // inside the part before its end tag.
    WriteHostFile("cut.kvi", plain.substr(0, plain.size() - std::strlen("</KIVHeaderSet>\n") - 4));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVDatabase db(false);
        // In read mode zlib passes a file without a gzip header through as it is, so the same
        // stream call serves the packed and the plain rows.
        gzFile stream = gzopen(HostPath(row.file).c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(db.LoadFromStream(stream), row.result);
        gzclose(stream);
        CCString latest;
        // Asking for the version succeeds even when none was loaded; the empty text alone tells
        // that there is none.
        EXPECT_EQ(db.GetLatestVersion(latest), 0);
        EXPECT_STREQ(latest.GetString(), row.latest);
    }
}

// Every layout the file reader loads, the stream reader (the update index,
// gzip or plain) loads too: one line, an indented end tag, blank lines or
// more than a kilobyte of blanks after the end, CR LF line ends.
TEST_F(DatabaseTest, TheStreamReaderLoadsEveryLayoutTheFileReaderLoads) {
    const std::string records = "<ODXLatestVersion>7.1</ODXLatestVersion>" + Pkg("core", "7.1.0");
    const std::string oneLine = "<KIVHeaderSet>" + records + "</KIVHeaderSet>";
    const std::string written = Document(records);
    std::string crlf;
    // Each line feed becomes a carriage return and a line feed, and all other characters are
    // copied, so the content is the same as in the first row.
    for (const char c : written) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"as written", written},
        {"one line without a line end", oneLine},
        {"one line", oneLine + "\n"},
        {"one line, 2 KiB of blanks after it", oneLine + std::string(2048, ' ')},
        {"one line, 2 KiB of blank lines after it", oneLine + std::string(2048, '\n')},
        {"an indented end tag", "<KIVHeaderSet>\n" + records + "\n  </KIVHeaderSet>\n"},
        {"a blank line after the end", written + "\n"},
        {"2 KiB of blanks after the end", written + std::string(1500, ' ') + std::string(600, '\n')},
        {"CR LF line ends", crlf},
    };
    // Each layout is loaded three times: through a descriptor, as a plain stream and as a packed
    // stream. All three must give the same version.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("layout.kvi", row.text);
        gzFile packed = gzopen(HostPath("layout.kvi.gz").c_str(), "wb");
        ASSERT_NE(packed, nullptr);
        ASSERT_EQ(gzwrite(packed, row.text.data(), static_cast<unsigned>(row.text.size())),
                  static_cast<int>(row.text.size()));
        ASSERT_EQ(gzclose(packed), Z_OK);
        {
            // Every load gets a database of its own. With a shared one, the version left by an
            // earlier load could hide that a later one read nothing.
            KIVDatabase db(false);
            const int fd = ::open(HostPath("layout.kvi").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(db.LoadFromFile(fd), 0) << "file";
            ::close(fd);
            CCString latest;
            db.GetLatestVersion(latest);
            EXPECT_STREQ(latest.GetString(), "7.1");
        }
        for (const char* file : {"layout.kvi", "layout.kvi.gz"}) {
            SCOPED_TRACE(file);
            KIVDatabase db(false);
            gzFile stream = gzopen(HostPath(file).c_str(), "rb");
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(db.LoadFromStream(stream), 0);
            gzclose(stream);
            CCString latest;
            db.GetLatestVersion(latest);
            EXPECT_STREQ(latest.GetString(), "7.1");
        }
    }
    // Still refused by the stream reader: a one-line document cut in its
    // end tag, and words after blanks behind the end.
    WriteHostFile("cut.kvi", oneLine.substr(0, oneLine.size() - 1) + std::string(2048, ' '));
    // The word sits behind 2048 blanks, so a reader that looked only a short way past the end tag
    // would miss it. In cut.kvi the same run of blanks follows a tag that lacks only its closing
    // bracket.
    WriteHostFile("after.kvi", written + std::string(2048, ' ') + "x\n");
    const std::pair<const char*, int> refused[] = {{"cut.kvi", KIV_ERR_CORRUPT}, {"after.kvi", KIV_ERR_IO}};
    for (const auto& [file, code] : refused) {
        SCOPED_TRACE(file);
        KIVDatabase db(false);
        gzFile stream = gzopen(HostPath(file).c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(db.LoadFromStream(stream), code);
        gzclose(stream);
    }
    // The cut document must fail in the file reader too, or the two readers would disagree about
    // which documents are whole.
    const int fd = ::open(HostPath("cut.kvi").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    KIVDatabase db(false);
    EXPECT_EQ(db.LoadFromFile(fd), KIV_ERR_CORRUPT);
    ::close(fd);
}

// A header reader drops every line, and every 1023-byte piece of a longer
// line, that begins ";DSASIG:". The writer never lets a text begin one, so
// names read back whole rather than cut (and pointing at another path).
TEST_F(DatabaseTest, TextsThatWouldBeginASignatureLineReadBackWhole) {
    // Five tabs indent a File's Name text in the document: its first piece
    // of 1023 bytes ends 1018 bytes into it.
    const std::vector<std::string> names = {"C:\\a\nb\n;DSASIG:c.txt",
                                            "C:\\" + std::string(1015, 'x') + ";DSASIG:y.txt"};
    KIVDatabase db(false);
    KIVHeader header;
    kivtest::MakeHeader(header, "<KIVHeader><Name>odd</Name><Version>1</Version><Files/></KIVHeader>");
    XmlNode* files = kivrecord::ChildElement(header.GetRoot(), "Files");
    // The names are set through the tree and not parsed, so the line breaks in the first one
    // arrive as they are. In the second, five tabs, the three characters of the drive and 1015
    // letters make 1023, which puts the marker at the very start of the next piece.
    for (const std::string& name : names) {
        XmlNode* file = XmlNode::AddChild(files, XML_ELEMENT, "File");
        ASSERT_TRUE(kivrecord::SetChildText(file, "Name", name.c_str()));
    }
    ASSERT_EQ(db.AddPackage(header), 0);
    const std::string saved = Saved(db, "saved.xml");
    // The marker may not occur anywhere in the saved text, at the start of a line or elsewhere, so
    // the writer has to spell it in another way that the parser turns back.
    EXPECT_EQ(saved.find(";DSASIG:"), std::string::npos);

    KIVDatabase again(false);
    int fd = ::open(HostPath("saved.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(again.LoadFromFile(fd), 0);
    ::close(fd);
    KIVHeader loaded;
    ASSERT_EQ(again.FindPackage("odd", loaded), 0);
    KIVFileEntryList listed;
    ASSERT_EQ(loaded.GetFiles(listed, false), 0);
    ASSERT_EQ(listed.Length(), 2);
    // Both names must come back in the order they were added and complete, with the line breaks of
    // the first one still in it.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(listed.GetAt(i)->path.GetString(), names[static_cast<size_t>(i)]);
}

// Nesting beyond the document's bound is refused, not parsed into a tree
// whose every later save indents without end.
TEST_F(DatabaseTest, ADocumentNestedBeyondItsBoundIsRefused) {
    // These levels lie below a record that itself lies below the root, so the document is over the
    // bound whichever level the counting starts from.
    const int depth = kDatabaseMaxDepth + 1;
    std::string nested;
    for (int i = 0; i < depth; ++i) nested += "<X>";
    // As many tags are closed as were opened. The document is well formed, and depth is the only
    // ground left to refuse it.
    for (int i = 0; i < depth; ++i) nested += "</X>";
    WriteHostFile("deep.xml", Document(Pkg("deep", "1", nested)));
    KIVDatabase db(false);
    int fd = ::open(HostPath("deep.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(db.LoadFromFile(fd), KIV_ERR_CORRUPT);
    ::close(fd);
}

// ------------------------------------------------------------ indexes

TEST_F(DatabaseTest, TheNameIndexHoldsTheHighestVersionOfEachName) {
    // Versions are compared component by component as numbers, so 1.10 is above 1.2, although a
    // text comparison would put it below. When one version runs out of components the longer one
    // wins, as with 7.6.2778.1 over 7.6.2778. The order of the records does not matter.
    struct Row {
        const char* name;
        std::string records;
        const char* expected;  // version found for "a"
        int firstLookup;       // result of the lookup that rebuilds the index
    } rows[] = {
        {"numbers, not text", Pkg("a", "1.2") + Pkg("a", "1.10"), "1.10", 0},
        {"highest first", Pkg("a", "2.0") + Pkg("a", "1.9"), "2.0", 0},
        {"one more component wins", Pkg("a", "7.6.2778") + Pkg("a", "7.6.2778.1"), "7.6.2778.1", 0},
        {"plus wins over the shorter one", Pkg("a", "7.6") + Pkg("a", "7.6.1"), "7.6.1", 0},
        {"a record without a name is left out", "<KIVHeader><Version>9</Version></KIVHeader>" +
             Pkg("a", "1.0"), "1.0", KIV_ERR_CORRUPT},
        {"an index element is not a record",
         "<ODXLatestVersion>7.1</ODXLatestVersion>" + Pkg("a", "1.0"), "1.0", KIV_ERR_CORRUPT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVDatabase db(false);
        Load(db, row.records);
        KIVHeader header;
        // This lookup builds the index and returns the first problem met on the way, even though
        // the package sought is present. A caller who takes that result as not found would be
        // wrong.
        EXPECT_EQ(db.FindPackage("a", header), row.firstLookup);
        // The index stands now, so the same question succeeds. The faulty record was left out and
        // did not stop the others from being entered.
        EXPECT_EQ(db.FindPackage("a", header), 0);
        EXPECT_EQ(VersionOf(header), row.expected);
        // The header must point at the very record the index holds, not at a copy or at a lower
        // version of the same name.
        EXPECT_TRUE(db.IsIndexedRecord(header.GetRoot()));
    }
}

TEST_F(DatabaseTest, TiesGoToTheFirstRecord) {
    KIVDatabase db(false);
    // Both records have version 2.0 and differ only in their tag. A later record replaces an
    // indexed one only when its version is higher, so the first stays.
    Load(db, Pkg("a", "2.0", "<Tag>first</Tag>") + Pkg("a", "2.0", "<Tag>second</Tag>"));
    KIVHeader header;
    ASSERT_EQ(db.FindPackage("a", header), 0);
    EXPECT_STREQ(XmlNode::Text(XmlNode::FindPath(header.GetRoot(), "Tag/*", 0)), "first");
}

TEST_F(DatabaseTest, FileAndDeviceLookupsGoThroughTheirIndex) {
    KIVDatabase db(false);
    // The file index is built from the indexed version of each name. Since 1.0 of a is above 0.9,
    // the path listed only by the older record has no owner.
    Load(db, Pkg("a", "1.0", Files({"C:\\a\\1", "C:\\a\\2"}) + "<Devices><D>cam_x</D></Devices>") +
                 Pkg("b", "1.0", Files({"C:\\b\\1"})) +
                 // not the indexed version of a: its files are nobody's
                 Pkg("a", "0.9", Files({"C:\\old\\1"})));
    // Keys are compared exactly: a drive letter in the other case finds nothing, and neither does
    // cam, although it begins the listed cam_x.
    struct Row {
        const char* name;
        bool byDevice;
        const char* key;
        int result;
        const char* package;
    } rows[] = {
        {"a's file", false, "C:\\a\\2", 0, "a"},
        {"b's file", false, "C:\\b\\1", 0, "b"},
        {"an older record's file", false, "C:\\old\\1", KIV_ERR_NOTFOUND, nullptr},
        {"the case differs", false, "c:\\a\\2", KIV_ERR_NOTFOUND, nullptr},
        {"device", true, "cam_x", 0, "a"},
        {"no such device", true, "cam", KIV_ERR_NOTFOUND, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVHeader header;
        int rc = row.byDevice ? db.FindPackageByDevice(row.key, header)
                              : db.FindPackageByFile(row.key, header);
        EXPECT_EQ(rc, row.result);
        if (row.package != nullptr) {
            EXPECT_STREQ(header.GetName(), row.package);
        }
    }
}

TEST_F(DatabaseTest, TheFileIndexRebuildReportsItsProblemsOnce) {
    struct Row {
        const char* name;
        std::string records;
        int firstLookup;
        // When two packages claim a path, the first one entered keeps it, and the clash is
        // reported as an internal error. A record without a Files element is reported as corrupt,
        // but the paths of the others are still entered.
        const char* owner;  // of C:\shared after that
    } rows[] = {
        {"two packages list one path", Pkg("a", "1", Files({"C:\\shared"})) +
             Pkg("b", "1", Files({"C:\\shared"})), KIV_ERR_INTERNAL, "a"},
        {"a record without Files", Pkg("a", "1", Files({"C:\\shared"})) + Pkg("b", "1"),
         KIV_ERR_CORRUPT, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVDatabase db(false);
        Load(db, row.records);
        KIVHeader header;
        EXPECT_EQ(db.FindPackageByFile("C:\\shared", header), row.firstLookup);
        // A fatal check is used because the name read next means something only if this second
        // lookup filled the header.
        ASSERT_EQ(db.FindPackageByFile("C:\\shared", header), 0);
        EXPECT_STREQ(header.GetName(), row.owner);
    }
}

TEST_F(DatabaseTest, ChangesMakeTheIndexesStale) {
    KIVDatabase db(false);
    Load(db, Pkg("a", "1.0", Files({"C:\\a"})));
    KIVHeader header;
    // This lookup makes sure the file index exists before the changes below. Otherwise they would
    // be seen simply because the index had not been built yet.
    ASSERT_EQ(db.FindPackageByFile("C:\\a", header), 0);

    KIVHeader added;
    WriteHostFile("b.xml", Pkg("b", "1.0", Files({"C:\\b"})));
    ASSERT_EQ(added.ReadFile(HostPath("b.xml").c_str()), 0);
    ASSERT_EQ(db.AddPackage(added), 0);
    // The new path is found at once and without an error, so adding a record must have marked the
    // index for a rebuild.
    EXPECT_EQ(db.FindPackageByFile("C:\\b", header), 0);
    EXPECT_STREQ(header.GetName(), "b");

    // Removal has to reach both indexes. An entry left behind would point at a record that no
    // longer exists.
    ASSERT_EQ(db.RemovePackage("a"), 0);
    EXPECT_EQ(db.FindPackageByFile("C:\\a", header), KIV_ERR_NOTFOUND);
    EXPECT_EQ(db.FindPackage("a", header), KIV_ERR_NOTFOUND);

    ASSERT_EQ(db.Clear(), 0);
    EXPECT_EQ(db.FindPackage("b", header), KIV_ERR_NOTFOUND);
    EXPECT_EQ(Saved(db), "<KIVHeaderSet>\n</KIVHeaderSet>\n");
}

// A moved header's tree is the record itself: the header then reads and
// changes the record, and the database saves it as AddPackage's copy would
// be saved. A borrowed header is copied; a refused one keeps its tree.
TEST_F(DatabaseTest, AMovedHeaderBecomesTheRecordItBorrows) {
    KIVDatabase db(false);
    Load(db, Pkg("a", "1.0"));
    KIVHeader moved;
    MakeHeader(moved, Pkg("b", "1.0"));
    ASSERT_EQ(db.MovePackage(moved), 0);
    // The header gives up ownership but keeps its pointer, so it stays usable as a view of the
    // record for as long as the database holds it.
    EXPECT_FALSE(moved.OwnsTree());
    KIVHeader record;
    ASSERT_EQ(db.FindPackage("b", record), 0);
    EXPECT_EQ(record.GetRoot(), moved.GetRoot());
    // The change goes straight into the database's record, with no further add. That is why the
    // comparison database below is given version 1.1 from the start.
    ASSERT_EQ(moved.SetVersion("1.1"), 0);
    KIVDatabase copied(false);
    Load(copied, Pkg("a", "1.0"));
    KIVHeader copy;
    MakeHeader(copy, Pkg("b", "1.1"));
    ASSERT_EQ(copied.AddPackage(copy), 0);
    EXPECT_EQ(Saved(db), Saved(copied));

    // Borrowed already (a record of another database): copied.
    KIVDatabase other(false);
    Load(other, Pkg("c", "1.0"));
    KIVHeader borrowed;
    ASSERT_EQ(other.FindPackage("c", borrowed), 0);
    // This header does not own its tree, which belongs to the other database. Handing it over
    // would leave one record with two owners, so a copy is made instead.
    ASSERT_EQ(db.MovePackage(borrowed), 0);
    ASSERT_EQ(db.FindPackage("c", record), 0);
    EXPECT_NE(record.GetRoot(), borrowed.GetRoot());

    // Refused: the header keeps what it owned.
    KIVDatabase checking(true);
    // This database is built with true where the others here pass false, and it turns away a
    // record whose platform pattern does not fit.
    KIVHeader foreign;
    MakeHeader(foreign, Pkg("d", "1.0", "<Platforms><Platform>nosuch-*-*-*</Platform></Platforms>"));
    EXPECT_EQ(checking.MovePackage(foreign), KIV_ERR_PLATFORM);
    // The refusal must come before ownership changes hands; otherwise the caller would lose the
    // tree although nothing was stored.
    EXPECT_TRUE(foreign.OwnsTree());
    EXPECT_STREQ(foreign.GetName(), "d");
}

// ------------------------------------------------------------ zqokiv.db

TEST_F(DatabaseTest, AMissingFileIsAnEmptyDatabaseAndNothingIsWrittenWithoutAChange) {
    {
        // The block ends the life of the database before the file is looked for, so the check also
        // covers whatever its destructor does.
        KIVInstalledDatabase db;
        EXPECT_TRUE(db.IsOk());
        EXPECT_TRUE(db.IsClean());
        // A missing file is told apart here while IsOk stays true: it is a normal first start and
        // not a failed load.
        EXPECT_EQ(db.Exists(), KIV_ERR_NOTFOUND);
    }
    EXPECT_FALSE(zqtest::HostExists(DatabaseHostPath()));
}

TEST_F(DatabaseTest, CommitWritesTheFileAndRollbackReadsItAgain) {
    WriteDatabaseFile(Document(Pkg("a", "1.0", Files({"C:\\a"}))));
    KIVInstalledDatabase db;
    ASSERT_TRUE(db.IsOk());
    KIVHeader b;
    WriteHostFile("b.xml", Pkg("b", "2.0", Files({"C:\\b"})));
    ASSERT_EQ(b.ReadFile(HostPath("b.xml").c_str()), 0);

    ASSERT_EQ(db.AddPackage(b), 0);
    EXPECT_FALSE(db.IsClean());
    // The file holds only a, so reading it again drops b, and with it the pending change.
    ASSERT_EQ(db.Rollback(), 0);
    EXPECT_TRUE(db.IsClean());
    KIVHeader found;
    EXPECT_EQ(db.FindPackage("b", found), KIV_ERR_NOTFOUND);

    // The header can be added a second time because AddPackage copies its tree and the header
    // keeps its own.
    ASSERT_EQ(db.AddPackage(b), 0);
    ASSERT_EQ(db.Commit(), 0);
    EXPECT_TRUE(db.IsClean());
    // A second database reads the file while the first still exists, so this shows what Commit
    // wrote and not what is held in memory.
    KIVInstalledDatabase reread;
    EXPECT_EQ(reread.FindPackage("b", found), 0);
    EXPECT_EQ(VersionOf(found), "2.0");
    EXPECT_TRUE(kivtest::XmllintAccepts(DatabaseHostPath()));
    struct stat st {};
    ASSERT_EQ(::stat(DatabaseHostPath().c_str(), &st), 0);
    // The file may be read and written by its owner alone. The mask keeps the special bits in the
    // comparison as well, so none of them may be set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No helper file may be left beside the database after a commit. With a single name expected,
    // the order in which the directory is listed does not matter.
    EXPECT_EQ(DatabaseFiles(HostPath("drive_c/Windows")), std::vector<std::string>{"zqokiv.db"});
}

TEST_F(DatabaseTest, RollbackWithoutAFileKeepsTheRecordsInMemory) {
    KIVInstalledDatabase db;
    KIVHeader b;
    WriteHostFile("b.xml", Pkg("b", "2.0"));
    ASSERT_EQ(b.ReadFile(HostPath("b.xml").c_str()), 0);
    ASSERT_EQ(db.AddPackage(b), 0);
    ASSERT_EQ(db.Rollback(), 0);
    // There is no file to go back to, so the call only clears the mark of a change while b stays
    // in memory. A clean state therefore does not prove that the records are on disk.
    EXPECT_TRUE(db.IsClean());
    KIVHeader found;
    EXPECT_EQ(db.FindPackage("b", found), 0);
}

TEST_F(DatabaseTest, AnUnchangedDatabaseLeavesTheFileUntouched) {
    WriteDatabaseFile(Document(Pkg("a", "1.0")));
    // Access and modification time are set far into the past. Any write at all would bring the
    // time up to now, however quickly the test runs.
    struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, DatabaseHostPath().c_str(), old, 0), 0);
    const int64_t before = ModifiedNs(DatabaseHostPath());
    {
        KIVInstalledDatabase db;
        KIVHeader found;
        EXPECT_EQ(db.FindPackage("a", found), 0);
    }
    // The database has been destroyed by now, so neither the lookup nor the destructor may have
    // rewritten the file.
    EXPECT_EQ(ModifiedNs(DatabaseHostPath()), before);
}

// An unreadable zqokiv.db holds records nobody can see any more; writing
// the (empty) memory over it would lose them for good.
TEST_F(DatabaseTest, AFileThatFailedToLoadIsNeverWrittenOver) {
    // The header is read once, before the loop. Each changing call below is refused, so it can be
    // passed again for every content.
    KIVHeader b;
    WriteHostFile("b.xml", Pkg("b", "2.0"));
    ASSERT_EQ(b.ReadFile(HostPath("b.xml").c_str()), 0);
    // A file cut short or emptied by a crash, one that never was a database.
    for (const std::string& content : {std::string("<KIVHeaderSet>\n\t<KIVHeader>\n\t\t<Name>\n\t\t\ta\n"),
                                       std::string(), std::string("not a document\n")}) {
        SCOPED_TRACE(content);
        WriteDatabaseFile(content);
        {
            KIVInstalledDatabase db;
            // The error of the load is kept, and each changing call that follows returns it
            // instead of touching the records. The database stays clean, so nothing is pending
            // that could be written later.
            EXPECT_EQ(db.Get(), KIV_ERR_CORRUPT);
            EXPECT_TRUE(db.IsClean());
            EXPECT_EQ(db.AddPackage(b), KIV_ERR_CORRUPT);
            EXPECT_EQ(db.Clear(), KIV_ERR_CORRUPT);
            EXPECT_EQ(db.RemovePackage("b"), KIV_ERR_CORRUPT);
            EXPECT_EQ(db.ApplyPatch(b), KIV_ERR_CORRUPT);
            EXPECT_EQ(db.RemovePatch("b"), KIV_ERR_CORRUPT);
            KIVHeader detached;
            EXPECT_EQ(db.DetachPackage("b", detached), KIV_ERR_CORRUPT);
            KIVDatabase other(false);
            EXPECT_EQ(db.AddAll(other), KIV_ERR_CORRUPT);
            EXPECT_EQ(db.AddPackageFiles(HostPath("b.xml").c_str()), KIV_ERR_CORRUPT);
            EXPECT_TRUE(db.IsClean());
            // Even a save asked for outright is refused, not just one that a pending change would
            // bring about.
            EXPECT_EQ(db.Save(), KIV_ERR_CORRUPT);
        }
        // This is checked after the block, so the destructor has had its turn as well and the
        // unreadable bytes are still the ones put there.
        EXPECT_EQ(zqtest::ReadHostFile(DatabaseHostPath()), content);
    }
}

TEST_F(DatabaseTest, ALaterGoodLoadLiftsTheRefusal) {
    WriteDatabaseFile("not a document\n");
    KIVInstalledDatabase db;
    ASSERT_EQ(db.Get(), KIV_ERR_CORRUPT);
    WriteDatabaseFile(Document(Pkg("a", "1.0")));
    // Rollback reads the file again, and this time it succeeds. That clears the kept error, so the
    // removal and the commit after it go through on the same object.
    ASSERT_EQ(db.Rollback(), 0);
    EXPECT_EQ(db.RemovePackage("a"), 0);
    EXPECT_EQ(db.Commit(), 0);
    EXPECT_EQ(zqtest::ReadHostFile(DatabaseHostPath()), "<KIVHeaderSet>\n</KIVHeaderSet>\n");
}

// A save that the file system stops half-way (here: a file size limit, as
// a full disk would) leaves the old database whole and no stray file.
TEST_F(DatabaseTest, ASaveStoppedHalfWayLeavesTheOldFileWhole) {
    // With 200 records the text is long enough for the limit, set at half its size, to stop the
    // save in the middle; taking out one record saves only a small part of that.
    std::string records;
    for (int i = 0; i < 200; ++i) records += Pkg("p" + std::to_string(i), "1.0", Files({"C:\\f" + std::to_string(i)}));
    const std::string old = Document(records);
    WriteDatabaseFile(old);

    KIVInstalledDatabase db;
    ASSERT_TRUE(db.IsOk());
    ASSERT_EQ(db.RemovePackage("p0"), 0);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = old.size() / 2;
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, so it covers the commit alone and is lifted before
    // any check can write output. The result is kept in a variable for that reason.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int rc = db.Commit();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);

    // Said as the full disk it stands for, not as a bare I/O failure.
    EXPECT_EQ(rc, KIV_ERR_NOSPACE);
    EXPECT_EQ(db.Get(), KIV_ERR_NOSPACE);
    // The change is still pending after the failure, which is what lets the later commit try it
    // again.
    EXPECT_FALSE(db.IsClean());
    EXPECT_EQ(zqtest::ReadHostFile(DatabaseHostPath()), old);
    EXPECT_EQ(DatabaseFiles(HostPath("drive_c/Windows")), std::vector<std::string>{"zqokiv.db"});

    // Once there is room again the pending change goes out.
    EXPECT_EQ(db.Commit(), 0);
    KIVInstalledDatabase reread;
    KIVHeader found;
    EXPECT_EQ(reread.FindPackage("p0", found), KIV_ERR_NOTFOUND);
    EXPECT_EQ(reread.FindPackage("p1", found), 0);
}

TEST_F(DatabaseTest, ASymlinkInPlaceOfTheFileIsReplacedNotWrittenThrough) {
    WriteHostFile("elsewhere.txt", "keep me\n");
    WriteDatabaseFile(Document(Pkg("a", "1")));
    // The database is loaded while its file is still the real one; the link takes its place only
    // afterwards, so the commit is the first to meet it.
    KIVInstalledDatabase db;
    ASSERT_EQ(::rename(DatabaseHostPath().c_str(), HostPath("real.db").c_str()), 0);
    ASSERT_EQ(::symlink(HostPath("elsewhere.txt").c_str(), DatabaseHostPath().c_str()), 0);
    ASSERT_EQ(db.RemovePackage("a"), 0);
    ASSERT_EQ(db.Commit(), 0);
    // Writing through the link would have changed this file. As reading the database path would
    // follow a link too, the two different contents together show that the link itself was
    // replaced.
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("elsewhere.txt")), "keep me\n");
    EXPECT_EQ(zqtest::ReadHostFile(DatabaseHostPath()), "<KIVHeaderSet>\n</KIVHeaderSet>\n");
}

}  // namespace
