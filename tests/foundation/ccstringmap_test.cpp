/*
 * Checks the string maps, which keep private copies of text values under text keys: first the
 * plain map, then the one that ignores ASCII case. Both are also seen through a CCHashTable
 * reference, where the stored form of the key shows. The plain map counts the terminating NUL as
 * part of the key, while the other stores the key lower-cased and without it. That difference
 * decides whether the empty text can be a key.
 */
#include "foundation/ccstringmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

// elf_hash as the System V ABI prints it, run once more over the
// terminating NUL, since string-map keys include it.
uint32_t RefHashWithNul(const std::string& text) {
    // Unsigned, so that bytes from 0x80 up are added as 128 to 255 and not as negative numbers.
    const auto* name = reinterpret_cast<const unsigned char*>(text.c_str());
    uint32_t h = 0, g;
    // The loop condition reads the byte that was just hashed, so the NUL still goes in as the last
    // one before the loop ends.
    do {
        h = (h << 4) + *name;
        // The top four bits are folded down by 24 and then cleared, so h stays below 2^28 and the
        // next shift by 4 loses nothing.
        if ((g = h & 0xf0000000))
            h ^= g >> 24;
        h &= ~g;
    } while (*name++);
    return h;
}

TEST(CCStringMapTest, SixthUsedBucketOfSevenGrowsTo13) {
    std::vector<std::string> keys;
    std::set<uint32_t> buckets;
    for (int i = 0; keys.size() < 6; ++i) {
        std::string key = "section" + std::to_string(i);
        // insert reports false for a bucket that is already taken, and such a key is skipped. The
        // six keys therefore fill six different buckets.
        if (buckets.insert(RefHashWithNul(key) % 7).second) keys.push_back(key);
    }
    CCStringMap map(7, 0.75f);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(map.Add(keys[i].c_str(), "v"), CBR_OK);
    EXPECT_EQ(map.GetBucketCount(), 7);
    EXPECT_EQ(map.GetUsedBuckets(), 5);
    // 7 * 0.75 is 5.25: five used buckets stay under it and the sixth goes over, so the table
    // grows. The keys must then be found under the new bucket count.
    ASSERT_EQ(map.Add(keys[5].c_str(), "v"), CBR_OK);
    EXPECT_EQ(map.GetBucketCount(), 13);
    for (const std::string& key : keys) EXPECT_STREQ(map.Lookup(key.c_str()), "v");
}

TEST(CCStringMapTest, KeysIncludeTheirNul) {
    CCStringMap map(97, 0.75f);
    ASSERT_EQ(map.Add("abc", "value"), CBR_OK);
    // Length 4 is three letters and the NUL. The hash runs 0x61, 0x672, 0x6783, and the NUL makes
    // it 0x67830, which is 423984; modulo 97 that leaves 94.
    EXPECT_EQ(map.BucketOf("abc", 4), 94);
    EXPECT_EQ(map.GetBucket(94)->GetCount(), 1);

    CCHashTable& table = map;
    EXPECT_EQ(table.Lookup("abc"), nullptr);  // the table's C-string form leaves the NUL out
    EXPECT_STREQ(static_cast<const char*>(table.Lookup("abc", 4)), "value");

    // With the NUL, the empty text is a key like any other.
    EXPECT_EQ(map.Add("", "empty"), CBR_OK);
    EXPECT_STREQ(map.Lookup(""), "empty");
}

TEST(CCStringMapTest, ValuesArePrivateCopies) {
    CCStringMap map(7, 0.75f);
    char value[] = "original";
    ASSERT_EQ(map.Add("k", value), CBR_OK);
    value[0] = 'X';
    EXPECT_STREQ(map.Lookup("k"), "original");
    EXPECT_NE(map.Lookup("k"), value);
}

