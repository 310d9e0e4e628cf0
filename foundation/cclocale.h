// Locale-dependent work of the class library (collation, character classes,
// date texts) under a locale chosen by a language name such as "de" or
// "pt-br".
//
// A language maps to a runtime locale name ("german", "portuguese-brazilian")
// first through section "windows" of zqlocale.ini beside the program, then
// through the built-in table CCLocaleTable. The runtime name in turn stands
// for a POSIX locale (CCLocalePosixName), always opened with the UTF-8 code
// set, since all 8-bit text of the system is UTF-8.
//
// Every operation works on a locale_t object of its own (newlocale and the
// _l functions). Nothing here switches the process's locale, and LC_NUMERIC
// stays "C" in every object made here: only the collation, character-class
// and time categories come from the named locale.
//
// Fallbacks, in order, when a locale cannot be opened:
//   - a language found nowhere, a runtime name that stands for no POSIX
//     locale, or a POSIX locale that is not installed on the host: the
//     user's default locale;
//   - the user's default is the POSIX locale named by LC_ALL, else LANG
//     (as the machine facts read it), with the code set UTF-8; when that is
//     not installed: "C.UTF-8", and "C" when even that is missing.
// So on a host with no locales installed but C.UTF-8 every operation runs in
// C.UTF-8: code-point collation, ASCII classes, English month names.
//
// Threads: every function may be called from any thread. The locale lock
// (made by CCLocaleStart, gone after CCLocaleStop) serialises the look-ups
// and the records of unknown names; without it they run unserialised, which
// is safe because the only state they share is the settings file, guarded by
// the profile functions' own lock.
#pragma once

#include <ctime>

class CCString;

// One row of the built-in table. Only the tag and the runtime name take part
// in a look-up; the POSIX name (empty in some rows) is the locale the
// runtime name stands for, unless glibc knows that locale under another
// name (see CCLocalePosixName).
struct CCLocaleRow {
    const char* tag;           // language tag, compared ignoring case
    const char* posix;         // POSIX locale name, e.g. "de_CH"
    const char* posixCodeSet;  // POSIX name with a code set, or ""
    const char* alias;         // short alias, or ""
    const char* runtimeName;   // runtime locale name, e.g. "german-swiss"
};

// The rows, ended by a row whose tag is null. "es" stands twice; the first
// row ("spanish") is the one a look-up finds.
extern const CCLocaleRow CCLocaleTable[];

// Makes the locale lock (0 when it cannot be made) and builds the path of
// zqlocale.ini in the program's directory; 1.
int CCLocaleStart();
// Removes the locale lock; the operations then run unserialised.
void CCLocaleStop();

// Points the look-ups at another settings file (a Windows path text), so a
// test can keep its file in its own system root; null or "" leaves no file,
// and the table alone decides. CCLocaleStart sets the file beside the
// program again.
void CCLocaleSetFile(const char* path);

// The runtime locale name of a language: section "windows" of the settings
// file, else the built-in table; when neither knows it, the name is
// recorded (CCLocaleRecordUnknown) and the result is null. Null for a null
// or empty language. A file value is returned in a per-thread buffer that
// holds up to 127 bytes and stays valid until the thread's next look-up; a
// table value is static.
const char* CCLookupLocale(const char* language);
// The language's value in section "windows" of the settings file (the key
// compared ignoring case), or null when it is absent or there is no file.
// An empty value is returned as "" and means the user's default locale.
const char* CCLocaleFromIni(const char* language);
// The runtime name of the first table row whose tag equals the language
// ignoring case, or null.
const char* CCLocaleFromTable(const char* language);
// Records a language found nowhere: the language as a key with an empty
// value in section "xxxxxx", and an empty section "windows" for the
// administrator to fill. Nothing for a null or empty language; a file that
// cannot be written stays as it was.
void CCLocaleRecordUnknown(const char* language);

// The POSIX locale name a runtime locale name stands for, with the code set
// UTF-8, in out; 1, or 0 (out emptied) when it stands for none:
//   a runtime name of the table ("german-swiss")  -> its row's POSIX name
//                                                     ("de_CH.UTF-8"), or
//                                                     glibc's where the row
//                                                     has none or one glibc
//                                                     lacks ("chinese" ->
//                                                     "zh_CN.UTF-8")
//   "C" or "POSIX"                                 -> "C.UTF-8"
//   a POSIX name ("de_AT", "de_DE.ISO-8859-1@euro")-> with the code set
//                                                     UTF-8 ("de_AT.UTF-8",
//                                                     "de_DE.UTF-8@euro")
//   anything else, "" too                          -> none
int CCLocalePosixName(const char* runtimeName, CCString& out);

// The calling thread's locale (uselocale) becomes the language's locale, or
// the user's default for a null or empty language or one without a locale.
// Other threads and the process's locale are not touched. 1.
int CCSetThreadLocale(const char* language);
// The name of the calling thread's locale (of its collation category, which
// stands for the categories taken from a named locale): the POSIX name that
// CCSetThreadLocale opened, or the process's when the thread never set one.
// 1 when it is not empty.
int CCGetCurrentLocale(CCString& out);

// strcoll of the texts under the language's locale. A null text sorts
// before every text (two nulls are equal).
int CCLocaleCompare(const char* language, const char* text1, const char* text2);
// wcscoll of the UTF-16 texts under the locale of the UTF-16 language name.
// Surrogate pairs are joined into one character; nulls as CCLocaleCompare.
int CCLocaleCompareWide(const char16_t* language, const char16_t* text1, const char16_t* text2);

// The class tests of a character (a byte value 0-255, or EOF) under the
// language's locale: non-zero when it is in the class. Any other value is
// in no class.
int CCLocaleIsAlnum(const char* language, int character);
int CCLocaleIsAlpha(const char* language, int character);
int CCLocaleIsUpper(const char* language, int character);

// strftime of the UTF-8 format and time record under the language's locale
// into out (size bytes, terminator included). The length of the text, or 0:
//   - for a null argument or a size below 1;
//   - when the format is no valid UTF-8 text (strftime reads it as it
//     stands, and the way back then fails: out emptied);
//   - when strftime gives nothing (the text is empty or does not fit in
//     size; out emptied);
//   - when size is below three times the text's length plus 3, the room the
//     code-page round trip needs (out keeps the text);
//   - when the text does not convert back (out emptied).
int CCLocaleFormatTime(const char* language, char* out, int size, const char* format, const struct tm* time);
