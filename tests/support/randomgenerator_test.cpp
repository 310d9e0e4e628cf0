#include "support/randomgenerator.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cryptorandom.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

std::string Hex(const BigNum& n) { return n.ToHex().GetString(); }

// Expected blocks computed independently with Python's hashlib:
//   state = sha1(minimal bytes of seed); per block with seed 0:
//   t = (sha1(b"") + state) % 2**160; x = sha1(minimal bytes of t);
//   state = (state + x + 1) % 2**160.
TEST(RandomGenerator, BlocksFollowTheSha1Recurrence) {
    struct Row {
        const char* name;
        int seed;
        std::vector<const char*> blocks;
    };
    const Row rows[] = {
        {"seed 0x1234",
         0x1234,
         {"973d583d62f07b6d0f35b3ebf43abf77e0f5bb", "3d394bfe99e7c97b8708c95a1174474dade024c1",
          "a70bd9ea18b6db9049f05b2731a774081daa6662"}},
        // The first t has only 19 significant bytes: a padded 20-byte form
        // would hash to something else.
        {"seed 658: t with a leading zero byte", 658, {"b0510b9b5baec2486f1734e34833f702ddc14196"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RandomGenerator generator{BigNum(row.seed)};
        ASSERT_TRUE(generator.IsValid());
        for (const char* expected : row.blocks) {
            EXPECT_EQ(Hex(generator.NextBlock(BigNum())), expected);
        }
    }
}

TEST(RandomGenerator, RandomBitsTakesWholeBlocksAndCutsTheTop) {
    // (block1 << 160 | block2) mod 2^200 for seed 0x1234, by the same Python.
    RandomGenerator generator{BigNum(0x1234)};
    EXPECT_EQ(Hex(generator.RandomBits(200)), "bf77e0f5bb3d394bfe99e7c97b8708c95a1174474dade024c1");

    struct Row {
        const char* name;
        int bits;
        int blocksDrawn;
    };
    const Row rows[] = {
        {"negative", -1, 0}, {"zero", 0, 0}, {"one bit", 1, 1},
        {"one block", 160, 1}, {"161 bits: two blocks", 161, 2}, {"1025 bits", 1025, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RandomGenerator drawn{BigNum(99)};
        RandomGenerator twin{BigNum(99)};
        for (int i = 0; i < 20; ++i) {
            const BigNum n = drawn.RandomBits(row.bits);
            EXPECT_TRUE(n.IsValid());
            EXPECT_LE(n.BitCount(), row.bits < 0 ? 0 : row.bits);
        }
        // The generators agree again once the twin has drawn as many blocks.
        for (int i = 0; i < 20 * row.blocksDrawn; ++i) twin.NextBlock(BigNum());
        EXPECT_TRUE(drawn.NextBlock(BigNum()) == twin.NextBlock(BigNum()));
    }
}

TEST(RandomGenerator, OneBitGivesBothValues) {
    RandomGenerator generator{BigNum(7)};
    int ones = 0;
    for (int i = 0; i < 64; ++i) {
        const BigNum bit = generator.RandomBits(1);
        ASSERT_TRUE(bit == BigNum(0) || bit == BigNum(1));
        ones += bit == BigNum(1);
    }
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, 64);
}

TEST(RandomGenerator, UnseededGeneratorsDiffer) {
    RandomGenerator a;
    RandomGenerator b;
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    EXPECT_FALSE(a.NextBlock(BigNum()) == b.NextBlock(BigNum()));
    EXPECT_TRUE(RandomGenerator::InitialSeed().IsValid());
    EXPECT_FALSE(RandomGenerator::InitialSeed() == RandomGenerator::InitialSeed());
}

TEST(RandomGenerator, SetSeedRestartsTheSequence) {
    RandomGenerator a{BigNum(5)};
    const BigNum first = a.NextBlock(BigNum());
    a.NextBlock(BigNum());
    a.SetSeed(BigNum(5));
    EXPECT_TRUE(a.NextBlock(BigNum()) == first);
}

TEST(RandomGenerator, RandomPrimes) {
    RandomGenerator generator{BigNum(2105)};
    // Below 2 bits there is no such prime; drawing again would never end.
    EXPECT_EQ(Hex(generator.RandomPrime(-3)), "0");
    EXPECT_EQ(Hex(generator.RandomPrime(0)), "0");
    EXPECT_EQ(Hex(generator.RandomPrime(1)), "0");
    EXPECT_EQ(Hex(generator.RandomPrime(2)), "3");

    BN_CTX* ctx = BN_CTX_new();
    for (int bits : {3, 17, 64, 160}) {
        SCOPED_TRACE(bits);
        const BigNum prime = generator.RandomPrime(bits);
        EXPECT_EQ(prime.BitCount(), bits);
        BIGNUM* oracle = nullptr;
        ASSERT_NE(BN_hex2bn(&oracle, prime.ToHex().GetString()), 0);
        EXPECT_EQ(BN_check_prime(oracle, ctx, nullptr), 1) << Hex(prime);
        BN_free(oracle);
    }
    BN_CTX_free(ctx);
}

// A source that always fails, as a kernel without entropy would.
int FailingSource(void*, size_t) { return EIO; }

class FailingRandomSource : public ::testing::Test {
protected:
    void SetUp() override { zqplat::detail::SetCryptoRandomHookForTests(FailingSource); }
    void TearDown() override { zqplat::detail::SetCryptoRandomHookForTests(nullptr); }
};

// A generator that could not be seeded must never hand out numbers: they
// would be the same in every run.
TEST_F(FailingRandomSource, MakesAnInvalidGeneratorThatDrawsNothing) {
    EXPECT_FALSE(RandomGenerator::InitialSeed().IsValid());
    RandomGenerator generator;
    EXPECT_FALSE(generator.IsValid());
    EXPECT_FALSE(generator.NextBlock(BigNum()).IsValid());
    EXPECT_FALSE(generator.RandomBits(160).IsValid());
    EXPECT_FALSE(generator.RandomPrime(64).IsValid()) << "and ends instead of drawing forever";
    EXPECT_EQ(BigNum(97).IsProbablePrime(generator, 50), 0);
}

class RandomGeneratorFile : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
};

TEST_F(RandomGeneratorFile, SeedFromFileHashesEveryByte) {
    // A file holding the minimal bytes of 0x1234 seeds the same state as the
    // number does.
    WriteHostFile("drive_c/seed.bin", std::string("\x12\x34", 2));
    RandomGenerator fromFile{BigNum(1)};
    ASSERT_EQ(fromFile.SeedFromFile("C:\\seed.bin"), 0);
    RandomGenerator fromNumber{BigNum(0x1234)};
    EXPECT_TRUE(fromFile.NextBlock(BigNum()) == fromNumber.NextBlock(BigNum()));

    RandomGenerator unchanged{BigNum(3)};
    RandomGenerator reference{BigNum(3)};
    EXPECT_EQ(unchanged.SeedFromFile("C:\\missing.bin"), -1);
    EXPECT_EQ(unchanged.SeedFromFile(nullptr), -1);
    EXPECT_EQ(unchanged.SeedFromFile("C:\\Windows"), -1) << "a directory cannot be read";
    EXPECT_TRUE(unchanged.NextBlock(BigNum()) == reference.NextBlock(BigNum())) << "failures keep the state";
}

TEST_F(RandomGeneratorFile, SaveStateWritesTheStateDigits) {
    RandomGenerator generator{BigNum(0x1234)};
    ASSERT_EQ(generator.SaveState("C:\\state.txt"), 0);
    // The state of seed 0x1234 is sha1(b"\x12\x34").
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/state.txt")), BigNum(0x1234).Sha1Hex().GetString());
    EXPECT_EQ(generator.SaveState(nullptr), -1);
    EXPECT_EQ(generator.SaveState("C:\\no such dir\\state.txt"), -1);
}

}  // namespace
