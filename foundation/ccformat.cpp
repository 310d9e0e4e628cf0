#include "foundation/ccformat.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/ccstring.h"

namespace {

// The conversion characters the engine recognises, in the order of its table.
constexpr char kConversions[] = "dioxXucsfeEgGpn%";
// The conversion buffer starts on the stack; a block above this size is
// always a heap block and is freed when replaced.
constexpr int kLocalSize = 4096;
// The room the out string always has after a call, so short results that
// follow never allocate.
constexpr unsigned int kReservedLength = 120;
// A spec of this many characters or more is refused.
constexpr int kMaxSpec = 128;

// The conversion buffer of one engine call: a stack array at first, a heap
// block once a conversion's budget exceeds it.
struct ConversionBuffer {
    char local[kLocalSize];
    char* data = local;
    int size = kLocalSize;
    ConversionBuffer() = default;
    ConversionBuffer(const ConversionBuffer&) = delete;
    ConversionBuffer& operator=(const ConversionBuffer&) = delete;
    ~ConversionBuffer() {
        if (size > kLocalSize) std::free(data);
    }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at text, stopping at the first non-digit; -1 when the value
// does not fit an int (the width or precision could not be printed anyway).
int64_t ParseDigits(const char* text) {
    int64_t value = 0;
    for (; IsDigit(*text); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) return -1;
    }
    return value;
}

// Rewrites one spec of the system's dialect as a spec glibc's snprintf reads
// with exactly the one argument the engine passes: flags, width and
// precision are kept; size letters are replaced by the ones that match the
// argument's real type ("ll" for the 64-bit integer the letter 'L' selects);
// any other text inside the conversion is dropped, so that nothing in it (a '$',
// an 'S', an 'l') can make glibc read an argument that is not there.
void TranslateSpec(const char* spec, size_t length, char conversion, bool wide, char* out) {
    size_t i = 1;  // after the '%'
    size_t o = 0;
    out[o++] = '%';
    while (i < length - 1 && std::strchr("-+ #0", spec[i]) != nullptr) out[o++] = spec[i++];
    while (i < length - 1 && IsDigit(spec[i])) out[o++] = spec[i++];
    if (i < length - 1 && spec[i] == '.') {
        out[o++] = spec[i++];
        while (i < length - 1 && IsDigit(spec[i])) out[o++] = spec[i++];
    }
    if (std::strchr("diouxX", conversion) != nullptr) {
        std::string_view rest(spec + i, length - 1 - i);
        if (wide) {
            out[o++] = 'l';
            out[o++] = 'l';
        } else if (rest.find("hh") != std::string_view::npos) {
            out[o++] = 'h';
            out[o++] = 'h';
        } else if (rest.find('h') != std::string_view::npos) {
            out[o++] = 'h';
        }
    }
    out[o++] = conversion;
    out[o] = '\0';
}

// The number of conversions CCString::Format expects arguments for: one per
// run of '%' of odd length followed by another character; -1 when the
// format ends in a run of odd length.
int CountConversions(const char* format) {
    int conversions = 0;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        size_t run = std::strspn(p, "%");
        p += run;
        if (run % 2 == 1) {
            if (*p == '\0') return -1;
            ++conversions;
        }
    }
    return conversions;
}

}  // namespace

