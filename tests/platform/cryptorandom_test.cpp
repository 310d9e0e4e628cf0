#include "platform/cryptorandom.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

// A large request may come back from the kernel in parts; every byte must
// still be filled. Zero-filled buffers make an unfilled tail visible: 4 KiB
// of zero bytes from a real source is not going to happen.
TEST(CryptoRandom, FillsEveryByte) {
    for (size_t count : {size_t{1}, size_t{20}, size_t{4096}, size_t{1} << 22}) {
        SCOPED_TRACE(count);
        std::vector<unsigned char> buffer(count + 4096, 0);
        ASSERT_EQ(zqplat::FillCryptoRandom(buffer.data(), buffer.size()), 0);
        const std::vector<unsigned char> zeros(4096, 0);
        const std::vector<unsigned char> tail(buffer.end() - 4096, buffer.end());
        EXPECT_NE(tail, zeros);
    }
}

TEST(CryptoRandom, TwoCallsDiffer) {
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_EQ(zqplat::FillCryptoRandom(a, sizeof a), 0);
    ASSERT_EQ(zqplat::FillCryptoRandom(b, sizeof b), 0);
    EXPECT_NE(std::vector<unsigned char>(a, a + 32), std::vector<unsigned char>(b, b + 32));
}

TEST(CryptoRandom, Arguments) {
    EXPECT_EQ(zqplat::FillCryptoRandom(nullptr, 0), 0);
    EXPECT_EQ(zqplat::FillCryptoRandom(nullptr, 8), EINVAL);
}

}  // namespace
