// The removal transactions of the manager (kivmanager.h).
#include <strings.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/ccstringlist.h"
#include "kiv/kivconfig.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivpackageset.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/kivtransaction.h"
#include "kiv/transfs.h"
#include "platform/directoryhandle.h"
#include "platform/filesystem.h"
#include "platform/textutil.h"
#include "support/xmlnode.h"

namespace {

using zqplat::OrEmpty;

// A journal code of one removal as the removal's result: 0, KIV_ERR_IO,
// KIV_ERR_MEMORY, KIV_ERR_UNSUPPORTED (a pipe, a socket or a device at a
// package file's path) or KIV_ERR_PERMISSIONS; a directory that still holds
// what others put there stays, which is no failure.
int RemovalCode(int code, bool directory);


std::string Folded(const char* text) { return zqplat::AsciiLowerCopy(OrEmpty(text)); }

bool SameNameIgnoringCase(const char* a, const char* b) { return strcasecmp(OrEmpty(a), OrEmpty(b)) == 0; }

// The directory part of path (before its last '\\'), or empty.
std::string_view ParentOf(std::string_view path) {
    const size_t last = path.rfind('\\');
    return last == std::string_view::npos ? std::string_view() : path.substr(0, last);
}

// Whether path is one of the directories or lies below one.
bool IsBelowAny(std::string_view path, const std::unordered_set<std::string>& directories) {
    for (std::string_view at = path; !at.empty(); at = ParentOf(at)) {
        if (directories.count(std::string(at)) != 0) return true;
    }
    return false;
}

// Whether the directory parts of a package's paths are still the
// directories the package made: a link that replaced one (to a directory
// elsewhere on the machine or outside it) is never followed, or removing
// the files listed below it would delete whatever it leads to. The parts
// checked are those below the install root and those the package lists;
// the root itself and what is above it may lie behind a link, as an
// install allows. Each directory's status is taken once; that is only the
// first look: the files themselves go through the directories held open
// (HeldParents), so a link put in place after this look is never followed.
class DirectoryParts {
public:
    DirectoryParts(const char* installRoot, const std::vector<KIVFileView>& files) {
        root_ = OrEmpty(installRoot);
        while (!root_.empty() && (root_.back() == '\\' || root_.back() == '/')) root_.pop_back();
        listed_.reserve(files.size());
        for (const KIVFileView& file : files) listed_.insert(file.path);
    }

    // Whether no directory part of path is a link (or anything but a
    // directory); a part that is missing holds nothing to remove.
    bool Safe(std::string_view path) { return SafeDirectory(ParentOf(path)); }

    const std::string& Root() const { return root_; }

