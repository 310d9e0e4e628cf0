/*
 * Puts a mutex around the plain hash table, pointer list and iterator operations, so that each
 * call on a shared container runs as one step. The container methods take the container's own lock
 * in a scoped guard and forward to the base class by qualified name, which gives the base result
 * unchanged and frees the lock on return. The string object map builds on the locked table and
 * adds ownership: Store, CreateItem and DestroyItem pass a new object along through a flag guarded
 * by the same lock. The iterators own no mutex; they borrow the one of the container they are
 * attached to, which must therefore outlive them.
 */
#include "foundation/ccsync.h"

#include <cstring>
#include <new>

// ---------------------------------------------------------- CCSyncHashTable

CCSyncHashTable::CCSyncHashTable(int bucketCount, float maxLoad)
    : CCHashTable(bucketCount, maxLoad) {}

CCSyncHashTable& CCSyncHashTable::operator=(const CCHashTable& other) {
    CCScopedLock<CCMutex> hold(lock_);
    CCHashTable::operator=(other);
    return *this;
}

CCSyncHashTable& CCSyncHashTable::operator=(const CCSyncHashTable& other) {
    // The cast selects the overload for the base type, which does the locking; without it this
    // operator would call itself without end.
    return *this = static_cast<const CCHashTable&>(other);
}

int CCSyncHashTable::Add(void* value, const void* key, int length) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Add(value, key, length);
}

int CCSyncHashTable::Add(void* value, const char* key) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Add(value, key);
}

int CCSyncHashTable::Set(void* value, const void* key, int length) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Set(value, key, length);
}

int CCSyncHashTable::Set(void* value, const char* key) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Set(value, key);
}

int CCSyncHashTable::Remove(const void* key, int length) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Remove(key, length);
}

int CCSyncHashTable::Remove(const char* key) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Remove(key);
}

int CCSyncHashTable::RemoveAll() {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::RemoveAll();
}

void* CCSyncHashTable::Lookup(const void* key, int length) const {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Lookup(key, length);
}

void* CCSyncHashTable::Lookup(const char* key) const {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Lookup(key);
}

int CCSyncHashTable::GetKeys(CCHashKey* records, int count) {
    CCScopedLock<CCMutex> hold(lock_);
    // The false asks the base for copied keys, so the records stay usable once the lock is
    // released.
    return CCHashTable::GetKeys(records, count, false);
}

int CCSyncHashTable::Compact() {
    CCScopedLock<CCMutex> hold(lock_);
    return CCHashTable::Compact();
}

// --------------------------------------------------------------- CCSyncList

CCSyncList::CCSyncList(int iteratorSlots) : CCPtrList(iteratorSlots) {}

CCSyncList::~CCSyncList() {
    // The guard ends with this body, before the member mutex is destroyed, so the unlock still
    // acts on a live mutex.
    CCScopedLock<CCMutex> hold(lock_);
    CCPtrList::RemoveAll();
}

CCSyncList& CCSyncList::operator=(const CCPtrList& other) {
    CCScopedLock<CCMutex> hold(lock_);
    CCPtrList::operator=(other);
    return *this;
}

CCSyncList& CCSyncList::operator=(const CCSyncList& other) {
    return *this = static_cast<const CCPtrList&>(other);
}

int CCSyncList::InsertAt(int index, void* item) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::InsertAt(index, item);
}

int CCSyncList::AddFirst(void* item) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::AddFirst(item);
}

int CCSyncList::Add(void* item) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::Add(item);
}

int CCSyncList::RemoveFirst() {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::RemoveFirst();
}

int CCSyncList::RemoveLast() {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::RemoveLast();
}

int CCSyncList::RemoveAt(int index) {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::RemoveAt(index);
}

int CCSyncList::RemoveAll() {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::RemoveAll();
}

void* CCSyncList::GetAt(int index) const {
    CCScopedLock<CCMutex> hold(lock_);
    return CCPtrList::GetAt(index);
}

// ---------------------------------------------------- CCSyncStringObjectMap

namespace {

// Keys of the object map are the texts with their NUL.
int ObjectKeyLength(const char* key) { return static_cast<int>(std::strlen(key)) + 1; }

}  // namespace

CCSyncStringObjectMap::CCSyncStringObjectMap(int bucketCount, float maxLoad)
    : CCSyncHashTable(bucketCount, maxLoad) {}

CCSyncStringObjectMap::~CCSyncStringObjectMap() {
    // Here, while DestroyItem is still this class's, so the objects go.
    CCScopedLock<CCMutex> hold(GetLock());
    // The base version is enough because the lock is already held. The guard is released at the
    // end of this body, before the base destructor destroys the mutex it refers to.
    CCHashTable::RemoveAll();
}

int CCSyncStringObjectMap::Store(bool replace, const char* key, const char* text) {
    CCScopedLock<CCMutex> hold(GetLock());
    // An error already recorded in the table takes precedence over the null key. The test must
    // also come before ObjectKeyLength, which passes the key to strlen.
    if (key == nullptr) return GetLastError() != CBR_OK ? GetLastError() : CBR_INVALID_ARGUMENT;
    // Held as a CCObject pointer because the table keeps it as void*, and CreateItem, DestroyItem
    // and Lookup cast that back to CCObject*. A void* made from any other type would not be valid
    // for those casts.
    CCObject* object = new (std::nothrow) CCString(text);
    if (object == nullptr) return CBR_NO_MEMORY;

    // Tells CreateItem that the next value is a fresh object to keep, not one to copy. CreateItem
    // clears the flag, so a flag still true after the table call means the object was never taken
    // and is still owned here; deleting it in the other case would free it twice.
    adopting_ = true;
    int rc = replace ? CCHashTable::Set(object, key, ObjectKeyLength(key))
                     : CCHashTable::Add(object, key, ObjectKeyLength(key));
    // Once taken, the table has either stored the object or deleted it
    // through DestroyItem (a present key, no memory for the key).
    if (adopting_) delete object;
    // Needed when the table returned without reaching CreateItem: a flag left true would make a
    // later assignment or copying iterator share a stored object instead of copying it.
    adopting_ = false;
    return rc;
}

