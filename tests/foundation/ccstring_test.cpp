/*
 * Checks the string class from buffer growth and self-overlapping sources to number conversion,
 * searching, cutting, comparing and tokenizing. Calls that change the text return 0 or -1, while
 * searches return an index or -1. Tables of rows drive many tests, with SCOPED_TRACE naming the
 * row that failed, and Text() turns results into std::string for comparison. Tokenizing is covered
 * in two forms: Tokenize, whose position lives in a pointer held by the caller, and CCTokenizer,
 * which carries its own position.
 */
#include "foundation/ccstring.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Built from Length rather than from the terminator, so a wrong stored length shows up as a text
// mismatch.
std::string Text(const CCString& s) { return std::string(s.GetString(), static_cast<size_t>(s.Length())); }

TEST(CCString, CapacityNeverShrinks) {
    CCString s;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s.Append("x"), 0);
    EXPECT_EQ(s.Length(), 100);
    // 100 characters and the NUL need 101 bytes, and 128 is the smallest power of two that holds
    // them.
    EXPECT_EQ(s.Capacity(), 128u);
    // Writing a NUL inside the text shortens it to three characters but leaves the allocation
    // alone.
    ASSERT_EQ(s.SetAt('\0', 3), 0);
    EXPECT_EQ(Text(s), "xxx");
    EXPECT_EQ(s.Capacity(), 128u);
    s = "short";
    EXPECT_EQ(s.Capacity(), 128u);
}

// The rules of the buffer itself are tested for both string classes at once
// in cctextbuffer_test.cpp.

TEST(CCString, GetAt) {
    CCString s("abc");
    s.SetAt('x', 10);
    EXPECT_EQ(s.GetAt(10), 'x');  // stored behind the terminator
    EXPECT_EQ(s.GetAt(0), 'a');
    EXPECT_EQ(s.GetAt(3), '\0');
    // With 16 bytes allocated the last readable index is 15. From 16 on GetAt answers NUL instead
    // of reading past the buffer.
    EXPECT_EQ(s.GetAt(16), '\0');  // at the capacity
    EXPECT_EQ(s.GetAt(1000), '\0');
    CCString shared;
    EXPECT_EQ(shared.GetAt(0), '\0');
}

TEST(CCString, AssignAndAppendFromOwnBuffer) {
    CCString s("hello world");
    // The source lies inside the buffer being overwritten, so the text must be moved in a way that
    // tolerates overlap.
    EXPECT_EQ(s.Assign(s.GetString() + 6), 0);
    EXPECT_EQ(Text(s), "world");
    EXPECT_EQ(s.Assign(s.GetString()), 0);
    EXPECT_EQ(Text(s), "world");

    CCString d("0123456789abcd");  // capacity 16: appending must grow
    ASSERT_EQ(d.Capacity(), 16u);
    // 14 + 14 characters and the NUL need 29 bytes, more than the 16 available. The source points
    // into the old buffer, which must stay readable until its text has been copied.
    EXPECT_EQ(d.Append(d.GetString()), 0);
    EXPECT_EQ(Text(d), "0123456789abcd0123456789abcd");
    EXPECT_EQ(d.Capacity(), 32u);
    // 28 + 3 characters and the NUL make 32, exactly the capacity, which probes the boundary of
    // the growth check.
    EXPECT_EQ(d.AppendN(d.GetString() + 10, 3), 0);
    EXPECT_EQ(Text(d), "0123456789abcd0123456789abcdabc");
    EXPECT_EQ(d.SetN(d.GetString() + 5, 4), 0);
    EXPECT_EQ(Text(d), "5678");
}

TEST(CCString, AppendOfTextBehindTheTerminator) {
    // A tokenized string keeps pieces behind its first NUL; appending one of
    // them to the same string must read it before the buffer is replaced.
    CCString s("ab cdefghijklmnopqrstuvwxyz");
    char* context = nullptr;
    CCString first = s.Tokenize(" ", &context);
    ASSERT_EQ(Text(first), "ab");
    // Tokenize put a NUL over the space at index 2, so the length is set to match the text before
    // it. The piece from index 3 on is still in the buffer.
    s.SetLength(2);
    const char* rest = s.GetString() + 3;
    EXPECT_EQ(s.Append(rest), 0);
    EXPECT_EQ(Text(s), "abcdefghijklmnopqrstuvwxyz");
}

