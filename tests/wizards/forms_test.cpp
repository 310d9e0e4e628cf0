// The wizard forms and small dialogs, driven in-process on the offscreen
// platform: the widget names the wizard logic reaches, initial states,
// titles, sizes, the tab chain, the header band, the preparing box's
// placement and the directory chooser's guard against deleting files.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tests/wizards/support/wizardharness.h"
#include "wizards/directorydialog.h"
#include "wizards/formimages.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/odxmbox.h"
#include "wizards/setupform.h"
#include "wizards/uninstallerform.h"
#include "wizards/updateremove.h"
#include "wizards/wizardbox.h"

namespace {

// One widget of a form as its users reach it: the member, the object name
// it must bear, its class and the object name of its parent ("" for a page
// of the wizard).
template <class Form>
struct WidgetRow {
    // Serves as the expected object name and as the label in failure messages.
    const char* name;
    // Reads the member from whichever form is passed in, so one constant table serves every
    // instance of the form.
    std::function<QWidget*(Form&)> member;
    const char* className;
    const char* parent;
};

// The member is spelled once and used twice: ROW(lblWelcome, ...) yields the string "lblWelcome"
// and a lambda returning f.lblWelcome, so the name and the pointer cannot drift apart. The lambda
// is generic because the tables are for different forms; the std::function it is stored in fixes
// the type of f.
#define ROW(member, cls, parent) {#member, [](auto& f) -> QWidget* { return f.member; }, cls, parent}

// Two tests read this table. CheckWidgets compares names, classes and parents, and initialStates
// walks the same rows to require that each widget is enabled and not hidden. A row added here
// therefore has to satisfy both. The contents of RemoveSettings hang under Layout34_2 and not
// under the page itself, unlike those of the other pages.
const std::vector<WidgetRow<Setup>> kSetupRows = {
    ROW(Welcome, "QWidget", ""),
    ROW(frameWelcome, "QFrame", "Welcome"),
    ROW(pmlWelcomeLogo, "QLabel", "frameWelcome"),
    ROW(lblWelcome, "QLabel", "frameWelcome"),
    ROW(lblAction, "QLabel", "Welcome"),
    ROW(License, "QWidget", ""),
    ROW(frameLicense, "QFrame", "License"),
    ROW(pmlLicenseLogo, "QLabel", "frameLicense"),
    ROW(lblLicense, "QLabel", "frameLicense"),
    ROW(mleLicense, "QPlainTextEdit", "License"),
    ROW(bgLicenseYesNo, "QFrame", "License"),
    ROW(lblAccept, "QLabel", "bgLicenseYesNo"),
    ROW(rbLicenseYes, "QRadioButton", "bgLicenseYesNo"),
    ROW(rbLicenseNo, "QRadioButton", "bgLicenseYesNo"),
    ROW(Previous, "QWidget", ""),
    ROW(framePrevious, "QFrame", "Previous"),
    ROW(pmlPreviousLogo, "QLabel", "framePrevious"),
    ROW(lblPrevious, "QLabel", "framePrevious"),
    ROW(lblUpgradeChoice, "QLabel", "Previous"),
    ROW(bgUpgradeType, "QFrame", "Previous"),
    ROW(rbKeep, "QRadioButton", "bgUpgradeType"),
    ROW(rbNew, "QRadioButton", "bgUpgradeType"),
    ROW(AdminPasswd, "QWidget", ""),
    ROW(frameInstallSettings, "QFrame", "AdminPasswd"),
    ROW(pmlAdminPasswd, "QLabel", "frameInstallSettings"),
    ROW(lblAdminPasswdTitle, "QLabel", "frameInstallSettings"),
    ROW(lblAdminRequire, "QLabel", "AdminPasswd"),
    ROW(lblUserRequire, "QLabel", "AdminPasswd"),
    ROW(lblAdminName, "QLabel", "AdminPasswd"),
    ROW(lblAdminConfirm, "QLabel", "AdminPasswd"),
    ROW(lblAdminPasswd, "QLabel", "AdminPasswd"),
    ROW(leAdminPasswd, "QLineEdit", "AdminPasswd"),
    ROW(leAdminConfirm, "QLineEdit", "AdminPasswd"),
    ROW(lblUserName, "QLabel", "AdminPasswd"),
    ROW(lblUserPasswd, "QLabel", "AdminPasswd"),
    ROW(leUserPasswd, "QLineEdit", "AdminPasswd"),
    ROW(leUserConfirm, "QLineEdit", "AdminPasswd"),
    ROW(lblUserConfirm, "QLabel", "AdminPasswd"),
    ROW(InstallSettings, "QWidget", ""),
    ROW(frameInstallSettings_2, "QFrame", "InstallSettings"),
    ROW(pmlInstallSettings, "QLabel", "frameInstallSettings_2"),
    ROW(lblSettings, "QLabel", "frameInstallSettings_2"),
    ROW(lblProgramGroup, "QLabel", "InstallSettings"),
    ROW(lblMachineName, "QLabel", "InstallSettings"),
    ROW(lePortNumber, "QLineEdit", "InstallSettings"),
    ROW(lblPortNumber, "QLabel", "InstallSettings"),
    ROW(leTargetDir, "QLineEdit", "InstallSettings"),
    ROW(pbBrowse, "QPushButton", "InstallSettings"),
    ROW(cbProgramGroups, "QComboBox", "InstallSettings"),
    ROW(leSSLPort, "QLineEdit", "InstallSettings"),
    ROW(lblTargetDir, "QLabel", "InstallSettings"),
    ROW(lblSSLPort, "QLabel", "InstallSettings"),
    ROW(leMachineName, "QLineEdit", "InstallSettings"),
    ROW(InstallSummary, "QWidget", ""),
    ROW(frameSummary, "QFrame", "InstallSummary"),
    ROW(pmlSummaryLogo, "QLabel", "frameSummary"),
    ROW(lblSummary, "QLabel", "frameSummary"),
    ROW(mleSummary, "QPlainTextEdit", "InstallSummary"),
    ROW(lblSatisfied, "QLabel", "InstallSummary"),
    ROW(Backup, "QWidget", ""),
    ROW(frameBackup, "QFrame", "Backup"),
    ROW(pmlBackupLogo, "QLabel", "frameBackup"),
    ROW(lblBackup, "QLabel", "frameBackup"),
    ROW(bgBackupYesNo, "QFrame", "Backup"),
    ROW(lblBackupChoice, "QLabel", "bgBackupYesNo"),
    ROW(rbBackupYes, "QRadioButton", "bgBackupYesNo"),
    ROW(rbBackupNo, "QRadioButton", "bgBackupYesNo"),
    ROW(BackupProgress, "QWidget", ""),
    ROW(frameBackupProgress, "QFrame", "BackupProgress"),
    ROW(pmlBackupProLogo, "QLabel", "frameBackupProgress"),
    ROW(lblBackupProgress, "QLabel", "frameBackupProgress"),
    ROW(lblBackingUp, "QLabel", "BackupProgress"),
    ROW(pbarBackup, "QProgressBar", "BackupProgress"),
    ROW(RemoveSettings, "QWidget", ""),
    ROW(frameRemoveSettings, "QFrame", "Layout34_2"),
    ROW(pmlRemoveProLogo, "QLabel", "frameRemoveSettings"),
    ROW(lblRemoveProgress, "QLabel", "frameRemoveSettings"),
    ROW(lblRemoving, "QLabel", "Layout34_2"),
    ROW(pbarRemove, "QProgressBar", "Layout34_2"),
    ROW(InstallProgress, "QWidget", ""),
    ROW(frameInstallationProgress, "QFrame", "InstallProgress"),
    ROW(pmlInstallationProLogo, "QLabel", "frameInstallationProgress"),
    ROW(lblInstallationProgress, "QLabel", "frameInstallationProgress"),
    ROW(lblInstalling, "QLabel", "InstallProgress"),
    ROW(pbarInstall, "QProgressBar", "InstallProgress"),
    ROW(InstallComplete, "QWidget", ""),
    ROW(frameInstallComplete, "QFrame", "InstallComplete"),
    ROW(pmlInstallCompleteLogo, "QLabel", "frameInstallComplete"),
    ROW(lblInstallComplete, "QLabel", "frameInstallComplete"),
    ROW(lblInstallationStatus, "QLabel", "InstallComplete"),
    ROW(mleInstallComplete, "QPlainTextEdit", "InstallComplete"),
    ROW(pbReadMe, "QPushButton", "InstallComplete"),
};

// bgUpgradeType is also a row of kSetupRows. That is no clash, because names are looked up within
// one form's own widget tree.
const std::vector<WidgetRow<Uninstaller>> kUninstallerRows = {
    ROW(UninstallWelcome, "QWidget", ""),
    ROW(frameUninstall, "QFrame", "UninstallWelcome"),
    ROW(pmlUninstallLogo, "QLabel", "frameUninstall"),
    ROW(lblUninstall, "QLabel", "frameUninstall"),
    ROW(lblUninstallChoice, "QLabel", "UninstallWelcome"),
    ROW(bgUpgradeType, "QFrame", "UninstallWelcome"),
    ROW(rbComplete, "QRadioButton", "bgUpgradeType"),
    ROW(rbStandard, "QRadioButton", "bgUpgradeType"),
    ROW(lblStandardDesc, "QLabel", "bgUpgradeType"),
    ROW(lblCompleteDesc, "QLabel", "bgUpgradeType"),
    ROW(UninstallProgress, "QWidget", ""),
    ROW(frameUninstallProgress, "QFrame", "UninstallProgress"),
    ROW(pmlUnistallProLogo, "QLabel", "frameUninstallProgress"),
    ROW(lblUninstallProgress, "QLabel", "frameUninstallProgress"),
    ROW(lblUninstalling, "QLabel", "UninstallProgress"),
    ROW(pbarUninstall, "QProgressBar", "UninstallProgress"),
    ROW(UninstallComplete, "QWidget", ""),
    ROW(frameUninstallComplete, "QFrame", "UninstallComplete"),
    ROW(pmlUninstallCompleteLogo, "QLabel", "frameUninstallComplete"),
    ROW(lblUninstallComplete, "QLabel", "frameUninstallComplete"),
    ROW(lblUninstallStatus, "QLabel", "UninstallComplete"),
    ROW(mleUninstallComplete, "QPlainTextEdit", "UninstallComplete"),
};

// The parent of most of these widgets is an inner container called Layout36, not the form. Only
// the two radio buttons sit deeper, in bgUpdateRemove, which is what groups them.
const std::vector<WidgetRow<UpdateRemove_Impl>> kUpdateRemoveRows = {
    ROW(pbOk, "QPushButton", "Layout36"),
    ROW(pbCancel, "QPushButton", "Layout36"),
    ROW(mleUpdateRemove, "QPlainTextEdit", "Layout36"),
    ROW(lblPreBox, "QLabel", "Layout36"),
    ROW(bgUpdateRemove, "QFrame", "Layout36"),
    ROW(rbUpdate, "QRadioButton", "bgUpdateRemove"),
    ROW(rbRemove, "QRadioButton", "bgUpdateRemove"),
    ROW(cbProxy, "QCheckBox", "Layout36"),
    ROW(lblHost, "QLabel", "Layout36"),
    ROW(lblPort, "QLabel", "Layout36"),
    ROW(leHost, "QLineEdit", "Layout36"),
    ROW(lePort, "QLineEdit", "Layout36"),
};

// These widgets are direct children of the form, so the parent name is the form's own object name.
// The rows hold only for a form made without an explicit name; one made as "setup" would fail
// them.
const std::vector<WidgetRow<MultiPurposeDisplay_Impl>> kMultiPurposeRows = {
    ROW(lblPreBox, "QLabel", "MultiPurposeDisplay"),
    ROW(mleMultiPurpose, "QPlainTextEdit", "MultiPurposeDisplay"),
    ROW(lblPostBox, "QLabel", "MultiPurposeDisplay"),
    ROW(pbOk, "QPushButton", "MultiPurposeDisplay"),
    ROW(pbCancel, "QPushButton", "MultiPurposeDisplay"),
};

// As with the rows above, the parent name is the default name of the box itself.
const std::vector<WidgetRow<ODXMBox>> kBoxRows = {
    ROW(lblIcon, "QLabel", "ODXMBox"),
    ROW(lblBody, "QLabel", "ODXMBox"),
};

#undef ROW

// The widgets' tab chain of the install wizard, in order.
std::vector<QWidget*> SetupTabChain(Setup& s) {
    // The order of this list is the expectation: setupTabChain demands that Tab visits the widgets
    // in this sequence. Labels and progress bars are listed too, and the caller filters them out
    // by focus policy, so their places have no effect on the result. A new input field must be
    // inserted where Tab should reach it, and the counts in setupTabChain adjusted.
    return {s.leAdminPasswd, s.leAdminConfirm, s.leUserPasswd, s.leUserConfirm, s.lblAdminRequire,
            s.lblUserRequire, s.lblAdminName, s.lblAdminPasswd, s.lblAdminConfirm, s.lblUserName,
            s.lblUserPasswd, s.lblUserConfirm, s.lblAdminPasswdTitle, s.mleLicense, s.rbLicenseYes,
            s.rbLicenseNo, s.rbKeep, s.rbNew, s.rbBackupYes, s.pbReadMe,
            s.lblWelcome, s.lblAction, s.lblLicense, s.lblAccept, s.lblPrevious,
            s.lblUpgradeChoice, s.lblSettings, s.lblProgramGroup, s.lblMachineName, s.leMachineName,
            s.lePortNumber, s.lblPortNumber, s.leSSLPort, s.leTargetDir, s.pbBrowse,
            s.cbProgramGroups, s.lblTargetDir, s.lblSummary, s.mleSummary, s.lblSatisfied,
            s.lblBackup, s.lblBackupChoice, s.rbBackupNo, s.lblBackupProgress, s.lblBackingUp,
            s.pbarBackup, s.lblRemoveProgress, s.lblRemoving, s.pbarRemove, s.lblInstallationProgress,
            s.lblInstalling, s.pbarInstall, s.lblInstallComplete, s.lblInstallationStatus, s.mleInstallComplete};
}

// Checks each row in turn: member set, object name, lookup by name, class, parent. By default a
// failing QVERIFY2 or QCOMPARE returns from the function it stands in, which is this one, so the
// remaining rows of the form are skipped while the calling slot goes on with its next form. The
// failure is still recorded against that slot.
template <class Form>
void CheckWidgets(Form& form, const std::vector<WidgetRow<Form>>& rows) {
    for (const WidgetRow<Form>& row : rows) {
        // The form's class leads the message because a member name alone may be ambiguous: pbOk,
        // for one, is in two tables.
        const QByteArray what = QByteArray(form.metaObject()->className()) + "::" + row.name;
        QWidget* widget = row.member(form);
        QVERIFY2(widget != nullptr, what);
        QCOMPARE(widget->objectName(), QString::fromLatin1(row.name));
        // findChild searches the whole tree and returns the first match. A second widget with the
        // same name could be found instead of the member, and code that looks widgets up by name
        // would then act on the wrong one.
        QVERIFY2(form.template findChild<QWidget*>(QString::fromLatin1(row.name)) == widget,
                 what + ": another widget bears the name first");
        QCOMPARE(QByteArray(widget->metaObject()->className()), QByteArray(row.className));
        QVERIFY2(widget->parentWidget() != nullptr, what);
        // For a page only its place somewhere beneath the form is required. Its direct parent is
        // not compared by name, so the wizard may hold its pages in any inner container.
        if (row.parent[0] == '\0') {
            QVERIFY2(form.isAncestorOf(widget), what + ": not a page of the wizard");
        } else {
            QCOMPARE(widget->parentWidget()->objectName(), QString::fromLatin1(row.parent));
            QVERIFY2(form.isAncestorOf(widget), what);
        }
    }
}

// Presses Yes on every message box and closes every popup menu that opens
// while it lives, noting that it did. A guard that fails then deletes for
// real, which the caller sees, rather than hanging on the question.
class Intruder : public QObject {
public:
    // A modal box or a popup run with exec() does not return to the test until it is answered, so
    // the test cannot answer it itself. Timer events are still delivered inside such a nested
    // event loop, which is why a 20 ms timer does the work. Create the object before the step that
    // might open a question.
    Intruder() {
        connect(&timer_, &QTimer::timeout, this, [this] { Act(); });
        timer_.start(20);
    }
    // The flags are set but not cleared again, so a caller that wants an answer for one step needs
    // a fresh Intruder for it.
    bool sawQuestion = false;
    bool sawMenu = false;

private:
    // Runs on each tick and looks at whatever is modal or popped up at that moment. With nothing
    // open both casts give null and the tick does nothing.
    void Act() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            sawQuestion = true;
            // button() gives null when the box has no Yes. It is then rejected, so that an
            // unexpected kind of message box still ends and the test goes on.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
            } else {
                box->reject();
            }
        }
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            sawMenu = true;
            menu->close();
        }
    }
    QTimer timer_;
};

