#include "support/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Encodes through the codec into a generous buffer; "<fail>" on -1.
std::string Encode(const std::string& text) {
    // Holds 4095 characters and the NUL, so texts of up to 3069 bytes fit: 1023 groups of four
    // characters are 4092.
    char out[4096];
    if (Base64EncodeString(text.c_str(), out, sizeof out) != 0) {
        return "<fail>";
    }
    return out;
}

std::string Decode(const std::string& text) {
    char out[4096];
    if (Base64DecodeString(text.c_str(), out, sizeof out) != 0) {
        return "<fail>";
    }
    // The array is read as a C string, so whatever follows a decoded NUL is lost here. Bytes after
    // a NUL are checked through the file functions instead.
    return out;
}

// OpenSSL's encoder, an implementation independent of ours.
std::string ReferenceEncode(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends: 4 bytes give (4 + 2) / 3 * 4 + 1 = 9.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so the resize drops it; otherwise comparisons with C
    // strings would differ by one character.
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(Base64, Rfc4648TestVectors) {
    struct Row {
        const char* name;
        const char* text;
        const char* encoded;
    };
    // The rows cover each length of the last group. For "f", 0x66 is padded with four zero bits
    // and splits into 25 ('Z') and 32 ('g'); two '=' then fill the group.
    const Row rows[] = {
        {"empty", "", ""},
        {"one byte", "f", "Zg=="},
        {"two bytes", "fo", "Zm8="},
        {"three bytes", "foo", "Zm9v"},
        {"four bytes", "foob", "Zm9vYg=="},
        {"five bytes", "fooba", "Zm9vYmE="},
        {"six bytes", "foobar", "Zm9vYmFy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Encode(row.text), row.encoded);
        EXPECT_EQ(Decode(row.encoded), row.text);
    }
}

TEST(Base64, EveryShortInputAgreesWithAnIndependentEncoder) {
    // Every one- and two-byte text, and three-byte texts whose last byte runs
    // through all values for a spread of leading pairs (a NUL cannot be part
    // of a text, so byte values start at 1).
    std::string text;
    for (int b0 = 1; b0 < 256; ++b0) {
        text.assign(1, static_cast<char>(b0));
        ASSERT_EQ(Encode(text), ReferenceEncode(text)) << "byte " << b0;
        // Decoding starts from the reference text, not from Encode's result, so a decoder that
        // merely undoes a faulty encoder fails here.
        ASSERT_EQ(Decode(ReferenceEncode(text)), text) << "byte " << b0;
        for (int b1 = 1; b1 < 256; ++b1) {
            text.assign({static_cast<char>(b0), static_cast<char>(b1)});
            ASSERT_EQ(Encode(text), ReferenceEncode(text)) << b0 << "," << b1;
            ASSERT_EQ(Decode(ReferenceEncode(text)), text) << b0 << "," << b1;
        }
    }
    // The steps leave 15 first bytes and 37 second bytes, so 15 * 37 * 255 = 141525 texts run
    // instead of more than 16 million.
    for (int b0 = 1; b0 < 256; b0 += 17) {
        for (int b1 = 1; b1 < 256; b1 += 7) {
            for (int b2 = 1; b2 < 256; ++b2) {
                text.assign({static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2)});
                ASSERT_EQ(Encode(text), ReferenceEncode(text)) << b0 << "," << b1 << "," << b2;
                ASSERT_EQ(Decode(ReferenceEncode(text)), text) << b0 << "," << b1 << "," << b2;
            }
        }
    }
}

TEST(Base64, CharacterValues) {
    // The round trip alone would accept two symbols swapped in both directions. The fixed checks
    // after it pin the start of each run of the alphabet.
    for (int value = 0; value < 64; ++value) {
        const char c = Base64EncodeChar(value);
        EXPECT_EQ(Base64DecodeChar(c), value) << "value " << value;
    }
    EXPECT_EQ(Base64EncodeChar(0), 'A');
    EXPECT_EQ(Base64EncodeChar(26), 'a');
    EXPECT_EQ(Base64EncodeChar(52), '0');
    EXPECT_EQ(Base64EncodeChar(62), '+');
    EXPECT_EQ(Base64EncodeChar(63), '/');
    // Values outside 0 to 63 give '-', which is not in this alphabet and so cannot be mistaken for
    // a digit.
    EXPECT_EQ(Base64EncodeChar(64), '-');
    EXPECT_EQ(Base64EncodeChar(255), '-');
    EXPECT_EQ(Base64EncodeChar(-1), '-');
    // '@', '[', '`' and '{' are the direct neighbours of A-Z and a-z, where a range test that is
    // off by one would show. The value 45 is also that of 't' (26 + 19), so a caller cannot tell a
    // stray character by the result.
    for (int c : std::initializer_list<int>{'=', '-', '_', ' ', '\n', '\0', '@', '[', '`', '{', 0x80, 0xff, -1}) {
        EXPECT_EQ(Base64DecodeChar(c), 45) << "character " << c;
    }
}

TEST(Base64, DecodingOddTexts) {
    struct Row {
        const char* name;
        const char* encoded;
        std::string decoded;
    };
    // "QU*D" reads as 16, 20, 45, 3, whose 24 bits are 0x41 0x4b 0x43, "AKC". "Q===" gives 'B'
    // because its first '=' stands in second place and counts as 45; only the next one ends
    // decoding. The literal "foo\xb6" "ar" is split because a hex escape would otherwise take in
    // the 'a'.
    const Row rows[] = {
        // Padding is optional: the end of the text ends a group the same way.
        {"unpadded two-character group", "Zg", "f"},
        {"unpadded three-character group", "Zm8", "fo"},
        {"unpadded after full groups", "Zm9vYg", "foob"},
        {"unpadded five bytes", "Zm9vYmE", "fooba"},
        {"lone last character gives nothing", "Zm9vY", "foo"},
        {"lone trailing line feed gives nothing", "Zm9vYmFy\n", "foobar"},
        // The first '=' in the third or fourth place ends decoding.
        {"groups after '==' ignored", "Zg==Zm9v", "f"},
        {"groups after '=' ignored", "Zm8=Zm9v", "fo"},
        {"third '=' after one byte", "Q===", "B"},
        // Outside the alphabet means the value 45 ('t'), and decoding goes on.
        {"stray character decodes as 't'", "QU*D", "AKC"},
        {"same text with 't'", "QUtD", "AKC"},
        {"stray character mid text", "Zm9v*mFy", "foo\xb6" "ar"},
        {"blank is not skipped", "Zm9v YmFy", "foo\xb5\x89\x85"},
        {"'=' leading a group is a stray character", "=Zm9", "\xb5\x99\xbd"},
        {"'=' in second place is a stray character", "QUJDQ=", "ABCB"},
        // The result is text: a decoded NUL ends it.
        {"decoded NUL ends the text", "QQBC", "A"},
        {"all NUL", "AAAA", ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Decode(row.encoded), row.decoded);
    }
}

// A buffer of size n takes a result of n - 1 characters; one more gives -1
// and the buffer keeps what it held.
TEST(Base64, ResultMustFitTheBuffer) {
    struct Row {
        const char* name;
        // Encoder and decoder share this signature, so one table drives both through the same size
        // checks.
        int (*convert)(const char*, char*, int);
        const char* input;
        const char* output;
    };
    // In the row cut at NUL, "AGFy" decodes to a NUL, 'a' and 'r'. Four bytes of buffer are
    // enough, so the room needed is that of the text up to the NUL, not of the six decoded bytes.
    const Row rows[] = {
        {"encode", Base64EncodeString, "foobar", "Zm9vYmFy"},
        {"encode with padding", Base64EncodeString, "fooba", "Zm9vYmE="},
        {"decode", Base64DecodeString, "Zm9vYmFy", "foobar"},
        {"decode cut at NUL", Base64DecodeString, "Zm9vAGFy", "foo"},
        {"encode empty", Base64EncodeString, "", ""},
        {"decode empty", Base64DecodeString, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int length = static_cast<int>(std::strlen(row.output));
        char buffer[32];

        std::memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(row.convert(row.input, buffer, length + 1), 0);
        EXPECT_STREQ(buffer, row.output);
        // The NUL stands at buffer[length], so this is the first byte past the size that was
        // passed in.
        EXPECT_EQ(buffer[length + 1], '#') << "wrote past the result";

        std::memset(buffer, '#', sizeof buffer);
        // For the empty rows the size is 0 here: even an empty result needs one byte for its NUL.
        EXPECT_EQ(row.convert(row.input, buffer, length), -1);
        // The explicit length compares the whole array, including bytes that a C string comparison
        // would not reach.
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));

        EXPECT_EQ(row.convert(row.input, buffer, 0), -1);
        EXPECT_EQ(row.convert(row.input, buffer, -5), -1);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    }
}

