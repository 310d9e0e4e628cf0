#include "foundation/ccwstring.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/ccarchive.h"
#include "foundation/cclocale.h"
#include "foundation/ccstring.h"
#include "foundation/ccutf.h"

namespace {

// The one buffer shared by every wide string that owns none. It lives in
// read-only storage: a write through it is a bug and should fault.
const char16_t kSharedEmpty[1] = {u'\0'};

char16_t* SharedEmpty() { return const_cast<char16_t*>(kSharedEmpty); }

// The C locale's 8-bit white space (isspace of units below 256 there):
// tab, LF, VT, FF, CR and blank. Units of 256 and above never are.
bool IsTrimSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

size_t UnitLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

// Whether p points into [begin, begin + size); std::less gives a total order
// over unrelated pointers where the built-in comparison would not.
bool PointsInto(const char16_t* p, const char16_t* begin, size_t size) {
    std::less<const char16_t*> less;
    return !less(p, begin) && less(p, begin + size);
}

// The leading run of units below 128 as 8-bit text: in the C locale the wide
// number parsers accept nothing else, so CCString's parsers give the same
// results over it.
CCString AsciiPrefix(const char16_t* text) {
    size_t n = 0;
    while (text[n] != u'\0' && text[n] < 0x80) ++n;
    std::string narrow(n, '\0');
    for (size_t i = 0; i < n; ++i) narrow[i] = static_cast<char>(text[i]);
    return CCString(narrow.c_str());
}

}  // namespace

// ---------------------------------------------------------- construction

CCWString::CCWString() : buffer_(SharedEmpty()) {}

CCWString::CCWString(const char16_t* text) : buffer_(SharedEmpty()) {
    if (text != nullptr) Assign(text);
}

CCWString::CCWString(const CCWString& other) : CCObject(other), buffer_(SharedEmpty()) { Assign(other.buffer_); }

CCWString::CCWString(const char* utf8) : buffer_(SharedEmpty()) { SetUtf8(utf8); }

CCWString::CCWString(const CCString& text) : buffer_(SharedEmpty()) { SetUtf8(text.GetPointer()); }

CCWString::~CCWString() { Free(); }

CCWString& CCWString::operator=(const CCWString& other) {
    Assign(other.buffer_);
    return *this;
}

CCWString& CCWString::operator=(const char16_t* text) {
    if (text == nullptr) {
        Free();
    } else {
        Assign(text);
    }
    return *this;
}

CCWString& CCWString::operator=(const char* utf8) {
    SetUtf8(utf8);
    return *this;
}

CCWString& CCWString::operator=(const CCString& text) {
    SetUtf8(text.GetPointer());
    return *this;
}

void CCWString::Free() {
    if (capacity_ != 0) std::free(buffer_);
    buffer_ = SharedEmpty();
    capacity_ = 0;
    length_ = 0;
}

// ---------------------------------------------------------- buffer

int CCWString::Reserve(unsigned int n) {
    if (n == UINT_MAX) return -1;
    unsigned int need = n + 1;
    if (need <= capacity_) return 0;
    const unsigned int next = CCStringCapacityFor(need);
    if (next == 0) return -1;
    auto* block = static_cast<char16_t*>(std::calloc(static_cast<size_t>(next), sizeof(char16_t)));
    if (block == nullptr) return -1;
    std::memcpy(block, buffer_, (static_cast<size_t>(length_) + 1) * sizeof(char16_t));
    int keep = length_;
    Free();
    buffer_ = block;
    capacity_ = next;
    length_ = keep;
    return 0;
}

// ---------------------------------------------------------- changing the text

int CCWString::Assign(const char16_t* text) {
    if (text == nullptr) {
        Free();
        return 0;
    }
    size_t size = UnitLength(text);
    if (size >= INT_MAX) return -1;
    // A text inside this buffer is shorter than the capacity, so Reserve
    // cannot move it away; a foreign one is unaffected by Reserve.
    if (Reserve(static_cast<unsigned int>(size)) != 0) return -1;
    if (text == buffer_) return 0;
    if (PointsInto(text, buffer_, capacity_)) {
        // Starts later than the buffer: a forward copy never overwrites what
        // it has yet to read.
        for (size_t i = 0; i <= size; ++i) buffer_[i] = text[i];
    } else {
        std::memcpy(buffer_, text, (size + 1) * sizeof(char16_t));
    }
    length_ = static_cast<int>(size);
    return 0;
}

