// The update-or-remove dialog of the install wizard: the packages that
// block an install are listed, and the user chooses to update them from the
// maker's server (optionally through an HTTP proxy) or to remove them.
//
// The form builds the widgets and sets English design texts; OK accepts the
// dialog. The proxy widgets start disabled and "Update" chosen; every other
// connection and text belongs to the install wizard. GUI thread only.
#pragma once

#include <QDialog>
#include <QPixmap>

class QCheckBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

class UpdateRemove : public QDialog {
    Q_OBJECT

public:
    // Named "UpdateRemove" unless name is given; sized 500x373. Its content
    // lies in a fixed area (a child widget named "Layout36", not a member).
    explicit UpdateRemove(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags flags = {});
    ~UpdateRemove() override;

    QPushButton* pbOk = nullptr;  // the default button
    QPushButton* pbCancel = nullptr;
    QPlainTextEdit* mleUpdateRemove = nullptr;  // wraps at its width; read-only
    QLabel* lblPreBox = nullptr;
    // A borderless frame without a layout; its two radio buttons sit at
    // fixed places and are exclusive as siblings.
    QFrame* bgUpdateRemove = nullptr;
    QRadioButton* rbUpdate = nullptr;
    QRadioButton* rbRemove = nullptr;
    QCheckBox* cbProxy = nullptr;
    QLabel* lblHost = nullptr;
    QLabel* lblPort = nullptr;
    QLineEdit* leHost = nullptr;
    QLineEdit* lePort = nullptr;

protected:
    QGridLayout* Layout36 = nullptr;
    QHBoxLayout* Layout36_3 = nullptr;
    QVBoxLayout* Layout13 = nullptr;
    QHBoxLayout* Layout30 = nullptr;
    QVBoxLayout* Layout29 = nullptr;
    QHBoxLayout* Layout28 = nullptr;
    QHBoxLayout* Layout25 = nullptr;
    QHBoxLayout* Layout18 = nullptr;
    QVBoxLayout* Layout16 = nullptr;
    QVBoxLayout* Layout17 = nullptr;
    QHBoxLayout* Layout36_2 = nullptr;

protected slots:
    // Sets the English design texts; called once by the constructor.
    virtual void languageChange();

private:
    void BuildChoice(QWidget* container);
    void BuildProxyRows();

    QPixmap iconPixmap_;
};

// The dialog as the install wizard uses it; it adds only its own class.
class UpdateRemove_Impl : public UpdateRemove {
    Q_OBJECT

public:
    explicit UpdateRemove_Impl(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                               Qt::WindowFlags flags = {});
};
