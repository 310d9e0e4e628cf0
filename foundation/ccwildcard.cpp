/*
 * Decides whether a text fits a pattern with '?' and '*'. CCWildcardMatch strips the quotes into a
 * local copy, folds its case if asked, and passes it to CCMatchPattern, which cuts it at the stars
 * and has CCMatchFixed compare each piece. CCCompareWithWildcards stands apart: it knows only '?'
 * and returns an order instead of yes or no.
 */
#include "foundation/ccwildcard.h"

#include <cstring>

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

int CCWildcardMatch(const char* pattern, const char* text, int caseSensitive) {
    if (pattern == nullptr || text == nullptr) return 0;
    char copy[kCCWildcardPatternMax + 1];
    if (CCUnquotePattern(pattern, copy, sizeof copy) != 0) return 0;
    // The pattern is folded once here and the text during comparison, so both must follow the same
    // flag; a lower-case pattern letter could never equal folded text.
    if (!caseSensitive)
        for (char* p = copy; *p != '\0'; ++p) *p = UpperAscii(*p);
    return CCMatchPattern(copy, text, !caseSensitive);
}

int CCUnquotePattern(const char* pattern, char* out, int size) {
    if (pattern == nullptr || out == nullptr || size < 1) return -1;
    char quote = '\0';
    int n = 0;
    for (; *pattern != '\0'; ++pattern) {
        const char c = *pattern;
        // Inside quotes only the same kind of quote closes the part; the other kind is copied as
        // text, so "it's" in double quotes yields it's.
        if (quote != '\0' ? c == quote : (c == '\'' || c == '"')) {
            quote = quote != '\0' ? '\0' : c;
            continue;
        }
        if (n == size - 1) {
            out[n] = '\0';
            return -1;
        }
        out[n++] = c;
    }
    out[n] = '\0';
    return quote != '\0' ? -1 : 0;
}

int CCMatchFixed(const char* pattern, const char* text, int n, int foldText) {
    if (pattern == nullptr || text == nullptr || *text == '\0') return 0;
    for (int i = 0; i < n; ++i) {
        const char t = foldText ? UpperAscii(text[i]) : text[i];
        const bool agree = pattern[i] == '?' ? t != '\0' : t == pattern[i];
        if (!agree) return 0;
        // Both ended together: nothing after the terminators may be read.
        if (t == '\0') break;
    }
    return 1;
}

int CCMatchPattern(const char* pattern, const char* text, int foldText) {
    if (pattern == nullptr || text == nullptr) return 0;
    // Handled apart because CCMatchFixed answers 0 for an empty text.
    if (*pattern == '\0') return *text == '\0';
    const int star = CCFirstStar(pattern);
    // The added 1 includes the terminator, so the text must end with the pattern.
    if (star < 0) return CCMatchFixed(pattern, text, static_cast<int>(std::strlen(pattern)) + 1, foldText);
    // Skipped for a leading star, as CCMatchFixed would refuse an empty text that '*' accepts. A
    // match proves the text has at least star characters, so the advance below stays inside it.
    if (star > 0 && !CCMatchFixed(pattern, text, star, foldText)) return 0;
    pattern += star;
    text += star;
    // Every split of the text among the fixed pieces between the stars gives
    // the same yes or no; taking each middle piece at its first occurrence
    // and the last piece at the text's end decides it without backtracking,
    // so a pattern full of stars cannot make the match exponential.
    for (;;) {
        while (*pattern == '*') ++pattern;
        if (*pattern == '\0') return 1;
        const int pieceLength = static_cast<int>(std::strcspn(pattern, "*"));
        const int textLength = static_cast<int>(std::strlen(text));
        if (textLength < pieceLength) return 0;
        // The last piece is tied to the end. For a*b*c on aXbYbc, 'b' is found first at index 2,
        // and 'c' is then compared with the final character of the remaining Ybc.
        if (pattern[pieceLength] == '\0')
            return CCMatchFixed(pattern, text + textLength - pieceLength, pieceLength + 1, foldText);
        bool found = false;
        for (int at = 0; at <= textLength - pieceLength; ++at) {
            if (CCMatchFixed(pattern, text + at, pieceLength, foldText)) {
                text += at + pieceLength;
                found = true;
                break;
            }
        }
        if (!found) return 0;
        pattern += pieceLength;
    }
}

int CCCountFixed(const char* pattern) {
    if (pattern == nullptr) return 0;
    int n = 0;
    for (; *pattern != '\0'; ++pattern)
        if (*pattern != '*') ++n;
    return n;
}

int CCFirstStar(const char* pattern) {
    if (pattern == nullptr) return -1;
    if (*pattern == '\0') return 0;
    const char* star = std::strchr(pattern, '*');
    return star != nullptr ? static_cast<int>(star - pattern) : -1;
}

int CCCompareWithWildcards(const char* pattern, const char* text) {
    if (pattern == nullptr || text == nullptr) return pattern == text ? 0 : (pattern == nullptr ? -1 : 1);
    for (;;) {
        const char* mark = std::strchr(pattern, '?');
        // The last piece is compared through its terminator, so leftover text counts as a
        // difference: a?c against abd ends as "c" against "d", a negative result.
        if (mark == nullptr) return std::strcmp(pattern, text);
        const size_t pieceLength = static_cast<size_t>(mark - pattern);
        const int order = std::strncmp(pattern, text, pieceLength);
        if (order != 0) return order;
        text += pieceLength;  // equal, so the text holds these characters
        if (*text == '\0') return 0;
        ++text;
        pattern = mark + 1;
    }
}