    // Whether path, which the package lists as a directory, is now a link.
    static bool IsLinkNow(const char* path) {
        zqplat::FileStatus status;
        return zqplat::StatPath(path, status, false) == 0 &&
               (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeLink;
    }

private:
    bool Checked(std::string_view directory) const {
        if (listed_.count(directory) != 0) return true;
        return !root_.empty() && directory.size() > root_.size() + 1 &&
               directory.compare(0, root_.size(), root_) == 0 && directory[root_.size()] == '\\';
    }

    bool SafeDirectory(std::string_view directory) {
        if (directory.empty() || !Checked(directory)) return true;
        const std::string key(directory);
        if (const auto known = safe_.find(key); known != safe_.end()) return known->second;
        zqplat::FileStatus status;
        bool safe = true;
        if (zqplat::StatPath(key, status, false) == 0 && !zqplat::IsDirectoryMode(status.mode)) {
            KIV_LOG("Remove: %s is no longer a directory; nothing below it is touched\n", key.c_str());
            safe = false;
        }
        safe = safe && SafeDirectory(ParentOf(directory));
        safe_.emplace(key, safe);
        return safe;
    }

    std::string root_;
    std::unordered_set<std::string_view> listed_;
    std::unordered_map<std::string, bool> safe_;
};

// The directories below the install root that hold the files being
// removed are held open from the root down (zqplat::DirectoryChain), so that
// the removal acts on the directories it checked.
using HeldParents = zqplat::DirectoryChain;

// Moves aside whole, shallowest first, each directory of the package that
// holds nothing but the package's own entries: one rename in place of a
// status, a journal line and a rename per file. The directories so moved;
// every other entry is removed one by one, as is everything on any doubt
// (a directory with anything else in it, a journal in memory, a failure
// moving it, which changes nothing).
std::unordered_set<std::string> RemoveOwnedDirectories(const std::vector<KIVFileView>& files, Transfs& transfs,
                                                       DirectoryParts& parts) {
    // A directory of its own: the chain may end in a directory moved.
    HeldParents held(parts.Root());
    std::unordered_set<std::string> gone;
    try {
        std::unordered_map<std::string_view, uint32_t> owned;
        owned.reserve(files.size());
        for (const KIVFileView& file : files) owned.emplace(file.path, static_cast<uint32_t>(file.mode));
        // A link where the package has a directory is no longer the
        // package's: it stays, and with it its parent.
        const auto owns = [&owned](const std::string& path, uint32_t kind) {
            const auto listed = owned.find(path);
            return listed != owned.end() &&
                   !((kind & zqplat::kFileTypeMask) == zqplat::kFileTypeLink && zqplat::IsDirectoryMode(listed->second));
        };
        for (const KIVFileView& file : files) {
            if (!zqplat::IsDirectoryMode(static_cast<uint32_t>(file.mode)) || IsBelowAny(file.path, gone)) continue;
            if (!parts.Safe(file.path)) continue;
            // Below the root the directory goes through the directories
            // held from the root down, never through a link put above it.
            const zqplat::DirectoryHandle* parent = nullptr;
            const HeldParents::Found found = held.ParentOf(file.path, parent);
            if (found == HeldParents::Found::Gone || found == HeldParents::Found::NotDirectory) continue;
            const std::string_view text(file.path);
            const int code = parent != nullptr ? transfs.RemoveOwnedDirectoryAt(
                                                     *parent, std::string(text.substr(text.rfind('\\') + 1)), file.path, owns)
                                               : transfs.RemoveOwnedDirectory(file.path, owns);
            if (code == TFS_OK) gone.insert(file.path);
            if (code == TFS_NOTPERMITTED) break;  // a journal in memory
        }
    } catch (const std::bad_alloc&) {
        // What has gone stays gone and is skipped; the rest goes file by
        // file. Without the set the walk would meet moved paths as missing,
        // which is the same.
    }
    return gone;
}

}  // namespace

// ------------------------------------------------------------------ entry points

int KIVManager::Remove(const char* name, KIVResultList& results) {
    CCStringList names;
    if (name != nullptr) names.Add(name);
    return Remove(names, results, nullptr, true);
}

int KIVManager::Remove(const CCStringList& names, KIVResultList& results, ProgressSink* progress,
                       bool checkDependencies) {
    static const int kWeights[] = {10, 5, 50, 5};
    ProgressSetStages(progress, kWeights, 4);
    CCStringList unique;
    std::unordered_set<std::string> taken;
    for (int i = 0; i < names.Length(); ++i) {
        const char* name = names.GetAt(i);
        if (name != nullptr && taken.insert(name).second) unique.Add(name);
    }
    return RemovePackages(unique, results, progress, checkDependencies);
}

int KIVManager::RemoveBundle(const char* tag, KIVResultList& results, ProgressSink* progress) {
    static const int kWeights[] = {20, 10, 5, 50, 5};
    ProgressSetStages(progress, kWeights, 5);
    CCStringList names;
    if (tag != nullptr) {
        KIVDatabaseIterator it(database);
        KIVHeader header;
        while (it.Next(header)) {
            const char* own = header.GetBundleTag();
            if (own != nullptr && SameNameIgnoringCase(own, tag) && header.GetName() != nullptr) {
                names.Add(header.GetName());
            }
        }
        header.Release();
    }
    ProgressNextStage(progress);
    if (names.Length() == 0) return KIV_ERR_NOTFOUND;
    return RemovePackages(names, results, progress, true);
}

int KIVManager::SmartRemove(const char* name, KIVResultList& results, ProgressSink* progress, bool forced) {
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    static const int kWeights[] = {2, 20, 20, 2, 10, 5, 50, 5};
    ProgressSetStages(progress, kWeights, 8);
    ProgressSetSteps(progress, 1);
    CCStringList names;
    {
        // The set borrows the database's records: it must be gone before
        // the transaction detaches them.
        KIVPackageSet set(database);
        set.ClearFlags();
        int code = set.SetFlag(name, true);
        if (code != KIV_ERR_OK) {
            results.Add(KIV_RESULT(code, name, "", "", "", 0));
            return code;
        }
        ProgressStep(progress);
        ProgressNextStage(progress);
        code = WidenRemovalSet(set, true, results, progress, name, forced);
        if (code != KIV_ERR_OK) return code;
        ProgressNextStage(progress);
        code = WidenRemovalSet(set, false, results, progress, name, false);
        if (code != KIV_ERR_OK) return code;
        ProgressNextStage(progress);
        ProgressSetSteps(progress, 1);
        KIVPackageSetIterator it(set, KIV_SET_FLAGGED);
        KIVHeader header;
        while (it.Next(header)) names.Add(header.GetName());
        header.Release();
        ProgressStep(progress);
        ProgressNextStage(progress);
    }
    if (names.Length() == 0) return KIV_ERR_DEPENDENCY;
    return RemovePackages(names, results, progress, true);
}

// Sweeps over every member; in each, for each dependency D of a member P
// (its Dependencies, then its Languages as slave dependencies):
//   - D is a slave, or (forced) D is among the forced names: when D has the
//     value and P has not, P takes it (never the named package), and
//     (forced) P joins the forced names;
//   - an ordinary D: when P has the value and D has not, D takes it; but
//     when D is the named package, P would keep depending on what goes:
//     KIV_ERR_DEPENDENCY with a record naming P.
// Values only ever move towards `value`, so the sweeps end. Each member's
// list is read once: a sweep costs one pass over the edges.
int KIVManager::WidenRemovalSet(KIVPackageSet& set, bool value, KIVResultList& results,
                                ProgressSink* progress, const char* name, bool forced) {
    ProgressSetSteps(progress, 5);
    struct Member {
        CCString name;
        CCString description;
        int size = 0;
        KIVDependencyList dependencies;
    };
    std::vector<std::unique_ptr<Member>> members;
    {
        KIVPackageSetIterator it(set, KIV_SET_ALL);
        KIVHeader header;
        while (it.Next(header)) {
            auto member = std::make_unique<Member>();
            int code = header.GetDependencies(member->dependencies);
            if (code == KIV_ERR_OK) code = header.GetLanguageDependencies(member->dependencies);
            if (code != KIV_ERR_OK) {
                results.Add(KIV_PACKAGE_RESULT(code, header, ""));
                header.Release();
                return code;
            }
            member->name = OrEmpty(header.GetName());
            member->description = OrEmpty(header.GetDescription());
            member->size = header.GetFileSize();
            members.push_back(std::move(member));
        }
        // Release, not Clear: a walk that found no member leaves the
        // header's own empty root, which Clear would leak.
        header.Release();
    }
    std::unordered_set<std::string> forcedNames;
    if (forced) forcedNames.insert(Folded(name));

    for (bool changed = true; changed;) {
        changed = false;
        ProgressStep(progress);
        for (const auto& p : members) {
            const char* pName = p->name.GetString();
            for (int i = 0; i < p->dependencies.Length(); ++i) {
                const KIVDependency* d = p->dependencies.GetAt(i);
                const char* dName = d->name.GetString();
                // A dependency that is not installed (a removal without the
                // dependency check took it) has nothing to take along.
                if (!set.IsMember(dName)) continue;
                const bool dHas = set.IsFlagged(dName) == value;
                const bool pHas = set.IsFlagged(pName) == value;
                if (d->slave != 0 || (forced && forcedNames.count(Folded(dName)) != 0)) {
                    if (dHas && !pHas && !SameNameIgnoringCase(pName, name)) {
                        const int code = set.SetFlag(pName, value);
                        if (code != KIV_ERR_OK) return code;
                        changed = true;
                        if (forced) forcedNames.insert(Folded(pName));
                    }
                } else if (pHas && !dHas) {
                    if (SameNameIgnoringCase(dName, name)) {
                        results.Add(KIV_RESULT(KIV_ERR_DEPENDENCY, dName, d->version.GetString(), pName,
                                               p->description.GetString(), p->size));
                        return KIV_ERR_DEPENDENCY;
                    }
                    const int code = set.SetFlag(dName, value);
                    if (code != KIV_ERR_OK) return code;
                    changed = true;
                }
            }
        }
    }
    return KIV_ERR_OK;
}

// ------------------------------------------------------------------ the transaction

int KIVManager::RemovePackages(const CCStringList& names, KIVResultList& results, ProgressSink* progress,
                               bool checkDependencies) {
    if (names.Length() == 0) return KIV_ERR_ARGUMENT;
    KIVTransaction transaction(KIVTransaction::Kind::Removal, *this, results, progress);
    transaction.PrepareRemoval(names, checkDependencies);
    transaction.Stop();
    transaction.RemoveGoingFiles();
    transaction.FinishRemoval();
    return transaction.Status();
}

int KIVManager::RemovePackageFiles(KIVHeader& header, Transfs& transfs, KIVResultList& results) {
    KIV_LOG("Remove files for package: %s %s\n", OrEmpty(header.GetName()), OrEmpty(header.GetVersion()));
    std::vector<KIVFileView> files;
    const int listed = header.GetFileViews(files, true);
    if (listed != KIV_ERR_OK) {
        results.Add(KIV_PACKAGE_RESULT(listed, header, ""));
        return listed;
    }
    // The root as the install resolved it; one that does not resolve
    // leaves only the listed directories checked.
    CCString root(OrEmpty(header.GetInstallRoot()));
    if (registry.ExpandVariables(root) != KIV_ERR_OK) root = "";
    DirectoryParts parts(root.GetString(), files);
    if (!parts.Root().empty()) {
        const int walked = transfs.WalkBelow(parts.Root().c_str());
        if (walked != TFS_OK) {
            const int code = RemovalCode(walked, false);
            results.Add(KIV_PACKAGE_RESULT(code, header, ""));
            return code;
        }
    }
    HeldParents held(parts.Root());
    const std::unordered_set<std::string> gone = RemoveOwnedDirectories(files, transfs, parts);
    int status = KIV_ERR_OK;
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const char* path = file->path;
        if (!gone.empty() && IsBelowAny(path, gone)) continue;
        // Behind a link that replaced one of the package's directories lies
        // what is not the package's: it stays, and so does the link.
        if (!parts.Safe(path)) continue;
        const bool directory = zqplat::IsDirectoryMode(static_cast<uint32_t>(file->mode));
        if (directory && DirectoryParts::IsLinkNow(path)) {
            KIV_LOG("Remove: %s is a link where the package has a directory; left as it is\n", path);
            continue;
        }
        // What was checked may have changed since: the file goes by the
        // directories held open, never through a link put in between.
        const zqplat::DirectoryHandle* parent = nullptr;
        const HeldParents::Found found = held.ParentOf(path, parent);
        if (found == HeldParents::Found::Gone) continue;
        if (found == HeldParents::Found::NotDirectory) {
            KIV_LOG("Remove: a directory of %s is no longer a directory; left as it is\n", path);
            continue;
        }
        int code;
        if (parent != nullptr) {
            const std::string_view text(path);
            const std::string name(text.substr(text.rfind('\\') + 1));
            // What is there decides, as for a path: a directory (listed,
            // or standing where a file was) goes only when empty, through
            // the same held parent.
            code = transfs.RemoveFileAt(*parent, name, path);
            const bool asDirectory = code == TFS_ISDIRECTORY;
            if (asDirectory) code = transfs.RemoveDirectoryAt(*parent, name, path);
            code = code == TFS_NOTFOUND ? KIV_ERR_OK : RemovalCode(code, asDirectory);
        } else {
            code = RemoveFile(path, transfs);
        }
        if (code != KIV_ERR_OK) {
            status = code;
            results.Add(KIV_PACKAGE_RESULT(code, header, path));
        }
    }
    return status;
}

