#include "foundation/cchashtable.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Fills a record with a copy of the key. Short keys go into the record with
// a NUL behind them; long ones into a new block. False when the block cannot
// be allocated (the record is then zeroed).
bool MakeKey(CCHashKey* record, const void* key, int length) {
    std::memset(record, 0, sizeof(*record));
    record->length = length;
    if (length < CCHashKey::kInlineSize) {
        std::memcpy(record->area.bytes, key, static_cast<size_t>(length));
        record->area.bytes[length] = '\0';
        return true;
    }
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (block == nullptr) {
        record->length = 0;
        return false;
    }
    std::memcpy(block, key, static_cast<size_t>(length));
    block[length] = '\0';
    record->area.block = block;
    return true;
}

// A record for looking a caller's key up without copying it. The bytes are
// only compared through CCKeysEqual, which reads Bytes(), so a short key is
// copied (cheap) and a long one borrowed.
CCHashKey ProbeKey(const void* key, int length) {
    CCHashKey probe;
    std::memset(&probe, 0, sizeof(probe));
    probe.length = length;
    if (length < CCHashKey::kInlineSize) {
        std::memcpy(probe.area.bytes, key, static_cast<size_t>(length));
    } else {
        probe.area.block = static_cast<char*>(const_cast<void*>(key));
    }
    return probe;
}

// The length of a C-string key without its NUL; 0 (refused as invalid) for
// a null text or one too long for an int.
int TextKeyLength(const char* key) {
    if (key == nullptr) return 0;
    size_t length = std::strlen(key);
    return length > static_cast<size_t>(INT_MAX) ? 0 : static_cast<int>(length);
}

// The sieve behind CCLargestPrime; false when it cannot be allocated.
bool LargestPrime(int n, int* prime) {
    if (n < 2) {
        *prime = n;
        return true;
    }
    size_t size = static_cast<size_t>(n) + 1;
    auto* composite = static_cast<unsigned char*>(std::calloc(size, 1));
    if (composite == nullptr) return false;
    for (int64_t i = 2; i * i <= n; ++i) {
        if (composite[i]) continue;
        for (int64_t j = i * i; j <= n; j += i) composite[j] = 1;
    }
    int p = n;
    while (p > 2 && composite[p]) --p;
    std::free(composite);
    *prime = p;
    return true;
}

}  // namespace

// --- hash and key functions ---

