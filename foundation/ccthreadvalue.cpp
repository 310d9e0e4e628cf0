#include "foundation/ccthreadvalue.h"

#include <new>

#include "foundation/cchashtable.h"
#include "foundation/ccstatics.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"

namespace {

constexpr int kBuckets = 97;
constexpr float kMaxLoad = 0.75f;

// Both guarded by CCThreadValuesMutex.
int gStartCount = 0;
CCHashTable* gValues = nullptr;

using ValuesLock = CCScopedLock<CCMutex>;

// The key bytes with their NUL, as the table stores them.
int KeyLength(const CCString& key) { return key.Length() + 1; }

}  // namespace

int CCThreadValuesStart() {
    ValuesLock lock(CCThreadValuesMutex());
    if (gStartCount == 0) {
        CCHashTable* table = new (std::nothrow) CCHashTable(kBuckets, kMaxLoad);
        if (table == nullptr) return -1;
        if (table->GetLastError() != 0) {
            delete table;
            return -1;
        }
        gValues = table;
    }
    ++gStartCount;
    return 0;
}

int CCThreadValuesStop() {
    ValuesLock lock(CCThreadValuesMutex());
    if (gStartCount > 0 && --gStartCount == 0) {
        delete gValues;
        gValues = nullptr;
    }
    return 0;
}

int CCThreadValueKey(CCString& key, const char* name, uint32_t threadId) {
    if (name == nullptr) return -1;
    if (key.FormatVa("%s:%u", name, static_cast<unsigned int>(threadId)) != 0) return -1;
    // An empty name leaves a text that still owns a buffer (":id"), so the
    // lower-casing below never meets the shared empty string.
    return key.MakeLower();
}

int CCSetThreadValue(const char* name, void* value) {
    if (name == nullptr || value == nullptr) return CBR_INVALID_ARGUMENT;
    CCString key;
    if (CCThreadValueKey(key, name, CCGetCurrentThreadId()) != 0) return CBR_NO_MEMORY;
    ValuesLock lock(CCThreadValuesMutex());
    if (gValues == nullptr) return -1;
    return gValues->Add(value, key.GetString(), KeyLength(key));
}

void* CCGetThreadValue(const char* name) {
    if (name == nullptr) return nullptr;
    CCString key;
    if (CCThreadValueKey(key, name, CCGetCurrentThreadId()) != 0) return nullptr;
    ValuesLock lock(CCThreadValuesMutex());
    if (gValues == nullptr) return nullptr;
    return gValues->Lookup(key.GetString(), KeyLength(key));
}

int CCRemoveThreadValue(const char* name) {
    if (name == nullptr) return CBR_INVALID_ARGUMENT;
    CCString key;
    if (CCThreadValueKey(key, name, CCGetCurrentThreadId()) != 0) return CBR_NO_MEMORY;
    ValuesLock lock(CCThreadValuesMutex());
    if (gValues == nullptr) return -1;
    return gValues->Remove(key.GetString(), KeyLength(key));
}
