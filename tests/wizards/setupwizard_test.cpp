// The install wizard driven in-process over a copy of the sample medium, in
// a language whose texts are their own keys (setup_fi.loc made from the
// English file), so that every widget and box shows which key it took.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/cclibrary.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "setup/commandline.h"
#include "setup/installation.h"
#include "tests/wizards/support/setupwizardfixture.h"
#include "wizards/directorydialog.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/setupimpl.h"
#include "wizards/workerstart.h"

using namespace wizardtest;

// QtTest keeps table cells as QVariant, so BoxAnswer has to be a known metatype before
// addColumn<BoxAnswer>() and QFETCH in questionDismissedMeansNo can use it. The macro specialises
// a Qt template and must therefore stand at global scope, outside both the anonymous namespace and
// wizardtest, and ahead of the first use.
Q_DECLARE_METATYPE(wizardtest::BoxAnswer)

namespace {

// The settings page's labels whose enabled state differs from their field's.
QStringList LabelsUnlikeTheirFields(Setup_Impl& wizard) {
    // The fields are line edits and one combo box. Holding them as QWidget* lets a single loop
    // compare all five pairs. A label added to the settings page is covered only when its pair is
    // entered here.
    const std::pair<QWidget*, QWidget*> pairs[] = {{wizard.lblMachineName, wizard.leMachineName},
                                                   {wizard.lblPortNumber, wizard.lePortNumber},
                                                   {wizard.lblSSLPort, wizard.leSSLPort},
                                                   {wizard.lblTargetDir, wizard.leTargetDir},
                                                   {wizard.lblProgramGroup, wizard.cbProgramGroups}};
    QStringList unlike;
    for (const auto& [label, field] : pairs) {
        // isEnabled() is the effective state, which a disabled parent clears as well, so the
        // comparison is about what the user sees and not about which widget was switched off by
        // name.
        if (label->isEnabled() != field->isEnabled()) unlike << label->objectName();
    }
    // An empty list means that each label agrees with its field. The callers compare with
    // QStringList() and not with a bool, so that a failure prints the names of the labels that
    // differ.
    return unlike;
}

}  // namespace

// QtTest runs the private slots in the order they are declared, once for each row of the matching
// _data slot, with cleanup() after each run. QObject must stay the first base, because moc
// requires it. A case usually prepares the medium, changes the machine or the previous
// installation, then calls Start() and drives the pages. Anything the start-up checks read has to
// be in place before Start().
class SetupWizardTest : public QObject, public SetupWizardFixture {
    Q_OBJECT

private slots:
    // The foundation's services, as setup.exe starts them.
    void initTestCase() { QCOMPARE(CCLibraryStart(), 1); }
    // Runs once after the last case and balances the CCLibraryStart() of initTestCase(), so the
    // foundation's services stay up across all cases.
    void cleanupTestCase() { CCLibraryStop(); }
    // QVERIFY and QCOMPARE leave a slot at the first failure, so nothing placed at the end of a
    // test body is certain to run. Whatever a case leaves behind is therefore undone here, where
    // QtTest comes after a failed row too.
    void cleanup() {
        ResetWizard();
        // The port probe and the worker start function are set through static or free functions,
        // so they would outlast the wizard of the case that set them. A probe left behind, such as
        // the one that calls each port taken, would decide the port checks of later cases.
        Installation::SetPortProbeForTests(nullptr);
        SetWorkerStartFunction(nullptr);
    }

