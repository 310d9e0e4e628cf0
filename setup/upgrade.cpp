// The upgrade of a previous installation, keeping or replacing its
// settings, and the backup of an older release before it is touched.
#include "setup/installation.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivheader.h"
#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "setup/recoveryplan.h"
#include "setup/runrecord.h"
#include "setup/treewalk.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

// The package manager's files that record the previous product.
const char* const kSavedKivFiles[] = {KIV_DATABASE_FILE, KIV_REGISTRY_FILE};

// Puts the saved copy back over target through a sibling and one rename,
// so the package manager never finds its database torn.
bool PutBackWhole(const CCPath& saved, const CCPath& target) {
    return PutBackThroughSibling(saved.FullPath(), target.FullPath(), true) == 0;
}

// The mark of a whole copy, as earlier releases read it: the previous
// directory's path, written once everything else of the copy is on the
// disk. This release does not believe it (a file in Temp anyone can plant):
// only the run's record says the copy is whole.
constexpr const char* kWholeMark = "whole";
// The copy's own files: "run_id", the id of the run that made it, written
// as the directory is made; "manifest", written once the tree and the
// package manager's files are in, says which of those were saved.
constexpr const char* kRunIdFile = "run_id";
constexpr const char* kManifest = "manifest";

CCPath InCopy(const CCPath& copy, const char* name) {
    CCPath path(copy);
    path.Append(name);
    return path;
}

bool WriteSmallFile(const CCPath& path, const std::string& text) {
    zqplat::FileReplacement file;
    int rc = zqsetup::ChangePoint("write", path.FullPath());
    if (rc == 0) rc = file.Begin(path.FullPath(), 0600);
    if (rc == 0) rc = zqplat::WriteAll(file.Descriptor(), text.data(), text.size());
    if (rc == 0) rc = file.Commit();
    zqsetup::NoteFailedChange("write", path.FullPath(), rc);
    zqsetup::AfterChange(path.FullPath());
    return rc == 0;
}

