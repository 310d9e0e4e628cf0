// The tree walks (listing, deleting, emptiness and size of a directory
// tree), moving a file and the control of the product's service program.
#include "setup/treewalk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/ccfind.h"
#include "foundation/ccprocess.h"
#include "foundation/cctrace.h"
#include "platform/directoryhandle.h"
#include "platform/filesystem.h"
#include "setup/pathnodes.h"
#include "setup/changepoint.h"
#include "setup/log.h"
#include "setup/runcause.h"

namespace {

using setup_nodes::IsLink;
using setup_nodes::IsRealDirectory;

bool IsDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Calls visit(name) for every entry of the directory but "." and "..", in
// the listing's order; false when the directory cannot be listed. The
// walks join each name to a path text, which the path mapping splits at
// '\\' and resolves ".." in: a host name that is no Windows name (one
// spelling "..\\..\\x" would lead a delete or a copy out of the tree) is
// passed over, left as it is, unless every entry counts (allNames).
template <typename Visit>
bool ForEachEntry(const CCPath& directory, Visit visit, bool allNames = false) {
    CCPath pattern(directory);
    pattern.Append("*");
    CCFindData data;
    CCFindHandle handle = CCFindFirstFile(pattern.FullPath(), &data);
    if (handle == CC_INVALID_FIND_HANDLE) {
        return false;
    }
    do {
        if (IsDotEntry(data.fileName)) continue;
        if (allNames || zqplat::IsWindowsName(data.fileName)) {
            visit(data.fileName);
        } else {
            CCTrace("setup", __FILE__, __LINE__, "Tree walk: an entry of %s has a name that is no Windows name; left as it is\n",
                    directory.FullPath());
        }
    } while (CCFindNextFile(handle, &data));
    CCFindClose(handle);
    return true;
}

bool EndsWithSlash(const char* entry) {
    const size_t length = std::strlen(entry);
    return length > 0 && entry[length - 1] == '/';
}

}  // namespace

bool ReadWholeFile(const char* path, std::string& out) {
    return path != nullptr && zqplat::ReadWholeFile(CCPath(path).FullPath(), out, false) == 0;
}

void ListDirectory(const CCPath& directory, CCStringList& list, const char* prefix) {
    ForEachEntry(directory, [&](const char* name) {
        CCString entry(prefix ? prefix : "");
        entry.Append(name);
        CCPath full(directory);
        full.Append(name);
        if (IsRealDirectory(full)) {
            entry.Append("/");
        }
        list.Add(entry.GetString());
    });
}

bool DeleteTree(const char* start, const CCStringList& keep) {
    if (start == nullptr || *start == '\0') {
        return true;
    }
    const CCPath root(start);
    // A start that is a link (or no directory at all) is not walked: its
    // entries would be the target's.
    if (!IsRealDirectory(root)) {
        return true;
    }
    bool whole = true;
    CCStringList entries;
    ListDirectory(root, entries, nullptr);
    for (int i = 0; i < entries.Length(); ++i) {
        const char* entry = entries.GetAt(i);
        if (EndsWithSlash(entry) && keep.Find(entry) < 0) {
            CCPath directory(root);
            directory.Append(entry);
            CCString prefix(entry);  // the list may move its texts as it grows
            ListDirectory(directory, entries, prefix.GetString());
        }
    }
    // Last to first: every directory comes after its contents.
    for (int i = entries.Length() - 1; i >= 0; --i) {
        const char* entry = entries.GetAt(i);
        if (keep.Find(entry) >= 0) {
            continue;
        }
        CCPath path(root);
        path.Append(entry);
        if (const int refused = zqsetup::ChangePoint("delete", path.FullPath())) {
            zqsetup::NoteFailedChange("delete", path.FullPath(), refused);
            whole = false;
            continue;
        }
        if (!RemoveUnlessHolding(path, EndsWithSlash(entry))) whole = false;
    }
    return whole;
}

