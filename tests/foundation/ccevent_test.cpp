/*
 * Covers values that pair a code with a text, where bytes are kept as hexadecimal text, and a
 * registry that maps event names to ordered lists of callbacks. The registry is tested through the
 * free functions, which share one running registry, and as an object of its own. Callbacks append
 * a letter to the global gCalls, and Take returns and clears that log, so a string such as "BA" is
 * the call order of a fire. The fixture starts the shared registry before each of its tests and
 * stops it afterwards. The thread tests use gates to hold a fire open while other calls are tried.
 */
#include "foundation/ccevent.h"

#include <gtest/gtest.h>

#include "tests/testsupport/gate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ccthread.h"

namespace {

// ---------------------------------------------------------------- tagged values

TEST(TaggedValueTest, Constructors) {
    // The last byte is zero to show that the hex form keeps it: three bytes give "01AB00".
    const unsigned char bytes[] = {0x01, 0xAB, 0x00};
    struct Row {
        const char* name;
        CCTaggedValue value;
        int32_t code;
        const char* text;
    };
    const Row rows[] = {
        {"default", CCTaggedValue(), 0, ""},
        {"text", CCTaggedValue("a;b"), 0, "a;b"},
        {"null text", CCTaggedValue(static_cast<const char*>(nullptr)), 0, ""},
        {"bytes", CCTaggedValue(bytes, 3), 0, "01AB00"},
        {"code and bytes", CCTaggedValue(-5, bytes, 2), -5, "01AB"},
        {"code and text", CCTaggedValue(7, "pkg"), 7, "pkg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Code and text start with values that no row expects, so an output left unwritten is
        // noticed.
        int32_t code = 99;
        CCString text("old");
        ASSERT_EQ(row.value.GetString(code, text), 0);
        EXPECT_EQ(code, row.code);
        EXPECT_STREQ(text.GetString(), row.text);
    }
}

TEST(TaggedValueTest, BytesRoundTripThroughHexText) {
    const unsigned char bytes[] = {0x01, 0xAB};
    CCTaggedValue value;
    ASSERT_EQ(value.SetBytes(3, bytes, 2), 0);
    EXPECT_STREQ(value.GetText().GetString(), "01AB");

    unsigned char small[1] = {0x77};
    int32_t code = 0;
    int count = 0;
    // A result of 1 means the buffer is too small. The count is still set to the size needed, so a
    // caller can come back with a larger buffer.
    EXPECT_EQ(value.GetBytes(code, count, small, 1), 1);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(small[0], 0x77);  // nothing copied

    unsigned char out[4] = {0, 0, 0x55, 0x55};
    EXPECT_EQ(value.GetBytes(code, count, out, 4), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0xAB);
    EXPECT_EQ(out[2], 0x55);  // only count bytes written
}

TEST(TaggedValueTest, EdgesOfTheByteForm) {
    // The old code, the old text and a count of -1 make it visible that the calls below replace
    // all three.
    CCTaggedValue value(9, "keep");
    int32_t code = 0;
    int count = -1;
    // No bytes: an empty text and a count of 0, fitting a null buffer.
    ASSERT_EQ(value.SetBytes(4, nullptr, 0), 0);
    EXPECT_EQ(value.GetBytes(code, count, nullptr, 0), 0);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(count, 0);
    // Bytes that are not there are refused and leave no stale text.
    ASSERT_EQ(value.SetString(1, "AB"), 0);
    EXPECT_EQ(value.SetBytes(2, nullptr, 3), -1);
    EXPECT_STREQ(value.GetText().GetString(), "");
    EXPECT_EQ(value.SetBytes(2, reinterpret_cast<const unsigned char*>("x"), -1), -1);
    // A text that is not hexadecimal does not decode as success.
    unsigned char out[4] = {};
    ASSERT_EQ(value.SetString(0, "zz!!"), 0);
    // Four characters make two pairs, and that count is reported even though decoding fails with
    // -1.
    EXPECT_EQ(value.GetBytes(code, count, out, 4), -1);
    EXPECT_EQ(count, 2);
    // An odd text decodes its whole digit pairs.
    ASSERT_EQ(value.SetString(0, "0aF"), 0);
    // The count is 3 / 2 = 1, so the single F at the end is dropped and the call still succeeds.
    EXPECT_EQ(value.GetBytes(code, count, out, 4), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0], 0x0A);
}

// ---------------------------------------------------------------- callbacks

// What the callbacks record. Every callback appends its own tag, so a test
// reads the calls of a fire in order. Guarded by its own lock: the thread
// tests fire from several threads.
struct Calls {
    std::mutex lock;
    std::string log;
    std::vector<void*> data;
    std::vector<std::string> names;

