/*
 * Exercises the pointer list, its sorted variant and the list iterators, and pins their return
 * codes: 0 for success, 1 for a failed item copy, 2 for an argument error, 3 for an index with
 * nothing to remove and 5 when no iterator slot is free. Plain lists hold the callers' pointers,
 * so those tests compare addresses; CopyList owns duplicates made in its virtual hooks, so its
 * tests compare text and the recorded destructions. An iterator occupies a slot in its list's
 * table, which is how removals can correct the position of an iterator already under way.
 */
#include "foundation/ccptrlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A list that owns private copies of C strings and records what it did, so
// tests can see every copy and every destruction.
class CopyList : public CCPtrList {
public:
    // Four slots let tests attach iterators at once; a CCPtrList built without an argument refuses
    // them with 5.
    explicit CopyList(int slots = 4) : CCPtrList(slots) {}
    // Once a base destructor runs, virtual calls no longer reach this class's DestroyItem, so the
    // copies must be released here, while `destroyed` still exists too.
    ~CopyList() override { RemoveAll(); }
    // Only the items are assigned; the records stay this list's own.
    CopyList& operator=(const CopyList& other) {
        // The base works through this object's virtual hooks, so the old items show up in the
        // target's `destroyed`, not in the source's.
        CCPtrList::operator=(other);
        return *this;
    }

    void* CreateItem(void* item) override {
        // Counted before the failure check, so refused attempts count too. An unchanged counter
        // therefore proves that the list did not call this hook at all.
        ++creates;
        if (failCreate || item == nullptr) return nullptr;
        // strdup allocates with malloc, which is why DestroyItem must use std::free and not
        // delete.
        return strdup(static_cast<const char*>(item));
    }
    void DestroyItem(void* item) override {
        // The text has to be recorded before the free; afterwards the pointer is dangling.
        destroyed.emplace_back(static_cast<const char*>(item));
        std::free(item);
    }

    bool failCreate = false;
    int creates = 0;
    std::vector<std::string> destroyed;
};

// Use this only on a list without a sticky error. A failed list still reports its Length but
// returns null from GetAt, and a std::string cannot be built from null.
std::vector<std::string> Items(const CCPtrList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Length(); ++i) out.emplace_back(static_cast<const char*>(list.GetAt(i)));
    return out;
}

// Writable arrays, since the lists take non-const pointers. Each has its own address, so a pointer
// comparison identifies the item.
char A[] = "a", B[] = "b", C[] = "c", D[] = "d", E[] = "e";

TEST(CCPtrList, PlainListStoresCallersPointers) {
    CCPtrList list;
    EXPECT_EQ(list.Add(B), 0);
    EXPECT_EQ(list.AddFirst(A), 0);
    EXPECT_EQ(list.InsertAt(100, C), 0);  // beyond the end appends
    EXPECT_EQ(list.GetAt(0), A);
    EXPECT_EQ(list.GetAt(2), C);
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    // The two ends differ: an index past the end is accepted and appends, a negative one is an
    // argument error.
    EXPECT_EQ(list.InsertAt(-1, D), 2);
    EXPECT_EQ(list.Add(nullptr), 2);
    EXPECT_EQ(list.GetLastError(), 0);  // argument errors are not sticky
}

TEST(CCPtrList, RemoveResults) {
    CCPtrList list;
    EXPECT_EQ(list.RemoveLast(), 3);
    EXPECT_EQ(list.RemoveFirst(), 3);
    EXPECT_EQ(list.RemoveAll(), 0);
    list.Add(A);
    list.Add(B);
    list.Add(C);
    // Three items have indexes 0 to 2, so 3 is the first one outside. Removal does not clamp to
    // the last item as InsertAt does.
    EXPECT_EQ(list.RemoveAt(3), 3);
    EXPECT_EQ(list.RemoveAt(-1), 3);
    EXPECT_EQ(list.RemoveAt(1), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list.RemoveFirst(), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"c"}));
}

TEST(CCPtrList, ReplaceAt) {
    CopyList list;
    list.Add(A);
    list.Add(B);
    list.Add(C);
    EXPECT_EQ(list.ReplaceAt(1, D), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "d", "c"}));
    EXPECT_EQ(list.destroyed, (std::vector<std::string>{"b"}));
    // Index 2 is the last item, so this covers replacement at the tail, where the length must stay
    // at three.
    EXPECT_EQ(list.ReplaceAt(2, E), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "d", "e"}));
    // Beyond the end there is nothing behind to remove: the item is added.
    EXPECT_EQ(list.ReplaceAt(7, A), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "d", "e", "a"}));
}

