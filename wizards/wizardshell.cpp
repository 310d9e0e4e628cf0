#include "wizards/wizardshell.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Next and Finish take turns; the shell shows and hides them through
// ShowForShell, and every other show or hide is the user's, which holds.
class ShellButton : public QPushButton {
public:
    ShellButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

    void setVisible(bool visible) override {
        if (!shellCall_) userHidden_ = !visible;
        QPushButton::setVisible(visible);
    }

    void ShowForShell(bool visible) {
        shellCall_ = true;
        setVisible(visible && !userHidden_);
        shellCall_ = false;
    }

private:
    bool shellCall_ = false;
    bool userHidden_ = false;
};

ShellButton* AsShellButton(QPushButton* button) {
    return static_cast<ShellButton*>(button);
}

// A widget where the page's own typing or choosing begins: not a label, a
// push button or a text that is only read.
bool IsInput(QWidget* widget, QWidget* page) {
    if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() || !widget->isVisibleTo(page)) {
        return false;
    }
    if (qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QPushButton*>(widget) != nullptr) return false;
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(widget)) return !text->isReadOnly();
    return true;
}

}  // namespace

WizardShell::WizardShell(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    titleLabel_ = new QLabel(this);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    QFont bold = titleLabel_->font();
    bold.setBold(true);
    titleLabel_->setFont(bold);
    // A long title takes more lines, never more width.
    titleLabel_->setWordWrap(true);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("pageStack"));

    helpButton_ = new ShellButton(tr("&Help"), this);
    backButton_ = new ShellButton(tr("< &Back"), this);
    nextButton_ = new ShellButton(tr("&Next >"), this);
    finishButton_ = new ShellButton(tr("&Finish"), this);
    cancelButton_ = new ShellButton(tr("&Cancel"), this);
    helpButton_->setObjectName(QStringLiteral("helpButton"));
    backButton_->setObjectName(QStringLiteral("backButton"));
    nextButton_->setObjectName(QStringLiteral("nextButton"));
    finishButton_->setObjectName(QStringLiteral("finishButton"));
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(helpButton_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(backButton_);
    buttonRow->addWidget(nextButton_);
    buttonRow->addWidget(finishButton_);
    buttonRow->addSpacing(12);
    buttonRow->addWidget(cancelButton_);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(titleLabel_);
    outer->addWidget(stack_, 1);
    outer->addWidget(rule);
    outer->addLayout(buttonRow);

    connect(helpButton_, &QPushButton::clicked, this, &WizardShell::help);
    connect(backButton_, &QPushButton::clicked, this, &WizardShell::back);
    connect(nextButton_, &QPushButton::clicked, this, &WizardShell::next);
    connect(finishButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    UpdateButtons();
}

WizardShell::~WizardShell() = default;

void WizardShell::addPage(QWidget* page, const QString& title) {
    if (page == nullptr || Find(page) != nullptr) return;
    Page entry;
    entry.widget = page;
    entry.title = title;
    pages_.push_back(entry);
    stack_->addWidget(page);
    if (current_ == nullptr) {
        showPage(page);
    } else {
        UpdateButtons();  // the last page, and so Finish, may have moved
    }
}

void WizardShell::removePage(QWidget* page) {
    const int index = indexOf(page);
    if (index < 0) return;
    pages_.erase(pages_.begin() + index);
    // The stack hides the page and keeps it as its child.
    stack_->removeWidget(page);
    if (page != current_) {
        UpdateButtons();
        return;
    }
    current_ = nullptr;
    if (pages_.empty()) {
        UpdateButtons();
        return;
    }
    showPage(pages_[static_cast<size_t>(index > 0 ? index - 1 : 0)].widget);
}

void WizardShell::showPage(QWidget* page) {
    const Page* entry = Find(page);
    if (entry == nullptr) return;
    const QString shownTitle = entry->title;
    current_ = page;
    stack_->setCurrentWidget(page);
    UpdateButtons();
    FocusFirstInput();
    emit selected(shownTitle);
}

void WizardShell::FocusFirstInput() {
    if (current_ == nullptr || !isVisible()) return;
    // A read-only text Tab stops at (the licence, the summary, the result)
    // shows a cursor and scrolls with the keys, so the stop is seen. Set as
    // each page shows: setReadOnly takes the keyboard flag away again.
    for (QPlainTextEdit* text : current_->findChildren<QPlainTextEdit*>()) {
        if (text->isReadOnly() && (text->focusPolicy() & Qt::TabFocus)) {
            text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
    }
    // The first input as the page shows it: top row first, then from the
    // left.
    QWidget* first = nullptr;
    QPoint firstAt;
    for (QWidget* widget : current_->findChildren<QWidget*>()) {
        if (!IsInput(widget, current_)) continue;
        const QPoint at = widget->mapTo(current_, QPoint(0, 0));
        if (first == nullptr || at.y() < firstAt.y() || (at.y() == firstAt.y() && at.x() < firstAt.x())) {
            first = widget;
            firstAt = at;
        }
    }
    if (first == nullptr) {
        for (QPushButton* button : {nextButton_, finishButton_}) {
            if (button->isVisible() && button->isEnabled()) {
                first = button;
                break;
            }
        }
    }
    if (first == nullptr) return;
    first->setFocus(Qt::OtherFocusReason);
    // The style marks the focus only once a key has moved it; a wizard is
    // worked with the keys from its first page, and a radio button that
    // holds the focus unmarked looks as if nothing did.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

void WizardShell::ReturnFocus() {
    if (!isVisible()) return;
    raise();
    activateWindow();
    const QWidget* focus = focusWidget();
    if (focus == nullptr || !focus->isVisible() || !focus->isEnabled()) FocusFirstInput();
}

void WizardShell::showEvent(QShowEvent* event) {
    // Labels only say what the inputs are for: Tab never stops at them. Not
    // before the window shows, so that the forms' tab order, set through
    // their labels, stays linked.
    for (QLabel* label : findChildren<QLabel*>()) label->setFocusPolicy(Qt::NoFocus);
    // Nor do the window itself and the progress bars, which show no focus
    // and take no keys: a Tab stop there looks like a lost keyboard.
    setFocusPolicy(Qt::NoFocus);
    for (QProgressBar* bar : findChildren<QProgressBar*>()) bar->setFocusPolicy(Qt::NoFocus);
    QDialog::showEvent(event);
    FocusFirstInput();
}

QWidget* WizardShell::currentPage() const {
    return current_;
}

int WizardShell::indexOf(QWidget* page) const {
    if (page == nullptr) return -1;
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i].widget == page) return static_cast<int>(i);
    }
    return -1;
}

