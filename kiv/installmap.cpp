#include "kiv/installmap.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <new>

#include "foundation/ccpathtext.h"
#include "kiv/kivconfig.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/tarreader.h"
#include "platform/directoryhandle.h"
#include "platform/pathmap.h"
#include "platform/processinfo.h"
#include "support/xmlnode.h"

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The spelling under which the machine reaches a full root: the drive
// letter in upper case, "." and ".." resolved as Windows resolves them, and
// every link on the way to its deepest existing directory followed. Roots
// that reach one directory then give each file one target path, and the
// collision check and the path index, which compare texts, see one file.
// The root as it stands when even its drive cannot be looked at.
std::string MachineSpelling(const std::string& root) {
    std::string base;
    if (!(root.size() >= 2 && root[1] == ':') && zqplat::CurrentDirectory(base) != 0) return root;
    const std::string full = zqplat::FullDrivePath(root, base);
    if (full.size() < 3) return root;
    std::string at = full;
    std::string tail;
    for (;;) {
        zqplat::DirectoryHandle held;
        const int opened = held.Open(at, true);
        if (opened == 0) {
            std::string reached;
            if (held.WhereNow(reached) != 0) return full;
            if (!reached.empty() && reached.back() == '\\') reached.pop_back();
            return reached + tail;
        }
        // Only a missing directory is looked past: the root may be made.
        if (opened != ENOENT || at.size() <= 3) return full;
        const size_t cut = at.rfind('\\');
        tail.insert(0, at, cut, std::string::npos);
        at.erase(cut == 2 ? 3 : cut);
    }
}

}  // namespace

// A bare drive ("D:"), a drive path ("D:\x") or a rooted path ("\x", which
// lies on the current drive). "x", "..\x" and "D:x" depend on a current
// directory.
bool InstallMap::IsFullRoot(const char* root) {
    if (root == nullptr || root[0] == '\0') return false;
    if (IsSlash(root[0])) return true;
    if (!IsDriveLetter(root[0]) || root[1] != ':') return false;
    return root[2] == '\0' || IsSlash(root[2]);
}

InstallMap::InstallMap(const char* path) : KIVPackageFile(path) { ApplyRegistryKeys(); }

InstallMap::InstallMap(const char* path, std::unique_ptr<KIVPackageFile> loaded)
    : KIVPackageFile(path, std::move(loaded)) {
    ApplyRegistryKeys();
}

InstallMap::~InstallMap() = default;

int InstallMap::ApplyRegistryKeys() {
    if (GetLastError() != 0) return GetLastError();
    XmlNode* keys = kivrecord::ChildElement(GetRoot(), "RegistryKeys");
    for (XmlNode* key = XmlNode::FirstChild(keys); key != nullptr; key = XmlNode::NextSibling(key)) {
        if (!XmlNode::IsElement(key)) continue;
        const char* name = kivrecord::ChildText(key, "Name");
        const char* value = kivrecord::ChildText(key, "Value");
        if (name == nullptr || value == nullptr) return SetLastError(KIV_ERR_CORRUPT);
        CCString existing;
        if (registry_.GetValue(name, existing) == KIV_ERR_OK) continue;
        const int stored = registry_.SetValue(name, CCString(value));
        if (stored != KIV_ERR_OK) return SetLastError(stored);
    }
    return KIV_ERR_OK;
}

int InstallMap::Build() {
    if (GetLastError() != 0) return GetLastError();
    if (built_ != 0) return KIV_ERR_OK;
    int code = ResolveInstallRoot();
    if (code == KIV_ERR_OK) code = IndexFiles(kivrecord::ChildElement(GetRoot(), "Files"));
    if (code != KIV_ERR_OK) return SetLastError(code);
    code = MapFiles();
    if (code != KIV_ERR_OK) return code;
    built_ = 1;
    return KIV_ERR_OK;
}

int InstallMap::ResolveInstallRoot() {
    const char* root = KIVHeader::GetInstallRoot();
    if (root == nullptr || root[0] == '\0') return SetLastError(KIV_ERR_CORRUPT);
    CCString resolved(root);
    int code = registry_.ExpandVariables(resolved);
    // A relative root would be joined to whatever directory the process
    // happens to stand in, and the package's files would land there.
    if (code == KIV_ERR_OK && !IsFullRoot(resolved.GetString())) {
        KIV_LOG("Install root is not a full path: %s\n", resolved.GetString());
        code = KIV_ERR_CORRUPT;
    }
    if (code == KIV_ERR_OK) code = JoinPath(resolved, nullptr);
    if (code == KIV_ERR_OK) {
        resolved = MachineSpelling(resolved.GetString()).c_str();
        code = JoinPath(resolved, nullptr);
    }
    if (code != KIV_ERR_OK) return SetLastError(code);
    installRoot_ = resolved;
    return KIV_ERR_OK;
}

int InstallMap::IndexFiles(XmlNode* files) {
    for (XmlNode* file = XmlNode::FirstChild(files); file != nullptr; file = XmlNode::NextSibling(file)) {
        if (!XmlNode::IsElement(file)) continue;
        const char* name = kivrecord::ChildText(file, "Name");
        if (name == nullptr) return KIV_ERR_CORRUPT;
        // Indexed under the spelling the payload reader hands entries on
        // with; two spellings of one path are one name listed twice.
        CCString canonical;
        if (!CanonicalEntryName(name, canonical)) return KIV_ERR_CORRUPT;
        switch (pathIndex_.Insert(canonical.GetString(), file)) {
            case 0:
                break;
            case 1:
                return KIV_ERR_MEMORY;
            default:  // the name is listed twice (or is unusable as a key)
                return KIV_ERR_CORRUPT;
        }
    }
    return KIV_ERR_OK;
}

