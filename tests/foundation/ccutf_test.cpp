/*
 * Checks the UTF-8 and UTF-16 conversions of ccutf.h, and CCString's intake of UTF-16, partly
 * against iconv as an independent judge. The loose codec, CCUtf8ToUtf16 and CCUtf16ToUtf8, handles
 * each surrogate half as a character of three bytes and refuses four-byte forms; the other
 * conversions join halves into pairs. Shared tables hold texts as UTF-8, the helpers derive the
 * UTF-16 side through iconv, and the results are compared in both directions. The failure tables
 * state by hand the return value and what the destination holds afterwards, with '#' filling to
 * reveal stray writes.
 */
#include "foundation/ccutf.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/ccstring.h"

namespace {

// --- the oracle: the C library's iconv ---

const char* HostUtf16() { return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE"; }

// Converts bytes between two encodings with iconv; nullopt when iconv
// refuses the input.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& input) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1 cast to iconv_t, not as null. ADD_FAILURE is used because
    // the fatal ASSERT macros need a function that returns void.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << from << " -> " << to << ": " << std::strerror(errno);
        return std::nullopt;
    }
    std::string in = input;
    // Four bytes per input byte is more than either direction needs: an ASCII byte becomes two
    // bytes of UTF-16, and a two-byte unit at most three of UTF-8. A result of -1 therefore points
    // to the input, not to a lack of room.
    std::string out(input.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1)) return std::nullopt;
    // iconv has lowered outLeft by the bytes it wrote, so the difference is the length of the
    // result.
    out.resize(out.size() - outLeft);
    return out;
}

std::optional<std::u16string> IconvToUtf16(const std::string& utf8) {
    // HostUtf16 names the byte order outright. That keeps iconv from putting a byte order mark in
    // front, and the bytes can be copied straight into char16_t units.
    std::optional<std::string> bytes = Iconv(HostUtf16(), "UTF-8", utf8);
    if (!bytes) return std::nullopt;
    std::u16string units(bytes->size() / 2, u'\0');
    std::memcpy(units.data(), bytes->data(), bytes->size());
    return units;
}

std::optional<std::string> IconvToUtf8(const std::u16string& units) {
    const std::string bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    return Iconv("UTF-8", HostUtf16(), bytes);
}

struct TextRow {
    const char* name;
    std::string utf8;
};

