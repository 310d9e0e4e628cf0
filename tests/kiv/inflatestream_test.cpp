#include "kiv/inflatestream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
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

    // The bytes gzip-compressed by zlib into a file of the root; its host
    // path.
    std::string Compressed(const std::string& bytes) const {
        const std::string path = HostPath("payload.gz");
        gzFile out = gzopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
        }
        EXPECT_EQ(gzclose(out), Z_OK);
        return path;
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
        InflateStream stream(gzopen(Compressed(bytes).c_str(), "rb"));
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

// A stream cut short reads as a failure, never as the end: zlib gives 0
// for an input that ends too soon and keeps the error aside, and a payload
// cut in its trailer would otherwise pass for whole unchecked. Plain bytes,
// which zlib passes through, still end cleanly.
TEST_F(InflateStreamTest, AStreamCutShortFailsWhereverItIsCut) {
    const std::string bytes = Pattern(InflateStream::kBlockSize * 2 + 5);
    const std::string whole = zqtest::ReadHostFile(Compressed(bytes));
    const struct Row {
        const char* name;
        std::string file;
        int last;  // what the read after the bytes gives
    } rows[] = {
        {"whole", whole, 0},
        {"without its size", whole.substr(0, whole.size() - 4), -1},
        {"without its CRC and size", whole.substr(0, whole.size() - 8), -1},
        {"in its trailer", whole.substr(0, whole.size() - 6), -1},
        {"in its data", whole.substr(0, whole.size() / 2), -1},
        {"plain bytes", bytes, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("cut.gz", row.file);
        InflateStream stream(gzopen(HostPath("cut.gz").c_str(), "rb"));
        std::string read;
        char buffer[65536];
        int got;
        while ((got = stream.Read(buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(got));
        EXPECT_EQ(got, row.last);
        EXPECT_EQ(read, bytes.substr(0, read.size()));
        EXPECT_EQ(stream.Skip(1), row.last == 0);
    }
}

// A stream cut anywhere in its last eight bytes (the trailer's CRC and
// length) is no whole stream, whatever zlib made of the last bytes it got;
// sizes that end on a block and beside one.
TEST_F(InflateStreamTest, AStreamCutInItsTrailerNeverEndsCleanly) {
    for (const size_t size : {size_t{1}, size_t{InflateStream::kBlockSize}, size_t{InflateStream::kBlockSize} * 2 + 5}) {
        const std::string bytes = Pattern(size);
        const std::string whole = zqtest::ReadHostFile(Compressed(bytes));
        for (size_t cut = 1; cut <= 8; ++cut) {
            SCOPED_TRACE("size " + std::to_string(size) + ", cut by " + std::to_string(cut));
            WriteHostFile("cut.gz", whole.substr(0, whole.size() - cut));
            // Without and with the descriptor under the stream.
            for (const bool withDescriptor : {false, true}) {
                SCOPED_TRACE(withDescriptor ? "descriptor given" : "no descriptor");
                const int fd = withDescriptor ? ::open(HostPath("cut.gz").c_str(), O_RDONLY | O_CLOEXEC) : -1;
                InflateStream stream(withDescriptor ? gzdopen(fd, "rb") : gzopen(HostPath("cut.gz").c_str(), "rb"), fd);
                std::string read;
                char buffer[65536];
                int got;
                while ((got = stream.Read(buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(got));
                EXPECT_EQ(got, -1);
                EXPECT_FALSE(stream.Skip(1));
                EXPECT_EQ(read, bytes.substr(0, read.size()));
            }
        }
        // The whole stream still ends cleanly, either way.
        WriteHostFile("whole.gz", whole);
        for (const bool withDescriptor : {false, true}) {
            const int fd = withDescriptor ? ::open(HostPath("whole.gz").c_str(), O_RDONLY | O_CLOEXEC) : -1;
            InflateStream stream(withDescriptor ? gzdopen(fd, "rb") : gzopen(HostPath("whole.gz").c_str(), "rb"), fd);
            EXPECT_EQ(ReadAll(stream, 65536), bytes);
            ASSERT_TRUE(stream.Rewind());
            EXPECT_EQ(ReadAll(stream, 4096), bytes);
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
    std::string compressed = zqtest::ReadHostFile(Compressed(bytes));
    compressed[compressed.size() - 6] ^= 0x5a;  // the CRC of the trailer
    WriteHostFile("damaged.gz", compressed);
    InflateStream stream(gzopen(HostPath("damaged.gz").c_str(), "rb"));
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
    std::string compressed = zqtest::ReadHostFile(Compressed(bytes));
    compressed[compressed.size() / 2] ^= 0x5a;
    WriteHostFile("damaged.gz", compressed);
    InflateStream stream(gzopen(HostPath("damaged.gz").c_str(), "rb"));
    std::string read;  // up to the block the check failed in
    char buffer[4096];
    int got;
    while ((got = stream.Read(buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ(got, -1);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), -1);
    EXPECT_FALSE(stream.Skip(1));
}

}  // namespace
