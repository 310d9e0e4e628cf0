// The wizard frame both setup wizards are built on: a dialog with a bold
// title row, a stack of pages and the button row Help, Back, Next or Finish,
// Cancel. It keeps the page control of the classic toolkit wizard the forms
// and their logic were written against: pages are appropriate or not, may be
// removed or shown directly, and carry their own Back, Next, Finish and Help
// switches.
//
// Rules:
// - next() shows the next appropriate page after the current one; when there
//   is none it shows the last page. back() shows the nearest appropriate page
//   before the current one; when there is none it does nothing. showPage()
//   shows any page of the wizard, appropriate or not.
// - A page's switches take effect whenever that page shows; a switch set on a
//   page that is not on show waits for it.
// - Back is enabled when the page's Back switch is on and an appropriate page
//   lies before it. Next and Help follow the page's switches.
// - Finish takes Next's place on the last page and on every page whose Finish
//   switch is on; it is enabled by that switch alone (so the last page needs
//   setFinishEnabled to close the wizard). The one of Next and Finish on show
//   is the default button.
// - A button the wizard's user hid (button()->hide()) stays hidden until the
//   user shows it again: the shell never shows it by itself.
// - Cancel calls reject(), Finish accept(), Next next(), Back back(), Help
//   help(). Those connections are made in the constructor with member
//   function pointers (for instance &QPushButton::clicked to
//   &QDialog::reject); a user replaces one by disconnecting exactly that pair.
// - Escape calls the virtual escapePressed(), which rejects by default; the
//   window's close button goes through QDialog's closeEvent as usual.
//
// Pages are held by pointer. addPage takes the page into the wizard's page
// stack (the stack, and so the wizard, becomes its parent); removePage takes
// it out of the page order but leaves it a child of the wizard, so the
// wizard still deletes it and members pointing at it stay valid.
//
// Defaults of a new page: appropriate, Back, Next and Help on, Finish off.
//
// Keyboard: the labels never take the focus (the shell sets them to NoFocus
// when it shows). Whenever a page shows on screen, the focus goes to its first
// input as laid out (top row, then leftmost): not a label, a push button or
// a read-only text; on a page without one, to Next, or Finish when Next is
// not there. The title row wraps a long title instead of widening the
// window.
//
// GUI thread only, like every widget.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QKeyEvent;
class QShowEvent;
class QLabel;
class QPushButton;
class QStackedWidget;

class WizardShell : public QDialog {
    Q_OBJECT

public:
    // The object names the shell gives its buttons, for tests and style
    // sheets: "helpButton", "backButton", "nextButton", "finishButton",
    // "cancelButton"; the title label is "titleLabel".
    explicit WizardShell(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~WizardShell() override;
    WizardShell(const WizardShell&) = delete;
    WizardShell& operator=(const WizardShell&) = delete;

    // Appends page with its title. A null page, or one the wizard already
    // holds, is ignored. The first page added becomes the current one.
    virtual void addPage(QWidget* page, const QString& title);
    // Takes page out of the page order (see above). When it was the current
    // page, the page before it shows (the first page when it was the first);
    // otherwise the current page stays and its buttons are worked out again,
    // since the last page may have changed. A page the wizard does not hold
    // is ignored.
    virtual void removePage(QWidget* page);
    // Shows page and applies its switches. Ignored for a page the wizard does
    // not hold. Emits selected() with the page's title.
    virtual void showPage(QWidget* page);

    // The page on show; null when the wizard holds no pages.
    QWidget* currentPage() const;
    // Position of page in the page order, or -1.
    int indexOf(QWidget* page) const;
    // The page at index, or null outside 0 .. pageCount() - 1.
    QWidget* page(int index) const;
    int pageCount() const;

    // The title row shows the current page's title.
    void setTitle(QWidget* page, const QString& title);
    // Empty for a page the wizard does not hold.
    QString title(QWidget* page) const;

    // False for a page the wizard does not hold.
    virtual bool appropriate(QWidget* page) const;
    virtual void setAppropriate(QWidget* page, bool appropriate);

    // Per-page switches; ignored for a page the wizard does not hold.
    virtual void setBackEnabled(QWidget* page, bool enable);
    virtual void setNextEnabled(QWidget* page, bool enable);
    virtual void setFinishEnabled(QWidget* page, bool enable);
    virtual void setHelpEnabled(QWidget* page, bool enable);

    // The shell's own buttons and title label, owned by the shell.
    QPushButton* backButton() const { return backButton_; }
    QPushButton* nextButton() const { return nextButton_; }
    QPushButton* finishButton() const { return finishButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* helpButton() const { return helpButton_; }
    QLabel* titleLabel() const { return titleLabel_; }

public slots:
    virtual void next();
    virtual void back();

signals:
    // A page was shown (showPage, next, back, removePage); its title.
    void selected(const QString& title);
    // The Help button was pressed.
    void helpClicked();

protected slots:
    // Emits helpClicked().
    virtual void help();

protected:
    // The Escape key; rejects the dialog. A wizard that must not close while
    // its work runs overrides it.
    virtual void escapePressed();

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // After a dialog of the wizard's own has gone: the wizard is the active
    // window again, and a focus that went with a hidden or disabled widget
    // goes to the page's first input (see "Keyboard").
    void ReturnFocus();

private:
    struct Page {
        QWidget* widget = nullptr;
        QString title;
        bool appropriate = true;
        bool backEnabled = true;
        bool nextEnabled = true;
        bool finishEnabled = false;
        bool helpEnabled = true;
    };

    Page* Find(QWidget* page);
    const Page* Find(QWidget* page) const;
    int CurrentIndex() const;
    // Sets one of a page's switches and applies the switches of the page on
    // show; ignored for a page the wizard does not hold.
    void SetSwitch(QWidget* page, bool Page::*which, bool on);
    // Applies the current page's switches to the buttons and the title row.
    void UpdateButtons();
    // See "Keyboard" above; nothing while the wizard is not on screen.
    void FocusFirstInput();

    std::vector<Page> pages_;
    QWidget* current_ = nullptr;

    QLabel* titleLabel_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QPushButton* finishButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
