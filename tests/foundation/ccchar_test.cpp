/*
 * Checks a set of character and string helpers that work on memory supplied by the caller:
 * in-place edits, hexadecimal conversion, searches and lookups in name=value lists. In-place
 * routines run through InPlace, which hands them a private copy and reads back what is left.
 * Larger case sets are tables walked in a loop, with the row named in the trace so that a failure
 * points at its input. Buffers that must not be overrun are filled with a marker first, and the
 * marker is checked afterwards. The tests share no state, so they can run in any order.
 */
#include "foundation/ccchar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs an in-place routine on a copy of input and returns the text left.
template <typename F>
std::string InPlace(const std::string& input, F routine) {
    // The text is read back only up to the first terminator, so a routine that shortens by writing
    // a '\0' shows its effect, but bytes left behind that terminator go unseen: "ab \t\r\ncd"
    // comes back from a trim as plain "ab".
    std::string buffer = input;
    buffer.push_back('\0');
    char* result = routine(buffer.data());
    // EXPECT is needed here because gtest's ASSERT macros return from the function without a
    // value, which does not compile in one that returns a string.
    EXPECT_EQ(result, buffer.data());
    return std::string(buffer.c_str());
}

struct InPlaceRow {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(CCCharTest, SkipBlanksStopsAtFirstNonBlank) {
    const char* text = " \t x y";
    // Space, tab and space are passed, so the result is the address of 'x' in the same text, not a
    // copy.
    EXPECT_EQ(CCSkipBlanks(text), text + 3);
    const char* blanks = " \t ";
    // With nothing but blanks the result points at the terminator, here index 3, and is not null.
    EXPECT_EQ(CCSkipBlanks(blanks), blanks + 3);
    char modifiable[] = "\n a";  // LF is not a blank
    EXPECT_EQ(CCSkipBlanks(modifiable), modifiable);
    // A bare nullptr has no pointer type to choose between the const and the modifiable form, so
    // each call casts it.
    EXPECT_EQ(CCSkipBlanks(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(CCSkipBlanks(static_cast<char*>(nullptr)), nullptr);
}

TEST(CCCharTest, TrimRightBufAndCutAtLineEnd) {
    // The text is cut at the first CR or LF, whichever comes earlier, and only then loses its
    // trailing spaces and tabs. "ab \t\r\ncd" is cut to "ab \t" and trimmed to "ab"; vertical tab
    // and form feed do not count as blanks.
    const InPlaceRow trims[] = {
        {"cut at CR then blanks", "ab \t\r\ncd", "ab"},
        {"only spaces", "   ", ""},
        {"LF first", "x \nmore\r", "x"},
        {"other controls stay", "a\v\f", "a\v\f"},
        {"inner blanks stay", " a b ", " a b"},
        {"empty", "", ""},
    };
    for (const InPlaceRow& row : trims) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(InPlace(row.input, CCTrimRightBuf), row.expected);
    }
    // Cutting alone leaves the blanks before the line end in place, which is the difference from
    // CCTrimRightBuf.
    EXPECT_EQ(InPlace("ab \r\ncd", CCCutAtLineEnd), "ab ");
    EXPECT_EQ(InPlace("ab \t", CCCutAtLineEnd), "ab \t");
    EXPECT_EQ(CCTrimRightBuf(nullptr), nullptr);
    EXPECT_EQ(CCCutAtLineEnd(nullptr), nullptr);
}

TEST(CCCharTest, UnescapeTable) {
    // C++ halves the backslashes: "a\\\\b" is a, two backslashes, b. An escape takes two
    // characters and yields at most two, since \n becomes CR LF, so the result fits in the buffer
    // it came from. The scan moves on past what it has produced: from two backslashes and an n,
    // one backslash and the n remain and are not joined into a line break. Nothing behind the
    // first CR or LF is converted.
    const InPlaceRow rows[] = {
        {"double backslash", "a\\\\b", "a\\b"},
        {"newline keeps length", "a\\nb", "a\r\nb"},
        {"tab", "a\\tb", "a\tb"},
        {"unknown escape stays", "a\\qb", "a\\qb"},
        {"escaped backslash is not reread", "\\\\n", "\\n"},
        {"passed-over character is not an escape", "\\x\\\\", "\\x\\"},
        {"stops at the line end", "a\\t\nb\\t", "a\t\nb\\t"},
        {"trailing backslash stays", "ab\\", "ab\\"},
        {"backslash before CR stays", "ab\\\r\\t", "ab\\\r\\t"},
        {"several", "\\t\\n\\\\", "\t\r\n\\"},
    };
    for (const InPlaceRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(InPlace(row.input, CCUnescape), row.expected);
    }
    EXPECT_EQ(CCUnescape(nullptr), nullptr);
}

TEST(CCCharTest, LineBreakCodesRoundTrip) {
    const std::string encoded = InPlace("a\r\nb\n", CCEncodeLineBreaks);
    // The literal is split because a hex escape takes in as many hex digits as follow, and 'b' is
    // one. CR and LF map to one byte each, so the length does not change and decoding can also
    // work in place.
    EXPECT_EQ(encoded, "a\xC0\xC1" "b\xC1");
    EXPECT_EQ(InPlace(encoded, CCDecodeLineBreaks), "a\r\nb\n");
    EXPECT_EQ(CCEncodeLineBreaks(nullptr), nullptr);
    EXPECT_EQ(CCDecodeLineBreaks(nullptr), nullptr);
}

TEST(CCCharTest, ReplaceAndBlankControls) {
    EXPECT_EQ(InPlace("a.b.c", [](char* b) { return CCReplaceChar(b, '.', '/'); }), "a/b/c");
    // Tab, '<', '>', DEL, the byte 0xE4 and 0x01 each become one space, so positions are kept. The
    // four spaces after 'c' come from '>', 0x7F, 0xE4 and 0x01, while '~' is the highest character
    // that stays.
    EXPECT_EQ(InPlace("a\tb<c>\x7F\xE4\x01~", CCBlankControls), "a b c    ~");
    EXPECT_EQ(CCReplaceChar(nullptr, 'a', 'b'), nullptr);
    EXPECT_EQ(CCBlankControls(nullptr), nullptr);
}

TEST(CCCharTest, EmptyIfNotPrintable) {
    struct Row {
        const char* name;
        std::string input;
        int n;
        std::string expected;
    };
    // Just the first n characters are judged, and the text is either left whole or emptied. In
    // "abc\x01" with n = 3 the control byte lies outside the range; in "ab" with n = 3 the
    // terminator falls inside it and counts as not printable.
    const Row rows[] = {
        {"printable prefix", "abc\x01", 3, "abc\x01"},
        {"control inside", "ab\x01", 3, ""},
        {"too short", "ab", 3, ""},
        {"byte from 128", "a\xE4", 2, ""},
        {"DEL", "\x7F", 1, ""},
        {"zero characters asked", "\x01", 0, "\x01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(InPlace(row.input, [&](char* b) { return CCEmptyIfNotPrintable(b, row.n); }),
                  row.expected);
    }
}

TEST(CCCharTest, HexDigits) {
    struct Row {
        int character;
        int value;
    };
    // Characters that are no digits give 0 as well, so a result of 0 does not tell '0' from 'g'.
    const Row rows[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 0}, {' ', 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<char>(row.character));
        EXPECT_EQ(CCHexDigitValue(row.character), row.value);
    }
    EXPECT_EQ(CCHexDigitChar(0), '0');
    EXPECT_EQ(CCHexDigitChar(9), '9');
    EXPECT_EQ(CCHexDigitChar(10), 'A');
    EXPECT_EQ(CCHexDigitChar(15), 'F');
    EXPECT_EQ(CCHexDigitChar(16), 'G');  // value + 55, no check

