/*
 * Tests the wide string class: conversion from and to UTF-8, searching, comparing, number parsing,
 * trimming, and storing and loading through an archive. Two properties are checked again and
 * again. The stored length must agree with the terminator in the buffer, and a string that never
 * received text must stay distinguishable from an empty one through its null pointer. The archive
 * tests write or read a real file below a test directory and compare it byte for byte with a
 * record built by hand.
 */
#include "foundation/ccwstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/ccarchive.h"
#include "foundation/ccstring.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Takes the text by its stored length, while CountedLength looks for the terminator. A test that
// checks both notices a stale length as well as a missing terminator.
std::u16string Units(const CCWString& s) { return std::u16string(s.GetString(), static_cast<size_t>(s.Length())); }

// The length the stored text really has, to check the stored length against.
int CountedLength(const CCWString& s) { return static_cast<int>(std::char_traits<char16_t>::length(s.GetString())); }

std::string Bytes(const CCString& s) { return std::string(s.GetString(), static_cast<size_t>(s.Length())); }

// The rules of the buffer itself are tested for both string classes at once
// in cctextbuffer_test.cpp; here is what only the wide string has.

TEST(CCWString, Utf8NullAgainstEmpty) {
    // The cast picks the UTF-8 constructor; a bare nullptr would fit the constructor for char16_t
    // text just as well and would not compile.
    CCWString fromNullUtf8(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNullUtf8.GetPointer(), nullptr);
    CCWStringEx ex;
    EXPECT_EQ(ex.GetPointer(), nullptr);
    EXPECT_TRUE(ex.IsValid());

    CCWString fromEmptyUtf8("");
    EXPECT_NE(fromEmptyUtf8.GetPointer(), nullptr);
    CCWString utf8Null(u"x");
    utf8Null = static_cast<const char*>(nullptr);
    EXPECT_EQ(utf8Null.GetPointer(), nullptr);
}

TEST(CCWString, AssigningUtf8KeepsTheCapacity) {
    CCWString s;
    ASSERT_EQ(s.Reserve(100), 0);
    EXPECT_EQ(s.Capacity(), 128u);
    // The short text would fit a far smaller buffer, so an unchanged capacity shows that the
    // assignment keeps the reserved room.
    s = "short";
    EXPECT_EQ(Units(s), u"short");
    EXPECT_EQ(s.Capacity(), 128u);
}

TEST(CCWString, SetAtStoresAUnitBeyondOneByte) {
    CCWString s(u"abc");
    // The euro sign is 0x20AC; passed through an 8-bit character it would shrink to 0xAC.
    EXPECT_EQ(s.SetAt(u'\u20AC', 1), 0);
    EXPECT_EQ(Units(s), u"a\u20ACc");
    EXPECT_EQ(CountedLength(s), s.Length());
}