    void Add(char tag, const CCString& name, void* pointer) {
        std::lock_guard<std::mutex> guard(lock);
        log += tag;
        data.push_back(pointer);
        names.emplace_back(name.GetString());
    }
    // The log is swapped out and the other records are cleared under one lock, so the next fire
    // starts from an empty record.
    std::string Take() {
        std::lock_guard<std::mutex> guard(lock);
        std::string result;
        result.swap(log);
        data.clear();
        names.clear();
        return result;
    }
};

Calls gCalls;

void CallbackA(const CCString& name, void* data) { gCalls.Add('A', name, data); }
void CallbackB(const CCString& name, void* data) { gCalls.Add('B', name, data); }
void CallbackC(const CCString& name, void* data) { gCalls.Add('C', name, data); }

// Subscribes C to the event being fired, once.
void SubscribesC(const CCString& name, void* data) {
    gCalls.Add('S', name, data);
    // Leaving first makes this a one-time action; otherwise each later fire would append another
    // C. Both calls run on the thread that is firing, so the registry has to let that thread in
    // again while the fire holds it.
    CCEventUnsubscribe(name, SubscribesC);
    CCEventSubscribe(name, CallbackC);
}

// Unsubscribes itself.
void LeavesAtOnce(const CCString& name, void* data) {
    gCalls.Add('L', name, data);
    CCEventUnsubscribe(name, LeavesAtOnce);
}

// Stops the registry from inside a fire.
void StopsTheRegistry(const CCString& name, void* data) {
    gCalls.Add('X', name, data);
    CCEventRegistryStop();
}

class EventRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // gCalls outlives the single test, so letters left by an earlier one are thrown away here.
        gCalls.Take();
        ASSERT_EQ(CCEventRegistryStart(), 1);
    }
    // Tests that stop the registry themselves are no problem, as stopping without a running
    // registry also succeeds.
    void TearDown() override { CCEventRegistryStop(); }
};

TEST(EventRegistryStoppedTest, EveryEntryFailsWithoutTheRegistry) {
    gCalls.Take();
    // The free functions return 1 for success and 0 for failure, the reverse of the
    // CCEventRegistry methods further down, where 0 is success.
    EXPECT_EQ(CCEventCreate("E"), 0);
    EXPECT_EQ(CCEventSubscribe("E", CallbackA), 0);
    EXPECT_EQ(CCEventUnsubscribe("E", CallbackA), 0);
    EXPECT_EQ(CCEventFire("E", nullptr), 0);
    EXPECT_EQ(CCEventRegistryStop(), 1);
    EXPECT_EQ(gCalls.Take(), "");
}

TEST_F(EventRegistryTest, FireWithoutSubscribersSucceedsAndCallsNothing) {
    // Firing a name that was not created before counts as success, so a result of 1 does not show
    // that a callback ran.
    EXPECT_EQ(CCEventFire("KIV_PACKAGE_INSTALLED_MESSAGE_TUNNEL", nullptr), 1);
    ASSERT_EQ(CCEventCreate("KIV_PACKAGE_REMOVED_MESSAGE_TUNNEL"), 1);
    EXPECT_EQ(CCEventCreate("KIV_PACKAGE_REMOVED_MESSAGE_TUNNEL"), 1);  // exists: success
    EXPECT_EQ(CCEventFire("KIV_PACKAGE_REMOVED_MESSAGE_TUNNEL", nullptr), 1);
    EXPECT_EQ(gCalls.Take(), "");
}