    unsigned char byte = 0x55;
    // 'e' is 14 and '9' is 9, so the byte is 14 * 16 + 9 = 233, or 0xE9. The 'x' is ignored
    // because only two characters are read.
    EXPECT_EQ(CCParseHexByte("e9x", &byte), 1);
    EXPECT_EQ(byte, 0xE9);
    EXPECT_EQ(CCParseHexByte("A", &byte), 0);  // the terminator is no digit
    EXPECT_EQ(CCParseHexByte("", &byte), 0);
    EXPECT_EQ(CCParseHexByte("0g", &byte), 0);
    EXPECT_EQ(CCParseHexByte(nullptr, &byte), 0);
    EXPECT_EQ(CCParseHexByte("00", nullptr), 0);
    // The refused calls above must not have written to the output, so the value of the one success
    // is still there.
    EXPECT_EQ(byte, 0xE9);
}

TEST(CCCharTest, BytesToHexStaysInsideItsBuffer) {
    const unsigned char bytes[] = {0x00, 0x1F, 0xAB, 0xFF};
    // Four bytes need eight digits and a terminator, nine in all. The tenth byte is a guard that
    // shows a write past the stated size.
    char out[10];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CCBytesToHex(out, 9, bytes, 4), out);
    EXPECT_STREQ(out, "001FABFF");
    EXPECT_EQ(out[9], '#');

    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CCBytesToHex(out, 8, bytes, 4), nullptr);  // no room for the terminator
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '#');

    // No bytes still need one place for the terminator, so size 1 succeeds and size 0 fails.
    EXPECT_EQ(CCBytesToHex(out, 1, bytes, 0), out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(CCBytesToHex(out, 0, bytes, 0), nullptr);
    EXPECT_EQ(CCBytesToHex(nullptr, 9, bytes, 4), nullptr);
    // Nine letters and the terminator fill all ten bytes of out.
    std::memcpy(out, "untouched", 10);
    EXPECT_EQ(CCBytesToHex(out, 10, nullptr, 4), nullptr);
    EXPECT_STREQ(out, "untouched") << "a null argument touches nothing";
    EXPECT_EQ(CCBytesToHex(out, 9, bytes, -1), nullptr);
}

