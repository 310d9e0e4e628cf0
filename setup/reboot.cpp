// Deletion at reboot and the reboot itself: the end of an uninstall that was
// started from the product's own directory, whose setup program, language
// files and logs are still in use while it runs.
#include <algorithm>
#include <array>

#include "foundation/ccfile.h"
#include "foundation/ccpath.h"
#include "platform/reboot.h"
#include "setup/installation.h"

void Installation::ScheduleDeleteAtReboot() {
    // The log of this very run lies in the temporary directory; a path that
    // does not fit names nothing there and is left to fail quietly below.
    char tempDirectory[260] = {};
    CCGetTempPath(tempDirectory, static_cast<int>(sizeof tempDirectory));

    CCPath tempLog(tempDirectory);
    tempLog.Append(facts.log.ccpLogFile.GetLeaf());
    auto inTarget = [this](const char* name) {
        CCPath path(facts.ccpTargetDirectory);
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
        if (!path->Exists()) {
            path->CanWrite();  // opens for appending: creates it empty
        }
    }

    const std::array<const char*, 8> schedulingOrder = {
        tempLog.FullPath(),    targetLog.FullPath(), englishLoc.FullPath(),
        languageLoc.FullPath(), installIni.FullPath(), setupExe.FullPath(),
        versionFile.FullPath(), facts.ccpTargetDirectory.FullPath()};
    // The language in use is often English itself: each file is listed
    // once, or the restart would find it gone the second time.
    for (size_t i = 0; i < schedulingOrder.size(); ++i) {
        const char* path = schedulingOrder[i];
        const auto same = [path](const char* earlier) { return CCString(path).CompareNoCase(earlier) == 0; };
        if (std::none_of(schedulingOrder.begin(), schedulingOrder.begin() + i, same)) {
            MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
}

void Installation::RebootIfRequested() {
    if (FindOption("reboot") >= 0) {
        LogText("Rebooting system to complete uninstall.\n");
        if (Reboot() == 0) {
            LogText("Uninstall failed to reboot system.\n");
        }
    } else {
        LogText("To remove remaining files a reboot is required.\n");
    }
}

int Installation::Reboot() {
    // Shutdown rights are always granted here, so there is no privilege to
    // enable first.
    return ExitWindowsEx(EWX_REBOOT, 0);
}
