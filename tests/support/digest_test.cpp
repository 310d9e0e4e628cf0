/*
 * Checks the SHA-1 and MD5 digest classes through the same calls: Update adds bytes, HexDigest
 * returns the result as text. Published vectors fix the values, a long message cut into many block
 * sizes shows that the caller's blocks do not matter, and the sha1sum program confirms the digest
 * of a file. The tests also settle what happens with unusable blocks and with updates made after
 * the digest was taken.
 */
#include "support/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

template <class Digest>
std::string DigestOf(const std::string& bytes) {
    // A new object for each message, since one that has given its digest takes no further bytes.
    Digest digest;
    digest.Update(bytes.data(), static_cast<int>(bytes.size()));
    return digest.HexDigest().GetString();
}

// Feeds bytes in blocks of blockSize, the last one shorter.
template <class Digest>
std::string DigestInBlocks(const std::string& bytes, size_t blockSize) {
    Digest digest;
    // blockSize must not be 0, or the loop would not advance. Ten bytes in blocks of 4 are fed as
    // 4, 4 and 2; an empty message makes no Update call at all.
    for (size_t at = 0; at < bytes.size(); at += blockSize) {
        const size_t n = std::min(blockSize, bytes.size() - at);
        digest.Update(bytes.data() + at, static_cast<int>(n));
    }
    return digest.HexDigest().GetString();
}

struct Vector {
    const char* name;
    std::string message;
    const char* hex;
};

const std::string kMillionAs(1000000, 'a');

TEST(SHA1Digest, Fips180Vectors) {
    // The 448-bit message is 56 bytes. Padding adds at least 9 more, a marker byte and the 8-byte
    // length, which makes 65 and forces a second 64-byte block.
    const Vector rows[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a million a", kMillionAs, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Leading zero digits are kept.
        {"leading zero byte", "zq144", "003b352f956967ffc2c0a283a3d78f58ded96c40"},
    };
    for (const Vector& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DigestOf<SHA1Digest>(row.message), row.hex);
    }
}

TEST(MD5Digest, Rfc1321Vectors) {
    // The 62 letters and digits spill into a second block through padding alone, while the eighty
    // digits fill one block and leave 16 bytes over.
    const Vector rows[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"alphanumerics", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"eighty digits",
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"leading zero byte", "zq211", "00b73473563f8e851163382befe5190e"},
    };
    for (const Vector& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DigestOf<MD5Digest>(row.message), row.hex);
    }
}

// Block boundaries of the caller must not matter, including blocks that
// straddle the algorithms' own 64-byte blocks.
TEST(Digests, LargeInputInBlocks) {
    // 63, 64 and 65 lie around the algorithms' block size, 65537 does not fit in 16 bits, and the
    // last size feeds the whole message in one call.
    const size_t sizes[] = {1, 3, 63, 64, 65, 256, 1000, 1024, 4096, 65537, 1000000};
    for (size_t blockSize : sizes) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        EXPECT_EQ(DigestInBlocks<SHA1Digest>(kMillionAs, blockSize),
                  "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
        EXPECT_EQ(DigestInBlocks<MD5Digest>(kMillionAs, blockSize),
                  "7707d6ae4e027c70eea2a935c2296f21");
    }
}

TEST(Digests, NullOrNonPositiveBlocksAddNothing) {
    SHA1Digest sha1;
    MD5Digest md5;
    const char* abc = "abc";
    // "abc" is split around the ignored calls, so a call that added bytes, reset the state or
    // ended the digest would change the result.
    sha1.Update(abc, 2);
    md5.Update(abc, 2);
    sha1.Update(nullptr, 5);
    md5.Update(nullptr, 5);
    sha1.Update(abc, -1);
    md5.Update(abc, -1);
    sha1.Update(abc, 0);
    md5.Update(abc, 0);
    sha1.Update(abc + 2, 1);
    md5.Update(abc + 2, 1);
    EXPECT_EQ(std::string(sha1.HexDigest()), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(std::string(md5.HexDigest()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digests, DigestIsTakenOnce) {
    SHA1Digest sha1;
    MD5Digest md5;
    EXPECT_TRUE(sha1.IsValid());
    EXPECT_TRUE(md5.IsValid());
    sha1.Update("abc", 3);
    md5.Update("abc", 3);
    // The first HexDigest call ends the computation. Later calls must return the same text instead
    // of finishing the hash a second time.
    const std::string first(sha1.HexDigest());
    const std::string firstMd5(md5.HexDigest());
    // Later blocks cannot change a digest already handed out.
    sha1.Update("more", 4);
    md5.Update("more", 4);
    EXPECT_EQ(std::string(sha1.HexDigest()), first);
    EXPECT_EQ(std::string(md5.HexDigest()), firstMd5);
    // Pins the value itself, as two equal but wrong digests would pass the comparisons before it.
    EXPECT_EQ(first, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Each test gets its own machine.
class FileDigest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
};

// sha1sum's digest of a host file, or "" when it could not be run.
std::string Sha1sumOf(const std::string& hostPath) {
    // The path comes from mkdtemp and our own names; quoting keeps the shell
    // from reading anything in it.
    if (hostPath.find('\'') != std::string::npos) {
        // A single quote in the path would close the quoting in the command, so such a path is
        // refused and not run.
        return "";
    }
    // The "--" ends the options, so a path that begins with '-' is still taken as a file name.
    const std::string command = "sha1sum -b -- '" + hostPath + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "";
    }
    char line[256] = "";
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose stands first so that it runs even when no line was read; it waits for the program and
    // gives its exit status.
    if (pclose(pipe) != 0 || !got) {
        return "";
    }
    // The digest ends at the first blank; the file name after it is dropped.
    return std::string(line, std::strcspn(line, " "));
}

// The way package checks digest a file: blocks of 256 bytes until the end.
TEST_F(FileDigest, FileReadInBlocksMatchesSha1sum) {
    std::string bytes;
    unsigned state = 12345;
    for (int i = 0; i < 1000003; ++i) {
        // Unsigned arithmetic wraps by definition, so each run produces the same bytes. The top
        // byte is used because the low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    WriteHostFile("drive_c/payload.bin", bytes);
    const std::string host = HostPath("drive_c/payload.bin");

    SHA1Digest digest;
    std::ifstream in(host, std::ios::binary);
    char block[256];
    // The last read gets only 67 bytes (1000003 - 3906 * 256) and fails, but gcount is still above
    // 0, so the rest is digested. The next read gets nothing and ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        digest.Update(block, static_cast<int>(in.gcount()));
    }
    const std::string ours(digest.HexDigest());

    const std::string theirs = Sha1sumOf(host);
    // Sha1sumOf returns "" when it fails, so this check reports a tool that did not run instead of
    // a digest mismatch.
    ASSERT_EQ(theirs.size(), 40u) << "sha1sum did not run";
    EXPECT_EQ(ours, theirs);
}

}  // namespace
