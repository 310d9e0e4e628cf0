// How every box and dialog of the wizards comes up: a child window of the
// wizard window it belongs to (its parent's window), transient for it and
// application-modal. A window manager hands the keyboard back, once such a
// box has gone, to the window it was transient for; and while it is up the
// wizard takes no input. Each wizard box goes through one of these two.
//
// GUI thread only.
#pragma once

class QDialog;

// Shows box over its wizard and returns once it is on screen with its text
// painted (within a second at most), without handling user input (the
// preparing box, the directory chooser, the ReadMe viewer).
void ShowOverWizard(QDialog* box);

// Runs box over its wizard until it is closed and answers QDialog::exec's
// result. Afterwards the wizard is the active window again with the focus
// it had, or its first input when that focus has gone.
int ExecOverWizard(QDialog* box);
