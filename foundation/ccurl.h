// URL and form encoding, line escapes for the socket line protocol, HTML
// entities and link texts.
//
// An escape is '%' and the byte's value as two upper-case hex digits. Buffer
// routines take the destination's size in bytes, terminator included, never
// write past it and leave it terminated whenever size is at least 1. All
// routines are reentrant.
#pragma once

class CCString;

// Copy source into destination, escaping the URL reserved set
//   space & ^ < > { } ! @ # $ % + * ( ) [ ] / \ tab " ' | ~
// (CCUrlEscapeAll also ; = ,), every byte below 32 and every byte from 128
// up. Of the size, one byte stays for the terminator; an escape is written
// only while more than 3 bytes of room are left. The destination; null for
// a null argument, a size below 1 or below the source's length, or when the
// output does not fit (it is then cut after the last complete character).
char* CCUrlEscape(char* destination, const char* source, int size);
char* CCUrlEscapeAll(char* destination, const char* source, int size);

// The same scheme over exactly count source bytes (which may include 0
// bytes), escaping bytes below 32, 127, from 128 up and '%'; the space stays
// plain. source[count] is read too and must be the text's terminator: the
// counted bytes are meant to be the whole text. The destination when all
// count bytes were written and source[count] is 0; null (the output then
// holds what fitted) when the output does not fit or source[count] is not 0,
// and for a negative count; null without touching anything for a null
// argument or a size below 1.
char* CCEscapeControls(char* destination, int size, const char* source, int count);

// In place: '%' and two hex digits (either case) become that byte; any other
// '%' stays.
char* CCUrlUnescape(char* buffer);
// CCUrlUnescape on a string's text, in place (decoding never grows it, so it
// needs no memory); always 1.
int CCUrlUnescapeString(CCString& text);
// As CCUrlUnescape, and '+' becomes a space.
char* CCFormDecodeBuf(char* buffer);
// '+' becomes a space; '%' and the two characters after it become the byte
// that strtol reads from them in base 16 (the digits are not checked, so a
// value of 0 ends the text there); a '%' with fewer than two characters
// after it is copied as it stands. Always 1.
int CCFormDecode(CCString& text);

// '>', '<', '&' and '"' become "&gt;", "&lt;", "&amp;" and "&quot;". 1, or 0
// when memory runs out (the text is then unchanged).
int CCHtmlEscape(CCString& text);
// "&lt;", "&gt;", "&quot;" and "&amp;" (with case) become '<', '>', '"' and
// '&'. Any other "&name;" and an '&' that no ';' follows are copied as they
// stand. Always 1.
int CCHtmlUnescape(CCString& text);

// A link text from user text without its leading blanks: "\\host\share"
// becomes "file:////host/share", a text holding ':' stays, one holding '@'
// becomes "mailto:...", any other "http://...". The result is cut at its
// first line end and trailing blanks, and backslashes become slashes. The
// destination (cut to size - 1 characters); null for a null argument or a
// size below 1.
char* CCMakeLink(char* destination, const char* text, int size);
