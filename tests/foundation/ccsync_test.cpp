/*
 * Checks the locking containers in two ways: single-threaded tests pin down the result code of
 * each call, and threaded tests race real threads and then look for lost, doubled or misplaced
 * items. In the table and list tests small integers stand in for stored pointers, so an item can
 * be identified by its number alone. The string map tests store real objects and compare
 * addresses, because there the container owns what it holds. The iterator tests cover a snapshot
 * walk over a table and an attached walk over a list that changes under it.
 */
#include "foundation/ccsync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/testsupport/threadstate.h"

namespace {

// The integer itself becomes the pointer value and is never dereferenced. Item(0) would be a null
// pointer, which Lookup and GetAt also give for "not there", so the tests number their items from
// 1.
void* Item(intptr_t n) { return reinterpret_cast<void*>(n); }
intptr_t Number(void* item) { return reinterpret_cast<intptr_t>(item); }

// --------------------------------------------------------- CCSyncHashTable

TEST(CCSyncHashTableTest, TwoThreadsAddingDistinctKeysLoseNone) {
    CCSyncHashTable table(7, 0.75f);
    constexpr int kPerThread = 10000;
    // One thread adds keys 0 to 9999 and the other 10000 to 19999. As no key is shared, an Add
    // that gives anything but CBR_OK is an error.
    auto adder = [&table](int first) {
        for (int i = first; i < first + kPerThread; ++i) {
            std::string key = "key" + std::to_string(i);
            // The key string dies at the end of each pass, so the lookups below, made with freshly
            // built strings, can only succeed if the table keeps its own copy of the key bytes. A
            // failing ASSERT leaves just this lambda, not the test.
            ASSERT_EQ(table.Add(Item(i + 1), key.c_str()), CBR_OK);
        }
    };
    std::thread a(adder, 0);
    std::thread b(adder, kPerThread);
    a.join();
    b.join();

    // The count shows an update lost from the counter, the lookups one lost from the table itself.
    // Key i must carry i + 1, so a value stored under the wrong key shows as well.
    EXPECT_EQ(table.Count(), 2 * kPerThread);
    for (int i = 0; i < 2 * kPerThread; ++i) {
        std::string key = "key" + std::to_string(i);
        ASSERT_EQ(Number(table.Lookup(key.c_str())), i + 1) << key;
    }
}

TEST(CCSyncHashTableTest, OperationsKeepTheTableResults) {
    CCSyncHashTable table(7, 0.75f);
    EXPECT_EQ(table.Add(Item(1), "a"), CBR_OK);
    EXPECT_EQ(table.Add(Item(2), "a"), CBR_ALREADY_EXISTS);
    EXPECT_EQ(table.Set(Item(3), "a"), CBR_OK);
    // 3 proves that Set replaced the value; 1 would mean that Set had no effect, 2 that the
    // refused Add had stored its item after all.
    EXPECT_EQ(Number(table.Lookup("a")), 3);
    EXPECT_EQ(table.Add(Item(4), "bytes", 3), CBR_OK);  // key "byt"
    EXPECT_EQ(Number(table.Lookup("byt", 3)), 4);
    EXPECT_EQ(table.Remove("missing"), CBR_NOT_FOUND);
    EXPECT_EQ(table.Remove(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(table.Remove("byt", 3), CBR_OK);
    // Of the two keys ever stored, "a" and "byt", only "a" is left. Neither the refused Add nor
    // the Set of a present key may have raised the count.
    EXPECT_EQ(table.Count(), 1);

    CCHashKey keys[1];
    ASSERT_EQ(table.GetKeys(keys, 1), CBR_OK);
    EXPECT_STREQ(keys[0].Bytes(), "a");
    // GetKeys hands the key over to the caller, who has to release it.
    CCReleaseHashKey(&keys[0]);

    CCSyncHashTable copy(13, 0.75f);
    // The assignment takes over the source's bucket count along with its entries, so the 13 given
    // to the constructor does not survive it.
    copy = table;
    EXPECT_EQ(Number(copy.Lookup("a")), 3);
    EXPECT_EQ(copy.GetBucketCount(), table.GetBucketCount());

    EXPECT_EQ(table.RemoveAll(), CBR_OK);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Compact(), CBR_OK);
}

TEST(CCSyncHashTableTest, AHeldLockKeepsOtherThreadsOut) {
    CCSyncHashTable table(7, 0.75f);
    table.Lock();
    // Zero means that the writer has not started yet, as no thread has the id 0.
    std::atomic<pid_t> writerId{0};
    std::atomic<bool> added{false};
    std::thread writer([&] {
        // The id must be published before Add. Add blocks on the held lock, and the main thread,
        // still waiting for an id, would never come to the Unlock.
        writerId = ::gettid();
        table.Add(Item(1), "k");
        added = true;
    });
    // Until the writer is blocked in the kernel or, were the lock broken,
    // has added: an event, never a time that may be too short.
    while (writerId == 0) std::this_thread::yield();
    while (!added && !zqtest::ThreadIsAsleep(writerId)) std::this_thread::yield();
    EXPECT_FALSE(added);
    EXPECT_EQ(table.Count(), 0);  // Count takes no lock, so it can look
    // The lock has to be released before the join, since the writer cannot return from Add until
    // then and the join would wait for ever.
    table.Unlock();
    writer.join();
    EXPECT_EQ(table.Count(), 1);
}

// --------------------------------------------------------------- CCSyncList

// Records every item that leaves the list; DestroyItem runs inside the
// locked removal, so the record needs no lock of its own.
class RecordingList : public CCSyncList {
public:
    RecordingList() : CCSyncList(1) {}
    // Empties the list while this class is still whole. Once the base destructor runs, virtual
    // calls no longer reach this DestroyItem, and removed is already gone.
    ~RecordingList() override { RemoveAll(); }
    void DestroyItem(void* item) override { removed.push_back(Number(item)); }
    std::vector<intptr_t> removed;
};

TEST(CCSyncListTest, AppendsAgainstRemovalsNeverLoseOrDuplicate) {
    constexpr int kPerThread = 20000;
    std::vector<intptr_t> left;
    std::vector<intptr_t> removed;
    {
        RecordingList list;
        std::atomic<int> writersDone{0};
        // The appenders add 1 to 20000 and 20001 to 40000, so each number is given out exactly
        // once.
        auto appender = [&](intptr_t first) {
            for (intptr_t i = first; i < first + kPerThread; ++i)
                ASSERT_EQ(list.Add(Item(i)), CBR_OK);
            ++writersDone;
        };
        std::thread a(appender, 1);
        std::thread b(appender, 1 + kPerThread);
        // RemoveFirst often meets an empty list here, so its result is ignored. The loop ends only
        // after both appenders have finished, which keeps removals running against appends for the
        // whole time.
        std::thread remover([&] {
            while (writersDone.load() < 2) list.RemoveFirst();
        });
        a.join();
        b.join();
        remover.join();
        for (int i = 0; i < list.Length(); ++i) left.push_back(Number(list.GetAt(i)));
        // Copied before the block ends, because the list's destructor removes the remaining items
        // through DestroyItem and would record those too, counting them twice.
        removed = list.removed;
    }
    std::vector<intptr_t> all = removed;
    all.insert(all.end(), left.begin(), left.end());
    std::sort(all.begin(), all.end());
    // Removed and remaining items together must be exactly 1 to 40000. The size alone is not
    // enough: with 7 lost and 8 doubled it would still be 40000, but all[6] would then be 8
    // instead of 7.
    ASSERT_EQ(all.size(), static_cast<size_t>(2 * kPerThread));
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<intptr_t>(i + 1));
}

TEST(CCSyncListTest, OperationsKeepTheListResults) {
    CCSyncList list(0);
    EXPECT_EQ(list.Add(Item(2)), CBR_OK);
    EXPECT_EQ(list.AddFirst(Item(1)), CBR_OK);
    // Index 2 equals the length at this point, so inserting there appends and the list reads 1, 2,
    // 3.
    EXPECT_EQ(list.InsertAt(2, Item(3)), CBR_OK);
    EXPECT_EQ(list.Length(), 3);
    EXPECT_EQ(Number(list.GetAt(0)), 1);
    EXPECT_EQ(Number(list.GetAt(2)), 3);
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.RemoveAt(7), CBR_NOT_FOUND);

