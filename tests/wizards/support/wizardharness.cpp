/*
 * Drives real Qt widgets for wizard tests by synthesised mouse and key events, and answers the
 * modal boxes that would otherwise block the test. RunTestProgram must come first: it creates the
 * temporary root and the application, and installs an event filter that sees every widget shown.
 * Tests queue answers before they click. When a box shows, the filter posts a call that runs
 * inside the box's own event loop, takes the front answer and applies it, which lets the blocked
 * click return. The root path and the answer queue are shared state without locks, so everything
 * here belongs to the GUI thread.
 */
#include "tests/wizards/support/wizardharness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>

#include "wizards/wizardshell.h"

namespace wizardtest {

namespace {

namespace fs = std::filesystem;

// Empty until RunTestProgram has made the directory; helpers that build paths from it are
// meaningful only after that.
QString g_systemRoot;

// The record is borrowed, not owned: the caller's BoxRecord must stay alive until the box has been
// answered, which WaitForBoxesAnswered can confirm.
struct PendingAnswer {
    BoxAnswer answer;
    BoxRecord* record;
};
std::deque<PendingAnswer> g_answers;

// A tree a test left without write or search permission is opened up first,
// so that nothing stays behind in /tmp.
void RemoveTree(const std::string& path) {
    // Selects the overloads that report errors instead of throwing. This also runs as an exit
    // handler, where an escaping exception would terminate the process.
    std::error_code ignored;
    // The iterator descends into a directory only on the next increment, so permissions granted in
    // the loop body take effect before the directory is opened.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, and so does permissions; without the link check, a link to a
        // directory outside the tree would have that directory's mode changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path, ignored);
}

// ------------------------------------------------------------ screenshots

QString ShotDirectory() {
    return qEnvironmentVariable("ZQ_SHOT_DIR");
}

// Does nothing unless a directory is configured. A box shown as the third picture of
// uninstallToTheEnd with the tag "standard" is saved as uninstallToTheEnd-standard-03-box.png.
void SaveShot(QWidget* window, const QString& what) {
    const QString directory = ShotDirectory();
    if (directory.isEmpty()) return;
    // Counts over the whole process, so the same page shown twice gets two files instead of
    // overwriting the first.
    static int number = 0;
    QString name = QString::fromUtf8(QTest::currentTestFunction() ? QTest::currentTestFunction() : "main");
    if (QTest::currentDataTag() != nullptr) name += QLatin1Char('-') + QString::fromUtf8(QTest::currentDataTag());
    name += QStringLiteral("-%1-").arg(++number, 2, 10, QLatin1Char('0')) + what;
    // Data tags are free text: a run of spaces, commas or slashes becomes one underscore, so a tag
    // cannot add a directory level to the path.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("_"));
    QDir().mkpath(directory);
    if (window->layout() != nullptr) window->layout()->activate();
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    // A picture that cannot be written only warns; the test's verdict does not depend on it.
    if (!window->grab().save(path)) qWarning("cannot save the screenshot %s", qPrintable(path));
}

// Page changes made before the wizard is on screen are skipped; the Show branch of the event
// filter photographs the page that is current by then.
void ShootPage(WizardShell* wizard) {
    QWidget* page = wizard->currentPage();
    if (!wizard->isVisible() || page == nullptr) return;
    SaveShot(wizard, page->objectName().isEmpty() ? QStringLiteral("page") : page->objectName());
}

// ------------------------------------------------------------ message boxes

int ButtonIndex(const QList<QAbstractButton*>& buttons, QAbstractButton* button) {
    for (int i = 0; i < buttons.size(); ++i) {
        if (buttons.at(i) == button) return i;
    }
    // Also the result for a null button, so a box without a default button is recorded as -1.
    return -1;
}

// The buttons in the caller's order: MessageBoxIndex names them button0,
// button1, ...; any other box gives them in its own order.
QList<QAbstractButton*> BoxButtons(QMessageBox* box) {
    QList<QAbstractButton*> named;
    // Numbering must be contiguous from 0: with button0 and button2 present, the search ends at 1
    // and only button0 is returned.
    for (int i = 0;; ++i) {
        auto* button = box->findChild<QAbstractButton*>(QStringLiteral("button%1").arg(i));
        if (button == nullptr) break;
        named.append(button);
    }
    return named.isEmpty() ? box->buttons() : named;
}

// Reads everything from the box before acting on it, because the answer can end the box's life.
// Indexes in the record and in the answer both refer to the order given by BoxButtons.
void AnswerBox(QMessageBox* box) {
    const QList<QAbstractButton*> buttons = BoxButtons(box);
    BoxRecord seen;
    seen.seen = true;
    seen.icon = box->icon();
    seen.caption = box->windowTitle();
    seen.text = box->text();
    // With AutoText, Qt decides by content, so the same guess is repeated here: "a <b>c</b>"
    // counts as markup under AutoText but as plain text under PlainText.
    seen.plainText = box->textFormat() == Qt::PlainText ||
                     (box->textFormat() == Qt::AutoText && !Qt::mightBeRichText(seen.text));
    for (QAbstractButton* button : buttons) seen.buttons.append(button->text());
    seen.defaultButton = ButtonIndex(buttons, box->defaultButton());
    SaveShot(box, QStringLiteral("box"));

    // Failing alone would leave the code that opened the box waiting in its event loop, so the box
    // is closed as well.
    if (g_answers.empty()) {
        QTest::qFail(qPrintable(QStringLiteral("a message box showed with no answer armed: \"%1\"").arg(seen.text)),
                     __FILE__, __LINE__);
        box->close();
        return;
    }
    // Copied and removed before the callback runs, so that a further box shown during the callback
    // takes the next answer rather than this one again.
    const PendingAnswer pending = g_answers.front();
    g_answers.pop_front();
    // Filled in before the callback, which may therefore already read the record.
    if (pending.record != nullptr) *pending.record = seen;
    if (pending.answer.first) pending.answer.first();

    switch (pending.answer.kind) {
    case BoxAnswer::Kind::Button:
        // With two buttons, 0 and 1 pass and 2 fails. The check also catches the default index of
        // -1.
        if (pending.answer.button < 0 || pending.answer.button >= buttons.size()) {
            QTest::qFail(qPrintable(QStringLiteral("the box has no button %1").arg(pending.answer.button)), __FILE__,
                         __LINE__);
            box->close();
            return;
        }
        QTest::mouseClick(buttons.at(pending.answer.button), Qt::LeftButton);
        return;
    case BoxAnswer::Kind::Enter:
        // Sent to the box itself rather than to a focused button, so the dialog's default button
        // takes it.
        QTest::keyClick(box, Qt::Key_Return);
        return;
    case BoxAnswer::Kind::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        return;
    case BoxAnswer::Kind::Close:
        box->close();
        return;
    }
}

// Sees every widget that shows: message boxes are answered once their own
// event loop runs, wizards get their pages photographed.
class Watcher : public QObject {
public:
    // Show arrives before a box has entered its event loop, so the work is posted instead of done
    // here. The guarded pointers cover widgets destroyed before the posted call runs.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        // Must be tested before the QDialog branch: a message box is a QDialog too, and would
        // there be photographed but never answered.
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            QPointer<QMessageBox> guard(box);
            QMetaObject::invokeMethod(
                box, [guard] {
                    if (guard) AnswerBox(guard);
                },
                Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QDialog*>(watched);
                   dialog != nullptr && dialog->isModal() && qobject_cast<WizardShell*>(watched) == nullptr) {
            // A modal dialog of a wizard (the update-or-remove choice, the
            // removal list): photographed once it is laid out.
            QPointer<QDialog> guard(dialog);
            QMetaObject::invokeMethod(
                dialog, [guard] {
                    // A dialog may have been closed between its Show event and this call; a hidden
                    // one is not photographed.
                    if (guard && guard->isVisible()) SaveShot(guard, guard->objectName());
                },
                Qt::QueuedConnection);
        } else if (auto* wizard = qobject_cast<WizardShell*>(watched)) {
            // A wizard can be shown more than once. The property, kept on the wizard itself,
            // prevents a second connection, which would save each page change twice.
            if (!wizard->property("zqShotsConnected").toBool()) {
                wizard->setProperty("zqShotsConnected", true);
                connect(wizard, &WizardShell::selected, wizard, [wizard] { ShootPage(wizard); });
            }
            QPointer<WizardShell> guard(wizard);
            // After the show is complete, so that the picture has its layout.
            QMetaObject::invokeMethod(
                wizard, [guard] {
                    if (guard) ShootPage(guard);
                },
                Qt::QueuedConnection);
        }
        // The filter only observes; returning true would keep the event from the widget.
        return false;
    }
};

// Where a user clicks a button: a check box or radio button takes clicks
// only on its indicator and label, which seldom cover the middle of a
// widget that its layout has stretched.
QPoint ClickPoint(QAbstractButton* button) {
    QStyle::SubElement element;
    if (qobject_cast<QRadioButton*>(button) != nullptr) {
        element = QStyle::SE_RadioButtonClickRect;
    } else if (qobject_cast<QCheckBox*>(button) != nullptr) {
        element = QStyle::SE_CheckBoxClickRect;
    } else {
        return button->rect().center();
    }
    // The style works out the clickable area from the text, icon and size in the option. If a
    // radio button is 400 pixels wide but its label ends at 100, the widget's middle at 200 would
    // miss, while this area's centre lies near 50.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return button->style()->subElementRect(element, &option, button).center();
}

void ClickLikeAUser(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, ClickPoint(button));
}

