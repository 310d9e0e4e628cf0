#include "foundation/ccpath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "foundation/ccsystem.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/processinfo.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters [start, end) of text into part; an empty range empties it.
void SetPart(CCString& part, const char* text, int start, int end) {
    if (end <= start) {
        part.SetLength(0);
        return;
    }
    part.SetN(text + start, static_cast<unsigned int>(end - start));
}


bool IsRegularMode(uint32_t mode) { return (mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular; }

}  // namespace

// ------------------------------------------------------------ construction

CCPath::CCPath(const char* text) { Set(text); }

CCPath::CCPath(const CCString& text) { Set(text.GetString()); }

CCPath::CCPath(const CCPath& other) { Set(other.FullPath()); }

CCPath& CCPath::operator=(const char* text) {
    Set(text);
    return *this;
}

CCPath& CCPath::operator=(const CCString& text) {
    Set(text.GetString());
    return *this;
}

CCPath& CCPath::operator=(const CCPath& other) {
    if (this != &other) Set(other.FullPath());
    return *this;
}

void CCPath::Set(const char* text) {
    if (text == nullptr) {
        for (CCString* part : {&drive_, &directory_, &name_, &extension_, &parent_, &leaf_, &fullPath_}) {
            part->SetLength(0);
        }
        return;
    }
    // The text may be one of this object's own parts (Set(GetParent())).
    std::string copy(text);
    fullPath_.Assign(copy.c_str());
    NormalizeSeparators(fullPath_);
    Split(fullPath_.GetString());
}

// ------------------------------------------------------------ the split

void CCPath::Split(const char* text) {
    for (CCString* part : {&drive_, &directory_, &name_, &extension_, &parent_, &leaf_}) {
        part->SetLength(0);
    }
    if (text == nullptr) return;

    // One scan: S is the position after the last separator, P the value S
    // held before it, D the last dot; C is 2 when a drive leads the text.
    const int n = static_cast<int>(std::strlen(text));
    int s = -1;
    int p = -1;
    int d = -1;
    for (int i = 0; i < n; ++i) {
        if (IsSeparator(text[i])) {
            p = s;
            s = i + 1;
        } else if (text[i] == '.') {
            d = i;
        }
    }
    const int c = (n >= 2 && text[1] == ':') ? 2 : -1;
    const int root = c > 0 ? c : 0;  // where the text after a drive begins

    if (c == 2) SetPart(drive_, text, 0, 2);
    // A separator before the colon ("\:x") leaves no directory after it.
    if (s >= 0) SetPart(directory_, text, root, s);

    // A dot before the last component or at its start begins no extension.
    const int nameStart = std::max(root, s);
    if (d > 0 && d > nameStart) {
        SetPart(name_, text, nameStart, d);
        SetPart(extension_, text, d, n);
    } else {
        SetPart(name_, text, nameStart, n);
    }

    // Parent and leaf; the order of the tests matters.
    if (c == n || (s == n && n == 1)) {
        // 'C:' or a lone separator: its own parent, no leaf.
        SetPart(parent_, text, 0, n);
    } else if (s == -1) {
        // No separator: 'C:file' or 'file'.
        SetPart(parent_, text, 0, root);
        SetPart(leaf_, text, root, n);
    } else if (s != n) {
        // A separator, not at the end.
        SetPart(parent_, text, 0, s);
        SetPart(leaf_, text, s, n);
    } else if (p >= 0) {
        // Ends in a separator, with one before it: 'C:\a\b\'.
        SetPart(parent_, text, 0, p);
        SetPart(leaf_, text, p, n - 1);
    } else if (n > 1 && n > c + 1) {
        // Ends in its only separator after a name: 'C:abc\', 'abc\'.
        SetPart(parent_, text, 0, root);
        SetPart(leaf_, text, root, n - 1);
    } else {
        // 'C:\': a drive's root is its own parent.
        SetPart(parent_, text, 0, n);
    }
}

// ------------------------------------------------------------ building

const char* CCPath::Append(const char* component) {
    CCString joined(fullPath_);
    AppendComponent(joined, component == nullptr ? "" : component);
    Set(joined.GetString());
    return FullPath();
}

const char* CCPath::AppendText(const char* text) {
    CCString joined(fullPath_);
    joined.Append(text);
    Set(joined.GetString());
    return FullPath();
}

const char* CCPath::SetModuleDirectory(const void* module) {
    CCString directory;
    // A directory that cannot be found must not turn into '\', the root of
    // the current drive, for callers that append a file name to it.
    if (CCGetModuleDirectory(module, directory) == 0 || directory.Length() == 0) {
        Set("");
        return FullPath();
    }
    AddSeparator(directory);
    Set(directory.GetString());
    return FullPath();
}

