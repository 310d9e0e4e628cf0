// The operations on the records of a database: adding and removing them,
// the lookups, the dependency checks, the patch merge and its removal, and
// reading package files into a database.
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/ccstringlist.h"
#include "kiv/kivconfig.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivdependencies.h"
#include "kiv/kivheader.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/kivversion.h"
#include "platform/filesystem.h"
#include "platform/textutil.h"
#include "support/xmlnode.h"

using kivrecord::ChildElement;
using kivrecord::ChildText;
using kivrecord::FirstRecord;
using kivrecord::NextRecord;
using kivrecord::RemoveNode;
using kivrecord::SetChildText;

namespace {

using zqplat::AsciiLowerCopy;

}  // namespace

XmlNode* FindChildByName(XmlNode* list, const char* name) {
    if (name == nullptr) return nullptr;
    for (XmlNode* c = FirstRecord(list); c != nullptr; c = NextRecord(c)) {
        const char* text = ChildText(c, "Name");
        if (text != nullptr && zqplat::EqualsIgnoringAsciiCase(text, name)) return c;
    }
    return nullptr;
}

// ------------------------------------------------------------ adding and removing

int KIVDatabase::AddPackage(KIVHeader& header) {
    if (checkPlatform_ && !header.MatchesPlatform()) return KIV_ERR_PLATFORM;
    XmlNode* tree = header.GetRoot();
    if (tree == nullptr) return KIV_ERR_ARGUMENT;
    XmlNode* copy = XmlNode::DeepCopy(tree);
    if (copy == nullptr) return KIV_ERR_ARGUMENT;
    XmlNode::AppendChild(root_, copy);
    MarkAllStale();
    return 0;
}

int KIVDatabase::MovePackage(KIVHeader& header) {
    if (!header.OwnsTree()) return AddPackage(header);
    XmlNode* tree = header.GetRoot();
    if (int rc = AdoptPackage(header)) return rc;
    header.Attach(tree);
    return 0;
}

int KIVDatabase::AddAll(KIVDatabase& other) {
    // The records as they are now: adding a database to itself copies each
    // once instead of walking on into the copies for ever.
    XmlNode* last = nullptr;
    for (XmlNode* r = FirstRecord(other.root_); r != nullptr; r = NextRecord(r)) last = r;
    int result = 0;
    KIVHeader record;
    for (XmlNode* r = FirstRecord(other.root_); r != nullptr; r = NextRecord(r)) {
        record.Attach(r);
        if (int rc = AddPackage(record)) result = rc;
        if (r == last) break;
    }
    return result;
}

XmlNode* KIVDatabase::UnlinkIndexed(const char* name, int* code) {
    *code = BuildNameIndex();
    if (*code != 0) return nullptr;
    XmlNode* record = nameIndex_.Find(name);
    if (record == nullptr) {
        *code = KIV_ERR_NOTFOUND;
        return nullptr;
    }
    if ((*code = CompleteRecord(record)) != 0) return nullptr;
    XmlNode::Detach(record);
    MarkAllStale();
    return record;
}

int KIVDatabase::RemovePackage(const char* name) {
    int rc = 0;
    delete UnlinkIndexed(name, &rc);
    return rc;
}

int KIVDatabase::DetachPackage(const char* name, KIVHeader& header) {
    int rc = 0;
    if (XmlNode* record = UnlinkIndexed(name, &rc)) header.Adopt(record);
    return rc;
}

int KIVDatabase::RemoveHeader(KIVHeader& header) {
    XmlNode* record = header.GetRoot();
    // Only a record of this very database: unlinking a node of another tree
    // (or deleting a tree the header owns) would free what others still use.
    if (record == nullptr || XmlNode::Parent(record) != root_) return KIV_ERR_NOTFOUND;
    XmlNode::Detach(record);
    MarkAllStale();
    header.Reset();
    delete record;
    return 0;
}

int KIVDatabase::RemoveRecords(const std::unordered_set<const XmlNode*>& records) {
    if (root_ == nullptr || records.empty()) return 0;
    // Taking the first child off is constant time, and so is appending with
    // the last-child hint: the kept children go back in their order.
    std::vector<XmlNode*> children;
    for (XmlNode* child = XmlNode::FirstChild(root_); child != nullptr; child = XmlNode::FirstChild(root_)) {
        children.push_back(XmlNode::Detach(child));
    }
    int removed = 0;
    for (XmlNode* child : children) {
        if (records.count(child) != 0) {
            delete child;
            ++removed;
        } else {
            XmlNode::AppendChild(root_, child);
        }
    }
    MarkAllStale();
    return removed;
}

