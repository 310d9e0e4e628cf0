// The install wizard's run: the install on its worker thread to the result
// page, cancel and close while it runs, a damaged package, failed starts and
// a worker that cannot start. The worker is held at its start (the start
// seam) where a case must act while it runs.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <mutex>

#include "foundation/cclibrary.h"
#include "kiv/kivapi.h"
#include "tests/wizards/support/setupwizardfixture.h"
#include "tests/wizards/support/workerseam.h"
#include "wizards/multipurposedisplay.h"

using namespace wizardtest;

namespace {

QString ResultText(Setup_Impl& wizard) { return wizard.mleInstallComplete->toPlainText(); }

// Which of the product's packages the package manager holds.
QStringList InstalledPackages() {
    QStringList names;
    for (const char* name : {"odxplugin", "ondara-base", "ondara-service", "ondara-web"}) {
        KIVResultList results;
        if (KIV::Query(name, results, nullptr) == 0) names << name;
    }
    return names;
}

}  // namespace

class SetupInstallTest : public QObject, public SetupWizardFixture {
    Q_OBJECT

    // A new install started from the summary with its worker held at its
    // start, on the progress page; null when a step on the way fails.
    Setup_Impl* StartHeldInstall() {
        if (!PrepareMedium()) return nullptr;
        Setup_Impl& wizard = Start();
        if (!ToSummary(wizard)) return nullptr;
        HoldWorkers();
        if (!ClickButton(&wizard, ShellRole::Next) || !WaitForPage(&wizard, "InstallProgress")) return nullptr;
        return &wizard;
    }

private slots:
    void initTestCase() {
        QCOMPARE(CCLibraryStart(), 1);
        qputenv("ZQ_TEST_SERVICE_LOG", (SystemRoot() + "/service.log").toUtf8());
    }
    void cleanupTestCase() { CCLibraryStop(); }
    void cleanup() {
        ResetWizard();
        SetWorkerStartFunction(nullptr);
    }

