// Maps from texts to private copies of texts, with keys compared exactly or
// with ASCII case folded.
#pragma once

#include "foundation/cchashtable.h"
#include "foundation/ccstring.h"

// Keys are the key text including its NUL (length = the text's length + 1),
// so an empty text is a valid key, and a key added here is not found by
// CCHashTable's C-string calls, which leave the NUL out. Values are stored as
// private copies; Lookup hands out the stored copy, which stays the map's.
class CCStringMap : public CCHashTable {
public:
    CCStringMap(int bucketCount, float maxLoad);
    ~CCStringMap() override;

    // 0; 2 for a null key or value; 4 when the key is present (the old value
    // stays); 1 when the value cannot be copied.
    int Add(const char* key, const char* value);
    // Adds, or replaces the value of a present key.
    int Set(const char* key, const char* value);
    // 0; 3 when absent; 2 for a null key.
    int Remove(const char* key);
    // The stored copy of the value, or null (also for a null key).
    const char* Lookup(const char* key) const;

    // A copy of the value text in a block of its length + 1; null for a null
    // text or when the block cannot be allocated.
    void* CreateItem(void* value) override;
    void DestroyItem(void* value) override;
};

// A string map whose keys are folded to lower case (ASCII only) and used
// without their NUL, so an empty key is refused with 2. Every call, lookups
// too, folds the key in a scratch string of the object, so not even Lookup
// may run on one map from two threads at once. When the scratch copy cannot
// be made the call gives 1 (null from Lookup) and the table is unchanged.
class CCNoCaseStringMap : public CCStringMap {
public:
    CCNoCaseStringMap(int bucketCount, float maxLoad);
    ~CCNoCaseStringMap() override;

    int Add(const char* key, const char* value);
    int Set(const char* key, const char* value);
    int Remove(const char* key);
    const char* Lookup(const char* key);

private:
    // Copies key into lowerKey_ and folds it; false when the copy fails.
    bool Fold(const char* key);

    CCString lowerKey_;
};