// ------------------------------------------------------------ lookups

int KIVDatabase::AttachIndexed(const XmlNodeIndex& index, const char* key, KIVHeader& header) {
    XmlNode* record = index.Find(key);
    if (record == nullptr) return KIV_ERR_NOTFOUND;
    return AttachWhole(record, header);
}

int KIVDatabase::AttachWhole(XmlNode* record, KIVHeader& header) {
    if (int rc = CompleteRecord(record)) return rc;
    header.Attach(record);
    return 0;
}

int KIVDatabase::CompleteRecord(XmlNode* /*record*/) { return 0; }

int KIVDatabase::ReadRecordsListing(const KIVHeader& /*package*/) { return 0; }

int KIVDatabase::FindPackage(const char* name, KIVHeader& header) {
    if (int rc = BuildNameIndex()) return rc;
    return AttachIndexed(nameIndex_, name, header);
}

namespace {

// Whether a record counts for a best-version search: in patch mode a full
// package always, a patch only when made for spec's first three
// components; otherwise when its version matches spec.
bool MatchesSpec(XmlNode* record, const char* spec, bool patchMode) {
    const char* version = ChildText(record, "Version");
    if (patchMode) {
        return ChildElement(record, "Patch") == nullptr ||
               CompareVersion(spec, version, true, false) == 0;
    }
    return CompareVersion(spec, version, false, false) == 0;
}

}  // namespace

int KIVDatabase::FindBestVersion(const char* name, const char* spec, KIVHeader& header,
                                 bool patchMode) {
    if (int rc = FindPackage(name, header)) return rc;
    if (spec == nullptr || spec[0] == '\0') return 0;
    if (MatchesSpec(header.GetRoot(), spec, patchMode)) return 0;
    // Only the records of this name, in document order: the index keeps them.
    XmlNode* best = nullptr;
    auto found = recordsByName_.find(name);
    if (found != recordsByName_.end()) {
        for (XmlNode* record : found->second) {
            if (!MatchesSpec(record, spec, patchMode)) continue;
            if (best == nullptr || CompareVersion(ChildText(record, "Version"),
                                                  ChildText(best, "Version"), false, false) == 1) {
                best = record;
            }
        }
    }
    if (best == nullptr) return KIV_ERR_NOTFOUND;
    return AttachWhole(best, header);
}

int KIVDatabase::FindPackageByFile(const char* path, KIVHeader& header) {
    if (int rc = BuildFileAndDeviceIndex()) return rc;
    return AttachIndexed(fileIndex_, path, header);
}

int KIVDatabase::FindPackageByDevice(const char* device, KIVHeader& header) {
    if (int rc = BuildFileAndDeviceIndex()) return rc;
    return AttachIndexed(deviceIndex_, device, header);
}

int KIVDatabase::FindLanguagePack(const char* baseName, const char* baseVersion,
                                  const char* langtag, KIVHeader& header) {
    KIVHeader candidate;
    XmlNode* best = nullptr;
    for (XmlNode* r = FirstRecord(root_); r != nullptr; r = NextRecord(r)) {
        candidate.Attach(r);
        int rc = 0;
        if (!kivdeps::IsLanguagePackFor(candidate, baseName, baseVersion, langtag, &rc)) {
            if (rc != 0) return rc;
            continue;
        }
        if (best == nullptr ||
            CompareVersion(ChildText(r, "Version"), ChildText(best, "Version"), false, false) == 1) {
            best = r;
        }
    }
    if (best == nullptr) return KIV_ERR_NOTFOUND;
    return AttachWhole(best, header);
}

int KIVDatabase::GetDevices(CCStringList& out) {
    out.RemoveAll();
    KIVHeader record;
    CCStringList devices;
    for (XmlNode* r = FirstRecord(root_); r != nullptr; r = NextRecord(r)) {
        record.Attach(r);
        devices.RemoveAll();
        record.GetDevices(devices);
        for (int i = 0; i < devices.Length(); ++i) {
            std::string name = devices.GetAt(i);
            for (char& c : name) {
                if (c == '_') c = ' ';
            }
            out.AddSorted(name.c_str());
        }
    }
    return 0;
}

