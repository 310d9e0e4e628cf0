// Removal of the files and directories that install.ini lists under
// [odx] uninstall_files: what the packages do not own but the product
// leaves behind (the accounts, the logs, the service's own files).
#include "setup/uninstallfiles.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <functional>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "kiv/journalfile.h"
#include "kiv/kivapi.h"
#include "kiv/kivdbindex.h"
#include "platform/directoryhandle.h"
#include "platform/filesystem.h"
#include "platform/reboot.h"
#include "platform/systemroot.h"
#include "setup/pathnodes.h"
#include "setup/runfacts.h"
#include "setup/treewalk.h"
#include "setup/changepoint.h"
#include "setup/filedigest.h"
#include "setup/messages.h"
#include "setup/recoveryplan.h"
#include "setup/runcause.h"

namespace {

// Where an entry points: system/ is the Windows directory, tmp/ the temp
// directory, and anything else the target directory once its first four
// characters (meant to be "odx/", never compared) are dropped.
struct MappedEntry {
    CCPath path;
    bool refused = false;
};

// A path with a drive, or rooted on the current one.
bool IsAbsolute(const CCPath& path) {
    return path.GetDrive()[0] != '\0' || path.FullPath()[0] == '\\';
}

// Full paths compared ignoring case and trailing separators.
bool SamePath(const CCPath& a, const char* b) {
    CCString left(a.FullPath());
    CCString right(b);
    CCPath::StripSeparators(left);
    CCPath::StripSeparators(right);
    return left.CompareNoCase(right) == 0;
}

// The package manager's own files: its roll-back has already taken this
// run's packages out of them, and they still hold every other package.
bool IsPackageManagerFile(const CCPath& path) {
    for (const char* name : {KIV_DATABASE_FILE, KIV_REGISTRY_FILE, KIV_LOG_FILE, KIV_LOCK_FILE}) {
        CCString file;
        if (KIV::GetFilePath(name, file) == 0 && SamePath(path, file.GetString())) return true;
    }
    return false;
}

// Whether the path names the package database.
bool IsPackageDatabase(const CCPath& path) {
    CCString file;
    return KIV::GetFilePath(KIV_DATABASE_FILE, file) == 0 && SamePath(path, file.GetString());
}

// Whether the path names the package manager's lock file, which only its
// holder deletes.
bool IsPackageLock(const CCPath& path) {
    CCString file;
    return KIV::GetFilePath(KIV_LOCK_FILE, file) == 0 && SamePath(path, file.GetString());
}

// The files made from or for the package database (its indexes, its
// journal, the journal's aside directory when empty), which mean nothing
// without it: they go when the database goes as a file. Its lock goes
// with its release.
void RemoveDatabaseCompanions() {
    for (const char* name : {kivdbindex::kIndexFile, kivdbindex::kPathsFile, KIV_JOURNAL_FILE}) {
        CCString file;
        if (KIV::GetFilePath(name, file) != 0) continue;
        zqplat::FileStatus status;
        if (zqplat::StatPath(file.GetString(), status, false) == 0 && !zqplat::IsDirectoryMode(status.mode) &&
            zqsetup::ChangePoint("delete", file.GetString()) == 0) {
            zqplat::RemoveFile(file.GetString());
        }
    }
    CCString aside;
    if (KIV::GetFilePath(KIV_ASIDE_DIRECTORY, aside) == 0 && CCPath(aside.GetString()).IsDirectory() &&
        zqsetup::ChangePoint("rmdir", aside.GetString()) == 0) {
        zqplat::RemoveDirectory(aside.GetString());
    }
}

// Whether the package database at path is one without a package, and no
// change of it is unfinished (the package manager's journal, which names
// what such a change would bring back, is not there).
bool HoldsNoPackage(const CCPath& path) {
    CCString journal;
    if (KIV::GetFilePath(KIV_JOURNAL_FILE, journal) != 0 || CCPath(journal.GetString()).Exists()) return false;
    std::string text;
    if (zqplat::ReadWholeFile(path.FullPath(), text, true) != 0) return false;
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return text == "<KIVHeaderSet></KIVHeaderSet>" || text == "<KIVHeaderSet/>";
}

}  // namespace

