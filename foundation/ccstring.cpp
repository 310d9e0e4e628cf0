/*
 * Edits, searches, converts and tokenizes 8-bit text held in a buffer that always ends in NUL.
 * Methods that build text measure the result, obtain room through Reserve, and only then write the
 * bytes and bring length_ and the terminator into step. A capacity of 0 marks the shared read-only
 * empty buffer, so in-place edits either test it or rely on length_ being 0. Searches and number
 * parsing hand buffer_ straight to C functions and therefore stop at the first NUL, whatever
 * length_ says. CCTokenizer drives Tokenize, first with its own text and then with an empty string
 * that continues the saved scan.
 */
#include "foundation/ccstring.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/textutil.h"

namespace {

// 8-bit case folding is ASCII-only, whatever locale the process runs in:
// the platform layer's one folding, compared as unsigned characters.
unsigned char AsciiLower(char c) { return static_cast<unsigned char>(zqplat::AsciiLower(c)); }

// Gives the difference of the first unequal folded bytes, so "Ab" against "aC" yields 'b' - 'c' =
// -1. Equal NULs end the loop, which lets CompareNoCase pass SIZE_MAX as "no limit". Because the
// folded bytes are unsigned, those above 0x7F sort after ASCII.
int CompareNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int ca = AsciiLower(a[i]);
        int cb = AsciiLower(b[i]);
        if (ca != cb || ca == 0) return ca - cb;
    }
    return 0;
}

// NUL is no digit and gives -1, which GetHex relies on to stop at the end of a text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---------------------------------------------------------- construction

CCString::CCString() = default;

CCString::CCString(const char* text) {
    if (text != nullptr) Assign(text);
}

// The buffer base is default-constructed and the text then assigned, since copying the base's
// pointer would leave two strings owning one buffer.
CCString::CCString(const CCString& other) : CCObject(other), CCTextBuffer() { Assign(other.buffer_); }

CCString::~CCString() = default;

CCString& CCString::operator=(const CCString& other) {
    Assign(other.buffer_);
    return *this;
}

CCString& CCString::operator=(const char* text) {
    if (text == nullptr) {
        Free();
    } else {
        Assign(text);
    }
    return *this;
}

// The three fields describe one buffer and must change hands together; a capacity paired with the
// wrong pointer would break both ownership and bounds.
void CCString::SwapBuffers(CCString& other) {
    std::swap(capacity_, other.capacity_);
    std::swap(length_, other.length_);
    std::swap(buffer_, other.buffer_);
}

void CCString::SetLength(int length) {
    // The terminator needs a place too: a capacity of 16 accepts lengths 0 to 15. Anything else is
    // ignored, and capacity 0 must never reach the write below because the shared buffer is
    // read-only.
    if (capacity_ == 0 || length < 0 || static_cast<unsigned int>(length) >= capacity_) return;
    length_ = length;
    buffer_[length] = '\0';
}

// ---------------------------------------------------------- buffer

unsigned int CCStringCapacityFor(unsigned int need) {
    // Finds the smallest power of two, at least 16, that is strictly greater than need: 15 gives
    // 16, but 16 gives 32. The 64-bit counter lets the doubling reach 2^32 without wrapping, and
    // that value is reported as 0, meaning no capacity fits.
    uint64_t next = 16;
    while (next <= need) next <<= 1;
    return next > UINT_MAX ? 0 : static_cast<unsigned int>(next);
}

char CCString::GetAt(unsigned int position) const { return position < capacity_ ? buffer_[position] : '\0'; }

// ---------------------------------------------------------- changing the text

int CCString::Append(const char* text) {
    if (text == nullptr) return 0;
    return AppendN(text, UINT_MAX);
}