int CCSyncStringObjectMap::Add(const char* key, const char* text) {
    return Store(false, key, text);
}

int CCSyncStringObjectMap::Set(const char* key, const char* text) { return Store(true, key, text); }

int CCSyncStringObjectMap::Remove(const char* key) {
    if (key == nullptr) return CBR_INVALID_ARGUMENT;
    // The length must match the one used by Store, NUL included: "ab" is looked for as 3 bytes.
    return CCSyncHashTable::Remove(key, ObjectKeyLength(key));
}

CCString* CCSyncStringObjectMap::Lookup(const char* key) const {
    if (key == nullptr) return nullptr;
    void* value = CCSyncHashTable::Lookup(key, ObjectKeyLength(key));
    // Gives null as well when the stored object is not a CCString.
    return value == nullptr ? nullptr : dynamic_cast<CCString*>(static_cast<CCObject*>(value));
}

void* CCSyncStringObjectMap::CreateItem(void* value) {
    if (adopting_) {
        // Cleared at once, so one offer adopts exactly one object.
        adopting_ = false;
        return value;
    }
    auto* string = dynamic_cast<CCString*>(static_cast<CCObject*>(value));
    if (string == nullptr) return nullptr;
    // Converted to CCObject* before it becomes void*, for the same reason as in Store. A failed
    // allocation yields null.
    return static_cast<CCObject*>(new (std::nothrow) CCString(*string));
}

void CCSyncStringObjectMap::DestroyItem(void* value) {
    if (value == nullptr) return;
    // Inside a table operation the lock is already held by this thread; this relies on the mutex
    // being re-entrant.
    CCScopedLock<CCMutex> hold(GetLock());
    delete static_cast<CCObject*>(value);
}

// ------------------------------------------------------ locked hash iterators

namespace {

CCMutex* TableLock(CCHashTable* table) {
    // The downcast holds because the iterators that use this accept only a CCSyncHashTable in
    // their constructors.
    return table == nullptr ? nullptr : &static_cast<CCSyncHashTable*>(table)->GetLock();
}

// Runs step under the lock of the iterator's table; null without a table.
template <class Step>
auto UnderTableLock(CCHashTable* table, Step step) -> decltype(step()) {
    CCMutex* lock = TableLock(table);
    // The step is not run without a table, so NextKey then leaves the caller's length untouched.
    if (lock == nullptr) return nullptr;
    CCScopedLock<CCMutex> hold(*lock);
    return step();
}

}  // namespace

// The base is built with the mode alone and the table is attached in the body, since a base
// initializer would run before the lock could be taken.
CCSyncHashIterator::CCSyncHashIterator(CCSyncHashTable* table, int mode) : CCHashIterator(mode) {
    if (table == nullptr) {
        Attach(nullptr);
        return;
    }
    CCScopedLock<CCMutex> hold(table->GetLock());
    Attach(table);
}

void* CCSyncHashIterator::Next() {
    return UnderTableLock(GetTable(), [this] { return CCHashIterator::Next(); });
}

const char* CCSyncHashIterator::NextKey(int* length) {
    return UnderTableLock(GetTable(), [this, length] { return CCHashIterator::NextKey(length); });
}

CCSyncSortedHashIterator::CCSyncSortedHashIterator(CCSyncHashTable* table, int mode,
                                                   CCCompareFunction compare)
    : CCSortedHashIterator(mode, compare) {
    if (table == nullptr) {
        Attach(nullptr);
        return;
    }
    CCScopedLock<CCMutex> hold(table->GetLock());
    Attach(table);
}

void* CCSyncSortedHashIterator::Next() {
    return UnderTableLock(GetTable(), [this] { return CCSortedHashIterator::Next(); });
}

const char* CCSyncSortedHashIterator::NextKey(int* length) {
    return UnderTableLock(GetTable(),
                          [this, length] { return CCSortedHashIterator::NextKey(length); });
}

// ------------------------------------------------------ CCSyncListIterator

CCSyncListIteratorLockHolder::~CCSyncListIteratorLockHolder() {
    // Null when the iterator had no list, and then there is nothing to unlock.
    if (held_ != nullptr) held_->Unlock();
}

CCSyncListIterator::CCSyncListIterator(CCSyncList* list) {
    if (list == nullptr) {
        Attach(nullptr);
        return;
    }
    CCScopedLock<CCMutex> hold(list->GetLock());
    Attach(list);
}

CCSyncListIterator::~CCSyncListIterator() {
    // Released by the holder base once CCListIterator's destructor has freed
    // the slot and the current item.
    if (CCSyncList* list = SyncList()) {
        // Locked by hand because a scoped guard would let go at the end of this body, before
        // CCListIterator's destructor has run.
        list->Lock();
        held_ = &list->GetLock();
    }
}

void* CCSyncListIterator::Next() {
    CCSyncList* list = SyncList();
    // Without a list there is no lock to take, and the base decides the answer.
    if (list == nullptr) return CCListIterator::Next();
    CCScopedLock<CCMutex> hold(list->GetLock());
    return CCListIterator::Next();
}

void CCSyncListIterator::Reset() {
    CCSyncList* list = SyncList();
    if (list == nullptr) {
        CCListIterator::Reset();
        return;
    }
    CCScopedLock<CCMutex> hold(list->GetLock());
    CCListIterator::Reset();
}
