// Hash tables keyed by byte strings, the hash and prime functions behind
// them, and the snapshot iterators.
//
// Bucket counts are part of the interface: a table starts with exactly the
// count it is given and grows to a prime (7, 13, 23, 43, ... or 97, 193, 383,
// ...) when three quarters of its buckets are in use. Nothing here locks;
// see ccsync.h for the locked table.
#pragma once

#include <cstdint>

#include "foundation/ccdynarray.h"
#include "foundation/ccobject.h"
#include "foundation/ccptrlist.h"

// The key of one entry. Keys shorter than 16 bytes live in the record itself
// followed by a NUL, so that they need no allocation; longer keys live in a
// block of length + 1 bytes (the key and a NUL). The table's records own
// their blocks; a borrowed record (an iterator or GetKeys in borrowing mode)
// points at a block the table owns and is only good while the table is
// unchanged.
struct CCHashKey {
    static constexpr int kInlineSize = 16;

    union {
        char bytes[kInlineSize];
        char* block;
    } area;
    int length;

    // The key bytes, NUL-terminated; "" for a zeroed record.
    const char* Bytes() const { return length < kInlineSize ? area.bytes : area.block; }
};

// One stored entry: the value pointer and its key.
struct CCHashEntry {
    void* value;
    CCHashKey key;
};

// A bucket is an array of entries that grows by a factor of 1.1 (at least
// one slot per growth), since most buckets hold one or two entries.
class CCHashBucket : public CCDynArray {
public:
    CCHashBucket() : CCDynArray(static_cast<int>(sizeof(CCHashEntry)), 1, 1.1f) {}
    CCHashEntry* EntryAt(int index) const { return static_cast<CCHashEntry*>(GetAt(index)); }
};

// The ELF hash of the System V object file format over the bytes (each taken
// as unsigned). Always below 2^28; 0 for null bytes or a length of 0 or less.
uint32_t CCHashBytes(const void* bytes, int length);
// The largest prime not above n, by a sieve over n + 1 flag bytes; n itself
// when n is below 2; -1 when the sieve cannot be allocated.
int CCLargestPrime(int n);
// CCLargestPrime(start) when that is above floor, else the same search from
// start + max(start / 10, 1). -1 when a sieve cannot be allocated or the
// search would pass the largest int.
int CCNextPrime(int start, int floor);
// Equal lengths and equal bytes.
bool CCKeysEqual(const CCHashKey& a, const CCHashKey& b);
// strcmp of the two records' key bytes (qsort form: a and b point at
// CCHashKey records); 0 when either is null. Bytes after an embedded NUL are
// not compared.
int CCCompareKeys(const void* a, const void* b);

// Maps keys (byte strings of a given length) to item pointers. Owns its items
// through CreateItem/DestroyItem like the lists: the base pair stores the
// caller's pointers unchanged and owns nothing; a derived table that
// overrides the pair stores private copies.
//
// A table whose last error is set refuses Add, Set, Remove, Lookup and
// GetKeys with that code (null from Lookup); RemoveAll and destruction keep
// working.
class CCHashTable : public CCObject {
public:
    // Starts with exactly bucketCount buckets (0 or less is taken as 1).
    // maxLoad is the share of used buckets at which the table grows; it must
    // be above 0 (the system uses 0.75), else the last error becomes 2.
    // When the buckets cannot be allocated the last error becomes 1.
    CCHashTable(int bucketCount, float maxLoad);
    // Derived tables must call RemoveAll in their own destructor, while their
    // DestroyItem is still the one in force.
    ~CCHashTable() override;
    CCHashTable(const CCHashTable&) = delete;

    // Empties this table and fills it with CreateItem copies of the other's
    // values under copies of its keys, with the other's bucket count and max
    // load. When either last error is set, only takes over the other's code
    // (so a sound source clears a failed target and copies nothing).
    CCHashTable& operator=(const CCHashTable& other);
    CCHashTable& Assign(const CCHashTable& other) { return *this = other; }

    // 0; 2 for a null value, a null key or a length of 0 or less; 4 when the
    // key is present (the old value stays); 1 when a copy of the value or the
    // key cannot be made (the last error becomes 1).
    int Add(void* value, const void* key, int length);
    // Adds, or replaces (and destroys) the value of a present key. Codes as
    // Add, never 4.
    int Set(void* value, const void* key, int length);
    // Removes the entry and destroys its value. 0; 3 when absent; 2 for a
    // null key or a length of 0 or less.
    int Remove(const void* key, int length);
    // The stored value itself (no copy); null when absent, for a null key or
    // a length of 0 or less, or when the last error is set.
    void* Lookup(const void* key, int length) const;

    // The same with a C string as key, its length without the NUL as key
    // length. A null text gives 2 (null from Lookup).
    int Add(void* value, const char* key);
    int Set(void* value, const char* key);
    int Remove(const char* key);
    void* Lookup(const char* key) const;