TEST_F(EventRegistryTest, CallbacksRunInOrderWithNameAndData) {
    ASSERT_EQ(CCEventSubscribe("E", CallbackB), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    ASSERT_EQ(CCEventSubscribe("Other", CallbackC), 1);
    CCTaggedValue payload(0, "pkg1;pkg2");
    EXPECT_EQ(CCEventFire("E", &payload), 1);
    {
        // The fields are read directly, so the lock is taken by hand. The block must end before
        // Take below, which locks the same mutex, and a std::mutex may not be locked twice by one
        // thread.
        std::lock_guard<std::mutex> guard(gCalls.lock);
        EXPECT_EQ(gCalls.log, "BA");
        ASSERT_EQ(gCalls.data.size(), 2u);
        EXPECT_EQ(gCalls.data[0], &payload);
        EXPECT_EQ(gCalls.data[1], &payload);
        EXPECT_EQ(gCalls.names[0], "E");
    }
    gCalls.Take();
}

TEST_F(EventRegistryTest, NamesAreCaseSensitive) {
    ASSERT_EQ(CCEventSubscribe("Reload", CallbackA), 1);
    EXPECT_EQ(CCEventFire("reload", nullptr), 1);
    EXPECT_EQ(gCalls.Take(), "");
    EXPECT_EQ(CCEventFire("Reload", nullptr), 1);
    EXPECT_EQ(gCalls.Take(), "A");
}

TEST_F(EventRegistryTest, SubscribedTwiceCalledTwiceAndOneUnsubscribeRemovesBoth) {
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackB), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    CCEventFire("E", nullptr);
    EXPECT_EQ(gCalls.Take(), "ABA");
    // One call removes every cell that holds the callback, here the first and the third.
    EXPECT_EQ(CCEventUnsubscribe("E", CallbackA), 1);
    CCEventFire("E", nullptr);
    EXPECT_EQ(gCalls.Take(), "B");
    // Unsubscribing what is not there, or from an unknown name, succeeds.
    EXPECT_EQ(CCEventUnsubscribe("E", CallbackC), 1);
    EXPECT_EQ(CCEventUnsubscribe("Unknown", CallbackC), 1);
}

TEST_F(EventRegistryTest, NullCallbackIsRefused) {
    EXPECT_EQ(CCEventSubscribe("E", nullptr), 0);
    EXPECT_EQ(CCEventFire("E", nullptr), 1);
}

TEST_F(EventRegistryTest, CallbackSubscribingDuringAFireIsCalledInTheSameFire) {
    ASSERT_EQ(CCEventSubscribe("E", SubscribesC), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    CCEventFire("E", nullptr);
    // S removes itself (A moves into its place and is skipped), then
    // appends C, which this fire reaches.
    EXPECT_EQ(gCalls.Take(), "SC");
    // The list is now A, C, and nothing changes it during this fire.
    CCEventFire("E", nullptr);
    EXPECT_EQ(gCalls.Take(), "AC");
}

// A fire steps by position, not by cell. L runs at position 1 and removes itself, B moves from 2
// to 1 and C from 3 to 2, and the fire goes on at position 2. A callback that leaves during a fire
// therefore costs its successor that one call.
TEST_F(EventRegistryTest, CallbackUnsubscribingDuringAFireSkipsTheNextCell) {
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    ASSERT_EQ(CCEventSubscribe("E", LeavesAtOnce), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackB), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackC), 1);
    CCEventFire("E", nullptr);
    EXPECT_EQ(gCalls.Take(), "ALC");  // B moved into L's cell and was passed
    CCEventFire("E", nullptr);
    EXPECT_EQ(gCalls.Take(), "ABC");
}