// Appends at most n bytes, stopping earlier at a NUL. The text may be part of this string:
// appending "abc" to itself measures 3 bytes first, so overwriting the old terminator does no
// harm, and gives "abcabc".
int CCString::AppendN(const char* text, unsigned int n) {
    if (text == nullptr) return 0;
    size_t added = strnlen(text, n);
    // Keeps the new length plus its terminator within int, and leaves the string unchanged when it
    // would not fit.
    if (added > static_cast<size_t>(INT_MAX - 2 - length_)) return -1;
    // The text may lie inside this buffer, which Reserve may replace; Reserve
    // keeps only length + 1 bytes, so note where the text starts first.
    bool inside = PointsInto(text);
    size_t offset = inside ? static_cast<size_t>(text - buffer_) : 0;
    if (inside && offset + added > static_cast<size_t>(length_)) {
        // Reaches past the terminator (a cut text): keep a private copy.
        char* copy = static_cast<char*>(std::malloc(added + 1));
        if (copy == nullptr) return -1;
        std::memcpy(copy, text, added);
        copy[added] = '\0';
        // The copy lies outside the buffer, so this call takes the plain path and recurses only
        // once.
        int rc = AppendN(copy, static_cast<unsigned int>(added));
        std::free(copy);
        return rc;
    }
    if (Reserve(static_cast<unsigned int>(length_ + added + 1)) != 0) return -1;
    if (inside) text = buffer_ + offset;
    std::memmove(buffer_ + length_, text, added);
    length_ += static_cast<int>(added);
    buffer_[length_] = '\0';
    return 0;
}

// Replaces the text with at most n bytes of another. A null text leaves the string as it was and
// returns 0, unlike assigning null, which frees the buffer.
int CCString::SetN(const char* text, unsigned int n) {
    if (text == nullptr) return 0;
    size_t size = strnlen(text, n);
    if (size >= INT_MAX) return -1;
    bool inside = PointsInto(text);
    size_t offset = inside ? static_cast<size_t>(text - buffer_) : 0;
    if (Reserve(static_cast<unsigned int>(size)) != 0) return -1;
    if (inside) text = buffer_ + offset;  // Reserve only moves when the text is foreign
    // The source may overlap the start of the buffer when a string is set to part of itself, so
    // memcpy would not do.
    std::memmove(buffer_, text, size);
    length_ = static_cast<int>(size);
    buffer_[length_] = '\0';
    return 0;
}

int CCString::RemoveFirstChar() {
    if (length_ == 0) return -1;
    // Moving length_ bytes from index 1 brings the terminator along: for "abc" the three bytes are
    // 'b', 'c' and NUL.
    std::memmove(buffer_, buffer_ + 1, static_cast<size_t>(length_));
    --length_;
    return 0;
}

int CCString::Reverse() {
    if (capacity_ == 0) return -1;
    std::reverse(buffer_, buffer_ + length_);
    return 0;
}

int CCString::MakeUpper() {
    if (capacity_ == 0) return -1;
    for (int i = 0; i < length_; ++i) buffer_[i] = zqplat::AsciiUpper(buffer_[i]);
    return 0;
}

int CCString::MakeLower() {
    if (capacity_ == 0) return -1;
    for (int i = 0; i < length_; ++i) buffer_[i] = zqplat::AsciiLower(buffer_[i]);
    return 0;
}

int CCString::ReplaceChars(const char* set, char character) {
    if (set == nullptr) return 0;
    for (int i = 0; i < length_; ++i) {
        // strchr also finds the terminator of set, so without the first test a NUL inside the text
        // would count as a match.
        if (buffer_[i] != '\0' && std::strchr(set, buffer_[i]) != nullptr) buffer_[i] = character;
    }
    return 0;
}

