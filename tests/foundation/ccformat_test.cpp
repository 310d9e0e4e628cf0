/*
 * Checks the printf-like engine CCFormatV, the CCString methods that format through it, and the
 * bounded C-string helpers beside it. Engine passes a variadic call on to CCFormatV, and
 * ExpectMatchesGlibc compares the resulting length and text with what snprintf produces for the
 * same value. Where the engine's own rules apply, such as refused specs, length limits and dropped
 * characters, the tables hold literal results instead. The CCString tests add argument counting,
 * reuse of the target's buffer and arguments that point into the target itself.
 */
#include "foundation/ccformat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ccstring.h"

namespace {

// Built from the stored length rather than up to the first NUL, so a Length() out of step with the
// text shows up in the comparison.
std::string Text(const CCString& s) { return std::string(s.GetString(), static_cast<size_t>(s.Length())); }

// glibc's own output for one conversion: the oracle the engine must match.
template <typename T>
std::string Glibc(const char* format, T value) {
    // With a null buffer and size 0, snprintf only reports the length. The second call may write
    // out.size() + 1 bytes because a std::string keeps room for its terminating NUL.
    int n = std::snprintf(nullptr, 0, format, value);
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, format, value);
    return out;
}

// Runs the engine with a variadic call so the arguments travel exactly as a
// caller's would.
int Engine(CCString& out, int maxLength, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int rc = CCFormatV(out, maxLength, format, arguments);
    va_end(arguments);
    return rc;
}

template <typename T>
struct Row {
    const char* ours;   // the engine's spec
    const char* glibc;  // the same conversion as glibc spells it
    T value;
};

template <typename T>
void ExpectMatchesGlibc(const Row<T>& row) {
    SCOPED_TRACE(row.ours);
    // The old content must be replaced; anything left of it would break the text comparison.
    CCString out("previous");
    std::string expected = Glibc(row.glibc, row.value);
    EXPECT_EQ(Engine(out, INT_MAX, row.ours, row.value), static_cast<int>(expected.size()));
    EXPECT_EQ(Text(out), expected);
}

TEST(CCFormatV, IntegerConversionsMatchGlibc) {
    // Some rows depend on narrowing: %hd of 70000 keeps the low 16 bits, 70000 - 65536 = 4464, and
    // %hhx of 0x1FF prints ff.
    const Row<int> rows[] = {
        {"%d", "%d", 0},          {"%d", "%d", -1},         {"%d", "%d", INT_MIN},    {"%i", "%i", INT_MAX},
        {"%5d|", "%5d|", 42},     {"%-5d|", "%-5d|", 42},   {"%05d", "%05d", -42},    {"%+d", "%+d", 7},
        {"% d", "% d", 7},        {"%.3d", "%.3d", 5},      {"%x", "%x", 255},        {"%X", "%X", 0xBEEF},
        {"%#x", "%#x", 255},      {"%o", "%o", 8},          {"%#o", "%#o", 8},        {"%u", "%u", -1},
        {"%hd", "%hd", 70000},    {"%hhx", "%hhx", 0x1FF},  {"%hu", "%hu", -1},       {"%c", "%c", 'A'},
        {"%5c|", "%5c|", 'z'},    {"%-3c|", "%-3c|", 'z'},
        // The system's long is 32 bits: 'l' selects no wider argument.
        {"%ld", "%d", -5},        {"%lx", "%x", -1},        {"%lu", "%u", static_cast<int>(3000000000u)},
    };
    for (const auto& row : rows) ExpectMatchesGlibc(row);
}

TEST(CCFormatV, LetterLSelectsA64BitInteger) {
    // Values such as 1LL << 40 do not fit in 32 bits, so reading too narrow an argument would
    // change the text.
    const Row<long long> rows[] = {
        {"%Ld", "%lld", LLONG_MIN},         {"%Ld", "%lld", 0},
        {"%Li", "%lli", 1LL << 40},         {"%Lx", "%llx", 0x123456789ABCDEFLL},
        {"%LX", "%llX", -1},                {"%Lu", "%llu", -1},
        {"%20Ld|", "%20lld|", -123456789012LL}, {"%-20Lo|", "%-20llo|", 511},
        {"%Lc", "%c", 'q'},
    };
    for (const auto& row : rows) ExpectMatchesGlibc(row);
}

