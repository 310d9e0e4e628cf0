#include "kiv/kivversion.h"

#include <cstddef>
#include <string_view>

namespace {

struct Component {
    std::string_view digits;  // the leading digits without leading zeros
    bool plus = false;
};

Component ReadComponent(std::string_view text) {
    size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::string_view digits = text.substr(0, end);
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    return Component{digits, text.find('+') != std::string_view::npos};
}

// Digit runs without leading zeros compare as numbers by length first, so
// a component of any length neither overflows nor wraps.
int CompareNumbers(std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    int rc = x.compare(y);
    return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

size_t CountComponents(std::string_view text) {
    size_t count = 1;
    for (char c : text) count += c == '.' ? 1 : 0;
    return count;
}

// Cuts the next component off the front of text.
std::string_view NextComponent(std::string_view& text) {
    size_t dot = text.find('.');
    std::string_view component = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return component;
}

}  // namespace

int CompareVersion(const char* a, const char* b, bool atMostThree, bool shorterNeedsPlus) {
    std::string_view restA = a != nullptr ? a : "";
    std::string_view restB = b != nullptr ? b : "";
    const size_t countA = CountComponents(restA);
    const size_t countB = CountComponents(restB);
    size_t n = countA < countB ? countA : countB;
    if (atMostThree && n > 3) n = 3;

    for (size_t i = 0; i < n; ++i) {
        Component x = ReadComponent(NextComponent(restA));
        Component y = ReadComponent(NextComponent(restB));
        int rc = CompareNumbers(x.digits, y.digits);
        if (rc > 0) return y.plus ? 0 : 1;
        if (rc < 0) return x.plus ? 0 : -1;
    }
    if (shorterNeedsPlus && countB < countA) {
        // b's own last component, even when atMostThree stopped the loop
        // before it.
        std::string_view textB = b != nullptr ? b : "";
        std::string_view lastB = textB.substr(textB.rfind('.') + 1);
        if (lastB.find('+') == std::string_view::npos) return 1;
    }
    return 0;
}
