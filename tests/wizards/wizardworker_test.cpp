// The wizards' worker type on its own: what the wizards' end and their
// failed starts rely on.
#include <QObject>
#include <QTimer>
#include <QtTest>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/testsupport/gate.h"
#include "tests/testsupport/threadstate.h"
#include "tests/wizards/support/wizardharness.h"
#include "tests/wizards/support/workerseam.h"
#include "wizards/wizardworker.h"

namespace {

struct HeldRecord {
    zqtest::Gate* entered = nullptr;
    zqtest::Gate* go = nullptr;
    std::atomic<bool>* finished = nullptr;
    // Whether the worker had finished when the record went.
    bool* finishedWhenFreed = nullptr;
    int written = 0;
    std::atomic<bool>* ptrDone = nullptr;

    ~HeldRecord() {
        if (finishedWhenFreed != nullptr) *finishedWhenFreed = finished->load();
    }
};

// Announces itself, waits to be let go, then still writes to its record.
uint32_t HeldRoutine(void* argument) {
    auto* record = static_cast<HeldRecord*>(argument);
    record->entered->Open();
    record->go->Wait();
    record->written = 1;
    record->finished->store(true);
    return WorkDone(record->ptrDone, 0);
}

class Owner : public QObject {
public:
    void Poll() {}
};

}  // namespace

class WizardWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetWorkerStartFunction(nullptr); }

    // A wizard closed while its worker runs: the worker's record (and what
    // it points at) must outlive the worker.
    void destroyingARunningWorkerWaitsForIt() {
        Owner owner;
        auto worker = std::make_unique<WizardWorker<HeldRecord>>(&owner, &Owner::Poll, "ptrTestTimer");
        zqtest::Gate entered;
        zqtest::Gate go;
        std::atomic<bool> finished{false};
        bool finishedWhenFreed = false;
        HeldRecord& record = worker->NewRecord();
        record.entered = &entered;
        record.go = &go;
        record.finished = &finished;
        record.finishedWhenFreed = &finishedWhenFreed;
        QVERIFY(worker->Start(&HeldRoutine));
        entered.Wait();
        // The worker is let go only once this thread blocks: in the join,
        // when the destruction waits as it must.
        const pid_t self = ::gettid();
        std::thread opener([&go, self] {
            while (!zqtest::ThreadIsAsleep(self)) std::this_thread::yield();
            go.Open();
        });
        worker.reset();
        go.Open();
        opener.join();
        // Should the destruction not have waited, the worker still uses
        // this frame's gates.
        while (!finished.load()) std::this_thread::yield();
        QVERIFY2(finishedWhenFreed, "the record went while its worker ran");
    }

    // A worker that cannot start: no poll follows (none could ever see it
    // end), and the end does not wait for a thread that never was.
    void failedStartLeavesNoPoll() {
        Owner owner;
        WizardWorker<HeldRecord> worker(&owner, &Owner::Poll, "ptrTestTimer");
        worker.NewRecord();
        SetWorkerStartFunction(wizardtest::FailingStart);
        QVERIFY(!worker.Start(&HeldRoutine));
        auto* timer = owner.findChild<QTimer*>("ptrTestTimer");
        QVERIFY(timer != nullptr);
        QVERIFY(!timer->isActive());
        QVERIFY(!worker.IsDone());
        worker.Wait();
    }
};

ZQ_WIZARD_TEST_MAIN(WizardWorkerTest)
#include "wizardworker_test.moc"
