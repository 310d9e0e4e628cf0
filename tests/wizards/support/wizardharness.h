// The harness of the wizard tests: QTest programs that drive the real
// widgets in the test process, one test case per process.
//
// ZQ_WIZARD_TEST_MAIN(Class) is the program's main. Before the toolkit or
// the machine layer starts it makes a fresh system root in /tmp and points
// ZQ_SYSTEM_ROOT at it (removed at exit), and it selects the offscreen
// platform unless QT_QPA_PLATFORM is set. CMake registers every function
// and data row that -datatags lists as its own ctest test, run as
// "program function:tag", so each case has a machine of its own.
//
// With ZQ_SHOT_DIR set, every wizard page shown (a WizardShell on screen
// showing a page) and every message box shown is saved there as a PNG named
// after the test case, a running number and the page's object name or
// "box".
//
// The helpers report failures by returning false after a qWarning that says
// why; tests wrap them in QVERIFY. Waits end after 60 s. GUI thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <utility>

class QWidget;
class WizardShell;

namespace wizardtest {

// The test case's system root (host path, no trailing '/').
QString SystemRoot();

// Copies the sample installation medium (the real packages, install.ini, the
// language file and setup.exe, built once per build tree) to a directory
// "medium" under the system root and returns the host path of its setup.exe:
// the program path to hand to a wizard. Empty on failure.
QString CopyMedium();

// How long the waits below wait before they fail.
constexpr int kWaitMilliseconds = 60000;

// Waits, processing events, until the wizard shows the page with that object
// name.
bool WaitForPage(WizardShell* wizard, const QString& pageName);

// The shell's buttons by role.
enum class ShellRole { Help, Back, Next, Finish, Cancel };
QPushButton* ShellButton(WizardShell* wizard, ShellRole role);
// Clicks the button with the mouse; fails when it is hidden or disabled, as
// a user could not click it either.
bool ClickButton(WizardShell* wizard, ShellRole role);

// Widgets below root by object name. Click presses a button; Type replaces a
// line edit's text by typing; Check clicks a check box or radio button until
// it has the given state. Each fails when the widget is missing, of another
// kind, hidden or disabled.
bool Click(QWidget* root, const QString& name);
bool Type(QWidget* root, const QString& name, const QString& text);
bool Check(QWidget* root, const QString& name, bool checked = true);

// Escape as the user types it: to the focused widget of the window, from
// where it travels up to the dialog.
void PressEscape(QWidget* window);
// The window's close button.
void CloseWindow(QWidget* window);

// What a message box showed.
struct BoxRecord {
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    bool plainText = false;  // shown as it stands, not read as markup
    QStringList buttons;  // left to right as the caller gave them
    int defaultButton = -1;  // index into buttons, -1 for none
};

// How to answer a box.
struct BoxAnswer {
    enum class Kind { Button, Enter, Escape, Close };
    Kind kind = Kind::Close;
    int button = -1;
    // Runs while the box is up, before the answer (may be empty).
    std::function<void()> first;

    static BoxAnswer Press(int index) { return {Kind::Button, index, {}}; }
    // The box is answered with that button once first has returned.
    static BoxAnswer PressAfter(int index, std::function<void()> first) {
        return {Kind::Button, index, std::move(first)};
    }
    static BoxAnswer Enter() { return {Kind::Enter, -1, {}}; }
    static BoxAnswer Escape() { return {Kind::Escape, -1, {}}; }
    static BoxAnswer Close() { return {Kind::Close, -1, {}}; }
};

// Arms the answer for the next message box that shows: it is recorded into
// *record (may be null), then answered. Arm before the action that shows the
// box, since the box blocks that action until it is answered. Answers are
// used in the order they were armed. A box that shows with no answer armed
// fails the test case and is closed, so a test never hangs on one.
void AnswerNextBox(BoxAnswer answer, BoxRecord* record = nullptr);
// Waits until every armed answer has been used.
bool WaitForBoxesAnswered();

// Used by ZQ_WIZARD_TEST_MAIN: sets the machine up, makes the application
// object, calls run (which runs the tests) and cleans up.
int RunTestProgram(int argc, char** argv, int (*run)(int argc, char** argv));

}  // namespace wizardtest

#define ZQ_WIZARD_TEST_MAIN(TestClass)                                   \
    int main(int argc, char** argv) {                                    \
        return wizardtest::RunTestProgram(argc, argv, [](int c, char** v) { \
            TestClass test;                                              \
            return QTest::qExec(&test, c, v);                            \
        });                                                              \
    }
