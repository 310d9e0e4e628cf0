/*
 * Wraps OpenSSL's BIGNUM routines so that every refused step ends as a zero with a failure flag
 * instead of an error code. Two-operand arithmetic passes through Compute, and byte logic through
 * Bytewise; both check the operands, fill a fresh number and flag it if OpenSSL declines.
 * Constructors, ReadHex and the in-place bit setters work on the object's own value. The
 * conversions and comparisons don't look at the flag, because Fail has already zeroed the value
 * and a null pointer is handled as 0. Power and the primality test are built from the class's own
 * operators, so they inherit the same failure handling.
 */
#include "support/bignum.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/digest.h"
#include "support/randomgenerator.h"

namespace {

// Takes an int so that getc results can be passed straight in. The -1 for a non-digit also covers
// the terminating NUL, which is what stops the scan in the text constructor.
int HexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Space plus the control characters from tab to carriage return, tested without the locale.
bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Sets value from a run of hexadecimal digits (no sign, possibly empty).
// False when OpenSSL refuses (memory, or a run too long for it).
bool SetFromDigits(BIGNUM* value, const std::string& digits) {
    // BN_hex2bn reports an empty text as an error, so no digits must become 0 before it is called.
    if (digits.empty()) {
        BN_zero(value);
        return true;
    }
    // A null target makes BN_hex2bn allocate the number itself, so value changes only after the
    // whole run has parsed, and the temporary must be freed here.
    BIGNUM* parsed = nullptr;
    if (BN_hex2bn(&parsed, digits.c_str()) == 0) {
        return false;
    }
    const bool copied = BN_copy(value, parsed) != nullptr;
    BN_free(parsed);
    return copied;
}

// The sign of a number that failed to allocate and therefore reads as 0,
// compared with b: -1, 0 or 1.
int CompareZeroWith(const BIGNUM* b) {
    // Only the sign of b matters: against b = -5 the zero is the larger and gives 1, against b = 5
    // it gives -1.
    if (b == nullptr || BN_is_zero(b)) return 0;
    return BN_is_negative(b) ? 1 : -1;
}

int Compare(const BIGNUM* a, const BIGNUM* b) {
    if (a == nullptr) return CompareZeroWith(b);
    // The helper answers for zero on the left; here zero is on the right, so the sign is turned
    // round.
    if (b == nullptr) return -CompareZeroWith(a);
    return BN_cmp(a, b);
}

}  // namespace

// Neither allocation is checked here. A null pointer makes Usable false, which is why the other
// constructors test Usable before they touch value_.
BigNum::BigNum() : value_(BN_new()), ctx_(BN_CTX_new()) {}

BigNum BigNum::Failed() {
    BigNum result;
    result.Fail();
    return result;
}

BigNum::BigNum(int value) : BigNum() {
    if (!Usable()) return;
    // The magnitude of INT_MIN does not fit an int, but it fits the word.
    const BN_ULONG magnitude = value < 0 ? static_cast<BN_ULONG>(-static_cast<long long>(value))
                                         : static_cast<BN_ULONG>(value);
    // A word carries no sign, so the magnitude goes in first and the sign is set afterwards: -5 is
    // stored as 5 and then marked negative.
    if (BN_set_word(value_, magnitude) != 1) {
        Fail();
        return;
    }
    BN_set_negative(value_, value < 0 ? 1 : 0);
}

BigNum::BigNum(const char* hex) : BigNum() {
    if (!Usable() || hex == nullptr) return;
    const char* p = hex;
    while (IsBlank(static_cast<unsigned char>(*p))) ++p;
    // The terminator is no digit, so the scan can't run past the text. "  1Fg" leaves the run
    // "1F", which is 31.
    const char* end = p;
    while (HexDigitValue(static_cast<unsigned char>(*end)) >= 0) ++end;
    if (!SetFromDigits(value_, std::string(p, end))) Fail();
}

