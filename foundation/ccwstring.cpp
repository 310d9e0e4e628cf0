#include "foundation/ccwstring.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ccarchive.h"
#include "foundation/cclocale.h"
#include "foundation/ccstring.h"
#include "foundation/ccutf.h"

namespace {

size_t UnitLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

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

CCWString::CCWString() = default;

CCWString::CCWString(const char16_t* text) {
    if (text != nullptr) Assign(text);
}

CCWString::CCWString(const CCWString& other) : CCObject(other), CCTextBuffer() { Assign(other.buffer_); }

CCWString::CCWString(const char* utf8) { SetUtf8(utf8); }

CCWString::CCWString(const CCString& text) { SetUtf8(text.GetPointer()); }

CCWString::~CCWString() = default;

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

// ---------------------------------------------------------- changing the text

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

// ---------------------------------------------------------- CCString's side

CCString::CCString(const CCWString& text) : CCString() { AssignWide(text.GetPointer()); }

CCString& CCString::operator=(const CCWString& text) {
    AssignWide(text.GetPointer());
    return *this;
}
