/*
 * Reads and writes ini file values through one process-wide cache of file objects, which exists
 * only between a start and a stop call. Calls that name a file go through WithProfile, which takes
 * a reference to the cache, locks it, finds the file object and runs a lambda on it. Listings and
 * joined values pass through a string list filled by GetProfileList, while the buffer form copies
 * a single value straight from the file object under the lock. The integer calls are built on the
 * text calls and share their limits.
 */
#include "foundation/ccprofile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/ccinifile.h"
#include "foundation/ccnumber.h"
#include "foundation/ccservice.h"
#include "foundation/ccthread.h"

namespace {

// A profile call holds the cache it found until it returns, so a stop on
// another thread cannot destroy the cache under it.
struct ProfileTag;
using ProfileHolder = CCServiceHolder<CCIniCache>;
ProfileHolder& Profile() { return ProfileHolder::Process<ProfileTag>(); }

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Runs body on the file's object under the cache's lock; 0 when there is no
// cache or no object.
template <class Body>
int WithProfile(const char* file, Body body) {
    // Declared before the lock holder, so it is released after it: were the order reversed, a stop
    // on another thread could make this the last reference, and the mutex would be destroyed with
    // the cache while still held.
    const std::shared_ptr<CCIniCache> cache = Profile().Get();
    if (cache == nullptr) return 0;
    CCScopedLock<CCMutex> hold(cache->GetLock());
    CCIniFile* ini = cache->Get(file);
    if (ini == nullptr) return 0;
    return body(*ini);
}

// The length of the items joined with one separator byte.
int JoinedLength(CCStringList& list) {
    // Counts what a join would produce without building it: "a" and "bcd" give 1 + 1 + 3 = 5. A
    // null item adds nothing, but its separator still counts.
    int length = 0;
    for (int i = 0; i < list.Length(); ++i) {
        const char* item = list.GetAt(i);
        if (i > 0) ++length;
        if (item != nullptr) length += static_cast<int>(std::strlen(item));
    }
    return length;
}

// The list of CCGetProfileStringList; false where that function gives 0 for
// want of an argument, a cache or a file object.
bool GetProfileList(const char* section, const char* key, const char* defaultValue,
                    CCDelimitedStringList& list, const char* file) {
    // Refusing here, before the list is touched, keeps a caller's list unchanged on bad arguments.
    // The lambda returns 1 so that WithProfile's 0 can only mean a missing cache or file object.
    if (defaultValue == nullptr || IsEmptyText(file)) return false;
    return WithProfile(file, [&](CCIniFile& ini) {
               ini.GetList(section, key, defaultValue, list);
               return 1;
           }) != 0;
}

}  // namespace

int CCIniCacheStart() {
    // A cache that is already running counts as success, so repeated starts are harmless and keep
    // the existing file objects.
    return Profile().Start([] { return new (std::nothrow) CCIniCache(); }) == ProfileHolder::StartResult::Failed ? 0 : 1;
}

int CCIniCacheStop() {
    Profile().Stop();
    return 1;
}

int CCWriteProfileString(const char* section, const char* key, const char* value,
                         const char* file) {
    return WithProfile(file, [&](CCIniFile& ini) {
        int rc = ini.Write(section, key, value);
        if (section == nullptr && key == nullptr && value == nullptr) return 0;
        return rc == CBR_OK ? 1 : 0;
    });
}

int CCGetProfileStringList(const char* section, const char* key, const char* defaultValue,
                           CCDelimitedStringList* out, const char* file) {
    if (out == nullptr) return 0;
    if (!GetProfileList(section, key, defaultValue, *out, file)) return 0;
    // An empty value is one empty item and also gives 0, so the result alone does not tell it from
    // a refused call.
    return JoinedLength(*out);
}

int CCGetProfileString(const char* section, const char* key, const char* defaultValue,
                       CCString* out, const char* file) {
    if (out == nullptr) return 0;
    // A local list keeps out untouched until the lookup has succeeded.
    CCDelimitedStringList list;
    if (!GetProfileList(section, key, defaultValue, list, file)) return 0;
    const char* separator = section == nullptr ? "]" : key == nullptr ? "=" : ";";
    const char* joined = list.Join(separator);
    out->Assign(joined != nullptr ? joined : "");
    return JoinedLength(list);
}

