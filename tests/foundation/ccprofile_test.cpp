/*
 * Drives the ini-file functions through their shared cache, which CCIniCacheStart creates and
 * CCIniCacheStop ends. Tests put text on disk behind the cache's back and read it through the
 * functions, or write through the functions and compare the bytes on disk. That shows when a file
 * is loaded again, when a write reaches the disk and when it waits in memory. The later tests
 * bring in a second process, competing threads and a stop during a running call.
 */
#include "foundation/ccprofile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ccfile.h"
#include "platform/filestamp.h"
#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Each test gets a cache of its own, started after the system root is ready. Some tests stop the
// cache themselves, so the stop in TearDown must also work when none is left.
class ProfileTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        ASSERT_EQ(CCIniCacheStart(), 1);
    }
    void TearDown() override { CCIniCacheStop(); }

    // WindowsPath and HostFile name the same file: the first for the functions under test, the
    // second for direct system calls.
    static std::string WindowsPath(const std::string& name) { return "C:\\Windows\\" + name; }
    std::string HostFile(const std::string& name) const {
        return HostPath("drive_c/Windows/" + name);
    }
    // Writes without the profile functions, as another program would, so a copy already in the
    // cache knows nothing of it.
    std::string PutText(const std::string& name, const std::string& content) {
        WriteHostFile("drive_c/Windows/" + name, content);
        return WindowsPath(name);
    }
    // Read in binary, so that the comparisons cover the exact "\r\n" line ends. A missing file
    // reads as empty text.
    std::string Content(const std::string& name) const {
        std::ifstream in(HostFile(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// When the call leaves its output alone, this gives an empty string and not the default. The
// difference tells a call without a cache from one that found no key.
std::string GetString(const char* section, const char* key, const char* defaultValue,
                      const std::string& file, int* result = nullptr) {
    CCString out;
    int rc = CCGetProfileString(section, key, defaultValue, &out, file.c_str());
    if (result != nullptr) *result = rc;
    return out.GetString();
}

TEST(ProfileWithoutCacheTest, EveryFunctionGivesZero) {
    // No fixture here, so the test makes sure for itself that no cache is running.
    CCIniCacheStop();
    CCString out("unchanged");
    CCDelimitedStringList list;
    char buffer[16] = "unchanged";
    const char* file = "C:\\Windows\\x.ini";
    EXPECT_EQ(CCWriteProfileString("s", "k", "v", file), 0);
    EXPECT_EQ(CCWriteProfileInt("s", "k", 1, file), 0);
    EXPECT_EQ(CCGetProfileString("s", "k", "d", &out, file), 0);
    EXPECT_STREQ(out.GetString(), "unchanged");
    EXPECT_EQ(CCGetProfileStringList("s", "k", "d", &list, file), 0);
    EXPECT_EQ(CCGetProfileStringBuf("s", "k", "d", buffer, sizeof buffer, file), 0);
    EXPECT_EQ(CCGetProfileSection(nullptr, nullptr, "d", buffer, sizeof buffer, file), 0);
    // The one exception to the zeros: the integer read falls back to its default, 7, since its
    // result is the value itself.
    EXPECT_EQ(CCGetProfileInt("s", "k", 7, file), 7);
    EXPECT_EQ(CCFlushProfile(file), 0);
    EXPECT_EQ(CCSetProfileAutoSave(file, 1), 0);
    EXPECT_EQ(CCClearProfileCache(), 0);
}

TEST_F(ProfileTest, NamesIgnoreCaseAndTheFileKeepsTheLatestKey) {
    std::string file = WindowsPath("httpd.ini");
    EXPECT_EQ(CCWriteProfileString("Main", "Port", "80", file.c_str()), 1);
    EXPECT_EQ(GetString("main", "PORT", "none", file), "80");
    EXPECT_EQ(CCWriteProfileString("MAIN", "port", "81", file.c_str()), 1);
    // The section comes out as "main" although the writes said "Main" and "MAIN", while the key
    // takes the spelling of its latest write. An empty line closes the section.
    EXPECT_EQ(Content("httpd.ini"), "[main]\r\nport=81\r\n\r\n");
}

TEST_F(ProfileTest, ValuesDefaultsAndLists) {
    std::string file =
        PutText("v.ini", "[s]\r\na=b;c\r\nempty=\r\nspaced=  x y  \r\n[t]\r\nZ=1\r\nY=2\r\n");

    CCDelimitedStringList list;
    // The result counts characters, not items: "b;c" is 3 long but gives a list of 2.
    EXPECT_EQ(CCGetProfileStringList("s", "a", "", &list, file.c_str()), 3);
    ASSERT_EQ(list.Length(), 2);
    EXPECT_STREQ(list.GetAt(0), "b");
    EXPECT_STREQ(list.GetAt(1), "c");

    // One read, with the length of the text as its result. A null section lists the section names
    // and a null key lists the keys, in sorted order: the file has Z before Y, the list is "Y=Z".
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* defaultValue;
        std::string expected;
        int result;
    };
    const Row rows[] = {
        {"a ';' list comes back unchanged", "s", "a", "d", "b;c", 3},
        {"an empty value is no default", "s", "empty", "d", "", 0},
        {"a missing key gives the default", "s", "missing", "d1;d2", "d1;d2", 5},
        {"a missing section gives the default", "nowhere", "a", "d", "d", 1},
        {"section names joined with ']'", nullptr, nullptr, "d", "s]t", 3},
        {"key names joined with '='", "t", nullptr, "d", "Y=Z", 3},
        {"no keys: the default", "nowhere", nullptr, "d;e", "d;e", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int result = -1;
        EXPECT_EQ(GetString(row.section, row.key, row.defaultValue, file, &result), row.expected);
        // For the empty value, 0 is a true length, the same number that a refused call returns.
        EXPECT_EQ(result, row.result);
    }

    CCString out("unchanged");
    // A null default, like an empty file name, refuses the call before the output is touched, even
    // though the key exists.
    EXPECT_EQ(CCGetProfileString("s", "a", nullptr, &out, file.c_str()), 0);
    EXPECT_EQ(CCGetProfileString("s", "a", "d", &out, ""), 0);
    EXPECT_STREQ(out.GetString(), "unchanged");
}

// The steps have an order: skip leading blanks, cut to size - 1, then strip trailing blanks. For
// "abcdef   xyz" and size 10 the cut leaves "abcdef" and three blanks, and the strip then leaves 6
// characters. Stripping before the cut would keep those blanks.
TEST_F(ProfileTest, StringBufCopiesCutsAndStrips) {
    std::string file = PutText("b.ini", "[s]\r\nk=  value with tail\r\nlong=abcdef   xyz\r\n");
    struct Row {
        const char* name;
        const char* key;
        const char* defaultValue;
        int size;
        std::string expected;
    };
    const Row rows[] = {
        {"leading blanks skipped", "k", "d", 64, "value with tail"},
        {"cut to size - 1", "k", "d", 6, "value"},
        {"trailing blanks of the cut text go", "long", "d", 10, "abcdef"},
        {"the default when missing", "missing", "def", 64, "def"},
        {"the default cut at a line break", "missing", "one\r\ntwo", 64, "one"},
        {"size 1 holds only the terminator", "k", "d", 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[64];
        std::memset(buffer, 'X', sizeof buffer);
        int length =
            CCGetProfileStringBuf("s", row.key, row.defaultValue, buffer, row.size, file.c_str());
        // The result is the length after cutting and stripping, not the length of the stored
        // value.
        EXPECT_EQ(length, static_cast<int>(row.expected.size()));
        EXPECT_EQ(std::string(buffer), row.expected);
    }
    char buffer[8];
    EXPECT_EQ(CCGetProfileStringBuf("s", "k", nullptr, buffer, sizeof buffer, file.c_str()), 0);
    EXPECT_EQ(CCGetProfileStringBuf("s", "k", "d", nullptr, 8, file.c_str()), 0);
    EXPECT_EQ(CCGetProfileStringBuf("s", "k", "d", buffer, sizeof buffer, nullptr), 0);
}

TEST_F(ProfileTest, SectionBuffersEndInTwoNuls) {
    std::string file = PutText("sec.ini", "[b]\r\nx=1\r\n[a]\r\ny=2\r\n");
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    // Each name ends in a NUL and one more closes the list. The result counts the names with their
    // own NULs but not the closing one: "a", NUL, "b", NUL makes 4.
    EXPECT_EQ(CCGetProfileSection(nullptr, nullptr, "d", buffer, sizeof buffer, file.c_str()), 4);
    // Compared with an explicit length, because a plain C string would end at the first NUL.
    EXPECT_EQ(std::string(buffer, 5), std::string("a\0b\0\0", 5));

    // Through CCGetProfileStringBuf too, as its listing case.
    std::memset(buffer, 'X', sizeof buffer);
    // With a null section the key plays no part, whatever it says.
    EXPECT_EQ(CCGetProfileStringBuf(nullptr, "ignored", "d", buffer, sizeof buffer, file.c_str()),
              4);
    EXPECT_EQ(std::string(buffer, 5), std::string("a\0b\0\0", 5));

    // Too small: as much as fits, then two NULs, and size - 2.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(CCGetProfileSection(nullptr, nullptr, "d", buffer, 4, file.c_str()), 2);
    // The fifth byte is the first one past the size of 4 and must still hold the fill.
    EXPECT_EQ(std::string(buffer, 5), std::string("a\0\0\0X", 5));

    std::string empty = PutText("empty.ini", "; nothing but a comment\r\n");
    std::memset(buffer, 'X', sizeof buffer);
    // A file without sections gives the default in the same form: "none" and its NUL make 5, and a
    // second NUL follows.
    EXPECT_EQ(CCGetProfileSection(nullptr, nullptr, "none", buffer, sizeof buffer, empty.c_str()),
              5);
    EXPECT_EQ(std::string(buffer, 6), std::string("none\0\0", 6));
}

// A number may have a sign, leading blanks or a 0x prefix, and reading stops at the first
// character that does not fit, so "12abc" is 12. With no digits at all, as in "abc" or an empty
// value, the default of -1 comes back.
TEST_F(ProfileTest, IntegersAndTheirDefaults) {
    std::string file =
        PutText("i.ini",
                "[n]\r\ndec=80\r\nhex=0x1F\r\nneg=-42\r\nplus=+7\r\nword=abc\r\nempty=\r\n"
                "spaced=   12\r\nsuffix=12abc\r\n");
    struct Row {
        const char* key;
        int expected;
    };
    const Row rows[] = {
        {"dec", 80},   {"hex", 31},     {"neg", -42},   {"plus", 7},    {"word", -1},
        {"empty", -1}, {"missing", -1}, {"spaced", 12}, {"suffix", 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(CCGetProfileInt("n", row.key, -1, file.c_str()), row.expected);
    }

    EXPECT_EQ(CCWriteProfileInt("n", "written", -123, file.c_str()), 1);
    EXPECT_EQ(CCGetProfileInt("n", "written", 0, file.c_str()), -123);
    EXPECT_EQ(CCWriteProfileInt("n", nullptr, 5, file.c_str()), 1);  // deletes the section
    // "dec" was 80 above; now it falls to the default, because its whole section is gone.
    EXPECT_EQ(CCGetProfileInt("n", "dec", -1, file.c_str()), -1);
}

TEST_F(ProfileTest, WritesDeleteAndFlush) {
    std::string file = PutText("w.ini", "[a]\r\nk=1\r\nj=2\r\n[b]\r\nk=3\r\n");
    EXPECT_EQ(CCWriteProfileString("a", "k", nullptr, file.c_str()), 1);
    // Deleting one key rewrites the file in the functions' own layout, with an empty line after
    // each section, also after the untouched [b].
    EXPECT_EQ(Content("w.ini"), "[a]\r\nj=2\r\n\r\n[b]\r\nk=3\r\n\r\n");
    EXPECT_EQ(CCWriteProfileString("b", nullptr, nullptr, file.c_str()), 1);
    EXPECT_EQ(Content("w.ini"), "[a]\r\nj=2\r\n\r\n");
    // A null key stands for the whole section, so a value given with it has no place to go and the
    // call fails.
    EXPECT_EQ(CCWriteProfileString("a", nullptr, "x", file.c_str()), 0);

    // A null section writes the whole file; with key and value null too the
    // result is 0 all the same.
    PutText("w.ini", "[a]\r\nj=2\r\n; comment\r\n");
    // Drops the copy in memory, so that the next call starts from the text just put on disk.
    CCClearProfileCache();
    EXPECT_EQ(CCWriteProfileString(nullptr, nullptr, nullptr, file.c_str()), 0);
    // The comment line is gone: the file is written from the loaded sections and keys, which do
    // not include comments.
    EXPECT_EQ(Content("w.ini"), "[a]\r\nj=2\r\n\r\n");
    EXPECT_EQ(CCWriteProfileString(nullptr, "k", nullptr, file.c_str()), 1);
}

// Written as it stands, the first value would end its line and open a [Main] section with a key of
// its own. A line break in a section, key or value therefore refuses the whole write.
TEST_F(ProfileTest, NoLineBreakReachesTheFile) {
    std::string file = PutText("httpd.ini", "[Proxy]\r\nHost=proxy.example\r\n");
    EXPECT_EQ(
        CCWriteProfileString("Proxy", "Host", "evil\r\n[Main]\r\nAdminPassword=x", file.c_str()),
        0);
    EXPECT_EQ(CCWriteProfileString("Proxy", "Host\nAdmin", "x", file.c_str()), 0);
    EXPECT_EQ(CCWriteProfileString("Proxy]\r\n[Main", "Host", "x", file.c_str()), 0);
    EXPECT_EQ(CCWriteProfileInt("Proxy\n", "Port", 1, file.c_str()), 0);
    // Without the empty line that a save adds after a section, so the refused calls did not even
    // rewrite the file.
    EXPECT_EQ(Content("httpd.ini"), "[Proxy]\r\nHost=proxy.example\r\n");
    EXPECT_EQ(GetString("main", "adminpassword", "none", file), "none");
}

TEST_F(ProfileTest, AWriteIntoAMissingDirectoryFails) {
    std::string file = "C:\\no\\such\\dir\\x.ini";
    EXPECT_EQ(CCWriteProfileString("s", "k", "v", file.c_str()), 0);
    // The failed write leaves nothing in memory either: the read gives the default, not "v".
    EXPECT_EQ(GetString("s", "k", "default", file), "default");
}

TEST_F(ProfileTest, DeferredWritesWaitForAutoSave) {
    std::string file = PutText("d.ini", "[s]\r\nk=disk\r\n");
    // Passing 0 starts the deferral: from here on writes change memory alone, and reads answer
    // from there.
    EXPECT_EQ(CCSetProfileAutoSave(file.c_str(), 0), 1);
    EXPECT_EQ(CCWriteProfileString("s", "k", "memory", file.c_str()), 1);
    EXPECT_EQ(CCWriteProfileInt("s", "n", 2, file.c_str()), 1);
    EXPECT_EQ(GetString("s", "k", "", file), "memory");
    EXPECT_EQ(CCFlushProfile(file.c_str()), 1);  // deferred: nothing written
    EXPECT_EQ(Content("d.ini"), "[s]\r\nk=disk\r\n");

    // Passing 1 ends the deferral and writes what has gathered up to now.
    EXPECT_EQ(CCSetProfileAutoSave(file.c_str(), 1), 1);
    EXPECT_EQ(Content("d.ini"), "[s]\r\nk=memory\r\nn=2\r\n\r\n");
    EXPECT_EQ(CCSetProfileAutoSave("", 1), 0);

    // Changes still deferred when the cache goes are written, not lost.
    EXPECT_EQ(CCSetProfileAutoSave(file.c_str(), 0), 1);
    EXPECT_EQ(CCWriteProfileString("s", "late", "x", file.c_str()), 1);
    CCIniCacheStop();
    // "late" was written last but stands between k and n, as keys are saved in sorted order. The
    // file is read after the stop, so the stop itself must have saved it.
    EXPECT_EQ(Content("d.ini"), "[s]\r\nk=memory\r\nlate=x\r\nn=2\r\n\r\n");
}

TEST_F(ProfileTest, EndingDeferralReloadsAChangedFile) {
    std::string file = PutText("r.ini", "[s]\r\nk=old\r\n");
    EXPECT_EQ(CCSetProfileAutoSave(file.c_str(), 0), 1);
    EXPECT_EQ(GetString("s", "k", "", file), "old");
    // The new text is longer, so the change can be told by size even if the clock has not moved
    // on.
    PutText("r.ini", "[s]\r\nk=new value\r\n");
    // While writes are deferred, the copy in memory wins, and a change on disk goes unnoticed.
    EXPECT_EQ(GetString("s", "k", "", file), "old");
    EXPECT_EQ(CCSetProfileAutoSave(file.c_str(), 1), 1);
    EXPECT_EQ(GetString("s", "k", "", file), "new value");
}

// Slashes, the case of the drive letter and a "." component must all lead to one cached object.
// With an object for each spelling, the other two would load the file for themselves and answer
// "disk".
TEST_F(ProfileTest, OneFileIsOneObjectWhateverItsText) {
    std::string file = PutText("one.ini", "[s]\r\nk=disk\r\n");
    EXPECT_EQ(CCSetProfileAutoSave(file.c_str(), 0), 1);
    EXPECT_EQ(CCWriteProfileString("s", "k", "memory", file.c_str()), 1);
    // Another text for the same file sees the deferred change in memory.
    EXPECT_EQ(GetString("S", "K", "", "c:/Windows/one.ini"), "memory");
    EXPECT_EQ(GetString("s", "k", "", "C:\\Windows\\.\\one.ini"), "memory");
}

TEST_F(ProfileTest, ClearingTheCacheLoadsAgain) {
    std::string file = PutText("c.ini", "[s]\r\nk=aaaa\r\n");
    EXPECT_EQ(GetString("s", "k", "", file), "aaaa");
    zqplat::FileStamp before;
    ASSERT_EQ(zqplat::GetFileStamp(file, before), 0);
    // A rewrite of equal size within one tick of the file system's clock
    // cannot be told from the loaded version; here it is made so by hand.
    PutText("c.ini", "[s]\r\nk=bbbb\r\n");
    // The first entry is the access time, left alone by UTIME_OMIT; the second puts the
    // modification time back to that of the loaded version.
    timespec times[2] = {{0, UTIME_OMIT}, {before.seconds, before.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, HostFile("c.ini").c_str(), times, 0), 0);
    // Size and time match the loaded version, so the old value is still served until the cache is
    // cleared.
    EXPECT_EQ(GetString("s", "k", "", file), "aaaa");
    EXPECT_EQ(CCClearProfileCache(), 1);
    EXPECT_EQ(GetString("s", "k", "", file), "bbbb");
}

// Another process rewrites the file in the same second as this process's
// load; the next read must see the change.
TEST_F(ProfileTest, AChangeByAnotherProcessInTheSameSecondIsSeen) {
    // One way in which the file differs from the loaded version: by time alone or by size alone.
    struct Row {
        const char* name;
        const char* newValue;  // same size as "aaaa" or not
        bool sameNanoseconds;
    };
    const Row rows[] = {
        {"only the nanoseconds differ", "bbbb", false},
        {"same time to the nanosecond, another size", "bb", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // As the profile functions write it, so that "bbbb" keeps the size.
        std::string file = PutText("f.ini", "[s]\r\nk=aaaa\r\n\r\n");
        // The row before left its own version in the cache; this one must start from the text just
        // written.
        CCClearProfileCache();
        ASSERT_EQ(GetString("s", "k", "", file), "aaaa");
        zqplat::FileStamp loaded;
        ASSERT_EQ(zqplat::GetFileStamp(file, loaded), 0);

        // The child gets a copy of the parent's memory, so its write changes the file but not the
        // parent's cache. Its exit code reports back, as a failed assertion in the child would not
        // reach the parent's test result.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes through its own copy of the cache, then dates
            // the file back into the second of the parent's load.
            int ok = CCWriteProfileString("s", "k", row.newValue, file.c_str());
            // The remainder keeps the value in range: 999999999 becomes 0, still within the same
            // second.
            long nanoseconds =
                row.sameNanoseconds ? loaded.nanoseconds : (loaded.nanoseconds + 1) % 1000000000;
            timespec times[2] = {{0, UTIME_OMIT}, {loaded.seconds, nanoseconds}};
            int dated = ::utimensat(AT_FDCWD, HostFile("f.ini").c_str(), times, 0);
            ::_exit(ok == 1 && dated == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        zqplat::FileStamp written;
        ASSERT_EQ(zqplat::GetFileStamp(file, written), 0);
        // These two checks guard the setup: the second must be equal, and the size must differ
        // just in the row meant for it. With "bbbb" the file keeps its 15 bytes, with "bb" it has
        // 13.
        ASSERT_EQ(written.seconds, loaded.seconds);
        ASSERT_EQ(written.size == loaded.size, !row.sameNanoseconds);

        EXPECT_EQ(GetString("s", "k", "", file), row.newValue);
    }
}

// Both threads write to one file, each into its own section. A save made from a stale copy would
// wipe out keys that the other thread had just added.
TEST_F(ProfileTest, ThreadsWritingOneFileLoseNothing) {
    std::string file = WindowsPath("t.ini");
    auto writer = [&file](const char* section) {
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(
                CCWriteProfileInt(section, ("k" + std::to_string(i)).c_str(), i, file.c_str()), 1);
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    // Forces a fresh load, so that the loop below checks what reached the disk and not what memory
    // still holds.
    CCClearProfileCache();
    for (const char* section : {"a", "b"}) {
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(CCGetProfileInt(section, ("k" + std::to_string(i)).c_str(), -1, file.c_str()),
                      i);
        }
    }
}

// The reader held by the retry wait below: it signals that it is inside
// the call and waits for the test's go.
std::promise<void>* g_readerInside = nullptr;
std::shared_future<void>* g_readerGo = nullptr;

// Runs in the reader's thread in place of the retry delay. The signal is given once and its
// pointer cleared, because setting a promise twice throws. Once the go is given, the wait returns
// at once, so further retries pass straight through.
void HoldReader(int32_t) {
    if (g_readerInside != nullptr) {
        g_readerInside->set_value();
        g_readerInside = nullptr;
    }
    g_readerGo->wait();
}

// A stop while another thread is inside a profile call must let that call
// finish on the cache it found (before, the stop deleted the cache and the
// file object under the reader). The reader is held inside the call by a
// lock on the file: its open meets a sharing violation and waits for a
// retry, which the hook holds until the stop is done.
TEST_F(ProfileTest, AStopLetsACallInProgressFinish) {
    const std::string file = PutText("held.ini", "[s]\nk=held\n");
    const int holder = ::open(HostFile("held.ini").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The lock belongs to this open descriptor and ends when it is closed; until then the reader
    // cannot get past its open.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::promise<void> inside;
    std::promise<void> go;
    std::shared_future<void> goFuture = go.get_future().share();
    // Both pointers must be set before the hook is installed and the reader starts, since the hook
    // uses them without a lock.
    g_readerInside = &inside;
    g_readerGo = &goFuture;
    CCSetRetryWaitHookForTests(HoldReader);
    std::string read;
    std::thread reader([&] { read = GetString("s", "k", "default", file); });
    inside.get_future().wait();
    // The reader is now inside the call, holding the cache.
    CCIniCacheStop();
    ::close(holder);
    // The go comes last. The stop must return while the reader is still held, for if it waited for
    // that call the test would hang here. The lock is released first, so that the reader's next
    // attempt can open the file.
    go.set_value();
    reader.join();
    // Removed only after the join: the hook works through pointers to locals of this test, which
    // are about to go.
    CCSetRetryWaitHookForTests(nullptr);
    EXPECT_EQ(read, "held");
    // An empty text and not "none": the call was turned away without a cache, instead of looking
    // for the key and missing it.
    EXPECT_EQ(GetString("s", "k", "none", file), "") << "no cache after the stop";
}

// A FIFO or a device in place of an ini file is refused at once, as an
// unreadable file: never opened for a read that would block or never end.
TEST_F(ProfileTest, AFifoOrADeviceReadsAsNoFile) {
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever, and
    // /dev/zero would supply data without end. The second name is a symbolic link, so the refusal
    // must go by what the link leads to.
    ASSERT_EQ(::mkfifo(HostFile("fifo.ini").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", HostFile("zero.ini").c_str()), 0);
    for (const char* name : {"fifo.ini", "zero.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetString("s", "k", "default", WindowsPath(name)), "default");
    }
}

}  // namespace