TEST(CCPtrList, OwningListKeepsCopiesAndDestroysLastToFirst) {
    char text[] = "x";
    std::vector<std::string> destroyed;
    {
        CopyList list;
        list.Add(text);
        // Changing the caller's buffer after Add shows who owns the text: the first item must stay
        // "x" while the next Add picks up "y".
        text[0] = 'y';
        list.Add(text);
        EXPECT_NE(list.GetAt(0), text);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"x", "y"}));
        list.Add(A);
        EXPECT_EQ(list.RemoveAll(), 0);
        // Saved before the list's destructor runs, so the order checked below comes from the
        // explicit RemoveAll alone.
        destroyed = list.destroyed;
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"a", "y", "x"}));
}

TEST(CCPtrList, FailedCopyIsStickyButRemovalStillWorks) {
    CopyList list;
    ASSERT_EQ(list.Add(A), 0);
    list.failCreate = true;
    EXPECT_EQ(list.Add(B), 1);
    EXPECT_EQ(list.GetLastError(), 1);
    EXPECT_EQ(list.Length(), 1);

    list.failCreate = false;  // even a working copy is not tried again
    int before = list.creates;
    EXPECT_EQ(list.Add(C), 1);
    EXPECT_EQ(list.InsertAt(0, C), 1);
    EXPECT_EQ(list.creates, before);
    // The sticky error hides items that are still there: Length was 1 above, yet GetAt gives null.
    EXPECT_EQ(list.GetAt(0), nullptr);

    CCListIterator iterator(&list);
    EXPECT_EQ(iterator.GetLastError(), 1);
    // -2 marks an iterator that took over the list's failure; on a sound list a new one starts at
    // -1.
    EXPECT_EQ(iterator.GetPosition(), -2);
    EXPECT_EQ(iterator.Next(), nullptr);

    // Removal has to ignore the sticky error, otherwise a failed owning list could never free the
    // copies it made earlier.
    EXPECT_EQ(list.RemoveAt(0), 0);
    EXPECT_EQ(list.Length(), 0);
    EXPECT_EQ(list.RemoveAll(), 0);
}