bool RemoveUnlessHolding(const CCPath& path, bool directory) {
    if (path.ForceRemove()) return true;
    const int failed = errno;
    // A directory that still holds an entry stays with it: a kept one, or
    // one counted where its own deletion failed.
    if (directory && !IsDirEmpty(path)) return true;
    errno = failed;
    zqsetup::NoteFailedChangeFromErrno("delete", path.FullPath());
    return false;
}

bool IsDirEmpty(const CCPath& directory) {
    bool empty = true;
    ForEachEntry(directory, [&](const char*) { empty = false; }, true);
    return empty;
}

int64_t DirectorySize(const CCPath& directory) {
    CCStringList entries;
    ListDirectory(directory, entries, nullptr);
    int64_t total = 0;
    for (int i = 0; i < entries.Length(); ++i) {
        CCString entry(entries.GetAt(i));
        CCPath path(directory);
        path.Append(entry.GetString());
        if (EndsWithSlash(entry.GetString())) {
            ListDirectory(path, entries, entry.GetString());
            continue;
        }
        CCString text(path.FullPath());
        CCPath::StripSeparators(text);
        zqplat::FileStatus status;
        if (zqplat::StatPath(text.GetString(), status, false) == 0) {
            total += status.size;  // a link counts as itself
        }
    }
    return total;
}

bool DirHasOnlyListed(const CCPath& directory, const CCStringList& names) {
    bool onlyListed = true;
    ForEachEntry(
        directory,
        [&](const char* name) {
            if (names.Find(name) < 0) {
                onlyListed = false;
            }
        },
        true);
    return onlyListed;
}

// A rule names something strictly below the previous installation's
// directory: not empty, not absolute or on a drive, no ".." that climbs to
// or above the directory, and no link on the way down (a link would lead
// the move or the delete out of the tree).
bool IsRuleEntryInside(const CCPath& previous, const char* entry) {
    if (entry == nullptr || *entry == '\0' || *entry == '\\' || *entry == '/' ||
        std::strchr(entry, ':') != nullptr) {
        return false;
    }
    int depth = 0;
    CCPath walked(previous);
    const char* p = entry;
    while (*p) {
        const char* end = p + std::strcspn(p, "\\/");
        const std::string component(p, static_cast<size_t>(end - p));
        if (component == "..") {
            return false;  // whatever follows, the text has climbed
        }
        if (!component.empty() && component != ".") {
            if (depth > 0 && IsLink(walked)) {
                return false;
            }
            walked.Append(component.c_str());
            ++depth;
        }
        p = *end ? end + 1 : end;
    }
    return depth > 0;
}

