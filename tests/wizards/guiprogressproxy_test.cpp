// The progress proxy driven as the wizards drive it: the calls come from a
// worker thread, the bar lives on the GUI thread, and the table looks at
// every value the bar took, its total and the answers of the calls.
#include <QProgressBar>
#include <QtTest>

#include "tests/wizards/support/wizardharness.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/workerstart.h"

namespace {

// Values from..to in steps of 2, as Finish runs them.
QList<int> Run(int from, int to) {
    QList<int> values;
    // The end is included only when the distance is even: Run(69, 99) ends with 99, while Run(2,
    // 101) would end with 100. A start above the end gives an empty list.
    for (int v = from; v <= to; v += 2) values << v;
    return values;
}

QList<int> Join(std::initializer_list<QList<int>> parts) {
    QList<int> all;
    for (const QList<int>& part : parts) all << part;
    return all;
}

// Empty items are dropped, so "" gives an empty table and "1,,2" gives two entries. Text that is
// no number becomes 0.
std::vector<int> Numbers(const QString& text) {
    std::vector<int> numbers;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) numbers.push_back(item.toInt());
    return numbers;
}

// Runs the steps on the proxy; the answers of the calls that give one are
// appended as '1' or '0'. False for a step it does not know.
bool RunSteps(GuiProgressProxy& proxy, const QStringList& steps, QString* answers) {
    const auto answer = [answers](bool value) { answers->append(value ? QLatin1Char('1') : QLatin1Char('0')); };
    for (const QString& step : steps) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        // Everything after the first space is the argument, so a table keeps its commas; a bare
        // "next" leaves it empty.
        const QString argument = step.section(QLatin1Char(' '), 1);
        std::vector<int> table = Numbers(argument);
        // The word null has to be caught before the general branch, where Numbers would turn it
        // into the one-entry table {0}.
        if (verb == "stages" && argument == "null") {
            answer(proxy.SetStages(nullptr, 3));
        } else if (verb == "stages" && argument == "empty") {
            // The pointer is valid here, so only the count of 0 can get this table refused.
            const int one = 1;
            answer(proxy.SetStages(&one, 0));
        } else if (verb == "stages") {
            answer(proxy.SetStages(table.data(), static_cast<int>(table.size())));
        } else if (verb == "lengths" && argument == "null") {
            answer(proxy.SetStageLengths(nullptr, 2));
        } else if (verb == "lengths") {
            answer(proxy.SetStageLengths(table.data(), static_cast<int>(table.size())));
        } else if (verb == "length") {
            answer(proxy.SetCurrentStageLength(argument.toInt()));
        } else if (verb == "step") {
            answer(proxy.Step(argument.toInt()));
        } else if (verb == "next") {
            answer(proxy.NextStage());
        } else if (verb == "reset") {
            answer(proxy.Reset());
        } else if (verb == "finish") {
            // Finish gives no answer and adds no digit: "stages ...; next; finish" expects "11",
            // not "111".
            proxy.Finish();
        } else {
            return false;
        }
    }
    return true;
}

// Shared by the test and its worker. The worker fills answers and understood, and the test reads
// them only after the join, so no lock is needed. understood starts false, so only a completed run
// counts.
struct WorkerRecord {
    GuiProgressProxy* proxy;
    QStringList steps;
    QString answers;
    bool understood = false;
};

uint32_t WorkerMain(void* argument) {
    auto* record = static_cast<WorkerRecord*>(argument);
    record->understood = RunSteps(*record->proxy, record->steps, &record->answers);
    return 0;
}

}  // namespace

class GuiProgressProxyTest : public QObject {
    Q_OBJECT

private slots:
    void fromWorker_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("answers");