bool KIVDatabase::IsRegistryValueInUse(const char* name) {
    if (name == nullptr) return false;
    // Found as the expansion finds it: the name between percent signs in any
    // letter case.
    const std::string reference = std::string("%") + name + "%";
    for (XmlNode* r = FirstRecord(root_); r != nullptr; r = NextRecord(r)) {
        const char* root = ChildText(r, "InstallRoot");
        if (root != nullptr && strcasestr(root, reference.c_str()) != nullptr) return true;
    }
    return false;
}

void KIVDatabase::PackagesRootedAt(const char* name, CCStringList& out) {
    if (name == nullptr) return;
    const std::string reference = std::string("%") + name + "%";
    for (XmlNode* r = FirstRecord(root_); r != nullptr; r = NextRecord(r)) {
        const char* root = ChildText(r, "InstallRoot");
        const char* package = ChildText(r, "Name");
        if (root != nullptr && package != nullptr && strcasestr(root, reference.c_str()) != nullptr) {
            out.Add(package);
        }
    }
}

// ------------------------------------------------------------ dependencies

int KIVDatabase::IsDependencySatisfied(const KIVDependency& dependency) {
    // Only the version is read: a record held without its file list stays
    // so (a removal checks every record's dependencies).
    if (BuildNameIndex() != 0) return KIV_ERR_DEPENDENCY;
    XmlNode* found = nameIndex_.Find(dependency.name.GetString());
    if (found == nullptr) return KIV_ERR_DEPENDENCY;
    return kivdeps::VersionMeets(dependency, KIVHeader(found).GetVersion());
}

int KIVDatabase::CheckDependencies(KIVHeader& header, KIVResultList& results, KIVDatabase* other) {
    return kivdeps::CheckDependencies(*this, header, results, other);
}

int KIVDatabase::CheckAllDependencies(KIVResultList& results) {
    int result = 0;
    KIVHeader record;
    for (XmlNode* r = FirstRecord(root_); r != nullptr; r = NextRecord(r)) {
        record.Attach(r);
        if (int rc = CheckDependencies(record, results, nullptr)) result = rc;
    }
    return result;
}

// ------------------------------------------------------------ patches

