// Text to integer, as the profile functions, the date texts and the version
// comparisons read numbers.
#pragma once

#include <cstdint>

// 0 for a null or empty text or one whose first character is not a digit,
// '+' or '-'. A text that begins with "0x" or "0X" is read as hexadecimal
// (as sscanf's "%x": the 32-bit pattern, so "0xFFFFFFFF" gives -1). Otherwise
// a leading '-' negates and a leading '+' is passed over, and the rest is
// read as decimal as atoi reads it (white space and one more sign allowed,
// stopping at the first other character). Values beyond the 32-bit range
// saturate at INT32_MIN / INT32_MAX; hexadecimal beyond 32 bits at
// 0xFFFFFFFF.
int CCAtoi(const char* text);
// The same for the 32-bit long of the Windows interfaces.
int32_t CCAtol(const char* text);
