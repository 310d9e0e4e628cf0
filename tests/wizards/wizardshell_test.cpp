// The wizard shell's page control as the classic wizard had it, one table:
// each row builds a wizard of pages "a" to "e", runs a few steps and looks
// at the page on show, the button row and whether the dialog closed.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "tests/wizards/support/wizardharness.h"
#include "wizards/wizardshell.h"

namespace {

using wizardtest::ShellRole;

// Pages named by one letter each; the Escape hook can be told to hold.
class LetterWizard : public WizardShell {
public:
    // Page order follows the string, so "abcde" makes "a" the first page and "e" the last. The
    // letter also becomes the object name, which Letter() searches for and rules() compares, and
    // the title "Title a" is what rules() rebuilds from the expected page.
    explicit LetterWizard(const QString& letters) {
        for (QChar letter : letters) {
            auto* page = new QWidget;
            page->setObjectName(QString(letter));
            new QLabel(QStringLiteral("Page %1").arg(letter), page);
            addPage(page, QStringLiteral("Title %1").arg(letter));
        }
        resize(420, 260);
    }

    QWidget* Letter(const QString& name) const { return findChild<QWidget*>(name); }

    // Set by the "holdescape" step and not cleared again; each row builds its own wizard, so it
    // cannot leak into the next one.
    bool holdEscape = false;

protected:
    // While held, the base handler is not reached and the dialog should stay open. The row that
    // closes the window with the hook held shows that closing must not depend on this method.
    void escapePressed() override {
        if (!holdEscape) WizardShell::escapePressed();
    }
};

// Writes *role only on success, so a caller must test the return value before reading it.
bool RoleNamed(const QString& name, ShellRole* role) {
    static const QMap<QString, ShellRole> roles{{"help", ShellRole::Help},
                                                {"back", ShellRole::Back},
                                                {"next", ShellRole::Next},
                                                {"finish", ShellRole::Finish},
                                                {"cancel", ShellRole::Cancel}};
    if (!roles.contains(name)) return false;
    *role = roles.value(name);
    return true;
}

// "back+ next+* finish. cancel+ help+": + enabled, - disabled, . hidden,
// * the default button.
QString ButtonRow(WizardShell& wizard) {
    // The order here fixes the order of the words in each expected string of rules_data();
    // changing it breaks the rows.
    const std::pair<const char*, QPushButton*> buttons[] = {{"back", wizard.backButton()},
                                                           {"next", wizard.nextButton()},
                                                           {"finish", wizard.finishButton()},
                                                           {"cancel", wizard.cancelButton()},
                                                           {"help", wizard.helpButton()}};
    QStringList parts;
    for (const auto& [name, button] : buttons) {
        QString part = QString::fromLatin1(name);
        // isHidden() reports a button's own hidden state, whereas isVisible() would be false for
        // every button once the dialog has closed, and the rejected and accepted rows still
        // compare the row then. Hidden wins over disabled, so a hidden button shows "." whichever
        // way it is switched.
        part += button->isHidden() ? QLatin1Char('.') : button->isEnabled() ? QLatin1Char('+') : QLatin1Char('-');
        // Checked apart from visibility, as a hidden button can remain the default: "next.*".
        if (button->isDefault()) part += QLatin1Char('*');
        parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

QString Outcome(const WizardShell& wizard) {
    // Visibility has to be tested first: a dialog not yet closed has result 0, which equals
    // QDialog::Rejected.
    if (wizard.isVisible()) return QStringLiteral("open");
    return wizard.result() == QDialog::Accepted ? QStringLiteral("accepted") : QStringLiteral("rejected");
}

// Runs one step of a row; false (with a warning) for a step it cannot take.
bool RunStep(LetterWizard& wizard, const QString& step) {
    // "click next" gives the verb "click" and the argument "next". value() yields an empty string
    // for a missing word, so "next" alone needs no length check.
    const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    const QString argument = words.value(1);
    // Looked up for every step but used just by the verbs that take a page; for "click back" the
    // argument is a button name and this result is ignored.
    QWidget* page = wizard.Letter(argument);
    // Left unset here; the branches that read it run after RoleNamed() has returned true and
    // filled it.
    ShellRole role;

    if (verb == "next") {
        // Calls the shell directly, so the step moves on even where the Next button is hidden or
        // disabled. "click next" goes through the button instead.
        wizard.next();
    } else if (verb == "back") {
        wizard.back();
    } else if (verb == "show") {
        wizard.showPage(page);
    } else if (verb == "remove") {
        wizard.removePage(page);
    } else if (verb == "skip" || verb == "keep") {
        wizard.setAppropriate(page, verb == "keep");
    } else if (verb == "noback") {
        wizard.setBackEnabled(page, false);
    } else if (verb == "nonext") {
        wizard.setNextEnabled(page, false);
    } else if (verb == "nohelp") {
        wizard.setHelpEnabled(page, false);
    } else if (verb == "finish") {
        wizard.setFinishEnabled(page, true);
    } else if (verb == "click" && RoleNamed(argument, &role)) {
        // The click's own result becomes the step's result, so a click that fails also fails the
        // row. An unknown button name makes the condition false and ends in the warning below.
        return wizardtest::ClickButton(&wizard, role);
    } else if (verb == "hide" && RoleNamed(argument, &role)) {
        // Acts on the button widget itself, as a wizard's own code might; the "stays hidden" rows
        // expect later page changes to respect it.
        wizardtest::ShellButton(&wizard, role)->hide();
    } else if (verb == "unhide" && RoleNamed(argument, &role)) {
        wizardtest::ShellButton(&wizard, role)->show();
    } else if (verb == "escape") {
        wizardtest::PressEscape(&wizard);
    } else if (verb == "close") {
        wizardtest::CloseWindow(&wizard);
    } else if (verb == "holdescape") {
        wizard.holdEscape = true;
    } else {
        qWarning("unknown step \"%s\"", qPrintable(step));
        return false;
    }
    return true;
}

}  // namespace

class WizardShellTest : public QObject {
    Q_OBJECT

private slots:
    void rules_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<QString>("outcome");

        // The row of a middle page with an appropriate page before it and no switches set, as for
        // "b", "c" or "d".
        const QString plain = "back+ next+* finish. cancel+ help+";
        QTest::newRow("starts on the first page without Back") << "" << "a" << "back- next+* finish. cancel+ help+" << "open";
        QTest::newRow("Next button moves on") << "click next" << "b" << plain << "open";
        QTest::newRow("next skips pages that are not appropriate") << "skip b; skip c; next" << "d" << plain << "open";
        // From "c", both "d" and "e" are skipped, yet next() still lands on "e". Finish is off
        // there because no "finish e" step was run.
        QTest::newRow("next falls to the last page when none after is appropriate")
            << "skip d; skip e; show c; next" << "e" << "back+ next. finish-* cancel+ help+" << "open";
        QTest::newRow("back skips pages that are not appropriate") << "show d; skip b; skip c; back" << "a"
                                                                   << "back- next+* finish. cancel+ help+" << "open";
        QTest::newRow("back with no appropriate page before stays")
            << "skip a; show b; back" << "b" << "back- next+* finish. cancel+ help+" << "open";
        QTest::newRow("Back turns on when a page before becomes appropriate")
            << "skip a; show b; keep a" << "b" << plain << "open";
        QTest::newRow("showPage shows a page that is not appropriate") << "skip c; show c" << "c" << plain << "open";
        // Back follows page order, not the visits: the wizard went from "a" straight to "d", and
        // "c" is expected.
        QTest::newRow("back after showPage goes to the page before the one shown") << "show d; back" << "c" << plain
                                                                                   << "open";
        QTest::newRow("next after showPage goes on from the page shown") << "show c; next" << "d" << plain << "open";
        QTest::newRow("switches set on a hidden page apply when it shows")
            << "nonext c; noback c; nohelp c; next; next" << "c" << "back- next-* finish. cancel+ help-" << "open";
        // The direct next() leaves "b" although its Next is disabled; "c" must then show both
        // buttons enabled.
        QTest::newRow("switches of one page do not carry to the next")
            << "nonext b; noback b; next; next" << "c" << plain << "open";
        QTest::newRow("switches set on the page on show apply at once") << "nonext a" << "a"
                                                                       << "back- next-* finish. cancel+ help+" << "open";
        QTest::newRow("a finish-enabled page shows Finish in place of Next")
            << "finish b; next" << "b" << "back+ next. finish+* cancel+ help+" << "open";
        QTest::newRow("the last page shows Finish, off without its switch")
            << "show e" << "e" << "back+ next. finish-* cancel+ help+" << "open";
        QTest::newRow("leaving the last page brings Next back") << "show e; back" << "d" << plain << "open";
        // Removing "c" should show "b", and the final next tells the two neighbours apart: from
        // "b" it reaches "d", from "d" it would reach "e".
        QTest::newRow("removing the page on show shows the one before") << "show c; remove c; next" << "d" << plain
                                                                       << "open";
        QTest::newRow("removing the first page on show shows the new first")
            << "remove a" << "b" << "back- next+* finish. cancel+ help+" << "open";
        QTest::newRow("removing the last page makes the one on show last")
            << "show d; remove e" << "d" << "back+ next. finish-* cancel+ help+" << "open";
        QTest::newRow("a removed page is skipped by next") << "remove b; next" << "c" << plain << "open";
        QTest::newRow("a hidden Back stays hidden") << "hide back; next; next; back" << "b"
                                                    << "back. next+* finish. cancel+ help+" << "open";
        // Finish replaces Next on "e"; going back to "d" would normally bring Next back, but the
        // earlier hide must hold, while Next still becomes the default.
        QTest::newRow("a hidden Next stays hidden across Finish")
            << "hide next; show e; back" << "d" << "back+ next.* finish. cancel+ help+" << "open";
        QTest::newRow("a hidden Finish stays hidden on the last page")
            << "hide finish; show e" << "e" << "back+ next. finish.* cancel+ help+" << "open";
        QTest::newRow("a hidden Next shown again follows the pages") << "hide next; next; unhide next; next" << "c"
                                                                     << plain << "open";
        QTest::newRow("Cancel rejects") << "next; click cancel" << "b" << plain << "rejected";
        // "finish e" comes first because the last page's Finish is disabled without it and the
        // click could not accept.
        QTest::newRow("Finish accepts") << "finish e; show e; click finish" << "e"
                                        << "back+ next. finish+* cancel+ help+" << "accepted";
        QTest::newRow("Escape rejects") << "next; escape" << "b" << plain << "rejected";
        QTest::newRow("Escape calls the wizard's hook") << "holdescape; next; escape" << "b" << plain << "open";
        QTest::newRow("the close button rejects past the Escape hook")
            << "holdescape; next; close" << "b" << plain << "rejected";
    }

    void rules() {
        QFETCH(QString, steps);
        QFETCH(QString, page);
        QFETCH(QString, buttons);
        QFETCH(QString, outcome);

        LetterWizard wizard("abcde");
        wizard.show();
        // Clicks and key presses need a window that is really on show, and Outcome() reads
        // visibility.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        for (const QString& step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // QVERIFY2 returns from rules() at the first failing step, so the later checks do not
            // run on a half-driven wizard. An empty steps string gives no steps and tests the
            // starting state.
            QVERIFY2(RunStep(wizard, step.trimmed()), qPrintable(step));
        }

        // Guards the dereference on the next line.
        QVERIFY(wizard.currentPage() != nullptr);
        QCOMPARE(wizard.currentPage()->objectName(), page);
        // The title has to follow the page, also after a removal or a jump with showPage().
        QCOMPARE(wizard.titleLabel()->text(), "Title " + page);
        QCOMPARE(ButtonRow(wizard), buttons);
        QCOMPARE(Outcome(wizard), outcome);
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in this source
// file and not in a header.
ZQ_WIZARD_TEST_MAIN(WizardShellTest)
#include "wizardshell_test.moc"
