/*
 * Checks the wildcard matcher and its helper functions against tables of patterns, texts and
 * expected results. The matcher comes first, with its length limit and its running time, then
 * unquoting, star search, counting and the comparison of a fixed piece. The last test covers a
 * comparison that yields an order instead of a yes or no.
 */
#include "foundation/ccwildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CCWildcardTest, MatchTable) {
    struct Row {
        const char* name;
        const char* pattern;
        const char* text;
        int caseSensitive;
        int expected;
    };
    // Several rows rule out a shortcut. For "'abc" pattern and text are equal, so a plain
    // comparison would report 1. For "*ab" against "abab" the first "ab" found would leave two
    // characters over, so the last piece has to be tested at the end of the text. C3 A4 and C3 84
    // are the small and the capital a umlaut in UTF-8.
    const Row rows[] = {
        {"extension without case", "*.TXT", "readme.txt", 0, 1},
        {"extension with case", "*.TXT", "readme.txt", 1, 0},
        {"question mark", "a?c", "abc", 1, 1},
        {"question mark needs a character", "a?c", "ac", 1, 0},
        {"star matches the empty text", "*", "", 1, 1},
        {"star matches anything", "*", "anything", 1, 1},
        {"quotes only group", "'*'.log", "x.log", 1, 1},
        {"double quotes only group", "\"a b\"*", "a bc", 1, 1},
        {"quoted quote of the other kind", "'\"'", "\"", 1, 1},
        {"unclosed quote matches nothing", "'abc", "'abc", 1, 0},
        {"no star needs the whole text", "abc", "abcd", 1, 0},
        {"no star exact", "abc", "abc", 1, 1},
        {"prefix must match", "b*", "abc", 1, 0},
        {"trailing star", "ab*", "ab", 1, 1},
        {"inner star", "a*c", "abbbc", 1, 1},
        {"inner star empty run", "a*c", "ac", 1, 1},
        {"end must match", "a*c", "abcd", 1, 0},
        {"repeated stars", "a**b", "ab", 1, 1},
        {"several pieces", "*a*b*c", "xxaxxbxxc", 1, 1},
        {"pieces out of order", "*b*a", "ab", 1, 0},
        {"last piece taken at the end", "*ab", "abab", 1, 1},
        {"question marks in a piece", "*a?c*", "xxabcxx", 1, 1},
        {"pattern longer than text", "a?c*", "ab", 1, 0},
        {"empty pattern, empty text", "", "", 1, 1},
        {"empty pattern, some text", "", "a", 1, 0},
        {"star against text with stars", "a*", "a*", 1, 1},
        {"folding is ASCII-only", "\xC3\xA4", "\xC3\x84", 0, 0},
        {"folding of the text", "README", "ReadMe", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CCWildcardMatch(row.pattern, row.text, row.caseSensitive), row.expected);
    }
    EXPECT_EQ(CCWildcardMatch(nullptr, "a", 1), 0);
    EXPECT_EQ(CCWildcardMatch("a", nullptr, 1), 0);
}

TEST(CCWildcardTest, PatternLengthLimit) {
    // Pattern and text are the same string, so only the length can decide the result: exactly the
    // maximum is accepted, one character more gives 0.
    const std::string longest(kCCWildcardPatternMax, 'a');
    EXPECT_EQ(CCWildcardMatch(longest.c_str(), longest.c_str(), 1), 1);
    const std::string tooLong(kCCWildcardPatternMax + 1, 'a');
    EXPECT_EQ(CCWildcardMatch(tooLong.c_str(), tooLong.c_str(), 1), 0);
    // Quotes do not count toward the limit.
    const std::string quoted = "'" + longest + "'";
    EXPECT_EQ(CCWildcardMatch(quoted.c_str(), longest.c_str(), 1), 1);
}

TEST(CCWildcardTest, ManyStarsStayFast) {
    // A backtracking matcher would try every split of 4,000 characters among
    // ten pieces; this one finishes at once.
    const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
    const std::string text(4000, 'a');
    EXPECT_EQ(CCWildcardMatch(pattern.c_str(), text.c_str(), 1), 0);
    EXPECT_EQ(CCWildcardMatch(pattern.c_str(), (text + "b").c_str(), 1), 1);
}

TEST(CCWildcardTest, UnquotePattern) {
    char out[8];
    // A single quote inside double quotes is ordinary text, so it stays in the result, which has 6
    // characters and needs 7 of the 8 bytes.
    EXPECT_EQ(CCUnquotePattern("a'b c'\"d'\"", out, sizeof out), 0);
    EXPECT_STREQ(out, "ab cd'");
    EXPECT_EQ(CCUnquotePattern("abcdefgh", out, sizeof out), -1);  // 8 characters need 9 bytes
    EXPECT_EQ(CCUnquotePattern("abcdefg", out, sizeof out), 0);
    EXPECT_EQ(CCUnquotePattern("\"open", out, sizeof out), -1);
    EXPECT_EQ(CCUnquotePattern(nullptr, out, sizeof out), -1);
    EXPECT_EQ(CCUnquotePattern("a", nullptr, 8), -1);
}

TEST(CCWildcardTest, Helpers) {
    EXPECT_EQ(CCFirstStar("ab*c*"), 2);
    EXPECT_EQ(CCFirstStar("abc"), -1);
    // An empty pattern gives 0, the same value as a star in front, so 0 alone does not prove that
    // there is a star.
    EXPECT_EQ(CCFirstStar(""), 0);
    EXPECT_EQ(CCFirstStar(nullptr), -1);

    // A question mark counts because it takes one character of the text; a, ? and b make 3, and
    // the stars add nothing.
    EXPECT_EQ(CCCountFixed("a*?b**"), 3);
    EXPECT_EQ(CCCountFixed("***"), 0);

    EXPECT_EQ(CCMatchFixed("a?c", "abcd", 3, 0), 1);
    EXPECT_EQ(CCMatchFixed("a?c", "abcd", 4, 0), 0);  // the pattern's end against 'd'
    EXPECT_EQ(CCMatchFixed("a?", "a", 2, 0), 0);      // '?' needs a character
    EXPECT_EQ(CCMatchFixed("", "", 0, 0), 0);         // an empty text fails
    // The last argument works the other way round from that of CCWildcardMatch: here 1 ignores
    // case, there 1 makes case count.
    EXPECT_EQ(CCMatchFixed("AB", "ab", 2, 1), 1);
    EXPECT_EQ(CCMatchFixed("AB", "ab", 2, 0), 0);
}

TEST(CCWildcardTest, CompareWithWildcards) {
    struct Row {
        const char* name;
        const char* pattern;
        const char* text;
        int sign;
    };
    // A text that runs out at a question mark counts as equal, while one that runs out at a plain
    // character sorts before the pattern.
    const Row rows[] = {
        {"text ends at a question mark", "a?c", "a", 0},
        {"question mark stands for any", "a?c", "abc", 0},
        {"piece differs", "a?c", "abd", -1},
        {"first piece differs", "b?", "ab", 1},
        {"text longer", "a?", "abc", -1},
        {"text shorter than a piece", "abc", "ab", 1},
        {"no wildcard", "abc", "abc", 0},
        {"all wildcards", "???", "xyz", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int result = CCCompareWithWildcards(row.pattern, row.text);
        EXPECT_EQ((result > 0) - (result < 0), row.sign);
    }
    EXPECT_EQ(CCCompareWithWildcards(nullptr, nullptr), 0);
    EXPECT_LT(CCCompareWithWildcards(nullptr, "a"), 0);
    EXPECT_GT(CCCompareWithWildcards("a", nullptr), 0);
}

}  // namespace
