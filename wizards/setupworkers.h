// The argument records of the install wizard's workers: shared by the files
// that start, run and free them. Each worker's WizardWorker owns its record
// and points its ptrDone at the worker's done flag.
#pragma once

#include <QString>

#include <atomic>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivresult.h"
#include "setup/installresult.h"
#include "wizards/setupimpl.h"
#include "wizards/uninstallthread.h"

class GuiProgressProxy;
class QLabel;

// What the install worker uses; the lists it points at are the run
// object's.
struct Setup_Impl::InstallThreadArgs {
    // The run whose package step the worker takes: the same one the silent
    // run takes, so the step is journaled and cancelled as there.
    Installation* ptrRun = nullptr;
    GuiProgressProxy* ptrProgress = nullptr;
    KIVResultList krlResults;
    // The status label and its text when the worker started; the worker
    // never reads the label itself.
    QLabel* ptrStatusLabel = nullptr;
    QString qsStatusText;
    CCDelimitedStringList* ptrFilesList = nullptr;
    CCDelimitedStringList* ptrPackages = nullptr;
    CCDelimitedStringList* ptrPackageNames = nullptr;
    std::atomic<bool>* ptrDone = nullptr;
};

// What the backup worker uses.
struct Setup_Impl::BackupThreadArgs {
    GuiProgressProxy* ptrProgress = nullptr;
    std::atomic<bool>* ptrDone = nullptr;
    // The previous target directory; the worker appends "safety" to the
    // destination.
    CCPath ccpDestination;
    CCPath ccpSource;
    int iCopyResult = INSTALL_SUCCESS;
};

// What the update worker uses. The status label keeps the GUI thread's
// text.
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

// What the worker removing blocking packages uses.
struct Setup_Impl::RemovePackagesThreadArgs {
    Installation* ptrRun = nullptr;
    GuiProgressProxy* ptrProgress = nullptr;
    CCDelimitedStringList ccdslPackageNames;
    std::atomic<bool>* ptrDone = nullptr;
};