int KIVManager::RemoveFile(const char* path, Transfs& transfs) {
    zqplat::FileStatus status;
    if (path == nullptr || zqplat::StatPath(path, status, false) != 0) return KIV_ERR_OK;
    const bool directory = zqplat::IsDirectoryMode(status.mode);
    return RemovalCode(directory ? transfs.RemoveDirectory(path) : transfs.RemoveFile(path, status), directory);
}

namespace {

int RemovalCode(int code, bool directory) {
    switch (code) {
        case TFS_OK:
            return KIV_ERR_OK;
        case TFS_NOTEMPTY:
            // A directory that still holds what others put there stays.
            if (directory) return KIV_ERR_OK;
            break;
        case TFS_NODEVICE:
        case TFS_BUSY:
        case TFS_TOOMANYFILES:
        case TFS_IOERROR:
        case TFS_NOSPACE:
            return KIV_ERR_IO;
        case TFS_NOMEMORY:
            return KIV_ERR_MEMORY;
        case TFS_UNSUPPORTED:
            return KIV_ERR_UNSUPPORTED;
        default:
            break;
    }
    if (directory) KIV_LOG("File remove failed: %d\n", code);
    return KIV_ERR_PERMISSIONS;
}

}  // namespace

// ------------------------------------------------------------------ patches

