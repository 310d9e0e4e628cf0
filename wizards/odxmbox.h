// The preparing box: an information icon and one line of text, no buttons,
// shown while a wizard prepares a long step. Its users set the caption and
// lblBody's text, make it modal, and show and hide it with show() and
// hide(), never exec(): show() returns at once, and while a modal box is up
// the program's other windows take no input. A key typed to the box goes
// on to the focused widget of the window under it.
//
// GUI thread only.
#pragma once

#include <QDialog>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QVBoxLayout;

class ODXMBox : public QDialog {
public:
    // Named "ODXMBox" unless name is given; caption "ODXMBox"; 300x50.
    explicit ODXMBox(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                     Qt::WindowFlags flags = {});

    // Centres the box over widget: x = widget's x + (widget's width - the
    // box's width) / 2, y likewise, each half rounded toward zero. Nothing
    // for a null widget.
    void CenterOver(const QWidget* widget);

    QLabel* lblIcon = nullptr;  // the style's 32x32 information icon
    QLabel* lblBody = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A new caption widens the box to hold it beside the title bar's
    // buttons: a window manager cuts a title that does not fit.
    void changeEvent(QEvent* event) override;

    QVBoxLayout* outerLayout = nullptr;
    QVBoxLayout* innerLayout = nullptr;
    QHBoxLayout* rowLayout = nullptr;
};