namespace {

// The Files children of a record by their Name ignoring case, each name's
// children in document order, so that the merge finds what FindChildByName
// would find without walking the list once per patched file.
class FilesByName {
public:
    FilesByName(XmlNode* files, size_t expected) {
        byName_.reserve(expected);
        for (XmlNode* c = FirstRecord(files); c != nullptr; c = NextRecord(c)) Append(c);
    }
    XmlNode* First(const char* name) const {
        if (name == nullptr) return nullptr;
        auto found = byName_.find(AsciiLowerCopy(name));
        if (found == byName_.end() || found->second.first == found->second.children.size()) {
            return nullptr;
        }
        return found->second.children[found->second.first];
    }
    // Takes out the child that First gave.
    void DropFirst(const char* name) { ++byName_[AsciiLowerCopy(name)].first; }
    void Append(XmlNode* child) {
        const char* name = ChildText(child, "Name");
        if (name != nullptr) byName_[AsciiLowerCopy(name)].children.push_back(child);
    }

private:
    // Nearly every name has one child: a vector and a start index cost far
    // less than a queue each.
    struct Children {
        std::vector<XmlNode*> children;
        size_t first = 0;  // those before it were taken out
    };
    std::unordered_map<std::string, Children> byName_;
};

// Appends to parent a copy of each of source's children named name, in
// order. False when a copy cannot be made.
bool AppendCopyOf(XmlNode* parent, XmlNode* element) {
    if (element == nullptr) return true;
    XmlNode* copy = XmlNode::DeepCopy(element);
    if (copy == nullptr) return false;
    XmlNode::AppendChild(parent, copy);
    return true;
}

// Merges the patch's files into the record's (see ApplyPatch).
int MergeFiles(XmlNode* record, XmlNode* patchFiles) {
    if (patchFiles == nullptr) return 0;
    XmlNode* files = XmlNode::FindOrAddElement(record, "Files");
    if (files == nullptr) return KIV_ERR_MEMORY;
    // Room for every name from the start: growing the maps part-way costs
    // more than counting.
    size_t count = 0;
    for (XmlNode* c = FirstRecord(files); c != nullptr; c = NextRecord(c)) ++count;
    for (XmlNode* f = FirstRecord(patchFiles); f != nullptr; f = NextRecord(f)) ++count;
    FilesByName byName(files, count);
    std::unordered_set<XmlNode*> replaced;
    replaced.reserve(count);
    int result = 0;
    for (XmlNode* f = FirstRecord(patchFiles); f != nullptr && result == 0; f = NextRecord(f)) {
        const char* name = ChildText(f, "Name");
        XmlNode* copy = XmlNode::DeepCopy(f);
        XmlNode* backup = copy != nullptr ? XmlNode::AddChild(copy, XML_ELEMENT, "Backup") : nullptr;
        if (backup == nullptr) {
            delete copy;
            result = KIV_ERR_MEMORY;
            break;
        }
        if (XmlNode* old = byName.First(name)) {
            // The old file moves to its ".bak" name; the new entry remembers
            // where it went and what it was, for the patch's removal.
            std::string bak = std::string(name) + ".bak";
            if (!SetChildText(old, "Name", bak.c_str()) ||
                !AppendCopyOf(backup, ChildElement(old, "Name")) ||
                !AppendCopyOf(backup, ChildElement(old, "SHASum")) ||
                !AppendCopyOf(backup, ChildElement(old, "Mode"))) {
                delete copy;
                result = KIV_ERR_MEMORY;
                break;
            }
            byName.DropFirst(name);
            replaced.insert(old);
        }
        XmlNode::AppendChild(files, copy);
        byName.Append(copy);
    }
    if (!replaced.empty()) {
        kivrecord::RemoveChildrenIf(files, [&](XmlNode* c) { return replaced.count(c) != 0; });
    }
    return result;
}

// The patch's dependencies replace the record's of the same names, except
// one on the patch's own base package.
int MergeDependencies(XmlNode* record, KIVHeader& patch, const char* patchName) {
    KIVDependencyList listed;
    patch.GetDependencies(listed);
    if (listed.Length() == 0) return 0;
    XmlNode* target = ChildElement(record, "Dependencies");
    if (target == nullptr) return 0;
    for (XmlNode* d = FirstRecord(ChildElement(patch.GetRoot(), "Dependencies")); d != nullptr;
         d = NextRecord(d)) {
        const char* name = ChildText(d, "Name");
        if (name != nullptr && zqplat::EqualsIgnoringAsciiCase(name, patchName)) continue;
        RemoveNode(FindChildByName(target, name));
        if (!AppendCopyOf(target, d)) return KIV_ERR_MEMORY;
    }
    return 0;
}

// The scripts a patch replaces; PostRemove stays the base package's.
constexpr const char* kPatchedScripts[] = {"PreStart", "PostInstall", "PreRemove", "PostVerify"};

}  // namespace

int KIVDatabase::ApplyPatch(KIVHeader& patch) {
    const char* name = patch.GetName();
    if (name == nullptr) return KIV_ERR_CORRUPT;
    KIVHeader base;
    if (FindPackage(name, base) != 0) return KIV_ERR_NOTFOUND;
    if (checkPlatform_ && !patch.MatchesPlatform()) return KIV_ERR_PLATFORM;
    XmlNode* record = base.GetRoot();

    const char* description = patch.GetPatchDescription(nullptr);
    if (XmlNode* mark = ChildElement(record, "Patch")) {
        if (description != nullptr) {
            XmlNode* text = XmlNode::FirstChild(mark);
            if (text != nullptr) {
                XmlNode::SetText(text, description);
            } else if (XmlNode::AddChild(mark, XML_TEXT, description) == nullptr) {
                return KIV_ERR_MEMORY;
            }
        }
    } else {
        XmlNode* added = XmlNode::AddChild(record, XML_ELEMENT, "Patch");
        if (added == nullptr) return KIV_ERR_MEMORY;
        if (description != nullptr && XmlNode::AddChild(added, XML_TEXT, description) == nullptr) {
            return KIV_ERR_MEMORY;
        }
    }
    const char* version = patch.GetVersion();
    if (!SetChildText(record, "Version", version != nullptr ? version : "")) return KIV_ERR_MEMORY;

    fileIndexStale_ = true;
    if (int rc = MergeFiles(record, ChildElement(patch.GetRoot(), "Files"))) return rc;
    if (int rc = MergeDependencies(record, patch, name)) return rc;
    for (const char* script : kPatchedScripts) {
        XmlNode* replacement = ChildElement(patch.GetRoot(), script);
        if (replacement == nullptr) continue;
        RemoveNode(ChildElement(record, script));
        if (!AppendCopyOf(record, replacement)) return KIV_ERR_MEMORY;
    }
    return 0;
}

