#include "foundation/ccevent.h"

#include <memory>
#include <new>

#include "foundation/ccservice.h"

// ---------------------------------------------------------------- tagged values

CCTaggedValue::CCTaggedValue() = default;

CCTaggedValue::CCTaggedValue(const char* text) { SetString(0, text); }

CCTaggedValue::CCTaggedValue(const unsigned char* bytes, int length) { SetBytes(0, bytes, length); }

CCTaggedValue::CCTaggedValue(int32_t code, const unsigned char* bytes, int length) {
    SetBytes(code, bytes, length);
}

CCTaggedValue::CCTaggedValue(int32_t code, const char* text) { SetString(code, text); }

int CCTaggedValue::SetString(int32_t code, const char* text) {
    code_ = code;
    return text_.Assign(text);
}

int CCTaggedValue::SetBytes(int32_t code, const unsigned char* bytes, int length) {
    code_ = code;
    if (text_.SetHex(bytes, length) != 0) {
        // A failed SetHex leaves the old text; half-set values are worse
        // than an empty one.
        text_.Free();
        return -1;
    }
    return 0;
}

int CCTaggedValue::GetString(int32_t& code, CCString& text) const {
    code = code_;
    return text.Assign(text_.GetString());
}

int CCTaggedValue::GetBytes(int32_t& code, int& count, unsigned char* buffer, int size) const {
    code = code_;
    count = text_.Length() / 2;
    if (size < count) return 1;
    return text_.GetHex(buffer, count);
}

// ---------------------------------------------------------------- callbacks

// One iterator slot, as every list of the registry has.
CCCallbackList::CCCallbackList() : CCSyncList(1) {}

CCCallbackList::~CCCallbackList() {
    // Here, not in the base: only this class's DestroyItem frees the cells.
    RemoveAll();
}

void* CCCallbackList::CreateItem(void* item) {
    if (item == nullptr) return nullptr;
    return new (std::nothrow) CCCallbackCell(*static_cast<CCCallbackCell*>(item));
}

void CCCallbackList::DestroyItem(void* item) { delete static_cast<CCCallbackCell*>(item); }

CCEventEntry::CCEventEntry(const CCString& name) : name_(name) {
    complete_ = name_.Length() == name.Length() && callbacks_.GetLastError() == 0;
}

CCEventEntry::CCEventEntry(const CCEventEntry& other) : CCObject(other), name_(other.name_) {
    callbacks_ = other.callbacks_;
    complete_ = name_.Length() == other.name_.Length() && callbacks_.GetLastError() == 0;
}

namespace {

constexpr int kRegistryBuckets = 7;
constexpr float kRegistryMaxLoad = 0.75f;

// The key of an event: the name's bytes with the NUL.
int NameKeyLength(const CCString& name) { return name.Length() + 1; }

}  // namespace

CCEventRegistry::CCEventRegistry() : CCSyncHashTable(kRegistryBuckets, kRegistryMaxLoad) {}

CCEventRegistry::~CCEventRegistry() {
    // Here, not in the base: only this class's DestroyItem deletes entries.
    RemoveAll();
}

