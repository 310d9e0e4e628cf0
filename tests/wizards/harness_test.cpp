// What the wizard tests rely on of their harness: a machine of their own per
// case, the medium beside the program, and helpers that act as a user would.
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "tests/wizards/support/wizardharness.h"
#include "wizards/wizardshell.h"

class HarnessTest : public QObject {
    Q_OBJECT

private slots:
    // Each row runs in a process of its own: a row that found the other's
    // mark would share its machine.
    void freshSystemRootPerCase_data() {
        QTest::addColumn<QString>("mark");
        QTest::newRow("first") << "first";
        QTest::newRow("second") << "second";
    }

    void freshSystemRootPerCase() {
        QFETCH(QString, mark);
        const QString root = wizardtest::SystemRoot();
        QCOMPARE(qEnvironmentVariable("ZQ_SYSTEM_ROOT"), root);
        QVERIFY(QFileInfo(root).isDir());
        QVERIFY2(!QFile::exists(root + "/first") && !QFile::exists(root + "/second"), "the root was used before");
        QFile file(root + "/" + mark);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void mediumHoldsTheProgramAndItsFiles() {
        const QString program = wizardtest::CopyMedium();
        QVERIFY(!program.isEmpty());
        QVERIFY(program.startsWith(wizardtest::SystemRoot() + "/"));
        const QFileInfo info(program);
        QCOMPARE(info.fileName(), QString("setup.exe"));
        QVERIFY(info.isExecutable());
        for (const char* name : {"install.ini", "setup_en.loc", "VERSION", "odxplugin.kvp"}) {
            QVERIFY2(QFile::exists(info.absolutePath() + "/" + name), name);
        }
    }

    void typesChecksAndClicksByName() {
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        auto* edit = new QLineEdit("old text");
        edit->setObjectName("leHost");
        auto* yes = new QRadioButton("yes");
        yes->setObjectName("rbYes");
        auto* no = new QRadioButton("no");
        no->setObjectName("rbNo");
        no->setChecked(true);
        auto* ok = new QPushButton("OK");
        ok->setObjectName("pbOk");
        auto* hidden = new QPushButton("hidden");
        hidden->setObjectName("pbHidden");
        hidden->hide();
        for (QWidget* w : std::initializer_list<QWidget*>{edit, yes, no, ok, hidden}) layout->addWidget(w);
        int clicks = 0;
        connect(ok, &QPushButton::clicked, &form, [&clicks] { ++clicks; });
        form.show();

        QVERIFY(wizardtest::Type(&form, "leHost", "Zürich-東京"));
        QCOMPARE(edit->text(), QString("Zürich-東京"));
        QVERIFY(wizardtest::Check(&form, "rbYes"));
        QVERIFY(yes->isChecked() && !no->isChecked());
        QVERIFY(wizardtest::Click(&form, "pbOk"));
        QCOMPARE(clicks, 1);

        QVERIFY(!wizardtest::Click(&form, "pbHidden"));
        QVERIFY(!wizardtest::Click(&form, "pbMissing"));
        ok->setEnabled(false);
        QVERIFY(!wizardtest::Click(&form, "pbOk"));
        QCOMPARE(clicks, 1);
    }

    // The wizards move on from timer slots; the wait must let them run.
    void waitsForAPageShownLater() {
        WizardShell wizard;
        for (const char* name : {"first", "second"}) {
            auto* page = new QWidget;
            page->setObjectName(name);
            wizard.addPage(page, name);
        }
        wizard.show();
        QTimer::singleShot(20, &wizard, &WizardShell::next);
        QVERIFY(wizardtest::WaitForPage(&wizard, "second"));
        QVERIFY(!wizardtest::ClickButton(&wizard, wizardtest::ShellRole::Next));  // Finish has taken its place
    }
};

ZQ_WIZARD_TEST_MAIN(HarnessTest)
#include "harness_test.moc"
