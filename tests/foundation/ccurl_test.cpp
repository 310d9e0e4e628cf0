/*
 * Checks the URL, form and HTML helpers and the link builder of ccurl.h against tables of input
 * and expected output. Each table is walked under SCOPED_TRACE, so a failure names its row.
 * Functions that write into a caller's buffer get one filled with '#', which shows whether the
 * text was terminated and whether the byte at index size was touched. The decoders work in place
 * instead, on a writable copy of the row or on a CCString whose Length must agree with the new
 * text. The tests share nothing but row types, so their order does not matter.
 */
#include "foundation/ccurl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ccstring.h"

namespace {

using EscapeFunction = char* (*)(char*, const char*, int);

// Lets one table drive CCUrlEscape and CCUrlEscapeAll, which take the same arguments but differ in
// the set they escape: the first leaves ';', '=' and ',' plain, the second writes %3B, %3D and
// %2C.
struct EscapeRow {
    const char* name;
    EscapeFunction escape;
    std::string source;
    // Counts the terminator, so "abc" fits in 4. An escape wants one spare byte on top: "ab "
    // becomes 5 characters and a terminator, yet is refused at 6 and accepted at 7.
    int size;
    // A false row expects nullptr, but the destination must still be terminated: at size 6, "a b
    // c" stops after "a%20b". A source longer than size leaves it empty.
    bool ok;
    std::string expected;  // what the destination holds afterwards
};

TEST(CCUrlTest, UrlEscapeTable) {
    const EscapeRow rows[] = {
        {"reserved characters", CCUrlEscape, "a b&c", 64, true, "a%20b%26c"},
        {"byte from 128", CCUrlEscape, "\xE9", 64, true, "%E9"},
        {"control byte", CCUrlEscape, "\x01", 64, true, "%01"},
        {"DEL stays plain", CCUrlEscape, "\x7F", 64, true, "\x7F"},
        {"semicolon plain", CCUrlEscape, "a;b=c,d", 64, true, "a;b=c,d"},
        {"semicolon escaped by the full set", CCUrlEscapeAll, "a;b=c,d", 64, true, "a%3Bb%3Dc%2Cd"},
        {"whole reserved set", CCUrlEscape, "&^<>{}!@#$%+*()[]/\\\t\"'|~",
         128, true,
         "%26%5E%3C%3E%7B%7D%21%40%23%24%25%2B%2A%28%29%5B%5D%2F%5C%09%22%27%7C%7E"},
        {"unreserved stay", CCUrlEscape, "az-._09", 64, true, "az-._09"},
        {"empty source", CCUrlEscape, "", 1, true, ""},
        {"plain text fills the room exactly", CCUrlEscape, "abc", 4, true, "abc"},
        {"escape at the end of an exact fit", CCUrlEscape, "ab ", 6, false, "ab"},
        {"escape with four bytes of room", CCUrlEscape, "ab ", 7, true, "ab%20"},
        {"cut after the last whole character", CCUrlEscape, "a b c", 6, false, "a%20b"},
        {"size below the source length", CCUrlEscape, "abcd", 3, false, ""},
    };
    for (const EscapeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Must be larger than the biggest size in the table, because out[row.size] is read below.
        // That size is 128, as the 24 reserved characters grow to 72 bytes.
        char out[160];
        std::memset(out, '#', sizeof out);
        char* result = row.escape(out, row.source.c_str(), row.size);
        EXPECT_EQ(result, row.ok ? out : nullptr);
        EXPECT_EQ(std::string(out), row.expected);
        EXPECT_EQ(out[row.size], '#') << "wrote past the size";
    }
    char out[8];
    EXPECT_EQ(CCUrlEscape(nullptr, "a", 8), nullptr);
    EXPECT_EQ(CCUrlEscape(out, nullptr, 8), nullptr);
    // Size 0 has no room even for a terminator, so the empty source is refused here, while size 1
    // accepts it.
    EXPECT_EQ(CCUrlEscape(out, "", 0), nullptr);
}

// The caller gives the length here, so a zero byte becomes %00 instead of ending the text. DEL is
// escaped, unlike in CCUrlEscape, while space and '&' stay plain. The spare byte is wanted again:
// two tabs need 6 characters and a terminator, but size 7 holds just one %09.
TEST(CCUrlTest, EscapeControlsCountsBytes) {
    struct Row {
        const char* name;
        std::string source;  // may hold 0 bytes; count is its size
        int size;
        bool ok;
        std::string expected;
    };
    const Row rows[] = {
        {"space plain, percent and tab escaped", "a b%\t", 64, true, "a b%25%09"},
        {"zero byte inside the count", std::string("a\0b", 3), 64, true, "a%00b"},
        {"DEL and high bytes", "\x7F\xC3\xA4", 64, true, "%7F%C3%A4"},
        {"URL characters stay", "a&b/c", 64, true, "a&b/c"},
        {"does not fit", "\t\t", 7, false, "%09"},
        {"fits with one spare byte", "\t\t", 8, true, "%09%09"},
        {"nothing to write", "", 1, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char out[80];
        std::memset(out, '#', sizeof out);
        // std::string keeps a terminator behind its last byte, so passing size() as the count
        // meets the rule that the next test checks.
        char* result =
            CCEscapeControls(out, row.size, row.source.data(), static_cast<int>(row.source.size()));
        EXPECT_EQ(result, row.ok ? out : nullptr);
        EXPECT_EQ(std::string(out), row.expected);
        EXPECT_EQ(out[row.size], '#');
    }
}

TEST(CCUrlTest, EscapeControlsWantsTheTextToEndAfterCount) {
    // The counted bytes must be the whole text: a byte other than the
    // terminator after them means the line would go out cut short.
    struct Row {
        const char* name;
        const char* source;
        int count;
        bool ok;
        std::string expected;
    };
    // The literal "a\x01" "b" is split because a \x escape swallows every hex digit that follows,
    // and b is one. Refusal does not clear the output: that row returns nullptr with "a%01" in
    // place.
    const Row rows[] = {
        {"terminator after count", "a\x01", 2, true, "a%01"},
        {"more text after count", "a\x01" "b", 2, false, "a%01"},
        {"count of zero before text", "ab", 0, false, ""},
        {"count of zero on the empty text", "", 0, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(CCEscapeControls(out, sizeof out, row.source, row.count), row.ok ? out : nullptr);
        EXPECT_EQ(std::string(out), row.expected);
    }
}

TEST(CCUrlTest, EscapeControlsRefusals) {
    const char* text = "a";
    char out[16] = "untouched";
    EXPECT_EQ(CCEscapeControls(out, sizeof out, nullptr, 1), nullptr);
    EXPECT_EQ(CCEscapeControls(out, 0, text, 1), nullptr);
    EXPECT_STREQ(out, "untouched") << "a null argument touches nothing";
    // Just the return value is checked for a negative count; what out holds afterwards is left
    // open.
    EXPECT_EQ(CCEscapeControls(out, sizeof out, text, -1), nullptr);
    EXPECT_EQ(CCEscapeControls(nullptr, 8, text, 1), nullptr);
}

struct DecodeRow {
    const char* name;
    std::string input;
    std::string expected;
};

// A malformed escape is copied as it stands. Decoded output is not read again: in "%2541" the %25
// gives '%', reading goes on at "41", and the result is "%41".
TEST(CCUrlTest, UrlUnescapeAndFormDecodeBuf) {
    const DecodeRow unescapes[] = {
        {"trailing percent", "100%", "100%"},
        {"not hex", "%zz", "%zz"},
        {"either case", "%41%4a", "AJ"},
        {"one digit then end", "a%4", "a%4"},
        {"plus stays", "a+b", "a+b"},
        {"escaped percent is not decoded twice", "%2541", "%41"},
    };
    for (const DecodeRow& row : unescapes) {
        SCOPED_TRACE(row.name);
        // Decoding overwrites this copy. It has room enough, since an escape shrinks from three
        // bytes to one and a plus keeps its size.
        std::string buffer = row.input;
        EXPECT_EQ(CCUrlUnescape(buffer.data()), buffer.data());
        // c_str() makes the comparison stop at the new terminator; buffer itself still has its old
        // size.
        EXPECT_EQ(std::string(buffer.c_str()), row.expected);
    }
    const DecodeRow forms[] = {
        {"plus becomes space", "a+b%21", "a b!"},
        {"encoded plus stays plus", "%2B", "+"},
        {"bad escape stays", "%g1+", "%g1 "},
    };
    for (const DecodeRow& row : forms) {
        SCOPED_TRACE(row.name);
        std::string buffer = row.input;
        EXPECT_EQ(CCFormDecodeBuf(buffer.data()), buffer.data());
        EXPECT_EQ(std::string(buffer.c_str()), row.expected);
    }
    EXPECT_EQ(CCUrlUnescape(nullptr), nullptr);
    EXPECT_EQ(CCFormDecodeBuf(nullptr), nullptr);
}

TEST(CCUrlTest, StringDecoders) {
    CCString text("a%20b%zz");
    EXPECT_EQ(CCUrlUnescapeString(text), 1);
    EXPECT_STREQ(text.GetString(), "a b%zz");
    EXPECT_EQ(text.Length(), 6);

    CCString empty;
    EXPECT_EQ(CCUrlUnescapeString(empty), 1);
    // Decoding a string that has no buffer must not give it one.
    EXPECT_EQ(empty.GetPointer(), nullptr);

    // CCFormDecode is looser than CCFormDecodeBuf, which keeps bad escapes. It takes the two
    // characters after '%' unchecked: "4z" counts as 4, not 0x40, and "zz" as 0, which ends the
    // text, so "a%zzb" has length 1.
    const DecodeRow forms[] = {
        {"plus and escape", "a+b%41", "a bA"},
        {"trailing percent is not read past", "50%", "50%"},
        {"percent and one character", "50%4", "50%4"},
        {"digits are not checked", "%4z!", "\x04!"},
        {"a zero value ends the text", "a%zzb", "a"},
    };
    for (const DecodeRow& row : forms) {
        SCOPED_TRACE(row.name);
        CCString form(row.input.c_str());
        EXPECT_EQ(CCFormDecode(form), 1);
        EXPECT_EQ(std::string(form.GetString()), row.expected);
        EXPECT_EQ(form.Length(), static_cast<int>(row.expected.size()));
    }
}

TEST(CCUrlTest, HtmlEntities) {
    const DecodeRow escapes[] = {
        {"all four", "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"nothing to do", "plain", "plain"},
        {"empty", "", ""},
    };
    for (const DecodeRow& row : escapes) {
        SCOPED_TRACE(row.name);
        CCString text(row.input.c_str());
        EXPECT_EQ(CCHtmlEscape(text), 1);
        EXPECT_EQ(std::string(text.GetString()), row.expected);
        EXPECT_EQ(text.Length(), static_cast<int>(row.expected.size()));
    }
    // Names match by case and need their ';'. In "&&&&&&amp;" five ampersands stay and the sixth
    // starts an entity, which makes six in the result.
    const DecodeRow unescapes[] = {
        {"all four", "&lt;a&gt;&quot;&amp;", "<a>\"&"},
        {"with case", "&LT;", "&LT;"},
        {"unknown entity stays", "&nbsp;x", "&nbsp;x"},
        {"no semicolon", "a & b", "a & b"},
        {"decoded ampersand is not reread", "&amp;lt;", "&lt;"},
        {"semicolon beyond the longest name", "&quotx;&amp", "&quotx;&amp"},
        {"ampersands before an entity", "&&&&&&amp;", "&&&&&&"},
        {"semicolon at the end of the text", "&quot", "&quot"},
        // Each '&' once searched the whole rest of the text for a ';':
        // a mebibyte of them took seconds.
        {"a mebibyte of ampersands", std::string(1 << 20, '&') + ";", std::string(1 << 20, '&') + ";"},
    };
    for (const DecodeRow& row : unescapes) {
        SCOPED_TRACE(row.name);
        CCString text(row.input.c_str());
        EXPECT_EQ(CCHtmlUnescape(text), 1);
        EXPECT_EQ(std::string(text.GetString()), row.expected);
        EXPECT_EQ(text.Length(), static_cast<int>(row.expected.size()));
    }
    // A round trip gives the text back.
    CCString text("if (a < b && c > \"d\") &amp;");
    // The "&amp;" already in the text is the hard part: it becomes "&amp;amp;", and a single pass
    // must bring back "&amp;", not "&".
    EXPECT_EQ(CCHtmlEscape(text), 1);
    EXPECT_EQ(CCHtmlUnescape(text), 1);
    EXPECT_STREQ(text.GetString(), "if (a < b && c > \"d\") &amp;");
}

TEST(CCUrlTest, MakeLinkTable) {
    struct Row {
        const char* name;
        const char* text;
        int size;
        const char* expected;
    };
    const Row rows[] = {
        {"UNC name", "  \\\\host\\share", 64, "file:////host/share"},
        {"drive path", "c:\\dir", 64, "c:/dir"},
        {"mail address", "user@example.com", 64, "mailto:user@example.com"},
        {"colon wins over at", "http://u@h", 64, "http://u@h"},
        {"host", "host", 64, "http://host"},
        {"blanks only", " \t ", 64, ""},
        {"cut at line end and trailing blanks", "host \r\nmore", 64, "http://host"},
        {"bounded by the size", "example.com", 12, "http://exam"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char out[80];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(CCMakeLink(out, row.text, row.size), out);
        EXPECT_STREQ(out, row.expected);
        EXPECT_EQ(out[row.size], '#');
    }
    char out[8];
    EXPECT_EQ(CCMakeLink(nullptr, "a", 8), nullptr);
    EXPECT_EQ(CCMakeLink(out, nullptr, 8), nullptr);
    EXPECT_EQ(CCMakeLink(out, "a", 0), nullptr);
}

}  // namespace