    // Removes every entry, destroying each value; the bucket count stays. 0.
    int RemoveAll();
    int Count() const { return entryCount_; }
    // Copies every key record into records, bucket by bucket. count must
    // equal Count(). Long keys are copied into new blocks (which the caller
    // releases with CCReleaseHashKey) unless borrowed is true, in which case
    // the records point into the table. 0; 2 for a null array or a count
    // that is not Count(); 1 when a block cannot be allocated (the last
    // error becomes 1 and the copies made so far are released).
    int GetKeys(CCHashKey* records, int count, bool borrowed);
    // Shrinks the bucket count to a prime near half the entry count when
    // the table is not above its max load. 0; 1 when the new buckets cannot
    // be allocated; 2 when the prime search fails (both set the last error).
    int Compact();

    // The bucket a key falls into: CCHashBytes modulo the bucket count.
    int BucketOf(const void* key, int length) const;
    int GetBucketCount() const { return bucketCount_; }
    int GetUsedBuckets() const { return usedBuckets_; }
    float GetMaxLoad() const { return maxLoad_; }
    // Bucket index, for inspection; null when out of range.
    const CCHashBucket* GetBucket(int index) const;

    int GetLastError() const { return lastError_.Get(); }
    int SetLastError(int code) { return lastError_.Set(code); }

    // The pointer to store for a value given to Add or Set (null when it
    // cannot be made), and the release of a stored one.
    virtual void* CreateItem(void* value) { return value; }
    virtual void DestroyItem(void* /*value*/) {}

protected:
    CCLastError lastError_;

private:
    int Rehash(int bucketCount);
    int Insert(void* stored, const CCHashKey& key);
    int Store(void* value, const void* key, int length, bool replace);
    void GrowIfNeeded();
    // Index of the entry with this key in its bucket, or -1.
    int FindEntry(const CCHashBucket& bucket, const CCHashKey& key) const;

    float load_ = 0.0f;
    float maxLoad_;
    int entryCount_ = 0;
    int usedBuckets_ = 0;
    int bucketCount_ = 0;
    CCHashBucket* buckets_ = nullptr;
};

// Releases the block of a long key record that a copying GetKeys made, and
// zeroes the record.
void CCReleaseHashKey(CCHashKey* record);

// Iterator modes (bit flags).
enum CCHashIteratorMode : int {
    CCHI_KEYS = 1,    // Next hands out key records
    CCHI_VALUES = 2,  // Next hands out values (when CCHI_KEYS is not set)
    CCHI_BORROW = 4,  // no copies of keys or values: the table must not change
};

// Iterates over a snapshot of the keys taken at construction, so entries may
// be removed during the iteration: in value mode a key that is gone is
// skipped; entries added later are never visited. The plain iterator's order
// is the bucket order, which means nothing to callers. Must be destroyed
// before its table.
class CCHashIterator : public CCObject {
public:
    CCHashIterator(CCHashTable* table, int mode);
    ~CCHashIterator() override;
    CCHashIterator(const CCHashIterator&) = delete;
    CCHashIterator& operator=(const CCHashIterator&) = delete;

    // Key mode: the next snapshot record (a CCHashKey*), whether or not its
    // key is still in the table. Value mode: the value of the next snapshot
    // key still present, as a CreateItem copy the iterator owns until the
    // next call (or the stored value itself when borrowing); null for a
    // value that cannot be copied, and the next call goes on. Null at the
    // end, when neither mode bit is set, or when the last error is set.
    void* Next();
    // Key mode only: the next key's bytes (NUL-terminated) and its length
    // when length is not null; null at the end or outside key mode.
    const char* NextKey(int* length);
    // Starts again at the first snapshot record.
    void Reset() { position_ = 0; }

    int GetLastError() const { return lastError_.Get(); }

protected:
    // Only initialises the fields; the caller takes the snapshot later with
    // Attach (the locked iterators take it under the table's lock).
    explicit CCHashIterator(int mode);
    // Takes the snapshot of table's keys. A null table sets the last error
    // to 2.
    void Attach(CCHashTable* table);
    CCHashTable* GetTable() const { return table_; }

    CCLastError lastError_;
    CCHashKey* snapshot_ = nullptr;
    int snapshotCount_ = -1;

private:
    CCHashTable* table_ = nullptr;
    int mode_;
    int position_ = -1;
    void* current_ = nullptr;
};

// A hash iterator whose snapshot is sorted once, at construction, by a
// compare function on key records (CCCompareKeys when none is given).
class CCSortedHashIterator : public CCHashIterator {
public:
    CCSortedHashIterator(CCHashTable* table, int mode, CCCompareFunction compare);
    ~CCSortedHashIterator() override = default;

protected:
    // Only initialises the fields; see CCHashIterator(int).
    CCSortedHashIterator(int mode, CCCompareFunction compare);
    // Takes the snapshot and sorts it.
    void Attach(CCHashTable* table);

private:
    CCCompareFunction compare_;
};

// A sorted iterator in key order with the two calls the maps' users want.
class CCMapIterator : public CCSortedHashIterator {
public:
    CCMapIterator(CCHashTable* table, int mode);
    ~CCMapIterator() override = default;

    void* NextValue() { return Next(); }
    using CCHashIterator::NextKey;
    const char* NextKey() { return CCHashIterator::NextKey(nullptr); }
};