void UninstallFiles::ForEachUninstallPath(const std::function<void(const CCPath& path)>& visit,
                                          bool logRefusals) {
    CCDelimitedStringList entries;
    CCGetProfileStringList("odx", "uninstall_files", "__no_files__", &entries, facts.ccpInstallIni.FullPath());
    if (entries.Length() == 0 ||
        (entries.Length() == 1 && (CCString(entries.GetAt(0)).CompareNoCase("__no_files__") == 0 ||
                                   entries.GetAt(0)[0] == '\0'))) {
        return;
    }
    const std::string windowsDir = zqplat::WindowsDirectory();
    const std::string systemDir = zqplat::SystemDirectory();
    char tempDir[2048] = {};
    CCGetTempPath(tempDir, sizeof tempDir);

    int withoutTarget = 0;
    for (int i = 0; i < entries.Length(); ++i) {
        const char* entry = entries.GetAt(i);
        CCString text(entry);
        CCPath path;
        const char* rest = nullptr;
        if (text.CompareNNoCase("system/", 7) == 0) {
            path = windowsDir.c_str();
            rest = entry + 7;
        } else if (text.CompareNNoCase("tmp/", 4) == 0) {
            path = tempDir;
            rest = entry + 4;
        } else if (text.Length() >= 4 && IsAbsolute(facts.TargetDirectory())) {
            path = facts.TargetDirectory();
            rest = entry + 4;
        }
        // Without a target directory (a run that failed before its settings
        // were made) an odx/ entry would name files of the working directory,
        // which is the medium itself. An entry too short to carry its "odx/"
        // prefix, one that climbs out
        // with "..", or one that names a whole system directory would delete
        // what the product never owned. (An entry naming the target directory
        // itself is refused too: it would stay in place anyway.)
        if (rest == nullptr && text.Length() >= 4 && !IsAbsolute(facts.TargetDirectory())) {
            ++withoutTarget;  // nothing was installed there: one line for all below
            continue;
        }
        if (rest == nullptr || !IsRuleEntryInside(path, rest)) {
            if (logRefusals) facts.log.Write("Refusing to remove the uninstall entry %s.\n", entry);
            continue;
        }
        CCString relative(rest);
        CCPath::NormalizeSeparators(relative);
        path.Append(relative);
        if (SamePath(path, windowsDir.c_str()) || SamePath(path, systemDir.c_str()) ||
            SamePath(path, tempDir)) {
            if (logRefusals) facts.log.Write("Refusing to remove the uninstall entry %s.\n", entry);
            continue;
        }
        // The list names the log in the temp directory, which is this run's
        // own open log: deleting it would lose the only record of why a
        // failed install was rolled back.
        if (facts.log.ptrLog != nullptr && SamePath(path, facts.log.ccpLogFile.FullPath())) continue;
        visit(path);
    }
    if (logRefusals && withoutTarget > 0) {
        facts.log.Write(
            "Removing the uninstall files;No installation directory was set;%d entries below it left alone\n",
            withoutTarget);
    }
}

