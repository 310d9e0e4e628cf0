/*
 * Pins down how text becomes a 32-bit integer and how two texts are ordered by that value. CCAtoi
 * and CCAtol run through one table and so must agree on each row.
 */
#include "foundation/ccnumber.h"

#include <gtest/gtest.h>

#include <climits>

#include "foundation/ccptrlist.h"

namespace {

TEST(CCNumberTest, AtoiTable) {
    struct Row {
        const char* name;
        const char* text;
        int expected;
    };
    // Hex is clamped to 0xFFFFFFFF and then read as signed, so too large a hex value gives -1
    // where a decimal one gives INT_MAX. The hex prefix counts only at the very start: "-0x10" is
    // read as decimal and stops at the x. Two minus signs cancel out, and a blank is accepted
    // after a sign but not before the number.
    const Row rows[] = {
        {"decimal", "42", 42},
        {"negative", "-42", -42},
        {"plus and trailing junk", "+7x", 7},
        {"hex lower prefix", "0x1F", 31},
        {"hex upper prefix", "0X1f", 31},
        {"sign before hex reads decimal", "-0x10", 0},
        {"leading space", " 5", 0},
        {"letters", "abc", 0},
        {"empty", "", 0},
        {"null", nullptr, 0},
        {"leading zeros", "007", 7},
        {"hex prefix alone", "0x", 0},
        {"hex stops at a non-digit", "0x1g", 1},
        {"hex is the 32-bit pattern", "0xFFFFFFFF", -1},
        {"hex high bit", "0x80000000", INT_MIN},
        {"hex beyond 32 bits saturates", "0x1FFFFFFFF", -1},
        {"largest", "2147483647", INT_MAX},
        {"smallest", "-2147483648", INT_MIN},
        {"too large saturates", "2147483648", INT_MAX},
        {"too small saturates", "-2147483649", INT_MIN},
        {"far too large saturates", "99999999999999999999999", INT_MAX},
        {"far too small saturates", "-99999999999999999999999", INT_MIN},
        {"sign then a second sign", "--5", 5},
        {"sign then blank", "- 5", -5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CCAtoi(row.text), row.expected);
        EXPECT_EQ(CCAtol(row.text), row.expected);
    }
}

TEST(CCNumberTest, CompareNumbers) {
    EXPECT_EQ(CCCompareNumbers("9", "10"), -1);  // by value, not by text
    EXPECT_EQ(CCCompareNumbers("10", "9"), 1);
    EXPECT_EQ(CCCompareNumbers("0x10", "16"), 0);
    EXPECT_EQ(CCCompareNumbers("-1", "x"), -1);  // "x" reads as 0
    // Null on either side gives 0, the same result as equal numbers, so 0 alone does not prove
    // equality.
    EXPECT_EQ(CCCompareNumbers(nullptr, "1"), 0);
    EXPECT_EQ(CCCompareNumbers("1", nullptr), 0);
    // Saturated values still order without overflow.
    EXPECT_EQ(CCCompareNumbers("-99999999999", "99999999999"), -1);
}

}  // namespace
