#include "foundation/ccstringlist.h"

#include <cstdlib>
#include <cstring>

namespace {

void* RuntimeAllocate(size_t bytes) { return std::malloc(bytes); }

CCStringListAllocator g_allocate = RuntimeAllocate;

// A block of bytes from the current allocator holding a copy of the first
// bytes of source; null when the allocation fails.
char* CopyBlock(const char* source, size_t bytes) {
    char* block = static_cast<char*>(g_allocate(bytes));
    if (block != nullptr) {
        std::memcpy(block, source, bytes);
    }
    return block;
}

// _stricmp with ASCII-only folding: the 8-bit case rules of the system do
// not depend on a locale.
int CompareNoCaseAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

// The base list's operations take void*; a string list only ever reads the
// caller's text (CreateItem copies it), so shedding const is safe.
void* AsItem(const char* text) { return const_cast<char*>(text); }

}  // namespace

CCStringListAllocator CCSetStringListAllocator(CCStringListAllocator allocator) {
    CCStringListAllocator previous = g_allocate;
    g_allocate = allocator != nullptr ? allocator : RuntimeAllocate;
    return previous;
}

// ---------------------------------------------------------------------------
// CCStringList

CCStringList::CCStringList() : CCSortedList(CCCompareStrings, 0) {}

CCStringList::CCStringList(const CCStringList& other) : CCSortedList(CCCompareStrings, 0) {
    const int count = other.Length();
    for (int i = 0; i < count; ++i) {
        // A missing text (the other's last error is set) is copied as "".
        CCString text(other.GetAt(i));
        Add(text.GetString());
    }

    // A failed copy shows as a missing or different text. A list whose copy
    // failed also ends up shorter, which the texts alone would not reveal
    // when the copied texts are empty.
    bool same = Length() == count;
    for (int i = 0; same && i < count; ++i) {
        const char* mine = GetAt(i);
        const char* theirs = other.GetAt(i);
        same = std::strcmp(mine != nullptr ? mine : "", theirs != nullptr ? theirs : "") == 0;
    }
    if (!same) {
        // This destructor will not run for a constructor that throws, and the
        // base destructors no longer know how to free the copies.
        RemoveAll();
        throw CBaseResult(CBR_NOT_FOUND);
    }
}

CCStringList::~CCStringList() {
    // Must happen here, while DestroyItem is still this class's.
    RemoveAll();
}

CCStringList& CCStringList::operator=(const CCStringList& other) {
    CCSortedList::operator=(other);
    return *this;
}

int CCStringList::Add(const char* text) {
    if (text == nullptr) {
        return CBR_INVALID_ARGUMENT;
    }
    return CCSortedList::Add(AsItem(text));
}

int CCStringList::InsertAt(int index, const char* text) {
    return CCSortedList::InsertAt(index, AsItem(text));
}

int CCStringList::ReplaceAt(int index, const char* text) {
    return CCSortedList::ReplaceAt(index, AsItem(text));
}

int CCStringList::AddSorted(const char* text) {
    return CCSortedList::AddSorted(AsItem(text));
}

const char* CCStringList::GetAt(int index) const {
    return static_cast<const char*>(CCSortedList::GetAt(index));
}

int CCStringList::Find(const char* text) const {
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    const int count = Length();
    for (int i = 0; i < count; ++i) {
        const char* item = GetAt(i);
        if (item != nullptr && std::strcmp(item, text) == 0) {
            return i;
        }
    }
    return -1;
}

int CCStringList::FindNoCase(const char* text) const {
    if (text == nullptr) {
        return -1;
    }
    const int count = Length();
    for (int i = 0; i < count; ++i) {
        const char* item = GetAt(i);
        if (item != nullptr && CompareNoCaseAscii(item, text) == 0) {
            return i;
        }
    }
    return -1;
}

int CCStringList::RemoveDuplicates() {
    for (int i = 0; i < Length(); ++i) {
        const char* kept = GetAt(i);
        if (kept == nullptr) {
            continue;
        }
        // Removing moves the tail down, so j stays put after a removal.
        for (int j = i + 1; j < Length();) {
            const char* item = GetAt(j);
            if (item != nullptr && std::strcmp(item, kept) == 0) {
                RemoveAt(j);
            } else {
                ++j;
            }
        }
    }
    return Length();
}