    // A new installation to its end: tree, package records, registry,
    // shortcuts, httpd.ini, accounts (a password keeps every character),
    // the moved log, the service and the ReadMe viewer.
    void newInstallToTheEnd() {
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        const QString password = QString::fromUtf8("pä€\u65e5");
        QVERIFY(ToSummary(wizard, password));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallProgress"));
        QVERIFY(!wizard.backButton()->isEnabled());
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        QCOMPARE(wizard.lblInstalling->text(), QString("SID_INSTALLING ZQ Ondara"));
        QVERIFY2(ResultText(wizard).startsWith("SID_INSTALL_SUCCESS\n\nSID_GUI_INSTALL_WHERETOSTART\n\n\thttp"),
                 qPrintable(ResultText(wizard)));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(wizard.cancelButton()->isHidden());
        QVERIFY(wizard.finishButton()->isEnabled());

        QVERIFY(QFileInfo(TargetHost() + "/zqondarad.exe").isExecutable());
        QCOMPARE(InstalledPackages(), QStringList({"odxplugin", "ondara-base", "ondara-service", "ondara-web"}));
        QVERIFY(ReadFile(TargetHost() + "/httpd.ini").contains("PortNumber=8000"));
        QVERIFY(PasswordMatches("Admin", password));
        QVERIFY(PasswordMatches("admin", password));
        QVERIFY(!PasswordMatches("Admin", "p?"));
        fflush(wizard.GetLogFile());
        QVERIFY(ReadFile(TargetHost() + "/odxinstall.log").contains("SID_INSTALL_SUCCESS"));
        QVERIFY(!QFileInfo::exists(SystemRoot() + "/drive_c/Windows/Temp/odxinstall.log"));
        QVERIFY(QFileInfo::exists(SystemRoot() + "/drive_c/Windows/system32/ZQ Ondara.url"));
        char programs[2048];
        QVERIFY(wizard.ReadRegistryString(HKEY_LOCAL_MACHINE,
                                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                          "Common Programs", programs, sizeof programs));
        const QString group = QString::fromStdString(zqplat::ToHostPath(std::string(programs) + "\\ZQ Ondara"));
        QCOMPARE(QDir(group).entryList({"*.lnk"}, QDir::Files).size(), 3);
        QVERIFY(ReadFile(SystemRoot() + "/registry/hklm.hive").contains("ZQ Ondara"));
        const QByteArray service = ReadFile(SystemRoot() + "/service.log");
        QVERIFY2(service.contains("install") && service.contains("start"), service.constData());
        QVERIFY2(QDir(SystemRoot() + "/drive_c/Windows/Temp").entryList(QDir::Files).isEmpty(),
                 qPrintable(QDir(SystemRoot() + "/drive_c/Windows/Temp").entryList(QDir::Files).join(",")));

        QVERIFY(Click(&wizard, "pbReadMe"));
        auto* viewer = wizard.findChild<MultiPurposeDisplay_Impl*>();
        QVERIFY(viewer != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return viewer->isVisible(); }, kWaitMilliseconds));
        QCOMPARE(viewer->windowTitle(), QString("SID_GUI_INSTALL_README"));
        QVERIFY(viewer->pbCancel->isHidden());
        QCOMPARE(viewer->mleMultiPurpose->toPlainText().toUtf8(),
                 ReadFile(TargetHost() + "/doc/readme_fi.txt").replace("\r\n", "\n"));
        QVERIFY(ClickButton(&wizard, ShellRole::Finish));
        QVERIFY(!wizard.isVisible());
    }

    // An upgrade of a package-manager installation keeping its settings.
    void keepSettingsUpgradeToTheEnd() {
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret", "-o", "9443"}));
        QFile::remove(SystemRoot() + "/service.log");
        Setup_Impl& wizard = Start();
        QVERIFY(PassLicense(wizard));
        QVERIFY(WaitForPage(&wizard, "Previous"));
        QVERIFY(Check(&wizard, "rbKeep"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        QVERIFY(ReadFile(TargetHost() + "/httpd.ini").contains("SSLPortNumber=9443"));
        QVERIFY(PasswordMatches("Admin", "secret"));
        QVERIFY(ReadFile(TargetHost() + "/upgrade/upgrade.ini").contains("7.6.2778"));
        const QByteArray service = ReadFile(SystemRoot() + "/service.log");
        QVERIFY2(service.indexOf("stop") < service.indexOf("start") && service.contains("uninstall"),
                 service.constData());
    }

    // Cancel while the install runs: Yes ends with 113 and leaves the
    // machine as it was; No lets it finish.
    void cancelDuringTheInstall_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("code");
        QTest::newRow("yes") << 0 << 113;
        QTest::newRow("no") << 1 << 100;
        QTest::newRow("Escape means no") << -1 << 100;
        QTest::newRow("closing the box means no") << -2 << 100;
    }
    void cancelDuringTheInstall() {
        QFETCH(int, answer);
        QFETCH(int, code);
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSummary(wizard));
        QVERIFY(QDir(TargetHost()).isEmpty());
        HoldWorkers();
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallProgress"));
        BoxRecord box;
        AnswerNextBox(answer == -1   ? BoxAnswer::Escape()
                      : answer == -2 ? BoxAnswer::Close()
                                     : BoxAnswer::Press(answer),
                      &box);
        QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.caption, QString("SID_GUI_WARNING_TITLE"));
        QCOMPARE(box.text, QString("SID_INSTALL_CANCEL\nSID_ARE_YOU_SURE_CANCEL"));
        QCOMPARE(box.defaultButton, 0);
        QCOMPARE(wizard.currentPage(), wizard.InstallProgress);
        QCOMPARE(QApplication::overrideCursor() != nullptr, answer != 0);
        ReleaseWorkers();
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), code);
        // The page is headed by how the run ended.
        QCOMPARE(wizard.title(wizard.InstallComplete), QString(code == 113 ? "SID_INSTALL_CANCEL" : "SID_NEW_STEP_6_6"));
        QCOMPARE(wizard.lblInstallComplete->text(),
                 QString(code == 113 ? "SID_INSTALL_USER_CANCEL" : "SID_GUI_INSTALL_COMPLETE"));
        if (code == 113) {
            QVERIFY(InstalledPackages().isEmpty());
            QVERIFY2(!QFileInfo::exists(TargetHost()), "the target this run made goes with the roll-back");
            QVERIFY(wizard.pbReadMe->isHidden());
        } else {
            QCOMPARE(InstalledPackages().size(), 4);
        }
    }

    // The preparing box gives way as soon as the install's bar shows work,
    // without waiting for the next poll.
    void preparingBoxGoesWithTheFirstProgress() {
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSummary(wizard));
        HoldWorkers();
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallProgress"));
        auto* box = wizard.findChild<QDialog*>("ODXMBox");
        QVERIFY(box != nullptr);
        QVERIFY(box->isVisible());
        wizard.pbarInstall->setValue(1);
        QVERIFY(box->isHidden());
        ReleaseWorkers();
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QVERIFY(box->isHidden());
    }

    // A cancel confirmed only after the install has completed (the question
    // was up meanwhile): the result stands, and the page and the log say
    // the cancel came too late.
    void cancelConfirmedAfterTheInstallCompleted() {
        Setup_Impl* const started = StartHeldInstall();
        QVERIFY(started != nullptr);
        Setup_Impl& wizard = *started;
        AnswerNextBox(BoxAnswer::PressAfter(0, [&wizard] {
            ReleaseWorkers();
            // The worker has committed and run the bar to its end.
            QVERIFY(QTest::qWaitFor(
                [&] { return InstalledPackages().size() == 4 && wizard.pbarInstall->value() == 100; },
                kWaitMilliseconds));
        }));
        QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
        QVERIFY(WaitForBoxesAnswered());
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        const QString text = ResultText(wizard);
        QVERIFY2(text.startsWith("SID_INSTALL_SUCCESS\n") && text.endsWith("\n\nSID_INSTALL_CANCEL_TOO_LATE"),
                 qPrintable(text));
        QCOMPARE(text.count("SID_INSTALL_CANCEL_TOO_LATE"), 1);
        QCOMPARE(InstalledPackages().size(), 4);
        fflush(wizard.GetLogFile());
        // The log says it in its own language, English.
        const QByteArray log = ReadFile(TargetHost() + "/odxinstall.log");
        QVERIFY2(log.contains("The cancel came after the installation had finished;"), log.constData());
        QVERIFY(!log.contains("SID_INSTALL_CANCEL_TOO_LATE"));
    }

    // Closing the window while the install runs asks as Cancel does; the
    // window stays.
    void closingDuringTheInstallAsks() {
        Setup_Impl* const started = StartHeldInstall();
        QVERIFY(started != nullptr);
        Setup_Impl& wizard = *started;
        BoxRecord box;
        AnswerNextBox(BoxAnswer::Press(1), &box);
        CloseWindow(&wizard);
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(box.caption, QString("SID_GUI_WARNING_TITLE"));
        QVERIFY(wizard.isVisible());
        ReleaseWorkers();
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
    }

    // A damaged package: 104 with the package manager's text, rolled back.
    void damagedPackage() {
        QVERIFY(PrepareMedium());
        QVERIFY(WriteFile(MediumDir() + "/ondara-web.kvp", QByteArray(512, 'x')));
        Setup_Impl& wizard = Start();
        QVERIFY(ToSummary(wizard));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 104);
        const QString text = ResultText(wizard);
        QVERIFY2(text.startsWith("SID_INSTALL_ERR_KIV\n\nSID_KIV_ERR_"), qPrintable(text));
        QVERIFY(InstalledPackages().isEmpty());
        QVERIFY(!QFileInfo::exists(TargetHost()));
        QVERIFY(wizard.pbReadMe->isHidden());
    }

    // Starts that fail before the worker: the result page at once.
    void failedStarts_data() {
        QTest::addColumn<int>("code");
        QTest::newRow("107 a directory in the way of local.users") << 107;
        QTest::newRow("103 the root is refused") << 103;
        QTest::newRow("104 no worker thread") << 104;
    }
    void failedStarts() {
        QFETCH(int, code);
        QVERIFY(PrepareMedium());
        if (code == 107) QVERIFY(QDir().mkpath(TargetHost() + "/auth/local.users"));
        if (code == 103) {
            // Another product's package stands on the root elsewhere.
            QVERIFY(KIV::SetRegistryValue("ODXROOT", CCString("C:\\Else")) == 0);
            KIVResultList results;
            const QByteArray base = (MediumDir() + "/ondara-base.kvp").toUtf8();
            QCOMPARE(KIV::Install(zqplat::FromHostPath(base.toStdString()).c_str(), nullptr, results), 0);
        }
        if (code == 104) SetWorkerStartFunction(FailingStart);
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", "C:\\ZQ"));
        if (code == 107) AnswerNextBox(BoxAnswer::Press(0));  // the directory is not empty: use it
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), code);
        // The account file that could not be written is named with its
        // cause, not as a lack of rights.
        QVERIFY2(ResultText(wizard).startsWith(code == 107 ? QStringLiteral("SID_CAUSE_FILE_NOT_WRITTEN")
                                                           : QString::fromLatin1(InstallResultKey(code))),
                 qPrintable(ResultText(wizard)));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(wizard.pbReadMe->isHidden());
        if (code == 107) {
            QVERIFY2(ResultText(wizard).contains("SID_GUI_SEE_LOG_FILE\n\n\t/"), qPrintable(ResultText(wizard)));
        }
        if (code == 103) {
            fflush(wizard.GetLogFile());
            QVERIFY(ReadFile(SystemRoot() + "/drive_c/Windows/Temp/odxinstall.log")
                        .contains("A Previous version of KIVD was found to already be installed."));
        }
        if (code != 107) QVERIFY(!QFileInfo::exists(TargetHost()));
        // The roll-back ended the run: nothing is left for the next run.
        QVERIFY(!QFileInfo::exists(SystemRoot() + "/drive_c/Windows/odxsetup.run"));

        // The result page offers Finish alone, and a cancel that still
        // arrives (a queued click) changes neither the text nor the result.
        QVERIFY(wizard.cancelButton()->isHidden());
        QVERIFY(!wizard.backButton()->isVisible());
        QVERIFY(!wizard.nextButton()->isVisible());
        const QString shown = ResultText(wizard);
        QVERIFY(QMetaObject::invokeMethod(&wizard, "slotUserCancel"));
        QCOMPARE(ResultText(wizard), shown);
        PressEscape(&wizard);
        QVERIFY(QTest::qWaitFor([&] { return !wizard.isVisible(); }, kWaitMilliseconds));
        QCOMPARE(wizard.Result(), code);
    }

    // The target changed after a Next: what the page made or was told for
    // the first one is not carried to the second. Drive C: has neither
    // C:\A nor C:\New before the run.
    void targetChangedAfterNext_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("firstHasAFile");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<int>("code");
        QTest::newRow("three levels made, then C:\\ZQ") << "C:\\A\\B\\C" << false << "C:\\ZQ" << false << 100;
        QTest::newRow("made, then an empty directory of the user's; failed install")
            << "C:\\New" << false << "C:\\Mine" << true << 104;
        QTest::newRow("not empty and used anyway, then a new one; failed install")
            << "C:\\Mine" << true << "C:\\New" << true << 104;
    }
    void targetChangedAfterNext() {
        QFETCH(QString, first);
        QFETCH(bool, firstHasAFile);
        QFETCH(QString, second);
        QFETCH(bool, damaged);
        QFETCH(int, code);
        QVERIFY(PrepareMedium());
        const auto host = [](const QString& drivePath) {
            return QString::fromStdString(zqplat::ToHostPath(drivePath.toStdString()));
        };
        if (firstHasAFile) QVERIFY(WriteFile(host(first) + "/mine.txt", "mine"));
        if (second == "C:\\Mine") QVERIFY(QDir().mkpath(host(second)));
        if (damaged) QVERIFY(WriteFile(MediumDir() + "/ondara-web.kvp", QByteArray(512, 'x')));
        Setup_Impl& wizard = Start();
        QVERIFY(ToSettings(wizard));
        QVERIFY(Type(&wizard, "leTargetDir", first));
        if (firstHasAFile) AnswerNextBox(BoxAnswer::Press(0));  // not empty: use it
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QCOMPARE(wizard.IsTargetDirFlagged(), firstHasAFile);
        QVERIFY(ClickButton(&wizard, ShellRole::Back));
        QVERIFY(WaitForPage(&wizard, "InstallSettings"));
        QVERIFY(Type(&wizard, "leTargetDir", second));
        QVERIFY(NextOnSettings(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallSummary"));
        QVERIFY(!wizard.IsTargetDirFlagged());
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), code);
        QVERIFY(ClickButton(&wizard, ShellRole::Finish));
        ResetWizard();
        // The first target: gone with every level the run made, or the
        // user's directory and file as they were.
        if (firstHasAFile) {
            QCOMPARE(ReadFile(host(first) + "/mine.txt"), QByteArray("mine"));
        } else {
            QVERIFY(!QFileInfo::exists(host(first.section('\\', 0, 1))));
        }
        // The second: the installation, the user's own directory kept by the
        // roll-back, or a made one gone with it.
        if (code == 100) QVERIFY(QFileInfo(host(second) + "/zqondarad.exe").isExecutable());
        QCOMPARE(QFileInfo::exists(host(second)), code == 100 || second == "C:\\Mine");
    }

    // The wizard going while its worker installs waits for the worker: the
    // worker still uses the run object, its record and the progress proxy.
    void destroyingTheWizardWaitsForItsWorker() {
        QVERIFY(StartHeldInstall() != nullptr);
        ReleaseWorkers();
        ResetWizard();
        QCOMPARE(InstalledPackages().size(), 4);
    }

    // The wizard's install keeps the run's record as the silent run does, so
    // a kill while the packages go in is finished by the next run; the
    // record goes with the run's end.
    void installKeepsTheRunRecord() {
        Setup_Impl* const started = StartHeldInstall();
        QVERIFY(started != nullptr);
        Setup_Impl& wizard = *started;
        const QString record = SystemRoot() + "/drive_c/Windows/odxsetup.run";
        const QByteArray text = ReadFile(record);
        QVERIFY2(text.contains("kind=install\r\n") && text.contains("step=packages\r\n"), text.constData());
        ReleaseWorkers();
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        QVERIFY(!QFileInfo::exists(record));
    }

    // The wizard's package step is the engine's own, as the silent run's: it
    // passes the same change point, so that the run's journal, a kill, a
    // failure and a hold of the tests all reach it.
    void packageStepPassesTheEnginesChangePoint() {
        // Read once per process, before the wizard's first change.
        const QString changes = SystemRoot() + "/changes.log";
        qputenv("ZQ_SETUP_CHANGES_LOG", changes.toUtf8());
        QVERIFY(PrepareMedium());
        Setup_Impl& wizard = Start();
        QVERIFY(ToSummary(wizard));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        const QByteArray list = ReadFile(changes);
        QVERIFY2(list.contains("\tkiv-install\t"), list.constData());
    }

    // A first package name "__no__name__" (any case) leaves the status text.
    void unnamedFirstPackage() {
        QVERIFY(PrepareMedium());
        QByteArray ini = ReadFile(MediumDir() + "/install.ini");
        ini.replace("name=ZQ Ondara\n", "name=__NO__Name__\n");
        QVERIFY(WriteFile(MediumDir() + "/install.ini", ini));
        Setup_Impl& wizard = Start();
        QVERIFY(ToSummary(wizard));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.lblInstalling->text(), QString("SID_INSTALLING"));
    }
};

ZQ_WIZARD_TEST_MAIN(SetupInstallTest)
#include "setupinstall_test.moc"
