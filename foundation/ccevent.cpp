#include "foundation/ccevent.h"

#include <memory>
#include <mutex>
#include <new>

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

CCCallbackList::CCCallbackList() : CCSyncList(0) {}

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

// The registry is held through a shared pointer so that a fire, which runs
// callbacks for as long as they take, keeps the registry it found alive
// while a stop on another thread (or inside a callback) lets it go. The
// holder's lock guards only the pointer, never a call on the registry, so
// it adds nothing to the lock order. The lock is constant-initialised; the
// pointer is never destroyed, so a registry that a program leaves running
// is not torn down at exit after the objects it depends on.
std::mutex gHolderLock;

std::shared_ptr<CCEventRegistry>& Registry() {
    static auto* registry = new std::shared_ptr<CCEventRegistry>();
    return *registry;
}

std::shared_ptr<CCEventRegistry> CurrentRegistry() {
    std::lock_guard<std::mutex> guard(gHolderLock);
    return Registry();
}

}  // namespace

int CCEventRegistryStart() {
    std::lock_guard<std::mutex> guard(gHolderLock);
    if (Registry() != nullptr) return 1;
    CCEventRegistry* registry = new (std::nothrow) CCEventRegistry();
    if (registry == nullptr) return 0;
    if (registry->GetLastError() != 0) {
        delete registry;
        return 0;
    }
    try {
        Registry().reset(registry);  // deletes the registry itself when it throws
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int CCEventRegistryStop() {
    std::shared_ptr<CCEventRegistry> last;
    {
        std::lock_guard<std::mutex> guard(gHolderLock);
        last.swap(Registry());
    }
    // Destroyed here, outside the holder's lock, unless a fire still holds it.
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
