/*
 * Checks time and error texts that are written into buffers of the caller. A successful call
 * returns the buffer or record it was given; a null argument or a buffer that is too small gives
 * null. Expected values are either fixed texts or come from the C library in the same process, so
 * results in local time hold in any time zone.
 */
#include "foundation/cctime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

namespace {

// Takes calendar values and shifts them to what struct tm holds: 2026 becomes 126 and month 12
// becomes 11. The weekday is not worked out, so the caller must give the right one, with 0 for
// Sunday.
struct tm MakeTm(int year, int month, int day, int hour, int minute, int second, int weekday) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_wday = weekday;
    return t;
}

// Field by field: a struct tm has padding, whose bytes nothing sets.
void ExpectSameTime(const struct tm& actual, const struct tm& expected) {
    EXPECT_EQ(actual.tm_sec, expected.tm_sec);
    EXPECT_EQ(actual.tm_min, expected.tm_min);
    EXPECT_EQ(actual.tm_hour, expected.tm_hour);
    EXPECT_EQ(actual.tm_mday, expected.tm_mday);
    EXPECT_EQ(actual.tm_mon, expected.tm_mon);
    EXPECT_EQ(actual.tm_year, expected.tm_year);
    EXPECT_EQ(actual.tm_wday, expected.tm_wday);
    EXPECT_EQ(actual.tm_yday, expected.tm_yday);
    EXPECT_EQ(actual.tm_isdst, expected.tm_isdst);
    EXPECT_EQ(actual.tm_gmtoff, expected.tm_gmtoff);
    // The zone is a pointer, so the texts are compared and not the addresses.
    EXPECT_STREQ(actual.tm_zone, expected.tm_zone);
}

struct AscRow {
    const char* name;
    struct tm time;
    const char* expected;
};

// The day is padded with a zero, where the standard asctime uses a space. That keeps the text at
// 25 characters with its newline.
TEST(AscTimeTest, FixedWidthTexts) {
    const AscRow rows[] = {
        {"two-digit day", MakeTm(2026, 12, 13, 18, 5, 9, 0), "Sun Dec 13 18:05:09 2026\n"},
        {"one-digit day is zero-padded", MakeTm(2026, 12, 3, 7, 0, 0, 4), "Thu Dec 03 07:00:00 2026\n"},
        {"midnight on new year", MakeTm(2000, 1, 1, 0, 0, 0, 6), "Sat Jan 01 00:00:00 2000\n"},
    };
    for (const AscRow& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[64];
        EXPECT_EQ(CCAscTime(&row.time, buffer, sizeof buffer), buffer);
        EXPECT_STREQ(buffer, row.expected);
    }
}

TEST(AscTimeTest, BufferSizeAndArguments) {
    struct tm t = MakeTm(2026, 12, 13, 18, 5, 9, 0);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    // 25 characters and the terminator need 26 bytes, so 25 is refused and 26 is just enough.
    EXPECT_EQ(CCAscTime(&t, buffer, 25), nullptr);
    EXPECT_EQ(buffer[0], '#') << "a refused call leaves the buffer alone";
    EXPECT_EQ(CCAscTime(&t, buffer, 26), buffer);
    EXPECT_STREQ(buffer, "Sun Dec 13 18:05:09 2026\n");
    // The first byte past the stated size must be untouched.
    EXPECT_EQ(buffer[26], '#');
    EXPECT_EQ(CCAscTime(nullptr, buffer, 26), nullptr);
    EXPECT_EQ(CCAscTime(&t, nullptr, 26), nullptr);
}

TEST(TimeRecordTest, GmTimeAndLocalTimeCopyTheRuntimeRecord) {
    time_t epoch = 0;
    struct tm out;
    ASSERT_EQ(CCGmTime(&epoch, &out), &out);
    // The epoch is Thursday, 1 January 1970: years count from 1900, months from 0 and weekdays
    // from Sunday.
    EXPECT_EQ(out.tm_year, 70);
    EXPECT_EQ(out.tm_mon, 0);
    EXPECT_EQ(out.tm_mday, 1);
    EXPECT_EQ(out.tm_wday, 4);

    time_t value = 1796234709;
    struct tm expected;
    ASSERT_NE(localtime_r(&value, &expected), nullptr);
    ASSERT_EQ(CCLocalTime(&value, &out), &out);
    ExpectSameTime(out, expected);

    char viaCTime[32];
    char viaAscTime[32];
    // The one-step text must equal the one made from the local record, which ties the two
    // functions together.
    ASSERT_EQ(CCCTime(&value, viaCTime, sizeof viaCTime), viaCTime);
    ASSERT_EQ(CCAscTime(&expected, viaAscTime, sizeof viaAscTime), viaAscTime);
    EXPECT_STREQ(viaCTime, viaAscTime);

    EXPECT_EQ(CCGmTime(nullptr, &out), nullptr);
    EXPECT_EQ(CCLocalTime(&value, nullptr), nullptr);
    EXPECT_EQ(CCCTime(&value, viaCTime, 25), nullptr);
}

TEST(TimeTextTest, CurrentTimeHasNineteenCharacters) {
    char buffer[64];
    ASSERT_EQ(CCCurrentTimeTextBuf(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::strlen(buffer), 19u);
    // The text has no year and no newline. Seconds may begin with 6 because a leap second is
    // written as 60.
    const std::regex form("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    EXPECT_TRUE(std::regex_match(buffer, form)) << buffer;
    // Refused although 20 bytes would hold the text: the size asked for is larger than the need.
    EXPECT_EQ(CCCurrentTimeTextBuf(buffer, 25), nullptr);

    CCString text;
    CCCurrentTimeText(text);
    EXPECT_EQ(text.Length(), 19);
}

TEST(StrErrorTest, RuntimeTextInTheBuffer) {
    char buffer[80];
    ASSERT_EQ(CCStrError(ENOENT, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "No such file or directory");
    // The limit of 80 is fixed and does not depend on the message, which needs only 26 bytes here.
    EXPECT_EQ(CCStrError(ENOENT, buffer, 79), nullptr);
    EXPECT_EQ(CCStrError(ENOENT, nullptr, 80), nullptr);
}

}  // namespace