TEST(CCFormatV, FloatingConversionsMatchGlibc) {
    // The rows include very long results: -DBL_MAX under %f takes a sign, 309 digits, a point and
    // 6 decimals, 317 characters in all.
    const Row<double> rows[] = {
        {"%f", "%f", 2.5},          {"%.2f", "%.2f", 3.14159},   {"%e", "%e", 12345.678},
        {"%E", "%E", -0.000123},    {"%g", "%g", 0.0001},        {"%G", "%G", 1e-10},
        {"%10.3f|", "%10.3f|", 3.14159}, {"%-10.1f|", "%-10.1f|", 2.25}, {"%+f", "%+f", 1.0},
        {"%#g", "%#g", 1.0},        {"%.0f", "%.0f", 2.5},       {"%f", "%f", 1e300},
        {"%f", "%f", -DBL_MAX},     {"%f", "%f", INFINITY},      {"%e", "%e", -INFINITY},
        {"%f", "%f", NAN},          {"%.1000f", "%.1000f", 1.0 / 3},
        {"%.4000f", "%.4000f", 1.0},  // budget above 4,096: a heap buffer
        {"%Lf", "%f", 0.5},         // 'L' selects nothing for a double
    };
    for (const auto& row : rows) ExpectMatchesGlibc(row);
}

TEST(CCFormatV, TextAndPointerConversionsMatchGlibc) {
    static char longText[10001];
    // Only the first 10000 bytes are filled; the last one keeps the zero of static storage and
    // ends the string.
    memset(longText, 'y', 10000);
    const Row<const char*> texts[] = {
        {"%s", "%s", "abc"},       {"%10s|", "%10s|", "abc"}, {"%-10s|", "%-10s|", "abc"},
        {"%.2s", "%.2s", "abc"},   {"%.0s|", "%.0s|", "abc"}, {"%s", "%s", ""},
        {"%s", "%s", longText},    {"%.5000s", "%.5000s", longText},
        {"%s", "%s", nullptr},     // whatever the runtime prints for null; no failure
        {"%ls", "%s", "narrow"},   // a text argument is always 8-bit
    };
    for (const auto& row : texts) ExpectMatchesGlibc(row);
    int local = 0;
    // The address of local can change from run to run, so the expected text has to come from
    // snprintf and cannot be a literal.
    const Row<void*> pointers[] = {{"%p", "%p", &local}, {"%p", "%p", nullptr}, {"%20p|", "%20p|", &local}};
    for (const auto& row : pointers) ExpectMatchesGlibc(row);
}

