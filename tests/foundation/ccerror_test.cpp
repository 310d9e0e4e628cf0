/*
 * Checks the text that CCErrorName returns for known and unknown codes, and pins the numeric
 * values of five codes so that reordering them is noticed.
 */
#include "foundation/ccerror.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CCErrorTest, NamesOfEveryCode) {
    struct Row {
        int code;
        const char* name;
    };
    // The bare 3 shares its name with ERR_NO_VALUE. Numbers without a name, such as 17 just past
    // ERR_OPEN_READ, as well as negative ones, give an empty text.
    const Row rows[] = {
        {ERR_OK, "ERR_OK"},
        {ERR_OK_NO_PAGE, "ERR_OK_NO_PAGE"},
        {ERR_NO_VALUE, "ERR_NO_VALUE"},
        {3, "ERR_NO_VALUE"},
        {ERR_NEED_INFO, "ERR_NEED_INFO"},
        {ERR_NEED_DEV_PASSWORD_INFO, "ERR_NEED_DEV_PASSWORD_INFO"},
        {ERR_NEED_SET_COMM_INFO, "ERR_NEED_SET_COMM_INFO"},
        {ERR_NEED_SNMPv3_INFO, "ERR_NEED_SNMPv3_INFO"},
        {ERR_SYNTAX, "ERR_SYNTAX"},
        {ERR_ARGUMENT, "ERR_ARGUMENT"},
        {ERR_NOT_SUPPORTED, "ERR_NOT_SUPPORTED"},
        {ERR_MEMORY, "ERR_MEMORY"},
        {ERR_UNKNOWN, "ERR_UNKNOWN"},
        {ERR_NORESP, "ERR_NORESP"},
        {ERR_WRITING, "ERR_WRITING"},
        {ERR_OPEN_WRITE, "ERR_OPEN_WRITE"},
        {ERR_OPEN_READ, "ERR_OPEN_READ"},
        {17, ""},
        {-1, ""},
        {1000, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Both sides are compared as std::string, because two char pointers would be compared by
        // address.
        EXPECT_EQ(std::string(CCErrorName(row.code).GetString()), row.name);
    }
    // The codes the file copies and the OS text report keep their numbers.
    EXPECT_EQ(ERR_SYNTAX, 8);
    EXPECT_EQ(ERR_ARGUMENT, 9);
    EXPECT_EQ(ERR_WRITING, 14);
    EXPECT_EQ(ERR_OPEN_WRITE, 15);
    EXPECT_EQ(ERR_OPEN_READ, 16);
}

}  // namespace