    // A new installation to the summary: the licence switch, the password
    // checks, the titles of every page and the summary's lines.
    void newInstallToTheSummary() {
        // The medium has to be ready before Start(), because the wizard reads its texts, licence
        // and package list from there. The wizard comes back as a reference: the fixture keeps it,
        // and cleanup() lets it go through ResetWizard().
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        // Seven pages but titles that count to six: Welcome carries no step, and the licence,
        // passwords, settings, summary, progress and result pages are steps 1 to 6.
        QCOMPARE(wizard.pageCount(), 7);
        QCOMPARE(wizard.windowTitle(), QString("SID_PROGRAM_SETUP"));
        QVERIFY(wizard.helpButton()->isHidden());
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "License"));
        QCOMPARE(Title(wizard, wizard.License), QString("SID_NEW_STEP_1_6"));
        // The file on the medium may have CRLF line ends, while a QPlainTextEdit gives its text
        // back with plain newlines. The file's bytes are brought to that form before they are
        // compared with the widget's text as UTF-8.
        QCOMPARE(wizard.mleLicense->toPlainText().toUtf8(),
                 ReadFile(MediumDir() + "/license_fi.txt").replace("\r\n", "\n"));
        QVERIFY(wizard.mleLicense->isReadOnly());
        QVERIFY(!wizard.nextButton()->isEnabled());
        // Yes, No and Yes again show that Next follows the current choice in both directions. A
        // button that was enabled by the first Yes and then stayed so would fail at the second
        // step.
        QVERIFY(Check(&wizard, "rbLicenseYes"));
        QVERIFY(wizard.nextButton()->isEnabled());
        QVERIFY(Check(&wizard, "rbLicenseNo"));
        QVERIFY(!wizard.nextButton()->isEnabled());
        QVERIFY(Check(&wizard, "rbLicenseYes"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
        QCOMPARE(Title(wizard, wizard.AdminPasswd), QString("SID_NEW_STEP_2_6"));
        QCOMPARE(wizard.lblAdminRequire->text(), QString("SID_GUI_ADMIN_PASSWD_REQUIRE"));
        QVERIFY(wizard.leUserPasswd->isHidden());
        QCOMPARE(wizard.leAdminPasswd->echoMode(), QLineEdit::Password);

        // Mismatched: the pair is cleared and the page stays.
        BoxRecord mismatch;
        // The answer is armed before the click that brings up the box. The number given to Press
        // is the button's index in the order shown, and the record is filled with what the box
        // displayed, so it may be read only after WaitForBoxesAnswered().
        AnswerNextBox(BoxAnswer::Press(0), &mismatch);
        QVERIFY(Type(&wizard, "leAdminPasswd", "one"));
        QVERIFY(Type(&wizard, "leAdminConfirm", "two"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(mismatch.caption, QString("SID_PASSWORD_NOT_MATCH"));
        QCOMPARE(mismatch.text, QString("Admin: SID_PASSWORD_NOT_MATCH\n"));
        QCOMPARE(mismatch.icon, QMessageBox::Warning);
        // The refused pair has been emptied, and the next part relies on that: the following click
        // on Next meets two blank fields without anything being typed, which is what raises the
        // blank password question.
        QVERIFY(wizard.leAdminPasswd->text().isEmpty());
        QCOMPARE(wizard.currentPage(), wizard.AdminPasswd);

        // Blank: No stays, Yes goes on.
        BoxRecord blank;
        // Index 1 is No, as the list of buttons checked below shows: SID_GUI_YES is 0 and
        // SID_GUI_NO is 1.
        AnswerNextBox(BoxAnswer::Press(1), &blank);
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(blank.caption, QString("SID_ARE_YOU_SURE"));
        QCOMPARE(blank.text, QString("SID_USE_BLANK_PASSWD"));
        QCOMPARE(blank.buttons, QStringList({"SID_GUI_YES", "SID_GUI_NO"}));
        QCOMPARE(wizard.currentPage(), wizard.AdminPasswd);
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallSettings"));
        QCOMPARE(Title(wizard, wizard.InstallSettings), QString("SID_NEW_STEP_3_6"));
        QCOMPARE(wizard.lePortNumber->text(), QString("8000"));
        QCOMPARE(wizard.leSSLPort->text(), QString("8443"));
        QCOMPARE(LabelsUnlikeTheirFields(wizard), QStringList());

        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        // Looked at before Next is pressed, so that the directory found on the summary page is
        // known to come from leaving the settings page and not from typing the path or from an
        // earlier step.
        QVERIFY(!QFileInfo::exists(TargetHost()));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QVERIFY2(QFileInfo(TargetHost()).isDir(), "a missing target is made when its page is left");
        QCOMPARE(Title(wizard, wizard.InstallSummary), QString("SID_NEW_STEP_4_6"));
        const QString summary = wizard.mleSummary->toPlainText();
        // The three lines are matched as one string, which also fixes their order, the leading tab
        // and the empty line between them. The computer name depends on the machine the test runs
        // on, so only its key is checked below.
        QVERIFY2(summary.contains("\tSID_PORT_NUMBER 8000\n\n\tSID_SSL_PORT_NUMBER 8443\n\n\tSID_INSTALL_DIR C:\\ZQ\n\n"),
                 qPrintable(summary));
        QVERIFY(summary.startsWith("\tSID_COMPUTER_NAME "));
        QVERIFY(wizard.mleSummary->isReadOnly());
        // The titles of pages not yet reached can be read already, so the progress and result
        // pages are checked without starting an install. The case ends on the summary with the
        // result still at 100, the value before a failure or a cancel.
        QCOMPARE(Title(wizard, wizard.InstallProgress), QString("SID_NEW_STEP_5_6"));
        QCOMPARE(Title(wizard, wizard.InstallComplete), QString("SID_NEW_STEP_6_6"));
        QCOMPARE(wizard.Result(), 100);
    }

    // Every yes/no question of the pages: Escape and the close button mean
    // No, so the page stays and nothing the question guards is taken (least
    // of all a blank password).
    void questionDismissedMeansNo_data() {
        QTest::addColumn<QString>("question");
        QTest::addColumn<BoxAnswer>("answer");
        // Four questions with two ways of dismissing each give eight rows. The row name carries
        // both, so that a failure tells which box took which way out for a Yes.
        const QStringList questions{"SID_ARE_YOU_SURE", "SID_PORT_WELL_KNOWN_TITLE", "SID_DIR_NOT_EMPTY_TITLE",
                                    "SID_GUI_INSTALL_GROUP_EXISTS"};
        for (const QString& question : questions) {
            QTest::addRow("%s, Escape", qPrintable(question)) << question << BoxAnswer::Escape();
            QTest::addRow("%s, closed", qPrintable(question)) << question << BoxAnswer::Close();
        }
    }
    void questionDismissedMeansNo() {
        QFETCH(QString, question);
        QFETCH(BoxAnswer, answer);
        QVERIFY(PrepareMedium());
        // With each port reported free, port 80 gets past the availability check and reaches the
        // question about well-known ports. It also keeps ports that happen to be in use on the
        // test machine from raising a box of their own in the other rows.
        Installation::SetPortProbeForTests([](int) { return true; });
        // The file makes the target exist and be non-empty. It is written for this question only,
        // since in the other rows a second box would come up that has no answer armed.
        if (question == "SID_DIR_NOT_EMPTY_TITLE") QVERIFY(WriteFile(TargetHost() + "/mine.txt", "mine"));
        Setup_Impl& wizard = Start();
        // The blank password question belongs to the password page, so that row stops there with
        // nothing typed. The other three belong to the settings page and need a target directory
        // as well, which keeps the outcome independent of the default one.
        if (question == "SID_ARE_YOU_SURE") {
            QVERIFY(PassLicense(wizard));
            QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
        } else {
            QVERIFY(ToSettings(wizard));
            QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        }
        if (question == "SID_PORT_WELL_KNOWN_TITLE") QVERIFY(Type(&wizard, "lePortNumber", "80"));
        if (question == "SID_GUI_INSTALL_GROUP_EXISTS") {
            // A program group exists when its folder does. The folder's parent is read from the
            // registry through the wizard's own reader in drive form, and ToHostPath turns it into
            // the directory that is made on the host.
            char programs[2048];
            QVERIFY(wizard.ReadRegistryString(HKEY_LOCAL_MACHINE,
                                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                              "Common Programs", programs, sizeof programs));
            QVERIFY(QDir().mkpath(QString::fromStdString(zqplat::ToHostPath(std::string(programs) + "\\Tools"))));
            wizard.cbProgramGroups->setEditText("Tools");
        }
        QWidget* const page = question == "SID_ARE_YOU_SURE" ? wizard.AdminPasswd : wizard.InstallSettings;
        BoxRecord box;
        AnswerNextBox(answer, &box);
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.caption, question);
        QCOMPARE(box.buttons.size(), 2);
        QCOMPARE(wizard.currentPage(), page);
        QCOMPARE(wizard.Result(), 100);
        // The flag is what a Yes to the non-empty directory question would have set. The port on
        // the next line is the same kind of check: 80 is still in the field, but GetPort() keeps
        // 8000 until the question is answered with Yes.
        QVERIFY(!wizard.IsTargetDirFlagged());
        if (question == "SID_PORT_WELL_KNOWN_TITLE") QCOMPARE(wizard.GetPort(), 8000);
        // Asked again, Yes goes on: the refusal was the answer, not a state.
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForBoxesAnswered());
        // One answer was armed, so this also shows that no further question stands between the Yes
        // and the next page.
        QVERIFY(WaitForPage(&wizard, question == "SID_ARE_YOU_SURE" ? "InstallSettings" : "InstallSummary"));
    }

    // The port fields: every refusal keeps the page and says why.
    void portChecks_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allPortsFree");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<int>("portAfter");
        const QString bad = "SID_GUI_INSTALL_BAD_PORT_NUM";
        // The letters, zero and 65536 rows lie just outside what a port can be, which is 1 to
        // 65535. In each row portAfter is the web port the wizard holds after the refusal, in the
        // SSL rows too, and it stays at the default 8000.
        QTest::newRow("letters") << "lePortNumber" << "http" << false << bad
                                 << "SID_PORT_OUT_OF_RANGE  SID_PORT_RANGE" << 8000;
        QTest::newRow("zero") << "lePortNumber" << "0" << false << bad << "SID_PORT_OUT_OF_RANGE  SID_PORT_RANGE"
                              << 8000;
        QTest::newRow("65536") << "lePortNumber" << "65536" << false << bad
                               << "SID_PORT_OUT_OF_RANGE  SID_PORT_RANGE" << 8000;
        // An empty SSL field is refused with the general range text, while a number that is too
        // large, as in the next row, names the SSL range. The two rows keep these texts apart.
        QTest::newRow("empty ssl") << "leSSLPort" << "" << false << bad << "SID_PORT_OUT_OF_RANGE  SID_PORT_RANGE"
                                   << 8000;
        QTest::newRow("ssl out of range") << "leSSLPort" << "70000" << false << bad
                                          << "SID_PORT_OUT_OF_RANGE  SID_SSL_RANGE" << 8000;
        // 8000 is the default web port, which this row leaves untouched, so typing it into the SSL
        // field makes the two equal. The box uses the title for a port in use but gives its own
        // reason.
        QTest::newRow("ssl equals web") << "leSSLPort" << "8000" << false << "SID_PORT_IN_USE_TITLE"
                                        << "SID_PORT_SAME_AS_HTTP" << 8000;
        // The one row that fakes the probe. Without it the outcome for port 80 would depend on the
        // rights and the servers of the test machine, and the box could be a different one.
        QTest::newRow("80 answered No") << "lePortNumber" << "80" << true << "SID_PORT_WELL_KNOWN_TITLE"
                                        << "SID_PORT_WELL_KNOWN" << 8000;
        // The word "bound" is not typed: portChecks() replaces it with the number of a port it
        // holds open itself. That number is known only at run time, so no fixed value can be given
        // for portAfter and -1 leaves that check out.
        QTest::newRow("bound port") << "lePortNumber" << "bound" << false << "SID_PORT_IN_USE_TITLE"
                                    << "SID_PORT_IN_USE" << -1;
    }
    void portChecks() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, allPortsFree);
        QFETCH(QString, caption);
        QFETCH(QString, boxText);
        QFETCH(int, portAfter);
        QVERIFY(PrepareMedium());
        if (allPortsFree) Installation::SetPortProbeForTests([](int) { return true; });
        // Declared outside the if so that it lives to the end of the case. The port has to stay
        // taken while the wizard probes it, and this row runs with the real probe.
        BoundPort holder;
        if (text == "bound") {
            QVERIFY(holder.port() > 0);
            text = QString::number(holder.port());
        }
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        QVERIFY(Type(&wizard, field, text));
        BoxRecord box;
        // The well-known port question has Yes at 0 and No at 1, so 1 is pressed there to refuse.
        // The other rows press the first button of a box that only reports.
        AnswerNextBox(BoxAnswer::Press(caption == "SID_PORT_WELL_KNOWN_TITLE" ? 1 : 0), &box);  // No where asked
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.caption, caption);
        QCOMPARE(box.text, boxText);
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
        QCOMPARE(wizard.Result(), 100);
        if (portAfter > 0) QCOMPARE(wizard.GetPort(), portAfter);
        auto* refused = wizard.findChild<QLineEdit*>(field);
        // The refused text stays in the field as it was typed, neither emptied nor put back to the
        // last good value, so the user can correct it.
        QCOMPARE(refused->text(), text);
        // The refused field takes the keys, its text selected for typing over.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == refused; }, kWaitMilliseconds));
        QVERIFY(QTest::qWaitFor([&] { return refused->selectedText() == text; }, kWaitMilliseconds));
    }

    // The web port in use again on a new installation: the second probe
    // comes after the service of the directory the package manager's root
    // names was stopped; a program in the new target is no service of this
    // run's and is left alone.
    void portInUseStopsOnlyThePreviousService_data() {
        QTest::addColumn<bool>("forcedRoot");
        QTest::newRow("new target with a program in it: nothing stopped") << false;
        QTest::newRow("package-manager root: its service stopped") << true;
    }
    void portInUseStopsOnlyThePreviousService() {
        QFETCH(bool, forcedRoot);
        QVERIFY(PrepareMedium());
        const QString calls = SystemRoot() + "/calls.log";
        // The service program is a shell script that appends a line with its working directory, a
        // bar and its arguments to calls.log. A stop run in the target directory is logged as that
        // directory followed by "|stop", so counting "|stop" counts stop calls whatever the
        // directory is named.
        const QByteArray service = "#!/bin/sh\necho \"$(pwd)|$*\" >> '" + calls.toUtf8() + "'\n";
        // Without a forced root the program is put where the wizard's default target points. The
        // case types no directory, so the default is what gets checked when Next is pressed.
        const QString directory = forcedRoot ? TargetHost() : SystemRoot() + "/drive_c/Program Files/ZQ Ondara";
        QVERIFY(WriteFile(directory + "/zqondarad.exe", service));
        // The script needs the execute bit to be started at all. Without it the log would stay
        // empty and the forced row would fail for the wrong reason.
        QVERIFY(QFile::setPermissions(directory + "/zqondarad.exe",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Set before Start(), because the start-up checks read the package manager's root. Set
        // later, it would not count as forced for this run.
        if (forcedRoot) QVERIFY(KIV::SetRegistryValue("ODXROOT", CCString("C:\\ZQ")) == 0);
        // Port 8000 is reported as taken at each probe, even after the service was stopped, so the
        // second probe fails too and the box has to appear. All other ports count as free.
        Installation::SetPortProbeForTests([](int port) { return port != 8000; });
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QCOMPARE(wizard.lePortNumber->text(), QString("8000"));
        // A forced root's service is stopped once by the start-up checks already. Only the stops
        // added by the settings page matter here, so the count so far is kept and the comparison
        // below expects one more for the forced root and none otherwise.
        const int stopsBefore = ReadFile(calls).count("|stop");
        BoxRecord box;
        // Answers are used in the order they are armed, so the record belongs to the first box,
        // the one about the port. In the row with a new target the question about the non-empty
        // directory follows it and is answered with No, which keeps the page.
        AnswerNextBox(BoxAnswer::Press(0), &box);
        if (!forcedRoot) AnswerNextBox(BoxAnswer::Press(1));  // the directory is not empty: No
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.caption, QString("SID_PORT_IN_USE_TITLE"));
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
        const QByteArray log = ReadFile(calls);
        QVERIFY2(log.count("|stop") == stopsBefore + (forcedRoot ? 1 : 0), log.constData());
    }

    // A check that finds no free port ends the run on the result page;
    // nothing was changed, so nothing is rolled back.
    void settingsThatEndTheRun() {
        const int code = 115;
        const QString caption = "SID_NO_PORT_TITLE";
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        // Set only once the settings page is showing, so the steps before it run with the real
        // probe. From here on no port is free, neither the one typed nor any the wizard might
        // offer in its place, and that is what ends the run.
        Installation::SetPortProbeForTests([](int) { return false; });
        QVERIFY(Type(&wizard, "lePortNumber", "8080"));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(0), &box);
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(box.caption, caption);
        QCOMPARE(wizard.Result(), code);
        QVERIFY(wizard.mleInstallComplete->toPlainText().startsWith(QString::fromLatin1(InstallResultKey(code))));
        // With Back and Cancel gone, Finish is the one way on from the result page. The run has
        // its result and cannot return to the settings.
        QVERIFY(wizard.backButton()->isHidden());
        QVERIFY(wizard.cancelButton()->isHidden());
        // The port is checked before the target directory is made, so a run that ends here leaves
        // no directory behind.
        QVERIFY(!QFileInfo::exists(TargetHost()));
        QVERIFY(ClickButton(&wizard, ShellRole::Finish));
    }

    // A mistyped drive is asked again, as every other refused target: the
    // box names it, the page stays with the field selected, no result is
    // set and nothing is made; the directory typed next goes on.
    void aMistypedDriveIsAskedAgain_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");  // of the box: the engine's cause
        QTest::newRow("a drive that does not exist") << "Q:\\ZQ" << "SID_INVALID_TARGET_DRIVE";
        // The same missing drive in another spelling. The field must still show exactly "q:/ZQ/"
        // afterwards, because the selection is compared with the text as typed and not with a
        // normalised form.
        QTest::newRow("in lower case, with slashes") << "q:/ZQ/" << "SID_INVALID_TARGET_DRIVE";
        QTest::newRow("a drive root") << "C:\\" << "SID_TARGET_IS_DRIVE_ROOT";
    }
    void aMistypedDriveIsAskedAgain() {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        // Taken after the way to the settings page, so that whatever the start-up itself creates
        // is already in the list. The list covers the top level of the system root only, where a
        // directory made for an unknown drive would show up.
        const QStringList before = QDir(SystemRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(Type(&wizard, "leTargetDir", typed));
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(0), &box);
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.caption, QString("SID_INVALID_TARGET_DRIVE_TITLE"));
        QCOMPARE(box.text, text);
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
        QCOMPARE(wizard.Result(), 100);
        // Cancel is still on offer, which tells this refusal from the ones that end the run on the
        // result page and hide the button.
        QVERIFY(!wizard.cancelButton()->isHidden());
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == wizard.leTargetDir; }, kWaitMilliseconds));
        QVERIFY(QTest::qWaitFor([&] { return wizard.leTargetDir->selectedText() == typed; }, kWaitMilliseconds));
        QCOMPARE(QDir(SystemRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // The second attempt arms no box: a valid directory has to go on without a question and
        // replace the refused one in GetTargetDirectory().
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QCOMPARE(QString::fromUtf8(wizard.GetTargetDirectory()), QString("C:\\ZQ"));
    }

    // A target directory that cannot be made keeps the page: the box says
    // why, the field is selected, nothing is made, and another directory
    // then goes on.
    void targetThatCannotBeMade_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");  // of the box
        // In the file rows C:\ZQ itself is a plain file, so the target can neither be that path
        // nor lie below it. The read-only row fails through the rights of the parent directory.
        // All three give the same text, while the reserved name below adds its cause.
        QTest::newRow("a file") << "C:\\ZQ" << "SID_INSTALL_FAIL_TARGETDIR";
        QTest::newRow("below a file") << "C:\\ZQ\\Sub" << "SID_INSTALL_FAIL_TARGETDIR";
        QTest::newRow("a read-only parent") << "C:\\ro\\ZQ" << "SID_INSTALL_FAIL_TARGETDIR";
        // Why, in the run's language.
        QTest::newRow("a part Windows cannot take") << "C:\\ZQ\\bad|name"
                                                    << "SID_INSTALL_FAIL_TARGETDIR SID_TARGETDIR_PART_RESERVED";
    }
    void targetThatCannotBeMade() {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QVERIFY(PrepareMedium());
        if (typed.startsWith("C:\\ro")) {
            // Permission bits do not hold root back, so the directory would be made after all and
            // the row would fail. It is skipped in that case instead of being reported as an
            // error.
            if (geteuid() == 0) QSKIP("root writes into a read-only directory");
            QVERIFY(QDir().mkpath(SystemRoot() + "/drive_c/ro"));
            // Read and execute without write: the parent can be entered and listed, but nothing
            // can be created in it.
            QVERIFY(QFile::setPermissions(SystemRoot() + "/drive_c/ro", QFile::ReadOwner | QFile::ExeOwner));
        } else {
            QVERIFY(WriteFile(TargetHost(), "a file"));
        }
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        const QStringList before = QDir(SystemRoot() + "/drive_c").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(Type(&wizard, "leTargetDir", typed));
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(0), &box);
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.caption, QString("SID_GUI_WARNING_TITLE"));
        QCOMPARE(box.text, text);
        QCOMPARE(box.buttons, QStringList({"SID_GUI_OK"}));
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
        QCOMPARE(wizard.Result(), 100);
        // Asks the wizard for its own focus widget, which is remembered for the window even when
        // the window is not active, so no wait is needed here.
        QCOMPARE(wizard.focusWidget(), static_cast<QWidget*>(wizard.leTargetDir));
        QCOMPARE(wizard.leTargetDir->selectedText(), typed);
        QCOMPARE(QDir(SystemRoot() + "/drive_c").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // The file in the way must keep its contents. The list of names compared above would not
        // notice a file that was emptied or replaced under the same name.
        if (!typed.startsWith("C:\\ro")) QCOMPARE(ReadFile(TargetHost()), QByteArray("a file"));
        // The refusal must not stick to the page: another directory typed into the same field is
        // made and accepted without a further box.
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\Other"));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QVERIFY(QFileInfo(SystemRoot() + "/drive_c/Other").isDir());
    }

    // The settings page made the target directory and then refused (the
    // SSL port equals the web port); the run ends without an install: the
    // directory goes with every level above it that the page made, as a
    // relative one does, and one that is no longer empty stays (with its
    // parents). C:\\Made does not exist before the run.
    void endWithoutInstallRemovesTheMadeTarget_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("userFile");
        QTest::addColumn<QString>("topMade");
        // typed is what goes into the field, and topMade is the highest directory the page has to
        // create for it, relative to the system root. For C:\Made\Deep\T that is drive_c/Made, two
        // levels above the target.
        QTest::newRow("cancel") << "C:\\Made\\ZQ" << "cancel" << false << "drive_c/Made";
        QTest::newRow("close") << "C:\\Made\\ZQ" << "close" << false << "drive_c/Made";
        QTest::newRow("escape") << "C:\\Made\\ZQ" << "escape" << false << "drive_c/Made";
        QTest::newRow("three levels, escape") << "C:\\Made\\Deep\\T" << "escape" << false << "drive_c/Made";
        QTest::newRow("three levels, close") << "C:\\Made\\Deep\\T" << "close" << false << "drive_c/Made";
        QTest::newRow("three levels, cancel") << "C:\\Made\\Deep\\T" << "cancel" << false << "drive_c/Made";
        // A path without a drive ends up below the medium directory. The row checks that a target
        // given this way is cleaned up like one given in full.
        QTest::newRow("relative, cancel") << "MadeHere" << "cancel" << false << "medium/MadeHere";
        QTest::newRow("a file put in: stays") << "C:\\Made\\Deep\\T" << "cancel" << true << "drive_c/Made";
    }
    void endWithoutInstallRemovesTheMadeTarget() {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(bool, userFile);
        QFETCH(QString, topMade);
        // The removal can only be seen if the directory was not there before, since a parent that
        // already existed would rightly stay. Checking first keeps leftovers of an earlier row
        // from being taken for a failed removal.
        QVERIFY(!QFileInfo::exists(SystemRoot() + "/" + topMade));
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", typed));
        QVERIFY(Type(&wizard, "leSSLPort", wizard.lePortNumber->text()));
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
        // The wizard is asked for the directory it actually took. That also gives the right place
        // for the relative row, where the typed text alone does not say where the directory was
        // made.
        const QString made = QString::fromStdString(zqplat::ToHostPath(wizard.GetTargetDirectory()));
        QVERIFY2(QFileInfo(made).isDir(), qPrintable(made));
        if (userFile) QVERIFY(WriteFile(made + "/user.txt", "mine"));
        if (how == "cancel") {
            QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
            QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        } else if (how == "close") {
            CloseWindow(&wizard);
        } else {
            PressEscape(&wizard);
        }
        // Cancel leads to the result page and leaves the window open, whereas Escape and the close
        // button take the window away. The wait makes sure the end of the run has been handled
        // before its result and the directories are looked at.
        if (how != "cancel") QVERIFY(QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds));
        QCOMPARE(wizard.Result(), 113);
        // userFile serves as the expected value too. When it is false, the target and its topmost
        // made parent must both be gone. When it is true, both must still be there, because a
        // level that holds something stops the removal of those above it.
        QCOMPARE(QFileInfo::exists(made), userFile);
        QCOMPARE(QFileInfo::exists(SystemRoot() + "/" + topMade), userFile);
        if (userFile) QCOMPARE(ReadFile(made + "/user.txt"), QByteArray("mine"));
    }

    // Program groups: separators and the names "." and ".." are refused;
    // an existing group is asked about once.
    void groupChecks_data() {
        QTest::addColumn<QString>("group");
        // The three separators would turn a group name into a path, and "." and ".." would name
        // the programs folder itself or its parent. Each must be refused before a folder is made
        // from it.
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("colon") << "a:b";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }
    void groupChecks() {
        QFETCH(QString, group);
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        wizard.cbProgramGroups->setEditText(group);
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(0), &box);
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.caption, QString("SID_GUI_INSTALL_INVALID_GROUP_TITLE"));
        // Caption and text take the same key, so the two equal comparisons are intended.
        QCOMPARE(box.text, QString("SID_GUI_INSTALL_INVALID_GROUP_TITLE"));
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
    }

    // The answer to the group question is remembered across a refusal of the page for another
    // reason. Port 0 brings that refusal about: the group is accepted first, the port then fails,
    // and the second Next must go through with the same group and no question.
    void existingGroupIsAskedAboutOnce() {
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        char programs[2048];
        QVERIFY(wizard.ReadRegistryString(HKEY_LOCAL_MACHINE,
                                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                          "Common Programs", programs, sizeof programs));
        // The group's folder is made after the wizard has started, so the check has to look at the
        // disk when Next is pressed and cannot rely on a list read at the start.
        QVERIFY(QDir().mkpath(QString::fromStdString(zqplat::ToHostPath(std::string(programs) + "\\Tools"))));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        wizard.cbProgramGroups->setEditText("Tools");
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(0), &box);
        QVERIFY(Type(&wizard, "lePortNumber", "0"));  // keeps the page after the group was asked
        // The second answer is for the box that refuses port 0. The page shows the two boxes in
        // this order, the group question first and the port refusal after it.
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
        QVERIFY(Type(&wizard, "lePortNumber", "8000"));
        QVERIFY(NextOnSettings(wizard));  // no box armed: a second question fails the case
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QCOMPARE(QString::fromUtf8(wizard.GetProgramGroup()), QString("Tools"));
    }

    // A non-empty directory: No stays, Yes goes on and flags it.
    void nonEmptyDirectory() {
        QVERIFY(PrepareMedium());
        QVERIFY(WriteFile(TargetHost() + "/mine.txt", "mine"));
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(1), &box);
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.caption, QString("SID_DIR_NOT_EMPTY_TITLE"));
        QCOMPARE(wizard.currentPage(), wizard.InstallSettings);
        // After No the flag must still be clear. The same click answered with Yes then sets it, so
        // the flag follows the answer and not the mere fact that the directory has something in
        // it.
        QVERIFY(!wizard.IsTargetDirFlagged());
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QVERIFY(wizard.IsTargetDirFlagged());
    }

    // Browse opens the chooser where the field points, or at its nearest
    // existing parent, else at C:\\; never in the program's working
    // directory. Its toolkit texts are in the run's language (Finnish).
    void browseOpensAtTheTarget_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opensAt");
        // opensAt is relative to the system root. For C:\Chosen Dir\Not\Yet the last two levels do
        // not exist, so the chooser goes up to Chosen Dir. An empty field and an unknown drive
        // have no existing parent to go to and end at drive_c.
        QTest::newRow("existing") << "C:\\Chosen Dir" << "drive_c/Chosen Dir";
        QTest::newRow("two levels not made yet") << "C:\\Chosen Dir\\Not\\Yet" << "drive_c/Chosen Dir";
        QTest::newRow("empty field") << "" << "drive_c";
        QTest::newRow("a drive that does not exist") << "Q:\\X" << "drive_c";
    }
    void browseOpensAtTheTarget() {
        QFETCH(QString, typed);
        QFETCH(QString, opensAt);
        QVERIFY(PrepareMedium());
        QVERIFY(QDir().mkpath(SystemRoot() + "/drive_c/Chosen Dir"));
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        // The text is set directly, which works for the empty row as well, where there would be
        // nothing to type.
        wizard.leTargetDir->setText(typed);
        QVERIFY(Click(&wizard, "pbBrowse"));
        // The chooser is looked up as a child of the wizard, and its parts further down by the
        // object names that Qt's own file dialog gives them. This works only while the chooser is
        // Qt's widget dialog. A native one would have no such children.
        auto* chooser = wizard.findChild<DirectoryDialog*>();
        QVERIFY(chooser != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return chooser->isVisible(); }, kWaitMilliseconds));
        // Both sides are made canonical because the system root may be reached through a symbolic
        // link, and then two spellings of the same directory would compare as different.
        QCOMPARE(QDir(chooser->directory().absolutePath()).canonicalPath(),
                 QDir(SystemRoot() + "/" + opensAt).canonicalPath());
        // The toolkit's own title of a directory chooser, translated.
        QVERIFY2(chooser->windowTitle() != "Find Directory", qPrintable(chooser->windowTitle()));
        QCOMPARE(chooser->windowTitle(), QCoreApplication::translate("QFileDialog", "Find Directory"));
        // It chooses directories, not files of any kind.
        auto* types = chooser->findChild<QComboBox*>("fileTypeCombo");
        QVERIFY(types != nullptr);
        QCOMPARE(types->currentText(), QCoreApplication::translate("QFileDialog", "Directories"));
        // Closes the chooser before the case ends, so that cleanup() does not reset the wizard
        // with a dialog still open on top of it.
        chooser->reject();
    }

    // Browse: the chooser shows where it is in drive form and nothing of
    // the host's; a name in its directory or a typed drive path, as its
    // "Directory name" field takes them, reaches the field in drive form.
    void browse_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        // field is the text expected in the target field afterwards. An empty one marks the row in
        // which the chooser refuses the path, and browse() takes its other branch for it.
        QTest::newRow("a name in the directory") << "Chosen Dir" << "C:\\Chosen Dir";
        QTest::newRow("a drive path") << "C:\\Program Files" << "C:\\Program Files";
        QTest::newRow("a drive path with slashes, lower case") << "c:/Program Files/" << "C:\\Program Files";
        QTest::newRow("a missing drive path: refused") << "C:\\No Such Dir" << "";
    }
    void browse() {
        QFETCH(QString, typed);
        QFETCH(QString, field);
        QVERIFY(PrepareMedium());
        QVERIFY(QDir().mkpath(SystemRoot() + "/drive_c/Chosen Dir"));
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\Chosen"));
        QVERIFY(Click(&wizard, "pbBrowse"));
        auto* chooser = wizard.findChild<DirectoryDialog*>();
        QVERIFY(chooser != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return chooser->isVisible(); }, kWaitMilliseconds));
        // Where it is, in the form the field takes; the host's places and
        // its list of host paths are not shown.
        auto* where = chooser->findChild<QLabel*>("lblLookInPath");
        QVERIFY(where != nullptr && where->isVisible());
        QCOMPARE(where->text(), QString("C:\\"));
        // A part passes when it is hidden and also when it is absent: what matters is that no host
        // path is on show. The object name is given as the message, since the check runs for two
        // widgets.
        for (const char* host : {"sidebar", "lookInCombo"}) {
            auto* part = chooser->findChild<QWidget*>(host);
            QVERIFY2(part == nullptr || !part->isVisible(), host);
        }
        // A step above the drive's root stays on the drive.
        auto* up = chooser->findChild<QToolButton*>("toParentButton");
        QVERIFY(up != nullptr && !up->isEnabled());
        // The system root lies outside any drive, which stands for any way of leaving it that does
        // not use the disabled button. The chooser has to come back by itself, and since that can
        // happen after the call has returned, the change is waited for.
        chooser->setDirectory(SystemRoot());
        QVERIFY(QTest::qWaitFor([&] { return chooser->directory().absolutePath() != SystemRoot(); },
                                kWaitMilliseconds));
        QCOMPARE(QString::fromStdString(zqplat::FromHostPath(chooser->directory().absolutePath().toStdString())),
                 QString("C:\\"));
        QCOMPARE(where->text(), QString("C:\\"));

        auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name != nullptr);
        name->setFocus();
        name->clear();
        // Typed key by key, so that the dialog's own handling of the edited name runs as it does
        // for a user. That handling decides whether the Open button is enabled.
        QTest::keyClicks(name, typed);
        // The chooser's Open button offers what it will take.
        auto* buttons = chooser->findChild<QDialogButtonBox*>("buttonBox");
        QVERIFY(buttons != nullptr);
        QAbstractButton* open = nullptr;
        for (QAbstractButton* button : buttons->buttons()) {
            // The button is found by its role, because its text is translated and would differ
            // from language to language.
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) open = button;
        }
        QVERIFY(open != nullptr);
        QCOMPARE(open->isEnabled(), !field.isEmpty());
        // accept() runs the refusal box before it returns, so the answer has to be armed ahead of
        // the call.
        if (field.isEmpty()) AnswerNextBox(BoxAnswer::Press(0));
        // accept() is protected in QFileDialog, so it is reached by name through the meta-object.
        // This also tries the missing path although the Open button is disabled for it, as another
        // way of accepting might do.
        QMetaObject::invokeMethod(chooser, "accept");
        if (field.isEmpty()) {
            QVERIFY(WaitForBoxesAnswered());
            QVERIFY(chooser->isVisible());
            // A refused path leaves both sides as they were: the chooser stays open for another
            // try, and the target field keeps its text.
            QCOMPARE(wizard.leTargetDir->text(), QString("C:\\Chosen"));
            chooser->reject();
            return;
        }
        QVERIFY(!chooser->isVisible());
        QCOMPARE(wizard.leTargetDir->text(), field);
    }

    // Start-up failures: only Welcome and the result page, no way back.
    void startupFailures_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");  // a previous installation found before the failure counts
        // The title is the one the result page has before it is shown. The last two rows have a
        // previous installation, which was found before the check failed and gives the page the
        // last title of an upgrade, 7 of 7 and not 6 of 6.
        QTest::newRow("131 uninstall waits for a reboot") << 131 << "SID_NEW_STEP_6_6";
        QTest::newRow("106 system too old") << 106 << "SID_NEW_STEP_6_6";
        QTest::newRow("107 no rights") << 107 << "SID_NEW_STEP_6_6";
        QTest::newRow("128 no packages") << 128 << "SID_NEW_STEP_6_6";
        QTest::newRow("112 no licence") << 112 << "SID_NEW_STEP_6_6";
        QTest::newRow("132 downgrade") << 132 << "SID_6XUP_STEP_7_7";
        QTest::newRow("130 release 2.0") << 130 << "SID_6XUP_STEP_7_7";
    }
    void startupFailures() {
        QFETCH(int, code);
        QFETCH(QString, title);
        QVERIFY(PrepareMedium());
        using namespace std::string_literals;
        // Each branch creates the cause of one code before Start(), through the registry, the
        // machine description, the medium or an installation already in place. Everything after
        // the switch is the same for all codes.
        switch (code) {
            case 131:
                // Windows keeps pending renames as pairs of source and destination, and an empty
                // destination means that the file is to be deleted. The list therefore contains
                // NUL characters, and the s suffix makes it a std::string with its full length,
                // where a plain C string would end at the first NUL.
                SetRegistryString("SYSTEM\\CurrentControlSet\\Control\\Session Manager", "PendingFileRenameOperations",
                                  "\\??\\C:\\p\\setup.exe\0\0\\??\\C:\\p\\odxinstall.log\0\0\\??\\C:\\p\\install.ini\0\0"
                                  "\\??\\C:\\p\\VERSION\0\0\0"s,
                                  REG_MULTI_SZ);
                break;
            case 106:
                QVERIFY(WriteFile(SystemRoot() + "/machine.ini",
                                  "[Version]\nMajor=4\nMinor=0\nServicePack=Service Pack 2\n"));
                break;
            case 107: QVERIFY(WriteFile(SystemRoot() + "/machine.ini", "[Machine]\nAdministrator=0\n")); break;
            // The package list keeps its section header but has no entry below it, so the file is
            // present and readable and still names no package.
            case 128: QVERIFY(WriteFile(MediumDir() + "/install.ini", "[odx]\r\n")); break;
            case 112:
                // Both the run's language and the English licence go, so that neither can be shown
                // in place of the other.
                QVERIFY(QFile::remove(MediumDir() + "/license_en.txt"));
                QVERIFY(QFile::remove(MediumDir() + "/license_fi.txt"));
                break;
            case 132:
                // A real installation comes first, and then only its VERSION file is changed to
                // 9.0.1. The medium is thereby older than what is installed, while everything else
                // about the installation is genuine.
                QVERIFY(SilentInstall({"-admin", "secret"}));
                QVERIFY(WriteFile(TargetHost() + "/VERSION", "[version]\r\ncurrent=9.0.1\r\n"));
                break;
            case 130: OlderRelease("2.0"); break;
        }
        Setup_Impl& wizard = Start();
        // The code is there as soon as Start() returns: the checks have run before the first page,
        // and with two pages left there is nothing between Welcome and the result.
        QCOMPARE(wizard.Result(), code);
        QCOMPARE(wizard.pageCount(), 2);
        QVERIFY(wizard.backButton()->isHidden());
        QVERIFY(wizard.cancelButton()->isHidden());
        QVERIFY(wizard.pbReadMe->isHidden());
        QCOMPARE(Title(wizard, wizard.InstallComplete), title);
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QVERIFY2(wizard.mleInstallComplete->toPlainText().startsWith(QString::fromLatin1(InstallResultKey(code))),
                 qPrintable(wizard.mleInstallComplete->toPlainText()));
        // Headed by the failure, not by a step called finished.
        QCOMPARE(Title(wizard, wizard.InstallComplete), QString("SID_INSTALL_CANCEL"));
        QCOMPARE(wizard.lblInstallComplete->text(), QString::fromLatin1(InstallResultKey(code)));
        QVERIFY(ClickButton(&wizard, ShellRole::Finish));
        QVERIFY(!wizard.isVisible());
        // Finish must not replace the failure's code with that of a cancel or a success, since
        // Result() is how the run reports its end.
        QCOMPARE(wizard.Result(), code);
    }

    // A start-up check failed and the window goes from the welcome page,
    // before the result was shown: the failure is still the run's result,
    // and the log's last line.
    void startupFailureClosedEarly_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close") << "close";
    }
    void startupFailureClosedEarly() {
        QFETCH(QString, how);
        QVERIFY(PrepareMedium());
        // Lacking administrator rights is a failure that needs one line in the machine description
        // and no previous installation, so nothing else can influence the result.
        QVERIFY(WriteFile(SystemRoot() + "/machine.ini", "[Machine]\nAdministrator=0\n"));
        Setup_Impl& wizard = Start();
        QCOMPARE(wizard.Result(), 107);
        if (how == "escape") {
            PressEscape(&wizard);
        } else {
            CloseWindow(&wizard);
        }
        QVERIFY(QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds));
        QCOMPARE(wizard.Result(), 107);
        // The wizard still has the log open, and its last lines may be waiting in the stdio
        // buffer. Without the flush the file read next could end before the line that is checked.
        fflush(wizard.GetLogFile());
        // The trailing line end is trimmed before splitting, because otherwise the last element
        // would be empty instead of being the last line written.
        const QList<QByteArray> lines =
            ReadFile(SystemRoot() + "/drive_c/Windows/Temp/odxinstall.log").trimmed().split('\n');
        QVERIFY2(lines.last().startsWith(InstallResultKey(107)), lines.last().constData());
    }

    // Upgrades of a package-manager installation keeping the settings: the
    // pages and their titles, with and without the password page.
    void keepSettingsUpgrade_data() {
        QTest::addColumn<bool>("blankAdmin");
        QTest::newRow("admin password set") << false;
        QTest::newRow("admin password blank") << true;
    }
    void keepSettingsUpgrade() {
        QFETCH(bool, blankAdmin);
        QVERIFY(PrepareMedium());
        // The previous installation gets 9443 as its SSL port where a new one would have 8443. The
        // summary can show 9443 only if the settings were really taken over.
        QVERIFY(SilentInstall(blankAdmin ? QStringList{"-blank", "-o", "9443"}
                                         : QStringList{"-admin", "secret", "-o", "9443"}));
        Setup_Impl& wizard = Start();
        QCOMPARE(wizard.Result(), 100);
        // The count is right on the licence page already, before the choice to keep has been made.
        // With the admin password set the steps are licence, previous, summary, progress and
        // result, which is five. A blank one adds the password page and makes six.
        QCOMPARE(Title(wizard, wizard.License), QString(blankAdmin ? "SID_NEW_STEP_1_6" : "SID_NEW_STEP_1_5"));
        QVERIFY(PassLicense(wizard));
        QVERIFY(WaitForPage(&wizard, "Previous"));
        QCOMPARE(wizard.rbKeep->text(),
                 QString("SID_GUI_UPGRADE_RBKEEP  SID_OPARENSID_GUI_UPGRADE_RBKEEP_DESCSID_CPAREN"));
        QVERIFY(Check(&wizard, "rbKeep"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        if (blankAdmin) {
            QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
            QCOMPARE(Title(wizard, wizard.AdminPasswd), QString("SID_KEEP_STEP_3_6"));
            QCOMPARE(wizard.lblAdminRequire->text(), QString("SID_ADMIN_EXIST_PASSWD_BLANK"));
            QVERIFY(Type(&wizard, "leAdminPasswd", "new"));
            QVERIFY(Type(&wizard, "leAdminConfirm", "new"));
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
        }
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QCOMPARE(Title(wizard, wizard.InstallSummary), QString(blankAdmin ? "SID_NEW_STEP_4_6" : "SID_NEW_STEP_3_5"));
        QCOMPARE(Title(wizard, wizard.InstallProgress), QString(blankAdmin ? "SID_NEW_STEP_5_6" : "SID_NEW_STEP_4_5"));
        QCOMPARE(Title(wizard, wizard.InstallComplete), QString(blankAdmin ? "SID_NEW_STEP_6_6" : "SID_NEW_STEP_5_5"));
        QVERIFY2(wizard.mleSummary->toPlainText().contains("SID_SSL_PORT_NUMBER 9443"),
                 qPrintable(wizard.mleSummary->toPlainText()));
        // The settings page is left out of the path, not merely passed over by Next: appropriate()
        // is what decides which pages the run shows, and the numbering of the titles agrees with
        // it.
        QVERIFY(!wizard.appropriate(wizard.InstallSettings));
    }

    // The step titles along each path a run can take, read off the pages
    // that path shows once the choice is made: each title's English text
    // names its page and says "Step i of n", i rises by one from 1 to n
    // (the backup's progress page and the removal of the previous version
    // take the step of the page before them), and n is one figure.
    void stepTitlesAlongEachPath_data() {
        QTest::addColumn<QString>("previous");  // "", "package manager", "package manager, blank", "older", "older, set"
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("steps");
        // steps is the n that each title on the path must show. It counts steps and not pages,
        // because two neighbouring pages can share one step.
        QTest::newRow("new installation") << "" << true << 6;
        QTest::newRow("upgrade keeping the settings") << "package manager" << true << 5;
        QTest::newRow("upgrade keeping the settings, passwords") << "package manager, blank" << true << 6;
        QTest::newRow("older release keeping the settings") << "older" << true << 8;
        QTest::newRow("older release with an admin password, keeping") << "older, set" << true << 7;
        QTest::newRow("replacement of a package-manager installation") << "package manager" << false << 8;
        QTest::newRow("replacement of an older release") << "older" << false << 8;
    }
    void stepTitlesAlongEachPath() {
        QFETCH(QString, previous);
        QFETCH(bool, keep);
        QFETCH(int, steps);
        QVERIFY(PrepareMedium());
        if (previous.startsWith("package manager")) {
            QVERIFY(SilentInstall(previous.endsWith("blank") ? QStringList{"-blank"} : QStringList{"-admin", "secret"}));
        } else if (previous.startsWith("older")) {
            OlderRelease("5.6");
            if (previous.endsWith("set")) {
                QVERIFY(QDir().mkpath(TargetHost() + "/auth"));
                // An admin password makes the difference between seven and eight steps for an
                // older release. htpasswd creates the file with -c, takes the password from the
                // command line with -b and writes an MD5 hash with -m. The program has to be
                // installed, as execute() returns 0 only if it ran and succeeded.
                QCOMPARE(QProcess::execute("htpasswd", {"-cbm", TargetHost() + "/auth/local.users", "Admin", "pw"}), 0);
            }
        }
        Setup_Impl& wizard = Start();
        QCOMPARE(wizard.Result(), 100);
        const QString licenseBefore = Title(wizard, wizard.License);
        // A new installation has no page about a previous one, so no choice is made and the titles
        // are read straight from the welcome page.
        if (!previous.isEmpty()) {
            QVERIFY(PassLicense(wizard) && WaitForPage(&wizard, "Previous"));
            QVERIFY(Check(&wizard, keep ? "rbKeep" : "rbNew"));
            if (!keep) AnswerNextBox(BoxAnswer::Press(0));  // the settings are replaced: Continue
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
            QVERIFY(WaitForBoxesAnswered());
            // The page that follows depends on the row: passwords, settings or the summary.
            // Waiting only for the page to be left covers each of them.
            QVERIFY(QTest::qWaitFor([&] { return wizard.currentPage() != wizard.Previous; }, kWaitMilliseconds));
        }
        // A choice of keeping, the path the titles before it assumed, leaves
        // the licence's title as it was.
        if (keep) QCOMPARE(Title(wizard, wizard.License), licenseBefore);

        // The wizard shows keys, so the English sentences are looked up in the medium's English
        // file. Each line is split at its first equals sign, and lines without one or with nothing
        // before it are passed over.
        QMap<QString, QString> english;
        for (const QByteArray& line : ReadFile(MediumDir() + "/setup_en.loc").split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0) english[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
        }
        // Two pairs of pages have the same name: Backup with its progress page, and the removal of
        // the old version with the install progress. The loop below uses the equal names to tell
        // that they share a step.
        const QMap<QWidget*, QString> names = {
            {wizard.License, "Licence Agreement"}, {wizard.Previous, "Previous Installation"},
            {wizard.AdminPasswd, "Passwords"},     {wizard.InstallSettings, "Settings"},
            {wizard.InstallSummary, "Summary"},    {wizard.Setup::Backup, "Backup"},
            {wizard.BackupProgress, "Backup"},     {wizard.RemoveSettings, "Installing"},
            {wizard.InstallProgress, "Installing"}, {wizard.InstallComplete, "Finished"}};
        const QRegularExpression stepText("^Step (\\d) of (\\d): (.*)$");
        QStringList seen;
        int step = 0;
        QString lastName;
        for (int i = 0; i < wizard.pageCount(); ++i) {
            QWidget* page = wizard.page(i);
            // Welcome has no step, and pages that the chosen path does not show may carry titles
            // of another path, so neither is counted.
            if (page == wizard.Welcome || !wizard.appropriate(page)) continue;
            const QString key = Title(wizard, page);
            const QRegularExpressionMatch match = stepText.match(english.value(key));
            // Collected as the loop goes, so that a failure prints the whole sequence of pages and
            // keys up to the wrong one.
            seen << page->objectName() + "=" + key;
            QVERIFY2(match.hasMatch(), qPrintable(seen.join(", ")));
            QCOMPARE(match.captured(3), names.value(page));
            QCOMPARE(match.captured(2).toInt(), steps);
            // A page of the same name as the one before it shares its step.
            if (match.captured(3) != lastName) ++step;
            lastName = match.captured(3);
            QVERIFY2(match.captured(1).toInt() == step, qPrintable(seen.join(", ")));
        }
        // The loop alone would accept a path that stops early, for example at "Step 7 of 8". This
        // check makes the last step equal to the total.
        QVERIFY2(step == steps, qPrintable(seen.join(", ")));
    }

    // An older tree keeping its settings: only the directory is editable.
    void olderTreeKeepingSettings() {
        QVERIFY(PrepareMedium());
        OlderRelease("5.6");
        Setup_Impl& wizard = Start();
        QCOMPARE(wizard.Result(), 100);
        // These titles are read before a choice has been made. They already assume that the
        // settings are kept, and the password title checked again after the choice must be the
        // same.
        QCOMPARE(Title(wizard, wizard.License), QString("SID_56UP_STEP_1_8"));
        QCOMPARE(Title(wizard, wizard.Previous), QString("SID_56UP_STEP_2_8"));
        QCOMPARE(Title(wizard, wizard.AdminPasswd), QString("SID_56UP_STEP_3_8"));
        QVERIFY(PassLicense(wizard));
        QVERIFY(WaitForPage(&wizard, "Previous"));
        QVERIFY(Check(&wizard, "rbKeep"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
        QCOMPARE(Title(wizard, wizard.AdminPasswd), QString("SID_56UP_STEP_3_8"));
        QVERIFY(Type(&wizard, "leAdminPasswd", "pw"));
        QVERIFY(Type(&wizard, "leAdminConfirm", "pw"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallSettings"));
        QCOMPARE(Title(wizard, wizard.InstallSettings), QString("SID_56UP_STEP_4_8"));
        // Host, ports and program group come from the older release and are shown for information.
        // The directory and its Browse button stay usable, because the new version may go
        // elsewhere.
        QVERIFY(!wizard.leMachineName->isEnabled());
        QVERIFY(!wizard.lePortNumber->isEnabled());
        QVERIFY(!wizard.cbProgramGroups->isEnabled());
        QVERIFY(wizard.leTargetDir->isEnabled());
        QVERIFY(wizard.pbBrowse->isEnabled());
        QCOMPARE(LabelsUnlikeTheirFields(wizard), QStringList());

        // The previous directory is taken although it is not empty; Back on
        // the settings page after "no backup" returns to the backup choice.
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QCOMPARE(Title(wizard, wizard.InstallSummary), QString("SID_56UP_STEP_5_8"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "Backup"));
        QCOMPARE(Title(wizard, wizard.Setup::Backup), QString("SID_56UP_STEP_6_8"));
        // No is only selected here and Next is not pressed, so the run is still before the install
        // and can go back.
        QVERIFY(Check(&wizard, "rbBackupNo"));
        QVERIFY(ClickButton(&wizard, ShellRole::Back));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QVERIFY(ClickButton(&wizard, ShellRole::Back));
        QVERIFY(WaitForPage(&wizard, "InstallSettings"));
        // In page order the passwords come before the settings, but with "no backup" chosen this
        // third Back must lead to the backup page instead.
        QVERIFY(ClickButton(&wizard, ShellRole::Back));
        QVERIFY(WaitForPage(&wizard, "Backup"));
    }

    // rbNew: Cancel stays with 113; Continue moves on with the new titles.
    void newOverPreviousAsksFirst() {
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        Setup_Impl& wizard = Start();
        QVERIFY(PassLicense(wizard));
        QVERIFY(WaitForPage(&wizard, "Previous"));
        QVERIFY(Check(&wizard, "rbNew"));
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(1), &box);
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.caption, QString("SID_GUI_WARNING_TITLE"));
        QCOMPARE(box.text, QString("SID_SETTINGS_WARNING"));
        QCOMPARE(box.buttons, QStringList({"SID_GUI_CONTINUE", "SID_GUI_CANCEL"}));
        QCOMPARE(wizard.currentPage(), wizard.Previous);
        // Cancel in this box sets the result of a cancelled run although the window stays open on
        // the same page. If the user closes the wizard now, 113 is already right, and the Continue
        // below has to put it back to 100.
        QCOMPARE(wizard.Result(), 113);
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
        QCOMPARE(wizard.Result(), 100);
        QCOMPARE(Title(wizard, wizard.AdminPasswd), QString("SID_56UP_STEP_3_8"));
        QCOMPARE(Title(wizard, wizard.InstallComplete), QString("SID_56UP_STEP_8_8"));
        // The installation being replaced has an admin password, yet the page asks for one as a
        // new installation does and does not report a blank one. The port likewise is the default
        // of a new installation.
        QCOMPARE(wizard.lblAdminRequire->text(), QString("SID_GUI_ADMIN_PASSWD_REQUIRE"));
        QVERIFY(wizard.leUserPasswd->isHidden());
        QCOMPARE(wizard.GetPort(), 8000);
    }

    // A package-manager root that already names the product's directory
    // fixes host, ports and directory when the licence is left.
    void forcedRootFixesTheSettings() {
        QVERIFY(PrepareMedium());
        // The service program in the directory is what makes the root count as an existing product
        // directory. It only has to be there in this case, and no calls are recorded.
        QVERIFY(WriteFile(TargetHost() + "/zqondarad.exe", "#!/bin/sh\n"));
        QVERIFY(KIV::SetRegistryValue("ODXROOT", CCString("C:\\ZQ")) == 0);
        Setup_Impl& wizard = Start();
        QVERIFY(wizard.IsKivRootForced());
        QVERIFY(ToSettings(wizard));
        // The element type is written out because the widgets are of different classes, from which
        // the compiler could not deduce a common pointer type.
        for (QWidget* widget : std::initializer_list<QWidget*>{wizard.leMachineName, wizard.lePortNumber,
                                                               wizard.leSSLPort, wizard.leTargetDir, wizard.pbBrowse,
                                                               wizard.lblTargetDir}) {
            QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
        }
        // The root fixes where the product is and how it is reached, but not its place in the
        // start menu, so the group can still be chosen.
        QVERIFY(wizard.cbProgramGroups->isEnabled());
        QCOMPARE(wizard.leTargetDir->text(), QString("C:\\ZQ"));
        QCOMPARE(LabelsUnlikeTheirFields(wizard), QStringList());
    }

    // Return on each field of the settings page, reached by Tab as a user
    // reaches it, does what the default button does: the page goes on. The
    // program group's list keeps no Return of its own.
    void returnOnEverySettingsField_data() {
        QTest::addColumn<QString>("field");
        for (const char* field : {"leMachineName", "lePortNumber", "leSSLPort", "leTargetDir", "cbProgramGroups"}) {
            QTest::newRow(field) << field;
        }
    }
    void returnOnEverySettingsField() {
        QFETCH(QString, field);
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        auto* widget = wizard.findChild<QWidget*>(field);
        QVERIFY(widget != nullptr);
        widget->setFocus(Qt::TabFocusReason);
        // For the editable combo box the focus may be held by the box or by a line edit inside it,
        // so either is accepted. The key is then sent to the widget that really has the focus, as
        // the window system would do.
        QVERIFY(QTest::qWaitFor([&] { return widget->hasFocus() || widget->isAncestorOf(QApplication::focusWidget()); },
                                kWaitMilliseconds));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
    }

    // The start-up checks stop the service of a forced package-manager
    // root: a run that ends before its install, by Cancel or by the close
    // button, starts it again.
    void endWithoutInstallRestartsTheStoppedService_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("close") << "close";
    }
    void endWithoutInstallRestartsTheStoppedService() {
        QFETCH(QString, how);
        QVERIFY(PrepareMedium());
        const QString calls = SystemRoot() + "/calls.log";
        // This script logs the arguments alone, one call per line, so that the whole file can be
        // compared with the exact sequence of calls.
        QVERIFY(WriteFile(TargetHost() + "/zqondarad.exe",
                          "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\n"));
        QVERIFY(QFile::setPermissions(TargetHost() + "/zqondarad.exe",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(KIV::SetRegistryValue("ODXROOT", CCString("C:\\ZQ")) == 0);
        Setup_Impl& wizard = Start();
        QVERIFY(wizard.IsKivRootForced());
        QVERIFY(ToSettings(wizard));
        // A single stop has been made by the time the settings are shown. Had the service not been
        // stopped, starting it again at the end would prove nothing.
        QCOMPARE(ReadFile(calls), QByteArray("stop\n"));
        if (how == "cancel") {
            QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
            QVERIFY(WaitForPage(&wizard, "InstallComplete"));
            QVERIFY(ClickButton(&wizard, ShellRole::Finish));
        } else {
            CloseWindow(&wizard);
        }
        QVERIFY(QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds));
        QCOMPARE(wizard.Result(), 113);
        // The entire log is compared, so the order counts as well: after the stop the service is
        // installed and then started, each once, and no other call is made.
        QCOMPARE(ReadFile(calls), QByteArray("stop\ninstall\nstart\n"));
    }

    // Cancel, close and Escape before the install, on every page: each is a
    // cancel (113), the licence page with Yes selected included; the result
    // page's heading says so instead of "finished".
    void cancelAndClose_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("how");
        const QStringList pages{"Welcome", "License", "License with Yes", "AdminPasswd", "InstallSettings",
                                "InstallSummary"};
        // Six places with three ways out give eighteen rows. Welcome needs no branch in
        // cancelAndClose(), because Start() leaves the wizard there.
        for (const QString& page : pages) {
            for (const char* how : {"cancel", "close", "escape"}) {
                QTest::addRow("%s on %s", how, qPrintable(page)) << page << QString::fromLatin1(how);
            }
        }
    }
    void cancelAndClose() {
        QFETCH(QString, where);
        QFETCH(QString, how);
        const int code = 113;
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        if (where == "License" || where == "License with Yes") {
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
            QVERIFY(WaitForPage(&wizard, "License"));
            if (where == "License with Yes") QVERIFY(Check(&wizard, "rbLicenseYes"));
        } else if (where == "AdminPasswd") {
            QVERIFY(PassLicense(wizard));
            QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
        } else if (where == "InstallSettings") {
            QVERIFY(ToSettings(wizard));
        } else if (where == "InstallSummary") {
            QVERIFY(ToSummary(wizard));
        }
        if (how == "cancel") {
            QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
            QVERIFY(WaitForPage(&wizard, "InstallComplete"));
            // Cancel does not close the window by itself: the result page is shown first and
            // Finish closes it. Escape and the close button skip that page, but the result and the
            // last line of the log must be the same.
            QVERIFY(wizard.isVisible());
            QVERIFY(wizard.cancelButton()->isHidden());
            QVERIFY(wizard.backButton()->isHidden());
            QVERIFY(wizard.pbReadMe->isHidden());
            QVERIFY(wizard.mleInstallComplete->toPlainText().startsWith(QString::fromLatin1(InstallResultKey(code))));
            QCOMPARE(Title(wizard, wizard.InstallComplete), QString("SID_INSTALL_CANCEL"));
            QCOMPARE(wizard.lblInstallComplete->text(), QString::fromLatin1(InstallResultKey(code)));
            QVERIFY(ClickButton(&wizard, ShellRole::Finish));
        } else if (how == "close") {
            CloseWindow(&wizard);
        } else {
            PressEscape(&wizard);
        }
        QVERIFY(QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds));
        QCOMPARE(wizard.Result(), code);
        // Every end says in the log how the run ended: its last line.
        fflush(wizard.GetLogFile());
        const QList<QByteArray> lines =
            ReadFile(SystemRoot() + "/drive_c/Windows/Temp/odxinstall.log").trimmed().split('\n');
        QVERIFY2(lines.last().startsWith(InstallResultKey(code)), lines.last().constData());
    }

    // The keyboard: each page opens with the focus on its first input, or
    // on Next; labels never take it; a password mismatch puts it back into
    // the first password field.
    void keyboardFocus() {
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        for (QLabel* label : wizard.findChildren<QLabel*>()) {
            QVERIFY2(label->focusPolicy() == Qt::NoFocus, qPrintable(label->objectName()));
        }
        // Gives an empty name when nothing has the focus, so that a lost focus appears as a failed
        // comparison and not as a crash. It asks the wizard's window and not the application, so
        // an inactive window does not disturb it.
        const auto focused = [&] { return wizard.focusWidget() ? wizard.focusWidget()->objectName() : QString(); };
        QCOMPARE(focused(), QString("nextButton"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "License"));
        QCOMPARE(focused(), QString("rbLicenseNo"));
        // The read-only texts Tab stops at show a cursor and take the keys.
        QVERIFY(wizard.mleLicense->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(Check(&wizard, "rbLicenseYes"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
        QCOMPARE(focused(), QString("leAdminPasswd"));
        QVERIFY(Type(&wizard, "leAdminPasswd", "one"));
        QVERIFY(Type(&wizard, "leAdminConfirm", "two"));
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(wizard.currentPage(), wizard.AdminPasswd);
        QCOMPARE(focused(), QString("leAdminPasswd"));
        // Both fields are typed again, since the mismatch emptied the pair.
        QVERIFY(Type(&wizard, "leAdminPasswd", "pw"));
        QVERIFY(Type(&wizard, "leAdminConfirm", "pw"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallSettings"));
        QCOMPARE(focused(), QString("leMachineName"));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QCOMPARE(focused(), QString("nextButton"));
        QVERIFY(wizard.mleSummary->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }

    // Tab on the settings page: the fields top to bottom, then the buttons,
    // and round again; every stop a widget on show that takes keys.
    void tabChainOnSettings() {
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QCOMPARE(wizard.focusWidget(), wizard.leMachineName);
        // The list starts with the second field and ends with the first: the focus is on
        // leMachineName when the loop begins, and each of the nine Tabs records where it arrives.
        // The last one closes the circle.
        const QStringList expected{"lePortNumber", "leSSLPort", "leTargetDir", "pbBrowse", "cbProgramGroups",
                                   "backButton", "nextButton", "cancelButton", "leMachineName"};
        QStringList stops;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Each Tab goes to the widget that has the focus at that moment, so the chain is
            // followed as a user would and not computed from the tab order.
            QTest::keyClick(wizard.focusWidget(), Qt::Key_Tab);
            QWidget* focus = wizard.focusWidget();
            QVERIFY(focus != nullptr);
            QVERIFY2(focus->isVisible(), qPrintable(focus->objectName()));
            // The editable group box's own line edit stands for the box.
            stops << (focus->parentWidget() == wizard.cbProgramGroups ? "cbProgramGroups" : focus->objectName());
        }
        QCOMPARE(stops, expected);
    }

    // A key missing from both language files shows the unknown-text mark.
    void missingKeyShowsTheMark() {
        // The argument names the keys to be left out when the medium's language files are written.
        QVERIFY(PrepareMedium({"SID_WELCOME"}));
        Setup_Impl& wizard = Start();
        QCOMPARE(wizard.lblWelcome->text(), QString("__unknown_string_id__"));
        // A neighbouring label still shows its key, so the mark stands for the one missing text
        // and not for language files that failed to load.
        QCOMPARE(wizard.lblAction->text(), QString("SID_GUI_INSTALL_DESCRIPTION"));
    }

    // A licence line longer than one piece, cut inside a character.
    void licenceLineCutInsideACharacter() {
        QVERIFY(PrepareMedium());
        // The line is 5052 bytes long with its line end. A two-byte character takes bytes 2046 and
        // 2047 and a three-byte one bytes 2048 to 2050, so a piece that ends after 2047, 2049 or
        // 2050 bytes cuts a character in two. The b's are a separate array because a b directly
        // after \xac would be read as another hex digit.
        const QByteArray line = QByteArray(2046, 'a') + "\xc3\xa9\xe2\x82\xac" + QByteArray(3000, 'b') + "\n";
        QVERIFY(QFile::remove(MediumDir() + "/license_fi.txt"));
        QVERIFY(WriteFile(MediumDir() + "/license_fi.txt", line + "end\n"));
        Setup_Impl& wizard = Start();
        const QString text = wizard.mleLicense->toPlainText();
        QCOMPARE(text, QString::fromUtf8(line + "end\n"));
        // Decoding each piece by itself would put replacement characters where the cut fell. The
        // comparison above would fail as well, but this check names the reason.
        QVERIFY(!text.contains(QChar::ReplacementCharacter));
    }
};

// The macro supplies main() for the test class. The moc output is included after it because a
// class with Q_OBJECT is defined in this source file and not in a header. Without that include the
// class's meta-object would be undefined and the program would not link.
ZQ_WIZARD_TEST_MAIN(SetupWizardTest)
#include "setupwizard_test.moc"
