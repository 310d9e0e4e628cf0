/*
 * Exercises an array of fixed-size elements that are passed by address and copied into its own
 * storage. One helper records how the capacity grows during appends, the other reads the elements
 * back as ints so that a test can compare whole contents after inserts, removals, swaps, resizes
 * and assignment. The status codes are part of what is checked: 0 for success, 2 for a bad
 * argument to an insert or swap, and 3 for removing an element that is not there.
 */
#include "foundation/ccdynarray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Capacities observed after each append, starting from an empty array.
std::vector<int> CapacitiesWhileAppending(int initial, float growth, int appends) {
    CCDynArray array(sizeof(int), initial, growth);
    std::vector<int> seen;
    for (int i = 0; i < appends; ++i) {
        EXPECT_EQ(array.InsertAt(i, &i), 0);
        // Only changes are recorded, so seventeen appends with doubling give six entries.
        if (seen.empty() || seen.back() != array.GetCapacity()) seen.push_back(array.GetCapacity());
    }
    return seen;
}

// The cast is valid only while the array's element size is that of an int.
std::vector<int> Contents(const CCDynArray& array) {
    std::vector<int> out;
    for (int i = 0; i < array.GetCount(); ++i) out.push_back(*static_cast<int*>(array.GetAt(i)));
    return out;
}

TEST(CCDynArray, GrowthSequenceIsComputedInSinglePrecision) {
    struct Row {
        const char* name;
        int initial;
        float growth;
        int appends;
        std::vector<int> capacities;
    };
    // A full array grows to its capacity times the factor with the fraction dropped, but by at
    // least one slot. With 1.1 a capacity of 19 gives 20.9 and becomes 20, 20 becomes 22, and 1
    // becomes 2 because 1.1 would drop back to 1. The same minimum gets an array started from
    // capacity zero.
    const Row rows[] = {
        {"doubling", 1, 2.0f, 17, {1, 2, 4, 8, 16, 32}},
        {"hash buckets", 1, 1.1f, 50,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39,
          42, 46, 50}},
        {"initial capacity zero", 0, 2.0f, 3, {1, 2, 4}},
        {"initial capacity kept until full", 5, 2.0f, 6, {5, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CapacitiesWhileAppending(row.initial, row.growth, row.appends), row.capacities);
    }
}

TEST(CCDynArray, InsertPlacesAndAppends) {
    CCDynArray array(sizeof(int), 1, 2.0f);
    int values[] = {10, 20, 30, 15, 5};
    ASSERT_EQ(array.InsertAt(0, &values[0]), 0);
    ASSERT_EQ(array.InsertAt(1, &values[1]), 0);
    ASSERT_EQ(array.InsertAt(100, &values[2]), 0);  // beyond the count appends
    // The contents go from 10, 20, 30 to 10, 15, 20, 30, and the next insert at 0 moves all four
    // up.
    ASSERT_EQ(array.InsertAt(1, &values[3]), 0);
    ASSERT_EQ(array.InsertAt(0, &values[4]), 0);
    EXPECT_EQ(Contents(array), (std::vector<int>{5, 10, 15, 20, 30}));
}

TEST(CCDynArray, RefusesBadArguments) {
    CCDynArray array(sizeof(int), 1, 2.0f);
    int value = 1;
    EXPECT_EQ(array.InsertAt(-1, &value), 2);
    EXPECT_EQ(array.InsertAt(0, nullptr), 2);
    EXPECT_EQ(array.RemoveAt(0), 3);  // no storage yet
    EXPECT_EQ(array.GetAt(0), nullptr);
    EXPECT_EQ(array.GetCount(), 0);
    ASSERT_EQ(array.InsertAt(0, &value), 0);
    // Index 1 equals the count here: an insert may use it to append, but there is no element to
    // remove or read.
    EXPECT_EQ(array.RemoveAt(1), 3);
    EXPECT_EQ(array.RemoveAt(-1), 3);
    EXPECT_EQ(array.GetAt(1), nullptr);
    EXPECT_EQ(array.GetAt(-1), nullptr);
}