TEST_F(EventRegistryTest, StopInsideAFireLetsTheFireFinish) {
    ASSERT_EQ(CCEventSubscribe("E", StopsTheRegistry), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    // The running fire keeps using the registry it started on: A is still called and the result is
    // 1, although the stop has already happened. The next fire finds no registry and returns 0.
    EXPECT_EQ(CCEventFire("E", nullptr), 1);
    EXPECT_EQ(gCalls.Take(), "XA");
    EXPECT_EQ(CCEventFire("E", nullptr), 0);
    EXPECT_EQ(gCalls.Take(), "");
}

TEST_F(EventRegistryTest, RestartGivesAnEmptyRegistry) {
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    EXPECT_EQ(CCEventRegistryStart(), 1);  // running: kept as it is
    CCEventFire("E", nullptr);
    EXPECT_EQ(gCalls.Take(), "A");
    // Only a stop followed by a start drops the subscriptions; a second start alone keeps them, as
    // the "A" above shows.
    CCEventRegistryStop();
    ASSERT_EQ(CCEventRegistryStart(), 1);
    CCEventFire("E", nullptr);
    EXPECT_EQ(gCalls.Take(), "");
}

TEST(EventRegistryObjectTest, EntriesOwnCopiesOfTheirCells) {
    // This registry is a local object, so neither the fixture nor the shared registry is involved.
    CCEventRegistry registry;
    ASSERT_EQ(registry.GetLastError(), 0);
    EXPECT_EQ(registry.Find("E"), nullptr);
    ASSERT_EQ(registry.Create("E"), 0);
    ASSERT_EQ(registry.Create("E"), 0);
    EXPECT_EQ(registry.Count(), 1);
    ASSERT_EQ(registry.Subscribe("E", CallbackA), 0);
    ASSERT_EQ(registry.Subscribe("E", CallbackB), 0);
    CCEventEntry* entry = registry.Find("E");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetName().GetString(), "E");
    EXPECT_EQ(entry->GetCallbacks().Length(), 2);

    {
        // The registry's lists take one walker at a time: the first walks the
        // cells (copies the list made), a second is refused.
        CCSyncListIterator walk(&entry->GetCallbacks());
        const auto* cell = static_cast<const CCCallbackCell*>(walk.Next());
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->callback, &CallbackA);
        EXPECT_EQ(walk.GetLastError(), 0);
        // The constructor has no result to report the refusal, so it shows up as a null from Next
        // together with the error code. Both walkers end with this block, before the list is
        // changed below.
        CCSyncListIterator second(&entry->GetCallbacks());
        EXPECT_EQ(second.Next(), nullptr);
        EXPECT_EQ(second.GetLastError(), CBR_NO_ITERATOR_SLOT);
    }

    // The copy has its own list: after A is unsubscribed the entry holds one cell and the copy
    // still holds two. A constructor cannot return a status, which is why IsComplete is asked
    // first.
    CCEventEntry copy(*entry);
    ASSERT_TRUE(copy.IsComplete());
    ASSERT_EQ(registry.Unsubscribe("E", CallbackA), 0);
    EXPECT_EQ(entry->GetCallbacks().Length(), 1);
    ASSERT_EQ(copy.GetCallbacks().Length(), 2);
    const auto* first = static_cast<const CCCallbackCell*>(copy.GetCallbacks().GetAt(0));
    EXPECT_EQ(first->callback, &CallbackA);
    // Unsubscribing empties a list but keeps its entry.
    ASSERT_EQ(registry.Unsubscribe("E", CallbackB), 0);
    EXPECT_NE(registry.Find("E"), nullptr);
    // Unsubscribing from an unknown name creates its entry, while Find above left the registry as
    // it was.
    EXPECT_EQ(registry.Unsubscribe("New", CallbackB), 0);
    EXPECT_NE(registry.Find("New"), nullptr);
    // Names are keys with their exact bytes: an empty name is a name too.
    EXPECT_EQ(registry.Create(""), 0);
    EXPECT_NE(registry.Find(""), nullptr);
    EXPECT_EQ(registry.Fire("E", nullptr), 0);
    EXPECT_EQ(registry.Fire("Missing", nullptr), 0);
}

// ---------------------------------------------------------------- threads

using zqtest::Gate;

// These point at gates local to the running test. They must be set before the firing thread
// starts, and the test must join that thread before it returns.
Gate* gEntered = nullptr;
Gate* gRelease = nullptr;

// Tells the test it runs, then holds the fire until the test lets it go.
void BlocksUntilReleased(const CCString& name, void* data) {
    gCalls.Add('W', name, data);
    // Opening comes first: the test waits for this gate before it opens the other, so the reverse
    // order would leave both threads waiting for ever.
    gEntered->Open();
    gRelease->Wait();
}

uint32_t FireE(void* /*argument*/) { return static_cast<uint32_t>(CCEventFire("E", nullptr)); }

uint32_t SubscribeB(void* done) {
    const int result = CCEventSubscribe("Other", CallbackB);
    // The flag is set only after the subscription has returned, so it stays false for as long as
    // that call is held up.
    static_cast<std::atomic<bool>*>(done)->store(true);
    return static_cast<uint32_t>(result);
}

TEST_F(EventRegistryTest, AFireHoldsTheRegistryUntilItsCallbacksReturn) {
    Gate entered;
    Gate release;
    gEntered = &entered;
    gRelease = &release;
    ASSERT_EQ(CCEventSubscribe("E", BlocksUntilReleased), 1);
    CCHandle firer = nullptr;
    ASSERT_EQ(CCStartThread(&firer, FireE, nullptr), 0);
    // From here on the firing thread is known to be inside its callback, so the checks do not
    // depend on how fast it started.
    entered.Wait();

    // Another thread's subscription, even to another name, waits for the
    // fire: the registry's lock is held while the callbacks run.
    std::atomic<bool> done{false};
    CCHandle subscriber = nullptr;
    ASSERT_EQ(CCStartThread(&subscriber, SubscribeB, &done), 0);
    // The result 1 means the thread was still running after the wait of 100. Its handle stays
    // usable and is joined below.
    EXPECT_EQ(CCJoinThreadTimeout(nullptr, subscriber, 100), 1);
    EXPECT_FALSE(done.load());

    // The gate has to open before the joins, since neither thread can finish while the callback is
    // held.
    release.Open();
    uint32_t code = 0;
    ASSERT_EQ(CCJoinThread(&code, firer), 0);
    EXPECT_EQ(code, 1u);
    ASSERT_EQ(CCJoinThread(&code, subscriber), 0);
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(done.load());
    EXPECT_EQ(gCalls.Take(), "W");
}