        // 33 + 34 = 67 is the start of the third stage. Finish then climbs from the bar's 67 by 2
        // up to 99 and sets 100.
        QTest::newRow("weights 1 1 1 rescale to 33 34 33; past the end the bar waits, then finishes")
            << "stages 1,1,1; next; next; next; next" << Join({{33, 67}, Run(69, 99), {100}}) << 100 << "11111";
        QTest::newRow("weights summing to 100 stay") << "stages 20,30,50; next; next" << QList<int>{20, 50} << 100
                                                      << "111";
        // 100 / 8 = 12.5 rounds up to 13, and 8 * 13 = 104. Finish starts at the odd 13, so its
        // run ends at 101, which a maximum of 104 still shows, before it falls back to 100.
        QTest::newRow("eight weights of 1 become 13 each and the total 104")
            << "stages 1,1,1,1,1,1,1,1; next; finish" << Join({{13}, Run(15, 101), {100}}) << 104 << "11";
        QTest::newRow("the total adds up over tables") << "stages 1,1,1; stages 1,1" << QList<int>{} << 200 << "11";
        // The bar already stood at 0, yet a 0 is expected: valueChanged fires only on a change, so
        // Reset must take the bar off 0 before setting it again.
        QTest::newRow("Reset starts the total again") << "stages 1,1,1; stages 1,1; reset; stages 1" << QList<int>{0}
                                                      << 100 << "1111";
        // 976 of 1000 is 97.6, still below 98, so the bar moves and rounds to 98. One step more,
        // 97.7, rounds to the same value and gives no second signal.
        QTest::newRow("97.6 sets 98") << "stages 100; length 1000; step 976; step 1" << QList<int>{98} << 100
                                      << "1111";
        // 50 + 48 = 98 is held back, so the bar still shows 50 when Finish starts, and the run
        // goes on from 52.
        QTest::newRow("from 98 the bar waits for Finish")
            << "stages 100; length 100; step 50; step 48; step 1; finish" << Join({{50}, Run(52, 100)}) << 100
            << "11111";
        QTest::newRow("Finish from 97 passes 101, which the bar ignores")
            << "stages 100; length 100; step 97; finish" << QList<int>{97, 99, 100} << 100 << "111";
        QTest::newRow("Finish right after Reset runs from 0")
            << "reset; next" << Join({{0}, Run(2, 100)}) << 100 << "11";
        // With a total of 104 the bar accepts 102, so the fall back to 100 shows up as a change.
        // The second Finish finds 100 and adds no value.
        QTest::newRow("Finish from 100 only sets 100")
            << "stages 1,1,1,1,1,1,1,1; finish; finish" << Join({Run(2, 102), {100}}) << 104 << "1";
        // Each weight becomes 50. The empty first stage is complete at 50 and next stays there; 2
        // of 4 in the second adds 25, giving 75.
        QTest::newRow("a stage of length 0 counts as complete")
            << "stages 1,1; lengths 0,4; step 0; next; step 2" << QList<int>{50, 75} << 100 << "11111";
        // 1 of 4 in a stage of 33 is 8.25, shown as 8. The second stage has no entry in the
        // lengths table, so next lands on its end, 33 + 34 = 67, and neither the later length nor
        // the step moves it.
        QTest::newRow("a stage without a length counts as complete and takes no length")
            << "stages 1,1,1; lengths 4; step 1; next; length 9; step 1" << QList<int>{8, 67} << 100 << "111111";
        // 1 and 3 scale to 25 and 75, so one step completes the first stage at 25.
        QTest::newRow("lengths without weights become the weights; the total stays")
            << "lengths 1,3; step 1" << QList<int>{25} << 100 << "11";
        QTest::newRow("refused tables change nothing")
            << "stages 1,1; step 1; stages null; stages empty; lengths null; step 0" << QList<int>{50} << 100
            << "110001";
        // The cancel adds no digit of its own. Reset answers 1 but leaves the cancel standing, so
        // the last step still answers 0.
        QTest::newRow("cancelled Step and NextStage move the bar and answer false, after a Reset too")
            << "stages 1,1; cancel; step 1; next; reset; step 0" << QList<int>{50, 0} << 100 << "10010";
        QTest::newRow("a table summing to 0 stays as it is") << "stages 0,0; step 1" << QList<int>{} << 0 << "11";
        QTest::newRow("a table summing below 0 stays, the bar keeps its minimum")
            << "stages 5,-7" << QList<int>{} << 0 << "1";
    }

    // "cancel" is the wizard's Cancel on the GUI thread; every other step
    // runs on a worker, one worker per stretch between two cancels.
    void fromWorker() {
        QFETCH(QString, steps);
        QFETCH(QList<int>, values);
        QFETCH(int, maximum);
        QFETCH(QString, answers);

        QProgressBar bar;
        GuiProgressProxy proxy(&bar);
        // A new QProgressBar holds -1, so this 0 was set by the proxy's constructor. The
        // connection below is made afterwards and does not record it.
        QCOMPARE(bar.value(), 0);
        QList<int> seen;
        connect(&bar, &QProgressBar::valueChanged, &bar, [&seen](int value) { seen << value; });

        QString given;
        QStringList stretch;
        // Joins the worker before returning, so a stretch has made all its calls before a cancel
        // or the next stretch begins. False means that starting or joining failed, or that a step
        // was unknown.
        const auto runStretch = [&]() -> bool {
            WorkerRecord record{&proxy, stretch, QString()};
            CCHandle worker = nullptr;
            if (StartWorker(&worker, &WorkerMain, &record) != 0) return false;
            uint32_t exitCode = 1;
            if (CCJoinThread(&exitCode, worker) != 0) return false;
            given += record.answers;
            stretch.clear();
            return record.understood;
        };
        for (const QString& raw : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString step = raw.trimmed();
            if (step == "cancel") {
                QVERIFY(runStretch());
                QVERIFY(proxy.SetCancelled(true));
            } else {
                stretch << step;
            }
        }
        QVERIFY(runStretch());
        // The worker's changes wait in the GUI thread's queue until now.
        QCOMPARE(seen, QList<int>{});
        // Delivers the queued changes on this thread without an event loop; the bar emits its
        // signals from here.
        QCoreApplication::sendPostedEvents();

        QCOMPARE(seen, values);
        QCOMPARE(bar.maximum(), maximum);
        // QProgressBar::setMaximum with a negative value would pull the minimum down with it; the
        // row summing to -2 expects 0 for both ends.
        QCOMPARE(bar.minimum(), 0);
        QCOMPARE(given, answers);
    }

    // A bar destroyed while the worker's changes are still queued takes
    // them with it.
    void queuedChangesDieWithTheBar() {
        auto* bar = new QProgressBar;
        GuiProgressProxy proxy(bar);
        WorkerRecord record{&proxy, {"stages 1,1", "next", "finish"}, QString()};
        CCHandle worker = nullptr;
        QCOMPARE(StartWorker(&worker, &WorkerMain, &record), 0);
        // The join comes before the delete, so the worker has queued its changes while the bar was
        // still alive.
        QCOMPARE(CCJoinThread(nullptr, worker), 0);
        delete bar;
        // Destroying a QObject removes the events posted to it. A change that outlived the bar
        // would be delivered here, to a deleted widget.
        QCoreApplication::sendPostedEvents();
        QVERIFY(record.understood);
    }
};

ZQ_WIZARD_TEST_MAIN(GuiProgressProxyTest)
#include "guiprogressproxy_test.moc"
