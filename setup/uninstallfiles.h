// The uninstall files of install.ini ([odx] uninstall_files and
// uninstall_packages) and what existed of them before this run, so that a
// roll-back removes only what the run itself created.
#pragma once

#include <cstdint>

#include "foundation/ccstringlist.h"

class UninstallFiles {
public:
    // The listed packages installed, and the listed entries present, when
    // NoteExistingEntries ran (bExistingNoted).
    CCStringList ccslPackagesBefore;
    CCStringList ccslExistingEntries;
    int32_t bExistingNoted = 0;
};
