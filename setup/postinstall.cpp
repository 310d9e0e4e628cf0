// Completion of a successful install or upgrade: the target directory
// becomes a finished installation that the uninstall can find and undo.
#include "setup/installation.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/filesystem.h"
#include "platform/machine.h"
#include "platform/pathmap.h"
#include "setup/treewalk.h"
#include "support/productversion.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

// Spellings differ (case, separators, a relative text): only the file on
// disk tells whether two paths are one file.
bool SameFile(const char* a, const char* b) { return zqplat::SameNode(a, b); }

CCPath InDirectory(const CCPath& directory, const char* name) {
    CCPath path(directory);
    path.Append(name);
    return path;
}

// A file of the completion that could not be written, as the run's cause:
// the full disk when its volume has less room left than the file needs
// (needed: the bytes that were to be written), else what stands in the
// file's way (an immutable file, a directory at its name, a read-only
// target). A failure noted by the change itself comes first.
void NoteNotWritten(const char* file, const CCPath& directory, uint64_t needed) {
    zqplat::DiskSpace space;
    const bool full = zqplat::GetDiskSpace(directory.FullPath(), space) == 0 && space.freeBytesAvailable < needed;
    const int seen = full ? ENOSPC : zqplat::WhyNotWritable(file);
    // A cause nothing shows (a file-size limit) is left unsaid, not guessed.
    if (seen != 0) zqsetup::NoteFailedChange("write", file, seen);
    zqsetup::NoteFailure(zqsetup::RunCause{zqsetup::CauseKind::kIoError, 0, "write", file});
}

}  // namespace

void Installation::CopySetupFile(const char* name) {
    CopyFileInto(facts.ccpSourceDirectory, facts.TargetDirectory(), name, &facts.log);
}

bool Installation::WriteVersionFile() {
    const CCPath version = InDirectory(facts.TargetDirectory(), "VERSION");
    const char* file = version.FullPath();
    if (zqsetup::ChangePoint("write", file) != 0) return false;
    if (version.Exists()) {
        for (const char* key : {"current", "major", "minor", "build"}) {
            CCWriteProfileString("version", key, nullptr, file);
        }
    }
    bool written = CCWriteProfileString("version", "current", facts.ccsVersion.GetString(), file) != 0;
    written = CCWriteProfileInt("version", "major", kProductMajor, file) != 0 && written;
    written = CCWriteProfileInt("version", "minor", kProductMinor, file) != 0 && written;
    written = CCWriteProfileInt("version", "build", kProductBuild, file) != 0 && written;
    written = CCFlushProfile(file) != 0 && written;
    zqsetup::AfterChange(file);
    return written;
}

