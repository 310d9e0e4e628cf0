// A SHA-1 based generator of random numbers and primes of a given bit
// length, used for making DSA keys and signatures.
//
// The state is a number below 2^160. Every hash is taken over a number's
// minimal big-endian bytes (0 hashes no bytes), never over a padded form.
//
// Failures. A generator whose seed could not be taken from the operating
// system (or that was given an invalid seed) is invalid: IsValid() is false
// and every number it draws is an invalid 0 (bignum.h), so no caller ever
// works with a predictable value. Callers that draw until a condition holds
// stop on an invalid draw.
//
// Threads: a generator belongs to one thread.
#pragma once

#include "foundation/ccobject.h"
#include "support/bignum.h"

class RandomGenerator : public CCObject {
public:
    // Seeded once from the operating system's cryptographic random source.
    RandomGenerator();
    // Seeded from the given number (the same seed gives the same numbers).
    explicit RandomGenerator(const BigNum& seed);
    // Wipes the state.
    ~RandomGenerator() override;
    RandomGenerator(const RandomGenerator&) = delete;
    RandomGenerator& operator=(const RandomGenerator&) = delete;

    bool IsValid() const override;

    // state = the SHA-1 of seed.
    void SetSeed(const BigNum& seed);
    // The SHA-1 of 32 bytes from the operating system's cryptographic random
    // source; an invalid 0 when the source fails.
    static BigNum InitialSeed();
    // state = the SHA-1 of every byte of the file (a Windows path text). 0,
    // or -1 for a null name or a file that cannot be opened or read; the
    // state is then unchanged.
    int SeedFromFile(const char* fileName);
    // Writes the state as hexadecimal digits (BigNum::PrintHex) to the file
    // (a Windows path text), created or emptied. 0, or -1 for a null name or
    // a file that cannot be opened or fully written.
    int SaveState(const char* fileName) const;

    // One 160-bit block: t = (SHA-1 of seed + state) mod 2^160, the block is
    // the SHA-1 of t, and the state becomes (state + block + 1) mod 2^160.
    BigNum NextBlock(const BigNum& seed);
    // A number below 2^n, made from ceil(n / 160) blocks; 0 for n <= 0.
    BigNum RandomBits(int n, const BigNum& seed);
    BigNum RandomBits(int n);
    // A random n-bit probable prime (bits 0 and n - 1 set, 50 Miller-Rabin
    // rounds). 0 for n below 2, where no such prime exists; an invalid 0
    // when the generator fails.
    BigNum RandomPrime(int n, const BigNum& seed);
    BigNum RandomPrime(int n);

private:
    BigNum state_;
};
