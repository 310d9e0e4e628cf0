/*
 * Converts text between UTF-8 and UTF-16 by two separate routes. The loose route, CCUtf8ToUtf16
 * and CCUtf16ToUtf8, moves one 16-bit unit at a time and lets surrogate halves through. The strict
 * route decodes a whole character to a code point, then encodes it, and either refuses or replaces
 * what is malformed. CCUtf8ToAnsi and CCAnsiToUtf8 chain one route to the other through a
 * temporary UTF-16 buffer, so a text has to pass both. CCString takes in UTF-16 by the loose
 * route.
 */
#include "foundation/ccutf.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/ccstring.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One character of well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). An invalid sequence reports the length of its
// longest valid beginning (at least 1), the unit that Windows and the
// Unicode standard replace by one U+FFFD.
struct Decoded {
    char32_t codePoint;
    size_t length;
    bool valid;
};

// On a bad byte at index k the result covers only the k bytes before it, so the caller reads the
// bad byte again as a new lead: F0 9F 41 gives one invalid unit of length 2, then 'A'.
Decoded DecodeUtf8(const unsigned char* s) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return {lead, 1, true};
    size_t need = 0;
    char32_t codePoint = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only spell values below 0x80, which are overlong.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (size_t k = 1; k <= need; ++k) {
        // A terminator fails the range test, so nothing past it is read.
        if (s[k] < low || s[k] > high) return {0, k, false};
        codePoint = codePoint << 6 | (s[k] & 0x3F);
        // The narrowed range applies to the second byte only; later bytes may be anything from 80
        // to BF.
        low = 0x80;
        high = 0xBF;
    }
    return {codePoint, need + 1, true};
}

// One character of UTF-16 at s (s[0] not 0): a surrogate pair is joined; an
// unpaired surrogate is invalid and takes one unit.
Decoded DecodeUtf16(const char16_t* s) {
    const char32_t u = s[0];
    // s[1] can be read because s[0] is not the terminator; a terminator there is no low surrogate
    // and fails the test. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (IsHighSurrogate(u) && IsLowSurrogate(s[1]))
        return {0x10000 + ((u - 0xD800) << 10) + (s[1] - 0xDC00), 2, true};
    if (IsHighSurrogate(u) || IsLowSurrogate(u)) return {0, 1, false};
    return {u, 1, true};
}

// Must agree with the branches of EncodeUtf8: callers check the room with this before they write
// with that.
size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Returns the position after the last byte and writes no terminator. Surrogate halves take the
// three-byte branch, which CCUtf16ToUtf8 relies on: D83D becomes ED A0 BD.
char* EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | c >> 6);
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | c >> 12);
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | c >> 18);
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

size_t Utf16Length(char32_t c) { return c < 0x10000 ? 1 : 2; }

