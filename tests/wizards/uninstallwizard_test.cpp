// The uninstall wizard over a real installation: the medium's setup.exe -s
// installs the sample product into C:\ZQ, and the wizard runs as the copy
// of setup.exe there would (-uninstall, the key-echo language fi). Also the
// removal worker on its own, and main's choice of the wizard for -r.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/cclibrary.h"
#include "foundation/ccthread.h"
#include "frontends/entry.h"
#include "kiv/kivapi.h"
#include "platform/reboot.h"
#include "tests/wizards/support/setupwizardfixture.h"
#include "tests/wizards/support/warningkeys.h"
#include "tests/wizards/support/workerseam.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/uninstallerimpl.h"
#include "wizards/uninstallthread.h"

using namespace wizardtest;

namespace {

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";

// ------------------------------------------------------------- the machine

QStringList InstalledPackages() {
    KIVResultList results;
    if (KIV::Query(nullptr, results, nullptr) != 0) return {"(the package database cannot be read)"};
    QStringList names;
    for (int i = 0; i < results.Length(); ++i) names << QString::fromUtf8(results.GetAt(i)->name.GetString());
    names.sort();
    return names;
}

bool KeyExists(const char* subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The strings of PendingFileRenameOperations, joined by '|'.
QString PendingOperations() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, zqplat::kSessionManagerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    uint32_t size = 0;
    uint32_t type = 0;
    QByteArray data;
    if (RegQueryValueExA(key, zqplat::kPendingRenamesValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueExA(key, zqplat::kPendingRenamesValue, nullptr, &type, reinterpret_cast<uint8_t*>(data.data()),
                         &size);
    }
    RegCloseKey(key);
    return QString::fromUtf8(data).replace(QChar(0), QChar('|'));
}

QByteArray ServiceLog() { return ReadFile(SystemRoot() + "/service.log"); }

// The service's command words in the order the wizard gave them.
QStringList ServiceWords() {
    QStringList words;
    for (const QByteArray& line : ServiceLog().split('\n')) {
        const int at = line.lastIndexOf('|');
        if (at >= 0) words << QString::fromUtf8(line.mid(at + 1));
    }
    return words;
}

QString ProgramGroupHost(Installation& run) {
    char programs[2048];
    if (!run.ReadRegistryString(HKEY_LOCAL_MACHINE,
                                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                "Common Programs", programs, sizeof programs)) {
        return {};
    }
    return QString::fromStdString(zqplat::ToHostPath(std::string(programs) + "\\ZQ Ondara"));
}

QString LogText(Installation& run) {
    if (run.GetLogFile() != nullptr) fflush(run.GetLogFile());
    return QString::fromUtf8(ReadFile(QString::fromStdString(zqplat::ToHostPath(run.GetLogPath())))).remove('\r');
}

// A package built by the sample product's make-package.sh (GNU tar and
// gzip) with one file below examples\ (which a complete uninstall clears),
// installed through the package manager under its current root.
bool InstallPackage(const QString& name, bool application) {
    const QString work = SystemRoot() + "/work/" + name;
    QString header = "<KIVHeader>\n<Name>" + name + "</Name>\n<Version>1.0.0</Version>\n<Description><EN>" + name +
                     " description</EN></Description>\n<Platforms><Platform>win-*-*-*</Platform></Platforms>\n"
                     "<InstallRoot>%ODXROOT%</InstallRoot>\n";
    if (application) header += "<Application/>\n";
    header += "@FILES@\n</KIVHeader>\n";
    if (!WriteFile(work + "/header.xml", header.toUtf8()) ||
        !WriteFile(work + "/files/examples/" + name + ".txt", name.toUtf8())) {
        return false;
    }
    const QString file = work + "/" + name + ".kvp";
    if (QProcess::execute("sh", {ZQ_SOURCE_DIR "/data/sample-product/make-package.sh", work + "/header.xml",
                                 work + "/files", file}) != 0) {
        qWarning("make-package.sh failed for %s", qPrintable(name));
        return false;
    }
    KIVResultList results;
    return KIV::Install(zqplat::FromHostPath(file.toStdString()).c_str(), nullptr, results) == 0;
}

// ------------------------------------------------------------- the warning

enum class WarningAnswer { Continue, Cancel, Escape, Close };

struct WarningRecord {
    int shown = 0;
    QString caption;
    QString preBox;
    QString postBox;
    QString list;
    QStringList buttons;
};

// Calls act with the warning dialog each time it shows, times times; the
// dialog's own event loop runs by then.
void OnEachWarning(Uninstaller_Impl& wizard, int times, std::function<void(MultiPurposeDisplay_Impl*)> act) {
    auto* timer = new QTimer(&wizard);
    auto* visible = new bool(false);
    QObject::connect(timer, &QTimer::destroyed, [visible] { delete visible; });
    QObject::connect(timer, &QTimer::timeout, &wizard, [&wizard, timer, times, act, visible]() mutable {
        auto* dialog = wizard.findChild<MultiPurposeDisplay_Impl*>();
        const bool up = dialog != nullptr && dialog->isVisible();
        const bool appeared = up && !*visible;
        *visible = up;
        if (!appeared) return;
        // Done after its last showing: a later showing is another case's.
        if (--times == 0) timer->deleteLater();
        act(dialog);
    });
    timer->start(20);
}

// Answers the warning dialog each time it shows, with the answers in order,
// recording what it showed; a showing beyond the answers fails the case.
void AnswerWarnings(Uninstaller_Impl& wizard, QList<WarningAnswer> answers, WarningRecord* record) {
    OnEachWarning(wizard, static_cast<int>(answers.size()), [answers, record](MultiPurposeDisplay_Impl* dialog) mutable {
        ++record->shown;
        record->caption = dialog->windowTitle();
        record->preBox = dialog->lblPreBox->text();
        record->postBox = dialog->lblPostBox->text();
        record->list = dialog->mleMultiPurpose->toPlainText();
        record->buttons = {dialog->pbOk->text(), dialog->pbCancel->text()};
        if (answers.isEmpty()) {
            QTest::qFail("the warning showed with no answer left", __FILE__, __LINE__);
            dialog->reject();
            return;
        }
        switch (answers.takeFirst()) {
        case WarningAnswer::Continue:
            QTest::mouseClick(dialog->pbOk, Qt::LeftButton);
            break;
        case WarningAnswer::Cancel:
            QTest::mouseClick(dialog->pbCancel, Qt::LeftButton);
            break;
        case WarningAnswer::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case WarningAnswer::Close:
            dialog->close();
            break;
        }
    });
}

QString ResultText(Uninstaller_Impl& wizard) { return wizard.mleUninstallComplete->toPlainText(); }

// The preparing box has no meta-object of its own: it is found by its name.
QDialog* PreparingBox(Uninstaller_Impl& wizard) { return wizard.findChild<QDialog*>("ODXMBox"); }

}  // namespace

class UninstallWizardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CommandLine> line_;
    std::unique_ptr<Uninstaller_Impl> wizard_;

