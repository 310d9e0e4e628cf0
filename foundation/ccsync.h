// Locked variants of the hash table and the pointer list, for containers
// that several threads share, and their iterators.
//
// Each container owns one CCMutex and holds it for exactly the duration of
// each of its own calls, so single calls are atomic with respect to each
// other and no call ever takes two containers' locks. Atomicity is per call:
// look up then use, or test Length then GetAt, is a race unless the caller
// holds the container's lock around the sequence (Lock/Unlock or
// CCScopedLock on GetLock()). Values handed out by Lookup and GetAt are not
// protected once the call has returned.
//
// The lock is re-entrant, so a CreateItem or DestroyItem override that locks
// its own container again (as CCSyncStringObjectMap's does) does not block.
#pragma once

#include "foundation/cchashtable.h"
#include "foundation/ccptrlist.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"

// A CCHashTable whose operations run under its own lock. Count takes no
// lock. The base pair CreateItem/DestroyItem stores the caller's pointers
// and owns nothing.
class CCSyncHashTable : public CCHashTable {
public:
    CCSyncHashTable(int bucketCount, float maxLoad);
    // The lock goes first, then the table, whose destructor removes every
    // entry; a derived table that owns its values removes them in its own
    // destructor.
    ~CCSyncHashTable() override = default;

    // Only this table's lock is taken: the other table must not change
    // during the call.
    CCSyncHashTable& operator=(const CCHashTable& other);
    CCSyncHashTable& operator=(const CCSyncHashTable& other);

    // Each as the CCHashTable call of the same name, under the lock.
    int Add(void* value, const void* key, int length);
    int Add(void* value, const char* key);
    int Set(void* value, const void* key, int length);
    int Set(void* value, const char* key);
    int Remove(const void* key, int length);
    int Remove(const char* key);
    int RemoveAll();
    // The stored value itself; the caller must know that no other thread
    // removes it while it is in use.
    void* Lookup(const void* key, int length) const;
    void* Lookup(const char* key) const;
    // Always copies the keys (see CCHashTable::GetKeys): borrowed records
    // would point into a table that other threads change.
    int GetKeys(CCHashKey* records, int count);
    int Compact();

    // For a caller that needs a sequence of calls to be atomic.
    void Lock() const { lock_.Lock(); }
    void Unlock() const { lock_.Unlock(); }
    CCMutex& GetLock() const { return lock_; }

private:
    mutable CCMutex lock_;
};

// A CCPtrList whose operations run under its own lock. Length takes no lock.
// A plain CCSyncList stores its callers' pointers and owns nothing; a
// derived list overrides CreateItem/DestroyItem, and the overrides run
// inside the locked operations. A derived list that owns its items must
// call RemoveAll in its own destructor.
class CCSyncList : public CCPtrList {
public:
    explicit CCSyncList(int iteratorSlots);
    // Removes every item under the lock, then the lock goes, then the list.
    ~CCSyncList() override;

    // Only this list's lock is taken: the other list must not change during
    // the call.
    CCSyncList& operator=(const CCPtrList& other);
    CCSyncList& operator=(const CCSyncList& other);

    // Each as the CCPtrList call of the same name, under the lock.
    int InsertAt(int index, void* item);
    int AddFirst(void* item);
    int Add(void* item);
    int RemoveFirst();
    int RemoveLast();
    int RemoveAt(int index);
    int RemoveAll();
    void* GetAt(int index) const;

    void Lock() const { lock_.Lock(); }
    void Unlock() const { lock_.Unlock(); }
    CCMutex& GetLock() const { return lock_; }

private:
    mutable CCMutex lock_;
};

// A locked table of owned objects (derived from CCObject) under text keys;
// the keys are the texts with their NUL. The values made by Add and Set are
// CCStrings.
//
// Storing the caller's object (CreateItem returning its argument) is right
// for Add and Set, which hand the map a new object, but not for the other
// callers of CreateItem: an assignment from another map or a copying value
// iterator would then share the stored object and delete it when done. So
// CreateItem adopts the object only inside the map's own Add and Set, and
// otherwise makes a copy of the stored CCString (null for any other kind of
// object, which those callers report as out of memory).
class CCSyncStringObjectMap : public CCSyncHashTable {
public:
    CCSyncStringObjectMap(int bucketCount, float maxLoad);
    // Removes every entry under the lock, deleting each object.
    ~CCSyncStringObjectMap() override;

    // A new CCString of text under key. 4 when the key is present (the
    // stored object stays, the new one is deleted); 1 when the string cannot
    // be made; 2 for a null key; else as CCHashTable::Add.
    int Add(const char* key, const char* text);
    // The same, replacing and deleting an object already stored under key.
    int Set(const char* key, const char* text);
    // Removes and deletes the object. 3 when absent, 2 for a null key.
    int Remove(const char* key);
    // The CCString stored under key, which the map keeps owning; null when
    // absent or for a null key.
    CCString* Lookup(const char* key) const;

    void* CreateItem(void* value) override;
    // Deletes the object through its virtual destructor, under the map's
    // lock; null is ignored.
    void DestroyItem(void* value) override;

private:
    // Add and Set with the new object, which the table either stores or
    // deletes once it has taken it; deleted here when it never took it.
    int Store(bool replace, const char* key, const char* text);

    // True from the moment Add or Set offers a new object until CreateItem
    // takes it (under the lock).
    bool adopting_ = false;
};

// The hash iterators with the snapshot taken, and each Next and NextKey
// run, under the table's lock. A null table gives null from both. Must be
// destroyed before the table.
class CCSyncHashIterator : public CCHashIterator {
public:
    CCSyncHashIterator(CCSyncHashTable* table, int mode);
    ~CCSyncHashIterator() override = default;

    void* Next();
    const char* NextKey(int* length);
};

class CCSyncSortedHashIterator : public CCSortedHashIterator {
public:
    CCSyncSortedHashIterator(CCSyncHashTable* table, int mode, CCCompareFunction compare);
    ~CCSyncSortedHashIterator() override = default;

    void* Next();
    const char* NextKey(int* length);
};

// Holds the list's lock from the start of CCSyncListIterator's destructor to
// the end of CCListIterator's, which frees the slot: as the earlier base it
// is destroyed after it.
class CCSyncListIteratorLockHolder {
protected:
    CCSyncListIteratorLockHolder() = default;
    ~CCSyncListIteratorLockHolder();
    CCSyncListIteratorLockHolder(const CCSyncListIteratorLockHolder&) = delete;
    CCSyncListIteratorLockHolder& operator=(const CCSyncListIteratorLockHolder&) = delete;

    CCMutex* held_ = nullptr;
};

// A list iterator that attaches, moves and detaches under its list's lock,
// so a removal by another thread corrects its position safely. Must be
// destroyed before its list.
class CCSyncListIterator : private CCSyncListIteratorLockHolder, public CCListIterator {
public:
    explicit CCSyncListIterator(CCSyncList* list);
    ~CCSyncListIterator() override;
    CCSyncListIterator& operator=(const CCSyncListIterator&) = delete;

    void* Next();
    void Reset();

private:
    CCSyncList* SyncList() const { return static_cast<CCSyncList*>(GetList()); }
};