TEST(CCCharTest, HexToBytesTable) {
    struct Row {
        const char* name;
        const char* text;
        int length;
        int size;
        bool ok;
        std::string written;  // the bytes expected at the start of the output
    };
    // Failure does not mean that nothing was written. "417z" stores 0x41, which is 'A', before the
    // bad digit stops it, and an odd length still stores its whole pairs. Too many pairs for the
    // output are refused before the first byte is written.
    const Row rows[] = {
        {"two bytes either case", "0aFf", 4, 4, true, std::string("\x0A\xFF", 2)},
        {"empty", "", 0, 4, true, ""},
        {"odd length keeps the whole pairs", "0A1", 3, 4, false, "\x0A"},
        {"bad digit", "0g", 2, 4, false, ""},
        {"bad digit after a good pair", "417z", 4, 4, false, "A"},
        {"length shorter than the text", "41424", 4, 4, true, "AB"},
        {"exactly the size", "414243", 6, 3, true, "ABC"},
        {"more pairs than room", "414243", 6, 2, false, ""},
        {"terminator inside the length", "41", 4, 4, false, "A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned char out[8];
        // The fill makes a stray write visible: the byte right after the expected ones must still
        // be 0xEE.
        std::memset(out, 0xEE, sizeof out);
        unsigned char* result = CCHexToBytes(out, row.size, row.text, row.length);
        EXPECT_EQ(result, row.ok ? out : nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), row.written.size()), row.written);
        EXPECT_EQ(out[row.written.size()], 0xEE) << "nothing beyond the decoded pairs";
    }
    unsigned char out[4];
    EXPECT_EQ(CCHexToBytes(nullptr, 4, "00", 2), nullptr);
    EXPECT_EQ(CCHexToBytes(out, 4, nullptr, 2), nullptr);
    EXPECT_EQ(CCHexToBytes(out, 4, "00", -2), nullptr);
}

