// The removal worker both wizards run: the install wizard for the previous
// version and for packages that block an install, the uninstall wizard for
// the product itself.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

#include "foundation/ccstringlist.h"
#include "kiv/kivresult.h"

class GuiProgressProxy;
class Installation;
class QLabel;

// What the removal worker uses. The starter owns it and the proxy and label
// it points at, and frees it only after the worker was joined.
struct RemoveThreadArgs {
    // The run whose removal step the worker takes, as the silent run takes
    // it (journaled, with its faults); not owned.
    Installation* ptrRun = nullptr;
    GuiProgressProxy* ptrProgress = nullptr;
    KIVResultList krlResults;
    // The label for the status text; the worker never reads it. Its text
    // when the worker starts is taken here by the starter (the GUI thread),
    // since the label belongs to that thread.
    QLabel* ptrStatusLabel = nullptr;
    QString qsStatusText;
    CCDelimitedStringList ccdslPackageNames;
    // Stored with release order as the worker's last act; read with acquire.
    std::atomic<bool>* ptrDone = nullptr;
    int32_t bStandardMode = 0;
    // Names still to remove after the current one; the worker maintains it.
    std::atomic<int32_t> iRemaining{0};
};

// Removes each name of ccdslPackageNames in order with the run's ForcedSmartRemove.
// An empty name, and a name that is not installed, is skipped and not
// counted; a query that fails otherwise (busy, unreadable) ends the loop
// with its code, as does the first failing removal. Sets *ptrDone last and
// returns the code of the last removal or failed query (0 when none ran).
// For StartWorker.
uint32_t UninstallThread(void* argument);
