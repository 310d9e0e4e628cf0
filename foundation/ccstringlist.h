// Lists of texts: CCStringList holds private copies of C strings in a sorted
// list, CCDelimitedStringList adds cutting a text at separators and joining
// the items back into one text.
//
// Both are CCSortedLists, so indexes, result codes (CBaseResult) and the last
// error behave as for every list. Neither locks: one thread at a time per
// list. A string list has no iterator slots; walk it by index with Length
// and GetAt.
#pragma once

#include <cstddef>

#include "foundation/ccptrlist.h"
#include "foundation/ccstring.h"

class CCStringList : public CCSortedList {
public:
    // Empty, 0 iterator slots, compare CCCompareStrings.
    CCStringList();
    // Copies the other's texts in order. Throws a CBaseResult of value 3
    // (by value) when the copy does not match the copied list, which only a
    // lack of memory can cause; nothing is left allocated then. The copy
    // never takes over the other's iterator slots or compare function.
    CCStringList(const CCStringList& other);
    ~CCStringList() override;
    // The sorted list's assignment: the texts are copied, the iterator slot
    // count and the compare function are taken over.
    CCStringList& operator=(const CCStringList& other);

    // A copy of text is appended. 2 for a null text (before the last error
    // is looked at), else as CCPtrList::Add: 0, 1, or the last error.
    int Add(const char* text);
    int InsertAt(int index, const char* text);
    int ReplaceAt(int index, const char* text);
    // Keeps strcmp order when the list is only ever filled this way.
    int AddSorted(const char* text);
    // The stored copy itself, valid until the item is removed or the list
    // destroyed; null when out of range or the last error is set.
    const char* GetAt(int index) const;

    // Index of the first item equal to text by strcmp; -1 when there is
    // none, and -1 for a null or an empty text.
    int Find(const char* text) const;
    // Index of the first item equal to text ignoring ASCII case; -1 when
    // there is none or text is null. An empty text is searched for.
    int FindNoCase(const char* text) const;
    // Removes every item equal to an earlier one, keeping the first of each
    // and the order; the number of items left.
    int RemoveDuplicates();
    // Removes every empty item, from the last to the first; the result of
    // the last removal, 0 when nothing was removed.
    int RemoveEmpty();
    // Appends each text of a block of NUL-terminated texts ended by an empty
    // text (two NULs in a row); a block that starts with two NULs adds one
    // empty text. 2 for a null block, 1 when the working copy cannot be
    // made, else 0.
    int AddMultiString(const char* block);
    // Appends the pieces of text cut at any of the separators, tried in list
    // order at each position. Consecutive separators give empty pieces, and
    // so does a separator at either end; an empty text gives one empty
    // piece. The list is not emptied first. 2 for a null text, 1 when the
    // working copy cannot be made, else 0 (the single appends are not
    // checked).
    int SplitAny(const char* text, const CCStringList& separators);

    // Copies of texts: a block of the text's length plus one; null for a
    // null text or when the block cannot be allocated.
    void* CreateItem(void* item) override;
    void DestroyItem(void* item) override;
};

class CCDelimitedStringList : public CCStringList {
public:
    CCDelimitedStringList() = default;
    // The string list's copy, then the other's join text. Throws a
    // CBaseResult of value 3 when either copy fails.
    CCDelimitedStringList(const CCDelimitedStringList& other);
    ~CCDelimitedStringList() override = default;
    CCDelimitedStringList& operator=(const CCDelimitedStringList& other);

    // Appends the pieces of text cut at each occurrence of separator (see
    // SplitAny). 2 for a null separator.
    int Split(const char* text, const char* separator);
    // The items with separator between them; an empty list gives "". The
    // text lives in the list and stays valid until the next Join or the
    // list's destruction. Null for a null or empty separator (the previous
    // join text is left alone) and when the text cannot be built for lack
    // of memory.
    const char* Join(const char* separator);

private:
    CCString joinBuffer_;
};

// Test seam for the out-of-memory paths: every text block of a string list
// (item copies, the working copies of SplitAny and AddMultiString) comes from
// this allocator, malloc unless replaced. Blocks are released with free, so
// a replacement hands out malloc'd memory or null. Null restores malloc.
// Returns the allocator in force before. Process-wide and unsynchronised:
// replace it only while no other thread uses string lists.
using CCStringListAllocator = void* (*)(size_t bytes);
CCStringListAllocator CCSetStringListAllocator(CCStringListAllocator allocator);