TEST(CCCharTest, FileNameCharacters) {
    struct Row {
        int character;
        int expected;
    };
    const Row rows[] = {
        {'a', 1},  {'z', 1},  {'A', 1},  {'Z', 1},  {'0', 1},  {'_', 1},  {'-', 1},  {'.', 1},
        {'&', 1},  {'#', 1},  {'!', 1},  {'\'', 1}, {'{', 1},  {' ', 0},  {'~', 0},  {'"', 0},
        {'*', 0},  {'+', 0},  {',', 0},  {'/', 0},  {':', 0},  {';', 0},  {'<', 0},  {'=', 0},
        {'>', 0},  {'?', 0},  {'[', 0},  {'\\', 0}, {']', 0},  {'|', 0},  {0x7F, 0}, {0xE4, 0},
        {'\t', 0}, {0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.character);
        EXPECT_EQ(CCIsFileNameChar(row.character), row.expected);
    }
    // Where char is signed, 0xE4 arrives as 0xE4 - 256 = -28, so values below zero have to be
    // refused like those from 128 up.
    EXPECT_EQ(CCIsFileNameChar(static_cast<char>(0xE4)), 0);  // a signed char too

    EXPECT_EQ(CCIsFileName("readme.txt"), 1);
    EXPECT_EQ(CCIsFileName("read me.txt"), 0);
    EXPECT_EQ(CCIsFileName("a\\b"), 0);
    // An empty name is refused although it holds no forbidden character.
    EXPECT_EQ(CCIsFileName(""), 0);
    EXPECT_EQ(CCIsFileName(nullptr), 0);
}