BigNum::BigNum(const unsigned char* bytes, int length) : BigNum() {
    if (!Usable() || bytes == nullptr || length <= 0) return;
    if (BN_bin2bn(bytes, length, value_) == nullptr) Fail();
}

BigNum::BigNum(const BigNum& other) : CCObject(other), value_(BN_new()), ctx_(BN_CTX_new()) {
    // A copy of an invalid number must stay invalid; the early return then leaves the fresh value
    // at 0. The context is scratch space and is never copied.
    failed_ = other.failed_;
    if (!Usable() || other.value_ == nullptr) return;
    if (BN_copy(value_, other.value_) == nullptr) Fail();
}

BigNum::BigNum(BigNum&& other) noexcept
    : CCObject(other), value_(other.value_), ctx_(other.ctx_), failed_(other.failed_) {
    // The source keeps no number; it reads as 0 and must not be used.
    other.value_ = nullptr;
    other.ctx_ = nullptr;
    other.failed_ = true;
}

BigNum::~BigNum() {
    BN_free(value_);
    BN_CTX_free(ctx_);
}

BigNum& BigNum::operator=(const BigNum& other) {
    if (this == &other) return *this;
    // A number that was moved from has lost its pointers, so assigning to it allocates them again
    // and makes it usable.
    if (value_ == nullptr) value_ = BN_new();
    if (ctx_ == nullptr) ctx_ = BN_CTX_new();
    failed_ = other.failed_;
    if (value_ == nullptr || ctx_ == nullptr) return *this;
    // A source without a number has failed_ set or can't be used, and it reads as 0, so the old
    // value must not survive here.
    if (other.value_ == nullptr) {
        BN_zero(value_);
    } else if (BN_copy(value_, other.value_) == nullptr) {
        Fail();
    }
    return *this;
}

BigNum& BigNum::operator=(BigNum&& other) noexcept {
    if (this != &other) {
        // Swapping needs no allocation and can't fail. The target's former number passes to the
        // source and is freed when the source is destroyed.
        std::swap(value_, other.value_);
        std::swap(ctx_, other.ctx_);
        std::swap(failed_, other.failed_);
    }
    return *this;
}

bool BigNum::IsValid() const { return CCObject::IsValid() && Usable(); }

void BigNum::Fail() {
    // The value is zeroed along with the flag so that a half-finished result can't be read by the
    // comparisons or text forms, which don't test the flag.
    failed_ = true;
    if (value_ != nullptr) BN_zero(value_);
}

// Runs step(result, a, b, ctx) into a new number with the result's own
// context; an unusable operand or a refused step gives an invalid 0.
template <class Step>
BigNum BigNum::Compute(const BigNum& b, Step step) const {
    BigNum result;
    if (!Usable() || !b.Usable() || !result.Usable()) {
        result.Fail();
        return result;
    }
    // The steps follow OpenSSL's convention that 1 means success, so a step built on a function
    // that returns a pointer has to translate it, as ModInverse does.
    if (step(result.value_, value_, b.value_, result.ctx_) != 1) {
        result.Fail();
    }
    return result;
}

BigNum BigNum::operator+(const BigNum& b) const {
    return Compute(b, [](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX*) { return BN_add(r, x, y); });
}

BigNum BigNum::operator-(const BigNum& b) const {
    return Compute(b, [](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX*) { return BN_sub(r, x, y); });
}

BigNum BigNum::operator*(const BigNum& b) const {
    return Compute(b, [](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) { return BN_mul(r, x, y, ctx); });
}

BigNum BigNum::operator/(const BigNum& b) const {
    return Compute(b, [](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
        // The null argument drops the remainder. -7 / 2 gives -3, and the matching % gives -1.
        return BN_div(r, nullptr, x, y, ctx);
    });
}

BigNum BigNum::operator%(const BigNum& b) const {
    return Compute(b, [](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
        return BN_div(nullptr, r, x, y, ctx);
    });
}

