// The buffer rules that CCString and CCWString share, as one typed test over
// both: units are bytes for the one and UTF-16 units for the other, every
// other rule is the same.
#include "foundation/cctextbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

#include "foundation/ccstring.h"
#include "foundation/ccwstring.h"

namespace {

// Declared but not defined, so using the fixture with a string type that has no specialization
// fails to compile instead of running with a wrong unit.
template <class S>
struct UnitOfString;
template <>
struct UnitOfString<CCString> {
    using Type = char;
};
template <>
struct UnitOfString<CCWString> {
    using Type = char16_t;
};

// Holds what the typed tests need to be written once for both strings. Test texts are given as
// ASCII, and U widens them character by character to the string's unit, which keeps their values
// because ASCII codes are the same in UTF-16.
template <class S>
class CCTextBufferTest : public testing::Test {
protected:
    using Unit = typename UnitOfString<S>::Type;
    using Text = std::basic_string<Unit>;

    // An ASCII text in the string's units.
    static Text U(const char* ascii) { return Text(ascii, ascii + std::char_traits<char>::length(ascii)); }
    // A string holding an ASCII text; on the shared buffer for null.
    static S Make(const char* ascii) {
        // The cast makes the argument a null text pointer of the right unit type. A string made
        // this way owns no buffer, unlike one made from "".
        if (ascii == nullptr) return S(static_cast<const Unit*>(nullptr));
        return S(U(ascii).c_str());
    }
    // The text as the stored length has it.
    static Text Held(const S& s) { return Text(s.GetString(), static_cast<size_t>(s.Length())); }
    // The length the stored text really has, to check the stored length by.
    static int Counted(const S& s) { return static_cast<int>(std::char_traits<Unit>::length(s.GetString())); }
};

using StringTypes = testing::Types<CCString, CCWString>;
TYPED_TEST_SUITE(CCTextBufferTest, StringTypes);

TYPED_TEST(CCTextBufferTest, NewStringIsOnTheSharedBuffer) {
    using Unit = typename TestFixture::Unit;
    TypeParam s;
    // GetPointer is null while the string is on the shared buffer, whereas GetString gives a
    // readable empty text even then. The tests use GetPointer to tell the two states apart.
    EXPECT_EQ(s.GetPointer(), nullptr);
    ASSERT_NE(s.GetString(), nullptr);
    EXPECT_EQ(s.GetString()[0], Unit{});
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 0u);
    TypeParam other;
    EXPECT_EQ(s.GetString(), other.GetString());  // one buffer for all
    TypeParam fromNull(static_cast<const Unit*>(nullptr));
    EXPECT_EQ(fromNull.GetPointer(), nullptr);
}

TYPED_TEST(CCTextBufferTest, NullAgainstEmpty) {
    using Unit = typename TestFixture::Unit;
    TypeParam s = TestFixture::Make("");
    // An empty text that is not null gets a buffer of its own, of 16 units. Assigning null below
    // gives it up again, and the capacity falls back to 0.
    EXPECT_EQ(s.Capacity(), 16u);
    ASSERT_NE(s.GetPointer(), nullptr);
    EXPECT_EQ(s.GetPointer()[0], Unit{});
    s = static_cast<const Unit*>(nullptr);
    EXPECT_EQ(s.GetPointer(), nullptr);
    EXPECT_EQ(s.Capacity(), 0u);

    TypeParam shared;
    TypeParam copy(shared);
    EXPECT_NE(copy.GetPointer(), nullptr);  // a copy always owns its buffer
    TypeParam assigned;
    assigned = shared;
    EXPECT_NE(assigned.GetPointer(), nullptr);
    assigned.Free();
    EXPECT_EQ(assigned.GetPointer(), nullptr);
    EXPECT_EQ(assigned.Length(), 0);
}

