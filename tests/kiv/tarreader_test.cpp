#include "kiv/tarreader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kiv/kivresult.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

// A fixture archive as a path text of drive Z:, the host's own root.
std::string Fixture(const std::string& name) { return std::string("Z:") + ZQ_TEST_DATA_DIR "/kiv/payload/" + name; }

struct Seen {
    std::string name;
    char type;
    int64_t size;
    uint32_t mode;
    std::string data;  // what Read gave
    bool operator==(const Seen&) const = default;
};

// Walks the reader to its end or first failure, reading every entry's data
// when readData is set; the entries and the final code.
int Walk(TarReader& reader, std::vector<Seen>& seen, bool readData = true) {
    TarEntry entry;
    for (;;) {
        const int code = reader.NextEntry(entry);
        if (code != KIV_ERR_OK) return code;
        Seen one{entry.GetName(), entry.GetType(), entry.GetSize(), entry.GetMode(), ""};
        if (readData) {
            char block[700];
            int got;
            while ((got = entry.Read(block, sizeof block)) > 0) one.data.append(block, static_cast<size_t>(got));
            if (got < 0) one.data += "<read error>";
        }
        seen.push_back(one);
    }
}

std::vector<std::string> Names(const std::vector<Seen>& seen) {
    std::vector<std::string> names;
    for (const Seen& one : seen) names.push_back(one.name);
    return names;
}

class TarReaderTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
};

TEST(ParseOctalTest, ReadsDigitsSkipsBlanksAndRefusesTheRest) {
    struct Row {
        const char* name;
        std::string field;
        int length;
        int64_t value;
    };
    const Row rows[] = {
        {"blank, digits, blanks", " 644   ", 7, 420},
        {"leading zeros, NUL", std::string("0000644\0", 8), 8, 420},
        {"eight digits without NUL", "00000644", 8, 420},
        {"the whole length counts", "12345670", 8, 012345670},
        {"blanks between digits", "6 4 4", 5, 420},
        {"NUL ends the field", std::string("1\0" "7", 3), 3, 1},
        {"only the length is read", "6449", 3, 420},
        {"empty", std::string("\0", 1), 1, 0},
        {"blanks only", "    ", 4, 0},
        {"size of 8 GiB less one", std::string("77777777777\0", 12), 12, 8589934591},
        {"twelve digits, no NUL", "777777777777", 12, 68719476735},
        {"not octal", "0000009", 7, -1},
        {"a sign", "-0000001", 8, -1},
        {"a letter", "00000x1", 7, -1},
        {"base-256 form", std::string("\x80\0\0\0\0\0\0\0\0\0\0\x01", 12), 12, -1},
        {"beyond 64 bits", std::string(30, '7'), 30, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseOctal(row.field.data(), row.length), row.value);
    }
    EXPECT_EQ(ParseOctal(nullptr, 8), -1);
}

TEST(TarHeaderChecksumTest, CountsTheChecksumFieldAsBlanksAndBytesUnsigned) {
    unsigned char block[512] = {};
    EXPECT_EQ(TarHeaderChecksum(block), 8 * ' ');
    block[148] = 0xFF;  // inside the field: still a blank
    block[0] = 0xFF;    // outside: 255, never -1
    EXPECT_EQ(TarHeaderChecksum(block), 8 * ' ' + 255);
}

const std::vector<Seen> kSimple = {
    {"doc/", '5', 0, 0755, ""},
    {"doc/a.txt", '0', 6, 0644, "alpha\n"},
    {"bin/", '5', 0, 0755, ""},
    {"bin/run", '0', 1700, 0755, ""},  // data checked below
    {"empty", '0', 0, 0644, ""},
    {"b513", '0', 513, 0644, std::string(513, 'x')},
};

std::vector<Seen> WithRun(std::vector<Seen> seen) {
    std::string run;
    char line[32];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(line, sizeof line, "line %04d of run\n", i);
        run += line;
    }
    seen[3].data = run;
    return seen;
}