TEST(Base64, NullArgumentsAreRefused) {
    char buffer[16] = "untouched";
    EXPECT_EQ(Base64EncodeString(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(Base64DecodeString(nullptr, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(Base64EncodeString("f", nullptr, 16), -1);
    EXPECT_EQ(Base64DecodeString("Zg==", nullptr, 16), -1);
}

TEST(Base64, LongTextRoundTrips) {
    // The HTTP client encodes into 1024 bytes: 765 text bytes are 1020
    // characters and still fit; 766 need 1024 and do not.
    std::string text;
    // Produces '!' to 'z' (33 to 122), so the text holds no NUL that would end it early.
    for (int i = 0; i < 765; ++i) {
        text += static_cast<char>('!' + i % 90);
    }
    char encoded[1024];
    ASSERT_EQ(Base64EncodeString(text.c_str(), encoded, sizeof encoded), 0);
    EXPECT_EQ(std::strlen(encoded), 1020u);
    EXPECT_EQ(encoded, ReferenceEncode(text));
    char decoded[1024];
    ASSERT_EQ(Base64DecodeString(encoded, decoded, sizeof decoded), 0);
    EXPECT_EQ(decoded, text);

    // One more byte starts a 256th group, and 1024 characters plus the NUL exceed the buffer by
    // one.
    text += 'x';
    EXPECT_EQ(Base64EncodeString(text.c_str(), encoded, sizeof encoded), -1);
}

// Each test gets its own machine; the helpers take paths relative to C:\.
class Base64File : public zqtest::SystemRootTest {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // directories.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    void WriteFile(const char* relative, const std::string& bytes) const {
        WriteHostFile(std::string("drive_c/") + relative, bytes);
    }
    std::string ReadFile(const char* relative) const {
        return zqtest::ReadHostFile(HostPath(std::string("drive_c/") + relative));
    }
};

TEST_F(Base64File, EncodesEveryByteOfAFile) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* encoded;
    };
    // The row with NUL bytes gives its length explicitly, because a plain literal would end at its
    // first byte. Its four bytes 00 61 00 00 need a second group with two '='.
    const Row rows[] = {
        {"empty file", "", ""},
        {"RFC 4648 text", "foobar", "Zm9vYmFy"},
        {"NUL bytes are data", std::string("\0a\0\0", 4), "AGEAAA=="},
        {"high bytes", "\xff\xfe\x80", "//6A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile("data.bin", row.bytes);
        char out[64];
        std::memset(out, '#', sizeof out);
        ASSERT_EQ(Base64EncodeFile("C:\\data.bin", out, sizeof out), 0);
        EXPECT_STREQ(out, row.encoded);
    }
}

TEST_F(Base64File, LargeFileEncodesLikeTheReference) {
    std::string bytes;
    // The largest product, 99999 * 7919, is below 2^31, so the int arithmetic does not overflow.
    // The 100000 bytes include NULs and encode to 133336 characters.
    for (int i = 0; i < 100000; ++i) {
        bytes += static_cast<char>((i * 7919) >> 3);
    }
    WriteFile("big.bin", bytes);
    const std::string expected = ReferenceEncode(bytes);
    std::string out(expected.size() + 1, '#');
    ASSERT_EQ(Base64EncodeFile("C:\\big.bin", out.data(), static_cast<int>(out.size())), 0);
    // c_str() ends at the NUL the codec wrote, while out itself also counts that byte and would
    // never equal the expected text.
    EXPECT_EQ(out.c_str(), expected);
    // One character less of room and it does not fit.
    std::string small(expected.size(), '#');
    EXPECT_EQ(Base64EncodeFile("C:\\big.bin", small.data(), static_cast<int>(small.size())), -1);
    EXPECT_EQ(small, std::string(expected.size(), '#'));
}

TEST_F(Base64File, EncodeFailures) {
    WriteFile("six.bin", "foobar");
    char out[16] = "untouched";
    EXPECT_EQ(Base64EncodeFile("C:\\missing.bin", out, sizeof out), -1);
    EXPECT_EQ(Base64EncodeFile("C:\\Windows", out, sizeof out), -1) << "a directory is not a file";
    EXPECT_EQ(Base64EncodeFile("C:\\six.bin", out, 8), -1) << "eight characters need nine bytes";
    EXPECT_EQ(Base64EncodeFile(nullptr, out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");
    // The same file and buffer succeed with one byte more, so the refusal at 8 was due to the size
    // alone.
    EXPECT_EQ(Base64EncodeFile("C:\\six.bin", out, 9), 0);
    EXPECT_STREQ(out, "Zm9vYmFy");
}

TEST_F(Base64File, DecodesEveryByteToAFile) {
    struct Row {
        const char* name;
        const char* encoded;
        std::string bytes;
    };
    // Unlike Base64DecodeString, a decoded NUL does not end the output here: "AAAA" writes three
    // zero bytes, where the text form gives "".
    const Row rows[] = {
        {"padded", "Zm9vYg==", "foob"},
        {"unpadded, length a multiple of four", "Zm9vYmFy", "foobar"},
        {"unpadded short group", "Zm9vYmE", "fooba"},
        {"NUL bytes are written", "AGEAAA==", std::string("\0a\0\0", 4)},
        {"all NUL", "AAAA", std::string(3, '\0')},
        {"stops at the first '='", "Zg==Zm9v", "f"},
        {"empty text empties the file", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A longer file already there must be emptied, not overwritten in part.
        WriteFile("out.bin", std::string(100, 'x'));
        ASSERT_EQ(Base64DecodeToFile(row.encoded, "C:\\out.bin"), 0);
        EXPECT_EQ(ReadFile("out.bin"), row.bytes);
    }
}

TEST_F(Base64File, DecodeToFileRoundTripsThroughEncodeFile) {
    std::string bytes;
    // 251 is not a multiple of 3, so over 753 bytes each value from 0 to 250 falls on each of the
    // three places in a group.
    for (int i = 0; i < 3000; ++i) {
        bytes += static_cast<char>(i % 251);
    }
    const std::string encoded = ReferenceEncode(bytes);
    // The target directory must already exist, since decoding does not create one (see
    // DecodeToFileFailures). The path also covers a blank in a name.
    ASSERT_EQ(Base64DecodeToFile(encoded.c_str(), "C:\\Program Files\\round.bin"), 0);
    EXPECT_EQ(ReadFile("Program Files/round.bin"), bytes);
    std::string out(encoded.size() + 1, '#');
    ASSERT_EQ(Base64EncodeFile("C:\\Program Files\\round.bin", out.data(), static_cast<int>(out.size())), 0);
    EXPECT_EQ(out.c_str(), encoded);
}

TEST_F(Base64File, DecodeToFileFailures) {
    EXPECT_EQ(Base64DecodeToFile("Zm9v", "C:\\no such dir\\out.bin"), -1);
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/no such dir")));
    EXPECT_EQ(Base64DecodeToFile("Zm9v", "C:\\Windows"), -1) << "a directory cannot be written";
    EXPECT_EQ(Base64DecodeToFile(nullptr, "C:\\out.bin"), -1);
    EXPECT_EQ(Base64DecodeToFile("Zm9v", nullptr), -1);
    // The refused calls must leave no empty file behind: a null text has to be noticed before the
    // target is created.
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/out.bin")));
}

}  // namespace
