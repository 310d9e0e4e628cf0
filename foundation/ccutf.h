// Conversions between UTF-8 and UTF-16 (char16_t units), and the code-page
// conversions. The system's "ANSI code page" is UTF-8, so the code-page
// routines are UTF-8 on both sides with strict checks (or, for the Windows
// conversion wrappers, with U+FFFD for what cannot be converted, as
// Windows' UTF-8 code page does with flags 0).
//
// CCUtf8ToUtf16 and CCUtf16ToUtf8 are the system's own loose codecs: one
// UTF-16 unit at a time, no surrogate pairs, no check for overlong forms.
// Text that passes through them and back is unchanged byte for byte, which
// the ini files and the wide string rely on. All routines are reentrant.
#pragma once

// Converts UTF-8 into destination, which holds capacity + 1 units. Reads up
// to byteCount bytes (up to the terminator when byteCount is negative) and
// stops early at a 0 byte. Lead bytes 00-7F give one unit, C0-DF take one
// continuation byte, E0-EF two; a lead byte 80-BF or F0-FF, a missing or
// malformed continuation byte (also one cut off by byteCount) or a text of
// more than capacity units gives -1. The destination is terminated after
// every unit written, so a failure leaves the units before it as a text.
// 0 on success; 0 without writing for a null destination or source; -1
// without writing for a negative capacity.
int CCUtf8ToUtf16(char16_t* destination, const char* source, int capacity, int byteCount);

// Converts UTF-16 into destination of size bytes: up to unitCount units (to
// the terminator when unitCount is negative), stopping at a 0 unit. Units up
// to 7F give one byte, up to 7FF two, all others three; surrogate halves are
// encoded one by one. Each character's bytes and the terminator must fit,
// else -1 (the destination then holds the characters that fitted). 0 on
// success; 0 without writing for a null destination or source; -1 without
// writing for a size below 1.
int CCUtf16ToUtf8(char* destination, const char16_t* source, int size, int unitCount);

// The Windows code-page conversions WideCharToMultiByte and
// MultiByteToWideChar with the ANSI code page (UTF-8), flags 0 and the whole
// source through its terminator: surrogate pairs are joined, and an unpaired
// surrogate or an invalid UTF-8 sequence becomes U+FFFD. size counts bytes
// (CCWideToAnsi) or units (CCAnsiToWide), terminator included. 0 on success;
// -1 when the result does not fit or size is below 1 (the destination is then
// emptied when size allows). A null or empty source gives an empty
// destination and 0; a null destination gives 0.
int CCWideToAnsi(char* destination, const char16_t* source, int size);
int CCAnsiToWide(char16_t* destination, const char* source, int size);

// UTF-8 to the runtime's code page (UTF-8, strictly checked). The
// destination first receives a plain copy of the source (at most size - 1
// bytes). The source goes through CCUtf8ToUtf16; when it is refused the
// result is -1 and the copy stays. Otherwise the destination is emptied and
// receives the code-page text when it fits with its terminator; the result
// is its byte count, or -1 (destination empty) when it does not fit or holds
// an unpaired surrogate. -1 for a null argument, a size below 1 or no memory.
int CCUtf8ToAnsi(char* destination, const char* source, int size);

// The runtime's code page (UTF-8, strictly checked) to UTF-8 through
// CCUtf16ToUtf8. The destination first receives a plain copy of the source
// (at most size - 1 bytes). -1 at once when size is below three times the
// source's length plus 3, and when the source is no valid code-page text
// (the copy stays). Otherwise the destination is emptied and receives the
// conversion; 0, or -1 (destination empty) when that fails. -1 for a null
// argument or no memory. Characters beyond U+FFFF come out as two encoded
// surrogate halves, as CCUtf16ToUtf8 writes them.
int CCAnsiToUtf8(char* destination, const char* source, int size);