TEST(CCPtrList, AssignmentCopiesThroughTargetsCreateItem) {
    CopyList source(2);
    source.Add(A);
    source.Add(B);
    // The slot counts 2 and 7 differ on purpose: had the target kept its own table, the third
    // iterator below would be accepted.
    CopyList target(7);
    target.Add(C);
    target = source;
    EXPECT_EQ(Items(target), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(target.GetAt(0), source.GetAt(0));
    EXPECT_EQ(target.destroyed, (std::vector<std::string>{"c"}));
    EXPECT_TRUE(target.IsValid());
    EXPECT_TRUE(source.IsValid());

    // The target takes the source's iterator table: 2 slots.
    CCListIterator one(&target), two(&target), three(&target);
    EXPECT_EQ(one.GetLastError(), 0);
    EXPECT_EQ(two.GetLastError(), 0);
    EXPECT_EQ(three.GetLastError(), 5);
}

TEST(CCPtrList, AssignmentBetweenFailedAndSoundListsOnlyMovesTheCode) {
    CopyList failed;
    failed.Add(A);
    failed.failCreate = true;
    failed.Add(B);
    ASSERT_EQ(failed.GetLastError(), 1);

    CopyList sound;
    sound.Add(C);
    sound = failed;  // takes the failure, keeps its items
    EXPECT_EQ(sound.GetLastError(), 1);
    EXPECT_EQ(sound.Length(), 1);

    CopyList fresh;
    fresh.Add(D);
    // `fresh` holds "d" while `failed` still holds "a", so the item check below tells a cleared
    // code from a real copy.
    failed = fresh;  // clears the failure, copies nothing
    EXPECT_EQ(failed.GetLastError(), 0);
    EXPECT_EQ(Items(failed), (std::vector<std::string>{"a"}));
}

TEST(CCPtrList, AllocIteratorsReplacesTheTable) {
    CCPtrList list;
    {
        // The inner block ends this iterator before AllocIterators replaces the table.
        CCListIterator refused(&list);
        EXPECT_EQ(refused.GetLastError(), 5);
    }
    EXPECT_EQ(list.AllocIterators(1), 0);
    CCListIterator accepted(&list);
    EXPECT_EQ(accepted.GetLastError(), 0);
}

TEST(CCListIterator, SlotsAreLimitedAndFreedOnDestruction) {
    CCPtrList none;
    CCListIterator onDefault(&none);
    EXPECT_EQ(onDefault.GetLastError(), 5);
    EXPECT_EQ(onDefault.GetList(), nullptr);
    EXPECT_EQ(onDefault.Next(), nullptr);

    CCPtrList list(3);
    list.Add(A);
    // Held by pointer so that it can be destroyed before the two created after it, which frees a
    // slot while the others stay occupied.
    auto first = std::make_unique<CCListIterator>(&list);
    CCListIterator second(&list), third(&list);
    EXPECT_EQ(first->GetLastError(), 0);
    EXPECT_EQ(second.GetLastError(), 0);
    EXPECT_EQ(third.GetLastError(), 0);
    {
        CCListIterator fourth(&list);
        EXPECT_EQ(fourth.GetLastError(), 5);
    }
    first.reset();
    CCListIterator again(&list);
    EXPECT_EQ(again.GetLastError(), 0);
    EXPECT_EQ(again.Next(), A);
}

TEST(CCListIterator, NextHandsOutCopiesAndKeepsReturningNullAtTheEnd) {
    CopyList list;
    list.Add(A);
    list.Add(B);
    std::vector<std::string> seen;
    {
        CCListIterator iterator(&list);
        EXPECT_EQ(iterator.GetPosition(), -1);
        // The iterator owns the copy it hands out and releases it on the following Next or in its
        // destructor, so callers must copy the text if they want to keep it.
        void* item = iterator.Next();
        ASSERT_NE(item, nullptr);
        EXPECT_NE(item, list.GetAt(0));
        seen.emplace_back(static_cast<const char*>(item));
        seen.emplace_back(static_cast<const char*>(iterator.Next()));
        EXPECT_EQ(list.destroyed, (std::vector<std::string>{"a"}));  // previous copy released
        EXPECT_EQ(iterator.Next(), nullptr);
        EXPECT_EQ(iterator.Next(), nullptr);
        // Four calls to Next move the position from -1 to 3 although the list has only two items.
        EXPECT_EQ(iterator.GetPosition(), 3);  // keeps counting past the end
        iterator.Reset();
        EXPECT_STREQ(static_cast<const char*>(iterator.Next()), "a");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.destroyed, (std::vector<std::string>{"a", "b", "a"}));  // last copy freed by the destructor
}

TEST(CCListIterator, RemovalCorrectsOnlyTheIteratorOnTheRemovedItem) {
    struct Row {
        const char* name;
        // Index to remove after the item at triggerIndex was returned;
        // -1 means "the item just returned".
        int triggerIndex;
        int removeIndex;
        std::vector<std::string> visited;
        std::vector<std::string> left;
    };
    // Removing the item just returned moves the iterator back one: at position 0 it goes to -1,
    // and Next then lands on "b", now at index 0. Removing an earlier item does not: after "c" at
    // position 2, removing index 0 leaves b, c, d, e, and Next goes to index 3, "e", passing over
    // "d".
    const Row rows[] = {
        {"remove each item just returned", -1, -1, {"a", "b", "c", "d", "e"}, {}},
        {"remove an earlier item skips one", 2, 0, {"a", "b", "c", "e"}, {"b", "c", "d", "e"}},
        {"remove a later item", 1, 3, {"a", "b", "c", "e"}, {"a", "b", "c", "e"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCPtrList list(1);
        for (char* item : {A, B, C, D, E}) list.Add(item);
        CCListIterator iterator(&list);
        std::vector<std::string> visited;
        while (void* item = iterator.Next()) {
            visited.emplace_back(static_cast<const char*>(item));
            if (row.triggerIndex < 0) {
                ASSERT_EQ(list.RemoveAt(iterator.GetPosition()), 0);
            } else if (iterator.GetPosition() == row.triggerIndex) {
                ASSERT_EQ(list.RemoveAt(row.removeIndex), 0);
            }
        }
        EXPECT_EQ(visited, row.visited);
        EXPECT_EQ(Items(list), row.left);
    }
}

TEST(CCListIterator, AssignmentTakesPositionInASlotOfItsOwn) {
    CCPtrList list(2);
    list.Add(A);
    list.Add(B);
    list.Add(C);
    CCListIterator source(&list);
    source.Next();
    source.Next();
    CCListIterator target(&list);
    target = source;
    EXPECT_EQ(target.GetLastError(), 0);
    EXPECT_EQ(target.GetPosition(), 1);
    EXPECT_EQ(target.Next(), C);
    // Had the two shared one position, the target's Next would have used up "c" and this call
    // would return null.
    EXPECT_EQ(source.Next(), C);

    // Both stay corrected independently by removals.
    list.RemoveAt(2);
    EXPECT_EQ(target.GetPosition(), 1);
    EXPECT_EQ(source.GetPosition(), 1);

    CCPtrList none;
    CCListIterator detached(&none);
    CCListIterator copyOfDetached(&list);  // no slot left: already fails with 5
    EXPECT_EQ(copyOfDetached.GetLastError(), 5);
    CCListIterator unattached;
    // The source's code 5 is taken over by the assignment.
    unattached = detached;
    EXPECT_EQ(unattached.GetLastError(), 5);
}

TEST(CCListIterator, AssignmentFromAnIteratorWithoutListIsAnArgumentError) {
    CCPtrList list(1);
    CCListIterator unattached;  // fields only, no list
    CCListIterator target(&list);
    target = unattached;
    EXPECT_EQ(target.GetLastError(), 2);
}

TEST(CCObject, AssignedObjectStaysValid) {
    CCPtrList a, b;
    a = b;
    EXPECT_TRUE(a.IsValid());
    EXPECT_TRUE(CCIsValid(&a));
    EXPECT_FALSE(CCIsValid(nullptr));
}

TEST(CCSortedList, AddSortedKeepsStrcmpOrder) {
    CCSortedList list(CCCompareStrings, 0);
    char b2[] = "b";
    for (char* item : {B, A, C}) ASSERT_EQ(list.AddSorted(item), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(list.AddSorted(b2), 0);
    EXPECT_EQ(list.GetAt(1), b2);  // before the existing "b"
    EXPECT_EQ(list.GetAt(2), B);
    EXPECT_EQ(list.AddSorted(nullptr), 2);
}

TEST(CCSortedList, EqualItemGoesBeforeTheOneTheSearchMet) {
    CCSortedList list(CCCompareStrings, 0);
    char b1[] = "b", b2[] = "b", b3[] = "b", newB[] = "b";
    // Filled with Add, not AddSorted, so that the three equal items have known places. The middle
    // of indexes 0 to 4 is 2, so the new item goes there and b2 moves to 3.
    for (char* item : {A, b1, b2, b3, C}) list.Add(item);
    ASSERT_EQ(list.AddSorted(newB), 0);
    // The search meets the middle "b" (index 2) first, not the run's start.
    EXPECT_EQ(list.GetAt(2), newB);
    EXPECT_EQ(list.GetAt(1), b1);
}

TEST(CCSortedList, LargeRandomInsertStaysSorted) {
    std::vector<std::string> texts;
    // A fixed seed with wrapping unsigned arithmetic gives the same sequence on every run.
    unsigned seed = 12345;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 1103515245u + 12345u;
        texts.push_back(std::to_string(seed % 1000));
    }
    CCSortedList list(CCCompareStrings, 0);
    // The list stores pointers into `texts`, so the vector must be complete before the first
    // insert; growing it later could move the strings and leave the pointers dangling.
    for (std::string& text : texts) ASSERT_EQ(list.AddSorted(text.data()), 0);
    ASSERT_EQ(list.Length(), 500);
    for (int i = 1; i < list.Length(); ++i) {
        // Equal neighbours are allowed because the texts can repeat. The order is that of text,
        // not of numbers: "10" comes before "9".
        EXPECT_LE(std::strcmp(static_cast<const char*>(list.GetAt(i - 1)), static_cast<const char*>(list.GetAt(i))), 0);
    }
}

TEST(CCSortedList, AssignmentTakesTheCompareFunction) {
    // Without captures the lambda converts to the plain function pointer the list takes.
    auto reverse = [](const void* a, const void* b) { return -CCCompareStrings(a, b); };
    CCSortedList source(reverse, 0);
    source.AddSorted(A);
    source.AddSorted(B);
    CCSortedList target(CCCompareStrings, 0);
    target = source;
    EXPECT_EQ(target.GetCompare(), source.GetCompare());
    // "c" reaches the front only if the insert uses the reversed comparison taken from the source;
    // the target's original one would not put it before "b".
    target.AddSorted(C);
    EXPECT_EQ(Items(target), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(CCCompareStrings, NullComparesEqual) {
    // A null on either side gives 0, so a caller cannot tell it from a real match.
    EXPECT_EQ(CCCompareStrings(nullptr, "a"), 0);
    EXPECT_EQ(CCCompareStrings("a", nullptr), 0);
    EXPECT_LT(CCCompareStrings("a", "b"), 0);
    EXPECT_GT(CCCompareStrings("b", "a"), 0);
    EXPECT_EQ(CCCompareStrings("a", "a"), 0);
}

}  // namespace