int CCWString::SetUtf8(const char* utf8) {
    if (utf8 == nullptr) {
        Free();
        return 0;
    }
    size_t bytes = std::strlen(utf8);
    if (bytes >= INT_MAX - 1) return -1;
    // One unit per byte always suffices: no sequence yields more units than
    // it has bytes.
    if (Reserve(static_cast<unsigned int>(bytes)) != 0) return -1;
    // The conversion writes at most capacity + 1 units, terminator included,
    // and terminates after every unit, so a rejected text leaves its prefix.
    const int capacity = capacity_ - 1 > INT_MAX ? INT_MAX : static_cast<int>(capacity_ - 1);
    const int result = CCUtf8ToUtf16(buffer_, utf8, capacity, -1);
    length_ = static_cast<int>(UnitLength(buffer_));
    return result == 0 ? 0 : -1;
}

int CCWString::SetAt(char16_t unit, unsigned int position) {
    if (position == UINT_MAX) return -1;
    if (Reserve(position + 1) != 0) return -1;
    buffer_[position] = unit;
    if (position == static_cast<unsigned int>(length_) && unit != u'\0') {
        ++length_;
        buffer_[length_] = u'\0';
    } else if (position < static_cast<unsigned int>(length_) && unit == u'\0') {
        length_ = static_cast<int>(position);
    }
    return 0;
}

int CCWString::TrimRight() {
    while (length_ > 0 && IsTrimSpace(buffer_[length_ - 1])) --length_;
    if (capacity_ != 0) buffer_[length_] = u'\0';
    return 0;
}

int CCWString::TrimLeft() {
    if (capacity_ == 0) return -1;
    int skip = 0;
    while (skip < length_ && IsTrimSpace(buffer_[skip])) ++skip;
    if (skip > 0) {
        std::memmove(buffer_, buffer_ + skip, (static_cast<size_t>(length_ - skip) + 1) * sizeof(char16_t));
        length_ -= skip;
    }
    return 0;
}

bool CCWString::Serialize(CCArchive& archive) {
    if (!archive.IsLoading()) {
        int32_t count = 2 * length_ + 2;
        if (!archive.TransferInt(count)) return false;
        return archive.Write(buffer_, count) != 0;
    }
    int32_t count = 0;
    if (!archive.TransferInt(count)) return false;
    if (count <= 0) return true;
    // The string changes only when all of the data arrived.
    std::string data;
    if (!archive.ReadCounted(count, data)) return false;
    // An odd count leaves half a unit, which counts as a NUL unit's half.
    const size_t units = (data.size() + 1) / 2;
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), data.data(), data.size());
    if (Reserve(static_cast<unsigned int>(count / 2)) != 0) return false;
    return Assign(text.c_str()) == 0;
}

// ---------------------------------------------------------- reading

int CCWString::Find(char16_t unit) const {
    if (unit == u'\0') return -1;
    for (int i = 0; i < length_; ++i) {
        if (buffer_[i] == unit) return i;
    }
    return -1;
}

int CCWString::FindOneOf(const char16_t* set) const {
    if (set == nullptr) return -1;
    for (int i = 0; i < length_; ++i) {
        for (const char16_t* s = set; *s != u'\0'; ++s) {
            if (buffer_[i] == *s) return i;
        }
    }
    return -1;
}

int CCWString::Compare(const char16_t* text) const {
    if (text == nullptr) return -1;
    const char16_t* a = buffer_;
    while (*a != u'\0' && *a == *text) {
        ++a;
        ++text;
    }
    return static_cast<int>(*a) - static_cast<int>(*text);
}

int CCWString::CompareLocale(const char16_t* localeName, const char16_t* text) const {
    if (text == nullptr) return -1;
    return CCLocaleCompareWide(localeName, buffer_, text);
}

int32_t CCWString::ToLong(int radix) const { return AsciiPrefix(buffer_).ToLong(radix); }

uint32_t CCWString::ToULong(int radix) const { return AsciiPrefix(buffer_).ToULong(radix); }

double CCWString::ToDouble() const { return AsciiPrefix(buffer_).ToDouble(); }

int CCWString::CopyTo(char16_t* buffer, int size) const {
    if (buffer == nullptr || length_ >= size) return -1;
    std::memcpy(buffer, buffer_, (static_cast<size_t>(length_) + 1) * sizeof(char16_t));
    return 0;
}

// ---------------------------------------------------------- CCString's side

CCString::CCString(const CCWString& text) : CCString() { AssignWide(text.GetPointer()); }

CCString& CCString::operator=(const CCWString& text) {
    AssignWide(text.GetPointer());
    return *this;
}