int CCStringList::RemoveEmpty() {
    int result = 0;
    for (int i = Length() - 1; i >= 0; --i) {
        const char* item = GetAt(i);
        if (item != nullptr && *item == '\0') {
            result = RemoveAt(i);
        }
    }
    return result;
}

int CCStringList::AddMultiString(const char* block) {
    if (block == nullptr) {
        return CBR_INVALID_ARGUMENT;
    }
    size_t end = 0;  // index of the NUL that a second NUL follows
    while (block[end] != '\0' || block[end + 1] != '\0') {
        ++end;
    }
    char* copy = CopyBlock(block, end + 2);
    if (copy == nullptr) {
        return CBR_NO_MEMORY;
    }
    // The first text is taken even when it is empty, so a block of two NULs
    // adds one empty text.
    const char* text = copy;
    do {
        Add(text);
        text += std::strlen(text) + 1;
    } while (*text != '\0');
    std::free(copy);
    return CBR_OK;
}

int CCStringList::SplitAny(const char* text, const CCStringList& separators) {
    if (text == nullptr) {
        return CBR_INVALID_ARGUMENT;
    }
    char* work = CopyBlock(text, std::strlen(text) + 1);
    if (work == nullptr) {
        return CBR_NO_MEMORY;
    }
    char* scan = work;
    char* piece = work;
    const int separatorCount = separators.Length();
    while (*scan != '\0') {
        bool matched = false;
        for (int s = 0; s < separatorCount; ++s) {
            const char* separator = separators.GetAt(s);
            if (separator == nullptr) {
                continue;
            }
            const size_t separatorLength = std::strlen(separator);
            if (std::strncmp(scan, separator, separatorLength) != 0) {
                continue;
            }
            // The NUL ends the piece; an empty separator thereby also ends
            // the scan.
            *scan = '\0';
            Add(piece);
            scan += separatorLength;
            piece = scan;
            matched = true;
        }
        if (!matched) {
            ++scan;
        }
    }
    Add(piece);
    std::free(work);
    return CBR_OK;
}

void* CCStringList::CreateItem(void* item) {
    if (item == nullptr) {
        return nullptr;
    }
    const char* text = static_cast<const char*>(item);
    return CopyBlock(text, std::strlen(text) + 1);
}

void CCStringList::DestroyItem(void* item) { std::free(item); }

// ---------------------------------------------------------------------------
// CCDelimitedStringList

CCDelimitedStringList::CCDelimitedStringList(const CCDelimitedStringList& other)
    : CCStringList(other) {
    if (joinBuffer_.Assign(other.joinBuffer_.GetString()) != 0) {
        throw CBaseResult(CBR_NOT_FOUND);
    }
}

CCDelimitedStringList& CCDelimitedStringList::operator=(const CCDelimitedStringList& other) {
    CCStringList::operator=(other);
    joinBuffer_ = other.joinBuffer_;
    return *this;
}

int CCDelimitedStringList::Split(const char* text, const char* separator) {
    if (separator == nullptr) {
        return CBR_INVALID_ARGUMENT;
    }
    CCStringList separators;
    const int added = separators.Add(separator);
    if (added != CBR_OK) {
        // Without its separator the text would come back uncut.
        return added;
    }
    return SplitAny(text, separators);
}

const char* CCDelimitedStringList::Join(const char* separator) {
    if (separator == nullptr || *separator == '\0') {
        return nullptr;
    }
    // A half-built text must not pass for the joined list.
    if (joinBuffer_.Assign("") != 0) {
        return nullptr;
    }
    const int count = Length();
    for (int i = 0; i < count; ++i) {
        const char* item = GetAt(i);
        if (item == nullptr) {
            continue;
        }
        if (joinBuffer_.Append(item) != 0) {
            return nullptr;
        }
        if (i != count - 1 && joinBuffer_.Append(separator) != 0) {
            return nullptr;
        }
    }
    return joinBuffer_.GetString();
}