bool UninstallFiles::RemoveUninstallPath(CCPath& path) {
    zqplat::FileStatus status;
    // A symbolic link goes as the link itself: its target is not ours.
    if (zqplat::StatPath(path.FullPath(), status, false) != 0) return true;
    const std::string text = path.FullPath();
    if (keepMade.count(text) != 0) return true;
    if (const int refused = zqsetup::ChangePoint("delete", path.FullPath())) {
        zqsetup::NoteFailedChange("delete", text, refused);
        return false;
    }
    const bool isDirectory = zqplat::IsDirectoryMode(status.mode);
    // A directory's entries go only while it may be written. A file goes
    // whatever its own mode, which is never touched: through a link or a
    // second name it would be another file's (and a dangling link would be
    // made a file).
    if (isDirectory) zqplat::MakeWritable(path.FullPath(), false);
    if (isDirectory && !SamePath(path, facts.TargetDirectory().FullPath())) {
        // A kept file below stays, and with it the directories on its way
        // (a directory that still holds an entry is not removed).
        CCStringList kept;
        const std::string below = text + "\\";
        for (const std::string& file : keepMade) {
            if (file.compare(0, below.size(), below) != 0) continue;
            const std::string relative = file.substr(below.size());
            kept.Add(relative.c_str());
            // A kept directory is listed as ListDirectory names one.
            kept.Add((relative + "/").c_str());
        }
        const bool whole = DeleteTree(path.FullPath(), kept);
        return RemoveUnlessHolding(path, true) && whole;
    }
    if (IsPackageDatabase(path)) {
        RemovePackageDatabase(path);
        return !path.Exists();
    }
    // The target itself and the package manager's lock stay on purpose.
    if (isDirectory || IsPackageLock(path) || path.Remove()) return true;
    zqsetup::NoteFailedChangeFromErrno("delete", text);
    return false;
}

// The database and its companions go under the package manager's own lock,
// as any change of its files: a package-manager call running meanwhile
// would lose its database and its journal, and a lock file deleted under
// its holder would let a second holder in. The lock file itself goes with
// the release, by its holder.
bool UninstallFiles::RemovePackageDatabase(CCPath& path, bool onlyEmpty) {
    CCString lock;
    int error = 0;
    if (KIV::GetFilePath(KIV_LOCK_FILE, lock) != 0 ||
        CCAcquireLockFile(lock.GetString(), KIV::GetLockWait(), &error) != 1) {
        facts.log.Write("The package manager's lock %s cannot be taken (%s): %s stays.\n", lock.GetString(),
                        CCLockFileProblem(error).c_str(), path.FullPath());
        return false;
    }
    // Looked at under the lock, so that no call of the package manager can
    // add a package between the look and the removal; the change point
    // comes after the look (a caller removing it whatever it holds passed
    // its own).
    const bool kept = onlyEmpty && !HoldsNoPackage(path);
    if (!kept) {
        if (const int refused = onlyEmpty ? zqsetup::ChangePoint("delete", path.FullPath()) : 0) {
            zqsetup::NoteFailedChange("delete", path.FullPath(), refused);
        } else if (!path.Remove()) {
            zqsetup::NoteFailedChangeFromErrno("delete", path.FullPath());
        }
    }
    const bool gone = !path.Exists();
    if (gone) RemoveDatabaseCompanions();
    CCReleaseLockFile(lock.GetString());
    return gone || kept;
}

bool UninstallFiles::RemoveEmptyPackageDatabase() {
    CCString database;
    if (KIV::GetFilePath(KIV_DATABASE_FILE, database) != KIV_ERR_OK) return true;
    CCPath path(database.GetString());
    zqplat::FileStatus status;
    if (zqplat::StatPath(path.FullPath(), status, false) != 0) return true;
    return RemovePackageDatabase(path, true);
}

InstallResult UninstallFiles::RemoveUninstallFiles() {
    bFilesLeft = false;
    // The list goes last, and only once everything it names has gone:
    // while something stays, it leads the next run to what is left.
    std::vector<CCPath> lists;
    const auto remove = [this](const CCPath& path) {
        CCPath doomed(path);
        if (RemoveUninstallPath(doomed)) return;
        // Deletion failures stay quiet no more: an uninstall that ends as
        // finished while the product's files stand would never be finished.
        facts.log.Write("%s could not be removed; it stays.\n", path.FullPath());
        bFilesLeft = true;
    };
    ForEachUninstallPath([&](const CCPath& path) {
        if (SamePath(path, facts.ccpInstallIni.FullPath())) {
            lists.push_back(path);
        } else {
            remove(path);
        }
    }, true);
    for (const CCPath& list : lists) {
        if (bFilesLeft) {
            facts.log.Write("%s stays: it names what is left.\n", list.FullPath());
        } else {
            remove(list);
        }
    }
    return UNINSTALL_SUCCESS;
}

