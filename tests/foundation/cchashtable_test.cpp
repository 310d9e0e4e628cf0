#include "foundation/cchashtable.h"

#include <climits>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// elf_hash exactly as the System V ABI prints it ("unsigned long" there is
// 32 bits wide). It stops at the NUL, so it is the reference for keys given
// without their terminator.
uint32_t elf_hash(const unsigned char* name) {
    uint32_t h = 0, g;
    while (*name) {
        h = (h << 4) + *name++;
        if ((g = h & 0xf0000000))
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

uint32_t RefHash(const std::string& text) {
    return elf_hash(reinterpret_cast<const unsigned char*>(text.c_str()));
}

// The ABI's loop run once more over the terminating NUL: the reference for
// keys that include their terminator.
uint32_t RefHashWithNul(const std::string& text) {
    uint32_t h = RefHash(text);
    h = h << 4;
    uint32_t g = h & 0xf0000000;
    if (g) h ^= g >> 24;
    return h & ~g;
}

// A table that stores private int copies and counts what it creates and
// destroys, so ownership faults show as counts (and as leaks under ASan).
class CountingTable : public CCHashTable {
public:
    explicit CountingTable(int buckets = 7, float maxLoad = 0.75f)
        : CCHashTable(buckets, maxLoad) {}
    ~CountingTable() override { RemoveAll(); }

    void* CreateItem(void* value) override {
        int call = calls++;
        if (failCreate || call == failAt) return nullptr;
        ++created;
        return new int(*static_cast<int*>(value));
    }
    void DestroyItem(void* value) override {
        ++destroyed;
        delete static_cast<int*>(value);
    }
    int Live() const { return created - destroyed; }

    bool failCreate = false;  // every copy fails
    int failAt = -1;          // only the copy of this call (from 0) fails
    int calls = 0;
    int created = 0;
    int destroyed = 0;
};

int ValueOf(void* stored) { return stored == nullptr ? -1 : *static_cast<int*>(stored); }

// The bucket counts a table passes through from 7 and from 97.
const std::vector<int> kGrowthFrom7 = {7, 13, 23, 43, 83, 163, 317, 631, 1259, 2503, 5003};
const std::vector<int> kGrowthFrom97 = {97, 193, 383, 761, 1511, 3019, 6037};

// Keys (C strings, no NUL) whose reference hashes fall into distinct
// buckets of a table of n buckets.
std::vector<std::string> KeysInDistinctBuckets(int n, int count) {
    std::vector<std::string> keys;
    std::set<uint32_t> used;
    for (int i = 0; static_cast<int>(keys.size()) < count; ++i) {
        std::string key = "key" + std::to_string(i);
        if (used.insert(RefHash(key) % n).second) keys.push_back(key);
    }
    return keys;
}

// The first count keys whose reference hash modulo n is remainder.
std::vector<std::string> KeysInBucket(int n, uint32_t remainder, int count) {
    std::vector<std::string> keys;
    for (int i = 0; static_cast<int>(keys.size()) < count; ++i) {
        std::string key = "key" + std::to_string(i);
        if (RefHash(key) % n == remainder) keys.push_back(key);
    }
    return keys;
}

// ---------------------------------------------------------------------------
// Hash and prime functions

TEST(CCHashBytesTest, MatchesTheAbiReference) {
    const std::vector<std::string> texts = {
        "",
        "a",
        "abc",
        "printf",
        "_GLOBAL_OFFSET_TABLE_",       // long enough to fold the top nibble many times
        "__libc_start_main@GLIBC_2.34",
        "zqokiv.db",
        "Software\\ZQ\\Ondara\\CurrentVersion",
        "\xc3\xa4\xc3\xb6\xc3\xbc",    // UTF-8: bytes above 0x7f count as unsigned
        "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7",
        std::string(300, 'x'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        int length = static_cast<int>(text.size());
        EXPECT_EQ(CCHashBytes(text.c_str(), length), RefHash(text));
        EXPECT_EQ(CCHashBytes(text.c_str(), length + 1), RefHashWithNul(text));
        EXPECT_LT(CCHashBytes(text.c_str(), length), 1u << 28);
    }
}

TEST(CCHashBytesTest, KnownValuesAndNullBytes) {
    EXPECT_EQ(CCHashBytes("abc", 3), 0x6783u);
    EXPECT_EQ(CCHashBytes("abc", 4), 0x67830u);  // the string-map key, NUL included
    EXPECT_EQ(CCHashBytes(nullptr, 5), 0u);
    EXPECT_EQ(CCHashBytes("abc", 0), 0u);
    // Bytes behind a NUL still count: keys are byte strings.
    EXPECT_NE(CCHashBytes("a\0b", 3), CCHashBytes("a\0c", 3));
}

TEST(CCPrimeTest, LargestPrime) {
    struct Row {
        const char* name;
        int n;
        int expected;
    };
    const Row rows[] = {
        {"negative is itself", -5, -5}, {"zero", 0, 0},         {"one", 1, 1},
        {"two", 2, 2},                  {"three", 3, 3},        {"four", 4, 3},
        {"fourteen", 14, 13},           {"hundred", 100, 97},   {"prime 7919", 7919, 7919},
        {"above 7919", 7920, 7919},     {"6038", 6038, 6037},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CCLargestPrime(row.n), row.expected);
    }
}

TEST(CCPrimeTest, NextPrime) {
    struct Row {
        const char* name;
        int start;
        int floor;
        int expected;
    };
    const Row rows[] = {
        {"growth of 7", 14, 7, 13},
        {"growth of 97", 194, 97, 193},
        {"growth of 1", 2, 1, 2},
        {"compact of 0 entries", 0, 0, 1},
        {"compact of 4 entries", 2, 2, 3},
        {"compact of 20 entries", 10, 10, 11},
        {"steps by a tenth", 100, 100, 109},  // 100 -> 110: largest prime 109
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CCNextPrime(row.start, row.floor), row.expected);
    }
}

TEST(CCPrimeTest, GrowthSequencesDoubleToAPrime) {
    for (const auto* sequence : {&kGrowthFrom7, &kGrowthFrom97}) {
        for (size_t i = 0; i + 1 < sequence->size(); ++i) {
            int n = (*sequence)[i];
            SCOPED_TRACE(n);
            EXPECT_EQ(CCNextPrime(2 * n, n), (*sequence)[i + 1]);
        }
    }
}

TEST(CCKeyTest, CompareAndEqual) {
    CCHashKey a{}, b{}, c{};
    std::strcpy(a.area.bytes, "abc");
    a.length = 3;
    std::strcpy(b.area.bytes, "abd");
    b.length = 3;
    std::strcpy(c.area.bytes, "abc");
    c.length = 4;  // same text with its NUL: another key
    EXPECT_LT(CCCompareKeys(&a, &b), 0);
    EXPECT_GT(CCCompareKeys(&b, &a), 0);
    EXPECT_EQ(CCCompareKeys(&a, nullptr), 0);
    EXPECT_EQ(CCCompareKeys(nullptr, &a), 0);
    EXPECT_TRUE(CCKeysEqual(a, a));
    EXPECT_FALSE(CCKeysEqual(a, b));
    EXPECT_FALSE(CCKeysEqual(a, c));
}

// ---------------------------------------------------------------------------
// Bucket counts and growth

// After every Add the bucket count and the used buckets must be those of a
// model driven by the reference hash: grow to the next prime of the sequence
// while three quarters or more of the buckets are in use.
TEST(CCHashTableGrowthTest, BucketCountsFollowTheReferenceHash) {
    for (const auto* sequence : {&kGrowthFrom7, &kGrowthFrom97}) {
        SCOPED_TRACE(sequence->front());
        CCHashTable table(sequence->front(), 0.75f);
        size_t step = 0;
        int n = (*sequence)[step];
        std::vector<std::string> keys;
        std::vector<int> perBucket(n, 0);
        int used = 0;
        static int dummy = 1;

        for (int i = 0; i < 20000 && step + 1 < sequence->size(); ++i) {
            std::string key = "key" + std::to_string(i);
            ASSERT_EQ(table.Add(&dummy, key.c_str()), CBR_OK);
            keys.push_back(key);
            if (perBucket[RefHash(key) % n]++ == 0) ++used;
            while (static_cast<float>(used) / static_cast<float>(n) >= 0.75f) {
                ASSERT_LT(step + 1, sequence->size());
                n = (*sequence)[++step];
                perBucket.assign(n, 0);
                used = 0;
                for (const std::string& k : keys) {
                    if (perBucket[RefHash(k) % n]++ == 0) ++used;
                }
            }
            ASSERT_EQ(table.GetBucketCount(), n) << "after adding " << key;
            ASSERT_EQ(table.GetUsedBuckets(), used) << "after adding " << key;
        }
        EXPECT_EQ(table.GetBucketCount(), sequence->back());
        EXPECT_EQ(table.Count(), static_cast<int>(keys.size()));

        // Every entry sits in the bucket of its reference hash.
        for (int b = 0; b < table.GetBucketCount(); ++b) {
            const CCHashBucket* bucket = table.GetBucket(b);
            for (int e = 0; e < bucket->GetCount(); ++e) {
                ASSERT_EQ(RefHash(bucket->EntryAt(e)->key.Bytes()) % table.GetBucketCount(),
                          static_cast<uint32_t>(b));
            }
        }
        for (const std::string& key : keys) ASSERT_EQ(table.Lookup(key.c_str()), &dummy);
    }
}

TEST(CCHashTableGrowthTest, SixthUsedBucketOfSevenGrowsTo13) {
    CCHashTable table(7, 0.75f);
    static int dummy = 1;
    std::vector<std::string> keys = KeysInDistinctBuckets(7, 6);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(table.Add(&dummy, keys[i].c_str()), CBR_OK);
    EXPECT_EQ(table.GetBucketCount(), 7);
    EXPECT_EQ(table.GetUsedBuckets(), 5);
    ASSERT_EQ(table.Add(&dummy, keys[5].c_str()), CBR_OK);
    EXPECT_EQ(table.GetBucketCount(), 13);
}

// The bucket count is used as given, prime or not; a load of exactly the
// max load grows.
TEST(CCHashTableGrowthTest, GrowsAtExactlyTheMaxLoad) {
    CCHashTable table(4, 0.75f);
    static int dummy = 1;
    std::vector<std::string> keys = KeysInDistinctBuckets(4, 3);
    table.Add(&dummy, keys[0].c_str());
    table.Add(&dummy, keys[1].c_str());
    EXPECT_EQ(table.GetBucketCount(), 4);
    table.Add(&dummy, keys[2].c_str());  // 3 of 4 used
    EXPECT_EQ(table.GetBucketCount(), 7);  // CCNextPrime(8, 4)
}

TEST(CCHashTableGrowthTest, RemoveAllKeepsTheBucketCount) {
    CCHashTable table(7, 0.75f);
    static int dummy = 1;
    for (const std::string& key : KeysInDistinctBuckets(7, 6)) table.Add(&dummy, key.c_str());
    ASSERT_EQ(table.GetBucketCount(), 13);

    EXPECT_EQ(table.RemoveAll(), CBR_OK);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.GetUsedBuckets(), 0);
    EXPECT_EQ(table.GetBucketCount(), 13);

    // The next growth needs ten used buckets of 13 again.
    std::vector<std::string> keys = KeysInDistinctBuckets(13, 10);
    for (int i = 0; i < 9; ++i) table.Add(&dummy, keys[i].c_str());
    EXPECT_EQ(table.GetBucketCount(), 13);
    table.Add(&dummy, keys[9].c_str());
    EXPECT_EQ(table.GetBucketCount(), 23);
}