TEST(CCString, AppendSetNAndNulls) {
    CCString s;
    EXPECT_EQ(s.Append(nullptr), 0);
    // Appending null succeeds without allocating: the string still has no buffer of its own.
    EXPECT_EQ(s.GetPointer(), nullptr);
    EXPECT_EQ(s.AppendN("abcdef", 3), 0);
    // The count is an upper limit, and copying stops at the source's NUL, so only two characters
    // are added.
    EXPECT_EQ(s.AppendN("xy", 10), 0);
    EXPECT_EQ(Text(s), "abcxy");
    EXPECT_EQ(s.AppendN(nullptr, 3), 0);
    // A null source leaves the old text in place; it does not clear the string.
    EXPECT_EQ(s.SetN(nullptr, 3), 0);
    EXPECT_EQ(Text(s), "abcxy");
    EXPECT_EQ(s.SetN("123456", 2), 0);
    EXPECT_EQ(Text(s), "12");
    EXPECT_EQ(s.SetN("1", 20), 0);
    EXPECT_EQ(Text(s), "1");
}

// Reference conversion for SetNumber: std::to_chars in upper case.
std::string Reference(int32_t value, int radix) {
    // The longest result is INT32_MIN in radix 2, a sign and 32 digits, so 40 characters are
    // enough.
    char digits[40];
    auto result = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(value), radix);
    // to_chars writes no terminator, so the end has to come from result.ptr.
    std::string out(digits, result.ptr);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

TEST(CCString, SetNumberMatchesAReferenceOverEdgeValues) {
    // The values sit around digit-count changes and the type's limits. In radix 36, for example,
    // 46655 is "ZZZ" and 46656 is "1000".
    const int32_t values[] = {0,          1,          -1,         7,          -255,       255,
                              99999999,   100000000,  100000001,  (1 << 28) - 1, 1 << 28, (1 << 28) + 1,
                              -(1 << 28), 999999999,  1000000000, 0x7FFFFFFE, INT32_MAX,  INT32_MIN,
                              INT32_MIN + 1, 0x10000000 * 7, 1 << 30, 46655, 46656, -46656};
    const int radixes[] = {2, 3, 7, 8, 10, 16, 35, 36};
    for (int radix : radixes) {
        for (int32_t value : values) {
            SCOPED_TRACE("value " + std::to_string(value) + " radix " + std::to_string(radix));
            // Starting from non-empty text shows that the number replaces the content instead of
            // being appended.
            CCString s("old");
            ASSERT_EQ(s.SetNumber(value, radix), 0);
            EXPECT_EQ(Text(s), Reference(value, radix));
        }
    }
}