void UninstallFiles::ListTreeBelow(const CCPath& directory, CCStringList& out) {
    // Breadth-first over the growing list, parents before their entries.
    CCStringList relative;
    ListDirectory(directory, relative, nullptr);
    for (int i = 0; i < relative.Length(); ++i) {
        CCString entry(relative.GetAt(i));
        const bool isDirectory = entry.Length() > 0 && entry.GetAt(entry.Length() - 1) == '/';
        CCPath full(directory);
        full.Append(entry.GetString());
        CCString text(full.FullPath());
        CCPath::StripSeparators(text);
        if (isDirectory) ListDirectory(CCPath(text), relative, entry.GetString());
        out.Add(text.GetString());
    }
}

void UninstallFiles::NoteExistingEntries() {
    ccslExistingEntries.RemoveAll();
    ccslListedEntries.RemoveAll();
    ForEachUninstallPath([this](const CCPath& path) {
        ccslListedEntries.Add(path.FullPath());
        zqplat::FileStatus status;
        if (zqplat::StatPath(path.FullPath(), status, false) != 0) return;
        ccslExistingEntries.Add(path.FullPath());
        // A directory of the user's keeps what it held; what the run puts
        // into it is the run's.
        if (zqplat::IsDirectoryMode(status.mode)) {
            ListTreeBelow(path, ccslExistingEntries);
        }
    }, false);
    // The language files the run copies into the target are its entries
    // too, though no list names them: the journal then tells the copies
    // the run made from files that stood there before.
    for (const std::string& file : LanguageFilesIn(facts.TargetDirectory())) {
        ccslListedEntries.Add(file.c_str());
        zqplat::FileStatus status;
        if (zqplat::StatPath(file, status, false) == 0) ccslExistingEntries.Add(file.c_str());
    }
    ccslPackagesBefore.RemoveAll();
    CCDelimitedStringList names;
    CCGetProfileStringList("odx", "uninstall_packages", "__no_packages__", &names, facts.ccpInstallIni.FullPath());
    for (int i = 0; i < names.Length(); ++i) {
        KIVResultList found;
        if (KIV::Query(names.GetAt(i), found, nullptr) == KIV_ERR_OK) {
            ccslPackagesBefore.Add(names.GetAt(i));
        }
    }
    bExistingNoted = 1;
}

void UninstallFiles::RemoveMadeNode(const std::string& path) {
    if (keepMade.count(path) != 0) return;  // named by the plan
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) return;
    // Only the target itself may lie behind a link: a directory below it
    // put in place as a link since is never followed.
    const bool inTarget = SamePath(CCPath(path.substr(0, cut).c_str()), facts.TargetDirectory().FullPath());
    // A look that gets no answer, or a removal that fails, stops the
    // roll-back: what is left is the next run's to finish.
    const auto failed = [&](int error) {
        facts.log.Write("%s could not be removed (%s); it stays, and the roll-back stops there.\n", path.c_str(),
                        std::strerror(error));
        removalFailed = true;
    };
    zqplat::DirectoryHandle parent;
    if (const int error = parent.Open(path.substr(0, cut), inTarget); error != 0) {
        if (error != ENOENT && error != ENOTDIR) failed(error);
        return;
    }
    const std::string leaf = path.substr(cut + 1);
    zqplat::FileStatus status;
    if (const int error = parent.Status(leaf, status); error != 0) {
        if (error != ENOENT) failed(error);
        return;
    }
    if (const int fault = zqsetup::ChangePoint("delete", path); fault != 0) {
        failed(fault);
        return;
    }
    // A directory goes only once empty: whatever it still holds stays, and
    // it with it.
    if (zqplat::IsDirectoryMode(status.mode)) {
        const int error = parent.RemoveDirectory(leaf);
        if (error != 0 && error != ENOTEMPTY && error != EEXIST && error != ENOENT) failed(error);
        return;
    }
    const auto noted = madeMarkOf.find(path);
    if (noted == madeMarkOf.end()) return;  // not the run's: the plan named it
    const std::string mark = noted->second;
    const std::string directory = path.substr(0, cut + 1);
    int error = 0;
    std::string keptAs;
    const zqplat::CheckedRemoval removal = parent.RemoveChecked(
        leaf, [&](int held, const std::string& name) { return IsNodeAsMade(mark, zqsetup::NodeMarkAt(held, name)); },
        &error,
        &keptAs);
    if (removal == zqplat::CheckedRemoval::NotIt) {
        facts.log.Write("%s was not removed: it changed after this run made it; it stays as it is (%s%s).\n",
                        path.c_str(), directory.c_str(), keptAs.c_str());
    } else if (removal == zqplat::CheckedRemoval::Failed) {
        failed(error);
    }
}

