// The wizards' standard message box, answered by button index: the classic
// toolkit box the pages and dialogs ask their questions with.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

// Shows a modal box over parent (may be null) with the icon, the caption as
// window title, the text (plain text, never rich text) and one push button
// per entry of buttons, left to right (an empty list gives one "OK"
// button), and waits for the answer. The button at defaultButton is the
// default; an index outside the list gives none.
//
// Result: the index of the button pressed (0 for the first), or -1 when the
// box was closed any other way: the Escape key or the window's close button.
// The box has no escape button: Escape never presses a button, not even a
// lone one, and closing is never refused.
//
// The box's object name is "MessageBoxIndex" and its buttons are named
// "button0", "button1", ... in list order, for tests.
//
// GUI thread only.
int MessageBoxIndex(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                    const QStringList& buttons, int defaultButton = 0);
