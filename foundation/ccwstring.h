// The UTF-16 string: the foundation's type for text that must be handed over
// as UTF-16. The rest of the system keeps its texts in CCString (UTF-8);
// CCString converts back with its constructor and AssignWide.
//
// It follows CCString's design with char16_t units instead of bytes: a
// string never holds a null buffer; one that never received text shares a
// static, read-only empty buffer and owns no memory (GetPointer() is null);
// an owned buffer grows to powers of two (at least 16 units) and never
// shrinks, and only Free and destruction release it; the length is stored.
// Capacities and lengths count units, terminator included in the capacity.
//
// A string is used by one thread at a time; any number of strings on the
// shared buffer may live in any number of threads.
#pragma once

#include <cstdint>

#include "foundation/ccobject.h"
#include "foundation/cctextbuffer.h"

class CCArchive;
class CCString;

class CCWString : public CCObject, private CCTextBuffer<char16_t> {
public:
    CCWString();
    // A copy of the text; null gives the shared empty string.
    CCWString(const char16_t* text);  // NOLINT(google-explicit-constructor)
    // Copies into an owned buffer, also when the other is empty.
    CCWString(const CCWString& other);
    // SetUtf8 of the text.
    explicit CCWString(const char* utf8);
    // SetUtf8 of the string's GetPointer(): a string that never received
    // text gives the shared empty wide string.
    explicit CCWString(const CCString& text);
    ~CCWString() override;

    CCWString& operator=(const CCWString& other);
    // Null: Free; else Assign.
    CCWString& operator=(const char16_t* text);
    // SetUtf8 (of the CCString's GetPointer()).
    CCWString& operator=(const char* utf8);
    CCWString& operator=(const CCString& text);

    // --- access ---
    // The text, never null.
    using CCTextBuffer::GetString;
    // Null while the string is on the shared empty buffer.
    using CCTextBuffer::GetPointer;
    using CCTextBuffer::Length;
    using CCTextBuffer::Capacity;
    // Room for n units of text plus the terminator: the capacity becomes the
    // smallest power of two strictly above n + 1, at least 16. 0, or -1 (the
    // string unchanged) when n is the largest unsigned value or the buffer
    // cannot grow.
    using CCTextBuffer::Reserve;
    // Releases an owned buffer; back on the shared buffer with length 0.
    using CCTextBuffer::Free;

    // --- changing the text (0, or -1 when the buffer cannot grow; the
    // string then keeps its text) ---
    // Null: Free. The source may lie inside this string's own buffer.
    using CCTextBuffer::Assign;
    // Null: Free, 0. Else the text converted with CCUtf8ToUtf16 (one unit
    // per byte is reserved) and the length counted up to the first NUL unit.
    // A text the conversion rejects (a four-byte form, a broken sequence)
    // keeps the units converted before the fault and gives -1.
    int SetUtf8(const char* utf8);
    // As CCString::SetAt in units: at the length a non-NUL unit appends, a
    // NUL unit inside cuts, beyond the length the unit is stored behind the
    // terminator and the text does not change. -1 for the largest unsigned
    // position or when the buffer cannot grow.
    using CCTextBuffer::SetAt;
    // Removes trailing white space (tab, LF, VT, FF, CR, blank: the C
    // locale's 8-bit spaces; no unit of 256 or above is white space). 0,
    // also on the shared buffer.
    using CCTextBuffer::TrimRight;
    // Removes leading white space; -1 on the shared buffer.
    using CCTextBuffer::TrimLeft;
    // Stores a 4-byte count 2 * Length() + 2 and the text with its NUL unit,
    // or loads such a record (a count of 0 or less leaves the string
    // unchanged). On a short read the string keeps its text. True when the
    // whole record moved.
    bool Serialize(CCArchive& archive);

    // --- reading ---
    // Index of the unit's first occurrence in the text; -1 when absent (the
    // NUL unit is never found).
    using CCTextBuffer::Find;
    // Index of the first unit that is in the NUL-terminated set; -1 when
    // none or the set is null.
    int FindOneOf(const char16_t* set) const;
    // Unit-wise comparison as unsigned 16-bit values: negative, 0 or
    // positive; -1 for null.
    int Compare(const char16_t* text) const;
    // CCLocaleCompareWide (cclocale.h) of this text with the other under the
    // locale of the language named by localeName; -1 for a null text.
    int CompareLocale(const char16_t* localeName, const char16_t* text) const;
    // The numbers wcstol, wcstoul and wcstod read in the C locale, which
    // takes only ASCII blanks, signs, digits and letters: the text's leading
    // run of units below 128 is read by CCString's parsers, so the results
    // (32-bit saturation included) match CCString::ToLong, ToULong and
    // ToDouble of the same text.
    int32_t ToLong(int radix) const;
    uint32_t ToULong(int radix) const;
    double ToDouble() const;
    // Copies the text with its NUL unit into buffer of size units; -1 for a
    // null buffer or when Length() is not below the size.
    using CCTextBuffer::CopyTo;
};

class CCWStringEx : public CCWString {
public:
    CCWStringEx() = default;
    CCWStringEx(const char16_t* text) : CCWString(text) {}  // NOLINT(google-explicit-constructor)
    ~CCWStringEx() override = default;
};