void UninstallFiles::RemoveMadeTree(const CCPath& entry) {
    // Deepest first, so a directory the run made is empty when its turn
    // comes; one that holds what stays stays too.
    CCStringList nodes;
    nodes.Add(entry.FullPath());
    if (setup_nodes::IsRealDirectory(entry)) {
        zqplat::MakeWritable(entry.FullPath(), false);
        ListTreeBelow(entry, nodes);
    }
    for (int i = nodes.Length() - 1; i >= 0; --i) RemoveMadeNode(nodes.GetAt(i));
}

bool UninstallFiles::RemoveCreatedEntries(const std::vector<std::string>& keep,
                                          const std::vector<std::pair<std::string, std::string>>* marks) {
    // A run that failed before it noted what existed has created none of
    // the listed entries.
    if (!bExistingNoted) return true;
    keepMade = std::unordered_set<std::string>(keep.begin(), keep.end());
    madeMarks = marks;
    madeMarkOf.clear();
    // The first line of a path speaks for it, as a search in order would.
    if (marks != nullptr) madeMarkOf.insert(marks->begin(), marks->end());
    std::unordered_set<std::string> existing;
    for (int i = 0; i < ccslExistingEntries.Length(); ++i) {
        if (const char* entry = ccslExistingEntries.GetAt(i)) existing.insert(entry);
    }
    removalFailed = false;
    ForEachUninstallPath([this, &existing](const CCPath& path) {
        // Only an entry the run's own list named when it noted what existed
        // (kept in its record): the install.ini read now may be a later
        // file in Temp, which anyone can write.
        if (IsPackageManagerFile(path) || ccslListedEntries.Find(path.FullPath()) < 0) return;
        if (ccslExistingEntries.Find(path.FullPath()) < 0) {
            CCPath doomed(path);
            // The journal speaks only for what lies in the target.
            if (madeMarks != nullptr && LiesBelow(path.FullPath(), facts.TargetDirectory().FullPath())) {
                RemoveMadeTree(doomed);
            } else if (!RemoveUninstallPath(doomed)) {
                facts.log.Write("%s could not be removed; it stays, and the roll-back stops there.\n",
                                path.FullPath());
                removalFailed = true;
            }
            return;
        }
        if (!path.IsDirectory()) return;
        // Deepest first, so a directory the run made is empty when its turn
        // comes.
        CCStringList now;
        ListTreeBelow(path, now);
        for (int i = now.Length() - 1; i >= 0; --i) {
            if (existing.count(now.GetAt(i)) != 0 || keepMade.count(now.GetAt(i)) != 0) continue;
            if (madeMarks != nullptr) {
                RemoveMadeNode(now.GetAt(i));
                continue;
            }
            CCPath doomed(now.GetAt(i));
            doomed.ForceRemove();
        }
    }, true);
    keepMade.clear();
    madeMarks = nullptr;
    madeMarkOf.clear();
    return !removalFailed;
}

