// Completion of a successful install or upgrade: the target directory
// becomes a finished installation that the uninstall can find and undo.
#include "setup/installation.h"

#include <cerrno>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/filesystem.h"

namespace {

// Spellings differ (case, separators, a relative text): only the file on
// disk tells whether two paths are one file.
bool SameFile(const char* a, const char* b) { return zqplat::SameNode(a, b); }

// Deletes a file, clearing its read-only attribute first; failures are
// left as they are.
void DeleteFileForced(const char* path) {
    if (!CCFileExists(path)) return;
    if (!CCFileCanWrite(path)) CCFileSetWritable(path);
    CCPath(path).Remove();
}

// A binary copy that never copies a file onto itself: the copy opens its
// destination for writing first, which would empty the source.
// True when the destination is the source or the copy was whole.
bool CopyUnlessSame(const char* source, const char* destination) {
    if (SameFile(source, destination)) return true;
    return CCCopyFile(source, destination, 601) == ERR_OK;
}

CCPath InDirectory(const CCPath& directory, const char* name) {
    CCPath path(directory);
    path.Append(name);
    return path;
}

}  // namespace

void Installation::CopySetupFile(const char* name) {
    CopyUnlessSame(InDirectory(ccpSourceDirectory, name).FullPath(),
                   InDirectory(ccpTargetDirectory, name).FullPath());
}

void Installation::WriteVersionFile() {
    const CCPath version = InDirectory(ccpTargetDirectory, "VERSION");
    const char* file = version.FullPath();
    if (version.Exists()) {
        for (const char* key : {"current", "major", "minor", "build"}) {
            CCWriteProfileString("version", key, nullptr, file);
        }
    }
    CCWriteProfileString("version", "current", ccsVersion.GetString(), file);
    CCWriteProfileInt("version", "major", 7, file);
    CCWriteProfileInt("version", "minor", 6, file);
    CCWriteProfileInt("version", "build", 2778, file);
    CCFlushProfile(file);
}

InstallResult Installation::PostInstall() {
    // Every step below deletes and copies by the target's name: relative,
    // it would name files of the medium.
    if (!IsFullPath(ccpTargetDirectory.FullPath())) return INSTALL_FAIL_TARGETDIR;
    bCompletionStarted = 1;
    WriteVersionFile();
    RemoveRegistryEntries();

    const CCPath icon = InDirectory(ccpTargetDirectory, "odx_16x16.ico");
    CCString uninstallCommand(InDirectory(ccpTargetDirectory, "setup.exe").FullPath());
    uninstallCommand.Append(" -uninstall");
    CopySetupFile("odx_16x16.ico");
    WriteUninstallEntry("ZQ Ondara", uninstallCommand.GetString(), icon.FullPath());

    RemoveOldProgramGroup();
    CreateShortcuts();

    if (bUpgrade && IsFullPath(ccpOldTargetDir.FullPath()) &&
        !SameFile(ccpOldTargetDir.FullPath(), ccpTargetDirectory.FullPath())) {
        DeleteFileForced(InDirectory(ccpOldTargetDir, "VERSION").FullPath());
        ccpOldTargetDir.Remove();  // only when nothing else is left in it
    }

    CopyLanguageFiles();

    const CCPath targetLog = InDirectory(ccpTargetDirectory, ccpLogFile.GetLeaf());
    const CCPath targetLoc = InDirectory(ccpTargetDirectory, ccpLocFile.GetLeaf());
    const CCPath targetIni = InDirectory(ccpTargetDirectory, "install.ini");
    if (!SameFile(targetLog.FullPath(), ccpLogFile.FullPath())) DeleteFileForced(targetLog.FullPath());
    if (!SameFile(targetLoc.FullPath(), ccpLocFile.FullPath())) DeleteFileForced(targetLoc.FullPath());
    if (!SameFile(targetIni.FullPath(), ccpInstallIni.FullPath())) DeleteFileForced(targetIni.FullPath());

    const CCPath logPlace(ccpLogFile.GetParent());
    MoveLog(ccpTargetDirectory);

    // The uninstall entry runs setup.exe with install.ini beside it: an
    // installation without whole copies of both (a full disk) cannot be
    // undone later, so the install fails now while it can still be rolled
    // back. The working install.ini stays until then: the roll-back reads it.
    const CCPath targetSetup = InDirectory(ccpTargetDirectory, "setup.exe");
    const CCPath sourceSetup = InDirectory(ccpSourceDirectory, "setup.exe");
    const char* failed = nullptr;
    if (!CopyUnlessSame(ccpLocFile.FullPath(), targetLoc.FullPath())) failed = targetLoc.FullPath();
    if (failed == nullptr && !CopyUnlessSame(ccpInstallIni.FullPath(), targetIni.FullPath())) {
        failed = targetIni.FullPath();
    }
    if (failed == nullptr && !SameFile(targetSetup.FullPath(), sourceSetup.FullPath())) {
        DeleteFileForced(targetSetup.FullPath());
        if (CCCopyFile(sourceSetup.FullPath(), targetSetup.FullPath(), 601) == ERR_OK) {
            // The uninstall entry and its shortcut run this copy: it must
            // stay a program, which here is a matter of its mode, not its name.
            zqplat::FileStatus status;
            if (zqplat::StatPath(sourceSetup.FullPath(), status) == 0) {
                zqplat::SetNodeMode(targetSetup.FullPath(), status.mode & 0777);
            }
        } else {
            failed = targetSetup.FullPath();
        }
    }
    if (failed != nullptr) {
        Log("The file %s could not be written.\n", failed);
        // The roll-back may remove the target: the log goes back first.
        MoveLog(logPlace);
        return INSTALL_MAKE_DIR;
    }
    if (!SameFile(targetIni.FullPath(), ccpInstallIni.FullPath())) {
        ccpInstallIni.SetWritable();
        ccpInstallIni.Remove();
    }

    ServiceControl("-install", ccpTargetDirectory);
    ServiceControl("-start", ccpTargetDirectory);
    return INSTALL_SUCCESS;
}

void Installation::CopyLanguageFiles() {
    CCDelimitedStringList codes;
    codes.Split(kLanguageCodes, ";");
    for (int i = 0; i < codes.Length(); ++i) {
        CCString name;
        name.FormatVa("setup_%s.loc", codes.GetAt(i));
        if (name.CompareNoCase(ccpLocFile.GetLeaf()) == 0) continue;
        const CCPath target = InDirectory(ccpTargetDirectory, name.GetString());
        const CCPath source = InDirectory(ccpSourceDirectory, name.GetString());
        if (SameFile(target.FullPath(), source.FullPath())) continue;
        DeleteFileForced(target.FullPath());
        CCCopyFile(source.FullPath(), target.FullPath(), 601);
    }
}

void Installation::MoveLog(const CCPath& directory) {
    if (ptrLog == nullptr) return;
    const int closed = std::fclose(ptrLog);
    ptrLog = nullptr;
    CCPath where(ccpLogFile);
    if (closed == 0) {
        const CCPath destination = InDirectory(directory, ccpLogFile.GetLeaf());
        if (MoveFileReplacing(ccpLogFile.FullPath(), destination.FullPath())) where = destination;
    }
    // Wherever the file now lies, later lines of the run go on into it.
    ccpLogFile = where;
    ptrLog = CCOpenFile(ccpLogFile.FullPath(), "ab");
}

bool Installation::MoveFileReplacing(const char* from, const char* to) {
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
    return error == 0;
}
