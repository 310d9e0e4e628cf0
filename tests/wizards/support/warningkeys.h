// The keys a user answers a warning with, and what each must do: the table
// both wizards' warnings about other applications are tried with. A
// warning whose Continue removes applications opens on Cancel; the list is
// reachable by Tab but no key there presses anything but the default, and
// the default is what the frame on the buttons shows.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QKeyCombination>
#include <QList>
#include <QPushButton>
#include <QtTest>

namespace wizardtest {

enum class WarningOutcome { Continue, Cancel, Nothing };

struct WarningKeys {
    const char* name;
    QList<QKeyCombination> keys;
    WarningOutcome outcome;
};

inline const QList<WarningKeys>& WarningKeyRows() {
    static const QList<WarningKeys> rows = {
        {"space", {Qt::Key_Space}, WarningOutcome::Cancel},
        {"Return", {Qt::Key_Return}, WarningOutcome::Cancel},
        {"Tab, space (the list)", {Qt::Key_Tab, Qt::Key_Space}, WarningOutcome::Nothing},
        {"Tab, Return (the list: the default)", {Qt::Key_Tab, Qt::Key_Return}, WarningOutcome::Cancel},
        {"Tab, Tab, space", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, WarningOutcome::Continue},
        {"Tab, Tab, Return", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, WarningOutcome::Continue},
        {"Shift+Tab, space", {QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab), Qt::Key_Space},
         WarningOutcome::Continue},
    };
    return rows;
}

// The button a key presses by what the dialog draws: space presses the
// focused button, Return the focused button or else the default one.
inline QPushButton* ShownButtonFor(QDialog* dialog, Qt::Key key) {
    if (auto* focused = qobject_cast<QPushButton*>(dialog->focusWidget())) return focused;
    if (key != Qt::Key_Return) return nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isVisible()) return button;
    }
    return nullptr;
}

// What a warning answered with the row's keys did, and what it was drawn
// to do before the last key.
struct WarningKeysSeen {
    bool firstFocusOnButton = false;  // the keyboard started on a push button
    QString shownBeforeLastKey;  // the text of the button the last key should press ("" for none)
    bool stayedUp = false;  // the dialog was still up after the last key
};

// Types the keys, each to the dialog's focus widget (the one its keys go to
// while it is the active window; without a window manager the wizard may
// still be active), recording into seen. A dialog still up after the keys is left up.
inline void TypeWarningKeys(QDialog* dialog, const WarningKeys& row, WarningKeysSeen* seen) {
    seen->firstFocusOnButton = qobject_cast<QPushButton*>(dialog->focusWidget()) != nullptr;
    for (int i = 0; i < row.keys.size(); ++i) {
        const QKeyCombination key = row.keys.at(i);
        if (i == row.keys.size() - 1) {
            QPushButton* shown = ShownButtonFor(dialog, key.key());
            seen->shownBeforeLastKey = shown != nullptr ? shown->text() : QString();
        }
        QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }
    seen->stayedUp = dialog->isVisible();
}

}  // namespace wizardtest
