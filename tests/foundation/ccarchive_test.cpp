/*
 * Checks how errno values become result codes, and how CCFile, CCArchive and CCString's Serialize
 * store and load data. The file tests open Windows-style paths through CCFile and look at the same
 * files by their host paths, where C: is the directory drive_c. The round trips write values,
 * compare the raw bytes on the host, then load them back in the same order. Success is mostly 1
 * and failure 0, but ReadLine gives 0 for a line it has read.
 */
#include "foundation/ccarchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccstring.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

// The name is there for the trace, since a failed comparison would otherwise show only numbers.
struct ErrnoRow {
    const char* name;
    int errorNumber;
    int expected;
};

TEST(ErrnoToResultTest, MapsByName) {
    // Several errno values share one result, and zero gives 1 just as EEXIST does, so a result
    // does not lead back to a single errno.
    const ErrnoRow rows[] = {
        {"EPERM", EPERM, 5},   {"EACCES", EACCES, 5}, {"ENOENT", ENOENT, 2}, {"ENFILE", ENFILE, 2},
        {"EIO", EIO, 10},      {"EINVAL", EINVAL, 10}, {"EBADF", EBADF, 6},  {"EMFILE", EMFILE, 4},
        {"ENOSPC", ENOSPC, 13}, {"EDEADLK", EDEADLK, 11}, {"EEXIST", EEXIST, 1}, {"zero", 0, 1},
    };
    for (const ErrnoRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CCErrnoToResult(row.errorNumber), row.expected);
    }
}

class FileObjectTest : public zqtest::SystemRootTest {
protected:
    // A fatal failure here keeps the test body from running without a prepared root.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
    // Reads the file without CCFile, so a test sees what really reached the disk.
    std::string ReadHost(const char* relative) const { return zqtest::ReadHostFile(HostPath(relative)); }
    bool HostExists(const char* relative) const { return zqtest::HostExists(HostPath(relative)); }
};

TEST_F(FileObjectTest, WriteSeekReadAndLines) {
    CCFile file;
    EXPECT_FALSE(file.IsOpen());
    ASSERT_EQ(file.Open("C:\\obj.txt", "w+"), 1);
    // The result is the number of bytes: 6 for "first\n" and 7 for "second\n".
    EXPECT_EQ(file.WriteString("first\nsecond\n"), 13);
    EXPECT_EQ(file.WriteString(nullptr), 0);
    EXPECT_EQ(file.Write("x", 1), 1);
    // ReadHost opens the file separately and sees only what has left the stream's buffer, so the
    // flush must come first.
    EXPECT_EQ(file.Flush(), 1);
    EXPECT_EQ(ReadHost("drive_c/obj.txt"), "first\nsecond\nx");

    EXPECT_EQ(file.Rewind(), 1);
    char line[64];
    EXPECT_EQ(file.ReadLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(file.ReadLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "second\n");
    // The last line has no line end and is still delivered as a line; only the call after it
    // reports the end.
    EXPECT_EQ(file.ReadLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "x");
    EXPECT_EQ(file.ReadLine(line, sizeof line), CC_FILE_END);
    EXPECT_STREQ(line, "") << "the buffer is zeroed first";
    EXPECT_EQ(file.ReadLine(nullptr, 10), 1);

    // "first\n" takes offsets 0 to 5, so offset 6 is the start of "second". The zeroed array
    // supplies the NUL after the 6 bytes read.
    EXPECT_EQ(file.Seek(6, SEEK_SET), 1);
    char bytes[16] = {};
    EXPECT_EQ(file.Read(bytes, 6), 6);
    EXPECT_STREQ(bytes, "second");
    // The file has 14 bytes, so this lands on offset 13, the single "x".
    EXPECT_EQ(file.Seek(-1, SEEK_END), 1);
    EXPECT_EQ(file.Read(bytes, 16), 1) << "a short read at the end is the count";
    // 7 is not a valid origin, so the seek is refused.
    EXPECT_EQ(file.Seek(0, 7), 0);

    EXPECT_EQ(file.Close(), 1);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileObjectTest, WithoutAStreamEverythingGivesZero) {
    CCFile file;
    char buffer[8];
    EXPECT_EQ(file.Open(nullptr, "r"), 0);
    EXPECT_EQ(file.Open("C:\\x", ""), 0);
    EXPECT_EQ(file.Open("C:\\missing.txt", "r"), 0);
    // Asked right after the failed open, before other calls could change the recorded result.
    EXPECT_EQ(file.GetLastResult(), 2) << "the failed open left ENOENT";
    EXPECT_EQ(file.Rewind(), 0);
    EXPECT_EQ(file.Seek(0, SEEK_SET), 0);
    EXPECT_EQ(file.Read(buffer, 1), 0);
    EXPECT_EQ(file.Write("a", 1), 0);
    EXPECT_EQ(file.Flush(), 0);
    EXPECT_EQ(file.Close(), 0);
    // ReadLine stands apart: 0 would mean a line was read, so a missing stream gives 1.
    EXPECT_EQ(file.ReadLine(buffer, sizeof buffer), 1);
}

TEST_F(FileObjectTest, ReadOfAWriteOnlyStreamReportsTheError) {
    CCFile file;
    ASSERT_EQ(file.Open("C:\\w.txt", "w"), 1);
    char buffer[4];
    // An open stream that cannot be read gives -1, which sets it apart from the 0 of a missing
    // stream.
    EXPECT_EQ(file.Read(buffer, 4), -1);
    EXPECT_EQ(file.GetLastResult(), 6) << "EBADF";
}

TEST_F(FileObjectTest, FailedCloseForgetsTheStream) {
    struct stat st;
    // On Linux every write to this device fails for lack of space; hosts without it skip the test.
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    CCFile file;
    // Z: stands for the root of the host's file system, which makes the device reachable by a
    // Windows-style path.
    ASSERT_EQ(file.Open("Z:\\dev\\full", "w"), 1);
    // The 4 bytes only reach the buffer, so the write succeeds and the failure shows at Close.
    EXPECT_EQ(file.Write("data", 4), 4);  // buffered
    EXPECT_EQ(file.Close(), 0) << "the buffered data could not be written";
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Close(), 0) << "a second close touches nothing";
}