TYPED_TEST(CCTextBufferTest, ReserveGrowsToPowersOfTwo) {
    struct Row {
        const char* name;
        const char* start;  // null: shared buffer
        unsigned int reserve;
        int rc;
        unsigned int capacity;
    };
    // The new capacity is a power of two, at least 16, strictly above the request plus one unit
    // for the NUL. For 14 that is 15, which is below 16; for 15 it is 16, not below 16, so 32 is
    // taken. UINT_MAX plus one wraps to 0, and the other two refused requests would need 2^32,
    // which an unsigned int cannot hold. A refused request leaves the string on the shared buffer.
    const Row rows[] = {
        {"zero on shared", nullptr, 0, 0, 16},
        {"14 fits 16", nullptr, 14, 0, 16},
        {"15 needs 16 units, strictly above", nullptr, 15, 0, 32},
        {"16", nullptr, 16, 0, 32},
        {"30", nullptr, 30, 0, 32},
        {"31 needs 32 units", nullptr, 31, 0, 64},
        {"32", nullptr, 32, 0, 64},
        {"1000", nullptr, 1000, 0, 1024},
        {"smaller request keeps capacity", "0123456789012345678", 3, 0, 32},
        {"largest unsigned refused", nullptr, UINT_MAX, -1, 0},
        {"power of two overflows", nullptr, UINT_MAX - 1, -1, 0},
        {"just above 2^31 overflows", nullptr, 0x80000000u, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TypeParam s = TestFixture::Make(row.start);
        EXPECT_EQ(s.Reserve(row.reserve), row.rc);
        EXPECT_EQ(s.Capacity(), row.capacity);
        EXPECT_EQ(TestFixture::Held(s), TestFixture::U(row.start != nullptr ? row.start : ""));
        // Held trusts the stored length, while Counted scans for the NUL. Comparing both catches a
        // stored length that no longer agrees with the text.
        EXPECT_EQ(TestFixture::Counted(s), s.Length());
    }
}

TYPED_TEST(CCTextBufferTest, CapacityNeverShrinks) {
    using Unit = typename TestFixture::Unit;
    TypeParam s;
    // Writing at the current length appends, so 100 passes grow the buffer step by step from
    // nothing to 128.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s.SetAt(Unit{'x'}, static_cast<unsigned int>(s.Length())), 0);
    EXPECT_EQ(s.Length(), 100);
    EXPECT_EQ(s.Capacity(), 128u);
    // A NUL inside the text cuts the length to 3 but keeps the buffer. The assignment of a shorter
    // text below keeps it too.
    ASSERT_EQ(s.SetAt(Unit{}, 3), 0);
    EXPECT_EQ(TestFixture::Held(s), TestFixture::U("xxx"));
    EXPECT_EQ(s.Capacity(), 128u);
    s = TestFixture::U("short").c_str();
    EXPECT_EQ(s.Capacity(), 128u);
}

TYPED_TEST(CCTextBufferTest, SetAt) {
    struct Row {
        const char* name;
        const char* start;
        char unit;
        unsigned int position;
        int rc;
        const char* text;
        unsigned int minCapacity;
    };
    // The length changes only for a unit written at the length or a NUL written inside the text.
    // At position 10 of "abc" the unit lands behind the NUL and the text stays "abc". Writing to a
    // string on the shared buffer first gives it a buffer of its own, as the shared one serves
    // every such string. Position 100 needs 101 units and so grows the buffer to 128.
    const Row rows[] = {
        {"at the length appends", "abc", 'x', 3, 0, "abcx", 16},
        {"NUL inside cuts", "abcdef", '\0', 3, 0, "abc", 16},
        {"inside replaces", "abc", 'X', 1, 0, "aXc", 16},
        {"beyond the length stores past the text", "abc", 'x', 10, 0, "abc", 16},
        {"NUL at the length changes nothing", "abc", '\0', 3, 0, "abc", 16},
        {"on shared buffer at 0", nullptr, 'q', 0, 0, "q", 16},
        {"far position grows", "abc", 'x', 100, 0, "abc", 128},
        {"largest unsigned refused", "abc", 'x', UINT_MAX, -1, "abc", 16},
    };
    using Unit = typename TestFixture::Unit;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TypeParam s = TestFixture::Make(row.start);
        EXPECT_EQ(s.SetAt(static_cast<Unit>(row.unit), row.position), row.rc);
        EXPECT_EQ(TestFixture::Held(s), TestFixture::U(row.text));
        EXPECT_EQ(TestFixture::Counted(s), s.Length());
        // Only a lower bound, so a larger buffer would pass as well.
        EXPECT_GE(s.Capacity(), row.minCapacity);
    }
}

