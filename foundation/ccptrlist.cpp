/*
 * Keeps an array of pointers whose ownership is decided by two virtual hooks: InsertAt passes each
 * new item through CreateItem, and RemoveAt hands the stored pointer to DestroyItem. Iterators
 * register in a slot table of the list, so that a removal can adjust the position of one standing
 * on the removed item. A last error on the list blocks inserting, reading and attaching, but not
 * removing, so a failed list can still be emptied. The sorted list adds a binary search that picks
 * the index for InsertAt.
 */
#include "foundation/ccptrlist.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A zeroed iterator table, or null when it cannot be allocated.
CCListIterator** NewIteratorTable(int slots) {
    return static_cast<CCListIterator**>(std::calloc(static_cast<size_t>(slots), sizeof(CCListIterator*)));
}

}  // namespace

// ---------------------------------------------------------------- CCPtrList

CCPtrList::CCPtrList() : items_(sizeof(void*), 1, 2.0f) {}

// The slot count is stored even when no table exists, so code that walks the slots must test
// iterators_ as well.
CCPtrList::CCPtrList(int iteratorSlots) : iteratorSlots_(iteratorSlots), items_(sizeof(void*), 1, 2.0f) {
    if (iteratorSlots > 0) {
        iterators_ = NewIteratorTable(iteratorSlots);
        if (iterators_ == nullptr) lastError_.Set(CBR_NO_MEMORY);
    }
}

CCPtrList::~CCPtrList() {
    RemoveAll();
    std::free(iterators_);
}

// The copy is made before the array is touched, so either failure leaves the items as they were.
// Only a failed CreateItem sets the last error and so blocks later inserts.
int CCPtrList::InsertAt(int index, void* item) {
    if (!lastError_.IsOk()) return lastError_.Get();
    if (index < 0 || item == nullptr) return CBR_INVALID_ARGUMENT;
    void* stored = CreateItem(item);
    if (stored == nullptr) return lastError_.Set(CBR_NO_MEMORY);
    if (items_.InsertAt(index, &stored) != CBR_OK) {
        // The array could not grow: the list is as before and stays usable.
        DestroyItem(stored);
        return CBR_NO_MEMORY;
    }
    return CBR_OK;
}

// Inserts before removing, so a failed insert keeps the old item. Replacing index 1 of A, B, C
// with X gives A, X, B, C, then drops index 2 and leaves A, X, C. An index equal to the length
// just appends, as there is no old item to remove.
int CCPtrList::ReplaceAt(int index, void* item) {
    int rc = InsertAt(index, item);
    if (rc == CBR_OK && index + 1 < Length()) rc = RemoveAt(index + 1);
    return rc;
}

int CCPtrList::RemoveAt(int index) {
    // Reads the array directly so that a list whose last error is set can
    // still be emptied.
    if (index < 0 || index >= Length()) return CBR_NOT_FOUND;
    void* stored = *static_cast<void**>(items_.GetAt(index));
    if (stored == nullptr) return CBR_NOT_FOUND;
    // Only an iterator standing on the removed item is moved back, so that it
    // continues with the item that slides into its place.
    for (int slot = 0; iterators_ != nullptr && slot < iteratorSlots_; ++slot) {
        CCListIterator* iterator = iterators_[slot];
        // Removing item 2 under an iterator at 2 sets it to 1, and its next step to 2 meets the
        // former item 3. Removing item 0 gives -1, the position before the first item.
        if (iterator != nullptr && iterator->position_ == index) iterator->position_ = index - 1;
    }
    DestroyItem(stored);
    items_.RemoveAt(index);
    return CBR_OK;
}

// Going from the end means no remaining item has to slide. An iterator at 1 in a list of three
// steps back to 0 and then -1, so it starts over on whatever is added next.
int CCPtrList::RemoveAll() {
    while (Length() > 0) {
        if (RemoveLast() != CBR_OK) {
            // A null slot cannot be destroyed; drop it so the loop ends.
            items_.RemoveAt(Length() - 1);
        }
    }
    return CBR_OK;
}

void* CCPtrList::GetAt(int index) const {
    if (!lastError_.IsOk()) return nullptr;
    void** slot = static_cast<void**>(items_.GetAt(index));
    return slot == nullptr ? nullptr : *slot;
}

// The old table is freed without telling the iterators in it, whose slot numbers would then refer
// to the new table. Call this only while none is attached.
int CCPtrList::AllocIterators(int slots) {
    std::free(iterators_);
    iterators_ = nullptr;
    iteratorSlots_ = slots;
    if (slots <= 0) return CBR_OK;
    iterators_ = NewIteratorTable(slots);
    if (iterators_ == nullptr) return lastError_.Set(CBR_NO_MEMORY);
    return CBR_OK;
}

CCPtrList& CCPtrList::operator=(const CCPtrList& other) {
    // Without this test the RemoveAll below would empty the source as well.
    if (&other == this) return *this;
    if (!lastError_.IsOk() || !other.lastError_.IsOk()) {
        lastError_.Set(other.lastError_.Get());
        return *this;
    }
    // Done before RemoveAll, so that when the table cannot be allocated the target still has its
    // old items.
    if (AllocIterators(other.iteratorSlots_) != CBR_OK) return *this;
    RemoveAll();
    for (int i = 0; i < other.Length(); ++i) Add(other.GetAt(i));
    return *this;
}

int CCPtrList::AttachIterator(CCListIterator* iterator) {
    for (int slot = 0; iterators_ != nullptr && slot < iteratorSlots_; ++slot) {
        if (iterators_[slot] == nullptr) {
            iterators_[slot] = iterator;
            return slot;
        }
    }
    return -1;
}

