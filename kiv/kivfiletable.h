// The table of the collision check: every file path that the installed
// records and the packages of one install call list, with what kind of entry
// first claimed it. Internal to the package manager.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

class KIVFileTable {
public:
    // What first claimed a path.
    enum Kind : char {
        kPresent = 1,           // a file (or an installed record's entry)
        kListedDirectory = 2,   // a directory that a package of the call lists
    };

    // Enters path with kind unless it is there: true when entered, false
    // (kind of the earlier entry in *earlier) when it was there already.
    // A borrowed path must stay unchanged while the table lives (the text
    // of an installed record's node); others are copied. Throws
    // std::bad_alloc when the table cannot grow.
    bool Add(std::string_view path, Kind kind, bool borrowed, Kind* earlier) {
        auto found = paths_.find(path);
        if (found != paths_.end()) {
            *earlier = found->second;
            return false;
        }
        if (!borrowed) path = owned_.emplace_back(path);
        paths_.emplace(path, kind);
        return true;
    }

private:
    std::unordered_map<std::string_view, Kind> paths_;
    std::deque<std::string> owned_;
};