// Both operands are written big-endian into zero-filled buffers as long as
// the longer one, aligned at their ends, so the shorter is padded at its
// high end; the bytes are combined pairwise and read back.
template <class Combine>
BigNum BigNum::Bytewise(const BigNum& b, Combine combine) const {
    BigNum result;
    if (!Usable() || !b.Usable() || !result.Usable()) {
        result.Fail();
        return result;
    }
    const int length = std::max(ByteLength(), b.ByteLength());
    // No bytes on either side means both operands are 0, and the fresh result already holds 0.
    if (length == 0) return result;
    std::vector<unsigned char> x(static_cast<size_t>(length)), y(static_cast<size_t>(length));
    // BN_bn2binpad fills exactly length bytes and returns that length. For 0x1ff ^ 0x0f the
    // buffers are 01 ff and 00 0f, and the result is 01 f0.
    if (BN_bn2binpad(value_, x.data(), length) != length || BN_bn2binpad(b.value_, y.data(), length) != length) {
        result.Fail();
        return result;
    }
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<unsigned char>(combine(x[i], y[i]));
    }
    if (BN_bin2bn(x.data(), length, result.value_) == nullptr) result.Fail();
    return result;
}

BigNum BigNum::operator&(const BigNum& b) const {
    return Bytewise(b, [](unsigned x, unsigned y) { return x & y; });
}

BigNum BigNum::operator^(const BigNum& b) const {
    return Bytewise(b, [](unsigned x, unsigned y) { return x ^ y; });
}

BigNum BigNum::operator|(const BigNum& b) const {
    return Bytewise(b, [](unsigned x, unsigned y) { return x | y; });
}

BigNum BigNum::ShiftLeft(int n) const {
    // A negative n matches neither failing branch below, so the result is a valid 0, unlike an
    // invalid operand's.
    BigNum result;
    if (!Usable() || !result.Usable()) {
        result.Fail();
    } else if (n >= 0 && BN_lshift(result.value_, value_, n) != 1) {
        result.Fail();
    }
    return result;
}

BigNum BigNum::ShiftRight(int n) const {
    BigNum result;
    if (!Usable() || !result.Usable()) {
        result.Fail();
    } else if (n >= 0 && BN_rshift(result.value_, value_, n) != 1) {
        result.Fail();
    }
    return result;
}

// The right side is finished in a separate number before the assignment, so x += x is fine. A
// failed step replaces this number with an invalid 0.
BigNum BigNum::operator+=(const BigNum& b) { return *this = *this + b; }
BigNum BigNum::operator-=(const BigNum& b) { return *this = *this - b; }
BigNum BigNum::operator*=(const BigNum& b) { return *this = *this * b; }
BigNum BigNum::operator/=(const BigNum& b) { return *this = *this / b; }
BigNum BigNum::operator%=(const BigNum& b) { return *this = *this % b; }
BigNum BigNum::operator&=(const BigNum& b) { return *this = *this & b; }
BigNum BigNum::operator^=(const BigNum& b) { return *this = *this ^ b; }
BigNum BigNum::operator|=(const BigNum& b) { return *this = *this | b; }

BigNum BigNum::operator<<=(int n) {
    // The test comes first because ShiftLeft would turn a negative n into 0, whereas the in-place
    // form must keep the value.
    if (n >= 0) *this = ShiftLeft(n);
    return *this;
}

BigNum BigNum::operator>>=(int n) {
    if (n >= 0) *this = ShiftRight(n);
    return *this;
}

int BigNum::operator>(const BigNum& b) const { return Compare(value_, b.value_) > 0; }
int BigNum::operator>=(const BigNum& b) const { return Compare(value_, b.value_) >= 0; }
int BigNum::operator==(const BigNum& b) const { return Compare(value_, b.value_) == 0; }
int BigNum::operator!=(const BigNum& b) const { return Compare(value_, b.value_) != 0; }
int BigNum::operator<=(const BigNum& b) const { return Compare(value_, b.value_) <= 0; }
int BigNum::operator<(const BigNum& b) const { return Compare(value_, b.value_) < 0; }