void* CCEventRegistry::CreateItem(void* value) {
    if (value == nullptr) return nullptr;
    CCEventEntry* copy = new (std::nothrow) CCEventEntry(*static_cast<CCEventEntry*>(value));
    if (copy != nullptr && !copy->IsComplete()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void CCEventRegistry::DestroyItem(void* value) { delete static_cast<CCEventEntry*>(value); }

CCEventEntry* CCEventRegistry::Find(const CCString& name) const {
    return static_cast<CCEventEntry*>(Lookup(name.GetString(), NameKeyLength(name)));
}

int CCEventRegistry::Create(const CCString& name) {
    CCScopedLock<CCMutex> lock(GetLock());
    if (Find(name) != nullptr) return CBR_OK;
    CCEventEntry entry(name);
    if (!entry.IsComplete()) return CBR_NO_MEMORY;
    const int result = Add(&entry, name.GetString(), NameKeyLength(name));
    return result == CBR_ALREADY_EXISTS ? CBR_OK : result;
}

int CCEventRegistry::Subscribe(const CCString& name, CCEventCallback callback) {
    if (callback == nullptr) return CBR_INVALID_ARGUMENT;
    CCScopedLock<CCMutex> lock(GetLock());
    const int created = Create(name);
    if (created != CBR_OK) return created;
    CCEventEntry* entry = Find(name);
    if (entry == nullptr) return CBR_NOT_FOUND;
    CCCallbackCell cell{callback};
    return entry->GetCallbacks().Add(&cell);
}

int CCEventRegistry::Unsubscribe(const CCString& name, CCEventCallback callback) {
    CCScopedLock<CCMutex> lock(GetLock());
    const int created = Create(name);
    if (created != CBR_OK) return created;
    CCEventEntry* entry = Find(name);
    if (entry == nullptr) return CBR_NOT_FOUND;
    CCCallbackList& list = entry->GetCallbacks();
    CCScopedLock<CCMutex> listLock(list.GetLock());
    for (int i = list.Length() - 1; i >= 0; --i) {
        const CCCallbackCell* cell = static_cast<const CCCallbackCell*>(list.GetAt(i));
        if (cell != nullptr && cell->callback == callback) list.RemoveAt(i);
    }
    return CBR_OK;
}

int CCEventRegistry::Fire(const CCString& name, void* data) {
    CCScopedLock<CCMutex> lock(GetLock());
    CCEventEntry* entry = Find(name);
    if (entry == nullptr) return CBR_OK;
    CCCallbackList& list = entry->GetCallbacks();
    CCScopedLock<CCMutex> listLock(list.GetLock());
    // By index, fetching each cell afresh: the list may change under a
    // callback that uses the registry on this thread (see the header).
    for (int i = 0;; ++i) {
        const CCCallbackCell* cell = static_cast<const CCCallbackCell*>(list.GetAt(i));
        if (cell == nullptr) break;
        // Copied before the call: the callback may free its own cell.
        const CCEventCallback callback = cell->callback;
        callback(name, data);
    }
    return CBR_OK;
}

// ------------------------------------------------ the process-wide registry

namespace {

// A fire runs callbacks for as long as they take: the holder keeps the
// registry it found alive while a stop elsewhere lets it go.
CCServiceHolder<CCEventRegistry>& Holder() { return CCServiceHolder<CCEventRegistry>::Process(); }

std::shared_ptr<CCEventRegistry> CurrentRegistry() { return Holder().Get(); }

}  // namespace

int CCEventRegistryStart() {
    using Result = CCServiceHolder<CCEventRegistry>::StartResult;
    return Holder().Start([] { return new (std::nothrow) CCEventRegistry(); }) == Result::Failed ? 0 : 1;
}

int CCEventRegistryStop() {
    Holder().Stop();
    return 1;
}

int CCEventCreate(const CCString& name) {
    std::shared_ptr<CCEventRegistry> registry = CurrentRegistry();
    return registry != nullptr && registry->Create(name) == CBR_OK ? 1 : 0;
}

int CCEventSubscribe(const CCString& name, CCEventCallback callback) {
    std::shared_ptr<CCEventRegistry> registry = CurrentRegistry();
    return registry != nullptr && registry->Subscribe(name, callback) == CBR_OK ? 1 : 0;
}

int CCEventUnsubscribe(const CCString& name, CCEventCallback callback) {
    std::shared_ptr<CCEventRegistry> registry = CurrentRegistry();
    return registry != nullptr && registry->Unsubscribe(name, callback) == CBR_OK ? 1 : 0;
}

int CCEventFire(const CCString& name, void* data) {
    std::shared_ptr<CCEventRegistry> registry = CurrentRegistry();
    if (registry == nullptr) return 0;
    registry->Fire(name, data);
    return 1;
}