// Searches column 0 of the directory that is the view's root, takes the first exact match and
// returns its rectangle in viewport coordinates, which is why callers send their clicks to the
// viewport. A name that is not in the model yet gives a null QRect, whose isValid() is false, so
// callers can poll with it.
QRect ItemRect(QAbstractItemView* view, const QString& name) {
    const QModelIndexList found =
        view->model()->match(view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole, name, 1,
                             Qt::MatchExactly);
    return found.isEmpty() ? QRect() : view->visualRect(found.first());
}

}  // namespace

// QtTest runs each private slot as a test of its own, except those ending in _data, which supply
// the rows for the slot of the same name. The slots share no members: each one builds the forms it
// needs, so a new test can be put anywhere among them.
class FormsTest : public QObject {
    Q_OBJECT

private slots:
    // Every widget the wizard logic reaches, by member, name, class, parent.
    void widgetNamesClassesAndParents() {
        // The forms are made without names on purpose, since some tables use a form's default name
        // as the expected parent.
        Setup setup;
        CheckWidgets(setup, kSetupRows);
        Uninstaller uninstaller;
        CheckWidgets(uninstaller, kUninstallerRows);
        UpdateRemove_Impl updateRemove;
        CheckWidgets(updateRemove, kUpdateRemoveRows);
        MultiPurposeDisplay_Impl display;
        CheckWidgets(display, kMultiPurposeRows);
        ODXMBox box;
        CheckWidgets(box, kBoxRows);
        // The container of RemoveSettings shares the name of a layout of
        // BackupProgress, and is the page's only child widget.
        QCOMPARE(setup.RemoveSettings->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    }

    // A form made without a name takes its class's name; a given one holds.
    void objectNames() {
        // Each entry pairs a factory with the default name. The factories return raw pointers to
        // parentless widgets, which the loop below hands to a unique_ptr at once.
        const std::vector<std::pair<std::function<QWidget*(const char*)>, QString>> forms = {
            {[](const char* n) { return new Setup(nullptr, n); }, "Setup"},
            {[](const char* n) { return new Uninstaller(nullptr, n); }, "Uninstaller"},
            {[](const char* n) { return new UpdateRemove_Impl(nullptr, n); }, "UpdateRemove"},
            {[](const char* n) { return new MultiPurposeDisplay_Impl(nullptr, n); }, "MultiPurposeDisplay"},
            {[](const char* n) { return new ODXMBox(nullptr, n); }, "ODXMBox"},
        };
        for (const auto& [make, defaultName] : forms) {
            // A null name asks for the default. For the two classes ending in _Impl that is the
            // name without the ending, such as "UpdateRemove" for UpdateRemove_Impl.
            std::unique_ptr<QWidget> unnamed(make(nullptr));
            QCOMPARE(unnamed->objectName(), defaultName);
            std::unique_ptr<QWidget> named(make("setup"));
            QCOMPARE(named->objectName(), QStringLiteral("setup"));
        }
    }

    void initialStates() {
        Setup s;
        struct Check {
            QRadioButton* button;
            bool checked;
        };
        // Both buttons of each pair are listed, so a pair with neither or both set fails as well.
        // The license starts on No, so accepting it takes a deliberate click.
        for (const Check& c : {Check{s.rbLicenseNo, true}, Check{s.rbLicenseYes, false}, Check{s.rbKeep, true},
                               Check{s.rbNew, false}, Check{s.rbBackupYes, true}, Check{s.rbBackupNo, false}}) {
            QVERIFY2(c.button->isChecked() == c.checked, qPrintable(c.button->objectName()));
        }
        // The logic switches the password fields to password echo itself.
        for (QLineEdit* field : {s.leAdminPasswd, s.leAdminConfirm, s.leUserPasswd, s.leUserConfirm}) {
            QCOMPARE(field->echoMode(), QLineEdit::Normal);
        }
        QVERIFY(s.mleInstallComplete->isReadOnly());
        QVERIFY(!s.mleLicense->isReadOnly());
        QVERIFY(!s.mleSummary->isReadOnly());
        QCOMPARE(s.lblSSLPort->focusPolicy(), Qt::NoFocus);
        QCOMPARE(s.leSSLPort->focusPolicy(), Qt::StrongFocus);
        QVERIFY(!s.cbProgramGroups->isEditable());
        // Qt derives a button's shortcut from an ampersand in its caption, so an empty shortcut
        // shows that the caption has no such letter.
        QVERIFY(s.rbLicenseYes->shortcut().isEmpty());
        // The form limits nothing: no disabled or hidden widget, no length
        // limit or validator on a line edit. (Pages off show are hidden by
        // the wizard.)
        for (const WidgetRow<Setup>& row : kSetupRows) {
            QWidget* w = row.member(s);
            QVERIFY2(w->isEnabled(), row.name);
            // isHidden() is true for a widget that was hidden itself, not for one whose parent is
            // merely not shown yet, so the form need not be on screen here. indexOf() is 0 or more
            // for a page, which exempts the pages that are not current.
            QVERIFY2(!w->isHidden() || s.indexOf(w) >= 0, row.name);
        }
        for (QLineEdit* field : s.findChildren<QLineEdit*>()) {
            // A fresh QLineEdit supplies Qt's own default limit, so the comparison needs no number
            // of its own.
            QCOMPARE(field->maxLength(), QLineEdit().maxLength());
            QVERIFY(field->validator() == nullptr);
        }

        Uninstaller u;
        QVERIFY(u.rbStandard->isChecked());
        QVERIFY(!u.rbComplete->isChecked());
        QVERIFY(u.rbStandard->shortcut().isEmpty());
        QVERIFY(u.rbComplete->shortcut().isEmpty());
        QVERIFY(u.mleUninstallComplete->isReadOnly());

        UpdateRemove_Impl r;
        QVERIFY(r.rbUpdate->isChecked());
        QVERIFY(!r.rbRemove->isChecked());
        QVERIFY(r.cbProxy->isEnabled());
        QVERIFY(!r.cbProxy->isChecked());
        // The proxy fields start disabled, matching the unchecked cbProxy. The list type is
        // spelled out because labels and line edits have different pointer types, from which a
        // bare brace list could not deduce one.
        for (QWidget* proxy : std::initializer_list<QWidget*>{r.lblHost, r.lblPort, r.leHost, r.lePort}) {
            QVERIFY2(!proxy->isEnabled(), qPrintable(proxy->objectName()));
        }
        QVERIFY(r.pbOk->isDefault());
        QVERIFY(r.mleUpdateRemove->isReadOnly());

        MultiPurposeDisplay_Impl d;
        QVERIFY(d.pbOk->isDefault());
        QVERIFY(d.mleMultiPurpose->isReadOnly());
    }

    // The radio buttons of a group exclude each other; the groups do not.
    void radioGroupsExclusive() {
        // click() takes the path of a real click, so it is the buttons' grouping that clears the
        // partner. Calling setChecked on both would prove less.
        Setup s;
        s.rbLicenseYes->click();
        QVERIFY(!s.rbLicenseNo->isChecked());
        s.rbNew->click();
        QVERIFY(!s.rbKeep->isChecked());
        s.rbBackupNo->click();
        QVERIFY(!s.rbBackupYes->isChecked());
        // The first two groups are looked at again after the clicks in the later ones. Were all
        // six buttons in a single group, the click on rbBackupNo would have cleared these two.
        QVERIFY(s.rbLicenseYes->isChecked());
        QVERIFY(s.rbNew->isChecked());

        Uninstaller u;
        u.rbComplete->click();
        QVERIFY(!u.rbStandard->isChecked());
        UpdateRemove_Impl r;
        r.rbRemove->click();
        QVERIFY(!r.rbUpdate->isChecked());
    }

    void designTitlesAndCaptions() {
        Setup s;
        // Entry i must be page i, so this list fixes the page order as well as the titles. The
        // titles are the ones the form starts with, the letter x included, and they do not count
        // upward with the page order: InstallSettings says step 5 and InstallSummary after it says
        // step 4.
        const std::vector<std::pair<QWidget*, QString>> setupTitles = {
            {s.Welcome, ""},
            {s.License, "Step 1 of x"},
            {s.Previous, "Step 2 of x"},
            {s.AdminPasswd, "Step 4 of x"},
            {s.InstallSettings, "Step 5 of x"},
            {s.InstallSummary, "Step 4 of x"},
            {s.Backup, "Step 3 of x"},
            {s.BackupProgress, "Step 3 of x"},
            {s.RemoveSettings, "Step 3 of x"},
            {s.InstallProgress, "Step 5 of x"},
            {s.InstallComplete, ""},
        };
        // Comparing the count first means that a page missing from the list is noticed, and that
        // the loop asks for no index beyond the last page.
        QCOMPARE(s.pageCount(), int(setupTitles.size()));
        for (size_t i = 0; i < setupTitles.size(); ++i) {
            QCOMPARE(s.page(int(i)), setupTitles[i].first);
            QCOMPARE(s.title(setupTitles[i].first), setupTitles[i].second);
        }
        QCOMPARE(s.windowTitle(), QStringLiteral("ZQ Ondara Setup"));
        QCOMPARE(WizardIconPixmap().size(), QSize(16, 16));
        QCOMPARE(WizardLogoPixmap().size(), QSize(75, 75));
        QVERIFY(!s.windowIcon().isNull());
        QCOMPARE(s.lblUserName->text(), QStringLiteral(" Account Name: <i>User</i>"));
        QCOMPARE(s.rbNew->text(), QStringLiteral("N&ew installation (Remove previos version and its data)"));

        Uninstaller u;
        QCOMPARE(u.pageCount(), 3);
        QCOMPARE(u.title(u.UninstallWelcome), QStringLiteral("Step 1 of 2"));
        QCOMPARE(u.title(u.UninstallProgress), QStringLiteral("Step 2 of 2"));
        QCOMPARE(u.title(u.UninstallComplete), QString());
        QCOMPARE(u.windowTitle(), QStringLiteral("ZQ Ondara Uninstall"));

        QCOMPARE(UpdateRemove_Impl().windowTitle(), QStringLiteral("Update or Remove"));
        QCOMPARE(MultiPurposeDisplay_Impl().windowTitle(), QStringLiteral("MultiPurposeDisplay"));
        ODXMBox box;
        QCOMPARE(box.windowTitle(), QStringLiteral("ODXMBox"));
        QCOMPARE(box.lblBody->text(), QStringLiteral("Insert message here."));
    }

    // Each form starts at its design size, grown per dimension to what its
    // minimum size hint needs; a large font makes the hint win.
    void initialSizes() {
        // Zero means the application font as it is; 28 is a size at which the design sizes are too
        // small for the text.
        for (int pointSize : {0, 28}) {
            // The font is set for the whole application and before any form is made, because the
            // forms work out their initial size during construction.
            const QFont saved = QApplication::font();
            if (pointSize > 0) {
                QFont big = saved;
                big.setPointSize(pointSize);
                QApplication::setFont(big);
            }
            const std::vector<std::pair<std::function<QWidget*()>, QSize>> forms = {
                {[] { return new Setup; }, QSize(504, 421)},
                {[] { return new Uninstaller; }, QSize(497, 373)},
                {[] { return new UpdateRemove_Impl; }, QSize(500, 373)},
                {[] { return new MultiPurposeDisplay_Impl; }, QSize(485, 311)},
            };
            for (const auto& [make, design] : forms) {
                std::unique_ptr<QWidget> form(make());
                const QSize hint = form->minimumSizeHint();
                // expandedTo takes the larger value in each dimension separately. With the design
                // 504x421 and a hint of 600x400 the expected size is 600x421. A plain widget
                // without a layout reports an invalid hint of -1 by -1, which leaves the design
                // size as it is.
                QCOMPARE(form->size(), design.expandedTo(hint));
                if (pointSize > 0 && form->layout() != nullptr) {
                    // Guards the check above against passing for the wrong reason. If the large
                    // font did not push the hint past the design size, the form's size would match
                    // without any growth having been tested.
                    QVERIFY2(hint.width() > design.width() || hint.height() > design.height(),
                             form->metaObject()->className());
                }
            }
            // Put back at the end of each round, so that the next round and the slots after it
            // start from the normal font.
            QApplication::setFont(saved);
        }
        QCOMPARE(ODXMBox().size(), QSize(300, 50));
    }

    // A caption that the title bar could not hold beside its buttons widens
    // the box (a window manager would cut it); a short one leaves its size.
    void boxWidensForItsCaption() {
        ODXMBox box;
        box.setWindowTitle(QStringLiteral("Prep"));
        QCOMPARE(box.size(), QSize(300, 50));
        const QString polish = QString::fromUtf8("Przygotowywanie dezinstalacji");
        box.setWindowTitle(polish);
        // The caption is measured in the bold form of the box's font, and 100 pixels are added as
        // room beside it. A caption 250 pixels wide therefore needs a box at least 350 wide. Only
        // the width may grow; the height is compared with 50 below.
        QFont bold = QApplication::font(&box);
        bold.setBold(true);
        QVERIFY2(box.width() >= QFontMetrics(bold).horizontalAdvance(polish) + 100, qPrintable(QString::number(box.width())));
        QCOMPARE(box.height(), 50);
    }

    // A long heading in the header band or in the title row takes more
    // lines, never more width: every page keeps the window's width.
    void longTitlesWrap() {
        Setup s;
        s.show();
        // Showing the window starts its layout; processing the events lets it settle, so that the
        // width taken as the reference is the final one.
        QApplication::processEvents();
        const int width = s.width();
        // Four copies make a heading far wider than the window on one line, so it must either wrap
        // or push the window wider. The same text goes into the band's label and into the title
        // row, because each wraps on its own.
        const QString longText = QString("Upgrade-Installation mit sehr langen Wörtern ").repeated(4);
        s.lblPrevious->setText(longText);
        s.setTitle(s.Previous, longText);
        s.showPage(s.Previous);
        QApplication::processEvents();
        QCOMPARE(s.width(), width);
        // Asks for more than two lines' worth of height: with a font height of 16 the label has to
        // be taller than 32 pixels.
        QVERIFY(s.lblPrevious->height() > s.lblPrevious->fontMetrics().height() * 2);
        QVERIFY(s.titleLabel()->height() > s.titleLabel()->fontMetrics().height() * 2);
        // Both widgets are children of framePrevious, so their geometries can be compared
        // directly. QRect::right() is the last pixel inside, not the one after it: a logo at x 10
        // that is 75 wide ends at 84, and the text must then start at 104 or further right.
        QVERIFY(s.lblPrevious->geometry().left() - s.pmlPreviousLogo->geometry().right() >= 20);
    }

    // RemoveSettings keeps its content in a fixed 502x297 area while the
    // other pages follow the wizard's size.
    void removeSettingsStaysPut() {
        Setup s;
        s.show();
        s.resize(900, 700);
        auto* container = s.RemoveSettings->findChild<QWidget*>(QStringLiteral("Layout34_2"));
        QVERIFY(container != nullptr);
        // A page in a stack may keep its old geometry until it is shown, so each page is visited
        // once after the resize. The sizes read below belong to pages that have already been laid
        // out for the 900x700 window, even though two of them are hidden again by then.
        for (QWidget* page : {s.License, s.RemoveSettings, s.InstallComplete}) {
            s.showPage(page);
            QApplication::processEvents();
        }
        // The container must not have followed the window, while the page around it must have; the
        // checks after this one cover the page.
        QCOMPARE(container->geometry(), QRect(0, 0, 502, 297));
        QCOMPARE(s.frameRemoveSettings->width(), 502);
        QVERIFY(s.RemoveSettings->width() > 502);
        QVERIFY(s.License->width() > 502);
        QCOMPARE(s.frameLicense->width(), s.License->width());
        QCOMPARE(s.frameInstallComplete->width(), s.InstallComplete->width());
    }

    // Each widget of the chain that Tab stops at is followed by the next
    // such one, past its own inner parts and widgets that Tab never stops
    // at; the labels of the chain are not among them.
    void setupTabChain() {
        Setup s;
        s.show();
        const std::vector<QWidget*> design = SetupTabChain(s);
        // Catches an entry lost from or added to the list before the filter below hides the
        // difference.
        QCOMPARE(design.size(), size_t(55));
        std::vector<QWidget*> chain;
        for (QWidget* widget : design) {
            // Filters by the policy a widget has now, after show(), because Qt changes it for
            // radio buttons: in an exclusive group only the checked button keeps its Tab stop. Of
            // the 55 entries 32 are labels and 3 are progress bars. The remaining 20 lose the 3
            // unchecked radio buttons, which gives the 17 expected below.
            if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget);
        }
        for (QLabel* label : s.findChildren<QLabel*>()) {
            QVERIFY2(!(label->focusPolicy() & Qt::TabFocus), qPrintable(label->objectName()));
        }
        // Shown, neither labels nor the three progress bars take a Tab stop.
        QCOMPARE(chain.size(), size_t(17));
        for (QProgressBar* bar : s.findChildren<QProgressBar*>()) QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
        QCOMPARE(s.focusPolicy(), Qt::NoFocus);
        const auto inChain = [&](QWidget* w) { return std::find(chain.begin(), chain.end(), w) != chain.end(); };
        // Stops one short of the end, since the last widget has no successor in the list to
        // compare with.
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            QWidget* next = chain[i]->nextInFocusChain();
            // nextInFocusChain() walks over every widget, whether Tab stops there or not. The loop
            // passes the current widget's own inner parts, such as a text box's viewport, and
            // anything that takes no Tab focus. A widget that does take Tab focus but is not in
            // the list ends the loop, so the check below fails and names it.
            while (chain[i]->isAncestorOf(next) || (!inChain(next) && !(next->focusPolicy() & Qt::TabFocus))) {
                next = next->nextInFocusChain();
            }
            QVERIFY2(next == chain[i + 1],
                     qPrintable(chain[i]->objectName() + " -> " + next->objectName() + ", expected " +
                                chain[i + 1]->objectName()));
        }
        // lblSSLPort is missing from SetupTabChain too; this pins that it does not become a stop
        // if someone adds it there.
        QVERIFY(std::find(chain.begin(), chain.end(), s.lblSSLPort) == chain.end());
    }

    // The fields of a page's group start at one edge, each a gap to the
    // right of its label.
    void fieldsAlignedWithAGapFromTheirLabels() {
        Setup s;
        s.show();
        struct Group {
            QWidget* page;
            std::vector<std::pair<QWidget*, QWidget*>> rows;  // label, field
        };
        // AdminPasswd is listed twice so that the administrator fields and the user fields are
        // each compared among themselves; the two sets need not share an edge.
        const std::vector<Group> groups = {
            {s.AdminPasswd, {{s.lblAdminPasswd, s.leAdminPasswd}, {s.lblAdminConfirm, s.leAdminConfirm}}},
            {s.AdminPasswd, {{s.lblUserPasswd, s.leUserPasswd}, {s.lblUserConfirm, s.leUserConfirm}}},
            {s.InstallSettings,
             {{s.lblMachineName, s.leMachineName},
              {s.lblPortNumber, s.lePortNumber},
              {s.lblSSLPort, s.leSSLPort},
              {s.lblTargetDir, s.leTargetDir},
              {s.lblProgramGroup, s.cbProgramGroups}}},
        };
        for (const Group& group : groups) {
            s.showPage(group.page);
            for (auto [label, field] : group.rows) {
                // A hidden widget normally takes no part in its layout, so label and field are
                // both shown before any position is read.
                label->show();
                field->show();
            }
            QApplication::processEvents();
            // The first row's field sets the edge for the group. Positions are mapped to the
            // wizard, so they stay comparable whatever parents the fields have.
            const int left = group.rows.front().second->mapTo(&s, QPoint(0, 0)).x();
            for (auto [label, field] : group.rows) {
                QCOMPARE(field->mapTo(&s, QPoint(0, 0)).x(), left);
                // The mapped point is the first pixel past the label, so the difference is the
                // number of free pixels. A label at x 20 that is 80 wide ends at 100, and a field
                // at 104 just passes.
                const int labelRight = label->mapTo(&s, QPoint(label->width(), 0)).x();
                QVERIFY2(left - labelRight >= 4, qPrintable(label->objectName()));
            }
        }
    }

    // Every page's header band begins at the same place: going from page to
    // page, it never jumps.
    void headerBandsLineUp() {
        Setup s;
        s.show();
        const std::vector<std::pair<QWidget*, QFrame*>> bands = {
            {s.Welcome, s.frameWelcome},           {s.License, s.frameLicense},
            {s.InstallSummary, s.frameSummary},    {s.Backup, s.frameBackup},
            {s.BackupProgress, s.frameBackupProgress}, {s.RemoveSettings, s.frameRemoveSettings},
            {s.InstallComplete, s.frameInstallComplete},
        };
        // Empty until the first page has been shown. That page's band gives the position the later
        // ones are held to, so no coordinates are written into the test.
        std::optional<QPoint> first;
        for (const auto& [page, frame] : bands) {
            s.showPage(page);
            QApplication::processEvents();
            // Mapped to the wizard because the frames have different parents: the one of
            // RemoveSettings lies inside a container within its page.
            const QPoint at = frame->mapTo(&s, QPoint(0, 0));
            if (!first) first = at;
            QVERIFY2(at == *first, qPrintable(frame->objectName()));
        }
    }

    // The header band paints white between the logo and the title.
    void headerBandIsWhite() {
        Setup s;
        s.show();
        Uninstaller u;
        u.show();
        // The wizard is held as WizardShell, the type through which both the install and the
        // uninstall wizard can show a page, so one loop handles both.
        struct Band {
            WizardShell* wizard;
            QWidget* page;
            QFrame* frame;
            QLabel* logo;
            QLabel* title;
        };
        const std::vector<Band> bands = {
            {&s, s.Welcome, s.frameWelcome, s.pmlWelcomeLogo, s.lblWelcome},
            {&s, s.AdminPasswd, s.frameInstallSettings, s.pmlAdminPasswd, s.lblAdminPasswdTitle},
            {&s, s.RemoveSettings, s.frameRemoveSettings, s.pmlRemoveProLogo, s.lblRemoveProgress},
            {&s, s.InstallComplete, s.frameInstallComplete, s.pmlInstallCompleteLogo, s.lblInstallComplete},
            {&u, u.UninstallWelcome, u.frameUninstall, u.pmlUninstallLogo, u.lblUninstall},
            {&u, u.UninstallProgress, u.frameUninstallProgress, u.pmlUnistallProLogo, u.lblUninstallProgress},
        };
        for (const Band& band : bands) {
            band.wizard->showPage(band.page);
            QApplication::processEvents();
            // grab() paints the frame together with its children into a pixmap, so the colors can
            // be read without a real screen.
            const QImage image = band.frame->grab().toImage();
            // Halfway between the logo's right edge and the title's left edge, at half the band's
            // height, in the frame's own coordinates. With the logo ending at 84 and the title
            // starting at 104 the point is at x 94. The check that follows makes sure there is a
            // gap at all before a pixel in it is judged.
            const QPoint gap((band.logo->geometry().right() + band.title->geometry().left()) / 2,
                             band.frame->height() / 2);
            QVERIFY2(band.logo->geometry().right() < band.title->geometry().left(),
                     qPrintable(band.frame->objectName()));
            // The image is in device pixels and the point is not, so it is scaled: at a ratio of
            // 2, x 94 becomes 188.
            QCOMPARE(image.pixelColor(gap * image.devicePixelRatio()), QColor(Qt::white));
            const QImage title = band.title->grab().toImage();
            // The title label covers the band where it lies, so its background is tested
            // separately, by a pixel next to its corner.
            QCOMPARE(title.pixelColor(1, 1), QColor(Qt::white));
            QVERIFY(!band.logo->pixmap().isNull());
        }
    }

    // Without its progress page the uninstall wizard goes from the welcome
    // page straight to the results.
    void uninstallerWithoutProgressPage() {
        Uninstaller u;
        u.removePage(u.UninstallProgress);
        QCOMPARE(u.pageCount(), 2);
        QCOMPARE(u.page(0), u.UninstallWelcome);
        QCOMPARE(u.page(1), u.UninstallComplete);
        QCOMPARE(u.currentPage(), u.UninstallWelcome);
        // next() follows the page order, in which the results now stand directly after the welcome
        // page.
        u.next();
        QCOMPARE(u.currentPage(), u.UninstallComplete);
    }

    void dialogButtons() {
        MultiPurposeDisplay_Impl d;
        d.show();
        d.pbCancel->click();  // connected to nothing by the form
        QVERIFY(d.isVisible());
        // Rejected is 0, which is also the result of a dialog that has not finished. The
        // visibility check before it is therefore what shows that Cancel did nothing; this line
        // only shows that no acceptance was recorded.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        d.pbOk->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));

        UpdateRemove_Impl r;
        r.show();
        r.pbCancel->click();
        QVERIFY(r.isVisible());
        r.pbOk->click();
        QVERIFY(!r.isVisible());
        QCOMPARE(r.result(), int(QDialog::Accepted));
    }

    // Every dialog opens with the keyboard on a widget that shows it and
    // answers a key: a button, never the read-only text box; Tab reaches
    // that box and leaves it again.
    void dialogsOpenOnAButton_data() {
        // Each row names the dialog to build, the widget expected to have the focus first, and the
        // stops that follow it. The first column is matched as text in dialogsOpenOnAButton, so a
        // new kind of dialog needs a branch there; a string it does not know builds the plain text
        // display.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QStringList>("tabs");  // the stops of Tab after the first, around to it
        QTest::newRow("text display") << "display" << "pbOk" << QStringList{"pbCancel", "mleMultiPurpose", "pbOk"};
        QTest::newRow("text display opened on Cancel")
            << "display on Cancel" << "pbCancel" << QStringList{"mleMultiPurpose", "pbOk", "pbCancel"};
        // The list ends at the text box and does not come back to pbOk, because this dialog has
        // further widgets that Tab can stop at. Their order is not checked here.
        QTest::newRow("update or remove") << "update or remove" << "pbOk" << QStringList{"pbCancel", "mleUpdateRemove"};
    }
    void dialogsOpenOnAButton() {
        QFETCH(QString, dialog);
        QFETCH(QString, first);
        QFETCH(QStringList, tabs);
        QWidget owner;
        owner.show();
        std::unique_ptr<QDialog> d;
        if (dialog == "update or remove") {
            d = std::make_unique<UpdateRemove_Impl>(&owner, nullptr, true);
        } else {
            auto display = std::make_unique<MultiPurposeDisplay_Impl>(&owner, nullptr, true);
            display->mleMultiPurpose->setPlainText("\nother-app\n");
            if (dialog == "display on Cancel") {
                // Shown once and left on OK before: the next showing still
                // opens on Cancel.
                display->show();
                // Moves the focus to the wrong button before hiding, since a window remembers its
                // last focus widget and would otherwise return to it.
                display->pbOk->setFocus();
                display->hide();
                display->OpenOnCancel();
            }
            d = std::move(display);
        }
        d->show();
        // focusWidget() is null as long as no window of the application is active, so the focus is
        // examined only after this wait.
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != nullptr);
        QCOMPARE(focus->objectName(), first);
        auto* button = qobject_cast<QPushButton*>(focus);
        // The name has been compared already; the cast also shows that the widget is a push
        // button, which the default check needs.
        QVERIFY(button != nullptr);
        // Drawn as the one Return presses.
        QVERIFY(button->isDefault());
        auto* list = d->findChild<QPlainTextEdit*>();
        QVERIFY(list != nullptr);
        // Taken while a button has the focus. It is the reference for the picture taken later,
        // when Tab has reached the list.
        const QImage listUnfocused = list->grab().toImage();
        for (const QString& next : tabs) {
            // The key goes to whichever widget has the focus now, so each step continues from the
            // stop the previous one reached.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), next);
            // The list shows that it has the keyboard.
            if (QApplication::focusWidget() == list) QVERIFY(list->grab().toImage() != listUnfocused);
        }
    }

    // The preparing box: shown modal it returns at once and blocks the
    // other windows; it centres over a widget, halves toward zero.
    void preparingBox() {
        ODXMBox box(nullptr, nullptr, true);
        QCOMPARE(box.lblIcon->pixmap().size(), QSize(32, 32));
        // An arbitrary position set beforehand, so that the comparison after CenterOver(nullptr)
        // shows a null widget leaves the box where it was.
        box.move(7, 9);
        box.CenterOver(nullptr);
        QCOMPARE(box.pos(), QPoint(7, 9));
        struct Case {
            QRect over;
            QPoint expected;
        };
        // The box is 300x50, and the expected position is the corner of the widget plus half the
        // difference in size. The first case gives 100 + (504 - 300) / 2 = 202 and 100 + (421 -
        // 50) / 2 = 285. The second has odd negative differences: -199 / 2 is -99 and -29 / 2 is
        // -14, where rounding down would give -100 and -15. In the third the difference of 1
        // halves to 0, so the box lands on the widget's corner.
        const Case cases[] = {
            {QRect(100, 100, 504, 421), QPoint(202, 285)},
            {QRect(0, 0, 101, 21), QPoint(-99, -14)},  // (101-300)/2, (21-50)/2
            {QRect(-50, 10, 301, 51), QPoint(-50, 10)},
        };
        for (const Case& c : cases) {
            // The widget is not shown; the geometry set by move and resize is enough for the
            // calculation.
            QWidget over;
            over.move(c.over.topLeft());
            over.resize(c.over.size());
            box.CenterOver(&over);
            QCOMPARE(box.pos(), c.expected);
        }
        QWidget other;
        other.show();
        box.show();
        QVERIFY(box.isVisible());
        // The cast gives both sides the same pointer type, which QCOMPARE needs. Hiding the box
        // must end the modal state as well, or the other windows would stay blocked.
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(&box));
        box.hide();
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // The preparing box is on screen when the call that shows it returns,
    // before the work it announces starts; a key typed to it goes on to the
    // window under it (an Escape neither hides the box nor is lost).
    void preparingBoxPassesKeysOn() {
        // Records the keys that reach the window under the box. It declares no signals or slots,
        // so it needs no Q_OBJECT and can be local to the function.
        class Owner : public QWidget {
        public:
            QList<int> keys;

        protected:
            // The base class is not called, so the event stays accepted and goes no further. Each
            // key that arrives is noted once.
            void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
        };
        Owner owner;
        // A plain QWidget accepts no keyboard focus by default; with this policy it can have the
        // focus when the box opens over it.
        owner.setFocusPolicy(Qt::StrongFocus);
        owner.show();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        ODXMBox box(&owner, nullptr, true);
        ShowOverWizard(&box);
        // Exposed means that the window system has the window on screen, whereas isVisible() is
        // true as soon as show() was called. The test processes no events between the two lines,
        // so ShowOverWizard must have done the waiting itself.
        QVERIFY(box.windowHandle() != nullptr && box.windowHandle()->isExposed());
        QTest::keyClick(&box, Qt::Key_Escape);
        QTest::keyClick(&box, Qt::Key_Return);
        QVERIFY(box.isVisible());
        // Comparing the whole list shows that both keys arrived, once each and in the order typed.
        QCOMPARE(owner.keys, QList<int>({Qt::Key_Escape, Qt::Key_Return}));
    }

    // The chooser's detail view shows a directory's name and date, never a
    // size or a kind that every entry shares, and cuts neither column nor
    // its header.
    void chooserDetailColumns() {
        // Declared before the chooser and so destroyed after it: the directory is deleted only
        // when no dialog is looking at it any more.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The long name makes the column check below mean something, since a short one would fit a
        // column of almost any width.
        QVERIFY(QDir(dir.path()).mkdir("a directory with a rather long name for its column"));
        QWidget parent;
        DirectoryDialog chooser(&parent, nullptr, false);
        chooser.setDirectory(dir.path());
        chooser.setViewMode(QFileDialog::Detail);
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        // "treeView" is the object name inside Qt's own file dialog. It can be found only because
        // the chooser does not use the platform's native one.
        auto* tree = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(tree != nullptr);
        // Qt's file system model reads directories in a separate thread, so the entry appears some
        // time after setDirectory. The macro polls and goes on as soon as the entry is there; the
        // 60000 ms are only the upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(ItemRect(tree, "a directory with a rather long name for its column").isValid(), 60000);
        QHeaderView* header = tree->header();
        // The columns of Qt's file system model are 0 name, 1 size, 2 kind and 3 date.
        QVERIFY(header->isSectionHidden(1));
        QVERIFY(header->isSectionHidden(2));
        for (int column : {0, 3}) {
            QVERIFY2(!header->isSectionHidden(column), qPrintable(QString::number(column)));
            // QTreeView redeclares sizeHintForColumn as protected, while it is public in
            // QAbstractItemView, so the call goes through the base class. This check is for the
            // contents of the column, the next one for its header text.
            QVERIFY2(header->sectionSize(column) >= static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column), qPrintable(QString::number(column)));
            QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                     qPrintable(QString::number(column)));
        }
    }

    // In either view of the chooser, the Delete key and a right click leave
    // the directory on disk, with the entry selected and the focus in the
    // view, on its viewport, or elsewhere in the chooser.
    void chooserDeletesNothing() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("victim"));
        QVERIFY(QDir(dir.path()).mkdir("other"));
        const QString victim = dir.filePath("victim");

        QWidget parent;
        DirectoryDialog chooser(&parent, nullptr, false);
        chooser.setDirectory(dir.path());
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));

        for (const char* viewName : {"listView", "treeView"}) {
            auto* view = chooser.findChild<QAbstractItemView*>(QString::fromLatin1(viewName));
            QVERIFY2(view != nullptr, viewName);
            // Only the view of the current mode is on screen, and clicks need an item that is laid
            // out there, so the mode is switched before waiting for the entry.
            chooser.setViewMode(QString(viewName) == "treeView" ? QFileDialog::Detail : QFileDialog::List);
            QTRY_VERIFY_WITH_TIMEOUT(ItemRect(view, "victim").isValid(), 60000);
            chooser.ptrFileListBox = view;
            const auto* newFolder = chooser.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
            QVERIFY(newFolder != nullptr);
            // A read-only file dialog would also refuse to delete, but with this button disabled.
            // Requiring it enabled shows that creating folders still works beside the guard.
            QVERIFY(newFolder->isEnabled());

            // Three places from which the key can come: the view, its viewport, which is a widget
            // of its own that receives the mouse events, and a tool button outside the view. The
            // casts give the list one element type.
            for (QWidget* target : {static_cast<QWidget*>(view), view->viewport(),
                                    static_cast<QWidget*>(chooser.findChild<QToolButton*>("listModeButton"))}) {
                const QByteArray what = QByteArray(viewName) + " / " + target->objectName().toLatin1() + " " +
                                        target->metaObject()->className();
                // Selects the entry afresh for each target. Without a selection the Delete key
                // would have nothing to act on, and the checks below would pass without testing
                // the guard.
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, ItemRect(view, "victim").center());
                QTRY_VERIFY(!view->selectionModel()->selectedIndexes().isEmpty());
                // Made anew for each target after the selection, so its flags speak only of the
                // key and the clicks that follow.
                Intruder intruder;
                target->setFocus();
                QTest::keyClick(target, Qt::Key_Delete);
                // Looked up again because the view may have scrolled or laid itself out anew since
                // the first click.
                const QPoint at = ItemRect(view, "victim").center();
                QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
                // The window system follows a right press with a context
                // menu request of its own; the test's click does not.
                QContextMenuEvent request(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                // sendEvent delivers at once and returns after the handlers have run. A menu run
                // with exec() would hold it here until the intruder's timer closes the menu.
                QApplication::sendEvent(view->viewport(), &request);
                QApplication::processEvents();
                // The first two checks tell which route was open, the question or the menu. The
                // last looks at the disk itself, which also catches a deletion that asked nothing.
                QVERIFY2(!intruder.sawQuestion, what + ": asked to delete");
                QVERIFY2(!intruder.sawMenu, what + ": offered a menu");
                QVERIFY2(QFileInfo(victim).isDir(), what + ": the directory is gone");
            }
        }
        // The install wizard gives these tool buttons its own tool tips.
        for (const char* name :
             {"toParentButton", "backButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
            QVERIFY2(chooser.findChild<QToolButton*>(QString::fromLatin1(name)) != nullptr, name);
        }
        // These are the names Qt's file dialog gives to its own actions. A disabled action reacts
        // neither to its shortcut nor to a menu entry.
        const QStringList disabled = {"qt_delete_action", "qt_rename_action"};
        for (const QString& name : disabled) {
            auto* action = chooser.findChild<QAction*>(name);
            QVERIFY2(action != nullptr && !action->isEnabled(), qPrintable(name));
        }
        QCOMPARE(chooser.fileMode(), QFileDialog::Directory);
        // The lookups by object name in this test depend on this option, because a native dialog
        // has none of these widgets.
        QVERIFY(chooser.testOption(QFileDialog::DontUseNativeDialog));
    }
};

// FormsTest is declared in a .cpp file, so its generated forms_test.moc has to be included here
// after the class, whose full definition it needs.
ZQ_WIZARD_TEST_MAIN(FormsTest)

#include "forms_test.moc"