bool IsFullDrivePath(const char* text) {
    return text != nullptr && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

bool IsNotDriveRoot(const CCPath& path) {
    // "C:\" is the root of C: as much as "C:" is.
    CCString full(path.FullPath());
    CCPath::StripSeparators(full);
    return full.CompareNoCase(path.GetDrive()) != 0;
}

bool CopyUnlessSame(const char* source, const char* destination) {
    // The copy opens its destination for writing first, which would empty
    // the source; spellings differ, so only the file on disk tells.
    if (zqplat::SameNode(source, destination)) return true;
    if (const int fault = zqsetup::ChangePoint("copy", destination)) {
        errno = fault;
        return false;
    }
    errno = 0;
    const bool copied = CCCopyFile(source, destination, 601) == ERR_OK;
    const int error = errno;
    if (!copied) zqsetup::NoteFailedChangeFromErrno("copy", destination);
    zqsetup::AfterChange(destination);
    errno = error;
    return copied;
}

bool CopyFileInto(const CCPath& from, const CCPath& to, const char* name, const RunLog* log) {
    CCPath source(from);
    source.Append(name);
    CCPath destination(to);
    destination.Append(name);
    if (CopyUnlessSame(source.FullPath(), destination.FullPath())) return true;
    const int error = errno != 0 ? errno : EIO;
    if (log != nullptr) log->Write("%s could not be copied (%s).\n", source.FullPath(), std::strerror(error));
    return false;
}

bool MakeDirectoryLevels(const CCPath& directory) {
    CCStringList levels;
    directory.GetAncestors(levels);
    // Up to the deepest level that stands; nothing above it is touched.
    int missing = 0;
    for (; missing < levels.Length(); ++missing) {
        zqplat::FileStatus status;
        const int looked = zqplat::StatPath(levels.GetAt(missing), status, true);
        if (looked == ENOENT) continue;
        const int fault = looked != 0 ? looked : zqplat::IsDirectoryMode(status.mode) ? 0 : ENOTDIR;
        if (fault != 0) {
            // A file where a level belongs is the cause, said with its name
            // (a level below a file is no name of its own).
            std::string named = levels.GetAt(missing);
            while (named.size() > 3 && (named.back() == '\\' || named.back() == '/')) named.pop_back();
            if (looked == 0) zqsetup::NoteFailedChange("mkdir", named, fault);
            errno = fault;
            return false;
        }
        break;
    }
    if (missing == levels.Length()) {
        errno = ENOENT;
        return false;
    }
    for (int i = missing - 1; i >= 0; --i) {
        // A level is named as the journal names a directory: without its
        // closing separator, or an undo would not find it made.
        std::string named = levels.GetAt(i);
        while (named.size() > 3 && (named.back() == '\\' || named.back() == '/')) named.pop_back();
        const char* level = named.c_str();
        if (const int fault = zqsetup::ChangePoint("mkdir", level)) {
            errno = fault;
            return false;
        }
        int made = zqplat::MakeDirectory(level);
        // Another process may have made it between the look and the mkdir.
        if (made == EEXIST) made = CCPath(level).IsDirectory() ? 0 : ENOTDIR;
        if (made != 0) zqsetup::NoteFailedChange("mkdir", level, made);
        zqsetup::AfterChange(level);
        if (made != 0) {
            errno = made;
            return false;
        }
    }
    return true;
}

bool RemoveNode(const CCPath& path) {
    if (!path.Exists()) return true;
    if (zqsetup::ChangePoint("delete", path.FullPath()) != 0) return false;
    const bool removed = path.ForceRemove();
    zqsetup::AfterChange(path.FullPath());
    return removed;
}

bool MoveFileReplacing(const char* from, const char* to) {
    if (zqsetup::ChangePoint("rename", to) != 0) return false;
    int error = zqplat::MoveNode(from, to, true);
    if (error == EXDEV) {
        // Another file system: a copy, then the original goes; a copy that
        // failed leaves the original where it was.
        if (CCCopyFile(from, to, 601) != ERR_OK) {
            CCPath(to).Remove();
            return false;
        }
        CCPath(from).Remove();
        error = 0;
    }
    zqsetup::AfterChange(to);
    return error == 0;
}

// The service program runs in the installation's directory, which it gets
// as its own working directory at its start: this process's working
// directory never moves, so the wizard's workers and everything else that
// resolves relative paths are never disturbed by it.
bool RunServiceCommand(const char* word, const CCPath& directory, bool newService) {
    CCPath program(directory);
    program.Append("zqondarad.exe");
    // A directory that is not a full path would name a program beside the
    // run's working directory, the medium.
    if (word == nullptr || !IsFullDrivePath(directory.FullPath()) || !program.Exists()) {
        return false;
    }
    CCString command(".\\zqondarad.exe");
    if (newService) {
        command.Append(" -k");
    }
    auto run = [&](const char* verb) {
        CCString line(command);
        line.Append(verb);
        CCRunProcess(line.GetString(), true, directory.FullPath());
    };
    const CCString text(word);
    bool stopped = false;
    if (text.CompareNoCase("-install") == 0) {
        run(" install");
    } else if (text.CompareNoCase("-remove") == 0) {
        stopped = true;
        run(newService ? " uninstall" : " remove");
    } else if (text.CompareNoCase("-start") == 0) {
        run(" start");
    } else if (text.CompareNoCase("-stop") == 0) {
        stopped = true;
        run(" stop");
    } else if (text.CompareNoCase("-restart") == 0) {
        run(" stop");
        run(" start");
    }
    return stopped;
}