    // The sample product installed into C:\ZQ by the medium's setup.exe,
    // with the key-echo language among its language files; the service log
    // then holds only what the wizard does.
    bool InstallProduct() {
        if (CopyMedium().isEmpty() || !WriteKeyEchoLanguage() || !SilentInstall({"-admin", "secret", "-l", "fi"})) return false;
        QFile::remove(SystemRoot() + "/service.log");
        return true;
    }

    // The wizard as the target's setup.exe -uninstall makes it.
    Uninstaller_Impl& Start() {
        line_ = BuildCommandLine({"C:\\ZQ\\setup.exe", "-l", "fi", "-uninstall"});
        wizard_ = std::make_unique<Uninstaller_Impl>(line_.get(), nullptr, "uninstall", false,
                                                     Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        wizard_->show();
        return *wizard_;
    }

    bool ChooseMode(Uninstaller_Impl& wizard, bool complete) {
        return Check(&wizard, complete ? "rbComplete" : "rbStandard");
    }

    // Next on the welcome page, through to the result page.
    bool RunToTheEnd(Uninstaller_Impl& wizard) {
        return ClickButton(&wizard, ShellRole::Next) && WaitForPage(&wizard, "UninstallComplete");
    }

    // Finish, answering the reboot question (when one is armed) first.
    bool Finish(Uninstaller_Impl& wizard) {
        if (!ClickButton(&wizard, ShellRole::Finish) || !WaitForBoxesAnswered()) return false;
        return QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds);
    }

private slots:
    void initTestCase() {
        QCOMPARE(CCLibraryStart(), 1);
        qputenv("ZQ_TEST_SERVICE_LOG", (SystemRoot() + "/service.log").toUtf8());
        Installation::SetSourceDirectoryForTests("C:\\ZQ\\");
    }
    void cleanupTestCase() { CCLibraryStop(); }
    void cleanup() {
        wizard_.reset();
        line_.reset();
        SetWorkerStartFunction(nullptr);
    }

