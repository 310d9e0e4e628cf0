/*
 * Switches the application's override cursor on and off.
 */
#include "wizards/waitcursor.h"

#include <QApplication>

void SetWaitCursor() {
    if (QApplication::overrideCursor() == nullptr) QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Empties the whole stack, including overrides set elsewhere.
void RestoreCursor() {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}
