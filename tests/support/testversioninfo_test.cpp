/*
 * Runs three functions that fill a version record over junk bytes, and checks that they write the
 * four version words, leave the rest alone and refuse null.
 */
#include "support/testversioninfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TestVersionInfo, FillsTheFourVersionWordsOnly) {
    struct Row {
        const char* name;
        bool (*fill)(OSVersionRecord*);
        uint32_t major;
    };
    // The lambdas bring two styles of result to one bool: the Fill functions return the record,
    // the Get function returns 0.
    const Row rows[] = {
        {"Fill 4", [](OSVersionRecord* r) { return FillTestVersionInfo4(r) == r; }, 4},
        {"Get 4", [](OSVersionRecord* r) { return GetTestVersionInfo4(r) == 0; }, 4},
        {"Fill 5", [](OSVersionRecord* r) { return FillTestVersionInfo5(r) == r; }, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OSVersionRecord record;
        std::memset(&record, 0x5A, sizeof record);
        record.size = sizeof record;
        std::strcpy(record.servicePack, "kept");
        ASSERT_TRUE(row.fill(&record));
        EXPECT_EQ(record.size, 148u);
        EXPECT_EQ(record.majorVersion, row.major);
        EXPECT_EQ(record.minorVersion, 0u);
        EXPECT_EQ(record.buildNumber, 2778u);
        EXPECT_EQ(record.platformId, 2u);
        EXPECT_STREQ(record.servicePack, "kept");
        // "kept" and its terminator take bytes 0 to 4, so byte 5 must still hold the junk.
        EXPECT_EQ(static_cast<unsigned char>(record.servicePack[5]), 0x5A);
    }
    EXPECT_EQ(FillTestVersionInfo4(nullptr), nullptr);
    EXPECT_EQ(FillTestVersionInfo5(nullptr), nullptr);
    EXPECT_EQ(GetTestVersionInfo4(nullptr), -1);
}

}  // namespace
