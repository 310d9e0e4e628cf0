// The install wizard over a previous version and against installed packages
// that block it: the backup of an older release, the removal of a previous
// package-manager installation, the update-or-remove question with the
// loopback update server (and tinyproxy), the close rules while work runs,
// and workers that cannot start.
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>
#include <functional>

#include "foundation/cclibrary.h"
#include "kiv/kivapi.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/scriptserver.h"
#include "tests/testsupport/tinyproxy.h"
#include "tests/wizards/support/setupwizardfixture.h"
#include "tests/wizards/support/warningkeys.h"
#include "tests/wizards/support/workerseam.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/uninstallthread.h"
#include "wizards/updateremove.h"
#include "wizards/workerstart.h"

using namespace wizardtest;

namespace {

// The names each removal of the previous version was given.
QStringList g_removalList;

int RecordingStart(CCHandle* handle, CCThreadRoutine routine, void* argument) {
    if (routine == &UninstallThread) {
        const auto* args = static_cast<RemoveThreadArgs*>(argument);
        for (int i = 0; i < args->ccdslPackageNames.Length(); ++i) {
            g_removalList << QString::fromUtf8(args->ccdslPackageNames.GetAt(i));
        }
    }
    return CCStartThread(handle, routine, argument);
}

// Holds the second worker started (after the install's own) until the case
// releases it; the first runs as it comes.
std::atomic<bool> g_secondHeld{false};
int HoldSecondStart(CCHandle* handle, CCThreadRoutine worker, void* argument) {
    if (++workerseam::starts != 2) return CCStartThread(handle, worker, argument);
    workerseam::routine = worker;
    g_secondHeld = true;
    return CCStartThread(handle, workerseam::HeldWorker, argument);
}

// ---- the dialogs, answered once their own event loop runs ----

// Acts on the next dialog with that object name that shows.
class DialogAction : public QObject {
public:
    DialogAction(QString name, std::function<void(QDialog*)> act) : name_(std::move(name)), act_(std::move(act)) {
        qApp->installEventFilter(this);
    }
    bool used() const { return used_; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (used_ || event->type() != QEvent::Show || dialog == nullptr || dialog->objectName() != name_) {
            return false;
        }
        used_ = true;
        // Twice queued: the harness's picture of the dialog comes first.
        QPointer<QDialog> guard(dialog);
        QMetaObject::invokeMethod(
            dialog, [guard, this] {
                if (!guard) return;
                QMetaObject::invokeMethod(
                    guard, [guard, this] {
                        if (guard) act_(guard);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QString name_;
    std::function<void(QDialog*)> act_;
    bool used_ = false;
};

// What the update-or-remove dialog showed when it came up.
struct ChoiceSeen {
    QString caption;
    QString list;
    bool proxyChecked = false;
    bool proxyEnabled = false;
    bool hostEnabled = false;
    QString host;
    QString port;
    bool updateChosen = false;
};

enum class Choice { Update, Remove, Cancel, Escape };

std::function<void(QDialog*)> AnswerChoice(Choice choice, ChoiceSeen* seen) {
    return [choice, seen](QDialog* base) {
        auto* dialog = static_cast<UpdateRemove*>(base);
        if (seen != nullptr) {
            seen->caption = dialog->windowTitle();
            seen->list = dialog->mleUpdateRemove->toPlainText();
            seen->proxyChecked = dialog->cbProxy->isChecked();
            seen->proxyEnabled = dialog->cbProxy->isEnabled();
            seen->hostEnabled = dialog->leHost->isEnabled();
            seen->host = dialog->leHost->text();
            seen->port = dialog->lePort->text();
            seen->updateChosen = dialog->rbUpdate->isChecked();
        }
        switch (choice) {
        case Choice::Update:
            Check(dialog, "rbUpdate");
            Click(dialog, "pbOk");
            break;
        case Choice::Remove:
            Check(dialog, "rbRemove");
            Click(dialog, "pbOk");
            break;
        case Choice::Cancel: Click(dialog, "pbCancel"); break;
        case Choice::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
        }
    };
}

// ---- the machine ----

QString C(const QString& relative) { return SystemRoot() + "/drive_c/" + relative; }

QString ServiceLog() { return SystemRoot() + "/service.log"; }

bool IsInstalled(const char* name) {
    KIVResultList results;
    return KIV::Query(name, results, nullptr) == 0;
}

QString Version(const char* name) {
    KIVResultList results;
    if (KIV::Query(name, results, nullptr) != 0) return "none";
    return QString::fromUtf8(results.GetAt(0)->version.GetString());
}

// The service program of an older release: one line per call, as the
// medium's own.
void OlderReleaseWithService(const char* version) {
    OlderRelease(version);
    WriteFile(TargetHost() + "/zqondarad.exe",
              "#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd)\" \"$*\" >> \"$ZQ_TEST_SERVICE_LOG\"\n");
}

// A package made by Python (tests/data/kiv/e2e/makepkg.py) into made/, its
// files under C:\Prod\<name>; its host path.
QString MakePackage(const QString& name, const QString& version, const QString& extra = QString(),
                    const QString& root = QString()) {
    QDir().mkpath(SystemRoot() + "/made");
    const QString out = SystemRoot() + "/made/" + name + "-" + version + ".kiv";
    const int code = zqtest::RunHostTool({zqtest::PythonProgram(), ZQ_TEST_DATA_DIR "/kiv/e2e/makepkg.py", "package",
                                          out.toStdString(), name.toStdString(), version.toStdString(),
                                          (root.isEmpty() ? "C:\\Prod\\" + name : root).toStdString(),
                                          extra.toStdString(),
                                          (name + ".txt=" + name + " " + version).toStdString()},
                                         nullptr);
    return code == 0 ? out : QString();
}

bool InstallFile(const QString& hostFile) {
    KIVResultList results;
    return !hostFile.isEmpty() &&
           KIV::Install(zqplat::FromHostPath(hostFile.toStdString()).c_str(), nullptr, results) == 0;
}

QString Needs(const char* version) {
    return QString("<Dependencies><Dependency><Name>ondara-base</Name><Version>%1</Version></Dependency>"
                   "</Dependencies>")
        .arg(version);
}

// Signs the file in place with the test key KIVA: the signature line, then
// the bytes it covers (OpenSSL signs, asn1parse gives r and s).
bool SignInPlace(const QString& file) {
    const QByteArray content = ReadFile(file);
    const std::string plain = (file + ".content").toStdString();
    const std::string der = (file + ".sig").toStdString();
    if (!WriteFile(QString::fromStdString(plain), content)) return false;
    if (zqtest::RunHostTool({"openssl", "dgst", "-sha1", "-sign", ZQ_TEST_KEY_DIR "/KIVA.pem", "-out", der, plain},
                            nullptr) != 0) {
        return false;
    }
    std::string listing;
    if (zqtest::RunHostTool({"openssl", "asn1parse", "-inform", "DER", "-in", der}, &listing) != 0) return false;
    QStringList numbers;
    for (const QString& line : QString::fromStdString(listing).split('\n')) {
        if (line.contains("prim: INTEGER")) numbers << line.section(':', -1).trimmed();
    }
    if (numbers.size() != 2) return false;
    return WriteFile(file, (";DSASIG:KIVA:" + numbers[0] + ":" + numbers[1] + "\n").toUtf8() + content);
}

QString ResultText(Setup_Impl& wizard) { return wizard.mleInstallComplete->toPlainText(); }

// ---- two machines alike ----

// A copy of the case's machine (drive C:, the registry, the machine's
// facts) under twin, for the silent run of the same choice.
bool CopyMachine(const QString& twin) {
    for (const QString& part : {QString("drive_c"), QString("registry"), QString("machine.ini")}) {
        const QString from = SystemRoot() + "/" + part;
        if (!QFileInfo::exists(from)) continue;
        if (QProcess::execute("cp", {"-a", from, twin + "/" + part}) != 0) return false;
    }
    return true;
}

// What a machine holds: every entry of drive C: by its path (a directory
// with "/") and its bytes, and the registry. Logs, whose lines carry times,
// count by their presence; an account file by whether it takes the password
// (its hashes are salted).
QMap<QString, QByteArray> MachineState(const QString& root, const QString& password) {
    QMap<QString, QByteArray> state;
    const QString drive = root + "/drive_c";
    QDirIterator it(drive, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = path.mid(drive.size() + 1);
        if (info.isDir() && !info.isSymLink()) {
            state.insert(relative + "/", QByteArray());
        } else if (info.fileName().endsWith(".log")) {
            state.insert(relative, "(a log)");
        } else if (info.fileName() == "zqokiv.idx") {
            // The index's first line and check line carry the database's
            // stamps: its entries are what counts.
            QList<QByteArray> lines = ReadFile(path).split('\n');
            lines.removeIf([](const QByteArray& line) {
                return line.startsWith("ZQOKIV-INDEX") || line.startsWith("END");
            });
            state.insert(relative, lines.join('\n'));
        } else if (info.fileName() == "zqokiv.pdx") {
            // The path index is binary and derived from the database, whose
            // stamps it carries: the database itself is compared.
            state.insert(relative, "(the path index)");
        } else if (info.fileName() == "framework.ini") {
            // The time the password was set differs by the seconds between
            // the two runs.
            state.insert(relative, QString::fromUtf8(ReadFile(path))
                                      .replace(QRegularExpression("pwdChanged=[0-9]+"), "pwdChanged=(set)")
                                      .toUtf8());
        } else if (info.fileName() == "local.users") {
            const bool takes = QProcess::execute("htpasswd", {"-vb", path, "Admin", password}) == 0;
            state.insert(relative, takes ? "(takes the password)" : "(refuses the password)");
        } else {
            state.insert(relative, ReadFile(path));
        }
    }
    QDirIterator hive(root + "/registry", QDir::Files);
    while (hive.hasNext()) {
        const QString path = hive.next();
        state.insert("registry/" + hive.fileName(), ReadFile(path));
    }
    return state;
}

// The entries in which two machines differ, one line each.
QString MachineDifferences(const QMap<QString, QByteArray>& wizard, const QMap<QString, QByteArray>& silent) {
    QStringList lines;
    QStringList keys = wizard.keys() + silent.keys();
    keys.removeDuplicates();
    keys.sort();
    for (const QString& key : keys) {
        if (!silent.contains(key)) {
            lines << "only after the wizard: " + key;
        } else if (!wizard.contains(key)) {
            lines << "only after the silent run: " + key;
        } else if (wizard.value(key) != silent.value(key)) {
            lines << "differs: " + key + "\n  wizard: " + QString::fromUtf8(wizard.value(key).left(2000)) +
                         "\n  silent: " + QString::fromUtf8(silent.value(key).left(2000));
        }
    }
    return lines.join("\n");
}

}  // namespace

class SetupUpgradeTest : public QObject, public SetupWizardFixture {
    Q_OBJECT

    zqtest::ScriptServer server_;
    zqtest::ScriptServer proxy_;

    QString ServerUrl(const QString& path) const { return QString("http://127.0.0.1:%1%2").arg(server_.Port()).arg(path); }
    QString Served(const QString& relative) const { return SystemRoot() + "/srv/" + relative; }

    // The update server with its site file; the index offers legacy-addon
    // in the given version and file (no version: no index, so every
    // download fails).
    bool StartUpdateServer(const QString& version, const QString& offered = QString()) {
        QDir().mkpath(Served("pkgs"));
        if (!server_.Start("updateserver.py", {Served("").toStdString(), (SystemRoot() + "/requests.log").toStdString()})) {
            return false;
        }
        if (!WriteFile(Served("site/components.ini"), ("[odx]\r\nupdateurl_7.6=" + ServerUrl("/pkgs") + "\r\n").toUtf8())) {
            return false;
        }
        if (version.isEmpty()) return true;
        const QString file = "legacy-addon-" + version + ".kiv";
        if (!offered.isEmpty() && !WriteFile(Served("pkgs/" + file), ReadFile(offered))) return false;
        return WriteFile(Served("pkgs/odxupdates.kvi"),
                         ("<KIVHeaderSet>\n<KIVHeader><Name>legacy-addon</Name><Version>" + version +
                          "</Version><Description><EN>legacy-addon package</EN></Description><Platforms><Platform>"
                          "win-*-*-*</Platform></Platforms><InstallRoot>C:\\Prod\\legacy-addon</InstallRoot>"
                          "<Filename>" + file + "</Filename><FileSize>100</FileSize></KIVHeader>\n</KIVHeaderSet>\n")
                             .toUtf8());
    }

    // ondara-base 1.1.0 and legacy-addon 1.0, which needs it: the medium's
    // ondara-base 1.2.0 would break legacy-addon.
    bool InstallBlocker() {
        return InstallFile(MakePackage("ondara-base", "1.1.0")) &&
               InstallFile(MakePackage("legacy-addon", "1.0", Needs("1.1")));
    }

    QString SignedAddon(const char* needs) {
        const QString file = MakePackage("legacy-addon", "2.0", Needs(needs));
        return SignInPlace(file) ? file : QString();
    }

    // The target's httpd.ini before the run: where the update check finds
    // the site file (and any proxy).
    bool WriteTargetHttpdIni(const QString& more = QString()) {
        return WriteFile(TargetHost() + "/httpd.ini",
                         ("[odx update]\r\nembeddedurl=" + ServerUrl("/site/components.ini") + "\r\n" + more).toUtf8());
    }

    // A new installation into C:\ZQ, which holds httpd.ini already, up to
    // the install's start.
    bool StartNewInstall(Setup_Impl& wizard) {
        if (!ToSettings(wizard) || !Type(&wizard, "leTargetDir", "C:\\ZQ")) return false;
        AnswerNextBox(BoxAnswer::Press(0));  // the directory is not empty: use it
        return NextOnSettings(wizard) && WaitForPage(&wizard, "InstallSummary") &&
               ClickButton(&wizard, ShellRole::Next);
    }

    // An older release 5.6 in C:\ZQ kept: licence, password and directory
    // up to the backup question.
    bool KeepOlderReleaseToBackup(Setup_Impl& wizard) {
        return PassLicense(wizard) && WaitForPage(&wizard, "Previous") && Check(&wizard, "rbKeep") &&
               ClickButton(&wizard, ShellRole::Next) && WaitForPage(&wizard, "AdminPasswd") &&
               Type(&wizard, "leAdminPasswd", "pw") && Type(&wizard, "leAdminConfirm", "pw") &&
               ClickButton(&wizard, ShellRole::Next) && WaitForPage(&wizard, "InstallSettings") &&
               NextOnSettings(wizard) && WaitForPage(&wizard, "InstallSummary") &&
               ClickButton(&wizard, ShellRole::Next) && WaitForPage(&wizard, "Backup");
    }

    // A new installation over the package-manager installation in C:\ZQ,
    // into target, up to the summary. groupExists: the previous version has
    // its program group, which another directory is asked to use again.
    bool NewOverPreviousToSummary(Setup_Impl& wizard, const QString& target, bool groupExists = false) {
        if (!PassLicense(wizard) || !WaitForPage(&wizard, "Previous") || !Check(&wizard, "rbNew")) return false;
        AnswerNextBox(BoxAnswer::Press(0));
        if (!ClickButton(&wizard, ShellRole::Next) || !WaitForPage(&wizard, "AdminPasswd") ||
            !Type(&wizard, "leAdminPasswd", "pw") || !Type(&wizard, "leAdminConfirm", "pw") ||
            !ClickButton(&wizard, ShellRole::Next) || !WaitForPage(&wizard, "InstallSettings") ||
            !Type(&wizard, "leTargetDir", target)) {
            return false;
        }
        if (target == "C:\\ZQ") {
            AnswerNextBox(BoxAnswer::Press(0));  // not empty: use it
        } else if (groupExists) {
            AnswerNextBox(BoxAnswer::Press(0));  // the previous program group: use it
        }
        return NextOnSettings(wizard) && WaitForPage(&wizard, "InstallSummary");
    }

    // The same, up to the backup question.
    bool NewOverPreviousToBackup(Setup_Impl& wizard, const QString& target) {
        return NewOverPreviousToSummary(wizard, target) && ClickButton(&wizard, ShellRole::Next) &&
               WaitForPage(&wizard, "Backup");
    }

    // The product's packages installed straight through the package manager
    // under C:\Old: a package-manager installation that holds nothing else.
    // It is release 7.5, whose upgrade rule here also removes VERSION and
    // the service package's directory: the removal leaves nothing behind.
    bool BarePackageManagerInstall() {
        if (KIV::SetRegistryValue("ODXROOT", CCString("C:\\Old")) != 0) return false;
        for (const char* file : {"odxplugin.kvp", "ondara-base.kvp", "ondara-service.kvp", "ondara-web.kvp"}) {
            if (!InstallFile(MediumDir() + "/" + file)) return false;
        }
        QByteArray ini = ReadFile(MediumDir() + "/install.ini");
        ini.replace("[rules_75]\nmove=httpd.ini\nremove=tmp\n", "[rules_75]\nmove=httpd.ini\nremove=tmp;VERSION;service\n");
        return ini.contains("remove=tmp;VERSION;service") && WriteFile(MediumDir() + "/install.ini", ini) &&
               WriteFile(C("Old/VERSION"), "[version]\r\ncurrent=7.5.2410\r\n");
    }

    bool SetPreviousVersion(const char* version) {
        return WriteFile(TargetHost() + "/VERSION", QString("[version]\r\ncurrent=%1\r\n").arg(version).toUtf8());
    }

private slots:
    void initTestCase() {
        QCOMPARE(CCLibraryStart(), 1);
        qputenv("ZQ_TEST_SERVICE_LOG", ServiceLog().toUtf8());
    }
    void cleanupTestCase() { CCLibraryStop(); }
    void cleanup() {
        ResetWizard();
        SetWorkerStartFunction(nullptr);
        proxy_.Stop();
        server_.Stop();
    }

    // An older release kept: the backup question with enough room, too
    // little (Continue or Cancel) and a copy that fails.
    void backupOfAnOlderRelease_data() {
        QTest::addColumn<QString>("freeSpace");
        QTest::addColumn<QString>("safety");  // what stands at safety before: "", "file", "old backup"
        QTest::addColumn<int>("answer");  // of the disk-space question; -1 none
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("backedUp");
        QTest::newRow("room: the tree is copied") << "1000000000000" << "" << -1 << 100 << true;
        QTest::newRow("an old backup makes room") << "1000000000000" << "old backup" << -1 << 100 << true;
        QTest::newRow("short: Continue without a backup") << "1" << "" << 0 << 100 << false;
        QTest::newRow("short: Cancel") << "1" << "" << 1 << 113 << false;
        QTest::newRow("a file in the way of safety: the box, then on") << "1000000000000" << "file" << -1 << 100
                                                                        << false;
    }
    void backupOfAnOlderRelease() {
        QFETCH(QString, freeSpace);
        QFETCH(QString, safety);
        const bool safetyFile = safety == "file";
        QFETCH(int, answer);
        QFETCH(int, result);
        QFETCH(bool, backedUp);
        QVERIFY(PrepareMedium());
        OlderReleaseWithService("5.6");
        QVERIFY(WriteFile(TargetHost() + "/zqondarad.ini", "[httpd settings]\r\nPortNumber=8123\r\n"));
        QVERIFY(WriteFile(SystemRoot() + "/machine.ini", ("[FreeSpace]\r\nC=" + freeSpace + "\r\n").toUtf8()));
        if (safetyFile) QVERIFY(WriteFile(TargetHost() + "/safety", "not a directory"));
        if (safety == "old backup") QVERIFY(WriteFile(TargetHost() + "/safety/ZQ/stale.txt", "old"));
        Setup_Impl& wizard = Start();
        QVERIFY(KeepOlderReleaseToBackup(wizard));
        QVERIFY(Check(&wizard, "rbBackupYes"));
        BoxRecord box;
        if (answer >= 0 || safetyFile) AnswerNextBox(BoxAnswer::Press(answer >= 0 ? answer : 0), &box);
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(wizard.Result(), result);
        QVERIFY2(ResultText(wizard).startsWith(QString::fromLatin1(InstallResultKey(result))),
                 qPrintable(ResultText(wizard)));
        if (answer >= 0) {
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.text, QString("SID_BACKUP_FAILED_DISK_SPACE  SID_BACKUP_FAILED_DISK_SPACE_CONTINUE"));
            QCOMPARE(box.buttons, QStringList({"SID_GUI_CONTINUE", "SID_GUI_CANCEL"}));
            QCOMPARE(box.defaultButton, 0);
        }
        if (safetyFile) {
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.caption, QString("SID_GUI_BACKUP_FAILED_TITLE"));
            QCOMPARE(box.text, QString("SID_GUI_BACKUP_FAILED"));
            QCOMPARE(box.buttons, QStringList({"SID_OK"}));
        }
        QCOMPARE(QFileInfo::exists(TargetHost() + "/safety/ZQ/zqondarad.exe"), backedUp);
        if (backedUp) {
            QVERIFY(!QFileInfo::exists(TargetHost() + "/safety/ZQ/safety"));
            QVERIFY(!QFileInfo::exists(TargetHost() + "/safety/ZQ/stale.txt"));
        }
        // A file of that name is no backup: it stays.
        if (safetyFile) QCOMPARE(ReadFile(TargetHost() + "/safety"), QByteArray("not a directory"));
        QCOMPARE(IsInstalled("odxplugin"), result == 100);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        const QByteArray service = ReadFile(ServiceLog());
        if (result == 113) {
            // The cancel brings the previous service back.
            QVERIFY2(service.contains("|install") && service.contains("|start"), service.constData());
        }
        // The copy leaves no install.ini or log of its own in Temp.
        ResetWizard();
        const QStringList temp = QDir(C("Windows/Temp")).entryList(QDir::Files);
        QVERIFY2(temp.isEmpty() || (result == 113 && temp == QStringList{"odxinstall.log"}), qPrintable(temp.join(",")));
    }

    // The Previous page left once with one choice and again with the other:
    // the run is the one chosen last. A kept package-manager installation
    // really installs (new VERSION) and shows its own ports; a kept older
    // release keeps its accounts, with no blank Admin password added.
    void choiceChangedOnThePreviousPage_data() {
        QTest::addColumn<bool>("packageManager");
        QTest::newRow("package-manager installation: new, Back, keep") << true;
        QTest::newRow("older release: new, Back, keep") << false;
    }
    void choiceChangedOnThePreviousPage() {
        QFETCH(bool, packageManager);
        QVERIFY(PrepareMedium());
        if (packageManager) {
            QVERIFY(SilentInstall({"-admin", "secret", "-o", "9443"}));
            QVERIFY(SetPreviousVersion("7.6.2700"));
        } else {
            OlderReleaseWithService("5.6");
            // Its Admin account has a password: no password page.
            std::string line;
            QVERIFY(zqtest::RunHostTool({"htpasswd", "-nbm", "Admin", "secret"}, &line) == 0);
            QVERIFY(WriteFile(TargetHost() + "/auth/local.users", QByteArray::fromStdString(line).trimmed() + "\n"));
        }
        QFile::remove(ServiceLog());
        Setup_Impl& wizard = Start();
        QVERIFY(PassLicense(wizard));
        QVERIFY(WaitForPage(&wizard, "Previous"));
        QVERIFY(Check(&wizard, "rbNew"));
        AnswerNextBox(BoxAnswer::Press(0));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "AdminPasswd"));
        QVERIFY(ClickButton(&wizard, ShellRole::Back));
        QVERIFY(WaitForPage(&wizard, "Previous"));
        QVERIFY(Check(&wizard, "rbKeep"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        if (packageManager) {
            QVERIFY(WaitForPage(&wizard, "InstallSummary"));
            QVERIFY2(wizard.mleSummary->toPlainText().contains("SID_SSL_PORT_NUMBER 9443"),
                     qPrintable(wizard.mleSummary->toPlainText()));
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
        } else {
            QVERIFY(WaitForPage(&wizard, "InstallSettings"));
            QVERIFY(!wizard.lePortNumber->isEnabled());
            QVERIFY(NextOnSettings(wizard));
            QVERIFY(WaitForPage(&wizard, "InstallSummary"));
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
            QVERIFY(WaitForPage(&wizard, "Backup"));
            QVERIFY(Check(&wizard, "rbBackupNo"));
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
        }
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        QVERIFY(IsInstalled("odxplugin"));
        QVERIFY2(ReadFile(TargetHost() + "/VERSION").contains("current=7.6.2778"),
                 ReadFile(TargetHost() + "/VERSION").constData());
        QVERIFY(PasswordMatches("Admin", "secret"));
        QVERIFY(!PasswordMatches("Admin", ""));
        const QByteArray service = ReadFile(ServiceLog());
        // The worker's run stopped the previous service and started the new.
        QVERIFY2(service.contains("stop") && service.contains("start"), service.constData());
    }

    // A new installation over a package-manager installation: the previous
    // packages go on their worker, the new ones come, and the previous
    // directory goes when nothing is left in it; a failed backup first
    // changes nothing of that.
    void newOverPackageManagerInstall_data() {
        QTest::addColumn<bool>("failedBackup");
        QTest::newRow("no backup") << false;
        QTest::newRow("after a failed backup") << true;
    }
    void newOverPackageManagerInstall() {
        QFETCH(bool, failedBackup);
        QVERIFY(PrepareMedium());
        QVERIFY(BarePackageManagerInstall());
        Setup_Impl& wizard = Start();
        QVERIFY(NewOverPreviousToBackup(wizard, "C:\\New"));
        BoxRecord box;
        if (failedBackup) {
            // A file where the backup goes: the copy fails.
            QVERIFY(WriteFile(C("Old/safety"), "x"));
            QVERIFY(Check(&wizard, "rbBackupYes"));
            AnswerNextBox(BoxAnswer::Press(0), &box);
        } else {
            QVERIFY(Check(&wizard, "rbBackupNo"));
        }
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "RemoveSettings"));
        QVERIFY(wizard.cancelButton()->isHidden());
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QVERIFY(WaitForBoxesAnswered());
        if (failedBackup) QCOMPARE(box.caption, QString("SID_GUI_BACKUP_FAILED_TITLE"));
        QCOMPARE(wizard.Result(), 100);
        QVERIFY(QFileInfo::exists(C("New/zqondarad.exe")));
        QCOMPARE(Version("ondara-base"), QString("1.2.0"));
        QVERIFY2(QFileInfo::exists(C("Old")) == failedBackup, qPrintable(QDir(C("Old")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(",")));
        if (!failedBackup) QVERIFY(!QFileInfo::exists(C("Old")));
        CCString value;
        QCOMPARE(KIV::GetRegistryValue("ODXROOT", value), 0);
        QCOMPARE(QString::fromUtf8(value.GetString()), QString("C:\\New"));
    }

    // A run whose record cannot be written (its place became a directory
    // after the wizard started) stops before its first change, at each
    // place an upgrade makes one: nothing installed or removed, the
    // previous service neither stopped nor touched, and the failure shown.
    void unwritableRecordChangesNothing_data() {
        QTest::addColumn<bool>("packageManager");  // else an older release 5.6
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("backup");
        QTest::newRow("older release kept, before its backup stops the service") << false << true << true;
        QTest::newRow("older release kept without a backup, before the install") << false << true << false;
        QTest::newRow("older release replaced, before its removal") << false << false << false;
        QTest::newRow("package-manager installation replaced, before its copy") << true << false << false;
    }
    void unwritableRecordChangesNothing() {
        QFETCH(bool, packageManager);
        QFETCH(bool, keep);
        QFETCH(bool, backup);
        QVERIFY(PrepareMedium());
        if (packageManager) {
            QVERIFY(BarePackageManagerInstall());
        } else {
            OlderReleaseWithService("5.6");
        }
        QVERIFY(WriteFile(SystemRoot() + "/machine.ini", "[FreeSpace]\r\nC=1000000000000\r\n"));
        const QString previous = packageManager ? C("Old") : TargetHost();
        const QStringList before = QDir(previous).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(!before.isEmpty());
        const QByteArray service = ReadFile(ServiceLog());
        Setup_Impl& wizard = Start();
        QVERIFY(keep ? KeepOlderReleaseToBackup(wizard) : NewOverPreviousToBackup(wizard, "C:\\New"));
        QVERIFY(Check(&wizard, backup ? "rbBackupYes" : "rbBackupNo"));
        const QString record = C("Windows/odxsetup.run");
        QFile::remove(record);
        QVERIFY(QDir().mkpath(record + "/in-the-way"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 107);
        // The result names the cause the run met, not a lack of rights.
        QVERIFY2(ResultText(wizard).contains(QStringLiteral("SID_CAUSE_RECORD_NOT_WRITTEN")),
                 qPrintable(ResultText(wizard)));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        fflush(wizard.GetLogFile());
        QVERIFY(ReadFile(C("Windows/Temp/odxinstall.log")).contains("The record of this run could not be written"));
        ResetWizard();

        QCOMPARE(ReadFile(ServiceLog()), service);
        QCOMPARE(QDir(previous).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(IsInstalled("odxplugin"), packageManager);
        QVERIFY(!QFileInfo::exists(C("New")));
        // No copy of the previous installation was made.
        QCOMPARE(QDir(C("Windows/Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"odxinstall.log"});
    }

    // The removal list: releases before 6.5 (and 5.5) remove "odxplugin"
    // and "qrvplugin" first; every application once.
    void removalOrderByPreviousRelease_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("pluginsFirst");
        QTest::newRow("6.4") << "6.4.1000" << true;
        QTest::newRow("5.4") << "5.4.100" << true;
        QTest::newRow("6.5") << "6.5.1200" << false;
        QTest::newRow("5.5") << "5.5.100" << false;
    }
    void removalOrderByPreviousRelease() {
        QFETCH(QString, version);
        QFETCH(bool, pluginsFirst);
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        QVERIFY(SetPreviousVersion(version.toLatin1().constData()));
        g_removalList.clear();
        SetWorkerStartFunction(RecordingStart);
        Setup_Impl& wizard = Start();
        QVERIFY(NewOverPreviousToBackup(wizard, "C:\\ZQ"));
        QVERIFY(Check(&wizard, "rbBackupNo"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        QVERIFY2(!pluginsFirst || g_removalList.mid(0, 2) == QStringList({"odxplugin", "qrvplugin"}),
                 qPrintable(g_removalList.join(",")));
        QVERIFY(g_removalList.contains("ondara-base"));
        QCOMPARE(g_removalList.count("odxplugin"), 1);
        QCOMPARE(g_removalList.removeDuplicates(), 0);
        if (!pluginsFirst) QVERIFY(!g_removalList.contains("qrvplugin"));
        QCOMPARE(Version("odxplugin"), QString("7.6.2778"));
    }

    // A removal of the previous version that fails: 104, and the roll-back
    // brings the previous installation back.
    void failingRemovalRollsBack() {
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        // An application standing on the product whose removal script names
        // a value nobody has; the user lets it go with the product.
        QVERIFY(InstallFile(MakePackage("stuck-app", "1.0",
                                        "<Application/><Dependencies><Dependency><Name>odxplugin</Name></Dependency>"
                                        "</Dependencies><PreRemove>%ZQ_NO_SUCH_VALUE%\\x.exe</PreRemove>")));
        DialogAction warning("MultiPurposeDisplay", [](QDialog* dialog) { Click(dialog, "pbOk"); });
        Setup_Impl& wizard = Start();
        QVERIFY(NewOverPreviousToBackup(wizard, "C:\\ZQ"));
        QVERIFY(Check(&wizard, "rbBackupNo"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 104);
        QVERIFY2(ResultText(wizard).startsWith("SID_INSTALL_ERR_KIV\n\nSID_KIV_ERR_"), qPrintable(ResultText(wizard)));
        QVERIFY(IsInstalled("stuck-app"));
        QVERIFY2(IsInstalled("odxplugin"), "the roll-back puts the previous version back");
        QVERIFY(QFileInfo::exists(TargetHost() + "/zqondarad.exe"));
        QVERIFY(wizard.cancelButton()->isHidden());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // A new installation over the previous version names, before anything
    // changes, the other application that its removal takes along: Continue
    // lets it go (and the log names it), Cancel keeps everything. An
    // application that does not depend on the product is neither named nor
    // removed.
    void replacementAsksForDependentApplications_data() {
        QTest::addColumn<bool>("go");
        QTest::newRow("Continue") << true;
        QTest::newRow("Cancel") << false;
    }
    void replacementAsksForDependentApplications() {
        QFETCH(bool, go);
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        QVERIFY(InstallFile(MakePackage("other-app", "1.0",
                                        "<Application/><Dependencies><Dependency><Name>odxplugin</Name>"
                                        "</Dependency></Dependencies>")));
        QVERIFY(InstallFile(MakePackage("free-app", "1.0", "<Application/>")));
        QString shown;
        DialogAction warning("MultiPurposeDisplay", [&](QDialog* base) {
            auto* dialog = static_cast<MultiPurposeDisplay*>(base);
            shown = dialog->windowTitle() + "|" + dialog->lblPreBox->text() + "|" +
                    dialog->mleMultiPurpose->toPlainText() + "|" + dialog->lblPostBox->text();
            Click(dialog, go ? "pbOk" : "pbCancel");
        });
        Setup_Impl& wizard = Start();
        if (go) {
            QVERIFY(NewOverPreviousToBackup(wizard, "C:\\ZQ"));
            QVERIFY(Check(&wizard, "rbBackupNo"));
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
            QVERIFY(WaitForPage(&wizard, "InstallComplete"));
            QCOMPARE(wizard.Result(), 100);
            QVERIFY(!IsInstalled("other-app"));
            QVERIFY(!QFileInfo::exists(C("Prod/other-app/other-app.txt")));
            const QByteArray log = ReadFile(TargetHost() + "/odxinstall.log");
            QVERIFY2(log.contains("The replacement removed the package other-app."), log.constData());
            QVERIFY2(log.contains("The replacement removed the package odxplugin."), log.constData());
        } else {
            QVERIFY(NewOverPreviousToSummary(wizard, "C:\\ZQ"));
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
            QVERIFY(QTest::qWaitFor([&] { return warning.used() && !shown.isEmpty(); }, kWaitMilliseconds));
            QVERIFY(WaitForBoxesAnswered());
            QCOMPARE(wizard.currentPage(), wizard.InstallSummary);
            QVERIFY(IsInstalled("other-app"));
            QVERIFY(IsInstalled("odxplugin"));
            QVERIFY(QFileInfo::exists(C("Prod/other-app/other-app.txt")));
        }
        QVERIFY(warning.used());
        QCOMPARE(shown, QString("SID_GUI_WARNING_TITLE|SID_WARNING_OTHER_APPLICATIONS  SID_COMPLETE_UNINSTALL_WARNING2  "
                                "SID_WARNING_REMOVAL  SID_WARNING_REMOVAL_NOTE|\nother-app package\n|SID_GUI_CONTINUE_OR_CANCEL"));
        QVERIFY(IsInstalled("free-app"));
    }

    // The replacement's warning answered from the keyboard alone: the
    // first key, and the keys after Tab, do what the button drawn focused
    // (or default) says; a turned-down warning keeps the summary page and
    // every package.
    void replacementWarningKeys_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < WarningKeyRows().size(); ++i) QTest::newRow(WarningKeyRows().at(i).name) << i;
    }
    void replacementWarningKeys() {
        QFETCH(int, row);
        const WarningKeys& keys = WarningKeyRows().at(row);
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        QVERIFY(InstallFile(MakePackage("other-app", "1.0",
                                        "<Application/><Dependencies><Dependency><Name>odxplugin</Name>"
                                        "</Dependency></Dependencies>")));
        WarningKeysSeen seen;
        DialogAction warning("MultiPurposeDisplay", [&](QDialog* dialog) {
            TypeWarningKeys(dialog, keys, &seen);
            if (dialog->isVisible()) QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        });
        Setup_Impl& wizard = Start();
        QVERIFY(NewOverPreviousToSummary(wizard, "C:\\ZQ"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        // The warning ran inside that Next and is answered by now.
        QVERIFY(warning.used());
        QVERIFY(WaitForBoxesAnswered());
        QVERIFY(seen.firstFocusOnButton);
        const bool go = keys.outcome == WarningOutcome::Continue;
        QCOMPARE(seen.stayedUp, keys.outcome == WarningOutcome::Nothing);
        QCOMPARE(seen.shownBeforeLastKey, keys.outcome == WarningOutcome::Nothing ? QString()
                                          : go                                   ? QString("SID_GUI_CONTINUE")
                                                                                 : QString("SID_GUI_CANCEL"));
        if (go) {
            QVERIFY(WaitForPage(&wizard, "Backup"));
        } else {
            QCOMPARE(wizard.currentPage(), wizard.InstallSummary);
        }
        // Nothing goes before the install itself starts.
        QVERIFY(IsInstalled("other-app"));
        QVERIFY(IsInstalled("odxplugin"));
    }

    // A new installation over the previous one in its own directory, with a
    // backup: the removal of the previous version leaves the package
    // manager's files to another application's package that stays, and
    // the backup just made stays where it was made.
    void replacementKeepsOtherRecordsAndTheBackup() {
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        QVERIFY(InstallFile(MakePackage("other-lib", "1.0")));
        Setup_Impl& wizard = Start();
        QVERIFY(NewOverPreviousToBackup(wizard, "C:\\ZQ"));
        QVERIFY(Check(&wizard, "rbBackupYes"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 100);
        QVERIFY2(IsInstalled("other-lib"), "another application's record survives the replacement");
        QCOMPARE(Version("other-lib"), QString("1.0"));
        QVERIFY(QFileInfo::exists(C("Prod/other-lib/other-lib.txt")));
        QVERIFY2(QFileInfo::exists(TargetHost() + "/safety/ZQ/zqondarad.exe"), "the backup of this run survives");
        QVERIFY(IsInstalled("odxplugin"));
    }

    // The wizard's new installation over the package-manager installation
    // and the silent run of the same choice (setup.exe -s -new), each on a
    // copy of one machine, end in the same machine: files, registry and
    // package database. Beside the product stands an application that
    // depends on it or one of its own with a file in the product's
    // examples directory.
    void replacementLeavesWhatItsSilentTwinLeaves_data() {
        QTest::addColumn<QString>("other");  // "", "dependent", "independent"
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("backup");
        for (const char* other : {"", "dependent", "independent"}) {
            for (const char* target : {"C:\\ZQ", "C:\\Neu"}) {
                for (const bool backup : {false, true}) {
                    QTest::addRow("%s, %s, backup %s", *other != '\0' ? other : "nothing else",
                                  target[3] == 'Z' ? "same directory" : "another directory", backup ? "yes" : "no")
                        << QString(other) << QString(target) << backup;
                }
            }
        }
    }
    void replacementLeavesWhatItsSilentTwinLeaves() {
        QFETCH(QString, other);
        QFETCH(QString, target);
        QFETCH(bool, backup);
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        if (!other.isEmpty()) {
            const QString needs = other == "dependent"
                                      ? "<Dependencies><Dependency><Name>odxplugin</Name></Dependency></Dependencies>"
                                      : "";
            QDir().mkpath(SystemRoot() + "/made");
            const QString file = SystemRoot() + "/made/other-app-1.0.kiv";
            QCOMPARE(zqtest::RunHostTool({zqtest::PythonProgram(), ZQ_TEST_DATA_DIR "/kiv/e2e/makepkg.py", "package",
                                          file.toStdString(), "other-app", "1.0", "%ODXROOT%",
                                          ("<Application/>" + needs).toStdString(), "examples/",
                                          "examples/other-app.html=another application's page"},
                                         nullptr),
                     0);
            QVERIFY(InstallFile(file));
        }
        const QString twin = SystemRoot() + "/twin";
        QVERIFY(QDir().mkpath(twin));
        QVERIFY(CopyMachine(twin));

        // The wizard on this machine.
        const bool asked = other == "dependent" || (other == "independent" && target != "C:\\ZQ");
        DialogAction warning("MultiPurposeDisplay", [](QDialog* base) { Click(base, "pbOk"); });
        Setup_Impl& wizard = Start();
        QVERIFY(NewOverPreviousToSummary(wizard, target, true));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "Backup"));
        QCOMPARE(warning.used(), asked);
        QVERIFY(Check(&wizard, backup ? "rbBackupYes" : "rbBackupNo"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        const int wizardResult = wizard.Result();
        const QString wizardText = ResultText(wizard);
        ResetWizard();

        // The silent run of the same choice on the copy.
        QProcess silent;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZQ_SYSTEM_ROOT", twin);
        env.insert("ZQ_TEST_SERVICE_LOG", twin + "/service.log");
        silent.setProcessEnvironment(env);
        QStringList options = {"-s", "-l", "fi", "-new", "-d", target, "-admin", "pw"};
        if (backup) options << "-backup";
        if (asked) options << "-f";
        silent.start(MediumDir() + "/setup.exe", options);
        QVERIFY(silent.waitForFinished(120000));
        const int silentResult = silent.exitCode() == 0 ? 100 : silent.exitCode();

        QVERIFY2(wizardResult == 100, qPrintable(wizardText));
        QCOMPARE(silentResult, 100);
        const bool otherStays = other == "independent" && target == "C:\\ZQ";
        QCOMPARE(IsInstalled("other-app"), otherStays);
        // Its page in the product's examples directory is no file of the run.
        QCOMPARE(QFileInfo::exists(C("ZQ/examples/other-app.html")), otherStays);
        const QString differences = MachineDifferences(MachineState(SystemRoot(), "pw"), MachineState(twin, "pw"));
        QVERIFY2(differences.isEmpty(), qPrintable(differences));
    }

    // A new installation over the package-manager installation in C:\ZQ
    // takes what the silent run takes: every package of the previous
    // version (one that is no application too), an application that stands
    // on it, and, when the target moves the package manager's root, an
    // application of its own below that root, which is asked about first.
    // A turned-down question keeps the summary page and everything; a run
    // that fails late puts the previous version back and leaves nothing in
    // the new directory.
    void replacementTakesWhatTheSilentRunTakes_data() {
        QTest::addColumn<QString>("other");  // "", "dependent", "independent"
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("answer");  // the list dialog: 1 Continue, 0 Cancel, -1 not shown
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<int>("result");  // -1: the summary page stays
        QTest::addColumn<bool>("otherStays");
        QTest::newRow("nothing else, same directory") << "" << "C:\\ZQ" << -1 << false << 100 << true;
        QTest::newRow("nothing else, another directory") << "" << "C:\\Neu" << -1 << false << 100 << true;
        QTest::newRow("dependent, same directory") << "dependent" << "C:\\ZQ" << 1 << false << 100 << false;
        QTest::newRow("dependent, another directory") << "dependent" << "C:\\Neu" << 1 << false << 100 << false;
        QTest::newRow("independent, same directory") << "independent" << "C:\\ZQ" << -1 << false << 100 << true;
        QTest::newRow("independent, another directory") << "independent" << "C:\\Neu" << 1 << false << 100 << false;
        QTest::newRow("independent, another directory, Cancel")
            << "independent" << "C:\\Neu" << 0 << false << -1 << true;
        QTest::newRow("independent, another directory, failing late")
            << "independent" << "C:\\Neu" << 1 << true << 104 << true;
        QTest::newRow("nothing else, another directory, failing late") << "" << "C:\\Neu" << -1 << true << 104 << true;
    }
    void replacementTakesWhatTheSilentRunTakes() {
        QFETCH(QString, other);
        QFETCH(QString, target);
        QFETCH(int, answer);
        QFETCH(bool, damaged);
        QFETCH(int, result);
        QFETCH(bool, otherStays);
        QVERIFY(PrepareMedium());
        QVERIFY(SilentInstall({"-admin", "secret"}));
        QVERIFY(IsInstalled("ondara-help"));
        if (!other.isEmpty()) {
            const QString needs = other == "dependent"
                                      ? "<Dependencies><Dependency><Name>odxplugin</Name></Dependency></Dependencies>"
                                      : "";
            QVERIFY(InstallFile(MakePackage("other-app", "1.0", "<Application/>" + needs, "%ODXROOT%\\apps\\other")));
        }
        if (damaged) QVERIFY(WriteFile(MediumDir() + "/ondara-web.kvp", QByteArray(512, 'x')));
        QStringList before;
        {
            KIVResultList installed;
            QCOMPARE(KIV::Query(nullptr, installed, nullptr), 0);
            for (int i = 0; i < installed.Length(); ++i) before << QString::fromUtf8(installed.GetAt(i)->name.GetString());
        }
        QString listed;
        DialogAction warning("MultiPurposeDisplay", [&](QDialog* base) {
            listed = static_cast<MultiPurposeDisplay*>(base)->mleMultiPurpose->toPlainText();
            Click(base, answer == 1 ? "pbOk" : "pbCancel");
        });
        Setup_Impl& wizard = Start();
        QVERIFY(NewOverPreviousToSummary(wizard, target, true));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(warning.used(), answer >= 0);
        if (answer >= 0) QCOMPARE(listed, QString("\nother-app package\n"));
        const QString newHost = SystemRoot() + "/drive_c/" + target.mid(3);
        CCString root;
        if (result < 0) {
            QCOMPARE(wizard.currentPage(), wizard.InstallSummary);
            QCOMPARE(wizard.Result(), 113);
            // The user cancels there: the run ends, with nothing left.
            QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
            QVERIFY(WaitForPage(&wizard, "InstallComplete"));
            QCOMPARE(wizard.Result(), 113);
        } else {
            QVERIFY(WaitForPage(&wizard, "Backup"));
            QVERIFY(Check(&wizard, "rbBackupNo"));
            QVERIFY(ClickButton(&wizard, ShellRole::Next));
            QVERIFY(WaitForPage(&wizard, "InstallComplete"));
            QCOMPARE(wizard.Result(), result);
        }
        if (!other.isEmpty()) QCOMPARE(IsInstalled("other-app"), otherStays);
        QCOMPARE(KIV::GetRegistryValue("ODXROOT", root), 0);
        if (result == 100) {
            QCOMPARE(QString::fromUtf8(root.GetString()), target);
            const QByteArray log = ReadFile(newHost + "/odxinstall.log");
            for (const char* name : {"odxplugin", "ondara-help"}) {
                QVERIFY2(log.contains(QByteArray("The replacement removed the package ") + name + "."), log.constData());
                QVERIFY(IsInstalled(name));
            }
            QVERIFY(QProcess::execute("htpasswd", {"-vb", newHost + "/auth/local.users", "Admin", "pw"}) == 0);
            return;
        }
        // Nothing changed for good, and nothing of the run is in the new
        // directory.
        QCOMPARE(QString::fromUtf8(root.GetString()), QString("C:\\ZQ"));
        QStringList after;
        {
            KIVResultList installed;
            QCOMPARE(KIV::Query(nullptr, installed, nullptr), 0);
            for (int i = 0; i < installed.Length(); ++i) after << QString::fromUtf8(installed.GetAt(i)->name.GetString());
        }
        QCOMPARE(after, before);
        QVERIFY(PasswordMatches("Admin", "secret"));
        if (target != "C:\\ZQ") {
            QVERIFY2(!QFileInfo::exists(newHost),
                     qPrintable(QDir(newHost).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).join(",")));
        }
    }

    // Packages that block a new installation: update, update failing then
    // removal, removal needed after the update, cancels.
    void blockingPackages_data() {
        QTest::addColumn<QString>("offer");  // "signed", "installed" (nothing newer), or "" for no index
        QTest::addColumn<QList<int>>("choices");  // Choice values, one per question
        QTest::addColumn<int>("listAnswer");  // list dialog: 1 Continue, 0 Cancel, -1 not shown
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("addon");
        QTest::newRow("update: the signed newer package")
            << "signed" << QList<int>{int(Choice::Update)} << -1 << 100 << "2.0";
        QTest::newRow("server without an index: the question again, then remove")
            << "" << QList<int>{int(Choice::Update), int(Choice::Remove)} << -1 << 100 << "none";
        QTest::newRow("cancel") << "signed" << QList<int>{int(Choice::Cancel)} << -1 << 113 << "1.0";
        QTest::newRow("escape") << "signed" << QList<int>{int(Choice::Escape)} << -1 << 113 << "1.0";
        QTest::newRow("no update fits: removal list, Continue")
            << "installed" << QList<int>{int(Choice::Update)} << 1 << 100 << "none";
        QTest::newRow("no update fits: removal list, Cancel")
            << "installed" << QList<int>{int(Choice::Update)} << 0 << 113 << "1.0";
    }
    void blockingPackages() {
        QFETCH(QString, offer);
        QFETCH(QList<int>, choices);
        QFETCH(int, listAnswer);
        QFETCH(int, result);
        QFETCH(QString, addon);
        QVERIFY(PrepareMedium());
        QVERIFY(InstallBlocker());
        if (offer == "signed") {
            const QString offered = SignedAddon("1.2");
            QVERIFY(!offered.isEmpty());
            QVERIFY(StartUpdateServer("2.0", offered));
        } else {
            // "installed": the server knows nothing newer than what is there.
            QVERIFY(StartUpdateServer(offer == "installed" ? "1.0" : ""));
        }
        QVERIFY(WriteTargetHttpdIni());

        std::vector<std::unique_ptr<DialogAction>> actions;
        std::vector<ChoiceSeen> seen(choices.size());
        // Each question is answered when it shows; the next one is armed by
        // the answer before it.
        std::function<void(int)> arm = [&](int i) {
            if (i >= choices.size()) return;
            actions.push_back(std::make_unique<DialogAction>(
                "UpdateRemove", [&, i](QDialog* dialog) {
                    if (Choice(choices[i]) == Choice::Update && i + 1 < choices.size()) {
                        AnswerNextBox(BoxAnswer::Press(0));  // the download error
                    }
                    arm(i + 1);
                    AnswerChoice(Choice(choices[i]), &seen[i])(dialog);
                }));
        };
        arm(0);
        QString listShown;
        std::unique_ptr<DialogAction> list;
        if (listAnswer >= 0) {
            list = std::make_unique<DialogAction>("MultiPurposeDisplay", [&](QDialog* base) {
                auto* dialog = static_cast<MultiPurposeDisplay*>(base);
                listShown = dialog->windowTitle() + "|" + dialog->mleMultiPurpose->toPlainText();
                Click(dialog, listAnswer == 1 ? "pbOk" : "pbCancel");
            });
        }

        Setup_Impl& wizard = Start();
        QVERIFY(StartNewInstall(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QVERIFY(WaitForBoxesAnswered());
        for (const auto& action : actions) QVERIFY(action->used());
        QCOMPARE(seen[0].caption, QString("SID_GUI_UPDATE_OR_REMOVE"));
        QCOMPARE(seen[0].list, QString("\nlegacy-addon package\n"));
        QVERIFY(seen[0].updateChosen);
        QVERIFY(seen[0].proxyEnabled && !seen[0].proxyChecked && !seen[0].hostEnabled);
        if (choices.size() > 1) {
            // The same packages again, the earlier choice kept.
            QCOMPARE(seen[1].list, seen[0].list);
            QVERIFY(seen[1].updateChosen);
        }
        if (listAnswer >= 0) {
            QVERIFY(list->used());
            QVERIFY2(listShown.startsWith("SID_GUI_UPDATE_AND_REMOVE_TITLE|\nSID_REMOVE_ITEMS\nlegacy-addon package\n"),
                     qPrintable(listShown));
        }
        QCOMPARE(wizard.Result(), result);
        QCOMPARE(Version("legacy-addon"), addon);
        if (result == 100) {
            QCOMPARE(Version("ondara-base"), QString("1.2.0"));
            QVERIFY(IsInstalled("odxplugin"));
        } else {
            QVERIFY2(ResultText(wizard).startsWith("SID_INSTALL_USER_CANCEL"), qPrintable(ResultText(wizard)));
            QVERIFY(!IsInstalled("odxplugin"));
            QCOMPARE(Version("ondara-base"), QString("1.1.0"));
        }
        QVERIFY(QApplication::overrideCursor() == nullptr);
        fflush(wizard.GetLogFile());
        const QByteArray log = ReadFile(result == 100 ? TargetHost() + "/odxinstall.log"
                                                      : C("Windows/Temp/odxinstall.log"));
        QVERIFY2(log.contains("legacy-addon:legacy-addon package must be removed or updated before the install can "
                              "continue.\r\n"),
                 log.constData());
    }

    // Cancel confirmed while the blocking packages are updated: the run ends
    // cancelled and installs nothing, though the update's worker resets the
    // meter and the update itself does not look at the cancel.
    void cancelDuringTheBlockingUpdate() {
        QVERIFY(PrepareMedium());
        QVERIFY(InstallBlocker());
        const QString offered = SignedAddon("1.2");
        QVERIFY(!offered.isEmpty());
        QVERIFY(StartUpdateServer("2.0", offered));
        QVERIFY(WriteTargetHttpdIni());
        DialogAction choice("UpdateRemove", AnswerChoice(Choice::Update, nullptr));
        HoldWorkers();
        g_secondHeld = false;
        SetWorkerStartFunction(HoldSecondStart);
        Setup_Impl& wizard = Start();
        QVERIFY(StartNewInstall(wizard));
        QVERIFY(QTest::qWaitFor([] { return g_secondHeld.load(); }, kWaitMilliseconds));
        QVERIFY(choice.used());
        QCOMPARE(wizard.currentPage(), wizard.InstallProgress);
        AnswerNextBox(BoxAnswer::Press(0));  // Yes, cancel
        QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
        QVERIFY(WaitForBoxesAnswered());
        ReleaseWorkers();
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 113);
        QVERIFY2(ResultText(wizard).startsWith("SID_INSTALL_USER_CANCEL"), qPrintable(ResultText(wizard)));
        QVERIFY(!IsInstalled("odxplugin"));
        QCOMPARE(Version("ondara-base"), QString("1.1.0"));
        QCOMPARE(Version("legacy-addon"), QString("1.0"));
    }

    // The previous installation's proxy fills the dialog; OK writes it into
    // the new httpd.ini, and the update goes through tinyproxy.
    void proxyFromThePreviousInstallation() {
        QVERIFY(PrepareMedium());
        OlderReleaseWithService("5.6");
        QVERIFY(InstallBlocker());
        QVERIFY(StartUpdateServer("2.0", SignedAddon("1.2")));
        QVERIFY(zqtest::StartTinyproxy(proxy_, (SystemRoot() + "/tinyproxy.conf").toStdString()));
        const QString port = QString::number(proxy_.Port());
        // The previous port is wrong: only the one typed reaches the proxy.
        QVERIFY(WriteTargetHttpdIni("[HTTP Proxy Settings]\r\nProxyURL=127.0.0.1\r\nPortnumber=1\r\n"
                                    "Proxy User=user\r\nProxy Password=c2VjcmV0\r\nAuthentication=on\r\n"));
        ChoiceSeen seen;
        QString filledPort;
        DialogAction choice("UpdateRemove", [&](QDialog* dialog) {
            auto* form = static_cast<UpdateRemove*>(dialog);
            filledPort = form->lePort->text();
            Type(form, "lePort", port);
            AnswerChoice(Choice::Update, &seen)(dialog);
        });
        Setup_Impl& wizard = Start();
        QVERIFY(KeepOlderReleaseToBackup(wizard));
        QVERIFY(Check(&wizard, "rbBackupNo"));
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QVERIFY(choice.used());
        QVERIFY(seen.proxyChecked && seen.hostEnabled);
        QCOMPARE(seen.host, QString("127.0.0.1"));
        QCOMPARE(filledPort, QString("1"));
        QCOMPARE(wizard.Result(), 100);
        QCOMPARE(Version("legacy-addon"), QString("2.0"));
        // One key whatever its letter case: the earlier spelling stays.
        const QByteArray ini = ReadFile(TargetHost() + "/httpd.ini").toLower();
        QVERIFY2(ini.contains("proxyurl=127.0.0.1") && ini.contains(("portnumber=" + port).toUtf8()), ini.constData());
        QVERIFY(!ReadFile(SystemRoot() + "/requests.log").isEmpty());
    }

    // The proxy widgets follow the choice and the box; Cancel writes
    // nothing.
    void proxyWidgetsFollowTheChoice() {
        QVERIFY(PrepareMedium());
        QVERIFY(InstallBlocker());
        QVERIFY(StartUpdateServer(QString()));
        QVERIFY(WriteTargetHttpdIni());
        QStringList states;
        DialogAction choice("UpdateRemove", [&](QDialog* dialog) {
            auto* form = static_cast<UpdateRemove*>(dialog);
            auto state = [&] {
                states << QString("%1%2%3").arg(form->cbProxy->isEnabled()).arg(form->cbProxy->isChecked())
                              .arg(form->leHost->isEnabled() && form->lePort->isEnabled());
            };
            state();
            Check(form, "rbRemove");
            state();
            Check(form, "rbUpdate");
            state();
            Check(form, "cbProxy");
            state();
            Type(form, "leHost", "proxy.example");
            Check(form, "rbRemove");
            state();
            Check(form, "rbUpdate");
            state();
            Click(form, "pbCancel");
        });
        Setup_Impl& wizard = Start();
        QVERIFY(StartNewInstall(wizard));
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(states, QStringList({"100", "000", "100", "111", "010", "111"}));
        QCOMPARE(wizard.Result(), 113);
        QVERIFY(!ReadFile(C("Windows/Temp/odxinstall.log")).isEmpty());
        QVERIFY(!QFileInfo::exists(TargetHost() + "/httpd.ini") ||
                !ReadFile(TargetHost() + "/httpd.ini").contains("proxy.example"));
    }

    // Closing the window: refused while the previous version is removed; on
    // the backup's page the run ends as cancelled at once, the copy stops,
    // and the wizard can go while the copy still runs: the copy it made goes
    // with it, and the previous installation stays as it was.
    void closeWhileWorkRuns_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("how");
        QTest::newRow("RemoveSettings") << "RemoveSettings" << "close";
        QTest::newRow("BackupProgress, closed") << "BackupProgress" << "close";
        QTest::newRow("BackupProgress, Cancel") << "BackupProgress" << "cancel";
        QTest::newRow("BackupProgress, Escape") << "BackupProgress" << "escape";
    }
    void closeWhileWorkRuns() {
        QFETCH(QString, page);
        QFETCH(QString, how);
        QVERIFY(PrepareMedium());
        const bool removal = page == "RemoveSettings";
        if (removal) {
            QVERIFY(SilentInstall({"-admin", "secret"}));
        } else {
            OlderReleaseWithService("5.6");
        }
        Setup_Impl& wizard = Start();
        QVERIFY(removal ? NewOverPreviousToBackup(wizard, "C:\\ZQ") : KeepOlderReleaseToBackup(wizard));
        QVERIFY(Check(&wizard, removal ? "rbBackupNo" : "rbBackupYes"));
        HoldWorkers();
        QVERIFY(ClickButton(&wizard, ShellRole::Next));
        QVERIFY(WaitForPage(&wizard, page));
        BoxRecord box;
        if (removal) AnswerNextBox(BoxAnswer::Press(0), &box);
        // What the backup's bar shows from the cancel on.
        QList<int> barAfterCancel;
        QObject::connect(wizard.pbarBackup, &QProgressBar::valueChanged, &wizard,
                         [&barAfterCancel](int value) { barAfterCancel << value; });
        const int barAtCancel = wizard.pbarBackup->value();
        if (how == "cancel") {
            QVERIFY(ClickButton(&wizard, ShellRole::Cancel));
        } else if (how == "escape") {
            PressEscape(&wizard);
        } else {
            CloseWindow(&wizard);
        }
        QVERIFY(WaitForBoxesAnswered());
        QVERIFY(wizard.isVisible());
        if (removal) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.text, QString("SID_REMOVE_CANCEL"));
            QCOMPARE(box.buttons, QStringList({"SID_GUI_OK"}));
            QCOMPARE(wizard.currentPage(), wizard.RemoveSettings);
            ReleaseWorkers();
            QVERIFY(WaitForPage(&wizard, "InstallComplete"));
            QCOMPARE(wizard.Result(), 100);
            return;
        }
        // The copy has not stopped yet: no result is shown before it has,
        // and the cancel is not offered twice.
        QCOMPARE(wizard.currentPage(), wizard.BackupProgress);
        QVERIFY(!wizard.cancelButton()->isEnabled());
        ReleaseWorkers();
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QCOMPARE(wizard.Result(), 113);
        // The stopped copy never reads as complete: its bar stays where it was.
        QVERIFY2(!barAfterCancel.contains(100), qPrintable(QString::number(barAfterCancel.size())));
        // (A bar not yet started shows nothing below its minimum of 0.)
        QVERIFY2(wizard.pbarBackup->value() <= qMax(barAtCancel, 0), qPrintable(QString::number(wizard.pbarBackup->value())));
        // By then the copy is gone, and the log ends with the result.
        QVERIFY(!QFileInfo::exists(TargetHost() + "/safety"));
        fflush(wizard.GetLogFile());
        const QByteArray log = ReadFile(C("Windows/Temp/odxinstall.log"));
        QVERIFY(log.contains("The cancelled backup copy"));
        const QList<QByteArray> lines = log.trimmed().split('\n');
        QVERIFY2(lines.last().startsWith(InstallResultKey(113)), lines.last().constData());
        QVERIFY(ClickButton(&wizard, ShellRole::Finish));
        QVERIFY(!wizard.isVisible());
        ResetWizard();
        QVERIFY(QFileInfo(TargetHost() + "/zqondarad.exe").isFile());
        QVERIFY(!IsInstalled("odxplugin"));
    }

    // Workers that cannot start end as their work fails.
    void failedWorkerStarts_data() {
        QTest::addColumn<QString>("work");
        QTest::addColumn<int>("result");
        QTest::newRow("backup: the box, then the install") << "backup" << 100;
        QTest::newRow("removal of the previous version: 104 and roll-back") << "removal" << 104;
        QTest::newRow("update: a failed download, then Cancel") << "update" << 113;
        QTest::newRow("removal of blocking packages: 104") << "remove-packages" << 104;
    }
    void failedWorkerStarts() {
        QFETCH(QString, work);
        QFETCH(int, result);
        QVERIFY(PrepareMedium());
        std::unique_ptr<DialogAction> first;
        std::unique_ptr<DialogAction> second;
        BoxRecord box;
        Setup_Impl* started = nullptr;
        if (work == "backup") {
            OlderReleaseWithService("5.6");
            started = &Start();
            QVERIFY(KeepOlderReleaseToBackup(*started));
            QVERIFY(Check(started, "rbBackupYes"));
            AnswerNextBox(BoxAnswer::Press(0), &box);
            FailStartNumber(1);
            QVERIFY(ClickButton(started, ShellRole::Next));
        } else if (work == "removal") {
            QVERIFY(SilentInstall({"-admin", "secret"}));
            started = &Start();
            QVERIFY(NewOverPreviousToBackup(*started, "C:\\ZQ"));
            QVERIFY(Check(started, "rbBackupNo"));
            FailStartNumber(1);
            QVERIFY(ClickButton(started, ShellRole::Next));
        } else {
            QVERIFY(InstallBlocker());
            QVERIFY(StartUpdateServer("2.0", SignedAddon("1.2")));
            QVERIFY(WriteTargetHttpdIni());
            const bool update = work == "update";
            first = std::make_unique<DialogAction>("UpdateRemove", [&, update](QDialog* dialog) {
                if (update) {
                    AnswerNextBox(BoxAnswer::Press(0), &box);
                    second = std::make_unique<DialogAction>("UpdateRemove", AnswerChoice(Choice::Cancel, nullptr));
                }
                AnswerChoice(update ? Choice::Update : Choice::Remove, nullptr)(dialog);
            });
            FailStartNumber(2);
            started = &Start();
            QVERIFY(StartNewInstall(*started));
        }
        Setup_Impl& wizard = *started;
        QVERIFY(WaitForPage(&wizard, "InstallComplete"));
        QVERIFY(WaitForBoxesAnswered());
        QCOMPARE(wizard.Result(), result);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        if (work == "backup") QCOMPARE(box.caption, QString("SID_GUI_BACKUP_FAILED_TITLE"));
        if (work == "update") {
            QCOMPARE(box.caption, QString("SID_GUI_UPDATE_DOWNLOAD_ERROR_TITLE"));
            QCOMPARE(box.buttons, QStringList({"SID_GUI_OK"}));
            QVERIFY(second != nullptr && second->used());
        }
        if (work == "removal") QVERIFY2(IsInstalled("odxplugin"), "the previous version is back");
        if (work == "update" || work == "remove-packages") {
            QCOMPARE(Version("legacy-addon"), QString("1.0"));
            QVERIFY(!IsInstalled("odxplugin"));
        }
    }
};

ZQ_WIZARD_TEST_MAIN(SetupUpgradeTest)
#include "setupupgrade_test.moc"
