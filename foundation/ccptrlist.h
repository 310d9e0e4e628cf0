// The list of pointers that every list of the system derives from, its
// registered iterators, a typed facade and the sorted list.
//
// None of these classes locks; see ccsync.h for the locked variants.
#pragma once

#include "foundation/ccdynarray.h"
#include "foundation/ccobject.h"

class CCListIterator;

// Owns its items through CreateItem/DestroyItem. The base pair stores the
// caller's pointers and owns nothing; a derived list that overrides the pair
// keeps private copies from insertion to removal.
class CCPtrList : public CCObject {
public:
    // No iterator table: no iterator can attach.
    CCPtrList();
    // A zeroed table of iteratorSlots slots (none when 0 or less); when the
    // table cannot be allocated the last error becomes 1.
    explicit CCPtrList(int iteratorSlots);
    // Derived lists must call RemoveAll in their own destructor, while their
    // DestroyItem is still the one in force.
    ~CCPtrList() override;
    CCPtrList(const CCPtrList&) = delete;

    int InsertAt(int index, void* item);
    int Add(void* item) { return InsertAt(Length(), item); }
    int AddFirst(void* item) { return InsertAt(0, item); }
    int ReplaceAt(int index, void* item);
    int RemoveAt(int index);
    int RemoveFirst() { return RemoveAt(0); }
    int RemoveLast() { return RemoveAt(Length() - 1); }
    // Destroys the items from the last to the first; 0.
    int RemoveAll();
    int Length() const { return items_.GetCount(); }
    // The stored pointer (no copy); null when the last error is set or the
    // index is out of range.
    void* GetAt(int index) const;
    int AllocIterators(int slots);

    // Copies the other's items through this list's CreateItem when both last
    // errors are 0; otherwise takes over the other's error code. No iterator
    // may be attached to the target.
    CCPtrList& operator=(const CCPtrList& other);
    CCPtrList& Assign(const CCPtrList& other) { return *this = other; }

    virtual void* CreateItem(void* item) { return item; }
    virtual void DestroyItem(void* /*item*/) {}

    int GetLastError() const { return lastError_.Get(); }
    int SetLastError(int code) { return lastError_.Set(code); }

protected:
    CCLastError lastError_;

private:
    friend class CCListIterator;
    // Slot management for iterators; -1 when no slot is free.
    int AttachIterator(CCListIterator* iterator);
    void DetachIterator(int slot);

    CCListIterator** iterators_ = nullptr;
    int iteratorSlots_ = -1;
    CCDynArray items_;
};

// An iterator that holds a slot of its list's table so the list can correct
// its position when the item under it is removed. Must be destroyed before
// its list is destroyed or assigned to.
class CCListIterator : public CCObject {
public:
    explicit CCListIterator(CCPtrList* list);
    // Only initialises the fields; the caller attaches later with Attach
    // (the synchronised iterator attaches under its list's lock).
    CCListIterator();
    ~CCListIterator() override;
    CCListIterator(const CCListIterator&) = delete;
    CCListIterator& operator=(const CCListIterator& other);

    // Attaches to list in its first free slot (constructor's algorithm).
    void Attach(CCPtrList* list);
    // The next item as a CreateItem copy owned by the iterator until the
    // next call or destruction; null at the end.
    void* Next();
    void Reset() { position_ = -1; }

    int GetLastError() const { return lastError_.Get(); }
    int GetPosition() const { return position_; }
    CCPtrList* GetList() const { return list_; }

private:
    friend class CCPtrList;
    CCLastError lastError_;
    CCPtrList* list_ = nullptr;
    int position_ = -1;
    int slot_ = -1;
    void* current_ = nullptr;
};

// A compile-time facade for one item type.
template <typename T>
class CCTypedList : public CCPtrList {
public:
    CCTypedList() = default;
    explicit CCTypedList(int iteratorSlots) : CCPtrList(iteratorSlots) {}
    int Add(T* item) { return CCPtrList::Add(item); }
    T* GetAt(int index) const { return static_cast<T*>(CCPtrList::GetAt(index)); }
};

using CCCompareFunction = int (*)(const void* a, const void* b);

// A list kept in order by a compare function through AddSorted; the other
// list operations stay available and do not keep the order.
class CCSortedList : public CCPtrList {
public:
    CCSortedList(CCCompareFunction compare, int iteratorSlots);
    ~CCSortedList() override;

    int AddSorted(void* item);
    int InsertSorted(void* item);
    // Items already in the list are not re-sorted.
    void SetCompare(CCCompareFunction compare) { compare_ = compare; }
    CCCompareFunction GetCompare() const { return compare_; }
    CCSortedList& operator=(const CCSortedList& other);

private:
    CCCompareFunction compare_;
};

// strcmp of two C strings; 0 when either is null.
int CCCompareStrings(const void* a, const void* b);
// Both texts parsed as decimal integers with CCAtoi; -1, 0 or 1; 0 when
// either is null.
int CCCompareNumbers(const void* a, const void* b);
