// The argument records of the install wizard's workers other than the
// install: shared by the files that start, run and free them.
#pragma once

#include <atomic>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivresult.h"
#include "setup/installresult.h"
#include "wizards/setupimpl.h"
#include "wizards/uninstallthread.h"

class GuiProgressProxy;

// What the backup worker uses; the wizard owns it and frees it only after
// the worker was joined.
struct Setup_Impl::BackupThreadArgs {
    GuiProgressProxy* ptrProgress = nullptr;
    std::atomic<bool>* ptrDone = nullptr;
    // The previous target directory; the worker appends "safety" to the
    // destination.
    CCPath ccpDestination;
    CCPath ccpSource;
    int iCopyResult = INSTALL_SUCCESS;
};

// What the update worker uses; the wizard owns it and frees it only after
// the worker was joined. The status label keeps the GUI thread's text.
struct Setup_Impl::UpdateThreadArgs {
    GuiProgressProxy* ptrProgress = nullptr;
    KIVResultList krlResults;
    // The failed install's records: the question again after a failed
    // download.
    KIVResultList krlInstallResults;
    CCDelimitedStringList ccdslPackageNames;
    CCDelimitedStringList ccdslPackageFiles;
    CCString ccsWorkingDir;
    // The package files fetched; they must last until the install that
    // uses them has ended.
    CCStringList cslFetched;
    std::atomic<bool>* ptrDone = nullptr;
};

// What the worker removing blocking packages uses; owned as above.
struct Setup_Impl::RemovePackagesThreadArgs {
    GuiProgressProxy* ptrProgress = nullptr;
    CCDelimitedStringList ccdslPackageNames;
    std::atomic<bool>* ptrDone = nullptr;
};
