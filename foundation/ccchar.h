// Plain routines over NUL-terminated 8-bit text buffers that the whole
// foundation shares: blanks and line ends, backslash escapes, hexadecimal
// text, file-name characters, searches and name=value lists.
//
// Common contract: a blank is a space or a tab, nothing else. A null pointer
// argument gives null (or 0) and nothing is touched. In-place routines return
// the buffer they were given. A routine that writes into a caller's buffer
// takes the buffer's size in bytes, terminator included, never writes past
// it and leaves it terminated when it succeeds. All routines are reentrant.
#pragma once

// --- blanks, line ends and escapes ---

// The first character that is not a blank (the terminator when all are).
char* CCSkipBlanks(char* text);
const char* CCSkipBlanks(const char* text);
// Cuts the text at its first CR or LF, then removes trailing blanks.
char* CCTrimRightBuf(char* buffer);
// Cuts the text at its first CR or LF only.
char* CCCutAtLineEnd(char* buffer);
// In place, up to the first CR, LF or the end: "\\" becomes '\', "\n"
// becomes CR LF (same length), "\t" becomes a tab. A backslash before any
// other character stays and that character is passed over; a backslash
// before the end of the line stays and ends the scan.
char* CCUnescape(char* buffer);
// CR <-> byte 0xC0 and LF <-> byte 0xC1, in place (neither byte occurs in
// UTF-8, so the encoded text keeps one line).
char* CCEncodeLineBreaks(char* buffer);
char* CCDecodeLineBreaks(char* buffer);
// Replaces every from by to.
char* CCReplaceChar(char* buffer, char from, char to);
// Bytes below 32, from 127 up, '<' and '>' become spaces.
char* CCBlankControls(char* buffer);
// Empties the text unless its first n characters exist and are all printable
// ASCII (32 to 126).
char* CCEmptyIfNotPrintable(char* text, int n);

// --- hexadecimal text ---

// The first two characters as one byte (first digit high) in *out; 1, or 0
// for a null or empty text, a null out, or a character that is no hex digit.
int CCParseHexByte(const char* text, unsigned char* out);
// '0'-'9' give 0-9, 'a'-'f' and 'A'-'F' give 10-15, anything else 0.
int CCHexDigitValue(int character);
// 0-9 give '0'-'9', any other value gives value + 55 (10 gives 'A').
char CCHexDigitChar(int value);
// Two upper-case digits per byte, high half first, then the terminator. The
// destination; null without touching anything for a null argument or a size
// below 1; null with the destination emptied for a negative count or a size
// below 2 * count + 1.
char* CCBytesToHex(char* destination, int size, const unsigned char* bytes, int count);
// Reads text two characters at a time while two are left (high digit first)
// and writes one byte per pair. The destination when length is even and
// every digit valid; null for a null argument, a negative length, more pairs
// than size bytes (nothing written), a character that is no hex digit or a
// character left over (the bytes already written stay).
unsigned char* CCHexToBytes(unsigned char* destination, int size, const char* text, int length);

// --- file names ---

// 1 for characters allowed in a file name: printable ASCII except space and
// " * + , / : ; < = > ? [ \ ] | ~ ; 0 for the rest, bytes from 128 up too.
int CCIsFileNameChar(int character);
// 0 for a null or empty text, else 1 only when every character passes
// CCIsFileNameChar.
int CCIsFileName(const char* text);

// --- searches ---

// The first occurrence of pattern in text, compared in ASCII upper case;
// null when either is null or empty or there is none.
const char* CCFindNoCase(const char* text, const char* pattern);
// The last occurrence (occurrences may overlap); null as above.
const char* CCFindLast(const char* text, const char* pattern);
// The first position in range where the sequence's bytes occur; null for a
// null pointer, a length of 0 or below, a range shorter than the sequence or
// no occurrence.
const void* CCFindBytes(const void* range, int rangeLength, const void* sequence,
                        int sequenceLength);
// 1 when the first n bytes are all 0; 0 for a null pointer or n <= 0.
int CCIsAllZero(const void* bytes, int n);
// Copies text with its terminator so that the terminator lands just before
// end, for building a text from its back. size is the room in bytes between
// the destination's start and end. The copy's start; null when end or text
// is null or the text with its terminator needs more than size bytes
// (nothing written).
char* CCPrependString(char* end, const char* text, int size);

// --- name=value lists ---
//
// A list is an array of "name=value" texts ended by a null entry, the form
// of an environment block. A name matches an entry that begins with it
// directly followed by '=' (compared with case).

// The value of the first matching entry; null for a null or empty name, a
// null list or no match.
const char* CCLookupValue(const char* name, const char* const* list);
// The value of the last matching entry; null as above.
const char* CCLookupLastValue(const char* name, const char* const* list);
// The first match, else defaultValue; null when an argument is null.
const char* CCLookupValueOr(const char* name, const char* defaultValue,
                            const char* const* list);
// Copy the first (last) match, or defaultValue, into buffer (at most
// size - 1 characters, terminated) and give the copied length; 0 when an
// argument is null or size <= 0.
int CCCopyValue(const char* name, const char* defaultValue, char* buffer, int size,
                const char* const* list);
int CCCopyLastValue(const char* name, const char* defaultValue, char* buffer, int size,
                    const char* const* list);
