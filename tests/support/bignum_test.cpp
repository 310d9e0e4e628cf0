/*
 * Checks BigNum's text, byte and stream forms, its arithmetic, its bit operations and its
 * primality test. Most tests build a table whose results are computed while the table is being
 * filled, then compare the hexadecimal text of each row with a fixed value. Validity is checked
 * apart from the value, because a failed operation also reads as 0. Primality is compared both
 * with known numbers and with OpenSSL's own test.
 */
#include "support/bignum.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/randomgenerator.h"

namespace {

// The text is lower case, without leading zeros, and has a '-' for negative numbers. An invalid
// number also reads "0", so tests that care about failure must ask IsValid as well.
std::string Hex(const BigNum& n) { return n.ToHex().GetString(); }

// Takes hexadecimal digits, whereas BigNum(int) takes a value: H("10") is sixteen, BigNum(10) is
// ten.
BigNum H(const char* hex) { return BigNum(hex); }

TEST(BigNum, ReadsHexadecimalText) {
    struct Row {
        const char* name;
        const char* text;
        const char* hex;
    };
    // Reading skips leading blanks and then takes digits up to the first other character. In
    // "0x1F" the 0 is a digit and the x ends the number; in "-5" no digit comes first, so the
    // result is 0.
    const Row rows[] = {
        {"null", nullptr, "0"},
        {"empty", "", "0"},
        {"mixed case", "aBcDeF", "abcdef"},
        {"leading blanks", " \t\r\n\v\f1f", "1f"},
        {"stops at the first non-digit", "12g34", "12"},
        {"stops at a blank", "ff ff", "ff"},
        {"no prefix: 0x reads as 0", "0x1F", "0"},
        {"no sign", "-5", "0"},
        {"leading zero digits", "000a", "a"},
        {"more than one word",
         "123456789abcdef0123456789ABCDEF0123456789abcdef0fedcba9876543210",
         "123456789abcdef0123456789abcdef0123456789abcdef0fedcba9876543210"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BigNum n(row.text);
        EXPECT_EQ(Hex(n), row.hex);
        // Text without usable digits, even a null pointer, is no failure: the result is an
        // ordinary 0, so a caller cannot detect bad input through IsValid.
        EXPECT_TRUE(n.IsValid());
    }
}

TEST(BigNum, TextForms) {
    struct Row {
        const char* name;
        BigNum value;
        const char* hex;
        const char* decimal;
    };
    // Digits are not padded to whole bytes: ten is "a", not "0a". A negative number is its
    // magnitude with a sign, not a two's complement form.
    const Row rows[] = {
        {"zero", BigNum(), "0", "0"},
        {"ten", BigNum(10), "a", "10"},
        {"255", BigNum(255), "ff", "255"},
        {"256", BigNum(256), "100", "256"},
        {"4096: odd digit count", BigNum(4096), "1000", "4096"},
        {"2^160", BigNumTwoTo160(), "10000000000000000000000000000000000000000",
         "1461501637330902918203684832716283019655932542976"},
        {"negative", BigNum(-26), "-1a", "-26"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Hex(row.value), row.hex);
        EXPECT_STREQ(row.value.ToDecimal().GetString(), row.decimal);
    }
}

TEST(BigNum, ArithmeticKeepsOpenSslSemantics) {
    struct Row {
        const char* name;
        BigNum result;
        const char* hex;
    };
    // 2^128 - 1, so adding 1 carries through every word, and its square is 2^256 - 2^129 + 1.
    const BigNum big = H("ffffffffffffffffffffffffffffffff");
    // Division and remainder fit together: -7 / 2 truncates to -3, and -7 % 3 is -1 because -2 * 3
    // - 1 = -7. Code that needs a remainder from 0 upward must adjust a negative result itself.
    const Row rows[] = {
        {"sum carries across words", big + BigNum(1), "100000000000000000000000000000000"},
        {"difference", BigNum(1000) - BigNum(1), "3e7"},
        {"negative difference", BigNum(1) - BigNum(3), "-2"},
        {"product", big * big, "fffffffffffffffffffffffffffffffe00000000000000000000000000000001"},
        {"quotient truncates", BigNum(7) / BigNum(2), "3"},
        {"negative quotient truncates toward zero", BigNum(-7) / BigNum(2), "-3"},
        {"remainder", BigNum(7) % BigNum(3), "1"},
        {"remainder takes the dividend's sign", BigNum(-7) % BigNum(3), "-1"},
        {"power", BigNum(3).Power(BigNum(5)), "f3"},
        {"power 0", BigNum(9).Power(BigNum(0)), "1"},
        {"power beyond a word", BigNum(2).Power(BigNum(200)), "100000000000000000000000000000000000000000000000000"},
        {"gcd", BigNum(12).Gcd(BigNum(18)), "6"},
        {"mod exp", BigNum(4).ModExp(BigNum(13), BigNum(497)), "1bd"},  // 445
        {"mod mul", BigNum(123456).ModMul(BigNum(654321), BigNum(1000)), "178"},  // 376
        {"mod inverse", BigNum(3).ModInverse(BigNum(7)), "5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Hex(row.result), row.hex);
        EXPECT_TRUE(row.result.IsValid());
    }
    const BigNum q = H("c773218c737ec8ee993b4f2ded30f48edace915f");
    const BigNum r = H("8bac1ab66410435cb7181f95b16ab97c92b341c0");
    // Checked by its defining property instead of a stored value: the inverse of r times r,
    // reduced by q, must be 1. The object is the number and the argument is the modulus.
    EXPECT_EQ(Hex(r.ModInverse(q).ModMul(r, q)), "1") << "the inverse of a number of several words";
}

// A refused step gives an invalid 0, and the failure travels through every
// later step, so a chain needs one test at its end.
TEST(BigNum, FailedStepsGiveAnInvalidZero) {
    struct Row {
        const char* name;
        BigNum result;
    };
    // An inverse needs a number without a common factor with the modulus, so 2 modulo 4 and 3
    // modulo 6 fail. In the mod exp row the exponent is the failed operand, so arguments count as
    // well as the object. The digest row matters because a valid 0 does have a digest; a failed
    // number must not yield that one.
    const Row rows[] = {
        {"division by 0", BigNum(7) / BigNum(0)},
        {"remainder by 0", BigNum(7) % BigNum(0)},
        {"mod exp with modulus 0", BigNum(2).ModExp(BigNum(3), BigNum(0))},
        {"mod mul with modulus 0", BigNum(2).ModMul(BigNum(3), BigNum(0))},
        {"no inverse: common factor", BigNum(2).ModInverse(BigNum(4))},
        {"no inverse: zero", BigNum(0).ModInverse(BigNum(7))},
        {"inverse with modulus 0", BigNum(3).ModInverse(BigNum(0))},
        {"failure travels through a sum", BigNum(3).ModInverse(BigNum(0)) + BigNum(1)},
        {"and through a mod exp", BigNum(2).ModExp(BigNum(3).ModInverse(BigNum(6)), BigNum(11))},
        {"and through a byte-wise operator", (BigNum(1) / BigNum(0)) | BigNum(1)},
        {"and through a shift", (BigNum(1) / BigNum(0)).ShiftLeft(3)},
        {"and through a copy", BigNum(BigNum(1) / BigNum(0))},
        {"and through a digest", (BigNum(1) / BigNum(0)).Sha1()},
        {"the explicit form", BigNum::Failed()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.result.IsValid());
        EXPECT_EQ(Hex(row.result), "0");
        // Equality looks at the value only, so comparing with 0 does not tell a failure from a
        // true zero.
        EXPECT_TRUE(row.result == BigNum(0));
    }
    // A failed compound assignment leaves the invalid 0 in the number.
    BigNum n(5);
    // The old value 5 is lost, so code that needs it after a failed step must keep a copy.
    n /= BigNum(0);
    EXPECT_FALSE(n.IsValid());
    // Assigning a good value makes the number usable again.
    n = BigNum(6);
    // Validity comes with the assigned value; the earlier failure does not stick to the variable.
    EXPECT_TRUE(n.IsValid());
    EXPECT_EQ(Hex(n + BigNum(1)), "7");
}

TEST(BigNum, ByteWiseOperatorsPadTheShorterOperandAtItsHighEnd) {
    struct Row {
        const char* name;
        BigNum result;
        const char* hex;
    };
    // Operands are lined up at their low ends: 0102 with 00ff gives 0002 for and, 01fd for xor,
    // 01ff for or. In the last row, lining up the high ends would make the leading ff bytes meet
    // and leave a far larger result.
    const Row rows[] = {
        {"and", H("0102") & H("ff"), "2"},
        {"xor", H("0102") ^ H("ff"), "1fd"},
        {"or", H("0102") | H("ff"), "1ff"},
        {"and, longer right", H("ff") & H("0102"), "2"},
        {"xor of equal numbers", H("abcdef") ^ H("abcdef"), "0"},
        {"zero operands", BigNum() | BigNum(), "0"},
        {"across words",
         H("ffffffffffffffff0000000000000000ff") & H("ff00000000000000ff"), "ff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Hex(row.result), row.hex);
    }
    BigNum n = H("f0");
    // The steps build on each other: f0 ^ ff = 0f, then 00f | 100 = 10f, then 10f & 1f0 = 100.
    const BigNum copy = (n ^= H("ff"));
    EXPECT_EQ(Hex(n), "f");
    EXPECT_EQ(Hex(copy), "f");
    n |= H("100");
    EXPECT_EQ(Hex(n), "10f");
    n &= H("1f0");
    EXPECT_EQ(Hex(n), "100");
}

TEST(BigNum, Shifts) {
    EXPECT_TRUE(BigNum(1).ShiftLeft(160) == BigNumTwoTo160());
    EXPECT_EQ(Hex(H("1234").ShiftRight(8)), "12");
    // Shifting out more bits than the number has gives a plain 0.
    EXPECT_EQ(Hex(H("1234").ShiftRight(100)), "0");
    EXPECT_EQ(Hex(H("1234").ShiftLeft(-1)), "0") << "a negative count gives 0";
    EXPECT_EQ(Hex(H("1234").ShiftRight(-1)), "0");

    BigNum n = H("1234");
    // For a negative count this is not the same as assigning the result of ShiftLeft, which would
    // store 0. Replacing one form with the other changes behaviour.
    EXPECT_EQ(Hex(n <<= -1), "1234") << "the compound form leaves the value";
    EXPECT_EQ(Hex(n >>= -5), "1234");
    EXPECT_EQ(Hex(n <<= 4), "12340");
    EXPECT_EQ(Hex(n), "12340");
    EXPECT_EQ(Hex(n >>= 8), "123");
}

TEST(BigNum, CompoundAssignmentsStoreAndReturnACopy) {
    BigNum n(10);
    // The steps run on one number, in decimal: 10, 15, 12, 36, 7, 3, 6. A wrong step therefore
    // also upsets the checks that follow it.
    BigNum returned = (n += BigNum(5));
    EXPECT_EQ(Hex(n), "f");
    EXPECT_EQ(Hex(returned), "f");
    returned += BigNum(1);
    EXPECT_EQ(Hex(n), "f") << "the result is a copy, not a reference";
    n -= BigNum(3);
    EXPECT_EQ(Hex(n), "c");
    n *= BigNum(3);
    EXPECT_EQ(Hex(n), "24");
    n /= BigNum(5);
    EXPECT_EQ(Hex(n), "7");
    n %= BigNum(4);
    EXPECT_EQ(Hex(n), "3");
    // The operand must be read in full before the result is stored, or doubling would work on a
    // half-changed number.
    n += n;
    EXPECT_EQ(Hex(n), "6") << "an operand may be the number itself";
}

TEST(BigNum, Comparisons) {
    struct Row {
        const char* name;
        BigNum a, b;
        int expected;  // -1, 0 or 1
    };
    // 2^64 against 2^64 - 1 has the smaller low word in the larger number, so a comparison has to
    // let the higher word decide.
    const Row rows[] = {
        {"equal", BigNum(5), H("5"), 0},
        {"less", BigNum(4), BigNum(5), -1},
        {"greater across words", H("10000000000000000"), H("ffffffffffffffff"), 1},
        {"signed: negative below zero", BigNum(-1), BigNum(0), -1},
        {"signed: negatives", BigNum(-5), BigNum(-3), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The six operators are tried on each row and expected to give exactly 1 or 0, so they
        // cannot disagree with each other unnoticed.
        EXPECT_EQ(row.a < row.b, row.expected < 0 ? 1 : 0);
        EXPECT_EQ(row.a <= row.b, row.expected <= 0 ? 1 : 0);
        EXPECT_EQ(row.a == row.b, row.expected == 0 ? 1 : 0);
        EXPECT_EQ(row.a != row.b, row.expected != 0 ? 1 : 0);
        EXPECT_EQ(row.a >= row.b, row.expected >= 0 ? 1 : 0);
        EXPECT_EQ(row.a > row.b, row.expected > 0 ? 1 : 0);
    }
}

TEST(BigNum, Bits) {
    struct Row {
        const char* name;
        BigNum value;
        int bits;
        int bytes;
    };
    // The byte length is the bit count rounded up to whole bytes: 256 needs 9 bits and so 2 bytes,
    // 2^160 needs 161 bits and so 21. Zero has neither bits nor bytes.
    const Row rows[] = {
        {"zero", BigNum(), 0, 0},
        {"one", BigNum(1), 1, 1},
        {"255", BigNum(255), 8, 1},
        {"256", BigNum(256), 9, 2},
        {"2^160", BigNumTwoTo160(), 161, 21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.BitCount(), row.bits);
        EXPECT_EQ(row.value.ByteLength(), row.bytes);
    }

    BigNum n;
    // Setting a bit above the top grows the number, here from 0 to 101 bits.
    n.SetBit(100);
    n.SetBit(0);
    EXPECT_EQ(n.BitCount(), 101);
    EXPECT_EQ(n.TestBit(100), 1);
    EXPECT_EQ(n.TestBit(99), 0);
    EXPECT_EQ(n.TestBit(-1), 0);
    EXPECT_EQ(n.TestBit(5000), 0);
    EXPECT_EQ(n.IsOdd(), 1);
    EXPECT_EQ(n.IsEven(), 0);
    n.ClearBit(0);
    EXPECT_EQ(n.IsOdd(), 0);
    EXPECT_EQ(n.IsEven(), 1);
    n.ClearBit(5000);  // above the top bit: already clear
    // Negative positions are ignored and do not make the number invalid; the two checks after
    // these calls prove that neither value nor validity changed.
    n.SetBit(-1);
    n.ClearBit(-1);
    EXPECT_TRUE(n.IsValid());
    EXPECT_TRUE(n == BigNum(1).ShiftLeft(100));
    // Clearing the only bit left must bring the count down to 0, so high words that became zero
    // may not be counted.
    n.ClearBit(100);
    EXPECT_EQ(n.BitCount(), 0);
}

TEST(BigNum, BytesRoundTripBigEndian) {
    const unsigned char bytes[] = {0x00, 0x00, 0x01, 0x02, 0xfe, 0xff};
    const BigNum n(bytes, sizeof bytes);
    EXPECT_EQ(Hex(n), "102feff") << "leading zero bytes add nothing";
    ASSERT_EQ(n.ByteLength(), 4);

    // The fill value differs from the bytes of n, so a partial write by the refused call would
    // show.
    unsigned char out[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    EXPECT_EQ(n.ToBytes(out, 3), -1) << "a buffer too small is refused";
    EXPECT_EQ(out[0], 0xaa) << "and left untouched";
    EXPECT_EQ(n.ToBytes(nullptr, 8), -1);
    // Returns the number of bytes written, the highest byte first. Exactly ByteLength bytes are
    // enough, as no terminator is added.
    ASSERT_EQ(n.ToBytes(out, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\x01\x02\xfe\xff", 4));
    // A size of 0 is accepted here because nothing has to be written; the result 0 is a length,
    // not an error.
    EXPECT_EQ(BigNum().ToBytes(out, 0), 0) << "0 has no bytes";

    EXPECT_EQ(Hex(BigNum(nullptr, 4)), "0");
    EXPECT_EQ(Hex(BigNum(bytes, -1)), "0");
    EXPECT_EQ(Hex(BigNum(bytes, 0)), "0");
}

TEST(BigNum, StreamForms) {
    // The last value has 33 digits, an odd count spread over several words, where padding between
    // words or at the front would show.
    const BigNum values[] = {BigNum(), BigNum(10), H("fedcba9876543210fedcba9876543210f")};
    for (const BigNum& value : values) {
        SCOPED_TRACE(Hex(value));
        char* text = nullptr;
        size_t length = 0;
        std::FILE* out = open_memstream(&text, &length);
        ASSERT_NE(out, nullptr);
        value.PrintHex(out);
        // The stream has to be closed before text and length are read, as open_memstream brings
        // them up to date only on a flush or close. The buffer then belongs to the caller, hence
        // the free.
        std::fclose(out);
        EXPECT_EQ(std::string(text, length), Hex(value)) << "the digits of ToHex, no line end";
        std::free(text);
    }

    struct Row {
        const char* name;
        std::string input;
        const char* hex;
        int next;  // the character left in the stream, or EOF
    };
    // ReadHex skips blanks, line ends included, before the digits and leaves the character that
    // ended them unread. After "0x12" the number is 0 and the next character is the x.
    const Row rows[] = {
        {"digits then a line end", "  \n 1aF\nrest", "1af", '\n'},
        {"digits to the end", "abc", "abc", EOF},
        {"no digit", "  xyz", "0", 'x'},
        {"only blanks", " \t\n", "0", EOF},
        {"empty stream", "", "0", EOF},
        {"0x prefix", "0x12", "0", 'x'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The stream works directly on this copy, so the copy must outlive it. An empty input uses
        // /dev/null because fmemopen may refuse a size of 0.
        std::string buffer = row.input;
        std::FILE* in = buffer.empty() ? std::fopen("/dev/null", "r") : fmemopen(buffer.data(), buffer.size(), "r");
        ASSERT_NE(in, nullptr);
        // Starts from a value other than 0, so a ReadHex that left the number alone on empty input
        // would be noticed.
        BigNum n(77);
        n.ReadHex(in);
        EXPECT_EQ(Hex(n), row.hex);
        EXPECT_EQ(std::getc(in), row.next);
        std::fclose(in);
    }
}

TEST(BigNum, Sha1HashesTheMinimalBigEndianBytes) {
    struct Row {
        const char* name;
        BigNum value;
        const char* sha1;
    };
    const Row rows[] = {
        {"zero hashes no bytes", BigNum(), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"\"abc\"", H("616263"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"leading zero digits are not a byte", H("00000616263"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.value.Sha1Hex().GetString(), row.sha1);
        // As a number the digest has no leading zero digit, so the expected text sheds one if it
        // starts with '0'.
        EXPECT_EQ(Hex(row.value.Sha1()), std::string(row.sha1).substr(row.sha1[0] == '0' ? 1 : 0));
    }
}

TEST(BigNum, WipeLeavesAValidZero) {
    BigNum n = H("123456789abcdef0123456789abcdef");
    // Wiping and failing both read as "0", but a wiped number stays valid and can be used in
    // further arithmetic.
    n.Wipe();
    EXPECT_EQ(Hex(n), "0");
    EXPECT_TRUE(n.IsValid());
    EXPECT_EQ(n.BitCount(), 0);
}

TEST(BigNumPrime, MillerRabinTable) {
    RandomGenerator generator(BigNum(2104));
    struct Row {
        const char* name;
        BigNum value;
        int prime;
    };
    // 561 = 3 * 11 * 17 passes a plain Fermat test for every base without a common factor.
    // Miller-Rabin finds it out with base 2: 2^140 leaves 67 and 2^280 leaves 1, so 67 is a square
    // root of 1 other than 1 and -1. The last row is the square of 2^61 - 1, a composite without
    // small factors.
    const Row rows[] = {
        {"0", BigNum(0), 0},
        {"1", BigNum(1), 0},
        {"negative", BigNum(-7), 0},
        {"2 is prime", BigNum(2), 1},
        {"3", BigNum(3), 1},
        {"4", BigNum(4), 0},
        {"5", BigNum(5), 1},
        {"9", BigNum(9), 0},
        {"561, a Carmichael number", BigNum(561), 0},
        {"41041, a Carmichael number", BigNum(41041), 0},
        {"2^61 - 1", H("1fffffffffffffff"), 1},
        {"2^127 - 1", H("7fffffffffffffffffffffffffffffff"), 1},
        {"FIPS 186-2 q", H("c773218c737ec8ee993b4f2ded30f48edace915f"), 1},
        {"product of two 61-bit primes", H("1fffffffffffffff") * H("1fffffffffffffff"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.IsProbablePrime(generator, 50), row.prime);
    }
    EXPECT_EQ(BigNum(7).IsProbablePrime(generator, 0), 1) << "at least one round is made";
}

// OpenSSL's own primality test is the outside oracle over many odd numbers.
TEST(BigNumPrime, AgreesWithOpenSsl) {
    RandomGenerator generator(BigNum(186));
    BN_CTX* ctx = BN_CTX_new();
    ASSERT_NE(ctx, nullptr);
    int primes = 0;
    for (int i = 0; i < 400; ++i) {
        BigNum candidate = generator.RandomBits(40);
        // Forces the number odd, so that no candidate is settled just by being even.
        candidate.SetBit(0);
        // The number reaches OpenSSL as text. The string is kept in a variable because its pointer
        // is used again for the trace message.
        const CCString hex = candidate.ToHex();
        // A null pointer makes BN_hex2bn allocate the number, which the test then owns and frees
        // in each round.
        BIGNUM* oracle = nullptr;
        ASSERT_NE(BN_hex2bn(&oracle, hex.GetString()), 0);
        const int expected = BN_check_prime(oracle, ctx, nullptr);
        BN_free(oracle);
        SCOPED_TRACE(hex.GetString());
        EXPECT_EQ(candidate.IsProbablePrime(generator, 50), expected);
        // BN_check_prime gives 1 for a probable prime and 0 for a composite, so the sum counts the
        // primes.
        primes += expected;
    }
    BN_CTX_free(ctx);
    EXPECT_GT(primes, 10) << "the sample must hold primes, or the comparison shows little";
}

}  // namespace
