// Removal of the files and directories that install.ini lists under
// [odx] uninstall_files: what the packages do not own but the product
// leaves behind (the accounts, the logs, the service's own files).
#include "setup/installation.h"

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/filesystem.h"
#include "platform/systemroot.h"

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

}  // namespace

InstallResult Installation::RemoveUninstallFiles() {
    CCDelimitedStringList entries;
    CCGetProfileStringList("odx", "uninstall_files", "__no_files__", &entries, ccpInstallIni.FullPath());
    if (entries.Length() == 0 ||
        (entries.Length() == 1 && (CCString(entries.GetAt(0)).CompareNoCase("__no_files__") == 0 ||
                                   entries.GetAt(0)[0] == '\0'))) {
        return UNINSTALL_SUCCESS;
    }
    const std::string windowsDir = zqplat::WindowsDirectory();
    const std::string systemDir = zqplat::SystemDirectory();
    char tempDir[2048] = {};
    CCGetTempPath(tempDir, sizeof tempDir);

    CCStringList keepNothing;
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
        } else if (text.Length() >= 4 && IsAbsolute(ccpTargetDirectory)) {
            path = ccpTargetDirectory;
            rest = entry + 4;
        }
        // Without a target directory (a run that failed before its settings
        // were made) an odx/ entry would name files of the working directory,
        // which is the medium itself. An entry too short to carry its "odx/"
        // prefix, one that climbs out
        // with "..", or one that names a whole system directory would delete
        // what the product never owned. (An entry naming the target directory
        // itself is refused too: it would stay in place anyway.)
        if (rest == nullptr && text.Length() >= 4 && !IsAbsolute(ccpTargetDirectory)) {
            ++withoutTarget;  // nothing was installed there: one line for all below
            continue;
        }
        if (rest == nullptr || !IsRuleEntryInside(path, rest)) {
            Log("Refusing to remove the uninstall entry %s.\n", entry);
            continue;
        }
        CCString relative(rest);
        CCPath::NormalizeSeparators(relative);
        path.Append(relative);
        if (SamePath(path, windowsDir.c_str()) || SamePath(path, systemDir.c_str()) ||
            SamePath(path, tempDir)) {
            Log("Refusing to remove the uninstall entry %s.\n", entry);
            continue;
        }
        // The list names the log in the temp directory, which is this run's
        // own open log: deleting it would lose the only record of why a
        // failed install was rolled back.
        if (ptrLog != nullptr && SamePath(path, ccpLogFile.FullPath())) continue;
        zqplat::FileStatus status;
        // A symbolic link goes as the link itself: its target is not ours.
        if (zqplat::StatPath(path.FullPath(), status, false) != 0) continue;
        if (!CCFileCanWrite(path.FullPath())) CCFileSetWritable(path.FullPath());
        const bool isDirectory = (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeDirectory;
        if (isDirectory && !SamePath(path, ccpTargetDirectory.FullPath())) {
            DeleteTree(path.FullPath(), keepNothing);
            path.ForceRemove();
        } else if (!isDirectory) {
            path.Remove();
        }
    }
    if (withoutTarget > 0) {
        Log("Removing the uninstall files;No installation directory was set;%d entries below it left alone\n",
            withoutTarget);
    }
    return UNINSTALL_SUCCESS;
}