    // Both modes to their end, with another application installed (the
    // warning lists it and both modes remove it) and without (no warning).
    void uninstallToTheEnd_data() {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("otherApplication");
        QTest::newRow("standard") << false << false;
        QTest::newRow("standard with another application") << false << true;
        QTest::newRow("complete") << true << false;
        QTest::newRow("complete with another application") << true << true;
    }
    void uninstallToTheEnd() {
        QFETCH(bool, complete);
        QFETCH(bool, otherApplication);
        QVERIFY(InstallProduct());
        if (otherApplication) QVERIFY(InstallPackage("other-app", true));
        QVERIFY(KeyExists(kUninstallKey));
        Uninstaller_Impl& wizard = Start();
        QVERIFY(wizard.helpButton()->isHidden());
        QCOMPARE(wizard.title(wizard.UninstallWelcome), QString("SID_GUI_UNINSTALL_STEP_1_3"));
        QCOMPARE(wizard.lblStandardDesc->text(), QString("SID_OPARENSID_STANDARD_UNINSTALL_DESC_2SID_CPAREN"));
        const QString group = ProgramGroupHost(wizard);
        QVERIFY(QFileInfo::exists(group));
        QVERIFY(ChooseMode(wizard, complete));
        WarningRecord warning;
        if (otherApplication) AnswerWarnings(wizard, {WarningAnswer::Continue}, &warning);
        QVERIFY(RunToTheEnd(wizard));
        // The preparing box and the warning have come and gone: the result
        // page has the keys, on a widget that takes them.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &wizard; }, kWaitMilliseconds));
        QVERIFY(QApplication::focusWidget() != nullptr && QApplication::focusWidget()->window() == &wizard);
        QVERIFY(QApplication::focusWidget()->isVisible() && QApplication::focusWidget()->isEnabled());

        QCOMPARE(warning.shown, otherApplication ? 1 : 0);
        if (otherApplication) {
            QCOMPARE(warning.caption, QString("SID_GUI_WARNING_TITLE"));
            QCOMPARE(warning.preBox, complete ? QString("SID_COMPLETE_UNINSTALL_WARNING1  "
                                                        "SID_COMPLETE_UNINSTALL_WARNING2  SID_COMPLETE_UNINSTALL_WARNING3")
                                              : QString("SID_WARNING_OTHER_APPLICATIONS  "
                                                        "SID_COMPLETE_UNINSTALL_WARNING2  SID_WARNING_REMOVAL  "
                                                        "SID_WARNING_REMOVAL_NOTE"));
            QCOMPARE(warning.postBox,
                     QString(complete ? "SID_GUI_CONTINUE_OR_CANCEL" : "SID_CONTINUE_OR_CANCEL_UNINSTALL"));
            // Only the application uninstall_packages does not name.
            QCOMPARE(warning.list, QString("\nother-app description\n"));
            QCOMPARE(warning.buttons, QStringList({"SID_GUI_CONTINUE", "SID_GUI_CANCEL"}));
        }
        QCOMPARE(wizard.Result(), 117);
        QCOMPARE(ResultText(wizard), QString("SID_UNINSTALL_SUCCESS\n\nSID_GUI_UNINSTALL_MARK_FINAL_UNINSTALL_VERBOSE"));
        QCOMPARE(wizard.title(wizard.UninstallComplete), QString("SID_GUI_UNINSTALL_STEP_3_3"));
        QCOMPARE(wizard.lblUninstallComplete->text(), QString("SID_GUI_UNINSTALL_COMPLETE_HEADER"));
        // The last package removed names itself, unless the complete
        // cleanup followed.
        const QString status = wizard.lblUninstalling->text();
        if (complete) {
            QCOMPARE(status, QString("SID_GUI_UNINSTALL_MARK_FINAL_CLEANUP"));
        } else if (otherApplication) {
            QCOMPARE(status, QString("SID_UNINSTALLING other-app description"));
        } else {
            QVERIFY2(status.startsWith("SID_UNINSTALLING ZQ Ondara "), qPrintable(status));
        }
        QVERIFY(wizard.backButton()->isHidden());
        QVERIFY(wizard.cancelButton()->isHidden());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(PreparingBox(wizard) != nullptr && PreparingBox(wizard)->isHidden());

        QCOMPARE(InstalledPackages(), QStringList());
        QVERIFY(!KeyExists(kProductKey));
        QVERIFY(!KeyExists(kUninstallKey));
        QVERIFY(!QFileInfo::exists(group));
        QVERIFY(!QFileInfo::exists(SystemRoot() + "/drive_c/Windows/system32/ZQ Ondara.url"));
        QVERIFY(!QFileInfo::exists(TargetHost() + "/VERSION"));
        QVERIFY(!QFileInfo::exists(TargetHost() + "/setup_en.loc"));
        QVERIFY(QFileInfo::exists(TargetHost() + "/setup_fi.loc"));  // in use until the restart
        const QString pending = PendingOperations();
        for (const char* entry : {"\\??\\C:\\ZQ\\setup.exe|", "\\??\\C:\\ZQ\\install.ini|", "\\??\\C:\\ZQ\\setup_fi.loc|",
                                  "\\??\\C:\\ZQ|"}) {
            QVERIFY2(pending.contains(entry), qPrintable(pending));
        }
        QCOMPARE(ServiceWords(), QStringList({"stop", "uninstall"}));
        if (complete) {
            // uninstall_files: the package manager's files, the accounts,
            // the documents, the examples.
            for (const QString& gone : {SystemRoot() + "/drive_c/Windows/zqokiv.db", TargetHost() + "/auth",
                                        TargetHost() + "/doc", TargetHost() + "/examples"}) {
                QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
            }
        } else {
            QVERIFY(QFileInfo::exists(TargetHost() + "/httpd.ini"));
        }

        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(1), &box);
        QVERIFY(Finish(wizard));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.caption, QString("SID_GUI_UNINSTALL_REBOOT_REQUIRED"));
        QCOMPARE(box.text, QString(complete ? "SID_REBOOT_NOW1" : "SID_GUI_UNINSTALL_COMPLETE_HEADER"));
        QCOMPARE(box.buttons, QStringList({"SID_GUI_UNINSTALL_REBOOT_NOW", "SID_GUI_UNINSTALL_REBOOT_LATER"}));
        QCOMPARE(box.defaultButton, 0);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(zqplat::RebootRequestPath())));
        if (complete) {
            QProcess reboot;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ZQ_SYSTEM_ROOT", SystemRoot());
            reboot.setProcessEnvironment(env);
            reboot.start(ZQ_REBOOT_TOOL, {});
            QVERIFY(reboot.waitForFinished(60000));
            QVERIFY2(!QFileInfo::exists(TargetHost()), reboot.readAllStandardOutput().constData());
        }
    }

    // The warning turned down (its Cancel, or Escape), then Cancel or
    // Escape on the welcome page: nothing removed, the service never
    // stopped.
    void warningTurnedDown_data() {
        QTest::addColumn<int>("warningAnswer");
        QTest::addColumn<bool>("escapeOnWelcome");
        QTest::newRow("warning cancelled, then Cancel") << static_cast<int>(WarningAnswer::Cancel) << false;
        QTest::newRow("Escape on the warning, then Escape") << static_cast<int>(WarningAnswer::Escape) << true;
        QTest::newRow("warning closed, then Escape") << static_cast<int>(WarningAnswer::Close) << true;
        QTest::newRow("warning closed, then Cancel") << static_cast<int>(WarningAnswer::Close) << false;
    }
    void warningTurnedDown() {
        QFETCH(int, warningAnswer);
        QFETCH(bool, escapeOnWelcome);
        QVERIFY(InstallProduct());
        QVERIFY(InstallPackage("other-app", true));
        const QStringList before = InstalledPackages();
        Uninstaller_Impl& wizard = Start();
        QVERIFY(ChooseMode(wizard, true));
        WarningRecord warning;
        AnswerWarnings(wizard, {static_cast<WarningAnswer>(warningAnswer)}, &warning);
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(QTest::qWaitFor([&] { return warning.shown == 1 && wizard.nextButton()->isEnabled(); },
                                kWaitMilliseconds));
        QCOMPARE(wizard.currentPage(), wizard.UninstallWelcome);
        QVERIFY(wizard.cancelButton()->isVisible());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(PreparingBox(wizard) == nullptr || PreparingBox(wizard)->isHidden());
        QCOMPARE(InstalledPackages(), before);
        // The warning comes before anything changes: the service ran on.
        QCOMPARE(ServiceWords(), QStringList());
        // The keys reach the wizard again: it is the active window and its
        // focus is on a widget that takes them.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &wizard; }, kWaitMilliseconds));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != nullptr);
        QCOMPARE(focus->window(), &wizard);
        QVERIFY2(focus->isVisible() && focus->isEnabled(), qPrintable(focus->objectName()));

        if (escapeOnWelcome) {
            QTest::keyClick(focus, Qt::Key_Escape);
            QVERIFY(QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds));
        } else {
            QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
            QCOMPARE(wizard.currentPage(), wizard.UninstallComplete);
            QCOMPARE(ResultText(wizard), QString("SID_UNINSTALL_USER_CANCEL\n\n"));
            // Headed by the cancel, not by a step called finished.
            QCOMPARE(wizard.title(wizard.UninstallComplete), QString("SID_GUI_UNINSTALL_STOPPED_TITLE"));
            QCOMPARE(wizard.lblUninstallComplete->text(), QString("SID_UNINSTALL_USER_CANCEL"));
            QVERIFY(wizard.cancelButton()->isHidden());
            QVERIFY(Finish(wizard));  // no reboot question after 120
        }
        QCOMPARE(wizard.Result(), 120);
        QCOMPARE(ServiceWords(), QStringList());
        QCOMPARE(InstalledPackages(), before);
        QVERIFY(KeyExists(kUninstallKey));
        QVERIFY(QFileInfo::exists(TargetHost() + "/VERSION"));
        QVERIFY(PendingOperations().isEmpty());
        QVERIFY(LogText(wizard).contains("SID_UNINSTALL_USER_CANCEL"));
    }

    // The welcome page opens with the keys on Standard, and the style is
    // told to draw that focus before any key was pressed.
    void welcomeShowsItsFocus() {
        QVERIFY(InstallProduct());
        Uninstaller_Impl& wizard = Start();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        QVERIFY(QTest::qWaitFor([&] { return wizard.rbStandard->hasFocus(); }, kWaitMilliseconds));
        QVERIFY(wizard.rbStandard->isChecked());
        QStyleOptionButton option;
        option.initFrom(wizard.rbStandard);
        QVERIFY(option.state & QStyle::State_HasFocus);
        QVERIFY(option.state & QStyle::State_KeyboardFocusChange);
    }

    // A warning turned down, then the other mode: the warning shown again
    // speaks of the mode chosen last (the list stays the same), and the
    // removal follows that mode.
    void warningFollowsTheModeChosenLast() {
        QVERIFY(InstallProduct());
        QVERIFY(InstallPackage("other-app", true));
        Uninstaller_Impl& wizard = Start();
        WarningRecord first;
        AnswerWarnings(wizard, {WarningAnswer::Cancel}, &first);
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(QTest::qWaitFor([&] { return first.shown == 1 && wizard.nextButton()->isEnabled(); },
                                kWaitMilliseconds));
        QVERIFY(ChooseMode(wizard, true));
        WarningRecord second;
        AnswerWarnings(wizard, {WarningAnswer::Continue}, &second);
        QVERIFY(RunToTheEnd(wizard));
        QCOMPARE(second.shown, 1);
        QVERIFY(first.preBox.startsWith("SID_WARNING_OTHER_APPLICATIONS  SID_COMPLETE_UNINSTALL_WARNING2  "));
        QCOMPARE(first.postBox, QString("SID_CONTINUE_OR_CANCEL_UNINSTALL"));
        QCOMPARE(second.preBox, QString("SID_COMPLETE_UNINSTALL_WARNING1  SID_COMPLETE_UNINSTALL_WARNING2  "
                                        "SID_COMPLETE_UNINSTALL_WARNING3"));
        QCOMPARE(second.postBox, QString("SID_GUI_CONTINUE_OR_CANCEL"));
        QCOMPARE(second.list, first.list);
        QCOMPARE(second.list, QString("\nother-app description\n"));
        QCOMPARE(wizard.Result(), 117);
        QVERIFY(!QFileInfo::exists(TargetHost() + "/auth"));  // the complete cleanup ran
        // The service was stopped once, after the warning was accepted.
        QCOMPARE(ServiceWords(), QStringList({"stop", "uninstall"}));
    }

    // The warning answered from the keyboard alone: the first key, and the
    // keys after Tab, do what the button drawn focused (or default) says;
    // only Continue removes anything.
    void warningKeys_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < WarningKeyRows().size(); ++i) QTest::newRow(WarningKeyRows().at(i).name) << i;
    }
    void warningKeys() {
        QFETCH(int, row);
        const WarningKeys& keys = WarningKeyRows().at(row);
        QVERIFY(InstallProduct());
        QVERIFY(InstallPackage("other-app", true));
        const QStringList before = InstalledPackages();
        Uninstaller_Impl& wizard = Start();
        WarningKeysSeen seen;
        bool shown = false;
        OnEachWarning(wizard, 1, [&](MultiPurposeDisplay_Impl* dialog) {
            shown = true;
            TypeWarningKeys(dialog, keys, &seen);
            // Nothing was pressed: the user turns it down with Escape.
            if (dialog->isVisible()) QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        });
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(QTest::qWaitFor([&] { return shown; }, kWaitMilliseconds));
        QVERIFY(seen.firstFocusOnButton);
        const bool go = keys.outcome == WarningOutcome::Continue;
        QCOMPARE(seen.stayedUp, keys.outcome == WarningOutcome::Nothing);
        QCOMPARE(seen.shownBeforeLastKey, keys.outcome == WarningOutcome::Nothing ? QString()
                                          : go                                   ? QString("SID_GUI_CONTINUE")
                                                                                 : QString("SID_GUI_CANCEL"));
        if (go) {
            QVERIFY(WaitForPage(&wizard, "UninstallComplete"));
            QCOMPARE(wizard.Result(), 117);
            QCOMPARE(InstalledPackages(), QStringList());
        } else {
            QVERIFY(QTest::qWaitFor([&] { return wizard.nextButton()->isEnabled(); }, kWaitMilliseconds));
            QCOMPARE(wizard.currentPage(), wizard.UninstallWelcome);
            QCOMPARE(InstalledPackages(), before);
            QCOMPARE(ServiceWords(), QStringList());
        }
    }

    // Starts that fail at construction: the welcome page without the
    // progress page; Next shows the result, Cancel closes at once.
    void failedStarts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("121 no ODXROOT, Next") << 121 << "no root" << false;
        QTest::newRow("121 no service program, Cancel") << 121 << "no service program" << true;
        QTest::newRow("119 no rights, Next") << 119 << "no rights" << false;
        QTest::newRow("118 unreadable package database, Next") << 118 << "unreadable database" << false;
    }
    void failedStarts() {
        QFETCH(int, code);
        QFETCH(QString, machine);
        QFETCH(bool, cancel);
        QVERIFY(InstallProduct());
        if (machine == "no root") {
            QVERIFY(QFile::remove(SystemRoot() + "/drive_c/Windows/zqokivreg.ini"));
        } else if (machine == "no service program") {
            QVERIFY(QFile::remove(TargetHost() + "/zqondarad.exe"));
        } else if (machine == "no rights") {
            QVERIFY(WriteFile(SystemRoot() + "/machine.ini", "[Machine]\nAdministrator=0\n"));
        } else {
            QVERIFY(WriteFile(SystemRoot() + "/drive_c/Windows/zqokiv.db", "<KIVHeaderSet><broken"));
        }
        Uninstaller_Impl& wizard = Start();
        QCOMPARE(wizard.indexOf(wizard.UninstallProgress), -1);
        QCOMPARE(wizard.pageCount(), 2);
        QVERIFY(LogText(wizard).contains("Acquiring target directory from kiv registry;"));
        if (cancel) {
            QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
            QVERIFY(QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds));
        } else {
            QVERIFY(RunToTheEnd(wizard));
            QVERIFY2(ResultText(wizard).startsWith(QString::fromLatin1(InstallResultKey(code)) + "\n\n"),
                     qPrintable(ResultText(wizard)));
            if (code == 118) QVERIFY(ResultText(wizard).contains("SID_KIV_ERR_"));
            QVERIFY(wizard.cancelButton()->isHidden());
            QVERIFY(Finish(wizard));  // asks nothing
        }
        QCOMPARE(wizard.Result(), code);
        QVERIFY(ServiceLog().isEmpty());
    }

    // A removal the package manager fails: 104 with its text, nothing
    // cleaned up, the product's service back, no reboot question.
    void failingRemoval() {
        QVERIFY(InstallProduct());
        // A pipe in place of a file of the first package (odxplugin): the
        // package manager can neither keep it aside nor copy it.
        const QByteArray file = (TargetHost() + "/doc/readme_en.txt").toUtf8();
        QVERIFY(::unlink(file.constData()) == 0);
        QVERIFY(::mkfifo(file.constData(), 0644) == 0);
        const QStringList before = InstalledPackages();
        Uninstaller_Impl& wizard = Start();
        QVERIFY(RunToTheEnd(wizard));
        QCOMPARE(wizard.Result(), 104);
        QVERIFY2(ResultText(wizard).startsWith("SID_INSTALL_ERR_KIV\n\nSID_KIV_ERR_"), qPrintable(ResultText(wizard)));
        QCOMPARE(wizard.title(wizard.UninstallComplete), QString("SID_GUI_UNINSTALL_STOPPED_TITLE"));
        QCOMPARE(wizard.lblUninstallComplete->text(), QString("SID_INSTALL_ERR_KIV"));
        QCOMPARE(InstalledPackages(), before);
        QVERIFY(QFileInfo::exists(TargetHost() + "/VERSION"));
        QVERIFY(QFileInfo::exists(TargetHost() + "/setup_en.loc"));
        QVERIFY(QFileInfo::exists(ProgramGroupHost(wizard)));
        QVERIFY(KeyExists(kUninstallKey));
        QVERIFY(PendingOperations().isEmpty());
        QCOMPARE(ServiceWords(), QStringList({"stop", "uninstall", "install", "start"}));
        QVERIFY(Finish(wizard));
    }

    // An uninstall_packages value longer than 2,047 characters is read
    // whole: the name that crosses that mark is removed like the others.
    void longPackageListIsReadWhole() {
        QVERIFY(InstallProduct());
        QVERIFY(InstallPackage("pkg-x", false));
        const QString iniPath = TargetHost() + "/install.ini";
        QString ini = QString::fromUtf8(ReadFile(iniPath));
        const QRegularExpression line("uninstall_packages=([^\\r\\n]*)");
        const QRegularExpressionMatch found = line.match(ini);
        QVERIFY(found.hasMatch());
        QString value = found.captured(1);
        for (int i = 0; value.size() + 7 < 2040; ++i) value += QString(";g%1").arg(i, 5, 10, QLatin1Char('0'));
        value += ";" + QString(2045 - value.size() - 2, QLatin1Char('x')) + ";";
        QCOMPARE(value.size(), 2045);
        value += "pkg-x";
        ini.replace(found.capturedStart(1), found.capturedLength(1), value);
        QVERIFY(WriteFile(iniPath, ini.toUtf8()));
        Uninstaller_Impl& wizard = Start();
        QVERIFY(ChooseMode(wizard, false));
        QVERIFY(RunToTheEnd(wizard));
        QCOMPARE(wizard.Result(), 117);
        QCOMPARE(InstalledPackages(), QStringList());
        AnswerNextBox(BoxAnswer::Press(1));  // restart later
        QVERIFY(Finish(wizard));
    }

    // A complete uninstall whose target keeps something: the result is what
    // the package database holds (122 only for a package left), and the
    // restart is offered whenever deletions wait for it.
    void incompleteCompleteUninstall_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<int>("result");
        QTest::newRow("a package no one removes") << "package" << 122;
        QTest::newRow("a flagged target directory") << "flagged" << 129;
        QTest::newRow("another application's own file") << "file" << 117;
    }
    void incompleteCompleteUninstall() {
        QFETCH(QString, left);
        QFETCH(int, result);
        QVERIFY(InstallProduct());
        if (left == "package") {
            QVERIFY(InstallPackage("other-lib", false));
        } else if (left == "flagged") {
            QByteArray ini = ReadFile(TargetHost() + "/install.ini");
            QVERIFY(WriteFile(TargetHost() + "/install.ini", ini.replace("[odx]\n", "[odx]\ntargetdir=1\n")));
        } else {
            // The application wrote a file of its own beside its package's.
            QVERIFY(InstallPackage("other-app", true));
            QVERIFY(WriteFile(TargetHost() + "/other/cache.dat", "x"));
        }
        Uninstaller_Impl& wizard = Start();
        QVERIFY(ChooseMode(wizard, true));
        WarningRecord warning;
        if (left == "file") AnswerWarnings(wizard, {WarningAnswer::Continue}, &warning);
        QVERIFY(RunToTheEnd(wizard));
        QCOMPARE(wizard.Result(), result);
        const QString text = ResultText(wizard);
        if (left == "package") {
            QCOMPARE(text, QString("SID_COMPLETE_UNINSTALL_FAILED\n\nSID_GUI_UNINSTALL_KIVDB_NOT_REMOVED\n\n"
                                   "SID_GUI_UNINSTALL_WIN32_KIV_LOG_LOCATION"));
            QCOMPARE(InstalledPackages(), QStringList({"other-lib"}));
            QVERIFY(QFileInfo::exists(TargetHost() + "/auth"));  // uninstall_files untouched
        } else if (left == "flagged") {
            // Every package went: the page says the product was uninstalled,
            // then that its directory stays, under the finished step.
            QCOMPARE(text, QString("SID_UNINSTALL_SUCCESS\n\nSID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR\n\n"));
            QCOMPARE(wizard.title(wizard.UninstallComplete), QString("SID_GUI_UNINSTALL_STEP_3_3"));
            QCOMPARE(wizard.lblUninstallComplete->text(), QString("SID_GUI_UNINSTALL_COMPLETE_HEADER"));
            QVERIFY(LogText(wizard).contains("The installation directory contained items before\n"));
            QVERIFY(QFileInfo::exists(TargetHost()));
            QVERIFY(!KeyExists(kProductKey));
            QVERIFY(!QFileInfo::exists(TargetHost() + "/setup_de.loc"));
        } else {
            QCOMPARE(warning.shown, 1);
            QCOMPARE(InstalledPackages(), QStringList());
            // The package database went with uninstall_files.
            QVERIFY(!QFileInfo::exists(SystemRoot() + "/drive_c/Windows/zqokiv.db"));
            QVERIFY(QFileInfo::exists(TargetHost() + "/other/cache.dat"));
        }
        QVERIFY(!QFileInfo::exists(TargetHost() + "/VERSION"));
        QVERIFY(!KeyExists(kUninstallKey));
        QVERIFY(PendingOperations().contains("\\??\\C:\\ZQ|"));
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(1), &box);
        QVERIFY(Finish(wizard));
        QCOMPARE(box.caption, QString("SID_GUI_UNINSTALL_REBOOT_REQUIRED"));
        QCOMPARE(box.text, QString("SID_REBOOT_NOW1"));
    }

    // A shortcut of the program group that cannot be deleted (a directory
    // of the user's stands at its name): the product's records stay, which
    // lead a later uninstall back to finish, and the page says the run
    // stopped (119), in either mode.
    void shortcutThatStays_data() {
        QTest::addColumn<bool>("complete");
        QTest::newRow("standard") << false;
        QTest::newRow("complete") << true;
    }
    void shortcutThatStays() {
        QFETCH(bool, complete);
        QVERIFY(InstallProduct());
        Uninstaller_Impl& wizard = Start();
        const QString group = ProgramGroupHost(wizard);
        QStringList links = QDir(group).entryList({"*.lnk"}, QDir::Files);
        QVERIFY(!links.isEmpty());
        const QString link = group + "/" + links.first();
        QVERIFY(QFile::remove(link));
        QVERIFY(QDir().mkpath(link));
        QVERIFY(WriteFile(link + "/mine.txt", "the user's"));
        QVERIFY(ChooseMode(wizard, complete));
        QVERIFY(RunToTheEnd(wizard));
        QCOMPARE(wizard.Result(), 119);
        // The cause is what stands at the shortcut's name, not the registry.
        QVERIFY2(ResultText(wizard).startsWith("SID_CAUSE_NOT_REMOVED: SID_CAUSE_DIRECTORY_IN_WAY; "
                                               "SID_CAUSE_UNINSTALL_NEXT_RUN"),
                 qPrintable(ResultText(wizard)));
        QCOMPARE(wizard.title(wizard.UninstallComplete), QString("SID_GUI_UNINSTALL_STOPPED_TITLE"));
        QCOMPARE(InstalledPackages(), QStringList());
        QVERIFY(KeyExists(kProductKey));
        QVERIFY(KeyExists(kUninstallKey));
        QCOMPARE(ReadFile(link + "/mine.txt"), QByteArray("the user's"));
        QVERIFY(Finish(wizard));
    }

    // Reboot now: the request is recorded; a machine that refuses it shows
    // the box that says so. Later records nothing.
    void rebootAnswers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("now") << 0 << true;
        QTest::newRow("now, refused") << 0 << false;
        QTest::newRow("Escape") << -1 << true;
    }
    void rebootAnswers() {
        QFETCH(int, answer);
        QFETCH(bool, allowed);
        QVERIFY(InstallProduct());
        if (!allowed) QVERIFY(WriteFile(SystemRoot() + "/machine.ini", "[Machine]\nRebootAllowed=0\n"));
        Uninstaller_Impl& wizard = Start();
        QVERIFY(RunToTheEnd(wizard));
        QCOMPARE(wizard.Result(), 117);
        AnswerNextBox(answer < 0 ? BoxAnswer::Escape() : BoxAnswer::Press(answer));
        BoxRecord refused;
        if (!allowed) AnswerNextBox(BoxAnswer::Press(0), &refused);
        QVERIFY(Finish(wizard));
        QCOMPARE(QFileInfo::exists(QString::fromStdString(zqplat::RebootRequestPath())), answer == 0 && allowed);
        QCOMPARE(refused.seen, !allowed);
        if (!allowed) {
            QCOMPARE(refused.caption, QString("SID_GUI_UNINSTALL_UNABLE_TO_REBOOT"));
            QCOMPARE(refused.text, QString("SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL"));
            QCOMPARE(refused.buttons, QStringList({"SID_GUI_OK"}));
        }
    }

    // Escape and the window's close are refused while the removal runs.
    void escapeWhileRemoving() {
        QVERIFY(InstallProduct());
        Uninstaller_Impl& wizard = Start();
        HoldWorkers();
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "UninstallProgress"));
        QVERIFY(!wizard.backButton()->isEnabled());
        QVERIFY(!wizard.nextButton()->isEnabled());
        QVERIFY(wizard.cancelButton()->isHidden());
        PressEscape(&wizard);
        CloseWindow(&wizard);
        QApplication::processEvents();
        QVERIFY(wizard.isVisible());
        QCOMPARE(wizard.currentPage(), wizard.UninstallProgress);
        ReleaseWorkers();
        QVERIFY(WaitForPage(&wizard, "UninstallComplete"));
        QCOMPARE(wizard.Result(), 117);
        QCOMPARE(InstalledPackages(), QStringList());
    }

    // No worker thread: 118, nothing removed, the service back.
    void workerThatCannotStart() {
        QVERIFY(InstallProduct());
        SetWorkerStartFunction(FailingStart);
        const QStringList before = InstalledPackages();
        Uninstaller_Impl& wizard = Start();
        QVERIFY(RunToTheEnd(wizard));
        QCOMPARE(wizard.Result(), 118);
        QCOMPARE(ResultText(wizard), QString("SID_UNINSTALL_FAILURE\n\n"));
        QCOMPARE(InstalledPackages(), before);
        QVERIFY(KeyExists(kUninstallKey));
        QCOMPARE(ServiceWords(), QStringList({"stop", "uninstall", "install", "start"}));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(Finish(wizard));
    }

    // The wizard going while its worker removes waits for the worker.
    void destroyingTheWizardWaitsForItsWorker() {
        QVERIFY(InstallProduct());
        Uninstaller_Impl& wizard = Start();
        HoldWorkers();
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "UninstallProgress"));
        ReleaseWorkers();
        wizard_.reset();
        QCOMPARE(InstalledPackages(), QStringList());
    }

    // The removal worker on its own: names in order, a name the package
    // manager does not know skipped and not counted, the first failing
    // removal ends the list; the done flag and the status text.
    void removalWorker_data() {
        QTest::addColumn<QString>("names");
        QTest::addColumn<bool>("breakFirst");
        QTest::addColumn<bool>("lockHeld");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("remaining");
        QTest::addColumn<QString>("status");
        QTest::newRow("all removed") << "pkg-a;pkg-b" << false << false << false << QStringList() << 0
                                     << "SID_UNINSTALLING pkg-b description";
        QTest::newRow("unknown names skipped and not counted")
            << "gone-1;pkg-a;gone-2" << false << false << false << QStringList({"pkg-b"}) << 1
            << "SID_UNINSTALLING pkg-a description";
        QTest::newRow("the first failing removal ends the list")
            << "pkg-a;pkg-b" << true << false << true << QStringList({"pkg-a", "pkg-b"}) << 1
            << "SID_UNINSTALLING pkg-a description";
        QTest::newRow("empty names skipped and not counted")
            << ";pkg-a;" << false << false << false << QStringList({"pkg-b"}) << 1
            << "SID_UNINSTALLING pkg-a description";
        QTest::newRow("no names") << "" << false << false << false << QStringList({"pkg-a", "pkg-b"}) << 0
                                  << "SID_UNINSTALLING";
        // A busy package manager is no "not installed": the list ends failed.
        QTest::newRow("the lock held by another process ends the list")
            << "pkg-a;pkg-b" << false << true << true << QStringList({"pkg-a", "pkg-b"}) << 1 << "SID_UNINSTALLING";
    }
    void removalWorker() {
        QFETCH(QString, names);
        QFETCH(bool, breakFirst);
        QFETCH(bool, lockHeld);
        QFETCH(bool, failed);
        QFETCH(QStringList, left);
        QFETCH(int, remaining);
        QFETCH(QString, status);
        QCOMPARE(KIV::SetRegistryValue("ODXROOT", CCString("C:\\Pk")), 0);
        QVERIFY(InstallPackage("pkg-a", false));
        QVERIFY(InstallPackage("pkg-b", false));
        if (breakFirst) {
            const QByteArray file = (SystemRoot() + "/drive_c/Pk/examples/pkg-a.txt").toUtf8();
            QVERIFY(::unlink(file.constData()) == 0);
            QVERIFY(::mkfifo(file.constData(), 0644) == 0);
        }
        // Another process holds the package manager's lock until the pipe
        // closes.
        pid_t holder = -1;
        int release[2] = {-1, -1};
        if (lockHeld) {
            int held[2];
            QCOMPARE(::pipe(held), 0);
            QCOMPARE(::pipe(release), 0);
            holder = ::fork();
            QVERIFY(holder >= 0);
            if (holder == 0) {
                char byte = KIV::AcquireLock() == 0 ? 'L' : 'E';
                if (::write(held[1], &byte, 1) != 1) ::_exit(2);
                ::close(release[1]);
                while (::read(release[0], &byte, 1) > 0) {
                }
                ::_exit(0);
            }
            ::close(held[1]);
            ::close(release[0]);
            char byte = 0;
            QCOMPARE(::read(held[0], &byte, 1), ssize_t(1));
            ::close(held[0]);
            QCOMPARE(byte, 'L');
            KIV::SetLockWait(0);
        }
        const auto releaseLock = [&] {
            if (holder <= 0) return;
            ::close(release[1]);
            int exitStatus = 0;
            ::waitpid(holder, &exitStatus, 0);
            holder = -1;
            KIV::SetLockWait(KIV::DEFAULT_LOCK_WAIT_MS);
        };
        QProgressBar bar;
        QLabel label("SID_UNINSTALLING");
        GuiProgressProxy proxy(&bar);
        std::atomic<bool> done{false};
        // The run whose removal step the worker takes.
        Installation run;
        RemoveThreadArgs args;
        args.ptrRun = &run;
        args.ptrProgress = &proxy;
        args.ptrStatusLabel = &label;
        args.qsStatusText = label.text();
        args.ptrDone = &done;
        args.ccdslPackageNames.Split(names.toUtf8().constData(), ";");
        CCHandle thread = nullptr;
        QCOMPARE(CCStartThread(&thread, &UninstallThread, &args), 0);
        QVERIFY(QTest::qWaitFor([&] { return done.load(std::memory_order_acquire); }, kWaitMilliseconds));
        uint32_t code = 0;
        QCOMPARE(CCJoinThread(&code, thread), 0);
        releaseLock();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(code != 0, failed);
        if (lockHeld) QCOMPARE(int(code), int(KIV_ERR_BUSY));
        QCOMPARE(InstalledPackages(), left);
        QCOMPARE(args.iRemaining.load(), remaining);
        QCOMPARE(label.text(), status);
        QCOMPARE(bar.value(), names.isEmpty() || lockHeld ? 0 : 100);
    }

    // main runs the uninstall wizard for -r without a front-end option and
    // exits with 0 after 117, else with the wizard's result.
    void mainChoosesTheUninstallWizard_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("status");
        QTest::newRow("117") << 117 << 0;
        QTest::newRow("120") << 120 << 120;
    }
    void mainChoosesTheUninstallWizard() {
        QFETCH(int, result);
        QFETCH(int, status);
        static int s_result = 0;
        static bool s_uninstallRan = false;
        s_result = result;
        s_uninstallRan = false;
        const GraphicalInstall install = [](CommandLine*, int, char**,
                                            const std::function<void(Installation&, int)>&) { return false; };
        const GraphicalInstall uninstall = [](CommandLine* commandLine, int, char**,
                                              const std::function<void(Installation&, int)>& finished) {
            s_uninstallRan = true;
            Installation run(commandLine);
            finished(run, s_result);
            return true;
        };
        // main refuses a program directory without its whole English texts.
        QVERIFY(WriteFile(TargetHost() + "/setup_en.loc", ReadFile(ZQ_SOURCE_DIR "/data/setup_en.loc")));
        std::string program = "setup.exe";
        std::string option = "-r";
        char* argv[] = {program.data(), option.data(), nullptr};
        QCOMPARE(SetupMain(2, argv, install, uninstall), status);
        QVERIFY(s_uninstallRan);
    }
};

ZQ_WIZARD_TEST_MAIN(UninstallWizardTest)
#include "uninstallwizard_test.moc"