TEST_F(FileObjectTest, OpenSharedHonoursHolders) {
    CCFile holder;
    ASSERT_EQ(holder.OpenShared("C:\\s.txt", "w", CC_SHARE_DENY_ALL, 0), 1);
    CCFile other;
    EXPECT_EQ(other.OpenShared("C:\\s.txt", "r", CC_SHARE_DENY_WRITE, 0), 0);
    EXPECT_EQ(holder.Close(), 1);
    // The same call as the refused one above; only the holder's Close lies between them, so the
    // holder was the cause.
    EXPECT_EQ(other.OpenShared("C:\\s.txt", "r", CC_SHARE_DENY_WRITE, 0), 1);
}

TEST_F(FileObjectTest, RenameAndRemove) {
    WriteHostFile("drive_c/a.txt", "a");
    EXPECT_EQ(CCRenameFile("C:\\a.txt", "C:\\b.txt"), 1);
    EXPECT_FALSE(HostExists("drive_c/a.txt"));
    EXPECT_EQ(ReadHost("drive_c/b.txt"), "a");
    // The source was renamed away above, so there is nothing left to rename.
    EXPECT_EQ(CCRenameFile("C:\\a.txt", "C:\\c.txt"), 0);
    EXPECT_EQ(CCRenameFile("", "C:\\c.txt"), 0);
    EXPECT_EQ(CCRenameFile("C:\\b.txt", nullptr), 0);
    EXPECT_EQ(CCRemoveFile("C:\\b.txt"), 1);
    EXPECT_FALSE(HostExists("drive_c/b.txt"));
    EXPECT_EQ(CCRemoveFile("C:\\b.txt"), 0);
    EXPECT_EQ(CCRemoveFile(nullptr), 0);
}