QWidget* WizardShell::page(int index) const {
    if (index < 0 || index >= pageCount()) return nullptr;
    return pages_[static_cast<size_t>(index)].widget;
}

int WizardShell::pageCount() const {
    return static_cast<int>(pages_.size());
}

void WizardShell::setTitle(QWidget* page, const QString& title) {
    Page* entry = Find(page);
    if (entry == nullptr) return;
    entry->title = title;
    if (page == current_) titleLabel_->setText(title);
}

QString WizardShell::title(QWidget* page) const {
    const Page* entry = Find(page);
    return entry != nullptr ? entry->title : QString();
}

bool WizardShell::appropriate(QWidget* page) const {
    const Page* entry = Find(page);
    return entry != nullptr && entry->appropriate;
}

void WizardShell::setAppropriate(QWidget* page, bool appropriate) {
    // Back on a later page may depend on it.
    SetSwitch(page, &Page::appropriate, appropriate);
}

void WizardShell::setBackEnabled(QWidget* page, bool enable) {
    SetSwitch(page, &Page::backEnabled, enable);
}

void WizardShell::setNextEnabled(QWidget* page, bool enable) {
    SetSwitch(page, &Page::nextEnabled, enable);
}

void WizardShell::setFinishEnabled(QWidget* page, bool enable) {
    SetSwitch(page, &Page::finishEnabled, enable);
}

void WizardShell::setHelpEnabled(QWidget* page, bool enable) {
    SetSwitch(page, &Page::helpEnabled, enable);
}

void WizardShell::next() {
    const int count = pageCount();
    if (count == 0) return;
    for (int i = CurrentIndex() + 1; i < count; ++i) {
        if (appropriate(page(i))) {
            showPage(page(i));
            return;
        }
    }
    showPage(page(count - 1));
}

void WizardShell::back() {
    for (int i = CurrentIndex() - 1; i >= 0; --i) {
        if (appropriate(page(i))) {
            showPage(page(i));
            return;
        }
    }
}

void WizardShell::help() {
    emit helpClicked();
}

void WizardShell::escapePressed() {
    reject();
}

void WizardShell::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        escapePressed();
        return;
    }
    QDialog::keyPressEvent(event);
}

WizardShell::Page* WizardShell::Find(QWidget* page) {
    const int index = indexOf(page);
    return index < 0 ? nullptr : &pages_[static_cast<size_t>(index)];
}

const WizardShell::Page* WizardShell::Find(QWidget* page) const {
    const int index = indexOf(page);
    return index < 0 ? nullptr : &pages_[static_cast<size_t>(index)];
}

void WizardShell::SetSwitch(QWidget* page, bool Page::*which, bool on) {
    Page* entry = Find(page);
    if (entry == nullptr) return;
    entry->*which = on;
    UpdateButtons();
}

int WizardShell::CurrentIndex() const {
    return indexOf(current_);
}

void WizardShell::UpdateButtons() {
    const Page* entry = Find(current_);
    if (entry == nullptr) {
        titleLabel_->clear();
        backButton_->setEnabled(false);
        nextButton_->setEnabled(false);
        finishButton_->setEnabled(false);
        helpButton_->setEnabled(false);
        AsShellButton(nextButton_)->ShowForShell(true);
        AsShellButton(finishButton_)->ShowForShell(false);
        return;
    }
    const int index = CurrentIndex();
    bool appropriateBefore = false;
    for (int i = 0; i < index && !appropriateBefore; ++i) appropriateBefore = appropriate(page(i));

    titleLabel_->setText(entry->title);
    backButton_->setEnabled(entry->backEnabled && appropriateBefore);
    nextButton_->setEnabled(entry->nextEnabled);
    finishButton_->setEnabled(entry->finishEnabled);
    helpButton_->setEnabled(entry->helpEnabled);

    const bool finishShows = entry->finishEnabled || index == pageCount() - 1;
    AsShellButton(nextButton_)->ShowForShell(!finishShows);
    AsShellButton(finishButton_)->ShowForShell(finishShows);
    nextButton_->setDefault(!finishShows);
    finishButton_->setDefault(finishShows);
}
