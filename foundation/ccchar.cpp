/*
 * Scans, edits, converts and searches NUL-terminated text, in place or into a buffer the caller
 * owns, without allocating and without keeping state between calls. The file-local helpers at the
 * top hold the shared rules for blanks, line ends, ASCII folding and bounded copying. Hexadecimal
 * parsing checks its digits before it asks for their values, because the value routine gives 0 for
 * a bad digit as well. The name=value routines share one walk over the list, where a flag chooses
 * between the first and the last match.
 */
#include "foundation/ccchar.h"

#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// ASCII-only folding: 8-bit text is UTF-8, and the bytes of a multi-byte
// character must never change.
unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Does text begin with pattern, ignoring ASCII case?
bool StartsNoCase(const char* text, const char* pattern) {
    for (; *pattern != '\0'; ++text, ++pattern) {
        if (*text == '\0') return false;
        if (UpperAscii(static_cast<unsigned char>(*text)) !=
            UpperAscii(static_cast<unsigned char>(*pattern)))
            return false;
    }
    return true;
}

// The value of entry when it is "name=...", else null.
const char* MatchEntry(const char* entry, const char* name, size_t nameLength) {
    // The entry is read at nameLength only after that many characters matched, so the index stays
    // inside its text. For the name PATH, the entry PATHEXT=x has E at index 4 instead of '=' and
    // is refused.
    if (std::strncmp(entry, name, nameLength) == 0 && entry[nameLength] == '=')
        return entry + nameLength + 1;
    return nullptr;
}

const char* LookupValue(const char* name, const char* const* list, bool last) {
    if (name == nullptr || *name == '\0' || list == nullptr) return nullptr;
    const size_t nameLength = std::strlen(name);
    const char* found = nullptr;
    for (; *list != nullptr; ++list) {
        const char* value = MatchEntry(*list, name, nameLength);
        if (value == nullptr) continue;
        found = value;
        // When last is set the walk goes on and a later match overwrites found: A=1 followed by
        // A=2 gives 2.
        if (!last) break;
    }
    return found;
}

// Needs a size of at least 1, which CopyValue ensures: at 0 the limit size - 1 would turn into a
// huge size_t. With size 4, "hello" is cut to "hel" and 3 is returned.
int CopyBounded(const char* text, char* buffer, int size) {
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int CopyValue(const char* name, const char* defaultValue, char* buffer, int size,
              const char* const* list, bool last) {
    if (name == nullptr || defaultValue == nullptr || buffer == nullptr || list == nullptr ||
        size <= 0)
        return 0;
    // An entry such as "NAME=" counts as found and copies an empty text; the default stands in
    // only for a missing entry.
    const char* value = LookupValue(name, list, last);
    return CopyBounded(value != nullptr ? value : defaultValue, buffer, size);
}

}  // namespace

// --- blanks, line ends and escapes ---

char* CCSkipBlanks(char* text) {
    if (text == nullptr) return nullptr;
    while (IsBlank(*text)) ++text;
    return text;
}

const char* CCSkipBlanks(const char* text) {
    if (text == nullptr) return nullptr;
    while (IsBlank(*text)) ++text;
    return text;
}

char* CCTrimRightBuf(char* buffer) {
    if (buffer == nullptr) return nullptr;
    // The cut comes first so that blanks before a line end count as trailing: "ab \r\nx" becomes
    // "ab " and then "ab".
    size_t n = std::strlen(CCCutAtLineEnd(buffer));
    while (n > 0 && IsBlank(buffer[n - 1])) --n;
    buffer[n] = '\0';
    return buffer;
}

char* CCCutAtLineEnd(char* buffer) {
    if (buffer == nullptr) return nullptr;
    // Without a CR or LF, strcspn gives the full length and the terminator is merely rewritten.
    buffer[std::strcspn(buffer, "\r\n")] = '\0';
    return buffer;
}