TEST_F(TarReaderTest, WalksAnArchiveAndWalksItAgainAfterRewind) {
    for (const char* name : {"simple.tar.gz"}) {
        SCOPED_TRACE(name);
        TarReader reader(Fixture(name).c_str());
        ASSERT_EQ(reader.GetLastError(), 0);
        std::vector<Seen> seen;
        EXPECT_EQ(Walk(reader, seen), KIV_ERR_EOF);
        EXPECT_EQ(seen, WithRun(kSimple));
        // The end is not stored: the reader can start again.
        EXPECT_EQ(reader.GetLastError(), 0);
        EXPECT_EQ(reader.NextEntry(*std::make_unique<TarEntry>()), KIV_ERR_EOF);
        ASSERT_EQ(reader.Rewind(), 0);
        // Data left unread is skipped.
        std::vector<Seen> again;
        EXPECT_EQ(Walk(reader, again, false), KIV_ERR_EOF);
        EXPECT_EQ(Names(again), Names(kSimple));
    }
}

TEST_F(TarReaderTest, PartlyReadDataIsSkipped) {
    TarReader reader(Fixture("simple.tar.gz").c_str());
    TarEntry entry;
    std::vector<std::string> names;
    char byte;
    while (reader.NextEntry(entry) == 0) {
        names.push_back(entry.GetName());
        EXPECT_EQ(entry.Read(&byte, 1), entry.GetSize() > 0 ? 1 : 0);
    }
    EXPECT_EQ(names, Names(kSimple));
}

