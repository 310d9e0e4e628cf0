// ASCII-only text helpers shared by the layer's sources. Windows names
// (environment variables, ini keys, drive letters) fold case in ASCII only;
// the host's file names are never folded.
#pragma once

#include <string>
#include <string_view>

namespace zqplat {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

inline std::string AsciiUpperCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

inline std::string AsciiLowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// A text that may be null, as a text: null reads as empty.
inline const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace zqplat