int BigNum::BitCount() const { return value_ == nullptr ? 0 : BN_num_bits(value_); }

int BigNum::TestBit(int n) const { return value_ != nullptr && n >= 0 && BN_is_bit_set(value_, n) ? 1 : 0; }

int BigNum::IsOdd() const { return value_ != nullptr && BN_is_odd(value_) ? 1 : 0; }
int BigNum::IsEven() const { return IsOdd() ? 0 : 1; }

void BigNum::SetBit(int n) {
    if (!Usable() || n < 0) return;
    if (BN_set_bit(value_, n) != 1) Fail();
}

void BigNum::ClearBit(int n) {
    // OpenSSL refuses to clear a bit above the top one, which is clear
    // already, so a refusal changes nothing and is no failure.
    if (!Usable() || n < 0 || n >= BitCount()) return;
    BN_clear_bit(value_, n);
}

// Rounds up to whole bytes: 9 bits need 2. It is 0 for a null value_ too, so callers that stop at
// length 0 never hand OpenSSL a null number.
int BigNum::ByteLength() const { return (BitCount() + 7) / 8; }

int BigNum::ToBytes(unsigned char* buffer, int size) const {
    const int length = ByteLength();
    if (buffer == nullptr || size < length) return -1;
    return length == 0 ? 0 : BN_bn2bin(value_, buffer);
}

CCString BigNum::ToHex() const {
    const int length = ByteLength();
    if (length == 0) return CCString("0");
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    BN_bn2bin(value_, bytes.data());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size() + 1);
    if (BN_is_negative(value_)) text += '-';
    // Only the first byte can give a leading zero digit.
    if (bytes[0] >= 16) text += kDigits[bytes[0] >> 4];
    // Later bytes always print both digits: 0xa05 is the bytes 0a 05 and gives "a05".
    text += kDigits[bytes[0] & 15];
    for (size_t i = 1; i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return CCString(text.c_str());
}

CCString BigNum::ToDecimal() const {
    if (value_ == nullptr) return CCString("0");
    char* text = BN_bn2dec(value_);
    if (text == nullptr) return CCString("0");
    CCString result(text);
    // BN_bn2dec allocates the text with OpenSSL's allocator, so it must be released with
    // OPENSSL_free and not free.
    OPENSSL_free(text);
    return result;
}

void BigNum::PrintHex(std::FILE* stream) const {
    if (stream == nullptr) return;
    const CCString text = ToHex();
    std::fputs(text.GetString(), stream);
}

void BigNum::ReadHex(std::FILE* stream) {
    if (value_ == nullptr) return;
    std::string digits;
    if (stream != nullptr) {
        int c = std::getc(stream);
        while (c != EOF && IsBlank(c)) c = std::getc(stream);
        while (c != EOF && HexDigitValue(c) >= 0) {
            digits += static_cast<char>(c);
            c = std::getc(stream);
        }
        // The pushed-back character is where the next read begins, so two calls on "1f 2a" give
        // 0x1f and then 0x2a.
        if (c != EOF) std::ungetc(c, stream);
    }
    // The number read replaces the old one, so an earlier failure no longer counts. The flag must
    // be cleared before the digits are set, since Fail may raise it again.
    failed_ = false;
    if (!SetFromDigits(value_, digits)) Fail();
}

BigNum BigNum::Power(const BigNum& e) const {
    BigNum result(1);
    BigNum base(*this);
    BigNum exponent(e);
    const BigNum zero;
    while (exponent > zero && result.Usable()) {
        // Each pass uses the lowest bit of the exponent while base runs through this^1, this^2,
        // this^4. For 3^5 the result goes 1, 3, 3, 243.
        if (exponent.IsOdd()) result *= base;
        exponent >>= 1;
        base *= base;
    }
    // An invalid exponent compares as 0 and would skip the loop, leaving a valid 1, so the
    // operands are checked again here.
    if (!Usable() || !e.Usable()) result.Fail();
    return result;
}

