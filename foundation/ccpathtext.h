// Path texts in caller buffers and strings: slash conversion, joining with
// collapsed separators, splitting into drive, directory, name and extension
// and putting them together again, and resolving "." and "..". Nothing here
// touches the file system.
//
// Path buffers are CC_PATH_BUFFER bytes: 259 characters and the NUL. Every
// function that writes into a caller's buffer takes its size (the NUL
// included) and never writes past it. All functions are reentrant.
#pragma once

#include "foundation/ccstring.h"

// The size of a path buffer, NUL included.
constexpr int CC_PATH_BUFFER = 260;

// Every '/' becomes '\'; returns the string.
CCString& CCToBackslashes(CCString& path);
// Every '\' becomes '/'; returns the string.
CCString& CCToForwardSlashes(CCString& path);
// The same in a NUL-terminated buffer, changed in place; null for a null
// buffer, else the buffer.
char* CCToBackslashesBuf(char* buffer);
char* CCToForwardSlashesBuf(char* buffer);

// Copies text into out with every run of backslashes reduced to one (so a
// leading "\\" of a network path becomes one backslash too). 1, or 0 when an
// argument is null, the text is empty or longer than 259 characters, or the
// result with its NUL does not fit in size (out is then left as it was).
int CCCollapseBackslashes(char* out, const char* text, int size);

// Joins buffer's text, a backslash (only when that text is not empty) and
// relative; every '/' becomes '\' and runs of backslashes collapse. The
// buffer, now holding the result; or null, with the buffer unchanged, when
// an argument is null or the result does not fit in size or in a path
// buffer (259 characters).
//   "C:\Program Files\" + "x/y.ini"  ->  "C:\Program Files\x\y.ini"
//   "" + "a/b"                         ->  "a\b"
char* CCPathCombineBuf(char* buffer, const char* relative, int size);
// The same on a string; a result that does not fit in a path buffer leaves
// the string unchanged. Returns the string.
CCString& CCPathCombine(CCString& path, const char* relative);

// The parts of a path as the runtime's path split gives them. Each field is
// NUL-terminated; a part longer than its field is cut to fit.
struct CCPathParts {
    char drive[3];
    char directory[256];
    char name[256];
    char extension[256];
};

// Zeroes parts and, for a non-null path, fills it: the drive when the
// second character is ':', the directory up to and including the last '/'
// or '\', the name up to the last '.' of what follows, the extension from
// that '.' on. "C:\W\zqokiv.db" gives "C:", "\W\", "zqokiv", ".db".
void CCSplitPath(const char* path, CCPathParts* parts);
// Puts drive, directory (with a backslash added when it does not end in '\'
// or '/'), name and extension (with a '.' added in front when it does not
// begin with one) together into out. An empty text for null parts. 1, or 0
// for a null out or a size below 1, or when the text does not fit (out then
// holds the empty text).
int CCMakePath(char* out, const CCPathParts* parts, int size);

// The path's first two characters (its drive) followed by CCResolveDots of
// the rest. 1, or 0 when the path is null or empty, the rest does not begin
// with a backslash, size is 2 or less or the result does not fit.
int CCNormalizePath(char* out, const char* path, int size);
// For a path that begins with '\': splits it at backslashes (empty
// components vanish), drops every "." and, for every "..", the component
// before it (a ".." with nothing before it is dropped too), and writes '\'
// before each remaining component; nothing left gives "\".
//   "\a\b\..\.\c" -> "\a\c"      "\.." -> "\"
// 1, or 0 for a null argument, a path that does not begin with '\' or a
// result that does not fit in size (out is then left as it was).
int CCResolveDots(char* out, const char* path, int size);

// strtok_r: a non-null buffer starts a new scan, a null one goes on where
// *state says. Skips separators, takes the token up to the next separator,
// writes a NUL over that separator and records in *state where to go on.
// The token, or null when the scan is exhausted or separators or state is
// null. Scans with different states may interleave and run on different
// threads.
char* CCTokenize(char* buffer, const char* separators, char** state);
