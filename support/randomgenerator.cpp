#include "support/randomgenerator.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/cryptorandom.h"
#include "platform/filesystem.h"
#include "support/digest.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// More than the 20 bytes one SHA-1 block of state can hold, so the hash
// gets every bit of entropy the state can keep.
constexpr size_t kSeedBytes = 32;

// The number a 40-digit SHA-1 text spells; an invalid 0 for any other text
// (a digest OpenSSL could not compute is empty).
BigNum DigestNumber(SHA1Digest& digest) {
    const CCString hex = digest.HexDigest();
    if (hex.Length() != 40) return BigNum::Failed();
    return BigNum(hex.GetString());
}

}  // namespace

RandomGenerator::RandomGenerator() { SetSeed(InitialSeed()); }

RandomGenerator::RandomGenerator(const BigNum& seed) { SetSeed(seed); }

RandomGenerator::~RandomGenerator() { state_.Wipe(); }

bool RandomGenerator::IsValid() const { return CCObject::IsValid() && state_.IsValid(); }

void RandomGenerator::SetSeed(const BigNum& seed) { state_ = seed.Sha1(); }

BigNum RandomGenerator::InitialSeed() {
    unsigned char bytes[kSeedBytes];
    if (zqplat::FillCryptoRandom(bytes, sizeof bytes) != 0) {
        return BigNum::Failed();
    }
    SHA1Digest digest;
    digest.Update(bytes, static_cast<int>(sizeof bytes));
    BigNum seed = DigestNumber(digest);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return seed;
}

int RandomGenerator::SeedFromFile(const char* fileName) {
    if (fileName == nullptr) return -1;
    FilePtr file(zqplat::OpenStream(fileName, "rb", zqplat::ShareLock::None, nullptr));
    if (!file) return -1;
    SHA1Digest digest;
    unsigned char block[4096];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        digest.Update(block, static_cast<int>(n));
    }
    if (std::ferror(file.get()) != 0) return -1;
    BigNum seed = DigestNumber(digest);
    if (!seed.IsValid()) return -1;
    state_ = std::move(seed);
    return 0;
}

int RandomGenerator::SaveState(const char* fileName) const {
    if (fileName == nullptr) return -1;
    FilePtr file(zqplat::OpenStream(fileName, "w", zqplat::ShareLock::None, nullptr));
    if (!file) return -1;
    state_.PrintHex(file.get());
    // Buffered digits that cannot be flushed are a failed write too.
    return std::fclose(file.release()) == 0 ? 0 : -1;
}

BigNum RandomGenerator::NextBlock(const BigNum& seed) {
    const BigNum& modulus = BigNumTwoTo160();
    const BigNum t = (seed.Sha1() + state_) % modulus;
    BigNum x = t.Sha1();
    state_ = (state_ + x + BigNum(1)) % modulus;
    return x;
}

BigNum RandomGenerator::RandomBits(int n, const BigNum& seed) {
    if (n <= 0) return BigNum();
    BigNum accumulator;
    for (int produced = 0; produced < n; produced += 160) {
        accumulator = accumulator.ShiftLeft(160) + NextBlock(seed);
    }
    return accumulator % BigNum(1).ShiftLeft(n);
}

BigNum RandomGenerator::RandomBits(int n) { return RandomBits(n, BigNum()); }

BigNum RandomGenerator::RandomPrime(int n, const BigNum& seed) {
    // Setting bits 0 and n - 1 of a number below 2 bits gives 1, never a
    // prime: drawing again would never end.
    if (n < 2) return BigNum();
    for (;;) {
        BigNum candidate = RandomBits(n, seed);
        if (!candidate.IsValid()) return candidate;
        candidate.SetBit(0);
        candidate.SetBit(n - 1);
        if (candidate.IsProbablePrime(*this, 50)) return candidate;
    }
}

BigNum RandomGenerator::RandomPrime(int n) { return RandomPrime(n, BigNum()); }
