// Directory listing over a wildcard path, as the system's find calls give
// it: CCFindFirstFile opens a search and returns its first match, then
// CCFindNextFile returns one match per call until it answers 0, and
// CCFindClose ends the search.
//
// A pattern is a directory text and a last component with '*' (any run of
// characters, also none) and '?' (any one character); "C:\dir\*.txt",
// "*.*", "T?.tmp". Matching ignores ASCII case, and follows the system's
// rules for dots: a pattern ending in ".*" also matches a name without that
// part, so "*.*" matches every name, "README" too; a pattern ending in "."
// matches only names without a dot ("*." finds the names without an
// extension). A component without wildcards finds that one name. The
// listing includes "." and ".." and comes in the host's order.
//
// One search belongs to one thread at a time; different searches are
// independent.
#pragma once

#include <cstdint>

// Attribute bits of a found entry.
constexpr uint32_t CC_FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t CC_FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t CC_FILE_ATTRIBUTE_NORMAL = 0x80;

// The find record: one found entry.
struct CCFindData {
    uint32_t attributes;     // CC_FILE_ATTRIBUTE_* bits
    uint64_t size;           // bytes; 0 for a directory
    int64_t lastWriteTime;   // seconds since 1970, UTC
    char fileName[260];      // the entry's name, without its directory
};

// A search handle; CC_INVALID_FIND_HANDLE names no search.
using CCFindHandle = struct CCFindSearch*;
inline constexpr CCFindHandle CC_INVALID_FIND_HANDLE = nullptr;

// Starts a search and fills data with its first match. The handle, or
// CC_INVALID_FIND_HANDLE when an argument is null, the directory cannot be
// listed or nothing matches.
CCFindHandle CCFindFirstFile(const char* pattern, CCFindData* data);
// Fills data with the next match. Non-zero while one was found; 0 at the
// end or for a null argument.
int CCFindNextFile(CCFindHandle handle, CCFindData* data);
// Ends the search and frees the handle. Non-zero, or 0 for an invalid
// handle.
int CCFindClose(CCFindHandle handle);
// The entry's name field of the record (not copied); null for null.
const char* CCFindDataName(const CCFindData* data);