const char* CCPath::SetCurrentDirectory() {
    std::string current;
    if (zqplat::CurrentDirectory(current) != 0) {
        Set("");
        return FullPath();
    }
    CCString directory(current.c_str());
    AddSeparator(directory);
    Set(directory.GetString());
    return FullPath();
}

const char* CCPath::SetHomeDirectory() {
    CCString home;
    // HOME names a host directory; its drive form names the same one from
    // wherever the current directory lies.
    if (std::optional<std::string> value = zqplat::GetEnv("HOME")) {
        home.Assign(zqplat::FromHostPath(*value).c_str());
    }
    AddSeparator(home);
    Set(home.GetString());
    return FullPath();
}

// ------------------------------------------------------------ file system

int CCPath::Stat(zqplat::FileStatus& record) const {
    if (fullPath_.Length() == 0) return -1;
    CCString path(fullPath_);
    StripSeparators(path);
    return zqplat::StatPath(path.GetString(), record) == 0 ? 0 : -1;
}

bool CCPath::Exists() const {
    zqplat::FileStatus record;
    return Stat(record) == 0;
}

bool CCPath::IsDirectory() const {
    zqplat::FileStatus record;
    return Stat(record) == 0 && zqplat::IsDirectoryMode(record.mode);
}

bool CCPath::IsFile() const {
    zqplat::FileStatus record;
    return Stat(record) == 0 && IsRegularMode(record.mode);
}

bool CCPath::CanWrite() const {
    if (fullPath_.Length() == 0) return false;
    return zqplat::TouchForAppend(fullPath_.GetString()) == 0;
}

bool CCPath::SetWritable() const {
    if (!Exists()) return false;
    CCString path(fullPath_);
    StripSeparators(path);
    return zqplat::MakeWritable(path.GetString()) == 0;
}

// The path's own entry, a symbolic link as itself: removal acts on the link
// and never through it on its target.
bool CCPath::Remove() const {
    if (fullPath_.Length() == 0) return false;
    CCString path(fullPath_);
    StripSeparators(path);
    zqplat::FileStatus record;
    if (zqplat::StatPath(path.GetString(), record, false) != 0) return true;
    if (zqplat::IsDirectoryMode(record.mode)) return zqplat::RemoveDirectory(path.GetString()) == 0;
    return zqplat::RemoveFile(path.GetString()) == 0;
}

bool CCPath::ForceRemove() const {
    if (fullPath_.Length() == 0) return false;
    CCString path(fullPath_);
    StripSeparators(path);
    zqplat::FileStatus record;
    if (zqplat::StatPath(path.GetString(), record, false) != 0) return true;
    // A link's permissions mean nothing, and granting write on its target
    // would change a file that stays.
    if ((record.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeLink) SetWritable();
    return Remove();
}

bool CCPath::CreateDirectories() const {
    if (fullPath_.Length() == 0) return false;
    return zqplat::MakeDirectories(fullPath_.GetString()) == 0;
}

void CCPath::GetAncestors(CCStringList& list) const {
    list.RemoveAll();
    CCPath current(*this);
    for (;;) {
        list.Add(current.FullPath());
        // Each parent is shorter than its path while the leaf is not empty,
        // so the walk ends.
        if (current.leaf_.Length() == 0) break;
        current.Set(current.GetParent());
    }
}

// ------------------------------------------------------------ comparison

bool CCPath::IsEqual(const char* text) const {
    return text != nullptr && std::strcmp(fullPath_.GetString(), text) == 0;
}

bool CCPath::IsEqual(const CCString& text) const { return IsEqual(text.GetString()); }

bool CCPath::IsEqual(const CCPath& other) const { return IsEqual(other.FullPath()); }

// ------------------------------------------------------------ separators

const char* CCPath::StripTrailingSeparators() {
    StripSeparators(fullPath_);
    return FullPath();
}

const char* CCPath::AddTrailingSeparator() {
    AddSeparator(fullPath_);
    return FullPath();
}

void CCPath::StripSeparators(CCString& text) {
    int length = text.Length();
    const char* s = text.GetString();
    while (length > 0 && s[length - 1] == '\\') --length;
    text.SetLength(length);
}

void CCPath::AddSeparator(CCString& text) {
    StripSeparators(text);
    text.Append("\\");
}

void CCPath::AppendComponent(CCString& text, const char* component) {
    if (text.Length() != 0) AddSeparator(text);
    text.Append(component);
}

void CCPath::NormalizeSeparators(CCString& text) { text.ReplaceChars("/", '\\'); }
