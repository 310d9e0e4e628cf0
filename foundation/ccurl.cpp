/*
 * Converts text to and from percent-encoded, form-encoded and HTML-entity form, and builds link
 * texts. The URL and control escapers share EscapeBytes and differ in the predicate that picks the
 * bytes to escape, while the two buffer decoders share Unescape. Escapers write to a separate
 * destination of checked size; decoders work in place, since their output never outgrows what has
 * been read. The CCString decoders edit the string's own buffer and must then call Resync, or the
 * stored length would be stale. CCHtmlEscape can grow its text, so it builds a new buffer and
 * assigns that.
 */
#include "foundation/ccurl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/ccchar.h"
#include "foundation/ccstring.h"

namespace {

// '%' belongs to the set so that a literal "%41" goes out as "%2541" and decodes back to "%41",
// not to "A".
constexpr char kReserved[] = " &^<>{}!@#$%+*()[]/\\\t\"'|~";
constexpr char kReservedFull[] = " &^<>{}!@#$%+*()[]/\\\t\"'|~;=,";

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool UrlNeedsEscape(unsigned char c, const char* reserved) {
    return c < 32 || c >= 128 || (c != '\0' && std::strchr(reserved, c) != nullptr);
}

// Unlike UrlNeedsEscape this also picks 127, and it leaves punctuation other than '%' plain.
bool ControlNeedsEscape(unsigned char c) { return c < 32 || c >= 127 || c == '%'; }

// Writes count source bytes, escaping those that needsEscape picks. Of size,
// one byte stays for the terminator; a plain byte takes 1, an escape 3 and is
// written only while more than 3 bytes of room are left. True when all count
// bytes went out; the output is terminated either way.
template <typename NeedsEscape>
bool EscapeBytes(char* destination, int size, const char* source, size_t count,
                 NeedsEscape needsEscape) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Callers must have refused a size below 1: a size of 0 would wrap round to a huge room.
    size_t room = static_cast<size_t>(size) - 1;
    char* out = destination;
    size_t i = 0;
    for (; i < count; ++i) {
        // Where char is signed, byte 0xE9 would be negative without this cast and c >> 4 would
        // index before kDigits; as 233 it gives "%E9".
        const unsigned char c = static_cast<unsigned char>(source[i]);
        if (needsEscape(c)) {
            // Tested before the '%' is written, so the output never ends inside an escape. A size
            // of 5 gives a room of 4: one escape fits and leaves 1 for a plain byte. A size of 4
            // admits no escape.
            if (room <= 3) break;
            *out++ = '%';
            *out++ = kDigits[c >> 4];
            *out++ = kDigits[c & 0x0F];
            room -= 3;
        } else {
            if (room == 0) break;
            *out++ = static_cast<char>(c);
            room -= 1;
        }
    }
    *out = '\0';
    return i == count;
}

// The destination must not overlap the source, because an escape writes three bytes for one read
// and would overwrite text not yet read.
char* UrlEscape(char* destination, const char* source, int size, const char* reserved) {
    if (destination == nullptr || source == nullptr || size < 1) return nullptr;
    const size_t length = std::strlen(source);
    // A length equal to size passes here but still ends in null: each source byte needs at least
    // one byte of room, and there are only size - 1. The destination then holds what fitted
    // instead of being empty.
    if (length > static_cast<size_t>(size)) {
        destination[0] = '\0';
        return nullptr;
    }
    const bool complete = EscapeBytes(destination, size, source, length, [reserved](unsigned char c) {
        return UrlNeedsEscape(c, reserved);
    });
    return complete ? destination : nullptr;
}

// Decodes %XX in place; with plusIsSpace '+' becomes a space too.
char* Unescape(char* buffer, bool plusIsSpace) {
    if (buffer == nullptr) return nullptr;
    char* out = buffer;
    for (const char* in = buffer; *in != '\0';) {
        // The order of the tests keeps the reads inside the text: in[2] is looked at only once
        // in[1] is a hex digit and so not the terminator. Decoded output is not scanned again, so
        // "%2541" becomes "%41".
        if (in[0] == '%' && IsHexDigit(in[1]) && IsHexDigit(in[2])) {
            *out++ = static_cast<char>(CCHexDigitValue(in[1]) << 4 | CCHexDigitValue(in[2]));
            in += 3;
        } else if (plusIsSpace && *in == '+') {
            *out++ = ' ';
            ++in;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return buffer;
}

// After an in-place edit of a string's own buffer the stored length follows
// the text (a decoded 0 byte ends it).
void Resync(CCString& text) {
    if (text.GetBuffer() != nullptr) text.SetLength(static_cast<int>(std::strlen(text.GetString())));
}

const char* HtmlEntity(char c) {
    switch (c) {
        case '>': return "&gt;";
        case '<': return "&lt;";
        case '&': return "&amp;";
        case '"': return "&quot;";
        default: return nullptr;
    }
}

struct HtmlEntityName {
    const char* name;
    char character;
};
constexpr HtmlEntityName kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"amp", '&'}};
// Must grow with kEntities, since CCHtmlUnescape finds no ';' beyond this distance.
constexpr size_t kLongestEntityName = 4;  // "quot"

