/*
 * Checks a table of pointers kept per name and thread, where names compare ignoring case and a
 * thread sees only what it stored itself. The table exists between a counted start and the
 * matching last stop, and calls outside that span fail. The fixture holds one start for a test, so
 * tests of the stopped state do without it. Results tell the cases apart: 0 for done, 2 for a null
 * argument, 3 for a name not found, 4 for a name already set and -1 without a table.
 */
#include "foundation/ccthreadvalue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ccstring.h"
#include "foundation/ccthread.h"

namespace {

// Starts the per-thread values for one test and stops them again, however
// often the test itself started them.
class ThreadValuesTest : public ::testing::Test {
protected:
    // Gives the test a count of one. If it fails, the fatal check keeps the test body from
    // running.
    void SetUp() override { ASSERT_EQ(CCThreadValuesStart(), 0); }
    void TearDown() override {
        // Comes before the stop because it needs the table. Its result is not checked, since many
        // tests leave no value behind.
        CCRemoveThreadValue("ctx");
        CCThreadValuesStop();
    }
};

// Builds the key text directly and needs no table, so it runs without the fixture. The name is
// lower-cased, then a colon and the decimal id follow: "Ctx" and 1234 give "ctx:1234".
TEST(ThreadValueKeyTest, NameAndThreadIdLowerCased) {
    struct Row {
        const char* name;
        const char* text;
        uint32_t id;
        const char* key;
    };
    // A percent sign must not act as a format. In the row above ASCII only the X changes, to x.
    // 4294967295 is the largest uint32_t and would turn negative if printed as signed.
    const Row rows[] = {
        {"mixed case", "Ctx", 1234, "ctx:1234"},
        {"already lower", "ctx", 1, "ctx:1"},
        {"empty name", "", 7, ":7"},
        {"colon in the name", "A:B", 42, "a:b:42"},
        {"percent kept as text", "%s%d", 5, "%s%d:5"},
        {"bytes above ASCII unchanged", "\xC3\x84X", 9, "\xC3\x84x:9"},
        {"largest id", "T", 4294967295u, "t:4294967295"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCString key;
        ASSERT_EQ(CCThreadValueKey(key, row.text, row.id), 0);
        EXPECT_STREQ(key.GetString(), row.key);
    }
    CCString key;
    EXPECT_EQ(CCThreadValueKey(key, nullptr, 1), -1);
}

// Relies on the count being zero, so tests that ran before it must have stopped as often as they
// started.
TEST(ThreadValuesStoppedTest, EveryCallFailsWithoutTheTable) {
    int value = 0;
    EXPECT_EQ(CCSetThreadValue("ctx", &value), -1);
    EXPECT_EQ(CCGetThreadValue("ctx"), nullptr);
    EXPECT_EQ(CCRemoveThreadValue("ctx"), -1);
    // A stop with the count at zero changes nothing.
    EXPECT_EQ(CCThreadValuesStop(), 0);
    // Still fails, so the extra stop did not bring a table into being.
    EXPECT_EQ(CCSetThreadValue("ctx", &value), -1);
}

TEST_F(ThreadValuesTest, SetGetRemoveOnOneThread) {
    int first = 1;
    int second = 2;
    EXPECT_EQ(CCSetThreadValue("Ctx", &first), 0);
    // Names compare ignoring case, and a set never replaces.
    EXPECT_EQ(CCSetThreadValue("CTX", &second), 4);
    EXPECT_EQ(CCGetThreadValue("cTx"), &first);
    EXPECT_EQ(CCGetThreadValue("other"), nullptr);
    EXPECT_EQ(CCRemoveThreadValue("ctx"), 0);
    EXPECT_EQ(CCGetThreadValue("Ctx"), nullptr);
    EXPECT_EQ(CCRemoveThreadValue("ctx"), 3);
    // After a removal the name is free again, so the value that was refused with 4 before is now
    // accepted.
    EXPECT_EQ(CCSetThreadValue("ctx", &second), 0);
    EXPECT_EQ(CCGetThreadValue("ctx"), &second);
}

// Null is told apart by result 2 from the setters and removers, while a get can only answer null,
// as it does for an unknown name.
TEST_F(ThreadValuesTest, NullArgumentsAreRefused) {
    int value = 0;
    EXPECT_EQ(CCSetThreadValue(nullptr, &value), 2);
    EXPECT_EQ(CCSetThreadValue("ctx", nullptr), 2);
    EXPECT_EQ(CCGetThreadValue(nullptr), nullptr);
    EXPECT_EQ(CCRemoveThreadValue(nullptr), 2);
}

// The count goes from 1 in SetUp to 2, then with the stops to 1, where the value survives, and to
// 0, where the table goes. The last start brings it back to 1 for TearDown's stop.
TEST_F(ThreadValuesTest, CountedStartsKeepTheTableUntilTheLastStop) {
    int value = 0;
    ASSERT_EQ(CCThreadValuesStart(), 0);
    ASSERT_EQ(CCSetThreadValue("ctx", &value), 0);
    EXPECT_EQ(CCThreadValuesStop(), 0);
    EXPECT_EQ(CCGetThreadValue("ctx"), &value);
    EXPECT_EQ(CCThreadValuesStop(), 0);
    EXPECT_EQ(CCGetThreadValue("ctx"), nullptr);
    // A new table starts empty.
    ASSERT_EQ(CCThreadValuesStart(), 0);
    EXPECT_EQ(CCGetThreadValue("ctx"), nullptr);
}

// What one worker does: store its own pointer under a shared name, wait
// until every worker has stored, then read back.
struct Worker {
    // One counter shared by the workers, which serves as their meeting point.
    std::atomic<int>* stored = nullptr;
    int workers = 0;
    // -99 is no result the test expects, so a call that never ran would show.
    int setResult = -99;
    int duplicateResult = -99;
    void* seen = nullptr;
    int removeResult = -99;
};

// The second set uses another pointer, so a replacement would show in seen. Counting up only after
// storing means that the values of the whole group are in the table before anyone reads back.
uint32_t StoreAndReadBack(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    worker->setResult = CCSetThreadValue("Ctx", worker);
    worker->duplicateResult = CCSetThreadValue("ctx", &worker->seen);
    worker->stored->fetch_add(1);
    while (worker->stored->load() < worker->workers) CCYield();
    worker->seen = CCGetThreadValue("CTX");
    worker->removeResult = CCRemoveThreadValue("ctx");
    return 0;
}

// Eight workers and the test's own thread use one name at the same time. A table keyed by name
// alone would refuse most sets and hand out foreign pointers.
TEST_F(ThreadValuesTest, EachThreadSeesOnlyItsOwnValue) {
    constexpr int kWorkers = 8;
    int mine = 0;
    ASSERT_EQ(CCSetThreadValue("ctx", &mine), 0);
    std::atomic<int> stored{0};
    // Sized once, because the threads keep pointers to the elements.
    std::vector<Worker> workers(kWorkers);
    std::vector<CCHandle> handles(kWorkers, nullptr);
    for (int i = 0; i < kWorkers; ++i) {
        workers[i].stored = &stored;
        workers[i].workers = kWorkers;
        ASSERT_EQ(CCStartThread(&handles[i], StoreAndReadBack, &workers[i]), 0);
    }
    // Joins come before the results are read: those fields are plain, not atomic, and the join
    // orders the writes before the reads.
    for (CCHandle handle : handles) ASSERT_EQ(CCJoinThread(nullptr, handle), 0);
    for (int i = 0; i < kWorkers; ++i) {
        SCOPED_TRACE("worker " + std::to_string(i));
        EXPECT_EQ(workers[i].setResult, 0);
        EXPECT_EQ(workers[i].duplicateResult, 4);
        EXPECT_EQ(workers[i].seen, &workers[i]);
        EXPECT_EQ(workers[i].removeResult, 0);
    }
    // The workers' sets and removals left this thread's value alone.
    EXPECT_EQ(CCGetThreadValue("ctx"), &mine);
}

// Ends without removing its value, which is the situation the next test is about; the result of
// the set becomes the exit code.
uint32_t StoreAndEnd(void* argument) {
    return static_cast<uint32_t>(CCSetThreadValue("ctx", argument));
}

TEST_F(ThreadValuesTest, AValueOfAnEndedThreadDoesNotReachOthers) {
    int value = 0;
    CCHandle handle = nullptr;
    ASSERT_EQ(CCStartThread(&handle, StoreAndEnd, &value), 0);
    uint32_t code = 99;
    ASSERT_EQ(CCJoinThread(&code, handle), 0);
    EXPECT_EQ(code, 0u);
    // This thread asks under the same name as the ended one and must find nothing.
    EXPECT_EQ(CCGetThreadValue("ctx"), nullptr);
}

}  // namespace