// Visibility is judged relative to the window, so a widget on a hidden page is refused, while a
// window not yet on screen does not by itself cause a refusal.
bool Usable(QWidget* widget, const QString& name) {
    if (widget == nullptr) {
        qWarning("no widget named %s of the kind asked for", qPrintable(name));
        return false;
    }
    if (!widget->isVisibleTo(widget->window()) || !widget->isEnabled()) {
        qWarning("%s is hidden or disabled", qPrintable(name));
        return false;
    }
    return true;
}

}  // namespace

QString SystemRoot() {
    return g_systemRoot;
}

QString CopyMedium() {
    const std::string target = (g_systemRoot + QStringLiteral("/medium")).toStdString();
    std::error_code error;
    fs::create_directories(target, error);
    // Existing files are not overwritten but reported as an error, so a second call under the same
    // root returns an empty path.
    if (!error) fs::copy(ZQ_WIZARD_MEDIUM_DIR, target, fs::copy_options::recursive, error);
    if (error) {
        qWarning("cannot copy the medium: %s", error.message().c_str());
        return QString();
    }
    return QString::fromStdString(target + "/setup.exe");
}

bool WaitForPage(WizardShell* wizard, const QString& pageName) {
    // The wizard may have no current page, hence the null test before the name is read.
    const auto onPage = [&] { return wizard->currentPage() != nullptr && wizard->currentPage()->objectName() == pageName; };
    if (QTest::qWaitFor(onPage, kWaitMilliseconds)) return true;
    qWarning("waited for the page %s; the wizard shows %s", qPrintable(pageName),
             wizard->currentPage() ? qPrintable(wizard->currentPage()->objectName()) : "no page");
    return false;
}