InstallResult Installation::PostInstall() {
    // Every step below deletes and copies by the target's name: relative,
    // it would name files of the medium.
    if (!IsFullPath(facts.TargetDirectory().FullPath())) return INSTALL_FAIL_TARGETDIR;
    bCompletionStarted = 1;
    // An upgrade's roll-back puts back what the completion replaces.
    if (facts.bUpgrade) integration.SavePrevious();
    // Finishing a killed run, the record already leads any later run to this
    // same completion; a run of its own does not complete unrecorded.
    if (!ReachStep("completion") && !bFinishingKilledRun) return INSTALL_FAIL_PERMISSIONS;
    // The next run finds the installation and its version by VERSION: an
    // installation without it could be neither upgraded nor told apart.
    if (!WriteVersionFile()) {
        const CCPath version = InDirectory(facts.TargetDirectory(), "VERSION");
        Log("The file %s could not be written.\n", version.FullPath());
        // A few lines of text: a volume without a block left is full.
        NoteNotWritten(version.FullPath(), facts.TargetDirectory(), 1);
        return INSTALL_MAKE_DIR;
    }
    // The previous group is known only from the product key, which goes
    // next.
    RemoveOldProgramGroup();
    RemoveRegistryEntries();

    const CCPath icon = InDirectory(facts.TargetDirectory(), "odx_16x16.ico");
    CCString uninstallCommand(InDirectory(facts.TargetDirectory(), "setup.exe").FullPath());
    uninstallCommand.Append(" -uninstall");
    CopySetupFile("odx_16x16.ico");
    // Without its registry entries the installation cannot be found or
    // uninstalled: the machine's registry cannot be written.
    if (!WriteUninstallEntry("ZQ Ondara", uninstallCommand.GetString(), icon.FullPath()) || !CreateShortcuts()) {
        return static_cast<InstallResult>(RegistryFailure(integration.WriteFault(), INSTALL_FAIL_PERMISSIONS,
                                                          facts.texts.Text("SID_CAUSE_NOT_REGISTERED").GetString()));
    }
    RunCrashPoint(runRecord.kind, "shortcuts");

    if (facts.bUpgrade && IsFullPath(facts.ccpOldTargetDir.FullPath()) &&
        !SameFile(facts.ccpOldTargetDir.FullPath(), facts.TargetDirectory().FullPath())) {
        // Left there, it would make the old directory look installed to
        // the next run: the completion fails while it can be rolled back.
        const CCPath oldVersion = InDirectory(facts.ccpOldTargetDir, "VERSION");
        if (!RemoveNode(oldVersion)) {
            zqsetup::NoteFailedChangeFromErrno("delete", oldVersion.FullPath());
            Log("The file %s of the previous installation could not be removed.\n", oldVersion.FullPath());
            return INSTALL_MAKE_DIR;
        }
        // Only when nothing else is left in it.
        if (zqsetup::ChangePoint("rmdir", facts.ccpOldTargetDir.FullPath()) == 0) facts.ccpOldTargetDir.Remove();
        zqsetup::AfterChange(facts.ccpOldTargetDir.FullPath());
    }

    CopyLanguageFiles();

    const CCPath targetLog = InDirectory(facts.TargetDirectory(), facts.log.ccpLogFile.GetLeaf());
    const CCPath targetLoc = InDirectory(facts.TargetDirectory(), facts.texts.ccpLocFile.GetLeaf());
    const CCPath targetIni = InDirectory(facts.TargetDirectory(), "install.ini");
    if (!SameFile(targetLog.FullPath(), facts.log.ccpLogFile.FullPath())) RemoveNode(targetLog);
    if (!SameFile(targetLoc.FullPath(), facts.texts.ccpLocFile.FullPath())) RemoveNode(targetLoc);
    if (!SameFile(targetIni.FullPath(), facts.ccpInstallIni.FullPath())) RemoveNode(targetIni);

    const CCPath logPlace(facts.log.ccpLogFile.GetParent());
    MoveLog(facts.TargetDirectory());

    // The uninstall entry runs setup.exe with install.ini beside it: an
    // installation without whole copies of both (a full disk) cannot be
    // undone later, so the install fails now while it can still be rolled
    // back. The working install.ini stays until then: the roll-back reads it.
    const CCPath targetSetup = InDirectory(facts.TargetDirectory(), "setup.exe");
    const CCPath sourceSetup = InDirectory(facts.ccpSourceDirectory, "setup.exe");
    const char* failed = nullptr;
    const char* failedSource = nullptr;
    if (!CopyUnlessSame(facts.texts.ccpLocFile.FullPath(), targetLoc.FullPath())) {
        failed = targetLoc.FullPath();
        failedSource = facts.texts.ccpLocFile.FullPath();
    }
    if (failed == nullptr && !CopyUnlessSame(facts.ccpInstallIni.FullPath(), targetIni.FullPath())) {
        failed = targetIni.FullPath();
        failedSource = facts.ccpInstallIni.FullPath();
    }
    if (failed == nullptr && !SameFile(targetSetup.FullPath(), sourceSetup.FullPath())) {
        RemoveNode(targetSetup);
        if (zqsetup::ChangePoint("copy", targetSetup.FullPath()) == 0 && CCCopyFile(sourceSetup.FullPath(), targetSetup.FullPath(), 601) == ERR_OK) {
            // The uninstall entry and its shortcut run this copy: it must
            // stay a program, which here is a matter of its mode, not its name.
            zqplat::FileStatus status;
            if (zqplat::StatPath(sourceSetup.FullPath(), status) == 0) {
                zqplat::SetNodeMode(targetSetup.FullPath(), status.mode & 0777);
            }
        } else {
            failed = targetSetup.FullPath();
            failedSource = sourceSetup.FullPath();
        }
        zqsetup::AfterChange(targetSetup.FullPath());
    }
    if (failed != nullptr) {
        Log("The file %s could not be written.\n", failed);
        zqplat::FileStatus source;
        const uint64_t needed = zqplat::StatPath(failedSource, source) == 0 ? static_cast<uint64_t>(source.size) : 1;
        NoteNotWritten(failed, facts.TargetDirectory(), needed);
        // The roll-back may remove the target: the log goes back first.
        MoveLog(logPlace);
        return INSTALL_MAKE_DIR;
    }
    if (!SameFile(targetIni.FullPath(), facts.ccpInstallIni.FullPath())) {
        // The record names the target's install.ini before the working copy
        // goes: killed in between, the next run finds install.ini where the
        // record says and sweeps the working copy with the other working
        // files. Unrecorded, the working copy stays for the end of the run.
        CCPath working(facts.ccpInstallIni);
        facts.ccpInstallIni = targetIni;
        if (SyncRunRecord()) {
            RunCrashPoint(runRecord.kind, "inirecorded");
            RemoveNode(working);
            RunCrashPoint(runRecord.kind, "iniplaced");
        } else {
            facts.ccpInstallIni = working;
        }
    }

    ServiceControl("-install", facts.TargetDirectory());
    ServiceControl("-start", facts.TargetDirectory());
    return INSTALL_SUCCESS;
}

void Installation::CopyLanguageFiles() {
    CCDelimitedStringList codes;
    codes.Split(kLanguageCodes, ";");
    for (int i = 0; i < codes.Length(); ++i) {
        CCString name;
        name.FormatVa("setup_%s.loc", codes.GetAt(i));
        if (name.CompareNoCase(facts.texts.ccpLocFile.GetLeaf()) == 0) continue;
        const CCPath target = InDirectory(facts.TargetDirectory(), name.GetString());
        const CCPath source = InDirectory(facts.ccpSourceDirectory, name.GetString());
        if (SameFile(target.FullPath(), source.FullPath())) continue;
        RemoveNode(target);
        int fault = zqsetup::ChangePoint("copy", target.FullPath());
        errno = 0;
        if (fault == 0 && CCCopyFile(source.FullPath(), target.FullPath(), 601) != ERR_OK) {
            fault = errno != 0 ? errno : EIO;
        }
        zqsetup::AfterChange(target.FullPath());
        // The other languages are a choice the installed setup.exe offers,
        // not a part it needs: it goes on without one, and says so.
        if (fault != 0) {
            Log("The language file %s could not be written (%s); the installed setup.exe goes without it.\n",
                target.FullPath(), facts.texts.ErrnoReason(fault).GetString());
        }
    }
}