TEST_F(FileObjectTest, ArchiveRoundTripInMachineOrder) {
    {
        CCFile file;
        ASSERT_EQ(file.Open("C:\\values.bin", "wb"), 1);
        // Mode 0 stores and mode 1, further down, loads; the same Transfer calls serve both
        // directions.
        CCArchive out(file, 0);
        EXPECT_FALSE(out.IsLoading());
        char c = 'Z';
        int16_t s = -2;
        int32_t l = 0x01020304;
        uint32_t ul = 0xFFFFFFFEu;
        float f = 1.5f;
        int32_t i = -7;
        double d = 0.1;
        EXPECT_EQ(out.TransferChar(c), 1);
        EXPECT_EQ(out.TransferShort(s), 1);
        EXPECT_EQ(out.TransferLong(l), 1);
        EXPECT_EQ(out.TransferULong(ul), 1);
        EXPECT_EQ(out.TransferFloat(f), 1);
        EXPECT_EQ(out.TransferInt(i), 1);
        EXPECT_EQ(out.TransferDouble(d), 1);
        // Closing writes out the buffer, so the host file is complete before it is read below.
        EXPECT_EQ(file.Close(), 1);
    }
    std::string bytes = ReadHost("drive_c/values.bin");
    // 27 bytes in all: the values follow each other without padding, although the short starts at
    // offset 1.
    ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 4 + 4 + 4 + 8);
    // The char is at offset 0 and the short at 1 and 2, so the long begins at 3. Its four
    // different bytes make the order visible.
    EXPECT_EQ(bytes.substr(3, 4), std::string("\x04\x03\x02\x01", 4)) << "little-endian, no header";

    CCFile file;
    ASSERT_EQ(file.Open("C:\\values.bin", "rb"), 1);
    CCArchive in(file, 1);
    EXPECT_TRUE(in.IsLoading());
    char c = 0;
    int16_t s = 0;
    int32_t l = 0;
    uint32_t ul = 0;
    float f = 0;
    int32_t i = 0;
    double d = 0;
    // The file records no types, so the loads must follow the order of the stores exactly.
    EXPECT_EQ(in.TransferChar(c), 1);
    EXPECT_EQ(in.TransferShort(s), 1);
    EXPECT_EQ(in.TransferLong(l), 1);
    EXPECT_EQ(in.TransferULong(ul), 1);
    EXPECT_EQ(in.TransferFloat(f), 1);
    EXPECT_EQ(in.TransferInt(i), 1);
    EXPECT_EQ(in.TransferDouble(d), 1);
    EXPECT_EQ(c, 'Z');
    EXPECT_EQ(s, -2);
    EXPECT_EQ(l, 0x01020304);
    EXPECT_EQ(ul, 0xFFFFFFFEu);
    // Exact comparison is right even for 0.1, because the raw bytes come back without any
    // conversion to text.
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(d, 0.1);
    EXPECT_EQ(in.TransferChar(c), 0) << "nothing left";
}

TEST_F(FileObjectTest, StringSerializeRoundTrip) {
    {
        CCFile file;
        ASSERT_EQ(file.Open("C:\\strings.bin", "wb"), 1);
        // Mode 2 stores as well, like the 0 used in the test above.
        CCArchive out(file, 2);
        CCString hello("hello");
        CCString empty;
        EXPECT_TRUE(hello.Serialize(out));
        EXPECT_TRUE(empty.Serialize(out));
        EXPECT_EQ(file.Close(), 1);
    }
    // The count includes the NUL: "hello" is stored as 6 and its 6 bytes, the empty string as 1
    // and a lone NUL, 4 + 6 + 4 + 1 = 15 bytes. The explicit length is needed because the literal
    // contains NULs.
    EXPECT_EQ(ReadHost("drive_c/strings.bin"), std::string("\x06\0\0\0hello\0\x01\0\0\0\0", 15));

    CCFile file;
    ASSERT_EQ(file.Open("C:\\strings.bin", "rb"), 1);
    CCArchive in(file, 1);
    // Both start with other text, so the checks show that loading replaces it, even by an empty
    // string.
    CCString first("old");
    CCString second("old");
    EXPECT_TRUE(first.Serialize(in));
    EXPECT_STREQ(first.GetString(), "hello");
    EXPECT_EQ(first.Length(), 5);
    EXPECT_TRUE(second.Serialize(in));
    EXPECT_STREQ(second.GetString(), "");
    EXPECT_FALSE(second.Serialize(in)) << "no count left";
}

struct LoadRow {
    const char* name;
    std::string bytes;
    bool result;
    const char* text;  // the string after loading; it held "old"
};

TEST_F(FileObjectTest, StringLoadEdges) {
    // A count of 0 or below succeeds without touching the string, whereas a stored empty string
    // has count 1 and clears it. The count 16 with 3 bytes behind it fails, as does 2,147,483,647.
    // That literal is split before "abc" because a, b and c would otherwise be read as further hex
    // digits.
    const LoadRow rows[] = {
        {"count zero keeps the string", std::string("\0\0\0\0", 4), true, "old"},
        {"negative count keeps the string", std::string("\xFF\xFF\xFF\xFF", 4), true, "old"},
        {"text ends at its first NUL", std::string("\x04\0\0\0a\0bc", 8), true, "a"},
        {"text without NUL", std::string("\x02\0\0\0ab", 6), true, "ab"},
        {"short data fails and keeps the string", std::string("\x10\0\0\0abc", 7), false, "old"},
        {"huge count with little data", std::string("\xFF\xFF\xFF\x7F" "abc", 7), false, "old"},
        {"short count", std::string("\x01\0", 2), false, "old"},
    };
    for (const LoadRow& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("drive_c/load.bin", row.bytes);
        CCFile file;
        ASSERT_EQ(file.Open("C:\\load.bin", "rb"), 1);
        CCArchive in(file, 1);
        // Made anew for each row, so "old" afterwards means that this load left it alone.
        CCString text("old");
        EXPECT_EQ(text.Serialize(in), row.result);
        EXPECT_STREQ(text.GetString(), row.text);
    }
}

}  // namespace