QPushButton* ShellButton(WizardShell* wizard, ShellRole role) {
    switch (role) {
    case ShellRole::Help:
        return wizard->helpButton();
    case ShellRole::Back:
        return wizard->backButton();
    case ShellRole::Next:
        return wizard->nextButton();
    case ShellRole::Finish:
        return wizard->finishButton();
    case ShellRole::Cancel:
        return wizard->cancelButton();
    }
    return nullptr;
}

// The click is delivered synchronously: if its handler opens a modal box, this call returns only
// after the box is answered, so the answer must be armed beforehand.
bool ClickButton(WizardShell* wizard, ShellRole role) {
    QPushButton* button = ShellButton(wizard, role);
    if (!Usable(button, button->objectName())) return false;
    ClickLikeAUser(button);
    return true;
}

bool Click(QWidget* root, const QString& name) {
    auto* button = root->findChild<QAbstractButton*>(name);
    if (!Usable(button, name)) return false;
    ClickLikeAUser(button);
    return true;
}

bool Type(QWidget* root, const QString& name, const QString& text) {
    auto* edit = root->findChild<QLineEdit*>(name);
    if (!Usable(edit, name)) return false;
    edit->setFocus();
    edit->selectAll();
    // Clears the selected old text; for an empty new text this is the whole edit.
    QTest::keyClick(edit, Qt::Key_Backspace);
    // QTest's own typing knows ASCII only; names and directories may not be.
    for (char32_t codePoint : text.toUcs4()) {
        // Goes by code point, so a character outside the basic plane, such as U+1F600 with its two
        // UTF-16 units, arrives as one key event and not as two halves.
        const QString character = QString::fromUcs4(&codePoint, 1);
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, character, Qt::NoModifier);
    }
    // A length limit, validator or input mask can drop characters without any error, so the
    // outcome is compared with the request.
    if (edit->text() != text) {
        qWarning("%s holds \"%s\" after typing \"%s\"", qPrintable(name), qPrintable(edit->text()), qPrintable(text));
        return false;
    }
    return true;
}