// One pass over the buffer; no escape grows, so no size is needed. After each replacement p moves
// past the characters produced, so they are not read again: of the five characters a\\nb, a\nb
// remains, and its n is not taken for a line break.
char* CCUnescape(char* buffer) {
    if (buffer == nullptr) return nullptr;
    char* p = buffer;
    while (*p != '\0' && !IsLineEnd(*p)) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        const char next = p[1];
        if (next == '\\' || next == 't') {
            // Two characters become one: the rest moves left by one.
            *p = next == 't' ? '\t' : '\\';
            // The + 1 carries the terminator along.
            std::memmove(p + 1, p + 2, std::strlen(p + 2) + 1);
            ++p;
        } else if (next == 'n') {
            p[0] = '\r';
            p[1] = '\n';
            // Both characters must be passed over, since the loop would stop at the CR just
            // written.
            p += 2;
        } else if (next == '\0' || IsLineEnd(next)) {
            // A backslash at the end of the line stays; passing over the
            // character after it would leave the line.
            break;
        } else {
            p += 2;
        }
    }
    return buffer;
}

char* CCEncodeLineBreaks(char* buffer) {
    if (buffer == nullptr) return nullptr;
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p == '\r')
            *p = static_cast<char>(0xC0);
        else if (*p == '\n')
            *p = static_cast<char>(0xC1);
    }
    return buffer;
}

char* CCDecodeLineBreaks(char* buffer) {
    if (buffer == nullptr) return nullptr;
    for (char* p = buffer; *p != '\0'; ++p) {
        // Where char is signed, this byte reads as -64 and would not equal the int 0xC0; the cast
        // makes both sides agree.
        if (*p == static_cast<char>(0xC0))
            *p = '\r';
        else if (*p == static_cast<char>(0xC1))
            *p = '\n';
    }
    return buffer;
}

char* CCReplaceChar(char* buffer, char from, char to) {
    if (buffer == nullptr) return nullptr;
    // The end test follows the increment, so even with NUL as the replacement the loop runs on to
    // the original terminator.
    for (char* p = buffer; *p != '\0'; ++p)
        if (*p == from) *p = to;
    return buffer;
}

char* CCBlankControls(char* buffer) {
    if (buffer == nullptr) return nullptr;
    for (char* p = buffer; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Bytes are judged singly and the length stays: a two-byte UTF-8 character turns into two
        // spaces.
        if (c < 32 || c >= 127 || c == '<' || c == '>') *p = ' ';
    }
    return buffer;
}

char* CCEmptyIfNotPrintable(char* text, int n) {
    if (text == nullptr) return nullptr;
    // With n at 0 or below nothing is checked and the text stays as it is.
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126) {  // the terminator too: fewer than n characters
            text[0] = '\0';
            break;
        }
    }
    return text;
}

// --- hexadecimal text ---

int CCParseHexByte(const char* text, unsigned char* out) {
    // The order of the tests matters: text[1] is read only once text[0] is a digit, so an empty
    // text is not read past its terminator.
    if (text == nullptr || out == nullptr || !IsHexDigit(text[0]) || !IsHexDigit(text[1]))
        return 0;
    *out = static_cast<unsigned char>(CCHexDigitValue(text[0]) << 4 | CCHexDigitValue(text[1]));
    return 1;
}

int CCHexDigitValue(int character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return 0;
}

char CCHexDigitChar(int value) {
    // 55 is 'A' - 10, so 11 gives 66, which is 'B'.
    return static_cast<char>(value >= 0 && value <= 9 ? '0' + value : value + 55);
}

char* CCBytesToHex(char* destination, int size, const unsigned char* bytes, int count) {
    if (destination == nullptr || bytes == nullptr || size <= 0) return nullptr;
    // Widened before doubling, as a large count would overflow int. Three bytes need a size of 7.
    if (count < 0 || static_cast<long long>(count) * 2 + 1 > size) {
        destination[0] = '\0';
        return nullptr;
    }
    char* out = destination;
    for (int i = 0; i < count; ++i) {
        *out++ = CCHexDigitChar(bytes[i] >> 4);
        *out++ = CCHexDigitChar(bytes[i] & 0x0F);
    }
    *out = '\0';
    return destination;
}

