#include "support/lowspeedrule.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

struct Arrival {
    int32_t at;  // milliseconds after the start
    int64_t bytes;
};

std::vector<Arrival> Every(int32_t from, int32_t step, int32_t to, int64_t bytes) {
    std::vector<Arrival> out;
    for (int32_t at = from; at <= to; at += step) out.push_back({at, bytes});
    return out;
}

// The rule of the web client: fewer than 1 KiB in the last 60 s fails.
TEST(LowSpeedRule, TimeLeftAfterArrivals) {
    struct Row {
        const char* name;
        uint32_t start;
        std::vector<Arrival> arrivals;
        int32_t asked;     // when MsLeft is asked, after the start
        int32_t expected;  // its answer, as an exact count gives it
        int32_t slack = 0;  // what the rule may allow beyond: arrivals share slots of 3751 ms
    };
    const std::vector<Row> rows = {
        {"nothing arrived: one window after the start", 1000, {}, 0, 60000},
        {"nothing arrived, the window over", 1000, {}, 60000, 0},
        {"a KiB at once: a window from then", 1000, {{10000, 1024}}, 10000, 60000},
        {"a KiB at once, the window over", 1000, {{10000, 1024}}, 70000, 0},
        {"one byte short of a KiB counts as nothing", 1000, {{10000, 1023}}, 30000, 30000},
        {"one byte a second never makes a KiB", 1000, Every(0, 1000, 59000, 1), 59000, 1000},
        {"the newest KiB is the one that counts", 1000, {{0, 1024}, {50000, 1024}}, 100000, 10000},
        {"a KiB in two halves counts from the older half", 1000, {{0, 512}, {30000, 512}}, 30000, 30000},
        {"old bytes fall out of the window", 1000, {{0, 2048}, {10000, 300}, {40000, 300}, {60000, 300}}, 65000,
         -5000},
        {"ticks that wrap", UINT32_MAX - 1000, {{2000, 1024}}, 2000, 60000},
        // More arrivals than the rule keeps slots: the newest still count.
        {"a KiB every 5 s for 5 minutes", 1000, Every(0, 5000, 300000, 1024), 300000, 60000},
        // The 52nd newest arrival makes the KiB: it came at 249000.
        {"steady 20 bytes a second for 5 minutes", 1000, Every(0, 1000, 300000, 20), 300000, 9000, 3751},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LowSpeedRule rule;
        rule.Set(1024, 60000);
        rule.Start(row.start);
        for (const Arrival& arrival : row.arrivals) rule.Add(arrival.bytes, row.start + arrival.at);
        const int32_t left = rule.MsLeft(row.start + static_cast<uint32_t>(row.asked));
        EXPECT_GE(left, row.expected);
        EXPECT_LE(left, row.expected + row.slack);
    }
}

TEST(LowSpeedRule, WatchesOnlyWhenSetAndStarted) {
    struct Row {
        const char* name;
        int bytes;
        int windowMs;
        bool start;
    };
    const Row rows[] = {
        {"set, not started", 1024, 60000, false},
        {"no bytes asked for", 0, 60000, true},
        {"no window", 1024, 0, true},
        {"negative", -1, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LowSpeedRule rule;
        rule.Set(row.bytes, row.windowMs);
        if (row.start) rule.Start(0);
        EXPECT_FALSE(rule.Watching());
        EXPECT_EQ(INT32_MAX, rule.MsLeft(1000000));
    }
    LowSpeedRule rule;
    rule.Set(1024, 60000);
    rule.Start(0);
    rule.Stop();
    EXPECT_EQ(INT32_MAX, rule.MsLeft(1000000)) << "stopped";
    rule.Start(100000);
    EXPECT_EQ(60000, rule.MsLeft(100000)) << "started again, what came before forgotten";
}

}  // namespace
