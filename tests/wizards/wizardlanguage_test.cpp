// The install wizard in a language of its own: -l ja shows the Japanese
// licence and, after the install, the Japanese readme, and a medium that
// lacks one of the language's files falls back to the English one while the
// rest of the run stays Japanese.
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest>

#include "foundation/cclibrary.h"
#include "tests/wizards/support/setupwizardfixture.h"
#include "wizards/multipurposedisplay.h"

using namespace wizardtest;

namespace {

// A value of a language file as the program's reader gives it: the line
// "KEY=value", the value trimmed at both ends, decoded as UTF-8.
QString LocText(const QString& file, const QByteArray& key) {
    for (const QByteArray& line : ReadFile(file).split('\n')) {
        if (line.startsWith(key + "=")) return QString::fromUtf8(line.mid(key.size() + 1).trimmed());
    }
    return QString();
}

QString Text(const QString& path) { return QString::fromUtf8(ReadFile(path).replace("\r\n", "\n")); }

// Rebuilds the medium's odxplugin package (with the sample product's own
// GNU tar and gzip script) from the source tree without the named doc file.
bool RebuildPluginWithout(const QString& docFile) {
    const QString source = QStringLiteral(ZQ_SOURCE_DIR) + "/data/medium/odxplugin";
    const QString tree = SystemRoot() + "/odxplugin-files";
    if (QProcess::execute("cp", {"-a", source + "/files", tree}) != 0) return false;
    if (!QFile::remove(tree + "/doc/" + docFile)) return false;
    return QProcess::execute("sh", {QStringLiteral(ZQ_SOURCE_DIR) + "/data/sample-product/make-package.sh",
                                    source + "/header.xml", tree, MediumDir() + "/odxplugin.kvp"}) == 0;
}

}  // namespace

class WizardLanguageTest : public QObject, public SetupWizardFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(CCLibraryStart(), 1);
        qputenv("ZQ_TEST_SERVICE_LOG", (SystemRoot() + "/service.log").toUtf8());
        language_ = "ja";
    }
    void cleanupTestCase() { CCLibraryStop(); }
    void cleanup() { ResetWizard(); }

    // What the medium lacks, and which file each text then comes from.
    void licenceAndReadme_data() {
        QTest::addColumn<QString>("missing");      // removed from the medium before the start
        QTest::addColumn<QString>("texts");        // the language file the pages speak
        QTest::addColumn<QString>("licence");      // shown on the licence page
        QTest::addColumn<QString>("readme");       // shown in the ReadMe viewer
        QTest::newRow("all Japanese") << "" << "setup_ja.loc" << "license_ja.txt" << "readme_ja.txt";
        QTest::newRow("no Japanese licence") << "license_ja.txt" << "setup_ja.loc" << "license_en.txt"
                                             << "readme_ja.txt";
        QTest::newRow("no Japanese readme in the package")
            << "readme_ja.txt" << "setup_ja.loc" << "license_ja.txt" << "readme_en.txt";
        // Only the texts fall back: licence and readme keep the language.
        QTest::newRow("no Japanese language file") << "setup_ja.loc" << "setup_en.loc" << "license_ja.txt"
                                                   << "readme_ja.txt";
    }
    void licenceAndReadme() {
        QFETCH(QString, missing);
        QFETCH(QString, texts);
        QFETCH(QString, licence);
        QFETCH(QString, readme);
        QVERIFY(PrepareMedium());
        if (missing.startsWith("readme_")) {
            QVERIFY(RebuildPluginWithout(missing));
        } else if (!missing.isEmpty()) {
            QVERIFY(QFile::remove(MediumDir() + "/" + missing));
        }
        const QString loc = MediumDir() + "/" + texts;

        Setup_Impl& wizard = Start();
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "License"));
        QCOMPARE(Title(wizard, wizard.License), LocText(loc, "SID_NEW_STEP_1_6"));
        QCOMPARE(wizard.mleLicense->toPlainText(), Text(MediumDir() + "/" + licence));
        QVERIFY(ClickButton(&wizard, ShellRole::Back));

        QVERIFY(ToSummary(wizard));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        QCOMPARE(QFileInfo::exists(TargetHost() + "/doc/readme_ja.txt"), readme == "readme_ja.txt");

        QVERIFY(Click(&wizard, "pbReadMe"));
        auto* viewer = wizard.findChild<MultiPurposeDisplay_Impl*>();
        QVERIFY(viewer != nullptr);
        QVERIFY(QTest::qWaitFor([&] { return viewer->isVisible(); }, kWaitMilliseconds));
        QCOMPARE(viewer->windowTitle(), LocText(loc, "SID_GUI_INSTALL_README"));
        QCOMPARE(viewer->mleMultiPurpose->toPlainText(), Text(TargetHost() + "/doc/" + readme));
        QVERIFY(ClickButton(&wizard, ShellRole::Finish));
    }
};

ZQ_WIZARD_TEST_MAIN(WizardLanguageTest)
#include "wizardlanguage_test.moc"
