// The start and stop of the class library, and its message texts.
//
// The library's process-wide services (the profile cache, the trace
// settings, the locale, the message cache, the event registry and the
// per-thread values) exist between a counted CCLibraryStart and the stop
// that brings the count back to zero. Start order: profile cache, trace
// settings (read and rewritten through the profile cache, hence second),
// locale, message cache, event registry, per-thread values. The last stop
// releases them in the order per-thread values, trace settings, profile
// cache (every cached file writes its pending changes), message cache,
// locale, event registry. The network layer's start (CCNetStart) starts the
// library itself; nothing of it is started here.
//
// A start that fails releases what it made and leaves the count as it was,
// so it must NOT be balanced by a stop; a later start tries again. Every
// start that returned 1 is balanced by exactly one stop.
//
// Message texts are looked up by section and key in ini files through a
// cache of their own that loads each file once and never writes it.
//
// Every function may be called from any thread; the library mutex
// serialises starts and stops.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/ccstring.h"

// 1 when the library runs: this call started it, or it was running
// already (the count is raised either way). 0 when a start step failed:
// the steps made so far are undone and the count stays at 0.
int CCLibraryStart();
// Lowers a count above zero; the stop that reaches zero releases the
// services. A stop with the count at zero does nothing. 1.
int CCLibraryStop();

// Makes the message cache. 1 when it was made; 0 when it exists already or
// cannot be made.
int CCMessageCacheStart();
// Lets the message cache go when it exists (no file is written); a look-up
// in progress on another thread finishes on it first. 1.
int CCMessageCacheStop();

// The text of key in section of the ini file (a Windows path text), or the
// default when the file, the section or the key is missing, when section,
// key or file is null or empty, or when the message cache does not exist.
// A null default gives an empty text. Each file is loaded on its first
// look-up and never again, nor written, while the library runs: the text
// returned belongs to the cache and stays valid and unchanged until the
// library's last stop, and must not be used after it.
const char* CCGetMessageText(const char* section, const char* key, const char* defaultText,
                             const char* file);

// Expands a message format with text arguments into out:
//   "\%"            a '%' (a backslash before anything else is copied);
//   "%1" ... "%4"   the argument of the number that begins there, all its
//                   digits read ("%12" names argument 12) but only the
//                   first consumed (the "2" is then copied as text);
//   "%s" "%d" "%c"  the next argument that no earlier reference has
//                   reached (so "%1 %s" is the first, then the second);
//   "%" and any other character, "%%" too: the format is refused.
// A reference to an argument beyond count, or a null argument, stands for
// the empty text: arguments past count are never read, whatever the format
// names. 0 with out holding the expansion; -1 for a null format (out
// unchanged), a refused format (out emptied), or out of memory.
int CCFormatMessageV(CCString& out, const char* format, const char* const* arguments, int count);

// CCFormatMessageV over the given arguments, each a C string (or a
// CCString), the count taken from the call.
template <typename... Args>
int CCFormatMessage(CCString& out, const char* format, const Args&... arguments) {
    static_assert((std::is_convertible_v<const Args&, const char*> && ...),
                  "message arguments are texts");
    const char* const list[] = {static_cast<const char*>(arguments)..., nullptr};
    return CCFormatMessageV(out, format, list, static_cast<int>(sizeof...(Args)));
}

// out set to CCGetMessageText of the section, key, default and file; when
// that text holds a '%', out becomes its expansion by CCFormatMessageV with
// the arguments instead (empty when the text is refused). Returns out.
CCString& CCLoadMessageV(CCString& out, const char* section, const char* key,
                         const char* defaultText, const char* file, const char* const* arguments,
                         int count);

template <typename... Args>
CCString& CCLoadMessage(CCString& out, const char* section, const char* key,
                        const char* defaultText, const char* file, const Args&... arguments) {
    static_assert((std::is_convertible_v<const Args&, const char*> && ...),
                  "message arguments are texts");
    const char* const list[] = {static_cast<const char*>(arguments)..., nullptr};
    return CCLoadMessageV(out, section, key, defaultText, file, list,
                          static_cast<int>(sizeof...(Args)));
}

// The library's version record. The caller sets the first field (the
// record's size, by custom); the call fills the others.
struct CCLibraryVersion {
    int32_t size;
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
};

// Sets major, minor, build and revision to 6, 0, 2778 and 2; size stays as
// the caller set it. 0, or -1 for a null record.
int CCGetLibraryVersion(CCLibraryVersion* version);
