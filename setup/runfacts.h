// The facts one run shares among its topics: the command line, where the
// run reads from and installs to, the product's new and previous version,
// what kind of run it is, its log and its texts.
//
// The run object owns exactly one and hands it to each topic object it
// holds: read-only to the topics that only read it, writable to the one that
// decides facts (the settings: the target directory and its flag). The run
// object's own steps decide the rest (the start-up checks the previous
// installation). The target directory has exactly one writer,
// HostSettings::SetTargetDirectory. Nothing here touches a file on its own.
//
// Threads: like the run object, used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "setup/commandline.h"
#include "setup/log.h"
#include "setup/messages.h"

class HostSettings;
class InstallationTestAccess;

struct RunFacts {
    RunFacts() = default;
    RunFacts(const RunFacts&) = delete;
    RunFacts& operator=(const RunFacts&) = delete;

    // The option look-ups of the run's command line (none: every option is
    // absent).
    int FindOption(const char* name) const { return ::FindOption(ptrC, name); }
    const char* FindOptionValue(const char* first, const char* second) const {
        return ::FindOptionValue(ptrC, first, second);
    }

    // Not owned: outlives every use of the run but its destruction.
    CommandLine* ptrC = nullptr;

    // The program's own directory (the medium), with a trailing backslash.
    CCPath ccpSourceDirectory;
    // The directory the run started in: paths the user gives are completed
    // against it (the run later works in the program's own directory).
    CCPath ccpStartDirectory;
    // Where the product goes; written only by HostSettings::SetTargetDirectory.
    const CCPath& TargetDirectory() const { return ccpTargetDirectory; }
    // The previous installation's directory; empty without one.
    CCPath ccpOldTargetDir;
    // The working copy of install.ini (in uninstall mode the medium's own).
    CCPath ccpInstallIni;

    CCString ccsVersion;
    CCString ccsPreviousVersion;
    // The parts of the previous version, -1 where unknown.
    int32_t iPreviousMajor = -1;
    int32_t iPreviousMinor = -1;
    int32_t iPreviousBuild = -1;

    // ---- the kind of run: from the options, then the start-up checks ----
    int32_t bSilent = 0;
    int32_t bForce = 0;
    int32_t bUninstallMode = 0;
    int32_t bKeepSettings = 1;
    int32_t bStdUninstall = 1;
    int32_t bUpgrade = 0;
    int32_t bDowngrade = 0;
    int32_t bKIVUpgrade = 0;
    int32_t bKivRootForced = 0;
    int32_t bPreviousIs20 = 0;
    // The working install.ini names the target directory ([odx] targetdir):
    // an uninstall leaves that directory itself in place.
    int32_t bTargetDirFlagged = 0;

    RunLog log;
    RunTexts texts;

private:
    friend class HostSettings;
    friend class InstallationTestAccess;
    CCPath ccpTargetDirectory;
};
