// Time and date texts, and the runtime's error texts, copied into caller
// buffers. Each text function zeroes the buffer, copies at most size - 1
// characters and a NUL, and returns the buffer; null for a null argument, a
// buffer smaller than the text needs (named per function), or when the
// runtime gives nothing.
//
// Texts are made with strftime under the "C" locale, whatever the process
// locale is, so the day and month names are the English ones and numbers are
// zero-padded as the format says: "Sun Dec 03 18:05:09 2026". All functions
// are reentrant.
#pragma once

#include <ctime>

#include "foundation/ccstring.h"

// "Www Mmm dd hh:mm:ss yyyy\n" of the record; size more than 25.
char* CCAscTime(const struct tm* time, char* buffer, int size);
// The same text for a time value in local time; size more than 25.
char* CCCTime(const time_t* value, char* buffer, int size);
// The broken-down UTC or local time of a time value, copied into *out;
// out, or null on a null argument or when the value cannot be converted.
struct tm* CCGmTime(const time_t* value, struct tm* out);
struct tm* CCLocalTime(const time_t* value, struct tm* out);
// The runtime's text of an error number; size at least 80.
char* CCStrError(int errorNumber, char* buffer, int size);
// The current local time as "Www Mmm dd hh:mm:ss" (19 characters); size
// more than 25.
char* CCCurrentTimeTextBuf(char* buffer, int size);
// The same text in the string; returns the string (emptied when no text
// could be made).
CCString& CCCurrentTimeText(CCString& out);
