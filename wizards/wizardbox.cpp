#include "wizards/wizardbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QWindow>

namespace {

QWidget* OwnerOf(const QDialog* box) {
    return box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
}

void Attach(QDialog* box) {
    // Qt makes a dialog with a parent transient for the parent's window
    // when it maps it; the modality is set here, as show() alone would
    // leave a box whose modal flag was cleared without one.
    box->setWindowModality(Qt::ApplicationModal);
}

}  // namespace

void ShowOverWizard(QDialog* box) {
    Attach(box);
    box->show();
    // The callers start their work at once, on this thread: the box shows
    // its text before that, not a blank frame until the work is done. Keys
    // typed meanwhile wait for the event loop.
    QDeadlineTimer deadline(1000);
    while (box->windowHandle() != nullptr && !box->windowHandle()->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    }
    box->repaint();
}

int ExecOverWizard(QDialog* box) {
    Attach(box);
    QWidget* owner = OwnerOf(box);
    QPointer<QWidget> focus = owner != nullptr ? owner->focusWidget() : nullptr;
    const int result = box->exec();
    // A window manager may leave no window active after a modal box: the
    // keys go back where they were.
    if (owner != nullptr && owner->isVisible()) {
        owner->raise();
        owner->activateWindow();
        if (focus != nullptr && focus->isVisible() && focus->isEnabled()) focus->setFocus(Qt::PopupFocusReason);
    }
    return result;
}