// Each fixture: the entries handed out before the end or the failure, the
// final code, and whether that code is stored (a stored code repeats on
// every later call, Rewind included).
TEST_F(TarReaderTest, FixturesEndAsTheyShould) {
    struct Row {
        const char* file;
        std::vector<std::string> names;
        int code;
        bool stored;
    };
    const std::string longName(150, 'n');
    const std::vector<std::string> simpleNames = Names(kSimple);
    const Row rows[] = {
        {"empty.tar.gz", {}, KIV_ERR_EOF, false},
        {"longname.tar.gz", {longName}, KIV_ERR_EOF, false},
        {"longname-two.tar.gz", {"first-name"}, KIV_ERR_EOF, false},
        {"symlink.tar.gz", {"link"}, KIV_ERR_EOF, false},
        {"typenul.tar.gz", {"old.txt"}, KIV_ERR_EOF, false},
        {"inside.tar.gz", {"a/../b.txt", "./c.txt", "d\xC3\xA4.txt"}, KIV_ERR_EOF, false},
        {"dotdot.tar.gz", {"ok.txt"}, KIV_ERR_CORRUPT, true},
        {"dotdot-deep.tar.gz", {"ok.txt"}, KIV_ERR_CORRUPT, true},
        {"absolute.tar.gz", {"ok.txt"}, KIV_ERR_CORRUPT, true},
        {"backslash-root.tar.gz", {"ok.txt"}, KIV_ERR_CORRUPT, true},
        {"drive.tar.gz", {"ok.txt"}, KIV_ERR_CORRUPT, true},
        {"badutf8.tar.gz", {"ok.txt"}, KIV_ERR_CORRUPT, true},
        {"control.tar.gz", {"ok.txt"}, KIV_ERR_CORRUPT, true},
        {"badchecksum.tar.gz", {"doc/"}, KIV_ERR_CORRUPT, true},
        {"badoctal.tar.gz", {"doc/"}, KIV_ERR_CORRUPT, true},
        {"negativesize.tar.gz", {"doc/"}, KIV_ERR_CORRUPT, true},
        {"signedsum.tar.gz", {}, KIV_ERR_CORRUPT, true},
        {"longname-toolong.tar.gz", {}, KIV_ERR_CORRUPT, true},
        {"longname-chain.tar.gz", {}, KIV_ERR_CORRUPT, true},
        // The entry claims 8 GiB the stream does not hold.
        {"hugesize.tar.gz", {"doc/", "doc/a.txt"}, KIV_ERR_IO, true},
        {"noend.tar.gz", simpleNames, KIV_ERR_IO, true},
        {"longname-last.tar.gz", {"f.txt"}, KIV_ERR_EOF, true},
        {"missing.tar.gz", {}, KIV_ERR_IO, true},
        // An uncompressed archive is no payload.
        {"simple.tar", {}, KIV_ERR_IO, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        TarReader reader(Fixture(row.file).c_str());
        std::vector<Seen> seen;
        EXPECT_EQ(Walk(reader, seen), row.code);
        EXPECT_EQ(Names(seen), row.names);
        EXPECT_EQ(reader.GetLastError(), row.stored ? row.code : 0);
        if (row.stored) {
            TarEntry entry;
            EXPECT_EQ(reader.NextEntry(entry), row.code);
            EXPECT_EQ(reader.Rewind(), row.code);
        }
    }
}

TEST_F(TarReaderTest, EntriesCarryTheirLinkNameAndType) {
    TarReader reader(Fixture("symlink.tar.gz").c_str());
    TarEntry entry;
    ASSERT_EQ(reader.NextEntry(entry), 0);
    EXPECT_TRUE(entry.IsSymlink());
    EXPECT_FALSE(entry.IsFile());
    EXPECT_STREQ(entry.GetLinkName(), "target");

    TarReader old(Fixture("typenul.tar.gz").c_str());
    ASSERT_EQ(old.NextEntry(entry), 0);
    // An old-style file is handed on as what it is: not a regular file.
    EXPECT_EQ(entry.GetType(), '\0');
    EXPECT_FALSE(entry.IsFile());
    EXPECT_FALSE(entry.IsDirectory());
}

// A damaged or cut stream never passes for a complete archive: the walk
// ends with a failure, and no entry's data is longer than it claims.
TEST_F(TarReaderTest, DamagedStreamsFail) {
    for (const char* file : {"truncated.tar.gz", "damaged.tar.gz"}) {
        SCOPED_TRACE(file);
        TarReader reader(Fixture(file).c_str());
        std::vector<Seen> seen;
        const int code = Walk(reader, seen);
        EXPECT_TRUE(code == KIV_ERR_IO || code == KIV_ERR_CORRUPT) << code;
        EXPECT_EQ(reader.GetLastError(), code);
        for (const Seen& one : seen) {
            EXPECT_LE(static_cast<int64_t>(one.data.size()), one.size) << one.name;
        }
    }
}

// The archive's end block is not the stream's end: what follows the last
// gzip member (a cut member, garbage, zeros) fails the walk at its end,
// while a second whole member is part of the stream.
TEST_F(TarReaderTest, WhatFollowsTheStreamIsChecked) {
    const std::string simple = zqtest::ReadHostFile(std::string(ZQ_TEST_DATA_DIR) + "/kiv/payload/simple.tar.gz");
    const std::string empty = zqtest::ReadHostFile(std::string(ZQ_TEST_DATA_DIR) + "/kiv/payload/empty.tar.gz");
    const struct Row {
        const char* name;
        std::string file;
        bool whole;
    } rows[] = {
        {"a second member", simple + empty, true},
        {"a cut member", simple + empty.substr(0, empty.size() - 1), false},
        {"garbage", simple + "garbage", false},
        {"zeros", simple + std::string(512, '\0'), false},
        {"its trailer cut", simple.substr(0, simple.size() - 1), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("archive.tar.gz", row.file);
        TarReader reader(("Z:" + HostPath("archive.tar.gz")).c_str());
        std::vector<Seen> seen;
        const int code = Walk(reader, seen);
        if (row.whole) {
            EXPECT_EQ(code, KIV_ERR_EOF);
            EXPECT_EQ(seen, WithRun(kSimple));
        } else {
            // The archive fits one inflated block, whose bytes the failure
            // withholds: no entry, or all of them with a failed end.
            EXPECT_TRUE(code == KIV_ERR_IO || code == KIV_ERR_CORRUPT) << code;
            EXPECT_EQ(reader.GetLastError(), code);
        }
    }
}

TEST_F(TarReaderTest, ReaderWithoutStream) {
    TarReader reader;
    TarEntry entry;
    EXPECT_EQ(reader.NextEntry(entry), KIV_ERR_IO);
    EXPECT_EQ(reader.GetLastError(), KIV_ERR_IO);
    TarReader bad(-1);
    EXPECT_EQ(bad.GetLastError(), KIV_ERR_IO);
}

}  // namespace