// Valid texts of the Basic Multilingual Plane (no surrogates), where the
// system's loose codec must agree with a strict one.
const TextRow kBmpTexts[] = {
    {"ASCII", "plain ASCII ~!"},
    {"empty", ""},
    {"Latin-1 range", "gr\xC3\xBC\xC3\x9F" "e \xC3\xA9t\xC3\xA9"},
    {"two-byte bounds", "\xC2\x80\xDF\xBF"},
    {"three-byte bounds", "\xE0\xA0\x80\xEF\xBF\xBF"},
    {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80"},
    {"euro sign", "\xE2\x82\xAC"},
    {"Greek", "\xCE\xB1\xCE\xB2\xCE\xB3"},
    {"CJK", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"replacement character", "\xEF\xBF\xBD"},
};

// Texts beyond the BMP, which only the strict conversions take.
const TextRow kSupplementaryTexts[] = {
    {"emoji", "\xF0\x9F\x98\x80"},
    {"mixed", "a\xF0\x9F\x98\x80" "b\xE2\x82\xAC"},
    {"highest code point", "\xF4\x8F\xBF\xBF"},
    {"lowest four-byte", "\xF0\x90\x80\x80"},
};

TEST(CCUtfTest, LooseCodecAgreesWithIconvOnBmpText) {
    for (const TextRow& row : kBmpTexts) {
        SCOPED_TRACE(row.name);
        const std::optional<std::u16string> expected = IconvToUtf16(row.utf8);
        ASSERT_TRUE(expected);

        char16_t units[64];
        // The two limits count differently. This capacity leaves out the terminator, so 64 units
        // allow 63, while the size given to CCUtf16ToUtf8 includes it. A count of -1 reads up to
        // the terminator.
        ASSERT_EQ(CCUtf8ToUtf16(units, row.utf8.c_str(), 63, -1), 0);
        EXPECT_EQ(std::u16string(units), *expected);

        char bytes[64];
        ASSERT_EQ(CCUtf16ToUtf8(bytes, expected->c_str(), sizeof bytes, -1), 0);
        EXPECT_EQ(std::string(bytes), row.utf8);
        // Tests the oracle itself: iconv must lead its own UTF-16 back to the row's bytes.
        EXPECT_EQ(IconvToUtf8(*expected), row.utf8);
    }
}

TEST(CCUtfTest, StrictConversionsAgreeWithIconv) {
    // A failed ASSERT returns from the lambda alone, so the remaining rows still run.
    auto check = [](const TextRow& row) {
        SCOPED_TRACE(row.name);
        const std::optional<std::u16string> expected = IconvToUtf16(row.utf8);
        ASSERT_TRUE(expected);

        char16_t units[64];
        ASSERT_EQ(CCAnsiToWide(units, row.utf8.c_str(), 64), 0);
        EXPECT_EQ(std::u16string(units), *expected);

        char bytes[64];
        ASSERT_EQ(CCWideToAnsi(bytes, expected->c_str(), sizeof bytes), 0);
        EXPECT_EQ(std::string(bytes), row.utf8);

        // Through the loose codec (surrogate halves as three bytes each) and
        // back through the code page, the text comes out as iconv wrote it.
        char loose[64];
        ASSERT_EQ(CCUtf16ToUtf8(loose, expected->c_str(), sizeof loose, -1), 0);
        char ansi[64];
        // Success returns the byte count here, not 0. The emoji is D83D DE00 in UTF-16, which the
        // loose codec writes as the six bytes ED A0 BD ED B8 80; joined again they make four
        // bytes, so 4 is returned.
        EXPECT_EQ(CCUtf8ToAnsi(ansi, loose, sizeof ansi), static_cast<int>(row.utf8.size()));
        EXPECT_EQ(std::string(ansi), row.utf8);
        // Larger than the text needs, because CCAnsiToUtf8 asks for worst-case room before it
        // converts; the failure table below shows the limit.
        char back[256];
        ASSERT_EQ(CCAnsiToUtf8(back, ansi, sizeof back), 0);
        EXPECT_STREQ(back, loose);
    };
    for (const TextRow& row : kBmpTexts) check(row);
    for (const TextRow& row : kSupplementaryTexts) check(row);
}

TEST(CCUtfTest, Utf8ToUtf16Refusals) {
    struct Row {
        const char* name;
        std::string bytes;
        int byteCount;
        int capacity;
        int result;
        std::u16string left;  // the units the destination holds afterwards
    };
    // Units decoded before a bad sequence stay, but nothing of the bad sequence itself is written.
    // Loose means that the overlong C0 AF is taken as 2F, a slash, and ED A0 80 as the lone
    // surrogate D800.
    const Row rows[] = {
        {"euro sign", "\xE2\x82\xAC", -1, 8, 0, u"\u20AC"},
        {"four-byte form", "a\xF0\x9F\x98\x80", -1, 8, -1, u"a"},
        {"lead byte at the end", "a\xC3", -1, 8, -1, u"a"},
        {"continuation byte as lead", "a\x80", -1, 8, -1, u"a"},
        {"malformed continuation", "\xE2\x82" "A", -1, 8, -1, u""},
        {"lead byte FF", "\xFF", -1, 8, -1, u""},
        {"overlong form is taken", "\xC0\xAF", -1, 8, 0, u"/"},
        {"encoded surrogate is taken", "\xED\xA0\x80", -1, 8, 0, std::u16string(1, char16_t(0xD800))},
        {"count stops early", "abc", 2, 8, 0, u"ab"},
        {"count cuts a sequence", "a\xC3\xA9", 2, 8, -1, u"a"},
        {"zero byte stops inside the count", std::string("a\0b", 3), 3, 8, 0, u"a"},
        {"exactly the capacity", "abc", -1, 3, 0, u"abc"},
        {"one unit too many", "abcd", -1, 3, -1, u"abc"},
        {"capacity zero, empty text", "", -1, 0, 0, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char16_t units[16];
        std::fill(std::begin(units), std::end(units), u'#');
        EXPECT_EQ(CCUtf8ToUtf16(units, row.bytes.data(), row.capacity, row.byteCount), row.result);
        EXPECT_EQ(std::u16string(units), row.left) << "the destination stays a terminated text";
        // With capacity 3 the text may fill units 0 to 2 and the terminator unit 3, so unit 4 is
        // the first that must keep its '#'.
        EXPECT_EQ(units[row.capacity + 1], u'#') << "wrote past capacity + 1 units";
    }
    char16_t units[4] = {u'#', u'#', u'#', u'#'};
    // A null on either side counts as nothing to do and gives 0, while a negative capacity is an
    // error. The destination stays untouched in both cases.
    EXPECT_EQ(CCUtf8ToUtf16(nullptr, "a", 3, -1), 0);
    EXPECT_EQ(CCUtf8ToUtf16(units, nullptr, 3, -1), 0);
    EXPECT_EQ(units[0], u'#');
    EXPECT_EQ(CCUtf8ToUtf16(units, "a", -1, -1), -1);
    EXPECT_EQ(units[0], u'#');
}

TEST(CCUtfTest, Utf16ToUtf8Sizes) {
    struct Row {
        const char* name;
        std::u16string units;
        int unitCount;
        int size;
        int result;
        std::string left;
    };
    // Size includes the terminator, so the three-byte euro sign needs 4. Characters are written
    // whole or not at all: at size 5, "a" and the two-byte e-acute use 3 bytes, the euro sign no
    // longer fits, and the first two remain.
    const Row rows[] = {
        {"no room for the terminator", u"\u20AC", -1, 3, -1, ""},
        {"exact room", u"\u20AC", -1, 4, 0, "\xE2\x82\xAC"},
        {"characters that fitted stay", u"a\u00E9\u20AC", -1, 5, -1, "a\xC3\xA9"},
        {"surrogate halves one by one", u"\U0001F600", -1, 8, 0, "\xED\xA0\xBD\xED\xB8\x80"},
        {"unit count", u"abc", 2, 8, 0, "ab"},
        {"zero unit stops", std::u16string(u"a\0b", 3), 3, 8, 0, "a"},
        {"size one", u"", -1, 1, 0, ""},
        {"size one, a character", u"a", -1, 1, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char bytes[16];
        std::memset(bytes, '#', sizeof bytes);
        EXPECT_EQ(CCUtf16ToUtf8(bytes, row.units.data(), row.size, row.unitCount), row.result);
        EXPECT_EQ(std::string(bytes), row.left);
        EXPECT_EQ(bytes[row.size], '#');
    }
    char bytes[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(CCUtf16ToUtf8(nullptr, u"a", 4, -1), 0);
    EXPECT_EQ(CCUtf16ToUtf8(bytes, nullptr, 4, -1), 0);
    EXPECT_EQ(CCUtf16ToUtf8(bytes, u"a", 0, -1), -1);
    EXPECT_EQ(bytes[0], '#');
}

TEST(CCUtfTest, WindowsWrappers) {
    char bytes[8];
    std::memset(bytes, '#', sizeof bytes);
    // A null source counts as empty text: the '#' filling must give way to a terminator, whereas
    // CCUtf16ToUtf8 leaves the destination alone.
    EXPECT_EQ(CCWideToAnsi(bytes, nullptr, sizeof bytes), 0);
    EXPECT_STREQ(bytes, "");
    EXPECT_EQ(CCWideToAnsi(nullptr, u"a", 8), 0);
    // An unpaired surrogate becomes U+FFFD, as Windows' UTF-8 code page does.
    EXPECT_EQ(CCWideToAnsi(bytes, u"a\xD800" "b", sizeof bytes), 0);
    EXPECT_STREQ(bytes, "a\xEF\xBF\xBD" "b");
    // The terminator must fit.
    EXPECT_EQ(CCWideToAnsi(bytes, u"\u20AC", 3), -1);
    // Failure empties the destination here; the loose codec would keep the characters that fitted.
    EXPECT_STREQ(bytes, "");
    EXPECT_EQ(CCWideToAnsi(bytes, u"\u20AC", 4), 0);
    EXPECT_EQ(CCWideToAnsi(bytes, u"", 0), -1);

    char16_t units[8];
    EXPECT_EQ(CCAnsiToWide(units, "", 8), 0);
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(CCAnsiToWide(nullptr, "a", 8), 0);
    // Invalid sequences become one U+FFFD each (per maximal invalid part).
    EXPECT_EQ(CCAnsiToWide(units, "a\xC3" "b\xE2\x82" "c\xFF", 8), 0);
    EXPECT_EQ(std::u16string(units), u"a\uFFFDb\uFFFDc\uFFFD");
    // A pair needs two units and the terminator one more.
    EXPECT_EQ(CCAnsiToWide(units, "\xF0\x9F\x98\x80", 2), -1);
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(CCAnsiToWide(units, "\xF0\x9F\x98\x80", 3), 0);
}

// Both directions between UTF-8 and the code page: the result, what the
// buffer holds after it, and that nothing is written past size.
TEST(CCUtfTest, CodePageConversionFailures) {
    using Convert = int (*)(char*, const char*, int);
    struct Row {
        const char* name;
        Convert convert;
        std::string source;
        int size;
        int result;
        std::string left;
    };
    // CCUtf8ToAnsi leaves different remains depending on the step that fails. If the loose decoder
    // refuses the source, a plain copy cut to size stays: "abc" plus FF at size 3 leaves "ab". If
    // the later step fails, the result is empty, as for "abc" at size 3. CCAnsiToUtf8 wants 33
    // bytes for ten characters, 3 x (10 + 1), though the result takes 11.
    const Row rows[] = {
        {"to code page: valid text", CCUtf8ToAnsi, "gr\xC3\xBC\xC3\x9F", 16, 6, "gr\xC3\xBC\xC3\x9F"},
        {"to code page: refused by the UTF-16 step keeps the plain copy", CCUtf8ToAnsi, "a\xF0\x9F\x98\x80", 16, -1, "a\xF0\x9F\x98\x80"},
        {"to code page: plain copy is cut to the size", CCUtf8ToAnsi, "abc\xFF", 3, -1, "ab"},
        {"to code page: does not fit: empty", CCUtf8ToAnsi, "abc", 3, -1, ""},
        {"to code page: unpaired surrogate: empty", CCUtf8ToAnsi, "a\xED\xA0\x80", 16, -1, ""},
        {"to code page: joined pair", CCUtf8ToAnsi, "\xED\xA0\xBD\xED\xB8\x80", 16, 4, "\xF0\x9F\x98\x80"},
        {"to UTF-8: ten characters need 33 bytes", CCAnsiToUtf8, "abcdefghij", 33, 0, "abcdefghij"},
        {"to UTF-8: 32 bytes are refused, the copy stays", CCAnsiToUtf8, "abcdefghij", 32, -1, "abcdefghij"},
        {"to UTF-8: invalid code-page text keeps the copy", CCAnsiToUtf8, "a\xC3(", 16, -1, "a\xC3("},
        {"to UTF-8: overlong form is invalid", CCAnsiToUtf8, "\xC0\xAF", 16, -1, "\xC0\xAF"},
        {"to UTF-8: encoded surrogate is invalid", CCAnsiToUtf8, "\xED\xA0\x80", 16, -1, "\xED\xA0\x80"},
        {"to UTF-8: empty", CCAnsiToUtf8, "", 3, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char out[40];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(row.convert(out, row.source.c_str(), row.size), row.result);
        EXPECT_EQ(std::string(out), row.left);
        EXPECT_EQ(out[row.size], '#');
    }
    char out[4];
    // Null pointers are errors for this conversion, unlike in the loose codec and CCWideToAnsi,
    // where they give 0.
    EXPECT_EQ(CCUtf8ToAnsi(nullptr, "a", 4), -1);
    EXPECT_EQ(CCUtf8ToAnsi(out, nullptr, 4), -1);
    EXPECT_EQ(CCUtf8ToAnsi(out, "a", 0), -1);
}

TEST(CCUtfTest, StringFromUtf16) {
    for (const TextRow& row : kBmpTexts) {
        SCOPED_TRACE(row.name);
        const std::optional<std::u16string> units = IconvToUtf16(row.utf8);
        ASSERT_TRUE(units);
        CCString constructed(units->c_str());
        EXPECT_EQ(std::string(constructed.GetString()), row.utf8);
        EXPECT_EQ(constructed.Length(), static_cast<int>(row.utf8.size()));
        EXPECT_NE(constructed.GetPointer(), nullptr);  // an owned buffer, even for ""

        // Starts with other content so that the assignment has to replace both the text and its
        // length.
        CCString assigned("old text");
        assigned = units->c_str();
        EXPECT_EQ(std::string(assigned.GetString()), row.utf8);
        EXPECT_EQ(assigned.Length(), static_cast<int>(row.utf8.size()));
    }
    // The cast selects the char16_t constructor; a bare nullptr would fit a char pointer equally
    // well.
    CCString fromNull(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(fromNull.GetPointer(), nullptr);
    CCString text("abc");
    // Assigning null drops the old text and its buffer and still reports 0, so GetPointer is null
    // afterwards rather than pointing to an empty text.
    EXPECT_EQ(text.AssignWide(nullptr), 0);
    EXPECT_EQ(text.GetPointer(), nullptr);
    EXPECT_EQ(text.Length(), 0);

    // Every unit takes three bytes at most, so a long text of them fits.
    const std::u16string wide(1000, u'\u20AC');
    EXPECT_EQ(text.AssignWide(wide.c_str()), 0);
    // 1000 units of three bytes each; a buffer sized by the number of units would be too small.
    EXPECT_EQ(text.Length(), 3000);
    EXPECT_EQ(std::string(text.GetString(), 3), "\xE2\x82\xAC");
}

}  // namespace