char16_t* EncodeUtf16(char32_t c, char16_t* out) {
    if (c < 0x10000) {
        *out++ = static_cast<char16_t>(c);
    } else {
        // The subtraction leaves 20 bits, ten for each half: 0x1F600 gives 0xF600, hence D800 +
        // 0x3D and DC00 + 0x200.
        c -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return out;
}

// Strict or replacing UTF-16 to UTF-8 into size bytes; the byte count, or -1
// when an unpaired surrogate is met (strict) or the text does not fit.
int Utf16ToUtf8Strict(char* destination, const char16_t* source, int size, bool replace) {
    size_t position = 0;
    for (const char16_t* s = source; *s != 0;) {
        Decoded d = DecodeUtf16(s);
        if (!d.valid) {
            if (!replace) return -1;
            d.codePoint = kReplacement;
        }
        // The extra 1 keeps a place for the terminator, which is written only after the loop; a
        // three-byte character thus needs size 4. An empty source skips this test, so size must be
        // at least 1. A return of -1 leaves the destination unterminated, and the caller has to
        // empty it.
        if (position + Utf8Length(d.codePoint) + 1 > static_cast<size_t>(size)) return -1;
        position = static_cast<size_t>(EncodeUtf8(d.codePoint, destination + position) - destination);
        s += d.length;
    }
    destination[position] = '\0';
    return static_cast<int>(position);
}

// Strict or replacing UTF-8 to UTF-16 into size units; the unit count, or -1
// when an invalid sequence is met (strict) or the text does not fit.
int Utf8ToUtf16Strict(char16_t* destination, const char* source, int size, bool replace) {
    size_t position = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(source); *s != 0;) {
        Decoded d = DecodeUtf8(s);
        if (!d.valid) {
            if (!replace) return -1;
            d.codePoint = kReplacement;
        }
        if (position + Utf16Length(d.codePoint) + 1 > static_cast<size_t>(size)) return -1;
        position = static_cast<size_t>(EncodeUtf16(d.codePoint, destination + position) - destination);
        // A replaced sequence advances by its own length, so several bad bytes can collapse into a
        // single U+FFFD.
        s += d.length;
    }
    destination[position] = 0;
    return static_cast<int>(position);
}

// The plain copy that the code-page routines leave when they cannot convert.
void CopyPlain(char* destination, const char* source, int size) {
    // Needs size of at least 1, since size - 1 would otherwise wrap, and buffers that do not
    // overlap. The cut is by bytes and may split a character.
    size_t n = std::strlen(source);
    if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

}  // namespace

int CCUtf8ToUtf16(char16_t* destination, const char* source, int capacity, int byteCount) {
    if (destination == nullptr || source == nullptr) return 0;
    if (capacity < 0) return -1;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
    // With SIZE_MAX as the limit only the terminator or an error ends the loop.
    const size_t limit = byteCount < 0 ? SIZE_MAX : static_cast<size_t>(byteCount);
    int units = 0;
    destination[0] = 0;
    for (size_t i = 0; i < limit && s[i] != 0;) {
        const unsigned char lead = s[i];
        size_t length;
        char32_t unit;
        if (lead < 0x80) {
            length = 1;
            unit = lead;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            // Overlong forms are accepted here, unlike in DecodeUtf8: C1 81 gives 1 << 6 | 1 =
            // 0x41.
            length = 2;
            unit = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            unit = lead & 0x0F;
        } else {
            return -1;  // a continuation byte as lead, or a four-byte form
        }
        for (size_t k = 1; k < length; ++k) {
            // Tested before the read, because the byte at i + k may lie outside the range the
            // caller granted.
            if (i + k >= limit) return -1;
            const unsigned char next = s[i + k];
            if (next < 0x80 || next > 0xBF) return -1;  // the terminator too
            unit = unit << 6 | (next & 0x3F);
        }
        // Reached only when a further unit is ready, so a text of exactly capacity units succeeds
        // and its terminator takes the last place.
        if (units == capacity) return -1;
        destination[units++] = static_cast<char16_t>(unit);
        destination[units] = 0;
        i += length;
    }
    return 0;
}

int CCUtf16ToUtf8(char* destination, const char16_t* source, int size, int unitCount) {
    if (destination == nullptr || source == nullptr) return 0;
    if (size < 1) return -1;
    const size_t limit = unitCount < 0 ? SIZE_MAX : static_cast<size_t>(unitCount);
    const size_t room = static_cast<size_t>(size);
    size_t position = 0;
    destination[0] = '\0';
    for (size_t i = 0; i < limit && source[i] != 0; ++i) {
        // Surrogate halves are written one by one, three bytes each.
        const char32_t unit = source[i];
        if (position + Utf8Length(unit) + 1 > room) return -1;
        position = static_cast<size_t>(EncodeUtf8(unit, destination + position) - destination);
        destination[position] = '\0';
    }
    return 0;
}