TEST(CCFormatV, WalkingTheFormat) {
    struct Case {
        const char* name;
        const char* format;
        int rc;
        const char* text;
    };
    // A refused spec ends the run with -1 but keeps the text produced before it: "a%*d" leaves
    // "a".
    const Case cases[] = {
        {"percent pair", "50%% done", 8, "50% done"},
        {"plain text", "no conversions", 14, "no conversions"},
        {"empty format", "", 0, ""},
        {"lone percent at the end", "100%", 4, "100%"},
        {"percent without any conversion after it", "a%zzy", 5, "a%zzy"},
        {"text between two percents is copied", "x%ab%y", 3, "xab%y"},
        {"star width refused", "a%*d", -1, "a"},
        {"star precision refused", "b%.*f", -1, "b"},
        {"spec of 128 characters refused", "c%0000000000000000000000000000000000000000000000000000000000000000"
                                           "00000000000000000000000000000000000000000000000000000000000000d",
         -1, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCString out("previous");
        // Each format gets the same three ints, whether it reads them or not; C allows variadic
        // arguments to go unread.
        EXPECT_EQ(Engine(out, INT_MAX, c.format, 5, 6, 7), c.rc);
        EXPECT_EQ(Text(out), c.text);
    }
}

TEST(CCFormatV, PercentFollowedByTextTakesTheNextConversion) {
    // "100% sure": the part from '%' to the 's' is one text conversion.
    CCString out;
    // The space acts as a flag in "% s", so the result is "100", "X" and "ure": 3 + 1 + 3 = 7
    // characters.
    EXPECT_EQ(Engine(out, INT_MAX, "100% sure", "X"), 7);
    EXPECT_EQ(Text(out), "100Xure");
}

TEST(CCFormatV, JunkInsideASpecCannotReachOtherArguments) {
    // '$' and 'S' mean positional and wide arguments to glibc; the engine
    // passes one argument, so they must never reach snprintf.
    CCString out;
    EXPECT_EQ(Engine(out, INT_MAX, "[%2$s]", "a"), 4);
    EXPECT_EQ(Text(out), "[ a]");  // the 2 is read as a width
    // With the S dropped the spec is a plain %d, which reads the int 4.
    EXPECT_EQ(Engine(out, INT_MAX, "[%Sd]", 4), 3);
    EXPECT_EQ(Text(out), "[4]");
}

TEST(CCFormatV, PercentNStoresTheLengthSoFar) {
    CCString out;
    int at = -1;
    // %n consumes a pointer and adds no text: it stores 3 after "abc", then "de" and "7" bring the
    // total to 6.
    EXPECT_EQ(Engine(out, INT_MAX, "abc%nde%d", &at, 7), 6);
    EXPECT_EQ(at, 3);
    EXPECT_EQ(Text(out), "abcde7");
    // A null target for %n is skipped and formatting goes on, giving the two characters of "xy".
    EXPECT_EQ(Engine(out, INT_MAX, "x%ny", static_cast<int*>(nullptr)), 2);
}

TEST(CCFormatV, ConversionLongerThanItsBudgetFailsWithoutOverrun) {
    // 1e300 has 301 integer digits; the budget counts only the precision.
    CCString out;
    // The full conversion would take 301 digits, a point and 4000 decimals, 4302 characters. None
    // of it may reach the output, so only "ok " remains.
    EXPECT_EQ(Engine(out, INT_MAX, "ok %.4000f", 1e300), -1);
    EXPECT_EQ(Text(out), "ok ");
}

TEST(CCFormatV, MaxLengthCutsTheOutput) {
    struct Case {
        const char* name;
        int maxLength;
        const char* format;
        const char* argument;
        int rc;
        const char* text;
    };
    // Reaching the limit already counts as cut: "abcd" with a limit of 4 is stored whole, yet the
    // result is -1. Success needs a text shorter than maxLength, so -1 does not prove that
    // characters were lost.
    const Case cases[] = {
        {"plain text cut", 5, "abcdefgh", "", -1, "abcde"},
        {"conversion cut", 5, "ab%s", "cdefg", -1, "abcde"},
        {"one below the limit", 5, "ab%s", "cd", 4, "abcd"},
        {"exactly the limit", 4, "ab%s", "cd", -1, "abcd"},
        {"zero", 0, "abc", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCString out;
        EXPECT_EQ(Engine(out, c.maxLength, c.format, c.argument), c.rc);
        EXPECT_EQ(Text(out), c.text);
    }
}

TEST(CCFormatV, ReservesRoomForShortResults) {
    CCString out;
    EXPECT_EQ(Engine(out, INT_MAX, "%d", 1), 1);
    // The text takes one character, so this floor shows that the engine reserves ahead instead of
    // fitting the buffer to the result.
    EXPECT_GE(out.Capacity(), 121u);
}

// Formatting into a string with a large buffer must neither shrink nor
// replace it: capacity only grows, and a caller may hold GetBuffer().
TEST(CCStringFormat, KeepsTheTargetsLargerBuffer) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each row can go
        // through a different CCString method.
        int (*format)(CCString&);
        const char* text;
    };
    const Case cases[] = {
        {"FormatVa", [](CCString& s) { return s.FormatVa("%d", 5); }, "5"},
        {"Format", [](CCString& s) { return s.Format(1, "%s!", "x"); }, "x!"},
        {"SetFloat", [](CCString& s) { return s.SetFloat(2.5f); }, "2.5"},
        {"FormatFromItself", [](CCString& s) { return s.FormatVa("%s%s", s.GetString(), "z"); }, "abcz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCString s("abc");
        ASSERT_EQ(s.Reserve(1000), 0);
        ASSERT_EQ(s.Capacity(), 1024u);
        // Taken after Reserve, which may itself move the text to a new block.
        const char* before = s.GetPointer();
        // These methods report success as 0, unlike CCFormatV, which returns a length.
        EXPECT_EQ(c.format(s), 0);
        EXPECT_EQ(Text(s), c.text);
        EXPECT_EQ(s.Capacity(), 1024u);
        EXPECT_EQ(s.GetPointer(), before);
    }
}

TEST(CCFormatV, ACharacterNulKeepsLengthAndTextInStep) {
    CCString out;
    // The NUL from %c is left out of both text and count: the result is "ab" with length 2, where
    // snprintf would count 3.
    Engine(out, INT_MAX, "a%cb", 0);
    EXPECT_EQ(Text(out), "ab");
    EXPECT_EQ(out.Length(), 2);
}

TEST(CCStringFormat, ArgumentsMayPointIntoTheTarget) {
    CCString s("abc");
    EXPECT_EQ(s.FormatVa("%s-%s", s.GetString(), s.GetString()), 0);
    EXPECT_EQ(Text(s), "abc-abc");
    // Long enough that the result needs a bigger buffer than the target had.
    std::string longer(300, 'q');
    s = longer.c_str();
    // The argument points into the buffer that the 302-character result outgrows, so the old text
    // must stay readable until it has been formatted.
    EXPECT_EQ(s.FormatVa("<%s>", s.GetString()), 0);
    EXPECT_EQ(Text(s), "<" + longer + ">");
    // The format itself may live in the target too.
    s = "%d+%d";
    // Here the format is read from the target, so writing the result over it too early would
    // destroy specs still to be processed.
    EXPECT_EQ(s.FormatVa(s.GetString(), 1, 2), 0);
    EXPECT_EQ(Text(s), "1+2");
}

TEST(CCStringFormat, CountCheck) {
    struct Case {
        const char* name;
        int argCount;
        const char* format;
        int rc;
        const char* text;  // "old" when untouched
    };
    // Format compares argCount with the conversions it finds before it touches the target, so a
    // mismatch leaves "old". In "%%%d" the run of three percents is one escaped pair and one
    // conversion, hence a count of 1 and the text "%7". A run of odd length at the end is refused
    // whatever the count.
    const Case cases[] = {
        {"two conversions", 2, "%s: %d", 0, "x: 5"},
        {"count too small", 1, "%s: %d", -1, "old"},
        {"count too large", 3, "%s: %d", -1, "old"},
        {"escaped percent counts nothing", 0, "100%%", 0, "100%"},
        {"odd run counts one", 1, "%%%d", 0, "%7"},
        {"trailing odd run refused", 0, "%5%", -1, "old"},
        {"trailing odd run refused for any count", 1, "%5%", -1, "old"},
        {"lone percent at the end refused", 0, "abc%", -1, "old"},
        {"no conversions", 0, "plain", 0, "plain"},
        {"null format", 0, nullptr, -1, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCString s("old");
        // strstr treats percent signs as ordinary characters, so this picks out the "%%%d" row,
        // whose first argument must be an int. The other rows pass a string first, as "%s: %d"
        // needs.
        int rc = (c.argCount == 1 && c.format && strstr(c.format, "%%%d")) ? s.Format(c.argCount, c.format, 7)
                                                                             : s.Format(c.argCount, c.format, "x", 5);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(Text(s), c.text);
    }
}

TEST(CCStringFormat, FormatReportsSuccessWhateverTheEngineGave) {
    CCString s("old");
    // The count of 1 is accepted, then the engine refuses the star. Format still returns 0, while
    // FormatVa below passes the -1 on, so only FormatVa reveals an engine failure.
    EXPECT_EQ(s.Format(1, "a%*d", 5), 0);
    EXPECT_EQ(Text(s), "a");  // what was produced before the failure
    EXPECT_EQ(s.FormatVa("a%*d", 5), -1);
    EXPECT_EQ(s.FormatVa(nullptr), -1);
}

TEST(CCSprintf, FitsOrLeavesTheBufferAlone) {
    // Five bytes hold four characters and the NUL, so 1234 just fits and 12345 does not.
    char buffer[5];
    EXPECT_EQ(CCSprintf(buffer, 5, "%d", 1234), 4);
    EXPECT_STREQ(buffer, "1234");
    // Copying five bytes includes the NUL, so the checks below can show that a failed call wrote
    // nothing.
    memcpy(buffer, "wxyz", 5);
    EXPECT_EQ(CCSprintf(buffer, 5, "%d", 12345), -1);
    EXPECT_STREQ(buffer, "wxyz");
    EXPECT_EQ(CCSprintf(buffer, 5, "%d", 123456789), -1);
    EXPECT_STREQ(buffer, "wxyz");
    EXPECT_EQ(CCSprintf(nullptr, 5, "%d", 1), -1);
    EXPECT_EQ(CCSprintf(buffer, 5, nullptr), -1);
    EXPECT_EQ(CCSprintf(buffer, 0, "x"), -1);
    // An empty result still needs one byte for its NUL, which is why size 1 succeeds and size 0
    // above fails.
    EXPECT_EQ(CCSprintf(buffer, 1, ""), 0);
    EXPECT_STREQ(buffer, "");
    char big[64];
    // "key=" is 4 characters and 1LL << 40 has 13 digits, so the length is 17.
    EXPECT_EQ(CCSprintf(big, sizeof big, "%s=%Ld", "key", 1LL << 40), 17);
    EXPECT_STREQ(big, "key=1099511627776");
}

TEST(CCStrNCopy, CopiesAsStrncpyAndTerminates) {
    char buffer[16];
    // The x filling makes it visible which bytes were written and where writing stopped.
    memset(buffer, 'x', sizeof buffer);
    // The size wins over n: of the 10 characters allowed, a 4-byte buffer takes three and the NUL.
    EXPECT_EQ(CCStrNCopy(buffer, "abcdef", 10, 4), buffer);
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
    memset(buffer, 'x', sizeof buffer);
    CCStrNCopy(buffer, "ab", 5, 16);
    EXPECT_EQ(std::string(buffer, 7), std::string("ab\0\0\0\0x", 7));  // padded to n, NUL at n
    EXPECT_EQ(CCStrNCopy(nullptr, "a", 1, 4), nullptr);
    EXPECT_EQ(CCStrNCopy(buffer, nullptr, 1, 4), nullptr);
    EXPECT_EQ(CCStrNCopy(buffer, "a", 1, 0), nullptr);
}

TEST(CCStrCat, AppendsWhatFits) {
    struct Case {
        const char* name;
        const char* start;
        const char* text;
        int n;  // -1: CCStrCat
        int size;
        const char* result;
    };
    // size is that of the whole buffer, not the room left. With "abc" in 8 bytes there is room for
    // 8 - 3 - 1 = 4 characters, so "defghij" is cut to "defg". The smaller of n and the room
    // decides: after "abcde" only 2 of the 4 allowed characters are added.
    const Case cases[] = {
        {"all fits", "ab", "cd", -1, 8, "abcd"},
        {"cut to the size", "abc", "defghij", -1, 8, "abcdefg"},
        {"full buffer gets nothing", "abcdefg", "h", -1, 8, "abcdefg"},
        {"n limits", "ab", "cdef", 2, 8, "abcd"},
        {"n zero", "ab", "cdef", 0, 8, "ab"},
        {"n beyond the room", "abcde", "fghij", 4, 8, "abcdefg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        strcpy(buffer, c.start);
        char* rc = c.n < 0 ? CCStrCat(buffer, c.text, c.size) : CCStrNCat(buffer, c.text, c.n, c.size);
        EXPECT_EQ(rc, buffer);
        EXPECT_STREQ(buffer, c.result);
    }
    // No NUL lies within the given size, so there is no end to append at; the buffer must come
    // back unchanged.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(CCStrCat(unterminated, "x", 4), unterminated);
    EXPECT_EQ(memcmp(unterminated, "abcd", 4), 0);
    char buffer[4] = "";
    EXPECT_EQ(CCStrCat(nullptr, "x", 4), nullptr);
    EXPECT_EQ(CCStrCat(buffer, nullptr, 4), nullptr);
    EXPECT_EQ(CCStrNCat(buffer, "x", 1, 0), nullptr);
}

TEST(CCFormatEstimate, Budgets) {
    struct Case {
        const char* spec;
        int base;
        int budget;
        // -1 stands for a value the spec does not give, but a width left out before a precision is
        // reported as 0, as in "%.20s".
        int precision;
        int width;
    };
    // The accepted rows follow base + width + precision + 2, with absent values as 0: "%10.3f"
    // gives 128 + 10 + 3 + 2 = 143. A '#' doubles the base, so "%#x" gives 256 + 2 = 258. In
    // "%1.2.3f" the first precision counts. 2147483647 still fits an int, but adding the base
    // would overflow, so it is refused like the longer number.
    const Case cases[] = {
        {"%d", 128, 130, -1, -1},
        {"%10.3f", 128, 143, 3, 10},
        {"%#x", 128, 258, -1, -1},
        {"%.20s", 0, 22, 20, 0},
        {"%5d", 128, 135, -1, 5},
        {"%-08.2e", 128, 140, 2, 8},
        {"%1.2.3f", 128, 133, 2, 1},
        {"%*d", 128, -1, -1, -1},
        {"%.*f", 128, -1, -1, -1},
        {"%99999999999d", 128, -1, -1, -1},
        {"%2147483647d", 128, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // Starting from 99 shows that both outputs are set even when the spec is refused.
        int precision = 99, width = 99;
        EXPECT_EQ(CCFormatEstimate(c.spec, c.base, &precision, &width), c.budget);
        EXPECT_EQ(precision, c.precision);
        EXPECT_EQ(width, c.width);
    }
    std::string longSpec = "%" + std::string(126, '1') + "d";  // 128 characters
    EXPECT_EQ(CCFormatEstimate(longSpec.c_str(), 128, nullptr, nullptr), -1);
    EXPECT_EQ(CCFormatEstimate(nullptr, 128, nullptr, nullptr), -1);
}

TEST(CCStrNLen, Bounds) {
    // Null measures 0 like an empty string, and the limit caps the result, so "abc" under a limit
    // of 2 gives 2.
    EXPECT_EQ(CCStrNLen(nullptr, 5), 0);
    EXPECT_EQ(CCStrNLen("abc", 2), 2);
    EXPECT_EQ(CCStrNLen("abc", 10), 3);
    EXPECT_EQ(CCStrNLen("abc", 0), 0);
}

TEST(CCFormatBuffer, KeepsTheLocalBufferUntilItIsTooSmall) {
    char local[4096];
    char* buffer = local;
    int size = 4096;
    // A request equal to the current size still fits, so pointer and size stay as they are; only a
    // larger one moves the buffer to the heap.
    EXPECT_TRUE(CCFormatBuffer(&buffer, &size, 4096));
    EXPECT_EQ(buffer, local);
    EXPECT_TRUE(CCFormatBuffer(&buffer, &size, 5000));
    EXPECT_NE(buffer, local);
    EXPECT_EQ(size, 5000);
    EXPECT_TRUE(CCFormatBuffer(&buffer, &size, 6000));  // frees the first heap block
    EXPECT_EQ(size, 6000);
    EXPECT_FALSE(CCFormatBuffer(&buffer, &size, -1));
    EXPECT_FALSE(CCFormatBuffer(nullptr, &size, 10));
    EXPECT_FALSE(CCFormatBuffer(&buffer, nullptr, 10));
    // Once buffer has left local, the caller owns the last heap block and has to release it with
    // free.
    std::free(buffer);
}

}  // namespace
