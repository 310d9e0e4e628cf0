/*
 * Checks CompareVersion against a table of version pairs, options and expected results. One loop
 * passes each row's two texts and two switches to the function and compares the answer exactly, so
 * a new case is just a new row. Rows share no state and may stand in any order.
 */
#include "kiv/kivversion.h"

#include <gtest/gtest.h>

namespace {

struct VersionRow {
    const char* name;
    // Plain pointers, since one row passes null here, which std::string could not be built from.
    const char* a;
    const char* b;
    bool atMostThree;
    // Works on one side only: 7.1.2 against 7.1 gives 1, yet 7.1 against 7.1.2 stays 0.
    bool shorterNeedsPlus;
    // Exactly -1, 0 or 1, negative when a is older. Zero means a match, not equal texts: 2.3
    // matches 2.0+.
    int expected;
};

TEST(CompareVersionTest, Table) {
    // Values fill the fields by position, so swapping the two adjacent bools would still compile
    // and test the wrong option.
    const VersionRow rows[] = {
        // both options off
        {"longer a ignores its extra components", "1.1.4322", "1.1", false, false, 0},
        {"longer b ignores its extra components", "7", "7.0.1", false, false, 0},
        {"newer major", "2.0.50727", "1.1", false, false, 1},
        {"older than a plus version", "1.1", "2.0+", false, false, -1},
        {"plus in b accepts a later minor", "2.3", "2.0+", false, false, 0},
        {"plus belongs to its own component", "3.5", "2.0+", false, false, 1},
        {"plus on the major accepts later majors", "3.5", "2+", false, false, 0},
        {"plus in a accepts a later b", "5.0+", "5.2", false, false, 0},
        {"plus in a stops at the next major", "5.0+", "6.0", false, false, -1},
        {"plus in a on the newer side", "2.0+", "2.3", false, false, 0},
        {"plain older", "2.0", "2.3", false, false, -1},
        {"numbers, not text", "10", "9", false, false, 1},
        {"numbers, not text, in a later component", "1.2", "1.10", false, false, -1},
        {"leading zeros do not count", "1.01", "1.1", false, false, 0},
        {"component without digits reads 0", "1.x", "1.0", false, false, 0},
        {"digits before a letter are read", "1.2b", "1.2", false, false, 0},
        {"empty component reads 0", "1..3", "1.0.3", false, false, 0},
        {"plus before the digits still counts", "1.+", "1.7", false, false, 0},
        {"numbers longer than 64 bits", "1.99999999999999999999", "1.99999999999999999998", false, false, 1},
        {"long number against a short one", "18446744073709551616", "9", false, false, 1},
        {"null reads as empty", nullptr, "1", false, false, -1},
        {"both empty", "", "", false, false, 0},
        {"equal", "7.06.2778", "7.06.2778", false, false, 0},
        // shorter needs plus
        {"shorter b without plus loses", "7.1.2", "7.1", false, true, 1},
        {"shorter b with plus matches", "7.1.2", "7.1+", false, true, 0},
        {"longer b is not affected", "7.1", "7.1.2", false, true, 0},
        {"same length is not affected", "7.1", "7.1", false, true, 0},
        {"a difference decides before the length", "7.0.5", "7.1", false, true, -1},
        // at most three
        {"fourth component ignored", "1.2.3.4", "1.2.3.5", true, false, 0},
        {"fourth component counts without the option", "1.2.3.4", "1.2.3.5", false, false, -1},
        {"both options: b's own last component needs the plus", "1.2.3.4", "1.2.3", true, true, 1},
        {"both options: the plus beyond the third component", "1.2.3.4.5", "1.2.3.9+", true, true, 0},
        {"both options: no plus beyond the third component", "1.2.3.4.5", "1.2.3.9", true, true, 1},
    };
    for (const VersionRow& row : rows) {
        SCOPED_TRACE(row.name);
        // EXPECT rather than ASSERT, so a failing row does not keep later rows from running.
        EXPECT_EQ(CompareVersion(row.a, row.b, row.atMostThree, row.shorterNeedsPlus), row.expected);
    }
}

}  // namespace