// The character of an entity name taken between '&' and ';', or 0.
char HtmlCharacter(const char* name, size_t length) {
    using Entity = HtmlEntityName;
    // The name is not terminated at its end, so the lengths are compared first; otherwise "l"
    // would match "lt" as a prefix.
    for (const Entity& e : kEntities)
        if (std::strlen(e.name) == length && std::strncmp(e.name, name, length) == 0) return e.character;
    return '\0';
}

}  // namespace

char* CCUrlEscape(char* destination, const char* source, int size) {
    return UrlEscape(destination, source, size, kReserved);
}

char* CCUrlEscapeAll(char* destination, const char* source, int size) {
    return UrlEscape(destination, source, size, kReservedFull);
}

// A 0 byte within the count goes out as "%00" and does not stop the copy. For "abc" with a count
// of 2, "ab" is written but the result is null.
char* CCEscapeControls(char* destination, int size, const char* source, int count) {
    if (destination == nullptr || source == nullptr || size < 1) return nullptr;
    if (count < 0) {
        destination[0] = '\0';
        return nullptr;
    }
    const bool complete =
        EscapeBytes(destination, size, source, static_cast<size_t>(count), ControlNeedsEscape);
    // The counted bytes must be the whole text, or the line goes out cut.
    return complete && source[count] == '\0' ? destination : nullptr;
}

char* CCUrlUnescape(char* buffer) { return Unescape(buffer, false); }

int CCUrlUnescapeString(CCString& text) {
    Unescape(text.GetBuffer(), false);
    Resync(text);
    return 1;
}

char* CCFormDecodeBuf(char* buffer) { return Unescape(buffer, true); }

int CCFormDecode(CCString& text) {
    char* buffer = text.GetBuffer();
    if (buffer == nullptr) return 1;
    char* out = buffer;
    for (const char* in = buffer; *in != '\0';) {
        if (*in == '+') {
            *out++ = ' ';
            ++in;
        } else if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
            // The copy stops strtol after two characters; read from the text itself, "%414" would
            // give 0x414. Characters that are not hex digits differ from Unescape: "a%zzb" becomes
            // "a" here, where Unescape keeps it whole.
            const char digits[3] = {in[1], in[2], '\0'};
            *out++ = static_cast<char>(std::strtol(digits, nullptr, 16));
            in += 3;
        } else {
            // A '%' too near the end has no two characters to read.
            *out++ = *in++;
        }
    }
    *out = '\0';
    Resync(text);
    return 1;
}

int CCHtmlEscape(CCString& text) {
    // The first pass measures and the second fills, so both must take their entities from
    // HtmlEntity. "a<b" needs 1 + 4 + 1 = 6 bytes and the terminator.
    size_t needed = 0;
    for (const char* p = text.GetString(); *p != '\0'; ++p) {
        const char* entity = HtmlEntity(*p);
        needed += entity != nullptr ? std::strlen(entity) : 1;
    }
    // Every entity is longer than the character it replaces, so an equal length means there is
    // nothing to escape.
    if (needed == static_cast<size_t>(text.Length())) return 1;
    char* escaped = static_cast<char*>(std::malloc(needed + 1));
    if (escaped == nullptr) return 0;
    char* out = escaped;
    for (const char* p = text.GetString(); *p != '\0'; ++p) {
        const char* entity = HtmlEntity(*p);
        if (entity == nullptr) {
            *out++ = *p;
        } else {
            const size_t n = std::strlen(entity);
            std::memcpy(out, entity, n);
            out += n;
        }
    }
    *out = '\0';
    const int result = text.Assign(escaped) == 0 ? 1 : 0;
    std::free(escaped);
    return result;
}

int CCHtmlUnescape(CCString& text) {
    char* buffer = text.GetBuffer();
    if (buffer == nullptr) return 1;
    char* out = buffer;
    for (const char* in = buffer; *in != '\0';) {
        // No entity name is longer than kLongestEntityName, so the ';' is
        // looked for no farther: a search to the end made a text of many
        // '&' quadratic.
        const char* semicolon = nullptr;
        if (*in == '&') {
            // The span covers the longest name and its ';', and strnlen keeps memchr from passing
            // the terminator. For "&quot;" it is 5, with the ';' at offset 4.
            const size_t span = strnlen(in + 1, kLongestEntityName + 1);
            semicolon = static_cast<const char*>(std::memchr(in + 1, ';', span));
        }
        const char c =
            semicolon != nullptr ? HtmlCharacter(in + 1, static_cast<size_t>(semicolon - in - 1)) : '\0';
        if (c != '\0') {
            *out++ = c;
            in = semicolon + 1;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    Resync(text);
    return 1;
}

// The order of the tests decides the prefix: "mailto:a@b" holds a ':' and is kept before the '@'
// is looked for, so it gets no second "mailto:".
char* CCMakeLink(char* destination, const char* text, int size) {
    if (destination == nullptr || text == nullptr || size < 1) return nullptr;
    const char* t = CCSkipBlanks(text);
    const size_t room = static_cast<size_t>(size);
    if (*t == '\0')
        destination[0] = '\0';
    else if (t[0] == '\\' && t[1] == '\\')
        std::snprintf(destination, room, "file://%s", t);
    else if (std::strchr(t, ':') != nullptr)
        std::snprintf(destination, room, "%s", t);
    else if (std::strchr(t, '@') != nullptr)
        std::snprintf(destination, room, "mailto:%s", t);
    else
        std::snprintf(destination, room, "http://%s", t);
    CCTrimRightBuf(destination);
    CCReplaceChar(destination, '\\', '/');
    return destination;
}
