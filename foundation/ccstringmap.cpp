#include "foundation/ccstringmap.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The key length of a string map: the text with its NUL. 0 (refused as
// invalid by the table) for a null text or one too long for an int.
int KeyLengthWithNul(const char* key) {
    if (key == nullptr) return 0;
    size_t length = std::strlen(key);
    return length >= static_cast<size_t>(INT_MAX) ? 0 : static_cast<int>(length) + 1;
}

// The table takes values as plain pointers; CreateItem copies them, so the
// caller's text is never written.
void* AsValue(const char* text) { return const_cast<char*>(text); }

}  // namespace

// --- CCStringMap ---

CCStringMap::CCStringMap(int bucketCount, float maxLoad) : CCHashTable(bucketCount, maxLoad) {}

CCStringMap::~CCStringMap() {
    // Here, not in the base destructor, where DestroyItem would no longer
    // release the copies.
    RemoveAll();
}

int CCStringMap::Add(const char* key, const char* value) {
    return CCHashTable::Add(AsValue(value), key, KeyLengthWithNul(key));
}

int CCStringMap::Set(const char* key, const char* value) {
    return CCHashTable::Set(AsValue(value), key, KeyLengthWithNul(key));
}

int CCStringMap::Remove(const char* key) {
    return CCHashTable::Remove(key, KeyLengthWithNul(key));
}

const char* CCStringMap::Lookup(const char* key) const {
    return static_cast<const char*>(CCHashTable::Lookup(key, KeyLengthWithNul(key)));
}

void* CCStringMap::CreateItem(void* value) {
    if (value == nullptr) return nullptr;
    size_t size = std::strlen(static_cast<const char*>(value)) + 1;
    void* copy = std::malloc(size);
    if (copy != nullptr) std::memcpy(copy, value, size);
    return copy;
}

void CCStringMap::DestroyItem(void* value) { std::free(value); }

// --- CCNoCaseStringMap ---

CCNoCaseStringMap::CCNoCaseStringMap(int bucketCount, float maxLoad)
    : CCStringMap(bucketCount, maxLoad) {}

CCNoCaseStringMap::~CCNoCaseStringMap() { RemoveAll(); }

bool CCNoCaseStringMap::Fold(const char* key) {
    if (lowerKey_.Assign(key) != 0) return false;
    lowerKey_.MakeLower();
    return true;
}

int CCNoCaseStringMap::Add(const char* key, const char* value) {
    if (!lastError_.IsOk()) return lastError_.Get();
    if (key == nullptr) return CBR_INVALID_ARGUMENT;
    if (!Fold(key)) return CBR_NO_MEMORY;
    return CCHashTable::Add(AsValue(value), lowerKey_.GetString(), lowerKey_.Length());
}

int CCNoCaseStringMap::Set(const char* key, const char* value) {
    if (!lastError_.IsOk()) return lastError_.Get();
    if (key == nullptr) return CBR_INVALID_ARGUMENT;
    if (!Fold(key)) return CBR_NO_MEMORY;
    return CCHashTable::Set(AsValue(value), lowerKey_.GetString(), lowerKey_.Length());
}

int CCNoCaseStringMap::Remove(const char* key) {
    if (!lastError_.IsOk()) return lastError_.Get();
    if (key == nullptr) return CBR_INVALID_ARGUMENT;
    if (!Fold(key)) return CBR_NO_MEMORY;
    return CCHashTable::Remove(lowerKey_.GetString(), lowerKey_.Length());
}

const char* CCNoCaseStringMap::Lookup(const char* key) {
    if (!lastError_.IsOk() || key == nullptr || !Fold(key)) return nullptr;
    return static_cast<const char*>(CCHashTable::Lookup(lowerKey_.GetString(), lowerKey_.Length()));
}