int CCFormatV(CCString& out, int maxLength, const char* format, va_list arguments) {
    if (format == nullptr) return -1;
    // The result is built in a string of its own and handed to out at the
    // end: an argument (or the format) may point into out's buffer, which
    // emptying or growing out first would overwrite or free.
    CCString work;
    if (work.SetAt('\0', kReservedLength) != 0 || work.SetAt('\0', 0) != 0) return -1;
    ConversionBuffer buffer;
    va_list args;
    va_copy(args, arguments);

    const int64_t limit = maxLength < 0 ? 0 : maxLength;
    int64_t count = 0;
    bool failed = false;
    const char* p = format;
    while (*p != '\0' && count < limit && !failed) {
        const char* end = (*p == '%') ? std::strpbrk(p + 1, kConversions) : nullptr;
        if (end == nullptr) {
            // Plain text, or a '%' that no conversion character follows
            // anywhere (then everything after it is plain text too).
            size_t run = (*p == '%') ? std::strlen(p) : std::strcspn(p, "%");
            run = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(run), limit - count));
            if (work.AppendN(p, static_cast<unsigned int>(run)) != 0) failed = true;
            count += static_cast<int64_t>(run);
            p += run;
            continue;
        }
        const char conversion = *end;
        const size_t specLength = static_cast<size_t>(end - p) + 1;
        const char* next = end + 1;

        if (conversion == '%') {
            // Everything between the two '%' is copied as it stands.
            if (work.AppendN(p + 1, static_cast<unsigned int>(specLength - 1)) != 0) failed = true;
            count += 1;
            p = next;
            continue;
        }
        if (conversion == 'n') {
            int* target = va_arg(args, int*);
            if (target != nullptr) *target = work.Length();
            p = next;
            continue;
        }

        char spec[kMaxSpec];
        char glibcSpec[kMaxSpec + 4];
        bool specOk = specLength < static_cast<size_t>(kMaxSpec);
        if (specOk) {
            std::memcpy(spec, p, specLength);
            spec[specLength] = '\0';
            TranslateSpec(spec, specLength, conversion, std::memchr(spec, 'L', specLength) != nullptr, glibcSpec);
        }
        const bool wide = specOk && std::memchr(spec, 'L', specLength) != nullptr;

        int printed = -1;
        int64_t budget = -1;
        switch (conversion) {
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': {
                double value = va_arg(args, double);
                if (specOk) budget = CCFormatEstimate(spec, 128, nullptr, nullptr);
                if (budget >= 0 && CCFormatBuffer(&buffer.data, &buffer.size, static_cast<int>(budget))) {
                    printed = std::snprintf(buffer.data, static_cast<size_t>(buffer.size), glibcSpec, value);
                }
                break;
            }
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
            case 'c': {
                long long value = wide ? va_arg(args, long long) : va_arg(args, int);
                if (specOk) budget = CCFormatEstimate(spec, 128, nullptr, nullptr);
                if (budget < 0 || !CCFormatBuffer(&buffer.data, &buffer.size, static_cast<int>(budget))) break;
                auto size = static_cast<size_t>(buffer.size);
                if (conversion == 'c') {
                    printed = std::snprintf(buffer.data, size, glibcSpec, static_cast<int>(value));
                } else if (conversion == 'd' || conversion == 'i') {
                    printed = wide ? std::snprintf(buffer.data, size, glibcSpec, value)
                                   : std::snprintf(buffer.data, size, glibcSpec, static_cast<int>(value));
                } else {
                    printed = wide ? std::snprintf(buffer.data, size, glibcSpec, static_cast<unsigned long long>(value))
                                   : std::snprintf(buffer.data, size, glibcSpec, static_cast<unsigned int>(value));
                }
                break;
            }
            case 'p': {
                void* value = va_arg(args, void*);
                if (specOk) budget = CCFormatEstimate(spec, 128, nullptr, nullptr);
                if (budget >= 0 && CCFormatBuffer(&buffer.data, &buffer.size, static_cast<int>(budget))) {
                    printed = std::snprintf(buffer.data, static_cast<size_t>(buffer.size), glibcSpec, value);
                }
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                int precision = -1;
                if (specOk) budget = CCFormatEstimate(spec, 0, &precision, nullptr);
                if (budget >= 0) budget += CCStrNLen(text, precision >= 0 ? precision : INT_MAX);
                if (budget >= 0 && budget <= INT_MAX &&
                    CCFormatBuffer(&buffer.data, &buffer.size, static_cast<int>(budget))) {
                    printed = std::snprintf(buffer.data, static_cast<size_t>(buffer.size), glibcSpec, text);
                }
                break;
            }
            default:
                break;
        }
        // snprintf is bounded by the buffer, so a budget that was too small
        // shows as a result not below the size: the call fails instead of
        // writing past the buffer.
        if (printed < 0 || printed >= buffer.size) {
            failed = true;
            break;
        }
        count += printed;
        if (work.Append(buffer.data) != 0) failed = true;
        p = next;
    }
    va_end(args);

    int result = failed ? -1 : static_cast<int>(count);
    if (!failed && count >= limit) {
        if (work.Length() > limit) work.SetLength(static_cast<int>(limit));
        result = -1;
    }
    // A capacity only grows: a target whose buffer holds the result keeps its
    // buffer and receives a copy; only a smaller one takes work's buffer.
    if (out.Capacity() > kReservedLength && static_cast<unsigned int>(work.Length()) < out.Capacity()) {
        out.SetN(work.GetString(), static_cast<unsigned int>(work.Length()));
    } else {
        out.SwapBuffers(work);
    }
    return result;
}

int CCString::FormatV(const char* format, va_list arguments) {
    if (format == nullptr) return -1;
    return CCFormatV(*this, INT_MAX, format, arguments) < 0 ? -1 : 0;
}

int CCString::FormatVa(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int rc = FormatV(format, arguments);
    va_end(arguments);
    return rc;
}

