// The 8-bit string of the whole system (UTF-8 where text came from UTF-16,
// byte for byte otherwise) and the tokenizer built on its strtok-style scan.
//
// A string never holds a null buffer: one that never received text shares a
// static, read-only empty buffer and owns no memory (GetPointer() is null,
// GetString() is ""). An owned buffer grows to powers of two and never
// shrinks; only Free and destruction release it (cctextbuffer.h).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/ccobject.h"
#include "foundation/cctextbuffer.h"

class CCArchive;
class CCWString;

// The buffer's rules are CCTextBuffer's (cctextbuffer.h), in bytes.
class CCString : public CCObject, private CCTextBuffer<char> {
public:
    CCString();
    // Null gives the shared empty string; any other text, "" too, is copied
    // into an owned buffer.
    CCString(const char* text);  // NOLINT(google-explicit-constructor)
    CCString(const CCString& other);
    // UTF-16 text converted to UTF-8; null gives the shared empty string.
    explicit CCString(const char16_t* text);
    explicit CCString(const CCWString& text);
    ~CCString() override;

    CCString& operator=(const CCString& other);
    CCString& operator=(const char* text);
    CCString& operator=(const char16_t* text);
    CCString& operator=(const CCWString& text);

    // --- access ---
    using CCTextBuffer::GetString;
    using CCTextBuffer::GetPointer;  // null while on the shared empty buffer
    char* GetBuffer() { return capacity_ == 0 ? nullptr : buffer_; }
    using CCTextBuffer::Length;
    using CCTextBuffer::Capacity;
    // The byte at position when below the capacity, else 0.
    char GetAt(unsigned int position) const;
    using CCTextBuffer::SetAt;
    using CCTextBuffer::Reserve;  // room for n bytes of text plus the terminator
    using CCTextBuffer::Free;
    // Sets the stored length after writing into GetBuffer() directly; the
    // caller guarantees a NUL at that index.
    void SetLength(int length);

    // --- changing the text (0, or -1 when the buffer cannot grow) ---
    using CCTextBuffer::Assign;
    int AssignWide(const char16_t* text);
    int Append(const char* text);
    int AppendN(const char* text, unsigned int n);
    int SetN(const char* text, unsigned int n);
    int RemoveFirstChar();
    int Reverse();
    using CCTextBuffer::TrimRight;
    using CCTextBuffer::TrimLeft;
    int MakeUpper();
    int MakeLower();
    int ReplaceChars(const char* set, char character);
    int SetHex(const unsigned char* bytes, int count);
    int SetNumber(int32_t value, int radix);
    int SetFloat(float value);
    bool Serialize(CCArchive& archive);

    // --- printf-style formatting ---
    // Checks the format's '%' runs against argCount first; -1 without
    // touching the string when they disagree, else 0 whatever the
    // formatting gave.
    int Format(int argCount, const char* format, ...);
    // No count check; 0 on success, -1 on failure.
    int FormatVa(const char* format, ...);
    int FormatV(const char* format, va_list arguments);

    // --- reading ---
    using CCTextBuffer::Find;
    int ReverseFind(char character) const;
    int FindOneOf(const char* set) const;
    int FindString(const char* text) const;
    int SpanIncluding(const char* set) const;
    CCString FromFirstOf(const char* set) const;
    CCString Left(int n) const;
    CCString Right(int n) const;
    CCString Mid(int start, int count) const;
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    int CompareN(const char* text, int n) const;
    int CompareNNoCase(const char* text, int n) const;
    int CompareLocale(const char* localeName, const char* text) const;
    int32_t ToLong(int radix) const;
    uint32_t ToULong(int radix) const;
    double ToDouble() const;
    int GetHex(unsigned char* bytes, int count) const;
    using CCTextBuffer::CopyTo;
    // strtok_r-style scan with the position in the caller's context; a
    // string with an owned buffer starts a new scan of its text (and is cut
    // in place), one on the shared buffer continues the context's scan.
    CCString Tokenize(const char* delimiters, char** context);

    operator const char*() const { return buffer_; }  // NOLINT(google-explicit-constructor)

private:
    // The formatting engine builds its result in a string of its own (so an
    // argument may point into the target) and hands the buffer over at the end.
    friend int CCFormatV(CCString& out, int maxLength, const char* format, va_list arguments);
    void SwapBuffers(CCString& other);
};

class CCStringEx : public CCString {
public:
    CCStringEx() = default;
    CCStringEx(const char* text) : CCString(text) {}  // NOLINT(google-explicit-constructor)
    ~CCStringEx() override = default;
};

// Splits a text into maximal runs of characters outside a delimiter set.
class CCTokenizer : public CCObject {
public:
    explicit CCTokenizer(const char* text);
    CCTokenizer(const char* text, const char* delimiters);
    ~CCTokenizer() override = default;

    bool SetDelimiters(const char* set);
    // The next token in out; true when it is not empty.
    bool NextToken(CCString& out);
    bool NextToken(CCString& out, const char* set);

private:
    CCString text_;
    CCString delimiters_;
    char* context_ = nullptr;
    int first_ = 1;
};
