// The base64 codec of RFC 4648 (standard alphabet, '=' padding, never any
// line breaks). The HTTP client encodes Basic proxy credentials with it and
// the proxy settings keep the proxy password in this form in httpd.ini.
//
// Every function that writes into a caller's buffer takes the buffer's size,
// terminator included, and never writes past it: a result that does not fit
// gives -1 and leaves the buffer as it was.
#pragma once

// The alphabet character of a 6-bit value; any value outside 0..63 gives '-'.
char Base64EncodeChar(int value);

// The 6-bit value of an alphabet character; any other character, '=' too,
// gives 45. The decoder relies on this: a stray character is not skipped and
// is not an error, it simply decodes as 45 (the value of 't').
int Base64DecodeChar(int character);

// Encodes the bytes of a NUL-terminated text (the NUL ends the input) with
// '=' padding into out. 0, or -1 when text or out is null or the result is
// longer than size - 1.
int Base64EncodeString(const char* text, char* out, int size);

// Decodes base64 text into out as text: decoding stops at a '=' in the third
// or fourth place of a group or at the end of the text (a group cut short
// after three characters gives two bytes, after two one byte, after one
// none), and a decoded NUL byte ends the result. 0, or -1 when text or out is
// null or the decoded text is longer than size - 1.
int Base64DecodeString(const char* text, char* out, int size);

// Whether text is well-formed base64: only alphabet characters, then at
// most two '=' that end the text, and no group of a lone character. The
// decoder above takes any text; a caller that must not act on a decoding of
// garbage asks this first. False for null; true for "".
bool Base64IsWellFormed(const char* text);

// Base64 of every byte of a file (NUL bytes included); the path is a Windows
// path text. 0 (an empty file gives an empty text), or -1 when the file
// cannot be examined, opened or fully read, memory for its bytes runs out,
// or the result does not fit.
int Base64EncodeFile(const char* fileName, char* out, int size);

// Decodes base64 text as Base64DecodeString does, but keeps every decoded
// byte (NUL bytes too) and writes them to the file, which is created or
// emptied; the path is a Windows path text. 0, or -1 when an argument is
// null, memory runs out, the file cannot be opened or a write falls short.
int Base64DecodeToFile(const char* text, const char* fileName);