TEST_F(EventRegistryTest, StopDuringAFireOnAnotherThreadIsSafe) {
    Gate entered;
    Gate release;
    gEntered = &entered;
    gRelease = &release;
    ASSERT_EQ(CCEventSubscribe("E", BlocksUntilReleased), 1);
    ASSERT_EQ(CCEventSubscribe("E", CallbackA), 1);
    CCHandle firer = nullptr;
    ASSERT_EQ(CCStartThread(&firer, FireE, nullptr), 0);
    entered.Wait();
    // The stop does not wait for the fire, and the registry is gone for
    // every later call at once.
    EXPECT_EQ(CCEventRegistryStop(), 1);
    EXPECT_EQ(CCEventFire("E", nullptr), 0);
    EXPECT_EQ(CCEventSubscribe("E", CallbackB), 0);
    // The stop and the two refused calls above all returned while the callback was still blocked;
    // only now can the fire move on to A.
    release.Open();
    uint32_t code = 0;
    ASSERT_EQ(CCJoinThread(&code, firer), 0);
    EXPECT_EQ(code, 1u);
    // The fire went on to the end on the registry it found.
    EXPECT_EQ(gCalls.Take(), "WA");
}

// One of these belongs to each thread. The failure count needs no lock, because only its own
// thread writes it and the test reads it after the join.
struct Subscriber {
    CCEventCallback callback;
    int rounds;
    int failures = 0;
};

uint32_t SubscribeAndFire(void* argument) {
    Subscriber* subscriber = static_cast<Subscriber*>(argument);
    for (int i = 0; i < subscriber->rounds; ++i) {
        if (CCEventSubscribe("Shared", subscriber->callback) != 1) ++subscriber->failures;
        if (CCEventFire("Busy", nullptr) != 1) ++subscriber->failures;
    }
    return 0;
}

// The two callbacks add 1 and 1000, so one total shows both call counts. Each is called 600 times
// in a fire, which stays below 1000, so the two parts do not run into each other.
std::atomic<int> gCounted{0};
void Counts(const CCString& /*name*/, void* /*data*/) { gCounted.fetch_add(1); }
void CountsToo(const CCString& /*name*/, void* /*data*/) { gCounted.fetch_add(1000); }

TEST_F(EventRegistryTest, ConcurrentSubscriptionsAreAllKept) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    ASSERT_EQ(CCEventSubscribe("Busy", CallbackA), 1);
    // The vector is filled completely before the first thread starts, because push_back may move
    // the elements and the threads keep pointers to them.
    std::vector<Subscriber> subscribers;
    for (int i = 0; i < kThreads; ++i) {
        subscribers.push_back({i % 2 == 0 ? Counts : CountsToo, kRounds});
    }
    std::vector<CCHandle> handles(kThreads, nullptr);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(CCStartThread(&handles[i], SubscribeAndFire, &subscribers[i]), 0);
    }
    for (CCHandle handle : handles) ASSERT_EQ(CCJoinThread(nullptr, handle), 0);
    for (const Subscriber& subscriber : subscribers) EXPECT_EQ(subscriber.failures, 0);
    // Six threads firing 200 times each must leave 1200 letters; a lost call would shorten the
    // text.
    EXPECT_EQ(gCalls.Take(), std::string(kThreads * kRounds, 'A'));

    gCounted = 0;
    ASSERT_EQ(CCEventFire("Shared", nullptr), 1);
    // Three threads per callback with 200 rounds give 600 cells each, so the total is 600 * 1001 =
    // 600600. A subscription lost between threads would lower it.
    EXPECT_EQ(gCounted.load(), kThreads / 2 * kRounds * 1001);
    // A single call takes out all 600 cells of Counts, which leaves 600 * 1000 for the next fire.
    ASSERT_EQ(CCEventUnsubscribe("Shared", Counts), 1);
    gCounted = 0;
    ASSERT_EQ(CCEventFire("Shared", nullptr), 1);
    EXPECT_EQ(gCounted.load(), kThreads / 2 * kRounds * 1000);
}

}  // namespace