int CCString::Format(int argCount, const char* format, ...) {
    if (format == nullptr) return -1;
    int conversions = CountConversions(format);
    if (conversions < 0 || conversions != argCount) return -1;
    va_list arguments;
    va_start(arguments, format);
    FormatV(format, arguments);
    va_end(arguments);
    return 0;
}

int CCSprintf(char* buffer, int size, const char* format, ...) {
    if (buffer == nullptr || format == nullptr || size <= 0) return -1;
    CCString out;
    va_list arguments;
    va_start(arguments, format);
    // Formatting stops as soon as the output could no longer fit.
    int rc = CCFormatV(out, size, format, arguments);
    va_end(arguments);
    if (rc < 0 || out.Length() >= size) return -1;
    CCStrNCopy(buffer, out.GetString(), out.Length(), size);
    return out.Length();
}

char* CCStrNCopy(char* buffer, const char* source, int n, int size) {
    if (buffer == nullptr || source == nullptr || size <= 0) return nullptr;
    n = std::clamp(n, 0, size - 1);
    // strncpy's contract: copy up to the NUL, pad the rest of n with NULs.
    int i = 0;
    for (; i < n && source[i] != '\0'; ++i) buffer[i] = source[i];
    for (; i < n; ++i) buffer[i] = '\0';
    buffer[n] = '\0';
    return buffer;
}

char* CCStrNCat(char* buffer, const char* text, int n, int size) {
    if (buffer == nullptr || text == nullptr || size <= 0) return nullptr;
    size_t have = strnlen(buffer, static_cast<size_t>(size));
    if (have >= static_cast<size_t>(size) - 1 || n <= 0) return buffer;
    size_t room = static_cast<size_t>(size) - 1 - have;
    size_t add = strnlen(text, std::min(room, static_cast<size_t>(n)));
    std::memmove(buffer + have, text, add);
    buffer[have + add] = '\0';
    return buffer;
}

char* CCStrCat(char* buffer, const char* text, int size) { return CCStrNCat(buffer, text, INT_MAX, size); }

int CCStrNLen(const char* text, int n) {
    if (text == nullptr || n <= 0) return 0;
    return static_cast<int>(strnlen(text, static_cast<size_t>(n)));
}

int CCFormatEstimate(const char* spec, int base, int* precision, int* width) {
    if (precision != nullptr) *precision = -1;
    if (width != nullptr) *width = -1;
    if (spec == nullptr) return -1;
    size_t length = strnlen(spec, kMaxSpec);
    if (length >= static_cast<size_t>(kMaxSpec) || std::memchr(spec, '*', length) != nullptr) return -1;

    int64_t budget = 1;
    if (std::memchr(spec, '#', length) != nullptr) budget += 128;

    // Keep only digits and '.'; everything else separates them.
    char text[kMaxSpec];
    for (size_t i = 0; i < length; ++i) text[i] = (IsDigit(spec[i]) || spec[i] == '.') ? spec[i] : ' ';
    while (length > 0 && text[length - 1] == ' ') --length;
    text[length] = '\0';
    const char* start = text;
    while (*start == ' ') ++start;

    int foundPrecision = -1;
    int foundWidth = -1;
    if (*start != '\0') {
        char* dot = std::strchr(text + (start - text), '.');
        if (dot != nullptr) {
            int64_t value = ParseDigits(dot + 1);
            if (value < 0) return -1;
            budget += value;
            foundPrecision = static_cast<int>(value);
            *dot = '\0';
        }
        int64_t value = ParseDigits(start);
        if (value < 0) return -1;
        budget += value;
        foundWidth = static_cast<int>(value);
    }
    int64_t total = static_cast<int64_t>(base) + budget + 1;
    if (total < 0 || total > INT_MAX) return -1;
    if (precision != nullptr) *precision = foundPrecision;
    if (width != nullptr) *width = foundWidth;
    return static_cast<int>(total);
}

bool CCFormatBuffer(char** buffer, int* size, int needed) {
    if (needed < 0 || buffer == nullptr || size == nullptr) return false;
    if (*buffer != nullptr && *size >= needed) return true;
    if (*buffer != nullptr && *size > kLocalSize) std::free(*buffer);
    // Cleared first so a failed allocation leaves nothing to free twice.
    *buffer = nullptr;
    *size = 0;
    // A block of the local size or less would be taken for the caller's
    // stack buffer and never freed: heap blocks are always larger.
    int allocate = std::max(needed, kLocalSize + 1);
    auto* block = static_cast<char*>(std::malloc(static_cast<size_t>(allocate)));
    if (block == nullptr) return false;
    *buffer = block;
    *size = allocate;
    return true;
}
