/*
 * Checks how ini files are read, changed in memory and written back, from single sections up to
 * the cache that shares one object per file. The tests put bytes into a prepared machine root
 * through host paths, hand the Windows path of the same file to the object under test, and compare
 * its answers and the bytes on disk afterwards. Outside deferred mode a write that changes
 * something reaches the disk at once, and a value read picks up changes made by others, so many
 * tests watch memory and file side by side. The tests with a held file lock it through a second
 * stream and record the waits of the retry loop.
 */
#include "foundation/ccinifile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ccfile.h"
#include "platform/filesystem.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/retrywaits.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Reads in binary mode so that CR LF pairs, byte order marks and UTF-16 units arrive unchanged. A
// fixture that cannot be opened is reported but gives an empty string, and the test goes on with
// that.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(ZQ_TEST_DATA_DIR) + "/ini/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files live in C:\Windows of a fresh machine.
class IniFileTest : public zqtest::SystemRootTest {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs on a
    // half-prepared root.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // The same file has two names: this one goes to the code under test, HostFile gives the one
    // for direct access from the test.
    static std::string WindowsPath(const std::string& name) { return "C:\\Windows\\" + name; }
    std::string HostFile(const std::string& name) const {
        return HostPath("drive_c/Windows/" + name);
    }

    // Puts a fixture (or a text) on the machine; its Windows path.
    std::string PutFixture(const std::string& name) { return PutText(name, ReadFixture(name)); }
    // A second call with the same name changes the file behind the back of an object that has
    // already loaded it; the reload tests depend on this.
    std::string PutText(const std::string& name, const std::string& content) {
        WriteHostFile("drive_c/Windows/" + name, content);
        return WindowsPath(name);
    }
    // A file that does not exist reads as an empty string, so a comparison with "" also holds when
    // nothing has been written yet.
    std::string Content(const std::string& name) const {
        std::ifstream in(HostFile(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Copies the items into a vector so that one comparison covers their number, order and text, empty
// items included.
std::vector<std::string> Items(CCStringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Length(); ++i) items.emplace_back(list.GetAt(i));
    return items;
}

// ------------------------------------------------------------------ reading

TEST_F(IniFileTest, ReadsTheFixtures) {
    struct Row {
        const char* name;
        const char* fixture;
        const char* section;
        const char* key;
        const char* expected;  // null: no value
    };
    // Names are looked up in a different case than written in several rows, since section and key
    // both ignore case. The rows with null check that skipped lines leave no entry behind, not
    // even under a name made from their own text.
    const Row rows[] = {
        {"blanks around a header", "sample-crlf.ini", "main", "path", "C:\\x ; y"},
        {"a later key wins with its case", "sample-crlf.ini", "MAIN", "PORT", "81"},
        {"blanks around key and value", "sample-crlf.ini", "Main", "timeout", "30"},
        {"empty value", "sample-crlf.ini", "main", "empty", ""},
        {"entries before any header", "sample-crlf.ini", "main", "orphan", nullptr},
        {"line without '='", "sample-crlf.ini", "main", "no equals sign here", nullptr},
        {"'[' without ']' and '[ ]' change nothing", "sample-crlf.ini", "main", "still", "main"},
        {"no section named after a broken header", "sample-crlf.ini", "broken", "still", nullptr},
        {"the second block of a section is skipped", "sample-crlf.ini", "main", "lost", nullptr},
        {"text after ']'", "sample-crlf.ini", "proxy", "host", "proxy.example"},
        {"the last line needs no line end", "sample-crlf.ini", "other", "key", "last"},
        {"comment texts are no keys", "sample-crlf.ini", "main", "; note", nullptr},
        {"LF line ends", "plain-lf.ini", "section", "a", "b;c"},
        {"value holding '='", "plain-lf.ini", "section", "key", "value with = sign"},
        {"UTF-16 little-endian", "utf16le.ini", "language", "greeting", "Grüße aus Köln"},
        {"UTF-16 little-endian, beyond Latin", "utf16le.ini", "language", "asian", "日本語"},
        {"UTF-16 big-endian", "utf16be.ini", "language", "greeting", "Grüße aus Köln"},
        {"UTF-16 big-endian, second section", "utf16be.ini", "texts", "ok", "Übernehmen"},
        {"UTF-8 mark before the first header", "utf8bom.ini", "language", "name", "Deutsch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new object for each row, so no row can be answered from entries that an earlier
        // fixture left in memory.
        CCIniFile ini;
        ASSERT_EQ(ini.Open(PutFixture(row.fixture).c_str()), CBR_OK);
        const char* value = ini.GetValue(row.section, row.key);
        if (row.expected == nullptr) {
            // The streamed value is evaluated only when the check fails, and then it is not null.
            EXPECT_EQ(value, nullptr) << value;
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, row.expected);
        }
    }
}

TEST_F(IniFileTest, MissingFileIsEmptyAndADirectoryIsAnError) {
    CCIniFile missing;
    // A missing file counts as a file without sections, which lets a first write create it.
    EXPECT_EQ(missing.Open(WindowsPath("absent.ini").c_str()), CBR_OK);
    EXPECT_EQ(missing.Count(), 0);
    EXPECT_EQ(missing.GetValue("a", "b"), nullptr);

    CCIniFile directory;
    // Something is there but cannot be read as a file, so unlike the missing file this is
    // reported; the object still ends up without sections.
    EXPECT_EQ(directory.Open("C:\\Windows"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(directory.Count(), 0);

    CCIniFile none;
    EXPECT_EQ(none.Open(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(none.Open(""), CBR_INVALID_ARGUMENT);
}

// ------------------------------------------------------------------ writing

TEST_F(IniFileTest, SaveWritesSortedLowerCaseSectionsWithCrLf) {
    CCIniFile ini;
    std::string path = PutFixture("sample-crlf.ini");
    ASSERT_EQ(ini.Open(path.c_str()), CBR_OK);
    // Nothing has changed since Open, so it is the argument true that makes the file be written.
    ASSERT_EQ(ini.Save(true), CBR_OK);
    // Sections come out in lower case, while keys keep their spelling and are sorted without
    // regard to case: port and still stand before Timeout, which plain byte order would put first.
    // Comments and entries outside a section are gone, and an empty line closes each section.
    EXPECT_EQ(Content("sample-crlf.ini"),
              "[main]\r\nEmpty=\r\nPath=C:\\x ; y\r\nport=81\r\nstill=main\r\nTimeout=30\r\n\r\n"
              "[other]\r\nHex=0x1F\r\nKey=last\r\nList=a;b;;c\r\nNegative=-42\r\nWord=abc\r\n\r\n"
              "[proxy]\r\nHost=proxy.example\r\nPort=8080\r\n\r\n");
}

// Many ini files lie in shared directories (zqokivreg.ini beside the
// package database, the working copies in Temp): a write replaces the name
// by a rename, so a link or a second name planted there is replaced, never
// written through, and an existing file keeps its permissions.
TEST_F(IniFileTest, AWriteReplacesTheFileNeverWritesThroughALink) {
    const std::string victim = HostPath("victim.txt");  // on no drive of the machine
    struct Row {
        const char* name;
        // Gets the host path at which to create the link or file. An ASSERT inside the lambda
        // leaves only the lambda, not the test.
        std::function<void(const std::string&)> plant;
        unsigned mode;  // 0: a new file's
    };
    // The dangling link points to a name that does not exist, so writing through it would create
    // victim.txt.new; the other two links would change victim.txt itself.
    const std::vector<Row> rows = {
        {"symbolic link", [&](const std::string& at) { ASSERT_EQ(0, ::symlink(victim.c_str(), at.c_str())); }, 0},
        {"dangling link", [&](const std::string& at) { ASSERT_EQ(0, ::symlink((victim + ".new").c_str(), at.c_str())); },
         0},
        {"hard link", [&](const std::string& at) { ASSERT_EQ(0, ::link(victim.c_str(), at.c_str())); }, 0},
        {"own private file", [&](const std::string& at) { WriteHostFile("drive_c/Windows/reg.ini", "[s]\r\n");
                                                           ::chmod(at.c_str(), 0600); }, 0600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with the victim restored and the name free, because symlink and link
        // fail when the name already exists.
        WriteHostFile("victim.txt", "[s]\r\nk=the user's\r\n");
        ::unlink(HostFile("reg.ini").c_str());
        row.plant(HostFile("reg.ini"));
        {
            // The object is destroyed before the checks, so they also cover whatever its
            // destructor might write.
            CCIniFile ini;
            ASSERT_EQ(ini.Open(WindowsPath("reg.ini").c_str()), CBR_OK);
            ASSERT_EQ(ini.Write("s", "k", "ours"), CBR_OK);
        }
        // The links let Open read the victim's entry, but the changed value must land only in the
        // replacement.
        EXPECT_EQ(zqtest::ReadHostFile(victim), "[s]\r\nk=the user's\r\n");
        EXPECT_FALSE(zqtest::HostExists(victim + ".new"));
        struct stat st;
        // lstat does not follow links: a symbolic link still in place would show up as a link
        // here, where stat would describe its target.
        ASSERT_EQ(0, ::lstat(HostFile("reg.ini").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A hard link left in place would count two names for the same file.
        EXPECT_EQ(st.st_nlink, 1u);
        // A replaced link gets the mode of a new file, which is 0644 under a mask of 022, for
        // example. The private file must keep 0600, although the rename puts a new file under its
        // name.
        EXPECT_EQ(st.st_mode & 07777, row.mode != 0 ? row.mode : 0666 & ~zqplat::CreationMask());
        EXPECT_EQ(Content("reg.ini"), "[s]\r\nk=ours\r\n\r\n");
    }
}

// The three fixtures hold the same entries in different encodings, so one expected text serves
// them all.
TEST_F(IniFileTest, UnicodeFilesAreWrittenBackAsUtf8) {
    for (const char* fixture : {"utf16le.ini", "utf16be.ini", "utf8bom.ini"}) {
        SCOPED_TRACE(fixture);
        CCIniFile ini;
        ASSERT_EQ(ini.Open(PutFixture(fixture).c_str()), CBR_OK);
        ASSERT_EQ(ini.Write("Texts", "Cancel", "Abbrechen"), CBR_OK);
        // The text begins directly with the bracket, so no byte order mark is written back. The
        // write to Texts joins the existing section texts, and Cancel is sorted in before OK.
        EXPECT_EQ(Content(fixture),
                  "[language]\r\nAsian=日本語\r\nGreeting=Grüße aus Köln\r\nName=Deutsch\r\n\r\n"
                  "[texts]\r\nCancel=Abbrechen\r\nOK=Übernehmen\r\n\r\n");
    }
}

TEST_F(IniFileTest, WriteChangesOnlyWhatItMust) {
    const std::string original = ReadFixture("sample-crlf.ini");
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        int result;
        bool rewritten;  // a rewrite drops the comments
    };
    // Writing an equal value changes nothing even when the key is spelled differently, as Port is
    // here. Line breaks are refused because the text would be read back as more lines: the value
    // given for host would otherwise bring its own [main] header and a port entry into the file.
    // Removing from a missing section leaves the file alone, but removing a missing key from a
    // present section still writes it.
    const Row rows[] = {
        {"the value it already has", "MAIN", "Port", "81", CBR_OK, false},
        {"a null value in a missing section", "nowhere", "key", nullptr, CBR_OK, false},
        {"a missing section removed", "nowhere", nullptr, nullptr, CBR_OK, false},
        {"a null key with a value", "main", nullptr, "x", CBR_INVALID_ARGUMENT, false},
        {"CR LF in a value", "proxy", "host", "x\r\n[main]\r\nport=1", CBR_INVALID_ARGUMENT, false},
        {"LF in a key", "proxy", "a\nb", "x", CBR_INVALID_ARGUMENT, false},
        {"CR in a section name", "a\rb", "key", "x", CBR_INVALID_ARGUMENT, false},
        {"an empty section name", "", "key", "x", CBR_INVALID_ARGUMENT, false},
        {"an empty key", "main", "", "x", CBR_INVALID_ARGUMENT, false},
        {"a new value", "main", "port", "82", CBR_OK, true},
        {"a missing key removed in a present section", "main", "nothing", nullptr, CBR_OK, true},
        {"a section removed", "proxy", nullptr, nullptr, CBR_OK, true},
        {"a null section forces a write", nullptr, nullptr, nullptr, CBR_OK, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The original bytes are put back for each row, so the comparison below always starts from
        // a file with comments.
        std::string path = PutText("w.ini", original);
        CCIniFile ini;
        ASSERT_EQ(ini.Open(path.c_str()), CBR_OK);
        EXPECT_EQ(ini.Write(row.section, row.key, row.value), row.result);
        // The bytes tell a rewrite from no write even if all entries are the same, because the
        // saved form never equals this fixture with its comments and unsorted keys.
        EXPECT_EQ(Content("w.ini") != original, row.rewritten);
        // Holds for refused calls as well: they leave no pending change behind.
        EXPECT_FALSE(ini.IsDirty());
    }
}

TEST_F(IniFileTest, CaseOfTheLatestWriteIsKept) {
    CCIniFile ini;
    // The file does not exist yet; the first write creates it.
    ASSERT_EQ(ini.Open(WindowsPath("case.ini").c_str()), CBR_OK);
    ASSERT_EQ(ini.Write("Main", "Port", "80"), CBR_OK);
    // Finds the same section and key in spite of the case. The header stays in lower case, but the
    // key takes the new spelling, so PORT replaces Port.
    ASSERT_EQ(ini.Write("MAIN", "PORT", "81"), CBR_OK);
    EXPECT_STREQ(ini.GetValue("main", "port"), "81");
    EXPECT_EQ(Content("case.ini"), "[main]\r\nPORT=81\r\n\r\n");

    // A null value removes the key. The section stays with its header even when that was its last
    // key.
    ASSERT_EQ(ini.Write("main", "port", nullptr), CBR_OK);
    EXPECT_EQ(Content("case.ini"), "[main]\r\n\r\n");
    // A null key removes the whole section, and the file is left without content.
    ASSERT_EQ(ini.Write("Main", nullptr, nullptr), CBR_OK);
    EXPECT_EQ(Content("case.ini"), "");
}

TEST_F(IniFileTest, AWriteIntoAMissingDirectoryFailsAndIsForgotten) {
    CCIniFile ini;
    // Open cannot tell a missing directory from a missing file and succeeds with an empty object;
    // only the write finds that it has no place to go.
    ASSERT_EQ(ini.Open("C:\\missing\\dir\\x.ini"), CBR_OK);
    EXPECT_EQ(ini.Write("s", "k", "v"), CBR_INVALID_ARGUMENT);
    // The change was made in memory but not saved, so the object still counts as changed.
    EXPECT_TRUE(ini.IsDirty());
    // The next access reloads the missing file as empty.
    EXPECT_EQ(ini.GetValue("s", "k"), nullptr);
}

TEST_F(IniFileTest, GetListSplitsValuesAndListsNames) {
    CCIniFile ini;
    ASSERT_EQ(ini.Open(PutFixture("sample-crlf.ini").c_str()), CBR_OK);
    CCDelimitedStringList list;
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* defaultValue;
        std::vector<std::string> items;
    };
    // Both names select a value, which is split; a null section asks for the section names and a
    // null key for the key names of one section. The default x;y is split when it stands in for a
    // value but stays one item when it stands in for a list of names.
    const std::vector<Row> rows = {
        {"value split at ';'", "other", "list", "", {"a", "b", "", "c"}},
        {"empty value is one empty item", "main", "empty", "x;y", {""}},
        {"missing key gives the default split", "main", "nothing", "x;y", {"x", "y"}},
        {"section names, lower-cased and sorted",
         nullptr,
         "ignored",
         "none",
         {"main", "other", "proxy"}},
        {"keys as written, sorted lower-cased",
         "Main",
         nullptr,
         "none",
         {"Empty", "Path", "port", "still", "Timeout"}},
        {"missing section lists the default unsplit", "nowhere", nullptr, "x;y", {"x;y"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An item left in the list shows that GetList empties it before filling it; otherwise each
        // result would begin with stale.
        list.Add("stale");
        EXPECT_EQ(ini.GetList(row.section, row.key, row.defaultValue, list), CBR_OK);
        EXPECT_EQ(Items(list), row.items);
    }
    // The default must not be null, even though main has a port and the default would not be
    // needed.
    EXPECT_EQ(ini.GetList("main", "port", nullptr, list), CBR_INVALID_ARGUMENT);

    CCIniFile empty;
    ASSERT_EQ(empty.Open(WindowsPath("none.ini").c_str()), CBR_OK);
    // With no section at all, the list of section names is the default as its single item.
    EXPECT_EQ(empty.GetList(nullptr, nullptr, "default", list), CBR_OK);
    EXPECT_EQ(Items(list), std::vector<std::string>{"default"});
}

// The listings read the memory as it stands; only a value read brings in
// what another process changed.
TEST_F(IniFileTest, ListingsDoNotReload) {
    struct Row {
        const char* name;
        const char* section;
        std::vector<std::string> loaded;
        std::vector<std::string> changed;
    };
    // In the second row section a is gone after the reload, so the key listing falls back to its
    // default none.
    const std::vector<Row> rows = {
        {"section names", nullptr, {"a"}, {"b"}},
        {"key names", "a", {"Key"}, {"none"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = PutText("l.ini", "[a]\r\nKey=1\r\n");
        CCIniFile ini;
        ASSERT_EQ(ini.Open(path.c_str()), CBR_OK);
        // The file changes while the object still holds the first text in memory.
        PutText("l.ini", "[b]\r\nother=2\r\n");
        CCDelimitedStringList list;
        EXPECT_EQ(ini.GetList(row.section, nullptr, "none", list), CBR_OK);
        EXPECT_EQ(Items(list), row.loaded);
        // This value read triggers the reload, so the listing after it sees the new file although
        // the one before did not.
        EXPECT_STREQ(ini.GetValue("b", "other"), "2");
        EXPECT_EQ(ini.GetList(row.section, nullptr, "none", list), CBR_OK);
        EXPECT_EQ(Items(list), row.changed);
    }
}

// Uses the object without Open: sections and keys then live in memory only.
TEST_F(IniFileTest, SectionsAndKeysDirectly) {
    CCIniFile ini;
    EXPECT_EQ(ini.FindSection(nullptr), nullptr);
    EXPECT_EQ(ini.AddSection(""), nullptr);
    CCIniSection* section = ini.AddSection("Sec");
    ASSERT_NE(section, nullptr);
    // Adding a name that exists in another case returns the section already there instead of a
    // second one.
    EXPECT_EQ(ini.AddSection("SEC"), section);
    EXPECT_EQ(ini.FindSection("sec"), section);

    EXPECT_EQ(section->SetValue("Key", "v"), CBR_OK);
    EXPECT_EQ(section->SetValue(nullptr, "v"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(section->SetValue("k", nullptr), CBR_INVALID_ARGUMENT);
    // The section refuses line breaks itself, so the rule also holds for changes that do not pass
    // through CCIniFile::Write.
    EXPECT_EQ(section->SetValue("k", "a\nb"), CBR_INVALID_ARGUMENT);
    EXPECT_STREQ(section->GetValue("KEY"), "v");
    // Here a missing key is an error, whereas CCIniFile::Write with a null value treats the same
    // removal as done and returns CBR_OK.
    EXPECT_EQ(section->RemoveKey("nothing"), CBR_NOT_FOUND);
    EXPECT_EQ(section->RemoveKey(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(section->Write(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(section->RemoveKey("key"), CBR_OK);
    EXPECT_EQ(section->GetValue("key"), nullptr);

    EXPECT_EQ(ini.RemoveSection(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(ini.RemoveSection("nothing"), CBR_NOT_FOUND);
    EXPECT_EQ(ini.RemoveSection("SEC"), CBR_OK);
    EXPECT_EQ(ini.FindSection("sec"), nullptr);
    // Never opened: nothing to save.
    EXPECT_EQ(ini.Save(true), CBR_OK);
}

// ----------------------------------------------------------- deferred writes

TEST_F(IniFileTest, DeferredWritesStayInMemoryUntilSaved) {
    // The key k gets a different value from each side, disk, memory and changed by someone, so
    // each check shows which one it has read.
    std::string path = PutText("d.ini", "[s]\r\nk=disk\r\n");
    {
        CCIniFile ini;
        ASSERT_EQ(ini.Open(path.c_str()), CBR_OK);
        ini.SetDeferred(1);
        ASSERT_EQ(ini.Write("s", "k", "memory"), CBR_OK);
        ASSERT_EQ(ini.Write("s", "n", "1"), CBR_OK);
        EXPECT_TRUE(ini.IsDirty());
        // Both writes returned success, but in deferred mode the disk still has the old text.
        EXPECT_EQ(Content("d.ini"), "[s]\r\nk=disk\r\n");

        // Deferred objects do not reload, even when the file changes.
        PutText("d.ini", "[s]\r\nk=changed by someone\r\n");
        EXPECT_STREQ(ini.GetValue("s", "k"), "memory");
        // Save(false) reports success without writing as long as the object is deferred, even with
        // changes pending.
        EXPECT_EQ(ini.Save(false), CBR_OK);
        EXPECT_EQ(Content("d.ini"), "[s]\r\nk=changed by someone\r\n");

        // Leaving deferred mode alone is not relied on to write; the Save after it brings the
        // pending changes to disk.
        ini.SetDeferred(0);
        ASSERT_EQ(ini.Save(false), CBR_OK);
        // The whole file is written from memory, so what someone else wrote in the meantime is
        // replaced, not merged.
        EXPECT_EQ(Content("d.ini"), "[s]\r\nk=memory\r\nn=1\r\n\r\n");

        ini.SetDeferred(1);
        ASSERT_EQ(ini.Write("s", "late", "x"), CBR_OK);
    }
    // Changes still pending when the object goes are written, not lost.
    EXPECT_EQ(Content("d.ini"), "[s]\r\nk=memory\r\nlate=x\r\nn=1\r\n\r\n");
}

// ------------------------------------------------------- files held elsewhere

// Holds an exclusive share lock on a file, as another process writing it.
class HeldFile {
public:
    // The mode r+b does not create a file, so the file must exist before. A refused open leaves
    // the stream null, which Held reports; tests check it first, since without the lock they would
    // prove nothing.
    explicit HeldFile(const std::string& path)
        : stream_(CCOpenFileRetry(path.c_str(), "r+b", CC_SHARE_DENY_ALL, 0)) {}
    ~HeldFile() { Release(); }
    bool Held() const { return stream_ != nullptr; }
    // Closing the stream gives up the lock. The pointer is cleared so that the destructor does not
    // close it again after an early release.
    void Release() {
        if (stream_ != nullptr) std::fclose(stream_);
        stream_ = nullptr;
    }

private:
    // Owned by this object; null means that no lock is held.
    FILE* stream_;
};

TEST_F(IniFileTest, AReaderWaitsForAWriterToFinish) {
    std::string path = PutText("held.ini", "[s]\r\nk=v\r\n");
    HeldFile held(path);
    ASSERT_TRUE(held.Held());
    // The writer finishes once the reader has been refused and waits.
    zqtest::RecordedRetryWaits recorded;
    // Releasing inside the wait fixes the order without a second thread: the reader has already
    // been refused once when the lock goes, and its next try succeeds.
    recorded.onWait = [&held] { held.Release(); };
    CCIniFile ini;
    EXPECT_EQ(ini.Open(path.c_str()), CBR_OK);
    // Exactly one wait of 100 ms: the first try met the lock, the second got through.
    EXPECT_EQ(recorded.waits, (std::vector<int32_t>{100}));
    EXPECT_STREQ(ini.GetValue("s", "k"), "v");
}

TEST_F(IniFileTest, AFileHeldTooLongIsNeverReplacedByAnEmptyObject) {
    std::string path = PutText("held.ini", "[s]\r\nk=v\r\n");
    CCIniFile ini;
    // Loads k=v while the file is still free, so the object holds entries that the failed reload
    // could wrongly save.
    ASSERT_EQ(ini.Open(path.c_str()), CBR_OK);
    PutText("held.ini", "[s]\r\nk=other\r\n");  // a change the object must load first
    HeldFile held(path);
    ASSERT_TRUE(held.Held());
    {
        zqtest::RecordedRetryWaits recorded;
        // Outside deferred mode a write first loads the changed file. If it went on without that,
        // it would save over k=other from an outdated or empty memory.
        EXPECT_EQ(ini.Write("s", "k2", "x"), CBR_INVALID_ARGUMENT);
        // The whole time-out of 10 seconds, in steps of 100 ms: the reload
        // gives up, and nothing is written.
        EXPECT_EQ(recorded.waits.size(), 100u);
        EXPECT_EQ(recorded.Sum(), 10000);
    }
    held.Release();
    // Neither the old value v nor the new key k2 has reached the file.
    EXPECT_EQ(Content("held.ini"), "[s]\r\nk=other\r\n");
    // The next access loads again.
    EXPECT_STREQ(ini.GetValue("s", "k"), "other");
}

// ------------------------------------------------------------------- cache

TEST_F(IniFileTest, CacheKeepsOneObjectPerFile) {
    CCIniCache cache;
    CCIniFile* first = cache.Get("C:\\Windows\\c.ini");
    ASSERT_NE(first, nullptr);
    // Drive letter case, slashes and the dot are evened out before the lookup, so different
    // spellings of one path share an object and cannot overwrite each other's changes.
    EXPECT_EQ(cache.Get("c:/Windows/./c.ini"), first);
    // Lookup resolves the double dot in the same way, but finds only objects that already exist,
    // where Get makes one.
    EXPECT_EQ(cache.Lookup("C:\\Windows\\sub\\..\\c.ini"), first);
    EXPECT_STREQ(first->GetPath(), "C:\\Windows\\c.ini");
    // The host file system is case-sensitive: another name, another file.
    EXPECT_NE(cache.Get("C:\\windows\\c.ini"), first);

    EXPECT_EQ(cache.Get(nullptr), nullptr);
    EXPECT_EQ(cache.Get(""), nullptr);
    // Lookup shows that the entry is gone; a Get in its place would simply make a new object. A
    // second Remove therefore finds nothing.
    EXPECT_EQ(cache.Remove("C:\\Windows\\c.ini"), CBR_OK);
    EXPECT_EQ(cache.Lookup("C:\\Windows\\c.ini"), nullptr);
    EXPECT_EQ(cache.Remove("C:\\Windows\\c.ini"), CBR_NOT_FOUND);
    EXPECT_EQ(cache.Remove(""), CBR_INVALID_ARGUMENT);
}

TEST_F(IniFileTest, CacheWritesPendingChangesWhenDestroyed) {
    {
        CCIniCache cache;
        // The cache owns the object, so the pointer is used only inside this block.
        CCIniFile* ini = cache.Get(WindowsPath("p.ini").c_str());
        ASSERT_NE(ini, nullptr);
        ini->SetDeferred(1);
        ASSERT_EQ(ini->Write("s", "k", "v"), CBR_OK);
        // The file does not exist yet, because the write is deferred.
        EXPECT_EQ(Content("p.ini"), "");
    }
    EXPECT_EQ(Content("p.ini"), "[s]\r\nk=v\r\n\r\n");
}

}  // namespace
