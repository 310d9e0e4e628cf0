#include "foundation/cctime.h"

#include <clocale>
#include <cstring>
#include <locale.h>
#include <string.h>

namespace {

// The smallest buffer the asctime form needs: 24 characters, the line feed
// and the NUL.
constexpr int kAscTimeMinSize = 26;
constexpr int kStrErrorMinSize = 80;
constexpr int kTimeTextLength = 19;

// The "C" locale, made once: day and month names must not follow the user's
// locale, and strftime_l leaves the process locale alone.
locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Zeroes buffer and copies at most size - 1 characters of text.
char* CopyText(char* buffer, int size, const char* text) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    size_t length = strnlen(text, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text, length);
    return buffer;
}

// The asctime text of time in work; false when strftime made nothing.
bool FormatAscTime(const struct tm* time, char* work, size_t workSize) {
    locale_t locale = CLocale();
    if (locale == static_cast<locale_t>(nullptr)) return false;
    return strftime_l(work, workSize, "%a %b %d %H:%M:%S %Y\n", time, locale) != 0;
}

}  // namespace

char* CCAscTime(const struct tm* time, char* buffer, int size) {
    if (time == nullptr || buffer == nullptr || size < kAscTimeMinSize) return nullptr;
    char work[64];
    if (!FormatAscTime(time, work, sizeof work)) return nullptr;
    return CopyText(buffer, size, work);
}

char* CCCTime(const time_t* value, char* buffer, int size) {
    if (value == nullptr || buffer == nullptr || size < kAscTimeMinSize) return nullptr;
    struct tm local;
    if (localtime_r(value, &local) == nullptr) return nullptr;
    return CCAscTime(&local, buffer, size);
}

struct tm* CCGmTime(const time_t* value, struct tm* out) {
    if (value == nullptr || out == nullptr) return nullptr;
    return gmtime_r(value, out);
}

struct tm* CCLocalTime(const time_t* value, struct tm* out) {
    if (value == nullptr || out == nullptr) return nullptr;
    return localtime_r(value, out);
}

char* CCStrError(int errorNumber, char* buffer, int size) {
    if (buffer == nullptr || size < kStrErrorMinSize) return nullptr;
    locale_t locale = CLocale();
    if (locale == static_cast<locale_t>(nullptr)) return nullptr;
    const char* text = strerror_l(errorNumber, locale);
    if (text == nullptr) return nullptr;
    return CopyText(buffer, size, text);
}

char* CCCurrentTimeTextBuf(char* buffer, int size) {
    if (buffer == nullptr || size < kAscTimeMinSize) return nullptr;
    time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return nullptr;
    char work[64];
    if (!FormatAscTime(&local, work, sizeof work)) return nullptr;
    work[kTimeTextLength] = '\0';
    return CopyText(buffer, size, work);
}

CCString& CCCurrentTimeText(CCString& out) {
    char buffer[260];
    out.Assign(CCCurrentTimeTextBuf(buffer, sizeof buffer) != nullptr ? buffer : "");
    return out;
}
