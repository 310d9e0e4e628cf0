#include "foundation/cclibrary.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/ccevent.h"
#include "foundation/ccinifile.h"
#include "foundation/cclocale.h"
#include "foundation/ccprofile.h"
#include "foundation/ccservice.h"
#include "foundation/ccstatics.h"
#include "foundation/ccthread.h"
#include "foundation/ccthreadvalue.h"
#include "foundation/cctrace.h"

// ---------------------------------------------------------------- start and stop

namespace {

// Guarded by CCLibraryMutex.
int gStartCount = 0;

// The services a start has made, so that a failing start undoes exactly
// those, and the last stop (all of them) shares the same order.
struct Services {
    bool iniCache = false;
    bool trace = false;
    bool locale = false;
    bool messages = false;
    bool events = false;
    bool threadValues = false;
};

void StopServices(const Services& made) {
    if (made.threadValues) CCThreadValuesStop();
    if (made.trace) CCTraceStop();
    if (made.iniCache) CCIniCacheStop();  // every cached file writes its pending changes
    if (made.messages) CCMessageCacheStop();
    if (made.locale) CCLocaleStop();
    if (made.events) CCEventRegistryStop();
}

// Runs the start steps in order; false at the first that fails, with
// made telling which ran.
bool StartServices(Services& made) {
    if (CCIniCacheStart() == 0) return false;
    made.iniCache = true;
    // Reads and rewrites zqtrace.ini through the profile cache; a settings
    // file that cannot be read or written leaves the defaults, never a
    // failed start.
    CCTraceStart();
    made.trace = true;
    if (CCLocaleStart() == 0) return false;
    made.locale = true;
    if (CCMessageCacheStart() == 0) return false;
    made.messages = true;
    if (CCEventRegistryStart() == 0) return false;
    made.events = true;
    if (CCThreadValuesStart() != 0) return false;
    made.threadValues = true;
    return true;
}

}  // namespace

int CCLibraryStart() {
    CCScopedLock<CCMutex> lock(CCLibraryMutex());
    if (gStartCount > 0) {
        ++gStartCount;
        return 1;
    }
    // The count is raised only by a start that succeeds: were a failed start
    // to raise it, every later start would report a running library that
    // lacks its services.
    Services made;
    if (!StartServices(made)) {
        StopServices(made);
        return 0;
    }
    gStartCount = 1;
    return 1;
}

int CCLibraryStop() {
    CCScopedLock<CCMutex> lock(CCLibraryMutex());
    if (gStartCount > 0 && --gStartCount == 0) {
        Services all;
        all.iniCache = all.trace = all.locale = all.messages = all.events = all.threadValues = true;
        StopServices(all);
    }
    return 1;
}

// ---------------------------------------------------------------- message cache

namespace {

// A look-up running on one thread keeps the cache it found alive while the
// last stop on another lets it go.
struct MessagesTag;
using MessagesHolder = CCServiceHolder<CCIniCache>;
MessagesHolder& Messages() { return MessagesHolder::Process<MessagesTag>(); }

std::shared_ptr<CCIniCache> CurrentMessageCache() { return Messages().Get(); }

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

int CCMessageCacheStart() {
    return Messages().Start([] { return new (std::nothrow) CCIniCache(); }) == MessagesHolder::StartResult::Made ? 1 : 0;
}

int CCMessageCacheStop() {
    // Its files are deferred and unchanged, so none is written.
    Messages().Stop();
    return 1;
}

const char* CCGetMessageText(const char* section, const char* key, const char* defaultText,
                             const char* file) {
    static const char kEmpty[] = "";
    if (defaultText == nullptr) defaultText = kEmpty;
    if (IsEmpty(section) || IsEmpty(key) || IsEmpty(file)) return defaultText;
    const std::shared_ptr<CCIniCache> cache = CurrentMessageCache();
    if (cache == nullptr) return defaultText;
    CCScopedLock<CCMutex> lock(cache->GetLock());
    CCIniFile* messages = cache->Get(file);
    if (messages == nullptr) return defaultText;
    // Deferred: the object neither reloads nor writes, so the texts it hands
    // out stay put after the lock is released, until the cache goes.
    messages->SetDeferred(1);
    const char* value = messages->GetValue(section, key);
    return value != nullptr ? value : defaultText;
}

// ---------------------------------------------------------------- formatting

namespace {

// The argument of a 1-based number, or the empty text when the caller
// passed fewer (or passed a null one).
const char* ArgumentText(const char* const* arguments, int count, int number) {
    if (number < 1 || number > count) return "";
    const char* text = arguments[number - 1];
    return text != nullptr ? text : "";
}

// The decimal number that begins at digits, saturated at limit (any number
// above the argument count means the same: a missing argument).
int ReadNumber(const char* digits, int limit) {
    int number = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        number = number * 10 + (*digits - '0');
        if (number > limit) return limit;
    }
    return number;
}

}  // namespace

int CCFormatMessageV(CCString& out, const char* format, const char* const* arguments, int count) {
    if (format == nullptr) return -1;
    if (arguments == nullptr || count < 0) count = 0;
    // Built apart from out, so a format or an argument may point into it.
    CCString result;
    if (result.Assign("") != 0) return -1;
    // The taken arguments are always a prefix of the list: a reference takes
    // every argument up to the one it names, in order.
    int taken = 0;
    const char* p = format;
    while (*p != '\0') {
        const char* run = p;
        while (*p != '\0' && *p != '%' && !(p[0] == '\\' && p[1] == '%')) ++p;
        if (p > run && result.AppendN(run, static_cast<unsigned int>(p - run)) != 0) return -1;
        if (*p == '\0') break;
        const char* text = nullptr;
        if (*p == '\\') {
            text = "%";
            p += 2;
        } else if (p[1] >= '1' && p[1] <= '4') {
            const int number = ReadNumber(p + 1, count + 1);
            if (taken < number) taken = number < count ? number : count;
            text = ArgumentText(arguments, count, number);
            p += 2;  // only the first digit: further digits are text
        } else if (p[1] == 's' || p[1] == 'd' || p[1] == 'c') {
            text = taken < count ? ArgumentText(arguments, count, ++taken) : "";
            p += 2;
        } else {
            out = "";
            return -1;
        }
        if (result.Append(text) != 0) return -1;
    }
    if (out.Assign(result.GetString()) != 0) return -1;
    return 0;
}

CCString& CCLoadMessageV(CCString& out, const char* section, const char* key,
                         const char* defaultText, const char* file, const char* const* arguments,
                         int count) {
    const char* text = CCGetMessageText(section, key, defaultText, file);
    if (std::strchr(text, '%') != nullptr) {
        CCFormatMessageV(out, text, arguments, count);
    } else {
        out.Assign(text);
    }
    return out;
}

int CCGetLibraryVersion(CCLibraryVersion* version) {
    if (version == nullptr) return -1;
    version->major = 6;
    version->minor = 0;
    version->build = 2778;
    version->revision = 2;
    return 0;
}