namespace {

// The permission bits of an octal mode text as the installer records it
// (type bits included, "100644"); 0 when empty. Digits past the widest mode
// are ignored rather than shifted out.
uint32_t ParseMode(const char* text) {
    uint32_t mode = 0;
    for (const char* p = text; p != nullptr && *p >= '0' && *p <= '7' && mode <= 0777777; ++p) {
        mode = (mode << 3) | static_cast<uint32_t>(*p - '0');
    }
    return mode & 07777;
}

}  // namespace

int KIVDatabase::RemovePatch(const char* name) {
    KIVHeader base;
    if (FindPackage(name, base) != 0) return KIV_ERR_NOTFOUND;
    XmlNode* record = base.GetRoot();
    XmlNode* mark = ChildElement(record, "Patch");
    if (mark == nullptr) return KIV_ERR_WRONGTYPE;
    RemoveNode(mark);

    XmlNode* files = ChildElement(record, "Files");
    std::unordered_set<XmlNode*> added;
    for (XmlNode* f = FirstRecord(files); f != nullptr; f = NextRecord(f)) {
        XmlNode* backup = ChildElement(f, "Backup");
        if (backup == nullptr) continue;
        if (FirstRecord(backup) == nullptr) {
            added.insert(f);  // the patch brought this file
            continue;
        }
        const char* sum = ChildText(backup, "SHASum");
        const char* mode = ChildText(backup, "Mode");
        SetChildText(f, "SHASum", sum != nullptr ? sum : "");
        SetChildText(f, "Mode", mode != nullptr ? mode : "");
        // The file itself was moved back by the caller; it gets its old mode
        // again. A failure here leaves the record right and the mode to the
        // next verification, so it is not an error of the removal.
        // An empty mode is a record without one, not a request to lock the
        // file away from everyone: the file keeps the mode it has.
        const char* path = ChildText(f, "Name");
        if (path != nullptr && mode != nullptr && mode[0] != '\0') {
            zqplat::SetNodeMode(path, ParseMode(mode));
        }
        RemoveNode(backup);
    }
    if (!added.empty()) {
        kivrecord::RemoveChildrenIf(files, [&](XmlNode* c) { return added.count(c) != 0; });
    }

    const char* version = ChildText(record, "Version");
    if (version != nullptr) {
        if (const char* dot = std::strrchr(version, '.')) {
            std::string cut(version, static_cast<size_t>(dot - version));
            SetChildText(record, "Version", cut.c_str());
        }
    }
    fileIndexStale_ = true;
    return 0;
}

// ------------------------------------------------------------ language packs

bool kivdeps::IsLanguagePackFor(KIVHeader& record, const char* baseName, const char* baseVersion,
                                const char* langtag, int* code) {
    *code = 0;
    if (baseName == nullptr || langtag == nullptr) return false;
    KIVLanguageList languages;
    if (int rc = record.GetLanguages(languages)) {
        *code = rc;
        return false;
    }
    for (int i = 0; i < languages.Length(); ++i) {
        const KIVLanguage* language = languages.GetAt(i);
        if (std::strcmp(language->langtag.GetString(), langtag) == 0 &&
            std::strcmp(language->name.GetString(), baseName) == 0 &&
            CompareVersion(language->version.GetString(), baseVersion, false, false) == 0) {
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------ iterator

bool KIVDatabaseIterator::Next(KIVHeader& header) {
    if (next_ == nullptr) return false;
    XmlNode* record = next_;
    // Step on before handing the record out, so that the caller may remove
    // the record it was given.
    next_ = NextRecord(record);
    header.Attach(record);
    return true;
}
