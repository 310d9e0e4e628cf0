// The password hash of the web-access accounts: the published Apache
// MD5-crypt ("$apr1$", 8 salt characters, "$", 22 hash characters), which
// the product's web server checks its account file against.
//
// Pure functions over their arguments; any thread may call them.
#pragma once

#include <cstdint>

#include "foundation/ccstring.h"

// The alphabet of salt and hash characters, in the order their 6-bit values
// pick them.
inline constexpr char kApr1Alphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes count characters into out (no terminator), each picked by the
// value's lowest 6 bits, shifting the value right by 6 after each.
void ToBase64Chars(char* out, uint32_t value, int count);

// out = "$apr1$", the salt, "$" and the 22 hash characters of the password.
// The salt is the first 8 characters of the salt text, or fewer when it is
// shorter; a '$' in it is an ordinary character. A null password or salt
// counts as empty. out is empty when OpenSSL cannot compute MD5.
void Apr1Crypt(const char* password, const char* salt, CCString& out);

// Apr1Crypt of the password with a new salt of 8 characters drawn from the
// platform's cryptographic random source. out is empty when the source (or
// MD5) fails: a hash with a predictable salt is never made.
void HashPassword(const char* password, CCString& out);
