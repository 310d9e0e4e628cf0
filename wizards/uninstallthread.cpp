#include "wizards/uninstallthread.h"

#include <QLabel>
#include <QMetaObject>

#include "kiv/kivapi.h"
#include "setup/installation.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/wizardworker.h"

namespace {

// The label belongs to the GUI thread: the change is posted there and
// dropped should the label go first.
void PostStatus(QLabel* label, const QString& text) {
    if (label == nullptr) return;
    QMetaObject::invokeMethod(label, [label, text] { label->setText(text); }, Qt::QueuedConnection);
}

}  // namespace

uint32_t UninstallThread(void* argument) {
    auto* args = static_cast<RemoveThreadArgs*>(argument);
    const int count = args->ccdslPackageNames.Length();
    args->iRemaining.store(count - 1, std::memory_order_relaxed);
    int code = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = args->ccdslPackageNames.GetAt(i);
        // An empty name (";;" in a list) asks the package manager about
        // every package and names none to remove.
        if (name == nullptr || *name == '\0') continue;
        KIVResultList found;
        const int queried = KIV::Query(name, found, nullptr);
        if (queried == KIV_ERR_NOTFOUND) continue;
        if (queried != KIV_ERR_OK) {
            // Busy or unreadable is no "not installed": the package may
            // well be there, and the run must not go on as if it went.
            code = queried;
            break;
        }
        if (const KIVResult* record = found.GetAt(0)) {
            PostStatus(args->ptrStatusLabel,
                       args->qsStatusText + " " + QString::fromUtf8(static_cast<const char*>(record->description)));
        }
        args->ptrProgress->Reset();
        code = args->ptrRun->ForcedSmartRemove(name, args->krlResults, args->ptrProgress, nullptr);
        args->ptrProgress->Finish();
        if (code != 0) break;
        const int remaining = args->iRemaining.load(std::memory_order_relaxed);
        if (remaining == 0) break;
        args->iRemaining.store(remaining - 1, std::memory_order_relaxed);
    }
    return WorkDone(args->ptrDone, code);
}