TEST(CCStringMapTest, Codes) {
    CCStringMap map(7, 0.75f);
    ASSERT_EQ(map.Add("k", "one"), CBR_OK);
    // Add leaves an existing value alone, while Set replaces it, or adds the key when it is
    // absent.
    EXPECT_EQ(map.Add("k", "two"), CBR_ALREADY_EXISTS);
    EXPECT_STREQ(map.Lookup("k"), "one");
    EXPECT_EQ(map.Set("k", "two"), CBR_OK);
    EXPECT_STREQ(map.Lookup("k"), "two");
    EXPECT_EQ(map.Set("k2", "three"), CBR_OK);
    EXPECT_EQ(map.Count(), 2);

    // Set with the stored text itself: the copy is made before the old one goes.
    EXPECT_EQ(map.Set("k", map.Lookup("k")), CBR_OK);
    EXPECT_STREQ(map.Lookup("k"), "two");

    EXPECT_EQ(map.Remove("absent"), CBR_NOT_FOUND);
    EXPECT_EQ(map.Remove("k"), CBR_OK);
    EXPECT_EQ(map.Lookup("k"), nullptr);

    EXPECT_EQ(map.Add(nullptr, "v"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Add("k", nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Set(nullptr, "v"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Remove(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Lookup(nullptr), nullptr);
    EXPECT_EQ(map.GetLastError(), CBR_OK);
}

TEST(CCStringMapTest, AssignCopiesTheTexts) {
    CCStringMap source(7, 0.75f);
    for (int i = 0; i < 30; ++i) {
        // The strings are temporaries that are gone after this statement, so the map depends on
        // having its own copies.
        source.Add(("k" + std::to_string(i)).c_str(), ("v" + std::to_string(i)).c_str());
    }
    // Starts with another bucket count and an entry of its own, so the assignment has something to
    // drop.
    CCStringMap target(97, 0.75f);
    target.Add("old", "gone");
    target = source;
    EXPECT_EQ(target.Count(), 30);
    EXPECT_EQ(target.Lookup("old"), nullptr);
    for (int i = 0; i < 30; ++i) {
        std::string key = "k" + std::to_string(i);
        EXPECT_STREQ(target.Lookup(key.c_str()), ("v" + std::to_string(i)).c_str());
        EXPECT_NE(target.Lookup(key.c_str()), source.Lookup(key.c_str()));
    }
}

TEST(CCStringMapTest, CopyingIteratorHandsOutCopiesInKeyOrder) {
    CCStringMap map(7, 0.75f);
    map.Add("b", "2");
    map.Add("a", "1");
    map.Add("c", "3");
    // Without CCHI_BORROW the iterator hands out copies of the values instead of the map's own
    // pointers.
    CCMapIterator it(&map, CCHI_VALUES);
    auto* first = static_cast<const char*>(it.NextValue());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, map.Lookup("a"));  // the iterator's own copy
    // Taken into a std::string before the iterator moves on, so the check does not depend on how
    // long its copy lasts.
    std::vector<std::string> values{first};
    while (void* value = it.NextValue()) values.emplace_back(static_cast<const char*>(value));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"}));

    CCMapIterator keys(&map, CCHI_KEYS | CCHI_BORROW);
    int length = 0;
    EXPECT_STREQ(keys.NextKey(&length), "a");
    EXPECT_EQ(length, 2);  // the key's NUL is part of it
}

TEST(CCNoCaseStringMapTest, KeysIgnoreAsciiCase) {
    CCNoCaseStringMap map(7, 0.75f);
    ASSERT_EQ(map.Add("Alpha", "1"), CBR_OK);
    EXPECT_STREQ(map.Lookup("ALPHA"), "1");
    EXPECT_STREQ(map.Lookup("alpha"), "1");
    EXPECT_EQ(map.Add("alpha", "2"), CBR_ALREADY_EXISTS);
    EXPECT_EQ(map.Set("ALPHA", "3"), CBR_OK);
    EXPECT_STREQ(map.Lookup("Alpha"), "3");
    EXPECT_EQ(map.Count(), 1);

    // Stored lower-cased and without the NUL.
    CCHashTable& table = map;
    EXPECT_STREQ(static_cast<const char*>(table.Lookup("alpha")), "3");
    // The table's own Lookup compares the bytes as given; folding happens in the map's calls.
    EXPECT_EQ(table.Lookup("Alpha"), nullptr);

    // Folding is ASCII only: other bytes must match exactly.
    ASSERT_EQ(map.Add("\xc3\x84rger", "umlaut"), CBR_OK);  // "Ärger"
    EXPECT_STREQ(map.Lookup("\xc3\x84RGER"), "umlaut");
    EXPECT_EQ(map.Lookup("\xc3\xa4rger"), nullptr);  // "ärger"

    EXPECT_EQ(map.Remove("aLPHA"), CBR_OK);
    EXPECT_EQ(map.Remove("alpha"), CBR_NOT_FOUND);
}

TEST(CCNoCaseStringMapTest, NullAndEmptyKeys) {
    CCNoCaseStringMap map(7, 0.75f);
    EXPECT_EQ(map.Add(nullptr, "v"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Add("", "v"), CBR_INVALID_ARGUMENT);  // no NUL: length 0
    EXPECT_EQ(map.Set(nullptr, "v"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Remove(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(map.Lookup(nullptr), nullptr);
    // An empty key is refused by Add, so looking one up gives null, whereas the plain map accepts
    // it.
    EXPECT_EQ(map.Lookup(""), nullptr);
    EXPECT_EQ(map.GetLastError(), CBR_OK);
}

TEST(CCNoCaseStringMapTest, SortedIterationOverFoldedKeys) {
    CCNoCaseStringMap map(7, 0.75f);
    map.Add("Zeta", "z");
    map.Add("beta", "b");
    map.Add("ALPHA", "a");
    // Order goes by the folded keys: by the bytes as they were added, "Zeta" would come before
    // "beta".
    CCMapIterator it(&map, CCHI_KEYS | CCHI_BORROW);
    std::vector<std::string> keys;
    while (const char* key = it.NextKey()) keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "beta", "zeta"}));
}

}  // namespace