unsigned char* CCHexToBytes(unsigned char* destination, int size, const char* text, int length) {
    if (destination == nullptr || text == nullptr || length < 0 || size < 0) return nullptr;
    if (length / 2 > size) return nullptr;
    unsigned char* out = destination;
    int i = 0;
    // For length 5 the pairs at 0 and 2 are written, then i is 4 with one character left, so the
    // result is null.
    for (; length - i >= 2; i += 2) {
        if (!IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) return nullptr;
        *out++ = static_cast<unsigned char>(CCHexDigitValue(text[i]) << 4 |
                                            CCHexDigitValue(text[i + 1]));
    }
    return i == length ? destination : nullptr;
}

// --- file names ---

int CCIsFileNameChar(int character) {
    // A char from 128 up may arrive as a negative int; the cast restores its byte value.
    const unsigned char c = static_cast<unsigned char>(character);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-') return 1;
    if (c < 33 || c > 126) return 0;
    return std::strchr("\"*+,/:;<=>?[\\]|~", c) != nullptr ? 0 : 1;
}

int CCIsFileName(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    for (; *text != '\0'; ++text)
        if (!CCIsFileNameChar(*text)) return 0;
    return 1;
}

// --- searches ---

const char* CCFindNoCase(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0') return nullptr;
    for (; *text != '\0'; ++text)
        if (StartsNoCase(text, pattern)) return text;
    return nullptr;
}

const char* CCFindLast(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0') return nullptr;
    const size_t textLength = std::strlen(text);
    const size_t patternLength = std::strlen(pattern);
    if (patternLength > textLength) return nullptr;
    // Starts at the last offset where the pattern still fits and counts down; i is unsigned, so it
    // is tested before the decrement. For "aa" in "aaa", i begins at 2 and offset 1 is tried first
    // and returned.
    for (size_t i = textLength - patternLength + 1; i-- > 0;)
        if (std::memcmp(text + i, pattern, patternLength) == 0) return text + i;
    return nullptr;
}

const void* CCFindBytes(const void* range, int rangeLength, const void* sequence,
                        int sequenceLength) {
    if (range == nullptr || sequence == nullptr || rangeLength <= 0 || sequenceLength <= 0 ||
        rangeLength < sequenceLength)
        return nullptr;
    const unsigned char* r = static_cast<const unsigned char*>(range);
    // The last start tried leaves exactly sequenceLength bytes: for lengths 5 and 2 that is offset
    // 3.
    for (int i = 0; i <= rangeLength - sequenceLength; ++i)
        if (std::memcmp(r + i, sequence, static_cast<size_t>(sequenceLength)) == 0) return r + i;
    return nullptr;
}

int CCIsAllZero(const void* bytes, int n) {
    if (bytes == nullptr || n <= 0) return 0;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < n; ++i)
        if (b[i] != 0) return 0;
    return 1;
}

char* CCPrependString(char* end, const char* text, int size) {
    if (end == nullptr || text == nullptr || size <= 0) return nullptr;
    const size_t n = std::strlen(text) + 1;
    if (n > static_cast<size_t>(size)) return nullptr;
    // For "ab", n is 3: the copy starts at end - 3 and its NUL sits at end - 1.
    char* start = end - n;
    std::memcpy(start, text, n);
    return start;
}

// --- name=value lists ---

const char* CCLookupValue(const char* name, const char* const* list) {
    return LookupValue(name, list, false);
}

const char* CCLookupLastValue(const char* name, const char* const* list) {
    return LookupValue(name, list, true);
}

const char* CCLookupValueOr(const char* name, const char* defaultValue,
                            const char* const* list) {
    if (name == nullptr || defaultValue == nullptr || list == nullptr) return nullptr;
    const char* value = LookupValue(name, list, false);
    // An empty name gets this far and yields the default, whereas a null name was already answered
    // with null.
    return value != nullptr ? value : defaultValue;
}

int CCCopyValue(const char* name, const char* defaultValue, char* buffer, int size,
                const char* const* list) {
    return CopyValue(name, defaultValue, buffer, size, list, false);
}

int CCCopyLastValue(const char* name, const char* defaultValue, char* buffer, int size,
                    const char* const* list) {
    return CopyValue(name, defaultValue, buffer, size, list, true);
}
