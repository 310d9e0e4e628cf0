// The multi-purpose text dialog both wizards fill at run time: a label above
// a read-only text box, a label below it and the buttons OK and Cancel. It
// serves as the ReadMe viewer, as the list of packages to update or remove,
// and as the uninstall wizard's warning.
//
// OK accepts the dialog; Cancel is connected to nothing until the dialog's
// user connects it. The keyboard starts on OK and Tab goes OK, Cancel, the
// list. GUI thread only.
#pragma once

#include <QDialog>
#include <QPixmap>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class MultiPurposeDisplay : public QDialog {
    Q_OBJECT

public:
    // Named "MultiPurposeDisplay" unless name is given; sized 485x311 or
    // larger where its minimum size hint needs it.
    explicit MultiPurposeDisplay(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                 Qt::WindowFlags flags = {});
    ~MultiPurposeDisplay() override;

    QLabel* lblPreBox = nullptr;
    QPlainTextEdit* mleMultiPurpose = nullptr;  // wraps at its width; read-only
    QLabel* lblPostBox = nullptr;
    QPushButton* pbOk = nullptr;  // the default button
    QPushButton* pbCancel = nullptr;

protected:
    QVBoxLayout* MultiPurposeDisplayLayout = nullptr;
    QVBoxLayout* Layout6 = nullptr;
    QHBoxLayout* Layout36 = nullptr;
    QHBoxLayout* Layout37 = nullptr;
    QHBoxLayout* Layout38 = nullptr;

protected slots:
    // Sets the English design texts; called once by the constructor.
    virtual void languageChange();

private:
    QPixmap iconPixmap_;
};

// The dialog as the wizards use it; it adds only its own class.
class MultiPurposeDisplay_Impl : public MultiPurposeDisplay {
    Q_OBJECT

public:
    explicit MultiPurposeDisplay_Impl(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                      Qt::WindowFlags flags = {});

    // For a dialog whose OK leads to a removal: the next showing opens with
    // the keyboard on Cancel, which is also the default button, so that a
    // first key never removes anything; OK is two Tabs away, past the list.
    void OpenOnCancel();
};