TEST(CCString, SetNumberSpellings) {
    struct Row {
        int32_t value;
        int radix;
        const char* text;
    };
    // Negative numbers are written as a sign and a magnitude, so -255 is "-FF" and not a two's
    // complement pattern. The magnitude of INT32_MIN does not fit in int32_t, so a plain negation
    // would overflow.
    const Row rows[] = {
        {-255, 16, "-FF"},        {0, 10, "0"},
        {INT32_MIN, 10, "-2147483648"}, {INT32_MIN, 16, "-80000000"},
        {INT32_MAX, 2, "1111111111111111111111111111111"},
        {35, 36, "Z"},             {1 << 28, 16, "10000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CCString s;
        ASSERT_EQ(s.SetNumber(row.value, row.radix), 0);
        EXPECT_EQ(Text(s), row.text);
    }
    // Only radixes 2 to 36 are accepted; others give -1 and must leave the text untouched.
    for (int radix : {-5, 0, 1, 37, 100}) {
        SCOPED_TRACE(radix);
        CCString s("keep");
        EXPECT_EQ(s.SetNumber(12, radix), -1);
        EXPECT_EQ(Text(s), "keep");
    }
}

TEST(CCString, HexRoundTrip) {
    const unsigned char bytes[] = {0x00, 0x7F, 0xAB, 0xFF, 0x10};
    CCString s;
    // The count is in bytes, two digits each. It has to be explicit because the data may contain
    // zero bytes, as the first one here.
    ASSERT_EQ(s.SetHex(bytes, 5), 0);
    EXPECT_EQ(Text(s), "007FABFF10");
    unsigned char back[5] = {};
    ASSERT_EQ(s.GetHex(back, 5), 0);
    EXPECT_EQ(0, memcmp(back, bytes, 5));

    struct Row {
        const char* name;
        const char* text;
        int count;
        int rc;
    };
    // The count also limits what is validated: "ab!!" passes for one byte because only two digits
    // are read, while "abc" fails for two bytes when its NUL stands where the fourth digit should
    // be.
    const Row rows[] = {
        {"lower case", "abcdef", 3, 0},
        {"not a digit", "0g", 1, -1},
        {"short text fails at its NUL", "abc", 2, -1},
        {"only what is asked is read", "ab!!", 1, 0},
        {"count zero", "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned char out[8] = {};
        EXPECT_EQ(CCString(row.text).GetHex(out, row.count), row.rc);
    }
}

TEST(CCString, SetFloat) {
    struct Row {
        float value;
        const char* text;
    };
    // At least one decimal is written, so 2 becomes "2.0". Values too small for the digits kept
    // become zero but keep their sign: -1e-7 gives "-0.0".
    const Row rows[] = {
        {2.5f, "2.5"},        {2.0f, "2.0"},          {-0.125f, "-0.125"}, {0.0f, "0.0"},
        {100.0f, "100.0"},    {1e-7f, "0.0"},         {-1e-7f, "-0.0"},    {16777216.0f, "16777216.0"},
        {0.1f, "0.1"},        {INFINITY, "inf"},      {-INFINITY, "-inf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CCString s;
        EXPECT_EQ(s.SetFloat(row.value), 0);
        EXPECT_EQ(Text(s), row.text);
    }
}

TEST(CCString, Searching) {
    CCString s("abcabc");
    struct Row {
        const char* name;
        int got;
        int want;
    };
    // Some results are easy to mix up. Find does not find the NUL, while ReverseFind returns its
    // index, 6. SpanIncluding gives the index of the first character outside the set, and -1, not
    // the length, when there is none.
    const Row rows[] = {
        {"Find", s.Find('c'), 2},
        {"Find absent", s.Find('z'), -1},
        {"Find NUL", s.Find('\0'), -1},
        {"ReverseFind", s.ReverseFind('a'), 3},
        {"ReverseFind absent", s.ReverseFind('z'), -1},
        {"ReverseFind NUL", s.ReverseFind('\0'), 6},
        {"FindOneOf", s.FindOneOf("xc"), 2},
        {"FindOneOf none", s.FindOneOf("xyz"), -1},
        {"FindOneOf null", s.FindOneOf(nullptr), -1},
        {"FindString", s.FindString("ca"), 2},
        {"FindString absent", s.FindString("cc"), -1},
        {"FindString null", s.FindString(nullptr), 0},
        {"FindString empty", s.FindString(""), 0},
        {"SpanIncluding", s.SpanIncluding("ab"), 2},
        {"SpanIncluding whole text", s.SpanIncluding("abc"), -1},
        {"SpanIncluding none", s.SpanIncluding("x"), 0},
        {"SpanIncluding null", s.SpanIncluding(nullptr), 0},
        {"ReverseFind NUL on shared", CCString().ReverseFind('\0'), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.want);
    }
}

TEST(CCString, Cutting) {
    CCString s("abcdef");
    struct Row {
        const char* name;
        CCString got;
        const char* want;
    };
    // Left and Mid cut an excessive count down to what is there, but Right returns an empty string
    // for it. FromFirstOf takes a set, not a substring: in "dc" the 'c' matches first, at index 2,
    // which gives "cdef".
    const Row rows[] = {
        {"Mid inside", s.Mid(1, 2), "bc"},
        {"Mid count cut", s.Mid(2, 10), "cdef"},
        {"Mid at end", s.Mid(6, 2), ""},
        {"Mid beyond", s.Mid(7, 2), ""},
        {"Mid negative start", s.Mid(-1, 2), ""},
        {"Left", s.Left(2), "ab"},
        {"Left all", s.Left(10), "abcdef"},
        {"Left zero", s.Left(0), ""},
        {"Left negative", s.Left(-3), ""},
        {"Right", s.Right(2), "ef"},
        {"Right all", s.Right(6), "abcdef"},
        {"Right too many", s.Right(7), ""},
        {"FromFirstOf", s.FromFirstOf("dc"), "cdef"},
        {"FromFirstOf none", s.FromFirstOf("xy"), ""},
        {"FromFirstOf null", s.FromFirstOf(nullptr), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Text(row.got), row.want);
    }
    EXPECT_EQ(Text(s), "abcdef");
}

TEST(CCString, InPlaceChanges) {
    CCString shared;
    EXPECT_EQ(shared.Reverse(), -1);
    EXPECT_EQ(shared.MakeUpper(), -1);
    EXPECT_EQ(shared.MakeLower(), -1);
    EXPECT_EQ(shared.RemoveFirstChar(), -1);
    // Replacing in a string without text succeeds with nothing to do, unlike the calls above,
    // which report -1.
    EXPECT_EQ(shared.ReplaceChars("a", 'b'), 0);

    CCString s("Hello, W\xC3\xA4rld");
    EXPECT_EQ(s.MakeUpper(), 0);
    EXPECT_EQ(Text(s), "HELLO, W\xC3\xA4RLD");  // ASCII-only folding
    EXPECT_EQ(s.MakeLower(), 0);
    EXPECT_EQ(Text(s), "hello, w\xC3\xA4rld");
    // The first argument is a set of characters, so the comma and each 'l' are replaced
    // separately.
    EXPECT_EQ(s.ReplaceChars(",l", '_'), 0);
    EXPECT_EQ(Text(s), "he__o_ w\xC3\xA4r_d");
    EXPECT_EQ(s.ReplaceChars(nullptr, 'x'), 0);
    EXPECT_EQ(s.RemoveFirstChar(), 0);
    EXPECT_EQ(Text(s), "e__o_ w\xC3\xA4r_d");

    CCString r("abc");
    EXPECT_EQ(r.Reverse(), 0);
    EXPECT_EQ(Text(r), "cba");
    CCString one("x");
    EXPECT_EQ(one.RemoveFirstChar(), 0);
    EXPECT_EQ(one.RemoveFirstChar(), -1);
}

TEST(CCString, Comparing) {
    CCString s("Abc");
    EXPECT_EQ(s.Compare("Abc"), 0);
    // Upper case sorts first here: 'A' is 65 and 'a' is 97.
    EXPECT_LT(s.Compare("abc"), 0);
    EXPECT_EQ(s.Compare(nullptr), -1);
    EXPECT_EQ(s.CompareNoCase("aBC"), 0);
    EXPECT_LT(s.CompareNoCase("abd"), 0);
    EXPECT_GT(s.CompareNoCase("ab"), 0);
    EXPECT_EQ(s.CompareNoCase(nullptr), -1);
    EXPECT_EQ(s.CompareN("Abx", 2), 0);
    EXPECT_NE(s.CompareN("Abx", 3), 0);
    EXPECT_EQ(s.CompareN(nullptr, 2), -1);
    EXPECT_EQ(s.CompareNNoCase("aBx", 2), 0);
    EXPECT_NE(s.CompareNNoCase("aBx", 3), 0);
    EXPECT_EQ(s.CompareNNoCase(nullptr, 2), -1);
    // Folding is ASCII-only: the upper and lower a-umlaut differ.
    EXPECT_NE(CCString("\xC3\xA4").CompareNoCase("\xC3\x84"), 0);
}

TEST(CCString, NumberParsing) {
    struct Row {
        const char* text;
        int radix;
        int32_t asLong;
        uint32_t asULong;
    };
    // Parsing skips leading blanks, stops at the first invalid character and clamps at the limits
    // of the type. A negative number read as unsigned wraps if it fits, so -42 becomes 4294967296
    // - 42 = 4294967254, but one that is too large gives UINT32_MAX. Text without digits gives 0,
    // the same as "0".
    const Row rows[] = {
        {"123", 10, 123, 123},
        {"  -42xyz", 10, -42, 4294967254u},
        {"ff", 16, 255, 255},
        {"0x1A", 16, 26, 26},
        {"010", 0, 8, 8},
        {"2147483647", 10, INT32_MAX, 2147483647u},
        {"2147483648", 10, INT32_MAX, 2147483648u},
        {"99999999999", 10, INT32_MAX, UINT32_MAX},
        {"-99999999999", 10, INT32_MIN, UINT32_MAX},
        {"4294967295", 10, INT32_MAX, UINT32_MAX},
        {"4294967296", 10, INT32_MAX, UINT32_MAX},
        {"-1", 10, -1, UINT32_MAX},
        {"abc", 10, 0, 0},
        {"", 10, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CCString s(row.text);
        EXPECT_EQ(s.ToLong(row.radix), row.asLong);
        EXPECT_EQ(s.ToULong(row.radix), row.asULong);
    }
    EXPECT_DOUBLE_EQ(CCString("2.5e3").ToDouble(), 2500.0);
}

TEST(CCString, TokenizeKeepsItsPositionInTheCallersContext) {
    CCString text("  one, two,,three ");
    char* context = nullptr;
    std::vector<std::string> tokens;
    CCString token = text.Tokenize(" ,", &context);
    // Runs of delimiters are skipped, so no real token is empty and a length of zero can serve as
    // the end mark.
    while (token.Length() > 0) {
        tokens.push_back(Text(token));
        // An empty string tells Tokenize to go on from the context instead of starting on a new
        // text. The context refers to the buffer of `text`, which must therefore outlive the loop.
        CCString continuation;
        token = continuation.Tokenize(" ,", &context);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two", "three"}));
    CCString more;
    EXPECT_EQ(more.Tokenize(" ,", &context).Length(), 0);
    EXPECT_EQ(more.Tokenize(nullptr, &context).Length(), 0);
    char* fresh = nullptr;
    EXPECT_EQ(more.Tokenize(",", &fresh).Length(), 0);  // nothing to continue
}

std::vector<std::string> AllTokens(CCTokenizer& tokenizer) {
    std::vector<std::string> out;
    // Starts with leftover text so that the check after the loop proves that a failing NextToken
    // empties its output.
    CCString token("stale");
    while (tokenizer.NextToken(token)) out.push_back(Text(token));
    EXPECT_EQ(token.Length(), 0);
    return out;
}

TEST(CCTokenizer, Tokens) {
    struct Row {
        const char* name;
        const char* text;
        const char* delimiters;  // null: the one-argument constructor
        std::vector<std::string> tokens;
    };
    const Row rows[] = {
        {"runs of delimiters skipped", "a,,b ,", " ,", {"a", "b"}},
        {"leading delimiters", ",,a", ",", {"a"}},
        {"empty set gives the whole text", "a b,c", nullptr, {"a b,c"}},
        {"only delimiters", ", ,", ", ", {}},
        {"empty text", "", ",", {}},
        {"null text", nullptr, ",", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A null set in the row selects the one-argument constructor, which must then return the
        // whole text as one token.
        CCTokenizer tokenizer = row.delimiters ? CCTokenizer(row.text, row.delimiters) : CCTokenizer(row.text);
        EXPECT_EQ(AllTokens(tokenizer), row.tokens);
    }
}

TEST(CCTokenizer, TwoTokenizersAlternate) {
    CCTokenizer first("a b c", " ");
    // Each object must keep its own position; a shared one would mix the letters and digits
    // collected below.
    CCTokenizer second("1,2,3", ",");
    CCString x, y;
    std::string seen;
    while (first.NextToken(x) && second.NextToken(y)) seen += Text(x) + Text(y);
    EXPECT_EQ(seen, "a1b2c3");
}

TEST(CCTokenizer, DelimitersCanChangeBetweenTokens) {
    CCTokenizer tokenizer("key=value;next");
    CCString token;
    // Delimiters given with the call apply to that token: "=" ends the first at "key", and the
    // next call goes on behind it with ";".
    ASSERT_TRUE(tokenizer.NextToken(token, "="));
    EXPECT_EQ(Text(token), "key");
    ASSERT_TRUE(tokenizer.NextToken(token, ";"));
    EXPECT_EQ(Text(token), "value");
    // A null set is accepted and leaves no delimiters, so the next token is all that remains.
    EXPECT_TRUE(tokenizer.SetDelimiters(nullptr));
    ASSERT_TRUE(tokenizer.NextToken(token));
    EXPECT_EQ(Text(token), "next");
    EXPECT_FALSE(tokenizer.NextToken(token));
}

TEST(CCStringEx, BehavesAsAString) {
    CCStringEx s("abc");
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.Length(), 3);
    CCStringEx empty;
    EXPECT_EQ(empty.GetPointer(), nullptr);
}

TEST(CCString, AssignedStringStaysValid) {
    CCString a("a"), b("b");
    a = b;
    EXPECT_TRUE(a.IsValid());
    // Self-assignment must not release the text before it has been copied.
    a = a;
    EXPECT_EQ(Text(a), "b");
}

}  // namespace