BigNum BigNum::ModExp(const BigNum& e, const BigNum& m) const {
    // Compute checks only its two operands, so the modulus, which reaches the step through the
    // capture, has to be tested separately.
    if (!m.Usable()) return Failed();
    return Compute(e, [&m](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
        return BN_mod_exp(r, x, y, m.value_, ctx);
    });
}

BigNum BigNum::ModMul(const BigNum& b, const BigNum& m) const {
    if (!m.Usable()) return Failed();
    return Compute(b, [&m](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
        return BN_mod_mul(r, x, y, m.value_, ctx);
    });
}

// OpenSSL answers "no inverse" (and a modulus of 0) with a null result and
// leaves the target's value undefined, hence the explicit invalid 0.
BigNum BigNum::ModInverse(const BigNum& m) const {
    return Compute(m, [](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) {
        return BN_mod_inverse(r, x, y, ctx) != nullptr ? 1 : 0;
    });
}

BigNum BigNum::Gcd(const BigNum& b) const {
    return Compute(b, [](BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx) { return BN_gcd(r, x, y, ctx); });
}

CCString BigNum::Sha1Hex() const {
    const int length = ByteLength();
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    // The magnitude alone is hashed, so 5 and -5 give the same digest.
    if (length > 0) BN_bn2bin(value_, bytes.data());
    SHA1Digest digest;
    digest.Update(bytes.data(), length);
    return digest.HexDigest();
}

BigNum BigNum::Sha1() const {
    // Sha1Hex would hash an invalid number as 0 and return a proper digest, hiding the failure.
    if (!Usable()) return Failed();
    const CCString hex = Sha1Hex();
    BigNum result(hex.GetString());
    // A digest OpenSSL could not compute is the empty text, not a number.
    if (hex.Length() != 40) result.Fail();
    return result;
}

int BigNum::IsProbablePrime(RandomGenerator& generator, int rounds) const {
    const BigNum two(2);
    if (!Usable() || *this < two) return 0;
    if (*this == two) return 1;
    if (IsEven()) return 0;
    // n - 1 = d * 2^j with d odd.
    const BigNum one(1);
    const BigNum nMinusOne = *this - one;
    BigNum d = nMinusOne;
    int j = 0;
    // For n = 13, n - 1 = 12 gives d = 3 and j = 2.
    while (d.IsEven()) {
        d >>= 1;
        ++j;
    }
    const int bits = BitCount();
    for (int round = 0; round < (rounds < 1 ? 1 : rounds); ++round) {
        BigNum b;
        do {
            b = generator.RandomBits(bits);
            // An invalid base reads as 0, which is below two, so without this test a failing
            // generator would keep the loop drawing forever.
            if (!b.IsValid()) return 0;
        } while (b < two || b > nMinusOne);
        // With n = 13 and base 2, z is 2^3 mod 13 = 8, neither 1 nor 12, so the squarings below
        // must decide.
        BigNum z = b.ModExp(d, *this);
        if (!z.IsValid()) return 0;
        if (z == one || z == nMinusOne) continue;
        bool passed = false;
        // At most j - 1 squarings follow, and one must reach n - 1. For 13 the single squaring
        // turns 8 into 64 mod 13 = 12, so the round passes.
        for (int k = 1; k < j && !passed; ++k) {
            z = z.ModMul(z, *this);
            if (z == nMinusOne) {
                passed = true;
            } else if (z == one || !z.IsValid()) {
                return 0;
            }
        }
        if (!passed) return 0;
    }
    return 1;
}

void BigNum::Wipe() {
    // BN_clear overwrites the whole allocated word array, not only the
    // significant words, before it sets the value to 0.
    if (value_ != nullptr) BN_clear(value_);
}

const BigNum& BigNumTwoTo160() {
    // C++ initialises a local static once even when threads arrive together, and callers get only
    // a const reference to the shared number, whose BitCount is 161.
    static const BigNum value = BigNum(1).ShiftLeft(160);
    return value;
}