bool Check(QWidget* root, const QString& name, bool checked) {
    auto* button = root->findChild<QAbstractButton*>(name);
    if (!Usable(button, name)) return false;
    if (!button->isCheckable()) {
        qWarning("%s cannot be checked", qPrintable(name));
        return false;
    }
    // Clicks at most once, and not at all when the state already fits, since a click on a ticked
    // check box would clear it.
    if (button->isChecked() != checked) ClickLikeAUser(button);
    // A checked radio button in an exclusive group stays checked when clicked, so asking for it to
    // be unchecked ends here with false.
    if (button->isChecked() != checked) {
        qWarning("%s did not change its state", qPrintable(name));
        return false;
    }
    return true;
}

void PressEscape(QWidget* window) {
    QWidget* focus = QApplication::focusWidget();
    // Focus in another window is ignored; the key then goes to the given window directly.
    QWidget* target = focus != nullptr && focus->window() == window ? focus : window;
    QTest::keyClick(target, Qt::Key_Escape);
}

void CloseWindow(QWidget* window) {
    // Goes through the window's close event, so the window may refuse and stay open; callers check
    // visibility themselves.
    window->close();
}

void AnswerNextBox(BoxAnswer answer, BoxRecord* record) {
    g_answers.push_back({answer, record});
}

bool WaitForBoxesAnswered() {
    if (QTest::qWaitFor([] { return g_answers.empty(); }, kWaitMilliseconds)) return true;
    qWarning("%d armed message box answers were not used", static_cast<int>(g_answers.size()));
    return false;
}

int RunTestProgram(int argc, char** argv, int (*run)(int argc, char** argv)) {
    // Static because mkdtemp writes the final name into it and the exit handler, which captures
    // nothing, still reads it after this function has returned.
    static char pattern[] = "/tmp/zqwizard.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // QTest's listings (-datatags, -functions) end the process with exit(),
    // which never returns here: the root goes at exit too.
    std::atexit([] { RemoveTree(pattern); });
    g_systemRoot = QString::fromUtf8(pattern);
    ::setenv("ZQ_SYSTEM_ROOT", pattern, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt wants a private runtime directory; the case's root holds one.
    const std::string runtime = std::string(pattern) + "/runtime";
    std::error_code error;
    // A directory already set in the environment is kept. If creation fails, the variable simply
    // stays unset.
    if (::getenv("XDG_RUNTIME_DIR") == nullptr && fs::create_directory(runtime, error)) {
        // Replaces the mode, since the one from creation depends on the umask; the owner alone
        // keeps access.
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, error);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    int result = 1;
    {
        // The inner scope destroys the watcher and then the application before the tree they may
        // still use is removed.
        QApplication application(argc, argv);
        Watcher watcher;
        application.installEventFilter(&watcher);
        result = run(argc, argv);
        application.removeEventFilter(&watcher);
    }
    // The exit handler calls this again and finds nothing left, which is harmless because errors
    // are ignored.
    RemoveTree(pattern);
    return result;
}

}  // namespace wizardtest