void CCPtrList::DetachIterator(int slot) {
    if (iterators_ != nullptr && slot >= 0 && slot < iteratorSlots_) iterators_[slot] = nullptr;
}

// ----------------------------------------------------------- CCListIterator

CCListIterator::CCListIterator(CCPtrList* list) { Attach(list); }

CCListIterator::CCListIterator() = default;

CCListIterator::~CCListIterator() {
    // The copy came from the list's CreateItem, so only the same list's DestroyItem can release it
    // properly.
    if (list_ != nullptr && current_ != nullptr) list_->DestroyItem(current_);
    current_ = nullptr;
    if (lastError_.IsOk() && list_ != nullptr) list_->DetachIterator(slot_);
}

// Overwrites the fields without releasing a current copy or an old slot, so an attached iterator
// must give up both first, as operator= does. Each failure leaves a null list, slot -1 and
// position -2, with the reason in the last error.
void CCListIterator::Attach(CCPtrList* list) {
    current_ = nullptr;
    if (list == nullptr) {
        list_ = nullptr;
        position_ = -2;
        slot_ = -1;
        lastError_.Set(CBR_INVALID_ARGUMENT);
        return;
    }
    if (!list->lastError_.IsOk()) {
        list_ = nullptr;
        position_ = -2;
        slot_ = -1;
        lastError_.Set(list->lastError_.Get());
        return;
    }
    int slot = list->AttachIterator(this);
    if (slot < 0) {
        list_ = nullptr;
        position_ = -2;
        slot_ = -1;
        lastError_.Set(CBR_NO_ITERATOR_SLOT);
        return;
    }
    list_ = list;
    slot_ = slot;
    position_ = -1;
}

void* CCListIterator::Next() {
    if (!lastError_.IsOk()) return nullptr;
    // Released before the end test, so the call that returns null also frees the last copy.
    // Callers must not keep a pointer from an earlier call when the list makes private copies.
    if (current_ != nullptr && list_ != nullptr) {
        list_->DestroyItem(current_);
        current_ = nullptr;
    }
    if (position_ < -1 || list_ == nullptr) return nullptr;
    // Past the end the position keeps counting (an item added later is then
    // not visited); it only stops short of overflowing.
    if (position_ < INT_MAX) ++position_;
    if (position_ >= list_->Length()) return nullptr;
    current_ = list_->CreateItem(list_->GetAt(position_));
    return current_;
}

CCListIterator& CCListIterator::operator=(const CCListIterator& other) {
    if (&other == this || !lastError_.IsOk()) return *this;
    if (!other.lastError_.IsOk()) {
        lastError_.Set(other.lastError_.Get());
        return *this;
    }
    if (other.list_ == nullptr) {
        lastError_.Set(CBR_INVALID_ARGUMENT);
        return *this;
    }
    // The old slot is freed before attaching, so it can be reused when both iterators stand on the
    // same full list. The position is taken over but not the current copy: the next call gives the
    // item after the other iterator's.
    if (list_ != nullptr) {
        if (current_ != nullptr) list_->DestroyItem(current_);
        list_->DetachIterator(slot_);
    }
    current_ = nullptr;
    list_ = nullptr;
    slot_ = -1;
    Attach(other.list_);
    if (lastError_.IsOk()) position_ = other.position_;
    return *this;
}

// ------------------------------------------------------------- CCSortedList

CCSortedList::CCSortedList(CCCompareFunction compare, int iteratorSlots)
    : CCPtrList(iteratorSlots), compare_(compare) {}

// Once the base destructor runs, virtual calls reach only CCPtrList's own empty DestroyItem. For
// the same reason a class derived from this one with its own hooks must empty the list itself.
CCSortedList::~CCSortedList() { RemoveAll(); }

int CCSortedList::AddSorted(void* item) {
    if (!IsValid()) return CBR_NO_MEMORY;
    if (!lastError_.IsOk()) return lastError_.Get();
    if (item == nullptr) return CBR_INVALID_ARGUMENT;
    return InsertSorted(item);
}

int CCSortedList::InsertSorted(void* item) {
    if (item == nullptr) return CBR_INVALID_ARGUMENT;
    // A failed list would hand the compare function null items; InsertAt
    // refuses with the same code anyway.
    if (!lastError_.IsOk()) return lastError_.Get();
    // Without a compare function the list keeps insertion order.
    if (compare_ == nullptr) return InsertAt(Length(), item);
    // Needs a list already in order. Inserting 25 into 10, 20, 30 tries 20 (lo becomes 2), then 30
    // (hi becomes 1), and inserts at 2. An empty list skips the loop and inserts at 0.
    int lo = 0;
    int hi = Length() - 1;
    while (hi - lo >= 0) {
        int mid = (lo + hi) / 2;
        // The caller's raw item comes first and a stored one second, so the function must accept
        // both forms when CreateItem changes the representation.
        int rc = compare_(item, GetAt(mid));
        if (rc < 0) {
            hi = mid - 1;
        } else if (rc > 0) {
            lo = mid + 1;
        } else {
            // Equal items: the new one goes before the one the search met.
            lo = mid;
            hi = mid - 1;
        }
    }
    return InsertAt(lo, item);
}

CCSortedList& CCSortedList::operator=(const CCSortedList& other) {
    // Items arrive in the source's order without being compared; taking its compare function too
    // keeps later searches in step with that order.
    CCPtrList::operator=(other);
    compare_ = other.compare_;
    return *this;
}

int CCCompareStrings(const void* a, const void* b) {
    if (a == nullptr || b == nullptr) return 0;
    // The size of the result means nothing, only its sign, which is all InsertSorted tests.
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}