TEST(CCDynArray, RemoveClosesTheGapAndNeverShrinks) {
    CCDynArray array(sizeof(int), 1, 2.0f);
    for (int i = 0; i < 5; ++i) array.InsertAt(i, &i);
    ASSERT_EQ(array.GetCapacity(), 8);
    // Removing index 1 from 0, 1, 2, 3, 4 leaves 0, 2, 3, 4, so index 3 below now means the value
    // 4.
    EXPECT_EQ(array.RemoveAt(1), 0);
    EXPECT_EQ(array.RemoveAt(3), 0);  // the last one
    EXPECT_EQ(Contents(array), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(array.GetCapacity(), 8);
    array.Clear();
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetCapacity(), 8);
    int v = 7;
    EXPECT_EQ(array.InsertAt(0, &v), 0);
    EXPECT_EQ(Contents(array), (std::vector<int>{7}));
}

TEST(CCDynArray, SwapUsesSpareSlotGrowingWhenFull) {
    CCDynArray array(sizeof(int), 1, 2.0f);
    for (int i = 0; i < 4; ++i) array.InsertAt(i, &i);
    ASSERT_EQ(array.GetCapacity(), 4);
    // The exchange goes through a free slot behind the elements, so even a swap can change the
    // capacity.
    EXPECT_EQ(array.Swap(0, 3), 0);
    EXPECT_EQ(array.GetCapacity(), 8);  // full: grew for the spare slot
    EXPECT_EQ(Contents(array), (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(array.Swap(1, 1), 0);
    EXPECT_EQ(Contents(array), (std::vector<int>{3, 1, 2, 0}));
    // Index 4 lies within the capacity of 8 but not within the count of 4, and the count decides.
    EXPECT_EQ(array.Swap(0, 4), 2);
    EXPECT_EQ(array.Swap(-1, 0), 2);
}

TEST(CCDynArray, ResizeKeepsContents) {
    CCDynArray array(sizeof(int), 2, 2.0f);
    for (int i = 0; i < 2; ++i) array.InsertAt(i, &i);
    // The capacity becomes exactly the number asked for; the growth factor plays no part.
    ASSERT_TRUE(array.Resize(64));
    EXPECT_EQ(array.GetCapacity(), 64);
    EXPECT_EQ(Contents(array), (std::vector<int>{0, 1}));
}

// A block too small for the elements in use would leave the count pointing
// past the storage.
TEST(CCDynArray, ResizeBelowTheCountIsRefused) {
    CCDynArray array(sizeof(int), 1, 2.0f);
    for (int i = 0; i < 4; ++i) array.InsertAt(i, &i);
    EXPECT_FALSE(array.Resize(2));
    EXPECT_EQ(array.GetCapacity(), 4);
    EXPECT_EQ(Contents(array), (std::vector<int>{0, 1, 2, 3}));
    int four = 4;
    // The refused resize must leave the array usable: this insert finds it full and grows it from
    // 4 to 8, which the resize to 5 then cuts back.
    EXPECT_EQ(array.InsertAt(4, &four), 0);
    EXPECT_EQ(Contents(array), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(array.Resize(5));  // exactly the count still fits
    EXPECT_EQ(Contents(array), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CCDynArray, AssignTakesOverLayoutAndCopies) {
    CCDynArray source(sizeof(int), 3, 1.5f);
    for (int i = 0; i < 4; ++i) source.InsertAt(i, &i);  // capacity 3 -> 4
    ASSERT_EQ(source.GetCapacity(), 4);
    // The target starts with one-byte elements and another growth factor, so the checks below fail
    // if Assign copies the elements without the layout.
    CCDynArray target(sizeof(char), 1, 2.0f);
    char c = 'x';
    target.InsertAt(0, &c);
    target.Assign(source);
    EXPECT_EQ(target.GetCapacity(), 4);
    EXPECT_EQ(Contents(target), (std::vector<int>{0, 1, 2, 3}));
    int five = 5;
    target.InsertAt(4, &five);
    // 4 * 1.5 = 6, whereas the target's own factor of 2 would have given 8.
    EXPECT_EQ(target.GetCapacity(), 6);  // source's growth 1.5 taken over
    EXPECT_EQ(Contents(source), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
