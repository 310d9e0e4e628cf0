// The message box answers with the index of the button pressed, and with -1
// for Escape and for the window's close button, whatever Qt's own box would
// do with a lone button or a box without an escape button.
#include <QtTest>

#include "tests/wizards/support/wizardharness.h"
#include "wizards/messageboxindex.h"

using wizardtest::BoxAnswer;
using wizardtest::BoxRecord;

// Lets a BoxAnswer travel through QVariant, which addColumn and QFETCH need. The macro must stand
// outside any namespace.
Q_DECLARE_METATYPE(wizardtest::BoxAnswer)

class MessageBoxIndexTest : public QObject {
    Q_OBJECT

private slots:
    // index is what the call must return; shownButtons and shownDefault are what the box itself
    // must have displayed, with -1 for no default button.
    void answers_data() {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<BoxAnswer>("answer");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("shownButtons");
        QTest::addColumn<int>("shownDefault");

        const QStringList ok{"OK"};
        const QStringList yesNo{"Yes", "No"};
        const QStringList three{"Update", "Remove", "Cancel"};
        QTest::newRow("lone button pressed") << ok << 0 << BoxAnswer::Press(0) << 0 << ok << 0;
        // Here -1 differs from the only button's index, 0, so dismissing the box cannot pass for
        // pressing OK.
        QTest::newRow("lone button, Escape") << ok << 0 << BoxAnswer::Escape() << -1 << ok << 0;
        QTest::newRow("lone button, closed") << ok << 0 << BoxAnswer::Close() << -1 << ok << 0;
        QTest::newRow("second of two pressed") << yesNo << 0 << BoxAnswer::Press(1) << 1 << yesNo << 0;
        QTest::newRow("two buttons, Escape") << yesNo << 0 << BoxAnswer::Escape() << -1 << yesNo << 0;
        // The default is the second button, yet closing still gives -1: the default answers Enter,
        // not the close button.
        QTest::newRow("two buttons, closed") << yesNo << 1 << BoxAnswer::Close() << -1 << yesNo << 1;
        // The default is 1 rather than 0, so a box that fell back to its first button would fail
        // this row.
        QTest::newRow("Enter presses the default") << three << 1 << BoxAnswer::Enter() << 1 << three << 1;
        QTest::newRow("third of three pressed") << three << 0 << BoxAnswer::Press(2) << 2 << three << 0;
        // Two buttons have the indexes 0 and 1, so 2 names none of them. The box still opens and
        // answers normally.
        QTest::newRow("default outside the list gives none") << yesNo << 2 << BoxAnswer::Press(0) << 0 << yesNo << -1;
        // With an empty list the box supplies OK itself, and the default index 0 then refers to
        // that button.
        QTest::newRow("no buttons named gives OK") << QStringList{} << 0 << BoxAnswer::Press(0) << 0 << ok << 0;
    }

    void answers() {
        QFETCH(QStringList, buttons);
        QFETCH(int, defaultButton);
        QFETCH(BoxAnswer, answer);
        QFETCH(int, index);
        QFETCH(QStringList, shownButtons);
        QFETCH(int, shownDefault);

        BoxRecord shown;
        // The answer is arranged before the call, because MessageBoxIndex returns only once the
        // box has been answered.
        wizardtest::AnswerNextBox(answer, &shown);
        const int pressed = MessageBoxIndex(nullptr, QMessageBox::Warning, "Caption", "Text", buttons, defaultButton);
        QVERIFY(wizardtest::WaitForBoxesAnswered());

        QCOMPARE(pressed, index);
        // Shows that a box really appeared; the recorded buttons and default mean nothing without
        // it.
        QVERIFY(shown.seen);
        QCOMPARE(shown.buttons, shownButtons);
        QCOMPARE(shown.defaultButton, shownDefault);
    }

    // The texts come from language files and package data: shown as they
    // stand, never read as markup.
    void showsCaptionTextAndIconAsGiven() {
        QWidget parent;
        parent.show();
        BoxRecord shown;
        wizardtest::AnswerNextBox(BoxAnswer::Press(0), &shown);
        // Tags, an ampersand, quotes and a line break would each be at risk if the text were taken
        // as markup.
        const QString text = "Package <b>odx</b> & \"web\"\nsecond line";
        MessageBoxIndex(&parent, QMessageBox::Critical, "Setup warning", text, {"OK"}, 0);
        QVERIFY(wizardtest::WaitForBoxesAnswered());

        QCOMPARE(shown.icon, QMessageBox::Critical);
        QCOMPARE(shown.caption, QString("Setup warning"));
        QCOMPARE(shown.text, text);
        // A box that rendered the tags could still hold the same string, so the format is checked
        // apart from the text.
        QVERIFY(shown.plainText);
    }
};

ZQ_WIZARD_TEST_MAIN(MessageBoxIndexTest)
#include "messageboxindex_test.moc"
