#include "foundation/ccfind.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/filesystem.h"

struct CCFindSearch {
    zqplat::DirectoryListing listing;
    std::string pattern;  // the last component of the search pattern
};

namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// '*' and '?' against the whole name, ignoring ASCII case. Iterative with
// one backtrack point: the last '*' seen takes one more character whenever
// the rest fails, so the cost stays polynomial for any pattern.
bool MatchWildcards(std::string_view pattern, std::string_view name) {
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The dot rules on top of the wildcards:
//   pattern ends in ".*"  the ".*" may also match the end of the name
//   pattern ends in "."   the "." may also match the end of a name that
//                         holds no dot (not for "." and "..", which name
//                         those entries)
bool MatchName(std::string_view pattern, std::string_view name) {
    if (MatchWildcards(pattern, name)) return true;
    if (EndsWith(pattern, ".*") && MatchWildcards(pattern.substr(0, pattern.size() - 2), name)) return true;
    if (EndsWith(pattern, ".") && pattern.find_first_not_of('.') != std::string_view::npos &&
        name.find('.') == std::string_view::npos && MatchWildcards(pattern.substr(0, pattern.size() - 1), name)) {
        return true;
    }
    return false;
}

void Fill(const zqplat::DirectoryEntry& entry, CCFindData* data) {
    std::memset(data, 0, sizeof *data);
    size_t length = entry.name.size();
    if (length >= sizeof data->fileName) length = sizeof data->fileName - 1;
    std::memcpy(data->fileName, entry.name.data(), length);
    if (!entry.hasStatus) {
        data->attributes = CC_FILE_ATTRIBUTE_NORMAL;
        return;
    }
    if (entry.isDirectory) data->attributes |= CC_FILE_ATTRIBUTE_DIRECTORY;
    if ((entry.permissions & 0200) == 0) data->attributes |= CC_FILE_ATTRIBUTE_READONLY;
    if (data->attributes == 0) data->attributes = CC_FILE_ATTRIBUTE_NORMAL;
    data->size = entry.isDirectory ? 0 : entry.size;
    data->lastWriteTime = entry.modifyTime;
}

// The next entry of the search that matches; false at the end.
bool NextMatch(CCFindSearch* search, CCFindData* data) {
    zqplat::DirectoryEntry entry;
    while (search->listing.Next(entry)) {
        // A name that does not fit the record has no faithful form in it.
        if (entry.name.size() >= sizeof data->fileName) continue;
        if (MatchName(search->pattern, entry.name)) {
            Fill(entry, data);
            return true;
        }
    }
    return false;
}

}  // namespace

CCFindHandle CCFindFirstFile(const char* pattern, CCFindData* data) {
    if (pattern == nullptr || data == nullptr || *pattern == '\0') return CC_INVALID_FIND_HANDLE;
    std::string_view text(pattern);
    size_t separator = text.find_last_of("\\/");
    std::string directory;
    std::string namePattern;
    if (separator != std::string_view::npos) {
        directory = std::string(text.substr(0, separator + 1));
        namePattern = std::string(text.substr(separator + 1));
    } else if (text.size() >= 2 && text[1] == ':') {
        directory = std::string(text.substr(0, 2));
        namePattern = std::string(text.substr(2));
    } else {
        directory = ".";
        namePattern = std::string(text);
    }
    if (namePattern.empty()) return CC_INVALID_FIND_HANDLE;

    auto* search = new (std::nothrow) CCFindSearch;
    if (search == nullptr) return CC_INVALID_FIND_HANDLE;
    search->pattern = std::move(namePattern);
    if (search->listing.Open(directory) != 0 || !NextMatch(search, data)) {
        delete search;
        return CC_INVALID_FIND_HANDLE;
    }
    return search;
}

int CCFindNextFile(CCFindHandle handle, CCFindData* data) {
    if (handle == CC_INVALID_FIND_HANDLE || data == nullptr) return 0;
    return NextMatch(handle, data) ? 1 : 0;
}

int CCFindClose(CCFindHandle handle) {
    if (handle == CC_INVALID_FIND_HANDLE) return 0;
    delete handle;
    return 1;
}

const char* CCFindDataName(const CCFindData* data) { return data == nullptr ? nullptr : data->fileName; }