int CCGetProfileSection(const char* section, const char* key, const char* defaultValue,
                        char* buffer, int size, const char* file) {
    if (buffer == nullptr || size < 2) return 0;
    CCDelimitedStringList list;
    if (!GetProfileList(section, key, defaultValue, list, file)) return 0;

    // The items "ab" and "cde" make a block of 3 + 4 + 1 = 8 bytes; a buffer of 8 or more takes it
    // whole and the result is 7.
    std::string block;
    for (int i = 0; i < list.Length(); ++i) {
        const char* item = list.GetAt(i);
        block.append(item != nullptr ? item : "");
        block.push_back('\0');
    }
    block.push_back('\0');
    auto room = static_cast<size_t>(size);
    if (block.size() <= room) {
        std::memcpy(buffer, block.data(), block.size());
        return static_cast<int>(block.size()) - 1;
    }
    // With the same block and a size of 6, four bytes ("ab", NUL, "c") are copied, two NULs follow
    // and the result is 4. The size check at the top keeps room - 2 from going below zero.
    std::memcpy(buffer, block.data(), room - 2);
    buffer[room - 2] = '\0';
    buffer[room - 1] = '\0';
    return size - 2;
}

int CCGetProfileStringBuf(const char* section, const char* key, const char* defaultValue,
                          char* buffer, int size, const char* file) {
    if (defaultValue == nullptr || buffer == nullptr || size < 1 || IsEmptyText(file)) return 0;
    if (section == nullptr || key == nullptr) {
        return CCGetProfileSection(section, key, defaultValue, buffer, size, file);
    }
    return WithProfile(file, [&](CCIniFile& ini) {
        const char* text = ini.GetValue(section, key);
        if (text != nullptr) {
            while (IsBlank(*text)) ++text;
        } else {
            // The default keeps its leading blanks; only a stored value has them skipped.
            text = defaultValue;
        }
        // The value is copied while the lock still guards it.
        size_t length = std::min(std::strlen(text), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, text, length);
        // Trimming runs on the copy, after the size limit, so a blank left at the end by
        // truncation goes too: "ab cd" with size 4 is copied as "ab " and returned as "ab", length
        // 2.
        length =
            std::find_if(buffer, buffer + length, [](char c) { return c == '\r' || c == '\n'; }) -
            buffer;
        while (length > 0 && IsBlank(buffer[length - 1])) --length;
        buffer[length] = '\0';
        return static_cast<int>(length);
    });
}

int CCGetProfileInt(const char* section, const char* key, int defaultValue, const char* file) {
    // Starts as empty text because the call below can return without writing to the buffer; the
    // first character is then NUL and the default is returned.
    char text[128] = "";
    CCGetProfileStringBuf(section, key, "", text, sizeof text, file);
    char first = text[0];
    if ((first >= '0' && first <= '9') || first == '-' || first == '+') return CCAtoi(text);
    return defaultValue;
}

int CCWriteProfileInt(const char* section, const char* key, int value, const char* file) {
    if (section == nullptr || key == nullptr) {
        return CCWriteProfileString(section, key, nullptr, file);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return CCWriteProfileString(section, key, text, file);
}

int CCFlushProfile(const char* file) {
    return WithProfile(file, [](CCIniFile& ini) { return ini.Save(false) == CBR_OK ? 1 : 0; });
}

int CCSetProfileAutoSave(const char* file, int flag) {
    if (IsEmptyText(file)) return 0;
    return WithProfile(file, [&](CCIniFile& ini) {
        if (flag == 0) {
            ini.SetDeferred(1);
        } else {
            // Deferral must end first, since a flush writes nothing while it is on.
            ini.SetDeferred(0);
            CCFlushProfile(file);  // the lock is re-entrant
            ini.ReloadIfChanged();
        }
        return 1;
    });
}

int CCClearProfileCache() {
    const std::shared_ptr<CCIniCache> cache = Profile().Get();
    if (cache == nullptr) return 0;
    // File objects are destroyed under the lock, so no call on another thread can be working on
    // one of them.
    CCScopedLock<CCMutex> hold(cache->GetLock());
    cache->RemoveAll();
    return 1;
}
