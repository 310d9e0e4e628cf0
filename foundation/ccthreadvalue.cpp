#include "foundation/ccthreadvalue.h"

#include <memory>
#include <new>

#include "foundation/cchashtable.h"
#include "foundation/ccservice.h"
#include "foundation/ccstatics.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"

namespace {

constexpr int kBuckets = 97;
constexpr float kMaxLoad = 0.75f;

// The start count and every operation on the table are guarded by
// CCThreadValuesMutex; the holder lets an access finish on the table it
// found while the last stop lets it go.
int gStartCount = 0;
using ValuesHolder = CCServiceHolder<CCHashTable>;
ValuesHolder& Values() { return ValuesHolder::Process(); }

using ValuesLock = CCScopedLock<CCMutex>;

// The key bytes with their NUL, as the table stores them.
int KeyLength(const CCString& key) { return key.Length() + 1; }

}  // namespace

int CCThreadValuesStart() {
    ValuesLock lock(CCThreadValuesMutex());
    if (gStartCount == 0 &&
        Values().Start([] { return new (std::nothrow) CCHashTable(kBuckets, kMaxLoad); }) ==
            ValuesHolder::StartResult::Failed) {
        return -1;
    }
    ++gStartCount;
    return 0;
}

int CCThreadValuesStop() {
    ValuesLock lock(CCThreadValuesMutex());
    if (gStartCount > 0 && --gStartCount == 0) Values().Stop();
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
    const std::shared_ptr<CCHashTable> values = Values().Get();
    if (values == nullptr) return -1;
    ValuesLock lock(CCThreadValuesMutex());
    return values->Add(value, key.GetString(), KeyLength(key));
}

void* CCGetThreadValue(const char* name) {
    if (name == nullptr) return nullptr;
    CCString key;
    if (CCThreadValueKey(key, name, CCGetCurrentThreadId()) != 0) return nullptr;
    const std::shared_ptr<CCHashTable> values = Values().Get();
    if (values == nullptr) return nullptr;
    ValuesLock lock(CCThreadValuesMutex());
    return values->Lookup(key.GetString(), KeyLength(key));
}

int CCRemoveThreadValue(const char* name) {
    if (name == nullptr) return CBR_INVALID_ARGUMENT;
    CCString key;
    if (CCThreadValueKey(key, name, CCGetCurrentThreadId()) != 0) return CBR_NO_MEMORY;
    const std::shared_ptr<CCHashTable> values = Values().Get();
    if (values == nullptr) return -1;
    ValuesLock lock(CCThreadValuesMutex());
    return values->Remove(key.GetString(), KeyLength(key));
}