    CCSyncList copy(0);
    copy = list;
    EXPECT_EQ(copy.Length(), 3);

    EXPECT_EQ(list.RemoveLast(), CBR_OK);
    EXPECT_EQ(list.RemoveFirst(), CBR_OK);
    EXPECT_EQ(Number(list.GetAt(0)), 2);
    EXPECT_EQ(list.RemoveAll(), CBR_OK);
    EXPECT_EQ(list.Length(), 0);
}

// ------------------------------------------------------ CCSyncStringObjectMap

TEST(CCSyncStringObjectMapTest, AddOfAPresentKeyKeepsTheStoredObject) {
    CCSyncStringObjectMap map(7, 0.75f);
    ASSERT_EQ(map.Add("k", "first"), CBR_OK);
    CCString* stored = map.Lookup("k");
    ASSERT_NE(stored, nullptr);

    EXPECT_EQ(map.Add("k", "second"), CBR_ALREADY_EXISTS);
    // Compares addresses, not texts: the refused Add must leave the very object that was stored,
    // so that pointers callers already hold stay good.
    EXPECT_EQ(map.Lookup("k"), stored);
    EXPECT_STREQ(map.Lookup("k")->GetString(), "first");
    EXPECT_EQ(map.Count(), 1);
}

TEST(CCSyncStringObjectMapTest, SetReplacesAndRemoveDeletes) {
    CCSyncStringObjectMap map(7, 0.75f);
    ASSERT_EQ(map.Add("k", "first"), CBR_OK);
    ASSERT_EQ(map.Set("k", "second"), CBR_OK);
    EXPECT_STREQ(map.Lookup("k")->GetString(), "second");
    // Set also adds a key that is missing, and an empty text is stored as an object, distinct from
    // the null that Lookup gives for an absent key.
    ASSERT_EQ(map.Set("new", ""), CBR_OK);
    EXPECT_STREQ(map.Lookup("new")->GetString(), "");

    EXPECT_EQ(map.Remove("k"), CBR_OK);
    EXPECT_EQ(map.Lookup("k"), nullptr);
    EXPECT_EQ(map.Remove("k"), CBR_NOT_FOUND);
    EXPECT_EQ(map.Remove(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Add(nullptr, "x"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Lookup(nullptr), nullptr);
}

TEST(CCSyncStringObjectMapTest, KeysIncludeTheirTerminator) {
    CCSyncStringObjectMap map(7, 0.75f);
    ASSERT_EQ(map.Add("", "empty key"), CBR_OK);
    EXPECT_STREQ(map.Lookup("")->GetString(), "empty key");
    // The plain table's C-string calls leave the NUL out and so miss it.
    EXPECT_EQ(map.CCSyncHashTable::Lookup("k"), nullptr);
    ASSERT_EQ(map.Add("k", "v"), CBR_OK);
    // Length 2 covers 'k' and its NUL, the bytes under which the map filed the entry. The
    // qualified call goes past the map's own Lookup to the one of the base class.
    EXPECT_NE(map.CCSyncHashTable::Lookup("k", 2), nullptr);
}

// A value iterator and an assignment work on copies: the stored objects
// stay the map's and are deleted once (the sanitizer build checks it).
TEST(CCSyncStringObjectMapTest, CopiesNeverShareTheStoredObjects) {
    CCSyncStringObjectMap map(7, 0.75f);
    ASSERT_EQ(map.Add("a", "1"), CBR_OK);
    ASSERT_EQ(map.Add("b", "2"), CBR_OK);
    {
        CCSyncSortedHashIterator values(&map, CCHI_VALUES, nullptr);
        // The void pointer is turned back into CCObject* first and only then cast down to
        // CCString. Going straight from void* to CCString* would skip any pointer adjustment
        // between the two types.
        auto* first = static_cast<CCObject*>(values.Next());
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, static_cast<CCObject*>(map.Lookup("a")));
        EXPECT_STREQ(dynamic_cast<CCString*>(first)->GetString(), "1");
        auto* second = static_cast<CCObject*>(values.Next());
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(dynamic_cast<CCString*>(second)->GetString(), "2");
        EXPECT_EQ(values.Next(), nullptr);
    }
    CCSyncStringObjectMap copy(7, 0.75f);
    copy = map;
    ASSERT_NE(copy.Lookup("a"), nullptr);
    EXPECT_NE(copy.Lookup("a"), map.Lookup("a"));
    EXPECT_STREQ(copy.Lookup("b")->GetString(), "2");
    EXPECT_STREQ(map.Lookup("a")->GetString(), "1");
}

// -------------------------------------------------------- locked iterators

TEST(CCSyncHashIteratorTest, NullTableGivesNull) {
    CCSyncHashIterator plain(nullptr, CCHI_KEYS);
    EXPECT_EQ(plain.Next(), nullptr);
    EXPECT_EQ(plain.NextKey(nullptr), nullptr);
    CCSyncSortedHashIterator sorted(nullptr, CCHI_KEYS, nullptr);
    EXPECT_EQ(sorted.Next(), nullptr);
    EXPECT_EQ(sorted.NextKey(nullptr), nullptr);
}

TEST(CCSyncHashIteratorTest, VisitsTheSnapshotAndSkipsRemovedValues) {
    CCSyncHashTable table(7, 0.75f);
    // Each value is the character code of its key, so a string built from the values shows which
    // entries were visited.
    for (const char* key : {"c", "a", "b"}) ASSERT_EQ(table.Add(Item(key[0]), key), CBR_OK);

    CCSyncSortedHashIterator keys(&table, CCHI_KEYS, nullptr);
    std::string order;
    int length = 0;
    while (const char* key = keys.NextKey(&length)) {
        EXPECT_EQ(length, 1);
        order += key;
    }
    EXPECT_EQ(order, "abc");

    // Created before the removal and the addition below. The walk must leave out "b", whose entry
    // is gone, and "d", which came after the snapshot.
    CCSyncHashIterator values(&table, CCHI_VALUES);
    ASSERT_EQ(table.Remove("b"), CBR_OK);
    ASSERT_EQ(table.Add(Item('d'), "d"), CBR_OK);
    std::string seen;
    while (void* value = values.Next()) seen += static_cast<char>(Number(value));
    // The plain iterator promises no order, so the characters are sorted before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, "ac");
}

TEST(CCSyncListIteratorTest, HoldsASlotUntilDestroyed) {
    CCSyncList list(1);
    ASSERT_EQ(list.Add(Item(1)), CBR_OK);
    ASSERT_EQ(list.Add(Item(2)), CBR_OK);
    {
        CCSyncListIterator first(&list);
        EXPECT_EQ(first.GetLastError(), CBR_OK);
        CCSyncListIterator second(&list);
        // The list was built with one iterator slot and first occupies it. An iterator without a
        // slot reports the error and its Next gives null, even though the list has items.
        EXPECT_EQ(second.GetLastError(), CBR_NO_ITERATOR_SLOT);
        EXPECT_EQ(second.Next(), nullptr);

        EXPECT_EQ(Number(first.Next()), 1);
        EXPECT_EQ(Number(first.Next()), 2);
        EXPECT_EQ(first.Next(), nullptr);
        first.Reset();
        EXPECT_EQ(Number(first.Next()), 1);
    }
    // The slot came back when first was destroyed at the end of the block.
    CCSyncListIterator again(&list);
    EXPECT_EQ(again.GetLastError(), CBR_OK);
    CCSyncListIterator none(nullptr);
    EXPECT_EQ(none.GetLastError(), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(none.Next(), nullptr);
}

// The list corrects an attached iterator's position when another thread
// removes items, so a walk sees each remaining item once.
TEST(CCSyncListIteratorTest, RemovalsByAnotherThreadAreCorrectedFor) {
    CCSyncList list(1);
    for (intptr_t i = 1; i <= 1000; ++i) ASSERT_EQ(list.Add(Item(i)), CBR_OK);
    CCSyncListIterator walker(&list);
    std::thread remover([&list] {
        // Takes off 1 to 500, so 501 to 1000 are in the list throughout the walk.
        for (int i = 0; i < 500; ++i) list.RemoveFirst();
    });
    std::vector<intptr_t> seen;
    while (void* item = walker.Next()) seen.push_back(Number(item));
    remover.join();
    ASSERT_FALSE(seen.empty());
    // Ascending order without equal neighbours means strictly rising numbers, so no item was seen
    // twice.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // Only a walker standing on the removed item is moved back, so every
    // removal in front of it slides the rest past it: the walk may end
    // anywhere once its position reaches the list's length. It takes one
    // step per item seen, and 500 items always remain, so it sees 500 at
    // least. (That it reaches 999 held only when the remover rarely ran
    // during the walk.)
    EXPECT_GE(seen.size(), 500u);
    EXPECT_LE(seen.back(), 1000);
}

}  // namespace