bool UninstallFiles::RemoveMadeFiles(const std::vector<std::string>& files, const std::vector<std::string>& keep,
                                     const std::vector<std::pair<std::string, std::string>>& marks) {
    keepMade = std::unordered_set<std::string>(keep.begin(), keep.end());
    madeMarks = &marks;
    madeMarkOf.clear();
    // The first line of a path speaks for it, as a search in order would.
    madeMarkOf.insert(marks.begin(), marks.end());
    removalFailed = false;
    for (const std::string& file : files) {
        if (madeMarkOf.count(file) != 0) RemoveMadeNode(file);
    }
    keepMade.clear();
    madeMarks = nullptr;
    madeMarkOf.clear();
    return !removalFailed;
}

bool UninstallFiles::ScheduleDeleteAtReboot() {
    // The log of this very run lies in the temporary directory; a path that
    // does not fit names nothing there and is left to fail quietly below.
    char tempDirectory[260] = {};
    CCGetTempPath(tempDirectory, static_cast<int>(sizeof tempDirectory));

    CCPath tempLog(tempDirectory);
    tempLog.Append(facts.log.ccpLogFile.GetLeaf());
    auto inTarget = [this](const char* name) {
        CCPath path(facts.TargetDirectory());
        path.Append(name);
        return path;
    };
    const CCPath targetLog = inTarget(facts.log.ccpLogFile.GetLeaf());
    const CCPath englishLoc = inTarget("setup_en.loc");
    const CCPath languageLoc = inTarget(facts.texts.ccpLocFile.GetLeaf());
    const CCPath installIni = inTarget(facts.ccpInstallIni.GetLeaf());
    const CCPath setupExe = inTarget("setup.exe");
    const CCPath versionFile = inTarget("VERSION");

    // A name scheduled for deletion must exist when Windows looks at it, so
    // the missing ones are made first (the language in use before English),
    // and the scheduling itself keeps English before the language in use.
    // The target directory is never made: it goes only when empty anyway.
    const std::array<const CCPath*, 7> creationOrder = {&tempLog,    &targetLog,  &languageLoc,
                                                        &englishLoc, &installIni, &setupExe,
                                                        &versionFile};
    for (const CCPath* path : creationOrder) {
        if (path->Exists() || zqsetup::ChangePoint("create", path->FullPath()) != 0) continue;
        path->CanWrite();  // opens for appending: creates it empty
        zqsetup::AfterChange(path->FullPath());
    }

    const std::array<const char*, 8> schedulingOrder = {
        tempLog.FullPath(),    targetLog.FullPath(), englishLoc.FullPath(),
        languageLoc.FullPath(), installIni.FullPath(), setupExe.FullPath(),
        versionFile.FullPath(), facts.TargetDirectory().FullPath()};
    // The language in use is often English itself: each file is listed
    // once, or the restart would find it gone the second time.
    bool scheduled = true;
    for (size_t i = 0; i < schedulingOrder.size(); ++i) {
        const char* path = schedulingOrder[i];
        const auto same = [path](const char* earlier) { return CCString(path).CompareNoCase(earlier) == 0; };
        if (std::none_of(schedulingOrder.begin(), schedulingOrder.begin() + i, same) &&
            (zqsetup::ChangePoint("registry-set", path) != 0 ||
             MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) == 0)) {
            scheduled = false;
        }
    }
    return scheduled;
}

void UninstallFiles::ResumeExisting(int noted, const std::vector<std::string>& entries,
                                    const std::vector<std::string>& listed,
                                    const std::vector<std::string>& packages) {
    bExistingNoted = noted;
    for (const std::string& entry : entries) ccslExistingEntries.Add(entry.c_str());
    for (const std::string& entry : listed) ccslListedEntries.Add(entry.c_str());
    for (const std::string& name : packages) ccslPackagesBefore.Add(name.c_str());
}