TEST(CCCharTest, FindNoCaseAndFindLast) {
    const char* text = "Hello World, hello";
    EXPECT_EQ(CCFindNoCase(text, "WORLD"), text + 6);
    EXPECT_EQ(CCFindNoCase(text, "hello"), text);
    EXPECT_EQ(CCFindNoCase(text, "xyz"), nullptr);
    // The last "hello" ends at the terminator, so a match must not run past the end of the text.
    EXPECT_EQ(CCFindNoCase(text, "hello!"), nullptr);
    EXPECT_EQ(CCFindNoCase(text, ""), nullptr);
    EXPECT_EQ(CCFindNoCase("", "a"), nullptr);
    EXPECT_EQ(CCFindNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(CCFindNoCase(text, nullptr), nullptr);
    // Folding is ASCII-only: the bytes of UTF-8 characters compare as they are.
    EXPECT_EQ(CCFindNoCase("\xC3\xA4", "\xC3\x84"), nullptr);

    // Matches may overlap: "aa" fits at 0, 1 and 2, and the last one wins.
    const char* overlap = "aaaa";
    EXPECT_EQ(CCFindLast(overlap, "aa"), overlap + 2);
    EXPECT_EQ(CCFindLast(text, "llo"), text + 15);
    EXPECT_EQ(CCFindLast(text, "LLO"), nullptr);  // with case
    EXPECT_EQ(CCFindLast("ab", "abc"), nullptr);
    EXPECT_EQ(CCFindLast(text, ""), nullptr);
    EXPECT_EQ(CCFindLast(nullptr, "a"), nullptr);
}

TEST(CCCharTest, FindBytes) {
    // Zero bytes are data here, not an end mark. The search for 0, 2, 3 matches two bytes at index
    // 1, fails on the third and must start again to find index 3.
    const unsigned char range[] = {1, 0, 2, 0, 2, 3};
    const unsigned char sequence[] = {0, 2, 3};
    EXPECT_EQ(CCFindBytes(range, 6, sequence, 3), range + 3);
    EXPECT_EQ(CCFindBytes(range, 6, sequence, 2), range + 1);
    EXPECT_EQ(CCFindBytes(range, 5, sequence, 3), nullptr);  // would need byte 5
    EXPECT_EQ(CCFindBytes(range, 2, sequence, 3), nullptr);
    EXPECT_EQ(CCFindBytes(range, 6, sequence, 0), nullptr);
    EXPECT_EQ(CCFindBytes(range, 0, sequence, 1), nullptr);
    EXPECT_EQ(CCFindBytes(nullptr, 6, sequence, 1), nullptr);
    EXPECT_EQ(CCFindBytes(range, 6, nullptr, 1), nullptr);
}

TEST(CCCharTest, IsAllZero) {
    const unsigned char bytes[] = {0, 0, 0, 1};
    EXPECT_EQ(CCIsAllZero(bytes, 3), 1);
    EXPECT_EQ(CCIsAllZero(bytes, 4), 0);
    // An empty range does not count as all zero.
    EXPECT_EQ(CCIsAllZero(bytes, 0), 0);
    EXPECT_EQ(CCIsAllZero(nullptr, 3), 0);
}

TEST(CCCharTest, PrependStringBuildsFromTheBack) {
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    char* end = buffer + sizeof buffer;
    // The last argument is the room in front of the given address. "tail" and its terminator take
    // five bytes, so the text starts at end - 5 and leaves seven.
    char* start = CCPrependString(end, "tail", 12);
    ASSERT_EQ(start, end - 5);
    EXPECT_STREQ(start, "tail");
    // Each piece keeps its own terminator, so the pieces stay separate strings: start now reads
    // "ab", not "abtail". Three more bytes are used, which leaves buffer[0] to buffer[3]
    // untouched.
    start = CCPrependString(start, "ab", static_cast<int>(start - buffer));
    ASSERT_EQ(start, end - 8);
    EXPECT_STREQ(start, "ab");
    EXPECT_EQ(buffer[3], '#');

    // Three bytes are left before start: "abc" with its terminator needs four.
    EXPECT_EQ(CCPrependString(start, "abc", static_cast<int>(start - buffer) - 1), nullptr);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(CCPrependString(nullptr, "a", 4), nullptr);
    EXPECT_EQ(CCPrependString(end, nullptr, 4), nullptr);
}

TEST(CCCharTest, NameValueLists) {
    // The null pointer ends the list. HOME appears twice to tell the first-match lookup from the
    // last-match one, and HOMEDIR between them must not be taken for HOME.
    const char* const list[] = {"PATH=/bin", "HOME=/home/u", "HOMEDIR=/x", "HOME=/second", "EMPTY=",
                                "=nameless", nullptr};
    EXPECT_STREQ(CCLookupValue("HOME", list), "/home/u");
    EXPECT_STREQ(CCLookupLastValue("HOME", list), "/second");
    EXPECT_STREQ(CCLookupValue("HOMEDIR", list), "/x");
    EXPECT_STREQ(CCLookupValue("EMPTY", list), "");
    EXPECT_EQ(CCLookupValue("home", list), nullptr);  // with case
    EXPECT_EQ(CCLookupValue("HOM", list), nullptr);   // '=' must follow the name
    EXPECT_EQ(CCLookupValue("", list), nullptr);
    EXPECT_EQ(CCLookupValue(nullptr, list), nullptr);
    EXPECT_EQ(CCLookupValue("HOME", nullptr), nullptr);
    EXPECT_EQ(CCLookupLastValue("NONE", list), nullptr);

    EXPECT_STREQ(CCLookupValueOr("PATH", "d", list), "/bin");
    EXPECT_STREQ(CCLookupValueOr("NONE", "d", list), "d");
    EXPECT_EQ(CCLookupValueOr("NONE", nullptr, list), nullptr);
    // The default replaces a missing value only; a null name gives null even when a default is
    // there.
    EXPECT_EQ(CCLookupValueOr(nullptr, "d", list), nullptr);

    char buffer[6];
    // The result counts the characters copied, without the terminator: "/home/u" has seven, and a
    // buffer of six holds five of them.
    EXPECT_EQ(CCCopyValue("HOME", "d", buffer, sizeof buffer, list), 5);
    EXPECT_STREQ(buffer, "/home");  // cut to size - 1
    EXPECT_EQ(CCCopyLastValue("HOME", "d", buffer, sizeof buffer, list), 5);
    EXPECT_STREQ(buffer, "/seco");
    EXPECT_EQ(CCCopyValue("NONE", "dflt", buffer, sizeof buffer, list), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_EQ(CCCopyValue("", "dflt", buffer, sizeof buffer, list), 4);
    EXPECT_EQ(CCCopyValue("HOME", "d", buffer, 0, list), 0);
    // A null default is refused even though HOME has a value and the default would not be used.
    EXPECT_EQ(CCCopyValue("HOME", nullptr, buffer, 6, list), 0);
    EXPECT_EQ(CCCopyLastValue("HOME", "d", nullptr, 6, list), 0);
    EXPECT_EQ(CCCopyValue("HOME", "d", buffer, 6, nullptr), 0);
}

}  // namespace