TYPED_TEST(CCTextBufferTest, AssignFromOwnBuffer) {
    TypeParam s = TestFixture::Make("hello world");
    // The source is the tail of the string's own buffer. An Assign that released or overwrote the
    // buffer before reading from it would lose "world".
    EXPECT_EQ(s.Assign(s.GetString() + 6), 0);
    EXPECT_EQ(TestFixture::Held(s), TestFixture::U("world"));
    EXPECT_EQ(s.Assign(s.GetString()), 0);
    EXPECT_EQ(TestFixture::Held(s), TestFixture::U("world"));
    TypeParam& self = s;
    s = self;  // self-assignment keeps the text
    EXPECT_EQ(TestFixture::Held(s), TestFixture::U("world"));
    TypeParam copy(s);
    EXPECT_EQ(TestFixture::Held(copy), TestFixture::U("world"));
    EXPECT_NE(copy.GetPointer(), s.GetPointer());  // no sharing between strings
}

TYPED_TEST(CCTextBufferTest, Trimming) {
    struct Row {
        const char* name;
        const char* start;
        bool left;
        int rc;
        const char* text;
    };
    // Each call trims one end and leaves white space at the other end and inside. On the shared
    // buffer TrimRight succeeds with nothing to do, but TrimLeft gives -1. In the last row the
    // literal is split because "\x01a" would be read as the single character 0x1A.
    const Row rows[] = {
        {"right: all six", "ab \t\n\v\f\r", false, 0, "ab"},
        {"right: all six before a text", "\t\n\v\f\r x \t\n\v\f\r", false, 0, "\t\n\v\f\r x"},
        {"right: inner kept", " a b ", false, 0, " a b"},
        {"right: only spaces", " \t ", false, 0, ""},
        {"right: empty", "", false, 0, ""},
        {"right: shared buffer", nullptr, false, 0, ""},
        {"left: all six", " \t\n\v\f\rab", true, 0, "ab"},
        {"left: all six after a text", "\t\n\v\f\r x \t\n\v\f\r", true, 0, "x \t\n\v\f\r"},
        {"left: inner kept", " a b ", true, 0, "a b "},
        {"left: only spaces", "  ", true, 0, ""},
        {"left: empty", "", true, 0, ""},
        {"left: shared buffer refused", nullptr, true, -1, ""},
        {"left: other units stay", "\x01" "a", true, 0, "\x01" "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TypeParam s = TestFixture::Make(row.start);
        EXPECT_EQ(row.left ? s.TrimLeft() : s.TrimRight(), row.rc);
        EXPECT_EQ(TestFixture::Held(s), TestFixture::U(row.text));
        EXPECT_EQ(TestFixture::Counted(s), s.Length());
        if (row.start == nullptr) {
            // Trimming must not give the string a buffer of its own.
            EXPECT_EQ(s.GetPointer(), nullptr);
        }
    }
}

TYPED_TEST(CCTextBufferTest, Find) {
    using Unit = typename TestFixture::Unit;
    const TypeParam s = TestFixture::Make("abcabc");
    EXPECT_EQ(s.Find(Unit{'a'}), 0);
    EXPECT_EQ(s.Find(Unit{'c'}), 2);
    EXPECT_EQ(s.Find(Unit{'z'}), -1);
    // The NUL that ends the text does not count as part of it, so it is not found.
    EXPECT_EQ(s.Find(Unit{}), -1);
    EXPECT_EQ(TypeParam().Find(Unit{'a'}), -1);
}

TYPED_TEST(CCTextBufferTest, CopyTo) {
    using Unit = typename TestFixture::Unit;
    const TypeParam s = TestFixture::Make("abc");
    Unit buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), Unit{'#'});
    EXPECT_EQ(s.CopyTo(buffer, 3), -1);  // no room for the NUL
    // The refusal comes before any write, so the caller's buffer keeps its content instead of
    // receiving a cut text.
    EXPECT_EQ(buffer[0], Unit{'#'});
    EXPECT_EQ(s.CopyTo(buffer, 4), 0);
    EXPECT_EQ(typename TestFixture::Text(buffer), TestFixture::U("abc"));
    // "abc" and its NUL take 4 units, and the fifth keeps its filler.
    EXPECT_EQ(buffer[4], Unit{'#'});
    EXPECT_EQ(s.CopyTo(nullptr, 8), -1);
    // An empty string needs room for the NUL alone, so a size of 1 is enough even on the shared
    // buffer.
    EXPECT_EQ(TypeParam().CopyTo(buffer, 1), 0);
    EXPECT_EQ(buffer[0], Unit{});
}

}  // namespace