TEST(CCWString, FromUtf8) {
    struct Row {
        const char* name;
        const char* utf8;
        int rc;
        std::u16string units;
    };
    // ED A0 BD decodes to 0xD83D and ED B8 80 to 0xDE00, so a surrogate pair arrives as two
    // three-byte sequences. F0 9F 98 80 is the standard UTF-8 form of the same character and is
    // refused with -1. After an error the units decoded so far remain and the rest of the input is
    // dropped, even a valid z.
    const Row rows[] = {
        {"ASCII", "abc", 0, u"abc"},
        {"a, a umlaut, euro", "a\xC3\xA4\xE2\x82\xAC", 0, u"a\u00E4\u20AC"},
        {"empty", "", 0, u""},
        {"encoded surrogate halves come back as units", "\xED\xA0\xBD\xED\xB8\x80", 0, u"\xD83D\xDE00"},
        {"four-byte form keeps the units before it", "ab\xF0\x9F\x98\x80z", -1, u"ab"},
        {"cut sequence keeps the units before it", "ab\xC3", -1, u"ab"},
        {"stray continuation byte", "a\x80z", -1, u"a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The old text is longer than every result, so anything left of it would show up in the
        // comparison or in the counted length.
        CCWString s(u"previous text that is rather long");
        EXPECT_EQ(s.SetUtf8(row.utf8), row.rc);
        EXPECT_EQ(Units(s), row.units);
        EXPECT_EQ(CountedLength(s), s.Length());
        // The constructor has no return code, so for malformed input the shortened text is the
        // only sign of the error.
        CCWString constructed(row.utf8);
        EXPECT_EQ(Units(constructed), row.units);
    }
}

TEST(CCWString, ThreeLettersFromUtf8HoldThreeUnits) {
    CCWString s("a\xC3\xA4\xE2\x82\xAC");
    ASSERT_EQ(s.Length(), 3);
    EXPECT_EQ(s.GetString()[0], 0x0061);
    EXPECT_EQ(s.GetString()[1], 0x00E4);
    EXPECT_EQ(s.GetString()[2], 0x20AC);
}

TEST(CCWString, ConversionWithCCString) {
    CCString never;
    // Null has to survive the conversion in both directions, by construction and by assignment,
    // even when the target held text before.
    CCWString fromNever(never);
    EXPECT_EQ(fromNever.GetPointer(), nullptr);
    CCWString assigned(u"x");
    assigned = never;
    EXPECT_EQ(assigned.GetPointer(), nullptr);

    CCString empty("");
    CCWString fromEmpty(empty);
    EXPECT_NE(fromEmpty.GetPointer(), nullptr);

    CCString text("gr\xC3\xBC\xC3\x9F");
    CCWString wide(text);
    EXPECT_EQ(Units(wide), u"gr\u00FC\u00DF");

    CCWString euro(u"\u20AC");
    CCString back(euro);
    EXPECT_EQ(Bytes(back), "\xE2\x82\xAC");

    CCWString none;
    CCString fromNone(none);
    EXPECT_EQ(fromNone.GetPointer(), nullptr);
    CCString target("old");
    target = none;
    EXPECT_EQ(target.GetPointer(), nullptr);
    target = wide;
    EXPECT_EQ(Bytes(target), "gr\xC3\xBC\xC3\x9F");

    // A pair survives the trip through UTF-8 and back unit for unit.
    CCWString pair(u"a\xD83D\xDE00z");
    // Since SetUtf8 refuses the four-byte form, the pair can only come back if the narrow text
    // holds each half as its own three-byte sequence.
    CCString narrow(pair);
    CCWString again(narrow);
    EXPECT_EQ(Units(again), Units(pair));
}

TEST(CCWString, Find) {
    const CCWString s(u"ab\u20ACb");
    EXPECT_EQ(s.Find(u'a'), 0);
    EXPECT_EQ(s.Find(u'b'), 1);
    EXPECT_EQ(s.Find(u'\u20AC'), 2);
    EXPECT_EQ(s.Find(u'z'), -1);
    // The terminator is not part of the text, so searching for it fails, unlike with strchr, which
    // would find it.
    EXPECT_EQ(s.Find(u'\0'), -1);
    EXPECT_EQ(CCWString().Find(u'a'), -1);

    EXPECT_EQ(s.FindOneOf(u"\u20ACz"), 2);
    // The result is the first position in the string that matches, whatever the order of the set:
    // z does not occur, and b is first found at 1.
    EXPECT_EQ(s.FindOneOf(u"zb"), 1);
    EXPECT_EQ(s.FindOneOf(u"xyz"), -1);
    EXPECT_EQ(s.FindOneOf(u""), -1);
    EXPECT_EQ(s.FindOneOf(nullptr), -1);
}

TEST(CCWString, CompareIsUnitWise) {
    struct Row {
        const char* name;
        const char16_t* text;
        const char16_t* other;
        int sign;  // -1, 0 or 1
    };
    // A signed 16-bit comparison would take 0xFFFF for -1 and sort it before a. Comparing whole
    // characters instead of units would put a surrogate pair after 0xE000, but here the unit
    // 0xD800 comes first. A null argument sorts after any text, even though a string without text
    // equals an empty one.
    const Row rows[] = {
        {"equal", u"abc", u"abc", 0},
        {"shorter first", u"ab", u"abc", -1},
        {"longer first", u"abc", u"ab", 1},
        {"case counts", u"B", u"a", -1},
        {"units compare unsigned", u"\uFFFF", u"a", 1},
        {"above the surrogates", u"\uE000", u"\xD800", 1},
        {"both empty", u"", u"", 0},
        {"null", u"abc", nullptr, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CCWString s(row.text);
        const int result = s.Compare(row.other);
        // Reduces the result to its sign, as its size means nothing: 5 gives 1 - 0 = 1 and -3
        // gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), row.sign);
    }
    EXPECT_EQ(CCWString().Compare(u""), 0);
}

TEST(CCWString, Numbers) {
    struct Row {
        const char* name;
        const char16_t* text;
        int radix;
    };
    // The wide parsers must read exactly what the 8-bit ones read of the
    // same text; only ASCII takes part in a number.
    const Row rows[] = {
        {"decimal", u"1234", 10},
        {"leading blanks and sign", u" \t-42xyz", 10},
        {"hexadecimal with prefix", u"0x1F", 16},
        {"auto radix", u"0755", 0},
        {"saturates above 32 bits", u"99999999999", 10},
        {"saturates below", u"-99999999999", 10},
        {"largest unsigned", u"4294967295", 10},
        {"negative unsigned", u"-1", 10},
        {"radix 36", u"zz", 36},
        {"no digits", u"abc", 10},
        {"empty", u"", 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CCWString wide(row.text);
        const CCString narrow(wide);
        EXPECT_EQ(wide.ToLong(row.radix), narrow.ToLong(row.radix));
        EXPECT_EQ(wide.ToULong(row.radix), narrow.ToULong(row.radix));
    }
    // The table only proves that both parsers agree, so these fixed values catch an error they
    // might share.
    EXPECT_EQ(CCWString(u"-99999999999").ToLong(10), INT32_MIN);
    EXPECT_EQ(CCWString(u"12\u0663").ToLong(10), 12);  // an Arabic-Indic digit is no digit here
    EXPECT_EQ(CCWString(u"\u00A012").ToLong(10), 0);   // nor is a no-break space a blank
    EXPECT_EQ(CCWString(u"-1").ToULong(10), UINT32_MAX);
    EXPECT_DOUBLE_EQ(CCWString(u"2.5e3").ToDouble(), 2500.0);
    EXPECT_DOUBLE_EQ(CCWString(u"  -0.125\u20AC").ToDouble(), -0.125);
    EXPECT_TRUE(std::isinf(CCWString(u"inf").ToDouble()));
    EXPECT_DOUBLE_EQ(CCWString().ToDouble(), 0.0);
}

// Only the six 8-bit spaces are white space, whatever unit looks like one.
TEST(CCWString, TrimLeavesEveryOtherUnit) {
    struct Row {
        const char* name;
        const char16_t* text;
        const char16_t* right;
        const char16_t* left;
    };
    // The low byte of 0x0120 is 0x20, a blank, so a test on the low byte alone would trim this
    // unit.
    const Row rows[] = {
        {"no-break space is no white space", u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0"},
        {"ideographic space is no white space", u"\u3000x\u3000", u"\u3000x\u3000", u"\u3000x\u3000"},
        {"a unit whose low byte is a blank", u"\u0120x\u0120", u"\u0120x\u0120", u"\u0120x\u0120"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCWString right(row.text);
        EXPECT_EQ(right.TrimRight(), 0);
        EXPECT_EQ(Units(right), row.right);
        EXPECT_EQ(CountedLength(right), right.Length());
        CCWString left(row.text);
        EXPECT_EQ(left.TrimLeft(), 0);
        EXPECT_EQ(Units(left), row.left);
        EXPECT_EQ(CountedLength(left), left.Length());
    }
}

// Wide strings stored and loaded through an archive on a fresh machine.
class CCWStringArchiveTest : public zqtest::SystemRootTest {
protected:
    // The same file as drive_c/wide.bin on the host, which lets a test write through one name and
    // check through the other.
    static constexpr const char* kFile = "C:\\wide.bin";

    void SetUp() override { std::filesystem::create_directories(HostPath("drive_c")); }

    std::string FileBytes() const {
        std::ifstream in(HostPath("drive_c/wide.bin"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool Store(CCWString& s) {
        CCFile file;
        if (file.Open(kFile, "wb") != 1) return false;
        CCArchive archive(file, 0);
        const bool stored = s.Serialize(archive);
        // Close stands on the left so that it runs even when storing failed, and a failed close
        // makes the whole store fail.
        return file.Close() == 1 && stored;
    }

    bool Load(CCWString& s) {
        CCFile file;
        if (file.Open(kFile, "rb") != 1) return false;
        CCArchive archive(file, 1);
        return s.Serialize(archive);
    }
};

// The record as the format lays it out: a 4-byte little-endian count, then
// the units little-endian.
std::string Record(int32_t count, const std::u16string& units) {
    // The count is free of the units that follow, so a test can build records that lie about their
    // size. The cast makes shifting a negative count well defined: -6 becomes FA FF FF FF.
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((static_cast<uint32_t>(count) >> (8 * i)) & 0xFF));
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST_F(CCWStringArchiveTest, StoreThenLoad) {
    struct Row {
        const char* name;
        const char16_t* text;  // null: shared buffer
    };
    const Row rows[] = {
        {"plain", u"abc"},
        {"beyond ASCII, a pair", u"\u20AC\xD83D\xDE00"},
        {"empty", u""},
        {"never received text", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCWString stored(row.text);
        ASSERT_TRUE(Store(stored));
        const std::u16string units = Units(stored);
        // The count is in bytes and includes the terminator: "abc" has 3 units, so the count is 2
        // * 3 + 2 = 8. A string without text is stored like an empty one, with count 2 and a
        // single NUL unit, and loading that does clear the previous text.
        EXPECT_EQ(FileBytes(), Record(2 * stored.Length() + 2, units + u'\0'));
        CCWString loaded(u"previous");
        ASSERT_TRUE(Load(loaded));
        EXPECT_EQ(Units(loaded), units);
        EXPECT_EQ(CountedLength(loaded), loaded.Length());
    }
}

TEST_F(CCWStringArchiveTest, LoadEdges) {
    struct Row {
        const char* name;
        std::string bytes;
        bool result;
        std::u16string text;  // after loading into "previous"
    };
    // Success and change are separate things here: a count of zero or less reports true but leaves
    // the string alone, while a record that ends early reports false and leaves it alone too. The
    // literals with NUL inside need an explicit length, or they would be cut at the first one.
    const Row rows[] = {
        {"zero count leaves the string", Record(0, u""), true, u"previous"},
        {"negative count leaves the string", Record(-6, u"abc"), true, u"previous"},
        {"no count", std::string("\x02\x00", 2), false, u"previous"},
        {"empty file", std::string(), false, u"previous"},
        {"short data leaves the string", Record(10, u"ab"), false, u"previous"},
        {"huge count with little data", Record(0x7FFFFFF0, u"ab"), false, u"previous"},
        {"text ends at the first NUL unit", Record(8, std::u16string(u"a\0b\0", 4)), true, u"a"},
        {"no NUL unit in the record", Record(4, u"xy"), true, u"xy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("drive_c/wide.bin", row.bytes);
        CCWString loaded(u"previous");
        EXPECT_EQ(Load(loaded), row.result);
        EXPECT_EQ(Units(loaded), row.text);
        EXPECT_EQ(CountedLength(loaded), loaded.Length());
    }
}

TEST_F(CCWStringArchiveTest, LoadReservesHalfTheCount) {
    // Fourteen letters and the NUL make 15 units, which is 30 bytes.
    WriteHostFile("drive_c/wide.bin", Record(30, std::u16string(u"abcdefghijklmn\0", 15)));
    CCWString loaded;
    ASSERT_TRUE(Load(loaded));
    EXPECT_EQ(Units(loaded), u"abcdefghijklmn");
    EXPECT_EQ(loaded.Capacity(), 32u);  // room for 15 units and one more
}

}  // namespace