uint32_t CCHashBytes(const void* bytes, int length) {
    if (bytes == nullptr) return 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t h = 0;
    for (int i = 0; i < length; ++i) {
        h = (h << 4) + p[i];
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

int CCLargestPrime(int n) {
    int prime = 0;
    return LargestPrime(n, &prime) ? prime : -1;
}

int CCNextPrime(int start, int floor) {
    for (;;) {
        int prime = 0;
        if (!LargestPrime(start, &prime)) return -1;
        if (prime > floor) return prime;
        int step = start / 10 > 1 ? start / 10 : 1;
        if (start > INT_MAX - step) return -1;
        start += step;
    }
}

bool CCKeysEqual(const CCHashKey& a, const CCHashKey& b) {
    return a.length == b.length &&
           std::memcmp(a.Bytes(), b.Bytes(), static_cast<size_t>(a.length)) == 0;
}

int CCCompareKeys(const void* a, const void* b) {
    if (a == nullptr || b == nullptr) return 0;
    return std::strcmp(static_cast<const CCHashKey*>(a)->Bytes(),
                       static_cast<const CCHashKey*>(b)->Bytes());
}

void CCReleaseHashKey(CCHashKey* record) {
    if (record == nullptr) return;
    if (record->length >= CCHashKey::kInlineSize) std::free(record->area.block);
    std::memset(record, 0, sizeof(*record));
}

// --- CCHashTable ---

CCHashTable::CCHashTable(int bucketCount, float maxLoad) : maxLoad_(maxLoad) {
    Rehash(bucketCount > 0 ? bucketCount : 1);
    // A max load of 0 or less would make every insert grow the table again,
    // without end.
    if (!(maxLoad > 0.0f) && lastError_.IsOk()) lastError_.Set(CBR_INVALID_ARGUMENT);
}

CCHashTable::~CCHashTable() {
    RemoveAll();
    delete[] buckets_;
}

int CCHashTable::BucketOf(const void* key, int length) const {
    if (bucketCount_ <= 0) return 0;
    return static_cast<int>(CCHashBytes(key, length) % static_cast<uint32_t>(bucketCount_));
}

const CCHashBucket* CCHashTable::GetBucket(int index) const {
    if (index < 0 || index >= bucketCount_) return nullptr;
    return &buckets_[index];
}

int CCHashTable::FindEntry(const CCHashBucket& bucket, const CCHashKey& key) const {
    for (int i = 0; i < bucket.GetCount(); ++i) {
        if (CCKeysEqual(bucket.EntryAt(i)->key, key)) return i;
    }
    return -1;
}

// Construction, growth and shrinking all land here. Entries move one by one
// through Insert, so the new arrangement may itself grow while it fills.
int CCHashTable::Rehash(int bucketCount) {
    auto* fresh = new (std::nothrow) CCHashBucket[static_cast<size_t>(bucketCount)];
    if (fresh == nullptr) return lastError_.Set(CBR_NO_MEMORY);

    CCHashBucket* old = buckets_;
    int oldCount = bucketCount_;
    entryCount_ = 0;
    usedBuckets_ = 0;
    load_ = 0.0f;
    buckets_ = fresh;
    bucketCount_ = bucketCount;

    for (int b = 0; b < oldCount; ++b) {
        CCHashBucket& bucket = old[b];
        while (bucket.GetCount() > 0) {
            int last = bucket.GetCount() - 1;
            CCHashEntry entry = *bucket.EntryAt(last);
            bucket.RemoveAt(last);
            if (Insert(entry.value, entry.key) != CBR_OK) {
                // The new bucket could not grow: drop the entry rather than
                // leave it counted nowhere, and record the loss.
                CCReleaseHashKey(&entry.key);
                DestroyItem(entry.value);
                lastError_.Set(CBR_NO_MEMORY);
            }
        }
    }
    delete[] old;
    return CBR_OK;
}

int CCHashTable::Insert(void* stored, const CCHashKey& key) {
    if (stored == nullptr) return CBR_INVALID_ARGUMENT;
    CCHashBucket& bucket = buckets_[BucketOf(key.Bytes(), key.length)];
    if (FindEntry(bucket, key) >= 0) return CBR_ALREADY_EXISTS;

    CCHashEntry entry;
    entry.value = stored;
    entry.key = key;
    bool wasEmpty = bucket.GetCount() == 0;
    if (bucket.InsertAt(bucket.GetCount(), &entry) != CBR_OK) return CBR_NO_MEMORY;
    if (wasEmpty) ++usedBuckets_;
    ++entryCount_;

    // The entry stays stored whatever the growth gives.
    GrowIfNeeded();
    return CBR_OK;
}

// Grows on the share of used buckets, not on the number of entries.
void CCHashTable::GrowIfNeeded() {
    load_ = static_cast<float>(usedBuckets_) / static_cast<float>(bucketCount_);
    if (load_ < maxLoad_) return;
    int64_t doubled = 2 * static_cast<int64_t>(bucketCount_);
    int next = doubled > INT_MAX ? -1 : CCNextPrime(static_cast<int>(doubled), bucketCount_);
    if (next <= 0) {
        lastError_.Set(CBR_INVALID_ARGUMENT);
        return;
    }
    Rehash(next);
}

int CCHashTable::Add(void* value, const void* key, int length) { return Store(value, key, length, false); }

int CCHashTable::Set(void* value, const void* key, int length) { return Store(value, key, length, true); }

// Add and Set differ only in whether an entry under the key goes first.
int CCHashTable::Store(void* value, const void* key, int length, bool replace) {
    if (!lastError_.IsOk()) return lastError_.Get();
    if (value == nullptr || key == nullptr || length <= 0) return CBR_INVALID_ARGUMENT;

    // Both copies are made before the old entry goes, so a value or key that
    // points into the old entry is still intact when it is copied.
    void* copy = CreateItem(value);
    if (copy == nullptr) return lastError_.Set(CBR_NO_MEMORY);
    CCHashKey record;
    if (!MakeKey(&record, key, length)) {
        DestroyItem(copy);
        return lastError_.Set(CBR_NO_MEMORY);
    }
    if (replace) {
        int rc = Remove(record.Bytes(), record.length);
        if (rc != CBR_OK && rc != CBR_NOT_FOUND) {
            DestroyItem(copy);
            CCReleaseHashKey(&record);
            return lastError_.Set(rc);
        }
    }
    int rc = Insert(copy, record);
    if (rc != CBR_OK) {
        DestroyItem(copy);
        CCReleaseHashKey(&record);
    }
    return rc;
}

int CCHashTable::Remove(const void* key, int length) {
    if (!lastError_.IsOk()) return lastError_.Get();
    if (key == nullptr || length <= 0) return CBR_INVALID_ARGUMENT;

    CCHashBucket& bucket = buckets_[BucketOf(key, length)];
    int index = FindEntry(bucket, ProbeKey(key, length));
    if (index < 0) return CBR_NOT_FOUND;
    CCHashEntry entry = *bucket.EntryAt(index);
    bucket.RemoveAt(index);
    if (bucket.GetCount() == 0) --usedBuckets_;
    --entryCount_;
    // The entry is out of the table before its value is destroyed, so a
    // DestroyItem that looks at the table sees it consistent.
    CCReleaseHashKey(&entry.key);
    DestroyItem(entry.value);
    return CBR_OK;
}

void* CCHashTable::Lookup(const void* key, int length) const {
    if (!lastError_.IsOk() || key == nullptr || length <= 0) return nullptr;
    const CCHashBucket& bucket = buckets_[BucketOf(key, length)];
    int index = FindEntry(bucket, ProbeKey(key, length));
    return index < 0 ? nullptr : bucket.EntryAt(index)->value;
}

int CCHashTable::Add(void* value, const char* key) {
    if (key == nullptr) return lastError_.IsOk() ? CBR_INVALID_ARGUMENT : lastError_.Get();
    return Add(value, key, TextKeyLength(key));
}

int CCHashTable::Set(void* value, const char* key) {
    if (key == nullptr) return lastError_.IsOk() ? CBR_INVALID_ARGUMENT : lastError_.Get();
    return Set(value, key, TextKeyLength(key));
}

int CCHashTable::Remove(const char* key) {
    if (key == nullptr) return lastError_.IsOk() ? CBR_INVALID_ARGUMENT : lastError_.Get();
    return Remove(key, TextKeyLength(key));
}

void* CCHashTable::Lookup(const char* key) const {
    if (key == nullptr) return nullptr;
    return Lookup(key, TextKeyLength(key));
}

int CCHashTable::RemoveAll() {
    for (int b = 0; b < bucketCount_; ++b) {
        CCHashBucket& bucket = buckets_[b];
        while (bucket.GetCount() > 0) {
            int last = bucket.GetCount() - 1;
            CCHashEntry entry = *bucket.EntryAt(last);
            bucket.RemoveAt(last);
            --entryCount_;
            CCReleaseHashKey(&entry.key);
            DestroyItem(entry.value);
        }
    }
    entryCount_ = 0;
    usedBuckets_ = 0;
    return CBR_OK;
}

int CCHashTable::GetKeys(CCHashKey* records, int count, bool borrowed) {
    if (!lastError_.IsOk()) return lastError_.Get();
    if (records == nullptr || count <= 0 || count != entryCount_) return CBR_INVALID_ARGUMENT;

    std::memset(records, 0, sizeof(CCHashKey) * static_cast<size_t>(count));
    int made = 0;
    for (int b = 0; b < bucketCount_; ++b) {
        const CCHashBucket& bucket = buckets_[b];
        for (int i = 0; i < bucket.GetCount(); ++i) {
            const CCHashKey& key = bucket.EntryAt(i)->key;
            if (borrowed) {
                records[made] = key;
            } else if (!MakeKey(&records[made], key.Bytes(), key.length)) {
                for (int k = 0; k < made; ++k) CCReleaseHashKey(&records[k]);
                return lastError_.Set(CBR_NO_MEMORY);
            }
            ++made;
        }
    }
    return CBR_OK;
}

CCHashTable& CCHashTable::operator=(const CCHashTable& other) {
    // Emptying the target first would empty the source too.
    if (this == &other) return *this;
    if (!lastError_.IsOk() || !other.lastError_.IsOk()) {
        lastError_.Set(other.lastError_.Get());
        // A table whose buckets could never be made must not be cleared into
        // use without them: make them now, or keep the failure.
        if (buckets_ == nullptr && lastError_.IsOk()) Rehash(other.bucketCount_ > 0 ? other.bucketCount_ : 1);
        return *this;
    }
    RemoveAll();
    maxLoad_ = other.maxLoad_;
    // Rehash releases the old buckets only once the new ones exist, so a
    // failure leaves this table with buckets (empty, last error 1).
    if (Rehash(other.bucketCount_) != CBR_OK) return *this;

    for (int b = 0; b < other.bucketCount_; ++b) {
        const CCHashBucket& bucket = other.buckets_[b];
        for (int i = 0; i < bucket.GetCount(); ++i) {
            const CCHashEntry& entry = *bucket.EntryAt(i);
            void* copy = CreateItem(entry.value);
            CCHashKey record;
            if (copy == nullptr || !MakeKey(&record, entry.key.Bytes(), entry.key.length)) {
                if (copy != nullptr) DestroyItem(copy);
                lastError_.Set(CBR_NO_MEMORY);
                break;  // the rest of this bucket is skipped
            }
            if (Insert(copy, record) != CBR_OK) {
                DestroyItem(copy);
                CCReleaseHashKey(&record);
                lastError_.Set(CBR_NO_MEMORY);
                break;
            }
        }
    }
    return *this;
}

int CCHashTable::Compact() {
    if (bucketCount_ <= 0) return lastError_.Get();
    load_ = static_cast<float>(usedBuckets_) / static_cast<float>(bucketCount_);
    if (load_ > maxLoad_) return CBR_OK;
    int next = CCNextPrime(entryCount_ / 2, entryCount_ / 2);
    if (next <= 0) return lastError_.Set(CBR_INVALID_ARGUMENT);
    if (next >= bucketCount_) return CBR_OK;

    // Moving the entries into fewer buckets must not grow the table again.
    float saved = maxLoad_;
    maxLoad_ = 5.0f;
    int rc = Rehash(next);
    maxLoad_ = saved;
    return rc;
}

// --- iterators ---

CCHashIterator::CCHashIterator(int mode) : mode_(mode) {}

CCHashIterator::CCHashIterator(CCHashTable* table, int mode) : mode_(mode) {
    Attach(table);
}

void CCHashIterator::Attach(CCHashTable* table) {
    table_ = table;
    if (table == nullptr) {
        lastError_.Set(CBR_INVALID_ARGUMENT);
        return;
    }
    if (table->GetLastError() != CBR_OK) {
        lastError_.Set(table->GetLastError());
        return;
    }
    int count = table->Count();
    if (count <= 0) return;  // nothing to visit

    size_t size = sizeof(CCHashKey) * static_cast<size_t>(count);
    auto* records = static_cast<CCHashKey*>(std::malloc(size));
    bool borrowing = (mode_ & CCHI_BORROW) != 0;
    if (records == nullptr || table->GetKeys(records, count, borrowing) != CBR_OK) {
        std::free(records);
        lastError_.Set(CBR_NO_MEMORY);
        return;
    }
    snapshot_ = records;
    snapshotCount_ = count;
    position_ = 0;
}

CCHashIterator::~CCHashIterator() {
    bool borrowing = (mode_ & CCHI_BORROW) != 0;
    if (snapshot_ != nullptr) {
        if (!borrowing) {
            for (int i = 0; i < snapshotCount_; ++i) CCReleaseHashKey(&snapshot_[i]);
        }
        std::free(snapshot_);
    }
    if (current_ != nullptr && table_ != nullptr && !borrowing) table_->DestroyItem(current_);
}

void* CCHashIterator::Next() {
    if (!lastError_.IsOk() || snapshot_ == nullptr) return nullptr;
    if (position_ < 0 || position_ >= snapshotCount_) return nullptr;
    if (mode_ & CCHI_KEYS) return &snapshot_[position_++];
    if (!(mode_ & CCHI_VALUES)) return nullptr;

    bool borrowing = (mode_ & CCHI_BORROW) != 0;
    if (current_ != nullptr && !borrowing) table_->DestroyItem(current_);
    current_ = nullptr;
    while (position_ < snapshotCount_) {
        const CCHashKey& key = snapshot_[position_++];
        void* value = table_->Lookup(key.Bytes(), key.length);
        if (value == nullptr) continue;  // removed since the snapshot
        // A copy that cannot be made gives null for this step only; the
        // next call goes on with the next key.
        current_ = borrowing ? value : table_->CreateItem(value);
        return current_;
    }
    return nullptr;
}

const char* CCHashIterator::NextKey(int* length) {
    if (!(mode_ & CCHI_KEYS)) return nullptr;
    auto* record = static_cast<const CCHashKey*>(Next());
    if (record == nullptr) return nullptr;
    if (length != nullptr) *length = record->length;
    return record->Bytes();
}

CCSortedHashIterator::CCSortedHashIterator(int mode, CCCompareFunction compare)
    : CCHashIterator(mode), compare_(compare != nullptr ? compare : CCCompareKeys) {}

CCSortedHashIterator::CCSortedHashIterator(CCHashTable* table, int mode, CCCompareFunction compare)
    : CCSortedHashIterator(mode, compare) {
    Attach(table);
}

void CCSortedHashIterator::Attach(CCHashTable* table) {
    CCHashIterator::Attach(table);
    if (snapshot_ != nullptr && snapshotCount_ > 1) {
        std::qsort(snapshot_, static_cast<size_t>(snapshotCount_), sizeof(CCHashKey), compare_);
    }
}

CCMapIterator::CCMapIterator(CCHashTable* table, int mode)
    : CCSortedHashIterator(table, mode, CCCompareKeys) {}
