#include "kiv/inflatestream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

class InflateStreamTest : public zqtest::SystemRootTest {
protected:
    // Bytes that differ from block to block, so that a block handed on
    // twice or out of order shows.
    static std::string Pattern(size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
        return bytes;
    }

    // Bytes that do not compress, which deflate stores as they are: a
    // changed byte passes inflating and fails only the check at the end.
    static std::string Incompressible(size_t size) {
        std::string bytes(size, '\0');
        uint32_t state = 12345;
        for (char& c : bytes) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 24);
        }
        return bytes;
    }

    // A stream over the file of the root.
    std::unique_ptr<InflateStream> Open(const std::string& name) const {
        const int fd = ::open(HostPath(name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return std::make_unique<InflateStream>(fd);
    }

    // The bytes as one gzip member deflated at level (zlib as the writer).
    static std::string Member(const std::string& bytes, int level = Z_DEFAULT_COMPRESSION) {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

    // Everything Read gives, in pieces of the given size.
    static std::string ReadAll(InflateStream& stream, int piece) {
        std::string all;
        std::string buffer(static_cast<size_t>(piece), '\0');
        int got;
        while ((got = stream.Read(buffer.data(), piece)) > 0) all.append(buffer.data(), static_cast<size_t>(got));
        EXPECT_EQ(got, 0);
        return all;
    }
};

// Sizes around the block and beyond a full queue, so that the inflating
// thread has to wait for the reader; read, skipped and rewound.
TEST_F(InflateStreamTest, GivesTheBytesInOrderThroughSkipsAndRewinds) {
    constexpr size_t kBlock = InflateStream::kBlockSize;
    const size_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, kBlock * (InflateStream::kQueueBlocks * 3) + 17};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        WriteHostFile("payload.gz", Member(bytes));
        const auto owned = Open("payload.gz");
        InflateStream& stream = *owned;
        EXPECT_EQ(ReadAll(stream, 10007), bytes);
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(size));
        EXPECT_TRUE(stream.Skip(5)) << "the end is no failure";

        ASSERT_TRUE(stream.Rewind());
        EXPECT_EQ(stream.Position(), 0);
        const size_t skipped = size / 3;
        ASSERT_TRUE(stream.Skip(static_cast<int64_t>(skipped)));
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(skipped));
        EXPECT_EQ(ReadAll(stream, 65536), bytes.substr(skipped));

        ASSERT_TRUE(stream.Rewind());
        EXPECT_EQ(ReadAll(stream, 1 << 20), bytes);
    }
}