int InstallMap::MapFiles() {
    XmlNode* files = kivrecord::ChildElement(GetRoot(), "Files");
    if (files == nullptr) return SetLastError(KIV_ERR_NOTFOUND);
    for (XmlNode* file = XmlNode::FirstChild(files); file != nullptr; file = XmlNode::NextSibling(file)) {
        if (!XmlNode::IsElement(file)) continue;
        const int code = MapFile(file);
        if (code != KIV_ERR_OK) return SetLastError(code);
    }
    return KIV_ERR_OK;
}

int InstallMap::MapFile(XmlNode* file) {
    XmlNode* nameElement = kivrecord::ChildElement(file, "Name");
    const char* name = kivrecord::ElementText(nameElement);
    if (name == nullptr) return KIV_ERR_NOTFOUND;
    // A name that is absolute or climbs out of the root would let a package
    // write anywhere on the machine; nothing has been written yet.
    CCString canonical;
    if (!CanonicalEntryName(name, canonical)) return KIV_ERR_CORRUPT;
    const bool directory = NamesDirectory(name);
    CCString target(installRoot_);
    const bool isRoot = std::strcmp(canonical.GetString(), ".") == 0;
    const int code = JoinPath(target, isRoot ? nullptr : canonical.GetString());
    if (code != KIV_ERR_OK) return code;
    if (directory) {
        try {
            listedDirectories_.insert(target.GetString());
        } catch (const std::bad_alloc&) {
            return KIV_ERR_MEMORY;
        }
    }
    return kivrecord::SetChildText(file, "Name", target.GetString()) ? KIV_ERR_OK : KIV_ERR_MEMORY;
}

int InstallMap::JoinPath(CCString& path, const char* name) {
    char buffer[CC_PATH_BUFFER];
    const char* text = path.GetString();
    const size_t length = std::strlen(text);
    if (length >= sizeof buffer) {
        KIV_LOG("KIV_ERR_INTERNAL\n");
        return KIV_ERR_INTERNAL;
    }
    std::memcpy(buffer, text, length + 1);
    if (length > 0) {
        bool fits;
        if (name != nullptr && name[0] != '\0') {
            fits = CCPathCombineBuf(buffer, name, sizeof buffer) != nullptr;
        } else {
            // Nothing to join: the path alone is normalised, so that a full
            // 259-character path is not refused for a separator it drops.
            char collapsed[CC_PATH_BUFFER];
            CCToBackslashesBuf(buffer);
            fits = CCCollapseBackslashes(collapsed, buffer, sizeof collapsed) != 0;
            if (fits) std::memcpy(buffer, collapsed, sizeof collapsed);
        }
        if (!fits) {
            KIV_LOG("KIV_ERR_INTERNAL\n");
            return KIV_ERR_INTERNAL;
        }
    }
    const size_t joined = std::strlen(buffer);
    if (joined > 0 && buffer[joined - 1] == '\\') buffer[joined - 1] = '\0';
    path = buffer;
    return KIV_ERR_OK;
}

const char* InstallMap::GetInstallRoot() {
    if (built_ == 0) Build();
    return installRoot_.GetString();
}

int InstallMap::NextEntry(TarEntry& entry) {
    if (built_ == 0) {
        const int code = Build();
        if (code != KIV_ERR_OK) return code;
    }
    const int code = KIVPackageFile::NextEntry(entry);
    if (code != KIV_ERR_OK) return code;
    // Looked up under the one spelling the index holds: "./bin/server" is
    // "bin/server".
    CCString canonical;
    if (!CanonicalEntryName(entry.GetName(), canonical)) return SetLastError(KIV_ERR_CORRUPT);
    XmlNode* file = pathIndex_.Find(canonical.GetString());
    const char* target = kivrecord::ChildText(file, "Name");
    if (target == nullptr) {
        KIV_LOG("KIV_ERR_INTERNAL\n");
        return SetLastError(KIV_ERR_INTERNAL);
    }
    if (entry.SetName(target) != 0) return SetLastError(KIV_ERR_MEMORY);
    currentFile_ = file;
    try {
        written_[file] = 0;
    } catch (const std::bad_alloc&) {
        return SetLastError(KIV_ERR_MEMORY);
    }
    return KIV_ERR_OK;
}

bool InstallMap::ListsDirectory(const char* target) const {
    return target != nullptr && listedDirectories_.count(target) != 0;
}

const char* InstallMap::FirstUnwrittenFile() const {
    XmlNode* files = kivrecord::ChildElement(GetRoot(), "Files");
    for (XmlNode* file = XmlNode::FirstChild(files); file != nullptr; file = XmlNode::NextSibling(file)) {
        if (!XmlNode::IsElement(file) || written_.count(file) != 0) continue;
        const char* name = kivrecord::ChildText(file, "Name");
        return name != nullptr ? name : "";
    }
    return nullptr;
}

int InstallMap::GetFiles(KIVFileEntryList& out) {
    if (built_ == 0) {
        const int code = Build();
        if (code != KIV_ERR_OK) return code;
    }
    return KIVHeader::GetFiles(out, false);
}
