#include "foundation/ccnumber.h"

#include <cstdlib>

#include "foundation/ccptrlist.h"

namespace {

// strtoll and strtoull already saturate at their own limits (errno ERANGE),
// which lie far outside 32 bits, so one more clamp gives the 32-bit answer
// without any overflow on the way.
int32_t ReadNumber(const char* text) {
    if (text == nullptr) return 0;
    const char first = text[0];
    if (first == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned long long value = std::strtoull(text, nullptr, 16);
        if (value > 0xFFFFFFFFULL) value = 0xFFFFFFFFULL;
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    bool negative = false;
    const char* rest = text;
    if (first == '-' || first == '+') {
        negative = first == '-';
        ++rest;
    } else if (first < '0' || first > '9') {
        return 0;
    }
    long long value = std::strtoll(rest, nullptr, 10);
    constexpr long long kBound = 1LL << 32;
    if (value > kBound) value = kBound;
    if (value < -kBound) value = -kBound;
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int CCAtoi(const char* text) { return ReadNumber(text); }

int32_t CCAtol(const char* text) { return ReadNumber(text); }

int CCCompareNumbers(const void* a, const void* b) {
    if (a == nullptr || b == nullptr) return 0;
    const int left = CCAtoi(static_cast<const char*>(a));
    const int right = CCAtoi(static_cast<const char*>(b));
    return left < right ? -1 : left > right ? 1 : 0;
}