TEST(CCHashTableGrowthTest, ZeroBucketsIsOne) {
    CCHashTable table(0, 0.75f);
    EXPECT_EQ(table.GetBucketCount(), 1);
    static int dummy = 1;
    ASSERT_EQ(table.Add(&dummy, "a"), CBR_OK);
    // One of one bucket used: grows to the largest prime not above 2.
    EXPECT_EQ(table.GetBucketCount(), 2);
}

TEST(CCHashTableGrowthTest, NonPositiveMaxLoadIsRefused) {
    CCHashTable table(7, 0.0f);
    EXPECT_EQ(table.GetLastError(), CBR_INVALID_ARGUMENT);
    static int dummy = 1;
    EXPECT_EQ(table.Add(&dummy, "a"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(table.Count(), 0);
}

// A bucket grows by 1.1 with at least one slot per step: with a single
// bucket that never grows (max load 5), its capacity after k entries is the
// first capacity of that sequence that holds k.
TEST(CCHashTableGrowthTest, BucketCapacityGrowsByATenth) {
    const int capacities[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                              16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 42, 46, 50};
    CCHashTable table(1, 5.0f);
    static int dummy = 1;
    for (int k = 1; k <= 50; ++k) {
        ASSERT_EQ(table.Add(&dummy, ("key" + std::to_string(k)).c_str()), CBR_OK);
        int expected = 0;
        for (int c : capacities) {
            if (c >= k) {
                expected = c;
                break;
            }
        }
        ASSERT_EQ(table.GetBucketCount(), 1);
        ASSERT_EQ(table.GetBucket(0)->GetCapacity(), expected) << "after " << k << " entries";
    }
}

// ---------------------------------------------------------------------------
// Operations and their codes

TEST(CCHashTableTest, AddSetRemoveCodes) {
    CountingTable table;
    int one = 1, two = 2;
    ASSERT_EQ(table.Add(&one, "k"), CBR_OK);

    EXPECT_EQ(table.Add(&two, "k"), CBR_ALREADY_EXISTS);
    EXPECT_EQ(ValueOf(table.Lookup("k")), 1);  // the old value stays
    EXPECT_EQ(table.Live(), 1);                // the rejected copy is gone again
    EXPECT_EQ(table.GetLastError(), CBR_OK);

    EXPECT_EQ(table.Set(&two, "k"), CBR_OK);
    EXPECT_EQ(ValueOf(table.Lookup("k")), 2);
    EXPECT_EQ(table.Live(), 1);  // the old value was destroyed
    EXPECT_EQ(table.Count(), 1);

    EXPECT_EQ(table.Set(&one, "new"), CBR_OK);  // Set also adds
    EXPECT_EQ(table.Count(), 2);

    EXPECT_EQ(table.Remove("absent"), CBR_NOT_FOUND);
    EXPECT_EQ(table.Remove("k"), CBR_OK);
    EXPECT_EQ(table.Lookup("k"), nullptr);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.Live(), 1);
}

TEST(CCHashTableTest, InvalidArgumentsLeaveTheLastErrorAlone) {
    CountingTable table;
    int one = 1;
    table.Add(&one, "present");
    struct Row {
        const char* name;
        int rc;
    };
    const Row rows[] = {
        {"Add null value", table.Add(nullptr, "k")},
        {"Add null key", table.Add(&one, nullptr, 3)},
        {"Add null text", table.Add(&one, static_cast<const char*>(nullptr))},
        {"Add length 0", table.Add(&one, "k", 0)},
        {"Add negative length", table.Add(&one, "k", -1)},
        {"Add empty text", table.Add(&one, "")},
        {"Set null value", table.Set(nullptr, "present")},
        {"Set null key", table.Set(&one, nullptr, 3)},
        {"Set length 0", table.Set(&one, "present", 0)},
        {"Remove null key", table.Remove(nullptr, 3)},
        {"Remove null text", table.Remove(static_cast<const char*>(nullptr))},
        {"Remove length 0", table.Remove("present", 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.rc, CBR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(table.Lookup(nullptr, 3), nullptr);
    EXPECT_EQ(table.Lookup(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(table.Lookup("present", 0), nullptr);
    EXPECT_EQ(table.GetLastError(), CBR_OK);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.Live(), 1);
}

// Keys below 16 bytes live in the record, longer ones in a block: both kinds,
// and keys with bytes behind a NUL, go through every operation alike.
TEST(CCHashTableTest, ShortAndLongKeys) {
    struct Row {
        const char* name;
        std::string key;
    };
    const Row rows[] = {
        {"1 byte", "a"},
        {"15 bytes", std::string(15, 'k')},
        {"16 bytes", std::string(16, 'k')},
        {"17 bytes", std::string(17, 'k')},
        {"embedded NUL, short", std::string("ab\0cd", 5)},
        {"embedded NUL, long", std::string("0123456789\0abcdefghij", 21)},
        {"400 bytes", std::string(400, 'z')},
    };
    for (bool borrowed : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (borrowed ? ", borrowed" : ", copied"));
            CountingTable table;
            int value = 42;
            int length = static_cast<int>(row.key.size());
            ASSERT_EQ(table.Add(&value, row.key.data(), length), CBR_OK);
            // A prefix of the key and the key with one more byte are other keys.
            EXPECT_EQ(table.Lookup(row.key.data(), length - 1), nullptr);
            std::string longer = row.key + 'x';
            EXPECT_EQ(table.Lookup(longer.data(), length + 1), nullptr);
            EXPECT_EQ(ValueOf(table.Lookup(row.key.data(), length)), 42);

            CCHashKey record;
            ASSERT_EQ(table.GetKeys(&record, 1, borrowed), CBR_OK);
            EXPECT_EQ(record.length, length);
            EXPECT_EQ(std::string(record.Bytes(), record.length), row.key);
            EXPECT_EQ(record.Bytes()[length], '\0');
            if (!borrowed) CCReleaseHashKey(&record);

            EXPECT_EQ(table.Remove(row.key.data(), length), CBR_OK);
            EXPECT_EQ(table.Count(), 0);
            EXPECT_EQ(table.Live(), 0);
        }
    }
}

TEST(CCHashTableTest, CStringCallsLeaveTheNulOut) {
    CCHashTable table(97, 0.75f);
    static int dummy = 1;
    ASSERT_EQ(table.Add(&dummy, "abc"), CBR_OK);
    EXPECT_EQ(table.Lookup("abc", 3), &dummy);
    EXPECT_EQ(table.Lookup("abc", 4), nullptr);
    EXPECT_EQ(table.BucketOf("abc", 3), 0x6783 % 97);
    EXPECT_EQ(table.BucketOf("abc", 4), 94);
    EXPECT_EQ(table.GetBucket(0x6783 % 97)->GetCount(), 1);
}

TEST(CCHashTableTest, GetKeysChecksTheCount) {
    CCHashTable table(7, 0.75f);
    static int dummy = 1;
    for (const char* key : {"a", "b", "c"}) table.Add(&dummy, key);
    CCHashKey records[4];
    EXPECT_EQ(table.GetKeys(records, 2, false), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(table.GetKeys(records, 4, false), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(table.GetKeys(records, 0, false), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(table.GetKeys(nullptr, 3, false), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(table.GetLastError(), CBR_OK);

    ASSERT_EQ(table.GetKeys(records, 3, false), CBR_OK);
    std::set<std::string> keys;
    for (int i = 0; i < 3; ++i) keys.insert(std::string(records[i].Bytes(), records[i].length));
    EXPECT_EQ(keys, (std::set<std::string>{"a", "b", "c"}));
}

// A failed copy sets the last error; from then on the table refuses work with
// that code, but RemoveAll still releases everything.
TEST(CCHashTableTest, FailedCopyMakesTheTableRefuseWork) {
    CountingTable table;
    int one = 1;
    table.Add(&one, "kept");
    table.failCreate = true;
    EXPECT_EQ(table.Add(&one, "new"), CBR_NO_MEMORY);
    EXPECT_EQ(table.GetLastError(), CBR_NO_MEMORY);
    EXPECT_EQ(table.Count(), 1);
    table.failCreate = false;

    CCHashKey record;
    EXPECT_EQ(table.Add(&one, "other"), CBR_NO_MEMORY);
    EXPECT_EQ(table.Set(&one, "kept"), CBR_NO_MEMORY);
    EXPECT_EQ(table.Remove("kept"), CBR_NO_MEMORY);
    EXPECT_EQ(table.Lookup("kept"), nullptr);
    EXPECT_EQ(table.GetKeys(&record, 1, true), CBR_NO_MEMORY);
    EXPECT_EQ(table.Count(), 1);

    CCHashIterator it(&table, CCHI_VALUES);
    EXPECT_EQ(it.GetLastError(), CBR_NO_MEMORY);
    EXPECT_EQ(it.Next(), nullptr);

    EXPECT_EQ(table.RemoveAll(), CBR_OK);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Live(), 0);
}

// Set copies the new value before it removes the old one, so a failed copy
// keeps the old entry.
TEST(CCHashTableTest, FailedSetKeepsTheOldValue) {
    CountingTable table;
    int one = 1, two = 2;
    table.Add(&one, "k");
    table.failCreate = true;
    EXPECT_EQ(table.Set(&two, "k"), CBR_NO_MEMORY);
    table.failCreate = false;
    table.SetLastError(CBR_OK);
    EXPECT_EQ(ValueOf(table.Lookup("k")), 1);
}

// Set given the stored value itself (a table that stores pointers unchanged)
// keeps it.
TEST(CCHashTableTest, SetWithTheStoredValue) {
    CCHashTable table(7, 0.75f);
    int value = 5;
    table.Add(&value, "k");
    EXPECT_EQ(table.Set(table.Lookup("k"), "k"), CBR_OK);
    EXPECT_EQ(table.Lookup("k"), &value);
    EXPECT_EQ(table.Count(), 1);
}

// ---------------------------------------------------------------------------
// Assignment and compaction

TEST(CCHashTableAssignTest, CopiesEntriesThroughTheTargetsCreateItem) {
    CountingTable source(7, 0.75f);
    std::vector<int> values(40);
    for (int i = 0; i < 40; ++i) {
        values[i] = i;
        source.Add(&values[i], ("key" + std::to_string(i)).c_str());
    }
    CountingTable target(97, 0.5f);
    int stale = -7;
    target.Add(&stale, "stale");

    // Assign, not the derived operator=, which would also copy the counters.
    target.Assign(source);
    EXPECT_EQ(target.GetLastError(), CBR_OK);
    EXPECT_EQ(target.Count(), 40);
    EXPECT_EQ(target.GetBucketCount(), source.GetBucketCount());
    EXPECT_EQ(target.GetMaxLoad(), 0.75f);
    EXPECT_EQ(target.Lookup("stale"), nullptr);
    for (int i = 0; i < 40; ++i) {
        std::string key = "key" + std::to_string(i);
        SCOPED_TRACE(key);
        void* copy = target.Lookup(key.c_str());
        EXPECT_EQ(ValueOf(copy), i);
        EXPECT_NE(copy, source.Lookup(key.c_str()));  // a private copy
    }
    EXPECT_EQ(target.Live(), 40);
    EXPECT_TRUE(target.IsValid());

    target.Assign(target);  // self-assignment keeps everything
    EXPECT_EQ(target.Count(), 40);
    EXPECT_EQ(ValueOf(target.Lookup("key7")), 7);
}

TEST(CCHashTableAssignTest, ErrorsPassAndNothingIsCopied) {
    CountingTable failed, sound, target;
    int one = 1;
    sound.Add(&one, "s");
    target.Add(&one, "t");
    failed.SetLastError(CBR_NO_MEMORY);

    target.Assign(failed);  // takes the source's code, keeps its entries
    EXPECT_EQ(target.GetLastError(), CBR_NO_MEMORY);
    EXPECT_EQ(target.Count(), 1);

    target.Assign(sound);  // a sound source clears the failure and copies nothing
    EXPECT_EQ(target.GetLastError(), CBR_OK);
    EXPECT_EQ(target.Count(), 1);
    EXPECT_EQ(ValueOf(target.Lookup("t")), 1);
    EXPECT_EQ(target.Lookup("s"), nullptr);
}

// A table whose buckets could not be allocated (far more than the machine
// has) must not be cleared into use without them by an assignment.
TEST(CCHashTableAssignTest, TableWithoutBucketsGetsThemBeforeItsFailureClears) {
    CCHashTable huge(INT_MAX, 0.75f);
    if (huge.GetLastError() != CBR_NO_MEMORY) GTEST_SKIP() << "the allocator granted the buckets";
    CCHashTable sound(7, 0.75f);
    huge.Assign(sound);
    EXPECT_EQ(huge.GetLastError(), CBR_OK);
    int one = 1;
    EXPECT_EQ(huge.Add(&one, "k"), CBR_OK);
    EXPECT_EQ(huge.Lookup("k"), &one);
}

TEST(CCHashTableAssignTest, FailedCopySkipsTheRestOfThatBucket) {
    // Two buckets that never grow, two entries in each.
    CountingTable source(2, 5.0f);
    int values[4] = {1, 2, 3, 4};
    std::vector<std::string> first = KeysInBucket(2, 0, 2);
    std::vector<std::string> second = KeysInBucket(2, 1, 2);
    source.Add(&values[0], first[0].c_str());
    source.Add(&values[1], first[1].c_str());
    source.Add(&values[2], second[0].c_str());
    source.Add(&values[3], second[1].c_str());

    CountingTable target;
    target.failAt = 0;  // the first entry of bucket 0
    target.Assign(source);
    EXPECT_EQ(target.GetLastError(), CBR_NO_MEMORY);
    EXPECT_EQ(target.Count(), 2);
    EXPECT_EQ(target.calls, 3);  // bucket 0 stopped after its failed copy
    target.SetLastError(CBR_OK);
    EXPECT_EQ(target.Lookup(first[0].c_str()), nullptr);
    EXPECT_EQ(target.Lookup(first[1].c_str()), nullptr);
    EXPECT_EQ(ValueOf(target.Lookup(second[0].c_str())), 3);
    EXPECT_EQ(ValueOf(target.Lookup(second[1].c_str())), 4);
    EXPECT_EQ(target.Live(), 2);
}

TEST(CCHashTableCompactTest, ShrinksToAPrimeNearHalfTheEntries) {
    CCHashTable table(7, 0.75f);
    static int dummy = 1;
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) {
        keys.push_back("key" + std::to_string(i));
        table.Add(&dummy, keys.back().c_str());
    }
    ASSERT_GT(table.GetBucketCount(), 7);
    for (int i = 4; i < 30; ++i) table.Remove(keys[i].c_str());

    // Four entries: CCNextPrime(2, 2) is 3.
    EXPECT_EQ(table.Compact(), CBR_OK);
    EXPECT_EQ(table.GetBucketCount(), 3);
    EXPECT_EQ(table.GetMaxLoad(), 0.75f);  // restored after the move
    EXPECT_EQ(table.Count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table.Lookup(keys[i].c_str()), &dummy);
}

TEST(CCHashTableCompactTest, LeavesATableAloneWhenHalfTheEntriesNeedMore) {
    static int dummy = 1;
    CCHashTable table(7, 5.0f);  // never grows
    for (int i = 0; i < 20; ++i) table.Add(&dummy, ("x" + std::to_string(i)).c_str());
    // Twenty entries ask for 11 buckets, which is not below 7.
    EXPECT_EQ(table.Compact(), CBR_OK);
    EXPECT_EQ(table.GetBucketCount(), 7);
}

TEST(CCHashTableCompactTest, CompactedTableAboveItsMaxLoadGrowsOnTheNextAdd) {
    static int dummy = 1;
    // All five keys fall into bucket 0 of 5; the first three fill the three
    // buckets of 3.
    std::vector<std::string> keys;
    for (uint32_t r = 0; r < 3; ++r) {
        for (int i = 0;; ++i) {
            std::string key = "key" + std::to_string(i);
            if (RefHash(key) % 15 == r * 5) {
                keys.push_back(key);
                break;
            }
        }
    }
    for (const std::string& key : KeysInBucket(15, 0, 3)) {
        if (key != keys[0]) keys.push_back(key);
    }
    ASSERT_EQ(keys.size(), 5u);

    CCHashTable table(23, 0.75f);
    for (int i = 0; i < 4; ++i) table.Add(&dummy, keys[i].c_str());
    ASSERT_EQ(table.Compact(), CBR_OK);  // CCNextPrime(2, 2) is 3
    ASSERT_EQ(table.GetBucketCount(), 3);
    ASSERT_EQ(table.GetUsedBuckets(), 3);

    // Fuller than its max load: compacting again changes nothing.
    EXPECT_EQ(table.Compact(), CBR_OK);
    EXPECT_EQ(table.GetBucketCount(), 3);

    table.Add(&dummy, keys[4].c_str());
    EXPECT_EQ(table.GetBucketCount(), 5);  // CCNextPrime(6, 3)
    EXPECT_EQ(table.GetUsedBuckets(), 1);
    for (const std::string& key : keys) EXPECT_EQ(table.Lookup(key.c_str()), &dummy);
}

// ---------------------------------------------------------------------------
// Iterators

class HashIteratorTest : public ::testing::Test {
protected:
    HashIteratorTest() {
        for (int i = 0; i < 3; ++i) table.Add(&values[i], names[i]);
    }
    // The keys handed out in key mode, in order.
    static std::vector<std::string> DrainKeys(CCHashIterator& it) {
        std::vector<std::string> keys;
        int length = -1;
        while (const char* key = it.NextKey(&length)) keys.emplace_back(key, length);
        return keys;
    }
    static std::vector<int> DrainValues(CCHashIterator& it) {
        std::vector<int> out;
        while (void* value = it.Next()) out.push_back(ValueOf(value));
        return out;
    }

    CountingTable table;
    int values[3] = {2, 1, 3};
    const char* names[3] = {"b", "a", "c"};
};

TEST_F(HashIteratorTest, MapIteratorGivesValuesInKeyOrder) {
    CCMapIterator it(&table, CCHI_VALUES);
    EXPECT_EQ(DrainValues(it), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(it.NextValue(), nullptr);
}

TEST_F(HashIteratorTest, EntriesRemovedAfterTheSnapshotAreSkipped) {
    CCMapIterator it(&table, CCHI_VALUES);
    table.Remove("b");
    int late = 9;
    table.Add(&late, "aa");  // added after the snapshot: never visited
    EXPECT_EQ(DrainValues(it), (std::vector<int>{1, 3}));
}

TEST_F(HashIteratorTest, RemovingTheCurrentEntryWhileIterating) {
    CCMapIterator it(&table, CCHI_VALUES);
    std::vector<int> seen;
    while (void* value = it.NextValue()) {
        seen.push_back(ValueOf(value));
        std::string key(1, static_cast<char>('a' + ValueOf(value) - 1));  // 1 is a, 2 b, 3 c
        EXPECT_EQ(table.Remove(key.c_str()), CBR_OK);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(table.Count(), 0);
}

TEST_F(HashIteratorTest, CopyingValueModeOwnsOneCopyAtATime) {
    int before = table.Live();
    {
        CCMapIterator it(&table, CCHI_VALUES);
        void* first = it.NextValue();
        EXPECT_NE(first, table.Lookup("a"));  // a copy, not the stored value
        EXPECT_EQ(table.Live(), before + 1);
        it.NextValue();
        EXPECT_EQ(table.Live(), before + 1);  // the previous copy was released
    }
    EXPECT_EQ(table.Live(), before);  // and the last one with the iterator
}

// A value that cannot be copied gives null for that step only: the iterator
// keeps no error of its own and the next call goes on with the next key.
TEST_F(HashIteratorTest, FailedValueCopySkipsOnlyThatValue) {
    CCMapIterator it(&table, CCHI_VALUES);
    table.failAt = table.calls + 1;  // the copy of b's value
    EXPECT_EQ(ValueOf(it.NextValue()), 1);
    EXPECT_EQ(it.NextValue(), nullptr);
    EXPECT_EQ(it.GetLastError(), CBR_OK);
    EXPECT_EQ(ValueOf(it.NextValue()), 3);
    EXPECT_EQ(it.NextValue(), nullptr);
    EXPECT_EQ(table.GetLastError(), CBR_OK);
}

TEST_F(HashIteratorTest, BorrowingValueModeHandsOutStoredValues) {
    CCMapIterator it(&table, CCHI_VALUES | CCHI_BORROW);
    int created = table.created;
    EXPECT_EQ(it.NextValue(), table.Lookup("a"));
    EXPECT_EQ(it.NextValue(), table.Lookup("b"));
    EXPECT_EQ(table.created, created);
}

TEST_F(HashIteratorTest, KeyModeHandsOutRecordsEvenOfRemovedKeys) {
    for (int mode : std::vector<int>{CCHI_KEYS, CCHI_KEYS | CCHI_BORROW, CCHI_KEYS | CCHI_VALUES}) {
        SCOPED_TRACE(mode);
        CCMapIterator it(&table, mode);
        if (!(mode & CCHI_BORROW)) table.Remove("b");
        EXPECT_EQ(DrainKeys(it), (std::vector<std::string>{"a", "b", "c"}));
        it.Reset();
        auto* record = static_cast<CCHashKey*>(it.Next());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::string(record->Bytes()), "a");
        EXPECT_EQ(std::string(it.NextKey()), "b");
        if (!(mode & CCHI_BORROW)) table.Add(&values[0], "b");
    }
}

TEST_F(HashIteratorTest, ResetStartsAgain) {
    CCMapIterator it(&table, CCHI_VALUES);
    DrainValues(it);
    it.Reset();
    EXPECT_EQ(DrainValues(it), (std::vector<int>{1, 2, 3}));
}

TEST_F(HashIteratorTest, WrongModeGivesNothing) {
    CCHashIterator none(&table, 0);
    EXPECT_EQ(none.Next(), nullptr);
    CCHashIterator borrowOnly(&table, CCHI_BORROW);
    EXPECT_EQ(borrowOnly.Next(), nullptr);
    CCHashIterator values(&table, CCHI_VALUES);
    EXPECT_EQ(values.NextKey(nullptr), nullptr);
}

TEST_F(HashIteratorTest, PlainIteratorVisitsEveryEntryOnce) {
    CCHashIterator it(&table, CCHI_VALUES | CCHI_BORROW);
    std::vector<int> seen = DrainValues(it);
    std::multiset<int> got(seen.begin(), seen.end());
    EXPECT_EQ(got, (std::multiset<int>{1, 2, 3}));
}

int ReverseKeys(const void* a, const void* b) { return -CCCompareKeys(a, b); }

TEST_F(HashIteratorTest, SortedIteratorUsesItsCompareFunction) {
    CCSortedHashIterator reverse(&table, CCHI_KEYS, ReverseKeys);
    EXPECT_EQ(DrainKeys(reverse), (std::vector<std::string>{"c", "b", "a"}));
    CCSortedHashIterator byDefault(&table, CCHI_KEYS, nullptr);
    EXPECT_EQ(DrainKeys(byDefault), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(HashIteratorEmptyTest, EmptyTableOrNoTableGivesNullAtOnce) {
    CCHashTable table(7, 0.75f);
    const std::vector<int> modes = {CCHI_KEYS, CCHI_VALUES, CCHI_VALUES | CCHI_BORROW,
                                    CCHI_KEYS | CCHI_BORROW};
    for (int mode : modes) {
        SCOPED_TRACE(mode);
        CCMapIterator it(&table, mode);
        EXPECT_EQ(it.Next(), nullptr);
        EXPECT_EQ(it.NextKey(), nullptr);
        it.Reset();
        EXPECT_EQ(it.Next(), nullptr);
        EXPECT_EQ(it.GetLastError(), CBR_OK);
    }
    CCHashIterator orphan(nullptr, CCHI_VALUES);
    EXPECT_EQ(orphan.Next(), nullptr);
    EXPECT_EQ(orphan.GetLastError(), CBR_INVALID_ARGUMENT);
}

// A copying iterator's snapshot survives the table's long keys being freed.
TEST(HashIteratorKeysTest, CopiedLongKeysOutliveTheEntries) {
    CCHashTable table(7, 0.75f);
    static int dummy = 1;
    std::string longKey(40, 'L');
    table.Add(&dummy, longKey.c_str());
    table.Add(&dummy, "short");
    CCMapIterator it(&table, CCHI_KEYS);
    table.RemoveAll();
    int length = 0;
    EXPECT_EQ(std::string(it.NextKey(&length)), longKey);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(std::string(it.NextKey(&length)), "short");
    EXPECT_EQ(it.NextKey(&length), nullptr);
}

}  // namespace

// The test above asks for more memory than the machine has and relies on
// the allocator answering null, as the system's nothrow allocations expect;
// under AddressSanitizer that must be allowed for this program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
