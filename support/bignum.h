// The arbitrary-precision integer under the DSA keys and signatures. The
// arithmetic is OpenSSL's big-number library; this class adds the text and
// stream forms, a Miller-Rabin test driven by our own random generator and
// byte-wise logic.
//
// Every operation that yields a number returns a new BigNum; only the
// compound assignments, the bit setters, ReadHex and Wipe change the number
// they are called on. Values in the system are never negative, but the
// arithmetic keeps OpenSSL's signed semantics.
//
// Failures. A step OpenSSL refuses (a modulus or divisor of 0, a number
// without an inverse, memory running out) gives an invalid 0: the value 0
// with IsValid() false. An operation with an invalid operand gives an
// invalid 0 too, so a chain of steps needs one IsValid test at its end.
// Comparisons and the text forms read an invalid number as the 0 it holds.
//
// Threads: every BigNum owns its OpenSSL context and each result is computed
// in the result's own context, so operands are only read and numbers on
// different threads share nothing. One BigNum must not be changed on one
// thread while another reads it.
#pragma once

#include <openssl/types.h>

#include <cstdio>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"

class RandomGenerator;

class BigNum : public CCObject {
public:
    // 0.
    BigNum();
    // The integer's value.
    BigNum(int value);  // NOLINT(google-explicit-constructor)
    // Hexadecimal text: null gives 0; leading white space is skipped; digits
    // 0-9, a-f and A-F are read up to the first other character. No sign and
    // no prefix are read, so "0x1F" is 0.
    explicit BigNum(const char* hex);
    // length big-endian bytes; 0 for null bytes or a negative length.
    BigNum(const unsigned char* bytes, int length);
    BigNum(const BigNum& other);
    BigNum(BigNum&& other) noexcept;
    ~BigNum() override;

    BigNum& operator=(const BigNum& other);
    BigNum& operator=(BigNum&& other) noexcept;

    // An invalid 0, for a caller whose own step failed.
    static BigNum Failed();

    // False for an invalid 0 (see above) and after a failed allocation.
    bool IsValid() const override;

    // --- arithmetic (OpenSSL semantics: / truncates toward zero, % takes
    // the dividend's sign; a divisor of 0 gives an invalid 0) ---
    BigNum operator+(const BigNum& b) const;
    BigNum operator-(const BigNum& b) const;
    BigNum operator*(const BigNum& b) const;
    BigNum operator/(const BigNum& b) const;
    BigNum operator%(const BigNum& b) const;

    // The number whose big-endian bytes are the byte-wise AND, XOR or OR of
    // the operands' big-endian bytes, the shorter padded with zero bytes at
    // its high end. The sign is ignored; the result is never negative.
    BigNum operator&(const BigNum& b) const;
    BigNum operator^(const BigNum& b) const;
    BigNum operator|(const BigNum& b) const;

    // Shifted by n bits; a negative n gives 0.
    BigNum ShiftLeft(int n) const;
    BigNum ShiftRight(int n) const;

    // Apply the operation above, store its result and return a copy.
    BigNum operator+=(const BigNum& b);
    BigNum operator-=(const BigNum& b);
    BigNum operator*=(const BigNum& b);
    BigNum operator/=(const BigNum& b);
    BigNum operator%=(const BigNum& b);
    BigNum operator&=(const BigNum& b);
    BigNum operator^=(const BigNum& b);
    BigNum operator|=(const BigNum& b);
    // Shift in place; a negative n leaves the value as it was.
    BigNum operator<<=(int n);
    BigNum operator>>=(int n);

    // Signed comparison of the values: 1 or 0.
    int operator>(const BigNum& b) const;
    int operator>=(const BigNum& b) const;
    int operator==(const BigNum& b) const;
    int operator!=(const BigNum& b) const;
    int operator<=(const BigNum& b) const;
    int operator<(const BigNum& b) const;

    // --- bits ---
    // Significant bits; 0 for 0.
    int BitCount() const;
    // Whether bit n is set; 0 for a negative n.
    int TestBit(int n) const;
    int IsOdd() const;
    int IsEven() const;
    // Sets or clears bit n in place; a negative n changes nothing.
    void SetBit(int n);
    void ClearBit(int n);

    // --- byte, text and stream forms (of the magnitude; ToHex and
    // ToDecimal write '-' before a negative value) ---
    // (BitCount() + 7) / 8.
    int ByteLength() const;
    // Writes the ByteLength() big-endian bytes into buffer and returns their
    // count; -1, buffer untouched, when buffer is null or size is below
    // ByteLength() (0 holds no byte at all, so it fits any buffer).
    int ToBytes(unsigned char* buffer, int size) const;
    // Lowercase hexadecimal without leading zero digits; "0" for 0.
    CCString ToHex() const;
    // Decimal; "0" for 0.
    CCString ToDecimal() const;
    // Writes the digits of ToHex to the stream, no line end; nothing for a
    // null stream.
    void PrintHex(std::FILE* stream) const;
    // Skips white space, reads hexadecimal digits as the text constructor
    // does and pushes the first other character back. The value becomes what
    // was read: 0 when the stream ends (or holds no digit) before a digit.
    void ReadHex(std::FILE* stream);

    // --- number theory ---
    // this^e without a modulus, by square and multiply; 1 for e <= 0.
    BigNum Power(const BigNum& e) const;
    // this^e mod m, this * b mod m, the inverse of this mod m, all in
    // 0..m-1. A modulus of 0, or a number without an inverse, gives an
    // invalid 0.
    BigNum ModExp(const BigNum& e, const BigNum& m) const;
    BigNum ModMul(const BigNum& b, const BigNum& m) const;
    BigNum ModInverse(const BigNum& m) const;
    BigNum Gcd(const BigNum& b) const;

    // SHA-1 (40 lowercase hexadecimal digits) over the ToBytes form; 0
    // hashes no bytes at all.
    CCString Sha1Hex() const;
    // The number that Sha1Hex spells.
    BigNum Sha1() const;

    // Miller-Rabin with bases drawn from generator; rounds below 1 count as
    // 1. 1 for a probable prime (2 included), 0 for a composite, for 1 and
    // below, and when the generator fails to give a base.
    int IsProbablePrime(RandomGenerator& generator, int rounds) const;

    // Overwrites the value's memory and leaves 0; run on key material before
    // it is destroyed.
    void Wipe();

private:
    // Marks the number as an invalid 0.
    void Fail();
    // Whether the number can take part in a computation.
    bool Usable() const { return value_ != nullptr && ctx_ != nullptr && !failed_; }

    template <class Step>
    BigNum Compute(const BigNum& b, Step step) const;
    template <class Combine>
    BigNum Bytewise(const BigNum& b, Combine combine) const;

    BIGNUM* value_ = nullptr;
    BN_CTX* ctx_ = nullptr;
    bool failed_ = false;
};

// 2^160, made once on first use and destroyed at exit.
const BigNum& BigNumTwoTo160();
