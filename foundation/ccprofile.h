// The profile functions: values of ini files (ccinifile.h) by section, key
// and file path, in the manner of the Windows profile calls. Arguments come
// in the order section, key, default or value, out, file path.
//
// Behind them one process-wide CCIniCache keeps a file object per file,
// from CCIniCacheStart (called by the library start) to CCIniCacheStop.
// Every function returns 0 while the cache does not exist. Each holds the
// cache's lock for its whole duration, file reads and writes included, so
// the functions are serialised across the threads of the process and any
// thread may call them; between processes, share modes and retries keep a
// reader from seeing a half-written file.
//
// Readers get the default, and writers 0, whatever went wrong: a missing
// file reads as empty, and one held by another process for longer than the
// retries is read as empty and refused for writing.
#pragma once

#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"

// Makes the profile cache unless it exists. 1, or 0 when it cannot be made.
int CCIniCacheStart();
// Lets the profile cache go; it is destroyed, every file writing its pending
// changes, here or, while a call on another thread still works on it, when
// that call returns. 1.
int CCIniCacheStop();

// Writes the value (CCIniFile::Write). A null value deletes the key, a null
// key and value delete the section, a null section writes the whole file.
// 1 when the write succeeded, else 0; 0 also for a null section with a null
// key and value, whatever the write gave. A section, key or value that
// holds a CR or LF is refused.
int CCWriteProfileString(const char* section, const char* key, const char* value, const char* file);
// The value, or the default, split at ';' into out (emptied first): an empty
// value is one empty item. Section null: the section names (lower-cased,
// byte order); key null: the keys of the section as written. The listings
// give the default as their one item when they find nothing. The length of
// the items joined with ';'; 0 for a null default, out or file, or an empty
// file path.
int CCGetProfileStringList(const char* section, const char* key, const char* defaultValue,
                           CCDelimitedStringList* out, const char* file);
// CCGetProfileStringList's items joined into out: with ']' for the section
// names, '=' for the key names, ';' for a value (which so comes back
// unchanged). Its result; out stays unchanged when the result is 0 for a
// null default, out or file, or an empty file path.
int CCGetProfileString(const char* section, const char* key, const char* defaultValue,
                       CCString* out, const char* file);
// CCGetProfileStringList's items copied into buffer one after the other,
// each with its NUL, then one more NUL. The count of bytes up to the last
// item's NUL; when the items do not fit, as many bytes as fit, the last two
// bytes of the buffer NUL, and size - 2. 0 for a null default or buffer, a
// size below 2, a null or empty file path.
int CCGetProfileSection(const char* section, const char* key, const char* defaultValue,
                        char* buffer, int size, const char* file);
// With section and key: the value with its leading blanks skipped, or the
// default, copied into buffer with at most size - 1 bytes, cut at its first
// CR or LF and without trailing blanks; its length. With section or key
// null: CCGetProfileSection. 0 for a null default or buffer, a size below
// 1, a null or empty file path.
int CCGetProfileStringBuf(const char* section, const char* key, const char* defaultValue,
                          char* buffer, int size, const char* file);
// The value read as a number by CCAtoi when it begins with a digit, '-' or
// '+' (decimal, or hexadecimal after "0x"); the default when it is empty,
// missing or any other text.
int CCGetProfileInt(const char* section, const char* key, int defaultValue, const char* file);
// Writes the value as "%d"; with section or key null, writes a null value
// (deleting the key or the section). CCWriteProfileString's result.
int CCWriteProfileInt(const char* section, const char* key, int value, const char* file);
// Writes the file's pending changes unless writes are deferred. 1 when that
// succeeded or there was nothing to write.
int CCFlushProfile(const char* file);
// Flag 0 defers writes to the file (changes stay in memory and the file is
// not reloaded); any other flag ends deferral, writes pending changes and
// reloads the file if it changed meanwhile. 1, or 0 for a null or empty
// path.
int CCSetProfileAutoSave(const char* file, int flag);
// Destroys every cached file object (each writes its pending changes); the
// next access loads again. 1.
int CCClearProfileCache();