// Only whole gzip members, one or several, read as the stream and end
// cleanly; every other layout fails, never reading as a clean end with
// wrong or missing bytes: cut anywhere (its trailer included), extended by
// anything but a member, a bit flipped, bytes dropped, plain bytes. Sizes
// around the inflated block and the compressed input buffer, stored
// (level 0) and deflated.
TEST_F(InflateStreamTest, OnlyWholeMembersEndCleanly) {
    constexpr size_t kBlock = InflateStream::kBlockSize;
    constexpr size_t kInput = InflateStream::kInputSize;
    struct Payload {
        std::string bytes;
        int level;
    };
    std::vector<Payload> payloads;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{16384}, kBlock - 1, kBlock, kBlock + 1, kBlock * 8 + 3}) {
        payloads.push_back({Pattern(size), Z_DEFAULT_COMPRESSION});
    }
    // Stored, so that the compressed sizes fall around the input buffer.
    for (const size_t size : {kInput - 40, kInput - 23, kInput - 18, kInput, kInput * 2 - 30, kBlock + 1}) {
        payloads.push_back({Incompressible(size), 0});
    }
    for (const Payload& payload : payloads) {
        const std::string& bytes = payload.bytes;
        const std::string whole = Member(bytes, payload.level);
        const std::string other = Member("another member\n");
        const size_t n = whole.size();
        const auto flipped = [&whole](size_t at, int bit) {
            std::string damaged = whole;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
            return damaged;
        };
        struct Row {
            std::string name;
            std::string file;
            std::string expected;  // empty with failed set: whatever comes before the failure
            bool failed;
        };
        std::vector<Row> rows = {
            {"whole", whole, bytes, false},
            {"two members", whole + other, bytes + "another member\n", false},
            {"an empty member after it", whole + Member(""), bytes, false},
            {"empty file", "", "", true},
            {"plain bytes", bytes.empty() ? std::string("plain") : bytes, "", true},
            {"one byte", whole.substr(0, 1), "", true},
            {"its header only", whole.substr(0, 10), "", true},
            {"cut in its data", whole.substr(0, n / 2), "", true},
            {"two bytes dropped inside", whole.substr(0, n / 2) + whole.substr(n / 2 + 2), "", true},
            {"cut stream, then a whole member", whole.substr(0, n - 3) + other, "", true},
            {"a NUL after it", whole + std::string(1, '\0'), "", true},
            {"garbage after it", whole + "garbage", "", true},
            {"a member's magic only after it", whole + "\x1f\x8b", "", true},
            {"a member with a damaged header after it", whole + "\x1f\x8c" + other.substr(2), "", true},
            {"a cut member after it", whole + other.substr(0, other.size() - 1), "", true},
            {"damaged magic", flipped(0, 1), "", true},
            {"damaged method", flipped(2, 0), "", true},
            {"a bit flipped in its CRC", flipped(n - 6, 5), "", true},
            {"a bit flipped in its length", flipped(n - 2, 0), "", true},
        };
        // A member of a few bytes has padding bits that nothing checks.
        if (n > 40) {
            const std::string damaged = flipped(10 + (n - 18) / 2, 3);
            rows.push_back({"a bit flipped in its data", damaged, "", true});
            rows.push_back({"a bit flipped and its trailer cut", damaged.substr(0, n - 8), "", true});
        }
        for (size_t cut = 1; cut <= 9; ++cut) {
            rows.push_back({"cut by " + std::to_string(cut), whole.substr(0, n - cut), "", true});
        }
        for (const Row& row : rows) {
            SCOPED_TRACE("size " + std::to_string(bytes.size()) + ", level " + std::to_string(payload.level) +
                         ", " + row.name);
            WriteHostFile("stream.gz", row.file);
            // Read in pieces that end on the block and beside it.
            for (const int piece : {4096, static_cast<int>(kBlock), static_cast<int>(kBlock) + 1}) {
                const auto stream = Open("stream.gz");
                std::string read;
                std::string buffer(static_cast<size_t>(piece), '\0');
                int got;
                while ((got = stream->Read(buffer.data(), piece)) > 0) read.append(buffer.data(), static_cast<size_t>(got));
                if (!row.failed) {
                    EXPECT_EQ(got, 0);
                    EXPECT_TRUE(read == row.expected) << "read " << read.size() << " bytes";
                    EXPECT_TRUE(stream->Skip(1));
                    continue;
                }
                EXPECT_EQ(got, -1) << "read " << read.size() << " bytes and a clean end";
                EXPECT_FALSE(stream->Skip(1));
                EXPECT_FALSE(stream->Rewind());
                EXPECT_EQ(stream->Read(buffer.data(), piece), -1);
            }
        }
    }
}

// The inflating thread reads ahead of the reader and may meet a damage the
// reader never reached; a rewind must work all the same, as it does for a
// reader on one thread. Once the reader holds the first block, the thread
// has already asked zlib for the next one, which meets the damaged check
// (and loses its bytes with it), before it can see the rewind's stop.
TEST_F(InflateStreamTest, RewindWorksWhateverTheThreadReadAheadTo) {
    const std::string bytes = Incompressible(InflateStream::kBlockSize * 2);
    std::string compressed = Member(bytes);
    compressed[compressed.size() - 6] ^= 0x5a;  // the CRC of the trailer
    WriteHostFile("damaged.gz", compressed);
    const auto owned = Open("damaged.gz");
    InflateStream& stream = *owned;
    std::string read(InflateStream::kBlockSize, '\0');
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(stream.Read(read.data(), InflateStream::kBlockSize), InflateStream::kBlockSize);
        EXPECT_EQ(read, bytes.substr(0, read.size()));
        ASSERT_TRUE(stream.Rewind());
        EXPECT_EQ(stream.Position(), 0);
    }
    // The reader that goes on meets the damage itself.
    ASSERT_EQ(stream.Read(read.data(), InflateStream::kBlockSize), InflateStream::kBlockSize);
    char one;
    EXPECT_EQ(stream.Read(&one, 1), -1);
}

// A damaged stream stays failed: once a read gives -1, every read does and
// every skip is refused, as the payload reader's error rule expects.
TEST_F(InflateStreamTest, ADamagedStreamStaysFailed) {
    const std::string bytes = Incompressible(InflateStream::kBlockSize * 3);
    std::string compressed = Member(bytes);
    compressed[compressed.size() / 2] ^= 0x5a;
    WriteHostFile("damaged.gz", compressed);
    const auto owned = Open("damaged.gz");
    InflateStream& stream = *owned;
    std::string read;  // up to the block the check failed in
    char buffer[4096];
    int got;
    while ((got = stream.Read(buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(got, -1);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), -1);
    EXPECT_FALSE(stream.Skip(1));
}

}  // namespace