int CCString::SetHex(const unsigned char* bytes, int count) {
    // The upper limit keeps count * 2 and its terminator within int.
    if (count < 0 || count > (INT_MAX - 2) / 2 || (bytes == nullptr && count > 0)) return -1;
    static const char kDigits[] = "0123456789ABCDEF";
    if (Reserve(static_cast<unsigned int>(count) * 2) != 0) return -1;
    for (int i = 0; i < count; ++i) {
        buffer_[2 * i] = kDigits[bytes[i] >> 4];
        buffer_[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    length_ = count * 2;
    buffer_[length_] = '\0';
    return 0;
}

// Plain repeated division of the 32-bit magnitude: the place/next scheme
// this replaces overflowed its multiplier for values at or above 2^28 and
// could divide by zero in radix 16.
int CCString::SetNumber(int32_t value, int radix) {
    if (radix < 2 || radix > 36) return -1;
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Magnitude computed in unsigned arithmetic so INT32_MIN needs no negation
    // of a signed value.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Digits come out lowest first, with the sign last, and are copied back reversed: -255 in
    // radix 16 collects 'F', 'F', '-' and becomes "-FF". The do loop runs at least once, so 0
    // gives "0".
    char digits[34];  // 32 binary digits, sign, NUL
    int n = 0;
    do {
        digits[n++] = kDigits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    if (Reserve(static_cast<unsigned int>(n)) != 0) return -1;
    for (int i = 0; i < n; ++i) buffer_[i] = digits[n - 1 - i];
    length_ = n;
    buffer_[n] = '\0';
    return 0;
}

// Turns the six decimals of %f into the shortest form that keeps one: "1.500000" becomes "1.5",
// and "2.000000" is cut to "2." and then completed to "2.0".
int CCString::SetFloat(float value) {
    if (FormatVa("%f", static_cast<double>(value)) != 0) return -1;
    // glibc spells non-finite values "inf", "-inf" and "nan"; they have no
    // separator and no trailing zeros to remove.
    if (!std::isfinite(value)) return 0;
    int i = (length_ > 0 && buffer_[0] == '-') ? 1 : 0;
    while (i < length_ && buffer_[i] >= '0' && buffer_[i] <= '9') ++i;
    if (i < length_) {
        // The first byte after the digits is the separator, which may follow the locale; the
        // result uses a point regardless.
        buffer_[i] = '.';
        while (length_ > i + 1 && buffer_[length_ - 1] == '0') --length_;
        buffer_[length_] = '\0';
        if (length_ == i + 1) return Append("0");
    }
    return 0;
}

// ---------------------------------------------------------- reading

int CCString::ReverseFind(char character) const {
    // Like strrchr, a search for NUL finds the terminator.
    if (character == '\0') return length_;
    for (int i = length_ - 1; i >= 0; --i) {
        if (buffer_[i] == character) return i;
    }
    return -1;
}

int CCString::FindOneOf(const char* set) const {
    if (set == nullptr) return -1;
    const char* hit = std::strpbrk(buffer_, set);
    return hit == nullptr ? -1 : static_cast<int>(hit - buffer_);
}

int CCString::FindString(const char* text) const {
    // A null text gives 0, the same answer as a match at the start.
    if (text == nullptr) return 0;
    const char* hit = std::strstr(buffer_, text);
    return hit == nullptr ? -1 : static_cast<int>(hit - buffer_);
}

int CCString::SpanIncluding(const char* set) const {
    if (set == nullptr) return 0;
    size_t span = std::strspn(buffer_, set);
    // A text made up wholly of characters from set, the empty text included, has no first
    // character outside it and gives -1; "aab" with set "a" gives 2.
    return buffer_[span] == '\0' ? -1 : static_cast<int>(span);
}

CCString CCString::FromFirstOf(const char* set) const {
    int at = FindOneOf(set);
    if (at < 0) return CCString();
    return CCString(buffer_ + at);
}

CCString CCString::Left(int n) const {
    CCString out;
    if (n < 0) n = 0;
    out.SetN(buffer_, static_cast<unsigned int>(std::min(n, length_)));
    return out;
}

CCString CCString::Right(int n) const {
    CCString out;
    // A count beyond the length gives an empty string, where Left would return the whole text.
    if (n < 0 || n > length_) return out;
    out.SetN(buffer_ + (length_ - n), static_cast<unsigned int>(n));
    return out;
}

CCString CCString::Mid(int start, int count) const {
    CCString out;
    if (start < 0 || start > length_ || count < 0) return out;
    // Start may equal the length, which gives an empty text. Clamping with length_ - start avoids
    // the overflow that start + count could cause.
    out.SetN(buffer_ + start, static_cast<unsigned int>(std::min(count, length_ - start)));
    return out;
}

int CCString::Compare(const char* text) const { return text == nullptr ? -1 : std::strcmp(buffer_, text); }

int CCString::CompareNoCase(const char* text) const {
    return text == nullptr ? -1 : CompareNoCaseN(buffer_, text, SIZE_MAX);
}

int CCString::CompareN(const char* text, int n) const {
    if (text == nullptr) return -1;
    return n <= 0 ? 0 : std::strncmp(buffer_, text, static_cast<size_t>(n));
}

int CCString::CompareNNoCase(const char* text, int n) const {
    if (text == nullptr) return -1;
    return n <= 0 ? 0 : CompareNoCaseN(buffer_, text, static_cast<size_t>(n));
}

// The system's "long" is 32 bits: results saturate as a 32-bit strtol would.
int32_t CCString::ToLong(int radix) const {
    // Parsing in 64 bits makes the range visible: "3000000000" arrives whole and is then cut to
    // INT32_MAX. A text without a number gives 0.
    long long value = std::strtoll(buffer_, nullptr, radix);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// As a 32-bit strtoul: a negative text gives the negated magnitude, and a
// magnitude beyond 32 bits saturates.
uint32_t CCString::ToULong(int radix) const {
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // be mistaken for this call's.
    errno = 0;
    unsigned long long value = std::strtoull(buffer_, nullptr, radix);
    if (errno == ERANGE) return UINT32_MAX;
    // strtoull returns "-1" and 18446744073709551615 as the same value, so the sign has to be read
    // from the text, past the white space strtoull skips.
    const char* p = buffer_;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '-') {
        // Undoes the 64-bit negation to test the size, then negates again in 32 bits: "-2" has
        // magnitude 2 and returns 4294967294.
        unsigned long long magnitude = 0ULL - value;
        if (magnitude > UINT32_MAX) return UINT32_MAX;
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude));
    }
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

double CCString::ToDouble() const { return std::strtod(buffer_, nullptr); }

int CCString::GetHex(unsigned char* bytes, int count) const {
    if (bytes == nullptr && count > 0) return -1;
    // Checked digit by digit so a short text stops at its NUL.
    for (int i = 0; i < count; ++i) {
        int high = HexValue(buffer_[2 * i]);
        if (high < 0) return -1;
        int low = HexValue(buffer_[2 * i + 1]);
        if (low < 0) return -1;
        // Bytes decoded before a bad digit stay in the caller's array even though the call then
        // returns -1.
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return 0;
}

CCString CCString::Tokenize(const char* delimiters, char** context) {
    if (delimiters == nullptr || context == nullptr) return CCString();
    char* start = nullptr;
    if (capacity_ != 0) {
        start = buffer_;
    } else if (*context == nullptr) {
        return CCString();  // no scan to continue
    }
    // strtok_r writes NULs into the scanned buffer and leaves the context pointing into it, so
    // that string must stay alive and unchanged until the scan ends; length_ is not adjusted to
    // the cuts. Runs of delimiters are skipped, so "a,,b" gives "a", "b" and then the empty string
    // that means the end.
    char* token = strtok_r(start, delimiters, context);
    return token == nullptr ? CCString() : CCString(token);
}

// ---------------------------------------------------------- CCTokenizer

CCTokenizer::CCTokenizer(const char* text) : text_(text) {}

// Both texts are copied, because the scan cuts text_ in place and runs on over later calls.
CCTokenizer::CCTokenizer(const char* text, const char* delimiters) : text_(text), delimiters_(delimiters) {}

bool CCTokenizer::SetDelimiters(const char* set) { return delimiters_.Assign(set) == 0; }

bool CCTokenizer::NextToken(CCString& out) {
    // text_ may be passed only once: it owns a buffer, so passing it again would restart the scan
    // on the already cut text.
    if (first_ != 0) {
        first_ = 0;
        out = text_.Tokenize(delimiters_.GetString(), &context_);
    } else {
        // An empty string continues the scan kept in this tokenizer's own
        // context, so tokenizers do not disturb each other.
        CCString continuation;
        out = continuation.Tokenize(delimiters_.GetString(), &context_);
    }
    return out.Length() > 0;
}

bool CCTokenizer::NextToken(CCString& out, const char* set) {
    // The new set applies from the current position onward, so delimiters can change between
    // tokens of one text.
    if (!SetDelimiters(set)) return false;
    return NextToken(out);
}