// The text of a small regular file of the copy (never through a link), or
// false.
bool ReadSmallFile(const CCPath& path, std::string& text) {
    zqplat::FileStatus status;
    if (zqplat::StatPath(path.FullPath(), status, false) != 0 ||
        (status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular || status.size > 4096) {
        return false;
    }
    return ReadWholeFile(path.FullPath(), text);
}

bool CarriesRunId(const CCPath& copy, const std::string& id) {
    std::string text;
    return !id.empty() && ReadSmallFile(InCopy(copy, kRunIdFile), text) && text == id;
}

bool IsRegularFile(const char* path) {
    zqplat::FileStatus status;
    return zqplat::StatPath(path, status, false) == 0 &&
           (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular;
}

bool IsPlainDirectory(const char* path) {
    zqplat::FileStatus status;
    return zqplat::StatPath(path, status, false) == 0 && zqplat::IsDirectoryMode(status.mode);
}

// Why the copy cannot be restored over previous by the run with id, or "":
// it must be that run's, name that directory, and hold its tree and every
// package manager's file its manifest says was saved.
std::string CopyDamage(const CCPath& copy, const CCPath& previous, const std::string& id) {
    if (!CarriesRunId(copy, id)) return "it is not this run's copy";
    std::string manifest;
    if (!ReadSmallFile(InCopy(copy, kManifest), manifest)) return "its manifest is missing";
    std::string expected = "previous=" + std::string(previous.FullPath()) + "\r\n";
    CCPath records = InCopy(copy, "kiv");
    for (const char* file : kSavedKivFiles) {
        CCPath saved(records);
        saved.Append(file);
        const bool present = IsRegularFile(saved.FullPath());
        if (!present && manifest.find("saved=" + std::string(file) + "\r\n") != std::string::npos) {
            return "its copy of " + std::string(file) + " is missing";
        }
        expected += (present ? "saved=" : "absent=") + std::string(file) + "\r\n";
    }
    if (manifest != expected) return "its manifest does not match what it holds";
    CCPath tree = InCopy(copy, "tree");
    tree.Append(previous.GetLeaf());
    if (!IsPlainDirectory(tree.FullPath())) return "its tree is missing";
    return std::string();
}

// Whether a name in Temp, and every name made from it ("<name>.prev" and
// the like), is free: a name whose copy outlived its temporary file (a
// restore that failed, and a Temp cleaner) must not be taken again.
bool DerivedNamesFree(const std::string& name) {
    const size_t bar = name.rfind('\\');
    if (bar == std::string::npos) return false;
    const std::string stem = name.substr(bar + 1) + ".";
    zqplat::DirectoryListing listing;
    if (listing.Open(name.substr(0, bar)) != 0) return false;
    zqplat::DirectoryEntry entry;
    while (listing.Next(entry)) {
        if (entry.name.compare(0, stem.size(), stem) == 0) return false;
    }
    return true;
}

bool SameFile(const zqplat::FileStatus& a, const zqplat::FileStatus& b) {
    return (a.mode & zqplat::kFileTypeMask) == (b.mode & zqplat::kFileTypeMask) && a.size == b.size &&
           a.modifyTimeNs == b.modifyTimeNs;
}

// The copy's list of what the run took away from the previous directory:
// one path relative to it a line.
constexpr const char* kTakenFile = "taken";

// Whether leaf names, directly in an installation's directory, one of the
// files of setup's own that a completion deletes and writes anew.
bool IsCompletionFile(const std::string& leaf) {
    for (const char* name :
         {"VERSION", "install.ini", "setup.exe", "odx_16x16.ico", "odx_uninstall_16x16.ico", "odxinstall.log"}) {
        if (leaf == name) return true;
    }
    return leaf.size() > 10 && leaf.compare(0, 6, "setup_") == 0 && leaf.compare(leaf.size() - 4, 4, ".loc") == 0;
}

// The copy's list of every entry the removal of the previous packages and
// the replacement's rules may take from the previous directory, written
// before the removal: one path relative to it a line, each entry below a
// directory on a line of its own. "taken" holds, of those, the ones the
// take-over found gone.
constexpr const char* kTakingFile = "taking";

// The path relative to the previous directory of a path inside it, or "".
std::string InsidePrevious(std::string path, const std::string& previous) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    if (path.size() <= previous.size() + 1 || path[previous.size()] != '\\' ||
        CCString(path.substr(0, previous.size()).c_str()).CompareNoCase(previous.c_str()) != 0) {
        return std::string();
    }
    return path.substr(previous.size() + 1);
}

// Adds a relative path and each directory above it.
void AddWithParents(const std::string& relative, std::set<std::string>& out) {
    for (size_t bar = relative.find('\\'); bar != std::string::npos; bar = relative.find('\\', bar + 1)) {
        out.insert(relative.substr(0, bar));
    }
    out.insert(relative);
}

// Adds each entry below the directory at from (never through a link),
// relative as below the given one.
void AddEntriesBelow(const std::string& from, const std::string& relative, std::set<std::string>& out) {
    zqplat::DirectoryListing listing;
    if (listing.Open(from) != 0) return;
    zqplat::DirectoryEntry entry;
    std::vector<std::string> directories;
    while (listing.Next(entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        out.insert(relative + "\\" + entry.name);
        zqplat::FileStatus status;
        if (zqplat::StatPath(from + "\\" + entry.name, status, false) == 0 && zqplat::IsDirectoryMode(status.mode)) {
            directories.push_back(entry.name);
        }
    }
    listing.Close();
    for (const std::string& name : directories) AddEntriesBelow(from + "\\" + name, relative + "\\" + name, out);
}

std::string JoinLines(const std::set<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The relative paths a list of the copy names, when the list is the one
// whose mark the record keeps; false without a mark or when it differs.
bool ReadCopyList(const CCPath& copy, const char* name, const std::string& mark, std::set<std::string>& lines) {
    const CCPath file = InCopy(copy, name);
    std::string text;
    if (mark.empty() || FileMark(file.FullPath()) != mark || !ReadWholeFile(file.FullPath(), text)) return false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.insert(text.substr(at, end - at));
        at = end + 2;
    }
    return true;
}

// Writes a list into the copy, synced with its name: its mark, or "".
std::string WriteCopyList(const CCPath& copy, const char* name, const std::set<std::string>& lines) {
    const CCPath file = InCopy(copy, name);
    if (!WriteSmallFile(file, JoinLines(lines)) || zqplat::SyncParentDirectory(file.FullPath()) != 0) {
        return std::string();
    }
    const std::string mark = FileMark(file.FullPath());
    return mark.size() == 40 ? mark : std::string();
}

// The full paths a roll-back may put back: those the list of what the run
// may take names, and once the take-over noted what it took, only those
// both lists name. "" or why the lists cannot be believed.
std::string ListedAsTaken(const CCPath& copy, const CCPath& previous, const std::string& takingMark,
                          const std::string& takenMark, std::set<std::string>& taken) {
    std::set<std::string> taking;
    if (!ReadCopyList(copy, kTakingFile, takingMark, taking)) {
        return "its list of what the run may take away is missing or does not match its record";
    }
    std::set<std::string> noted;
    if (!takenMark.empty() && !ReadCopyList(copy, kTakenFile, takenMark, noted)) {
        return "its list of what the run took away is missing or does not match its record";
    }
    for (const std::string& entry : takenMark.empty() ? taking : noted) {
        if (taking.count(entry) > 0) taken.insert(std::string(previous.FullPath()) + "\\" + entry);
    }
    return std::string();
}

// The full paths the copy's list of what the run took away names (an
// earlier build's, where a directory stands for everything below it),
// when the list is the one whose mark the record keeps.
bool ReadTakenAway(const CCPath& copy, const CCPath& previous, const std::string& mark, std::set<std::string>& taken) {
    std::set<std::string> lines;
    if (!ReadCopyList(copy, kTakenFile, mark, lines)) return false;
    for (const std::string& line : lines) taken.insert(std::string(previous.FullPath()) + "\\" + line);
    return true;
}

// Whether the package database holds the very bytes the copy saved of it
// (both absent counts): no transaction has committed since the copy.
bool SameDatabaseAsCopied(const CCPath& records) {
    CCString live;
    if (KIV::GetFilePath(KIV_DATABASE_FILE, live) != 0) return false;
    const std::string now = FileMark(live.GetString());
    return now != "?" && now == FileMark(InCopy(records, KIV_DATABASE_FILE).FullPath());
}

}  // namespace

InstallResult Installation::NoteTakingAway(const CCDelimitedStringList& packages) {
    if (ccpPreviousProductCopy.Length() == 0 || !runRecord.previousCopyWhole) return INSTALL_SUCCESS;
    const std::string previous = facts.ccpOldTargetDir.FullPath();
    std::set<std::string> taking;
    KIVResultList installed;
    CCStringList going;
    int code = PackagesGoing(packages, nullptr, installed, going);
    for (int i = 0; code == KIV_ERR_OK && i < going.Length(); ++i) {
        KIVFileEntryList files;
        code = KIV::QueryContents(going.GetAt(i), &files, nullptr);
        for (int j = 0; code == KIV_ERR_OK && j < files.Length(); ++j) {
            const std::string relative = InsidePrevious(files.GetAt(j)->path.GetString(), previous);
            if (!relative.empty()) AddWithParents(relative, taking);
        }
    }
    if (code != KIV_ERR_OK) {
        Log("The files of the previous packages could not be read; nothing of them was removed.\n");
        SetKivErrorMessage(code);
        const int unavailable = PackageManagerUnavailable(code);
        return unavailable != 0 ? static_cast<InstallResult>(unavailable) : INSTALL_ERR_KIV;
    }
    // A rule's directory goes with all below it: each entry is listed, as
    // the copy holds it.
    CCPath tree(ccpPreviousProductCopy);
    tree.Append("tree");
    tree.Append(facts.ccpOldTargetDir.GetLeaf());
    std::vector<std::string> targets;
    lists.ReplacementRuleTargets(facts.ccpOldTargetDir, targets);
    for (const std::string& target : targets) {
        const std::string relative = InsidePrevious(target, previous);
        if (relative.empty()) continue;
        taking.insert(relative);
        AddEntriesBelow(std::string(tree.FullPath()) + "\\" + relative, relative, taking);
    }
    const std::string mark = WriteCopyList(ccpPreviousProductCopy, kTakingFile, taking);
    if (mark.empty() || runRecord.Update([&mark](RunRecord& r) { r.takingAway = mark; }) != 0) {
        Log("The list of what this run may take away could not be written in %s; nothing of the previous "
            "installation was removed.\n",
            InCopy(ccpPreviousProductCopy, kTakingFile).FullPath());
        return INSTALL_FAIL_PERMISSIONS;
    }
    return INSTALL_SUCCESS;
}

bool Installation::NoteTakenAway() {
    if (ccpPreviousProductCopy.Length() == 0 || !runRecord.previousCopyWhole) return true;
    // Of what the run may take, what is gone now.
    std::set<std::string> taking;
    if (!ReadCopyList(ccpPreviousProductCopy, kTakingFile, runRecord.takingAway, taking)) {
        Log("The list of what this run may take away in %s no longer matches its record.\n",
            InCopy(ccpPreviousProductCopy, kTakingFile).FullPath());
        return false;
    }
    std::set<std::string> gone;
    for (const std::string& entry : taking) {
        zqplat::FileStatus status;
        if (zqplat::StatPath(std::string(facts.ccpOldTargetDir.FullPath()) + "\\" + entry, status, false) != 0) {
            gone.insert(entry);
        }
    }
    const std::string mark = WriteCopyList(ccpPreviousProductCopy, kTakenFile, gone);
    if (mark.empty()) {
        Log("The list of what this run took away could not be written in %s.\n",
            InCopy(ccpPreviousProductCopy, kTakenFile).FullPath());
        return false;
    }
    return runRecord.Update([&mark](RunRecord& r) { r.takenAway = mark; }) == 0;
}

// Puts back, from the copy's tree at from, each entry missing at to: what
// the failed run (the previous packages' removal, the remove rules) took
// away. Nothing that stands at to is deleted or overwritten: a file written
// or changed since the copy is newer than the copy, and each such entry is
// named in the log (unless quiet holds it: a saved file of the user's that
// is put back on its own). False when an entry could not be put back.
void Installation::LogNotPutBack(const std::string& target, int fault) {
    if (fault == kSiblingInWay) {
        Log("The file %s could not be put back: %s.restore stands at the name its put-back takes, and is not the "
            "roll-back's; it stays as it is.\n",
            target.c_str(), target.c_str());
    } else {
        Log("The file %s could not be put back: %s.\n", target.c_str(), facts.texts.ErrnoReason(fault).GetString());
    }
}

// A put-back killed before its rename (in this run's roll-back, or the
// one this run carries on) left its sibling; the entry is not put back
// now, and the sibling is the roll-back's own to take away.
bool Installation::ClearedPutBackLeft(const std::string& copy, const std::string& target) {
    const int cleared = ClearPutBackLeft(copy, target);
    if (cleared == 0 || cleared == kSiblingInWay) return true;
    Log("The file %s.restore, left by an earlier put-back, could not be removed: %s.\n", target.c_str(),
        facts.texts.ErrnoReason(cleared).GetString());
    return false;
}

bool Installation::PutBackMissing(const std::string& from, const std::string& to, PutBackScope& scope,
                                  bool allTaken) {
    zqplat::DirectoryListing listing;
    if (listing.Open(from) != 0) return false;
    bool whole = true;
    zqplat::DirectoryEntry entry;
    std::vector<std::string> directories;
    std::map<std::string, uint32_t> made;
    while (listing.Next(entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        const std::string source = from + "\\" + entry.name;
        const std::string target = to + "\\" + entry.name;
        zqplat::FileStatus saved;
        if (zqplat::StatPath(source, saved, false) != 0) {
            whole = false;
            continue;
        }
        const bool isDirectory = zqplat::IsDirectoryMode(saved.mode);
        // The completion's own files are the run's whenever it began.
        const bool ownFile = to == scope.root && !isDirectory && IsCompletionFile(entry.name);
        const bool taken = allTaken || ownFile || scope.taken == nullptr || scope.taken->count(target) > 0;
        zqplat::FileStatus now;
        if (zqplat::StatPath(target, now, false) == 0) {
            if (isDirectory && zqplat::IsDirectoryMode(now.mode)) {
                directories.push_back(entry.name);
            } else if (ownFile && scope.replaceCompletionFiles && !SameFile(saved, now) &&
                       (now.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular) {
                // Written by this run's completion a moment ago: the
                // previous product's file goes back over it.
                if (const int placed = PutBackThroughSibling(source, target, true); placed != 0) {
                    LogNotPutBack(target, placed);
                    whole = false;
                }
            } else if (!SameFile(saved, now) && scope.quiet.count(target) == 0) {
                Log("The entry %s was not put back: a newer one stands there.\n", target.c_str());
                ++scope.left;
                if (!isDirectory && !ClearedPutBackLeft(source, target)) whole = false;
            }
            continue;
        }
        if (!isDirectory && (saved.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular) {
            // No copy holds such a node: the copy was changed after it was made.
            Log("The entry %s could not be put back: its copy is no file.\n", target.c_str());
            whole = false;
            continue;
        }
        if (!taken) {
            // Gone since, by someone else's hand: it stays gone.
            Log("The entry %s was not put back: this run did not take it away.\n", target.c_str());
            continue;
        }
        if (isDirectory) {
            // Open to its owner while its entries go back in; its own mode
            // once they are in.
            int fault = zqsetup::ChangePoint("mkdir", target);
            if (fault == 0) fault = zqplat::MakeDirectory(target, (saved.mode & 07777) | 0700);
            zqsetup::AfterChange(target);
            if (fault != 0) {
                Log("The directory %s could not be put back: %s.\n", target.c_str(),
                    facts.texts.ErrnoReason(fault).GetString());
                whole = false;
                continue;
            }
            directories.push_back(entry.name);
            made[entry.name] = saved.mode;
            continue;
        }
        // Through a sibling and a rename that never replaces: a file the
        // user writes meanwhile stays.
        const int moved = PutBackThroughSibling(source, target, false);
        if (moved == EEXIST) {
            Log("The entry %s was not put back: a newer one stands there.\n", target.c_str());
            ++scope.left;
            if (!ClearedPutBackLeft(source, target)) whole = false;
        } else if (moved != 0) {
            LogNotPutBack(target, moved);
            whole = false;
        }
    }
    listing.Close();
    for (const std::string& name : directories) {
        const std::string target = to + "\\" + name;
        const bool taken = allTaken || (scope.taken != nullptr && scope.taken->count(target) > 0);
        if (!PutBackMissing(from + "\\" + name, target, scope, taken && !scope.eachEntry)) whole = false;
        const auto mode = made.find(name);
        if (mode != made.end() && zqplat::SetNodeMode(target, mode->second) != 0) whole = false;
    }
    return whole;
}

InstallResult Installation::Upgrade(CCDelimitedStringList& files) {
    if (CancelRequested("upgrade")) return INSTALL_USER_CANCEL;
    const InstallResult result =
        facts.bKeepSettings ? UpgradeKeepingSettings() : UpgradeReplacingSettings();
    if (result != INSTALL_SUCCESS) return result;
    if (!ReachStep("packages")) return INSTALL_FAIL_PERMISSIONS;
    return InstallAll(files);
}

InstallResult Installation::UpgradeKeepingSettings() {
    InstallResult result = INSTALL_SUCCESS;
    if (!facts.bKIVUpgrade) result = Backup();
    if (result != INSTALL_SUCCESS) return result;

    SetHostname("");
    if (SetTargetDirectory(facts.ccpOldTargetDir.FullPath()) != INSTALL_SUCCESS) {
        Log("The previous directory %s cannot be the Target Directory.\n", facts.ccpOldTargetDir.FullPath());
        return INSTALL_FAIL_TARGETDIR;
    }
    SetProgramGroup("ZQ Ondara");

    result = ReadPreviousPort();
    settings.SetPort(result == INSTALL_SUCCESS ? settings.PreviousPort() : kDefaultPort);
    if (result != INSTALL_SUCCESS) return result;
    if (facts.bKIVUpgrade) {
        // No settings step runs here, so without this the HTTPS port would
        // fall back to 8443 whatever the installation used.
        if (ReadPreviousSslPort() == INSTALL_SUCCESS) settings.SetSslPort(settings.PreviousSslPort());
        ReadAccounts();
    } else {
        result = GetSettings();
        if (result != INSTALL_SUCCESS) return result;
    }

    const bool adminNeedsPassword = !accounts.AdminExists() || accounts.AdminPasswordBlank();
    const bool userNeedsPassword = accounts.UserAccountExists() && accounts.UserPasswordBlank();
    if (adminNeedsPassword || userNeedsPassword) {
        result = GetPasswords();
        if (result != INSTALL_SUCCESS) return result;
    }
    result = Summary();
    if (result != INSTALL_SUCCESS) return result;

    ShowStatus("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL", 3);
    // Only an installation older than the package manager has no ODXROOT.
    return PrepareKeptUpgrade(lists.OldVersions().Find(facts.ccsPreviousVersion.GetString()) >= 0 &&
                              !facts.bKivRootForced);
}

InstallResult Installation::UpgradeReplacingSettings() {
    ShowStatus("SID_SETTINGS_WARNING", 1);
    InstallResult result = AskOption(INSTALL_SUCCESS, "new");
    if (result != INSTALL_SUCCESS) return result;

    result = Backup();
    UseWorkingAccountFiles();
    if (result != INSTALL_SUCCESS) return result;

    // Every step that can refuse (passwords, ports, the target) comes
    // before the previous packages go: a refusal after that would leave
    // no product at all.
    settings.UseDefaultPorts();
    result = GetSettings();
    if (result == INSTALL_SUCCESS) result = Summary();
    // What goes with the previous version depends on the target: asked
    // once it is known, before any package goes.
    ReplacementPlan plan;
    if (result == INSTALL_SUCCESS && facts.bKIVUpgrade) result = ConfirmReplacement(plan);
    if (result != INSTALL_SUCCESS) return result;

    // From here on a failure (the new packages, the account files) would
    // leave no product: the roll-back puts this copy back.
    if (facts.bKIVUpgrade) {
        result = SavePreviousProduct();
        if (result != INSTALL_SUCCESS) return result;
    }
    if (CancelRequested("previous-packages")) return INSTALL_USER_CANCEL;

    ShowStatus("SID_REMOVING_PREVIOUS_INSTALL", 5);
    if (!PrepareReplacement()) return INSTALL_FAIL_PERMISSIONS;
    if (facts.bKIVUpgrade) {
        facts.bStdUninstall = 0;
        CCStringList before;
        InstalledPackageNames(before);
        // Before anything goes: a roll-back puts back only what this list
        // names, never whatever is missing (the user may have deleted it
        // since).
        result = NoteTakingAway(plan.packages);
        if (result != INSTALL_SUCCESS) return result;
        // A previous version that stays installed must not lose its
        // settings to the rules below, nor get the new packages over it.
        const int removed = RemovePackageList(plan.packages.Join(";"));
        LogRemovedPackages(before);
        if (removed != UNINSTALL_SUCCESS) {
            LogText("The previous version could not be removed;Install stopped\n");
            // A busy package manager or a cancel keeps its own result.
            return kivUnavailable != 0 && removed == kivUnavailable ? static_cast<InstallResult>(removed)
                                                                    : INSTALL_ERR_KIV;
        }
    }
    result = TakeOverPreviousDirectory();
    if (result != INSTALL_SUCCESS) return result;
    return FinishReplacement(INSTALL_FAIL_PERMISSIONS, INSTALL_FAIL_TARGETDIR);
}

int Installation::PackagesGoing(const CCDelimitedStringList& named, const CCStringList* alsoGoing,
                                KIVResultList& installed, CCStringList& going) {
    int code = KIV::Query(nullptr, installed, nullptr);
    if (code != KIV_ERR_OK) return code;
    // What each installed package depends on, read once.
    std::vector<std::pair<std::string, std::vector<std::string>>> needs;
    for (int i = 0; i < installed.Length(); ++i) {
        const char* name = installed.GetAt(i)->name.GetString();
        KIVDependencyList dependencies;
        // A damaged entry still leaves the good dependencies in the list.
        code = KIV::QueryContents(name, nullptr, &dependencies);
        if (code != KIV_ERR_OK && code != KIV_ERR_CORRUPT) return code;
        std::vector<std::string> on;
        for (int j = 0; j < dependencies.Length(); ++j) on.emplace_back(dependencies.GetAt(j)->name.GetString());
        needs.emplace_back(name, std::move(on));
        if (named.Find(name) >= 0 || (alsoGoing != nullptr && alsoGoing->Find(name) >= 0)) going.Add(name);
    }
    // The forced removal takes every package that depends on one going,
    // until no more join.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, on] : needs) {
            if (going.Find(name.c_str()) >= 0) continue;
            for (const std::string& needed : on) {
                if (going.Find(needed.c_str()) < 0) continue;
                going.Add(name.c_str());
                grew = true;
                break;
            }
        }
    }
    return KIV_ERR_OK;
}

int Installation::FindDependentApplications(const char* names, CCDelimitedStringList& others,
                                            CCDelimitedStringList& descriptions, const CCStringList* alsoGoing) {
    CCDelimitedStringList named;
    named.Split(names != nullptr ? names : "", ";");
    KIVResultList installed;
    KIVResultList applications;
    CCStringList going;
    int code = PackagesGoing(named, alsoGoing, installed, going);
    if (code == KIV_ERR_OK) code = KIV::QueryApplications(applications);
    if (code != KIV_ERR_OK) return code;
    for (int i = 0; i < applications.Length(); ++i) {
        const KIVResult* application = applications.GetAt(i);
        const char* name = application->name.GetString();
        if (named.Find(name) >= 0 || going.Find(name) < 0) continue;
        others.Add(name);
        descriptions.Add(application->description.GetString());
    }
    for (int i = 0; alsoGoing != nullptr && i < installed.Length(); ++i) {
        const KIVResult* package = installed.GetAt(i);
        const char* name = package->name.GetString();
        if (named.Find(name) >= 0 || alsoGoing->Find(name) < 0 || others.Find(name) >= 0) continue;
        others.Add(name);
        descriptions.Add(package->description.GetString());
    }
    return KIV_ERR_OK;
}

void Installation::InstalledPackageNames(CCStringList& out) {
    KIVResultList installed;
    if (KIV::Query(nullptr, installed, nullptr) != KIV_ERR_OK) return;
    for (int i = 0; i < installed.Length(); ++i) out.Add(installed.GetAt(i)->name.GetString());
}

void Installation::LogRemovedPackages(const CCStringList& before) {
    CCStringList now;
    InstalledPackageNames(now);
    for (int i = 0; i < before.Length(); ++i) {
        if (now.Find(before.GetAt(i)) < 0) Log("The replacement removed the package %s.\n", before.GetAt(i));
    }
}

InstallResult Installation::Backup() {
    if (!WantBackup()) return INSTALL_SUCCESS;
    if (!HasSpaceForBackup()) {
        ShowStatus("SID_BACKUP_FAILED_DISK_SPACE", 1);
        return AskOption(INSTALL_SUCCESS, "force");
    }
    CCPath safety(facts.ccpOldTargetDir);
    safety.Append("safety");
    if (safety.Exists()) {
        CCStringList keepNothing;
        DeleteTree(safety.FullPath(), keepNothing);
        if (zqsetup::ChangePoint("rmdir", safety.FullPath()) == 0) safety.ForceRemove();
        Assert(!safety.Exists(), "!ccpDest.Exists()", __LINE__);
    }
    if (ptrProgressSink != nullptr) ptrProgressSink->Reset();
    const InstallResult copied = CopyTree(facts.ccpOldTargetDir.FullPath(), safety.FullPath(), ptrProgressSink.get());
    if (copied != INSTALL_SUCCESS) {
        ShowStatus("SID_OBRACKET", 0);
        ShowStatus("SID_FAIL", 0);
        ShowStatus("SID_CBRACKET", 8);
    }
    return copied;
}

InstallResult Installation::SavePreviousProduct() {
    // Copied while the service still writes, the copy would be of no one
    // moment: the service stops first.
    if (!bServiceStopped) StopPreviousService();
    // The temporary file keeps the name taken; the copy lies beside it.
    char name[2048];
    std::vector<std::string> passedOver;
    bool free = false;
    for (int tries = 0; tries < 100 && !free; ++tries) {
        if (CCMakeTempName(name, nullptr, nullptr, sizeof name - 8) == nullptr) break;
        free = DerivedNamesFree(name);
        if (!free) passedOver.emplace_back(name);
    }
    for (const std::string& taken : passedOver) {
        if (zqsetup::ChangePoint("delete", taken) == 0) CCPath(taken.c_str()).Remove();
    }
    if (!free) return INSTALL_MAKE_DIR;
    std::strcat(name, ".prev");
    ccpPreviousProductCopy = name;
    // The copy carries the id of the run: a run that has none yet (one not
    // recorded) draws its own.
    runRecord.Update([](RunRecord& r) {
        r.previousCopyWhole = 0;
        if (r.runId.empty()) r.runId = NewRunId();
    });
    // Recorded before it exists: a kill during the copy leaves nothing the
    // next run does not know of. Unrecorded, the previous product stays.
    if (!SyncRunRecord()) {
        DeletePreviousProductCopy();
        return INSTALL_FAIL_PERMISSIONS;
    }
    CCPath tree(ccpPreviousProductCopy);
    tree.Append("tree");
    CCPath records(ccpPreviousProductCopy);
    records.Append("kiv");
    // A node already at the name is none of this run's: it is not used.
    const bool made = zqsetup::ChangePoint("mkdir", ccpPreviousProductCopy.FullPath()) == 0 &&
                      zqplat::MakeDirectory(ccpPreviousProductCopy.FullPath(), 0700) == 0;
    zqsetup::AfterChange(ccpPreviousProductCopy.FullPath());
    if (!made) {
        Log("The copy of the previous installation could not be made in %s.\n", ccpPreviousProductCopy.FullPath());
        // The temporary file that kept its name goes too.
        DeletePreviousProductCopy();
        SyncRunRecord();
        return INSTALL_MAKE_DIR;
    }
    bool saved = WriteSmallFile(InCopy(ccpPreviousProductCopy, kRunIdFile), runRecord.runId) &&
                 MakeDirectoryLevels(records);
    RunCrashPoint(runRecord.kind, "copying");
    saved = saved && CopyTree(facts.ccpOldTargetDir.FullPath(), tree.FullPath(), nullptr) == INSTALL_SUCCESS;
    RunCrashPoint(runRecord.kind, "copied-tree");
    std::string manifest = "previous=" + std::string(facts.ccpOldTargetDir.FullPath()) + "\r\n";
    for (const char* file : kSavedKivFiles) {
        CCString live;
        if (!saved || KIV::GetFilePath(file, live) != 0) {
            saved = false;
            break;
        }
        // A file that is missing stays missing on the way back.
        CCPath copy(records);
        copy.Append(file);
        const bool present = CCPath(live.GetString()).Exists();
        if (present && CopyFileAsItIs(live.GetString(), copy.FullPath()) != FileCopy::Copied) saved = false;
        manifest += (present ? "saved=" : "absent=") + std::string(file) + "\r\n";
    }
    RunCrashPoint(runRecord.kind, "copied");
    saved = saved && WriteSmallFile(InCopy(ccpPreviousProductCopy, kManifest), manifest);
    // The mark for an earlier release's recovery; then, once all of it is
    // on the disk, the record's word, the only one this release believes.
    saved = saved && zqplat::SyncFileSystemsOf({ccpPreviousProductCopy.FullPath()}) == 0 &&
            WriteSmallFile(InCopy(ccpPreviousProductCopy, kWholeMark), facts.ccpOldTargetDir.FullPath());
    saved = saved && runRecord.Update([](RunRecord& r) { r.previousCopyWhole = 1; }) == 0;
    if (!saved) {
        Log("The previous installation in %s could not be copied; it is left as it is.\n",
            facts.ccpOldTargetDir.FullPath());
        DeletePreviousProductCopy();
        // The code scripts know; the text the cause this run met.
        const CCString reason = facts.texts.CauseReason(zqsetup::NotedFailure());
        CCString text = facts.texts.Text("SID_CAUSE_PREVIOUS_NOT_COPIED", facts.ccpOldTargetDir.FullPath());
        if (reason.Length() > 0) {
            text.Append(": ");
            text.Append(reason.GetString());
        }
        facts.texts.SetResultCause(INSTALL_MAKE_DIR, text);
        return INSTALL_MAKE_DIR;
    }
    RunCrashPoint(runRecord.kind, "saved");
    return INSTALL_SUCCESS;
}

bool Installation::RestorePreviousProduct(const RecoveryPlan& plan) {
    if (ccpPreviousProductCopy.Length() == 0) return true;
    if (runRecord.previousRestored) {
        // Put back by the roll-back that was interrupted while it deleted
        // the copy: only the deletion is left.
        Log("The previous installation in %s was restored before the run was interrupted; its copy in %s goes.\n",
            facts.ccpOldTargetDir.FullPath(), ccpPreviousProductCopy.FullPath());
        return DeletePreviousProductCopy();
    }
    if (!runRecord.previousCopyWhole) {
        // The record never said the copy was whole: the run was killed
        // while it copied, before it touched the previous product.
        Log("The copy of the previous installation in %s was not finished; the previous installation in %s was not "
            "touched and stays as it is.\n",
            ccpPreviousProductCopy.FullPath(), facts.ccpOldTargetDir.FullPath());
        DeletePreviousProductCopy();
        return true;
    }
    std::string damage = CopyDamage(ccpPreviousProductCopy, facts.ccpOldTargetDir, runRecord.runId);
    // What the run may have taken away, from lists it wrote before it took
    // anything: lists that cannot be believed are never read as "all".
    std::set<std::string> listed;
    if (damage.empty() && !runRecord.takingAway.empty()) {
        damage = ListedAsTaken(ccpPreviousProductCopy, facts.ccpOldTargetDir, runRecord.takingAway,
                               runRecord.takenAway, listed);
    }
    if (!damage.empty()) {
        Log("The copy of the previous installation in %s cannot be restored (%s); it stays, and nothing of %s was "
            "changed.\n",
            ccpPreviousProductCopy.FullPath(), damage.c_str(), facts.ccpOldTargetDir.FullPath());
        // Fail-stop: the copy and the record that names it stay, so no
        // later run takes the half-removed product for a whole one.
        keptPreviousCopy = ccpPreviousProductCopy.FullPath();
        bRollBackUnfinished = true;
        return false;
    }
    // The run's packages come off first, through the package manager, so
    // only their own files go and the previous product's entries find their
    // places free; the copy is checked whole before anything goes.
    if (!TakeOffRunPackages(plan)) {
        // The previous product is not back: its copy is all there is of it,
        // and the record that names it is kept with it for the next run,
        // which takes the packages off and puts the copy back.
        bRollBackUnfinished = true;
        bTakeOffFailed = true;
        if (runRecord.active && !bRollBackRecorded) {
            bRollBackRecorded = runRecord.Update([](RunRecord& r) { r.recovery = "rollback"; }) == 0;
        }
        keptPreviousCopy = ccpPreviousProductCopy.FullPath();
        const bool carried = runRecord.active && bRollBackRecorded;
        Log("The previous installation was not put back; its copy stays in %s%s.\n", ccpPreviousProductCopy.FullPath(),
            carried ? ", and the next run of setup.exe carries the roll-back on" : "");
        if (!carried) ForgetPreviousProductCopy();
        return false;
    }
    CCPath tree(ccpPreviousProductCopy);
    tree.Append("tree");
    tree.Append(facts.ccpOldTargetDir.GetLeaf());
    CCPath records(ccpPreviousProductCopy);
    records.Append("kiv");
    PutBackScope scope;
    scope.root = facts.ccpOldTargetDir.FullPath();
    // A completion that failed in this very run wrote its files here.
    scope.replaceCompletionFiles = bCompletionStarted != 0 && !bFinishingKilledRun;
    // The user's saved files come back on their own (RestoreUserFiles).
    for (const auto& [original, copy] : runRecord.savedFiles) scope.quiet.insert(original);
    std::set<std::string> taken;
    if (!runRecord.takingAway.empty()) {
        scope.taken = &listed;
        scope.eachEntry = true;
    } else if (ReadTakenAway(ccpPreviousProductCopy, facts.ccpOldTargetDir, runRecord.takenAway, taken)) {
        scope.taken = &taken;
    } else if ((runRecord.takenAway == kWritingMark || (runRecord.takenAway.empty() && runRecord.version >= 2)) &&
               SameDatabaseAsCopied(records)) {
        // The removal of the previous packages never committed (the package
        // manager undid it, or it never began): the run took nothing away,
        // and whatever is missing now went by someone else's hand.
        scope.taken = &taken;
    } else if (!runRecord.takenAway.empty()) {
        Log("The list of what the run took away from %s no longer matches its record; every missing entry is put "
            "back.\n",
            facts.ccpOldTargetDir.FullPath());
    }
    bool restored = MakeDirectoryLevels(facts.ccpOldTargetDir) &&
                    PutBackMissing(tree.FullPath(), facts.ccpOldTargetDir.FullPath(), scope);
    RunCrashPoint(runRecord.kind, "put-back");
    for (const char* file : kSavedKivFiles) {
        CCString live;
        if (KIV::GetFilePath(file, live) != 0) {
            restored = false;
            continue;
        }
        CCPath copy(records);
        copy.Append(file);
        const CCPath target(live.GetString());
        if (copy.Exists() ? !PutBackWhole(copy, target) : !RemoveNode(target)) restored = false;
        RunCrashPoint(runRecord.kind, std::string("restored-") + file);
    }
    if (!restored) {
        // The copy is all that is left of the previous product: it stays.
        // Named in a record kept to carry the roll-back on, the next run
        // puts back the rest from it; otherwise no later run may take it
        // for one of its own.
        bRollBackUnfinished = true;
        if (runRecord.active && !bRollBackRecorded) {
            bRollBackRecorded = runRecord.Update([](RunRecord& r) { r.recovery = "rollback"; }) == 0;
        }
        const bool carried = runRecord.active && bRollBackRecorded;
        Log("The previous installation could not be restored; its copy stays in %s%s.\n",
            ccpPreviousProductCopy.FullPath(), carried ? ", and the next run of setup.exe carries the roll-back on" : "");
        if (!carried) ForgetPreviousProductCopy();
        return false;
    }
    Log("The previous installation in %s was restored.\n", facts.ccpOldTargetDir.FullPath());
    // Said before the copy goes: once its mark is gone, only this tells
    // the next run that the packages are the previous product's again.
    if (runRecord.active && runRecord.Update([](RunRecord& r) { r.previousRestored = 1; }) != 0) {
        Log("The record of this run could not say that the previous installation is back; its copy stays in %s.\n",
            ccpPreviousProductCopy.FullPath());
        bRollBackUnfinished = true;
        return false;
    }
    if (scope.left > 0) {
        // Written after the copy was made: an undo never overwrites them.
        Log("%d of its entries stay as they stand now, newer than the copy (named above).\n", scope.left);
    }
    return true;
}

void Installation::ForgetPreviousProductCopy() {
    // The copy stays, and the record no longer names it: no later run
    // takes it for one of its own to delete or to restore.
    runRecord.Update([](RunRecord& r) {
        r.previousCopyWhole = 0;
        r.previousCopy.clear();
    });
    ccpPreviousProductCopy = "";
}

bool Installation::DeletePreviousProductCopy() {
    if (ccpPreviousProductCopy.Length() == 0) return true;
    // The record first: a deletion cut short never leaves a part that the
    // record calls whole.
    if (runRecord.previousCopyWhole && runRecord.Update([](RunRecord& r) { r.previousCopyWhole = 0; }) != 0) {
        Log("The copy of the previous installation in %s stays: the record could not be changed.\n",
            ccpPreviousProductCopy.FullPath());
        ccpPreviousProductCopy = "";
        return false;
    }
    const CCString copy(ccpPreviousProductCopy.FullPath());
    bool gone = true;
    if (CarriesRunId(ccpPreviousProductCopy, runRecord.runId)) {
        const CCPath mark = InCopy(ccpPreviousProductCopy, kWholeMark);
        if (mark.Exists() && zqsetup::ChangePoint("delete", mark.FullPath()) == 0) mark.Remove();
        zqplat::SyncParentDirectory(InCopy(ccpPreviousProductCopy, kWholeMark).FullPath());
        // The id goes last, alone: a deletion killed or failed halfway
        // leaves a copy the next run still knows for this run's, and once
        // the id is gone only the empty directory is left.
        CCStringList keepId;
        keepId.Add(kRunIdFile);
        DeleteTree(ccpPreviousProductCopy.FullPath(), keepId);
        CCStringList left;
        ListDirectory(ccpPreviousProductCopy, left, nullptr);
        const CCPath id = InCopy(ccpPreviousProductCopy, kRunIdFile);
        gone = left.Length() == 1 && std::strcmp(left.GetAt(0), kRunIdFile) == 0 &&
               zqsetup::ChangePoint("delete", id.FullPath()) == 0 && id.Remove() &&
               zqplat::SyncParentDirectory(id.FullPath()) == 0;
        gone = gone && zqsetup::ChangePoint("delete", copy.GetString()) == 0 &&
               zqplat::RemoveDirectory(copy.GetString()) == 0;
    } else if (IsPlainDirectory(copy.GetString())) {
        int fault = zqsetup::ChangePoint("rmdir", copy.GetString());
        if (fault == 0) fault = zqplat::RemoveDirectory(copy.GetString());
        if (fault == ENOTEMPTY || fault == EEXIST) {
            // Only the empty directory of a run killed as it made it, or as
            // it deleted it, is this run's without its id; anything else
            // there is another's.
            Log("The directory %s does not carry the id of this run; it is left as it is.\n", copy.GetString());
        } else if (fault != 0) {
            // The run's own empty directory that could not go is not left
            // to no one: it stays named, as a copy cut short does.
            gone = false;
        }
    }
    if (!gone) {
        // Still named: the run's last step tries again, and a part that
        // stays then keeps the record for the next run (KeepRecordForCopy).
        Log("The copy of the previous installation in %s could not be wholly deleted.\n", copy.GetString());
        return false;
    }
    // The name the temporary file kept.
    const CCString kept = copy.Left(copy.Length() - 5);
    if (zqsetup::ChangePoint("delete", kept.GetString()) == 0) CCPath(kept.GetString()).Remove();
    ccpPreviousProductCopy = "";
    return true;
}
