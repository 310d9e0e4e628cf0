// The one printf-style engine of the system and the bounded copy and
// concatenation functions on plain character buffers.
//
// Every conversion is printed on its own with snprintf into a buffer sized
// beforehand, so output is bounded whatever its length.
#pragma once

#include <cstdarg>
#include <cstddef>

class CCString;

// Formats into out (emptied first). The count of characters produced, or -1
// on failure or when maxLength was reached (out is then cut to maxLength).
int CCFormatV(CCString& out, int maxLength, const char* format, va_list arguments);
// Formats into buffer; the output's length, or -1 (buffer untouched) when it
// would not fit with its NUL, or on a null buffer or format or size 0.
int CCSprintf(char* buffer, int size, const char* format, ...);
char* CCStrNCopy(char* buffer, const char* source, int n, int size);
char* CCStrCat(char* buffer, const char* text, int size);
char* CCStrNCat(char* buffer, const char* text, int n, int size);
// The size budget of one conversion spec, or -1.
int CCFormatEstimate(const char* spec, int base, int* precision, int* width);
int CCStrNLen(const char* text, int n);
// Makes sure *buffer holds at least needed bytes; a heap block (size above
// 4,096) is freed when replaced, the caller's 4,096-byte local never is.
bool CCFormatBuffer(char** buffer, int* size, int needed);