int KIVManager::Unpatch(const char* name, KIVResultList& results) {
    CCStringList names;
    if (name != nullptr) names.Add(name);
    return Unpatch(names, results, nullptr);
}

int KIVManager::Unpatch(const CCStringList& names, KIVResultList& results, ProgressSink* progress) {
    static const int kWeights[] = {100};
    ProgressSetStages(progress, kWeights, 1);
    ProgressSetSteps(progress, 3 * names.Length());
    KIVTransaction transaction(KIVTransaction::Kind::Removal, *this, results, progress);
    Transfs& transfs = transaction.Journal();
    int status = KIV_ERR_OK;
    for (int i = 0; i < names.Length() && status == KIV_ERR_OK; ++i) {
        const char* name = names.GetAt(i);
        KIVHeader header;
        status = database.FindPackage(name, header);
        if (status != KIV_ERR_OK) {
            results.Add(KIV_RESULT(status, name, "", "", "", 0));
            break;
        }
        if (!StepOrAbort(progress, results)) {
            status = KIV_ERR_ABORTED;
            break;
        }
        XmlNode* files = kivrecord::ChildElement(header.GetRoot(), "Files");
        for (XmlNode* file = XmlNode::FirstChild(files); file != nullptr && status == KIV_ERR_OK;
             file = XmlNode::NextSibling(file)) {
            XmlNode* backup = kivrecord::ChildElement(file, "Backup");
            if (backup == nullptr) continue;
            const char* target = OrEmpty(kivrecord::ChildText(file, "Name"));
            const char* saved = OrEmpty(kivrecord::ChildText(backup, "Name"));
            int code;
            if (saved[0] != '\0') {
                code = transfs.Move(saved, target, 1) == TFS_OK ? KIV_ERR_OK : KIV_ERR_IO;
            } else {
                code = RemoveFile(target, transfs);  // the patch added it
            }
            if (code != KIV_ERR_OK) {
                status = code;
                results.Add(KIV_PACKAGE_RESULT(code, header, saved));
            }
        }
        if (status != KIV_ERR_OK) break;
        if (!StepOrAbort(progress, results)) {
            status = KIV_ERR_ABORTED;
            break;
        }
        header.Clear();  // the record changes under it
        const int unpatched = database.RemovePatch(name);
        if (unpatched != KIV_ERR_OK && unpatched != KIV_ERR_WRONGTYPE) {
            status = unpatched;
            break;
        }
        status = database.CheckAllDependencies(results);
        if (status != KIV_ERR_OK) break;
        if (database.FindPackage(name, header) == KIV_ERR_OK) {
            results.Add(KIV_PACKAGE_RESULT(KIV_ERR_OK, header, ""));
        } else {
            results.Add(KIV_RESULT(KIV_ERR_OK, name, "", "", "", 0));
        }
        header.Clear();
        if (!StepOrAbort(progress, results)) status = KIV_ERR_ABORTED;
    }
    transaction.Fail(status);
    bool saved = false;
    return transaction.CommitOrRollBack(&saved);
}