int CCWideToAnsi(char* destination, const char16_t* source, int size) {
    if (destination == nullptr) return 0;
    if (size < 1) return -1;
    if (source == nullptr || *source == 0) {
        destination[0] = '\0';
        return 0;
    }
    // With replacement on, malformed input cannot fail, so a negative result means the text did
    // not fit.
    if (Utf16ToUtf8Strict(destination, source, size, true) < 0) {
        destination[0] = '\0';
        return -1;
    }
    return 0;
}

int CCAnsiToWide(char16_t* destination, const char* source, int size) {
    if (destination == nullptr) return 0;
    if (size < 1) return -1;
    if (source == nullptr || *source == '\0') {
        destination[0] = 0;
        return 0;
    }
    if (Utf8ToUtf16Strict(destination, source, size, true) < 0) {
        destination[0] = 0;
        return -1;
    }
    return 0;
}

int CCUtf8ToAnsi(char* destination, const char* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1) return -1;
    // Done before anything can fail, so that the exits before the destination is emptied leave the
    // plain copy in it.
    CopyPlain(destination, source, size);
    const size_t length = std::strlen(source);
    if (length > static_cast<size_t>(INT_MAX) - 1) return -1;
    // Each unit consumes at least one byte, so length units and a terminator are enough.
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[length + 1]);
    if (!wide) return -1;
    if (CCUtf8ToUtf16(wide.get(), source, static_cast<int>(length), -1) != 0) return -1;
    destination[0] = '\0';
    // The strict encoder joins halves that the loose decoder kept apart: ED A0 BD ED B8 80 becomes
    // D83D DE00 and then F0 9F 98 80.
    const int written = Utf16ToUtf8Strict(destination, wide.get(), size, false);
    if (written < 0) destination[0] = '\0';
    return written;
}

int CCAnsiToUtf8(char* destination, const char* source, int size) {
    if (destination == nullptr || source == nullptr || size < 1) return -1;
    CopyPlain(destination, source, size);
    const size_t length = std::strlen(source);
    // The loose encoder writes at most three bytes per unit, and there are no more units than
    // source bytes. A source of 3 bytes needs size 12. The test also keeps length small enough for
    // the cast to int below.
    if (static_cast<unsigned long long>(size) < 3ULL * length + 3) return -1;
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[length + 1]);
    if (!wide) return -1;
    if (Utf8ToUtf16Strict(wide.get(), source, static_cast<int>(length) + 1, false) < 0) return -1;
    destination[0] = '\0';
    if (CCUtf16ToUtf8(destination, wide.get(), size, -1) != 0) {
        destination[0] = '\0';
        return -1;
    }
    return 0;
}

// --- CCString's UTF-16 side ---

CCString::CCString(const char16_t* text) : CCString() { AssignWide(text); }

// The result of AssignWide is dropped here; a caller that must know about a failure calls
// AssignWide itself.
CCString& CCString::operator=(const char16_t* text) {
    AssignWide(text);
    return *this;
}

int CCString::AssignWide(const char16_t* text) {
    if (text == nullptr) {
        Free();
        return 0;
    }
    const size_t units = std::char_traits<char16_t>::length(text);
    // Three bytes per unit always suffice: the conversion never joins pairs.
    if (units > (static_cast<size_t>(INT_MAX) - 1) / 3) return -1;
    if (Reserve(static_cast<unsigned int>(units * 3)) != 0) return -1;
    // Capacity() is unsigned while the converter takes an int, so a larger value is clamped
    // instead of turning negative.
    const unsigned int capacity = Capacity() > static_cast<unsigned int>(INT_MAX) ? INT_MAX : Capacity();
    const int result = CCUtf16ToUtf8(GetBuffer(), text, static_cast<int>(capacity), -1);
    // Counted from the buffer and not from the result, because the converter terminates after
    // every character; the stored length is then right for a partial text too.
    SetLength(static_cast<int>(std::strlen(GetBuffer())));
    return result;
}
