// One kind of long work of a wizard, run on a worker thread and polled: the
// record the work runs over, the done flag the worker sets as its last act,
// the thread with its join, and the repeating poll timer, a child of the
// wizard whose timeout reaches the work's poll slot every 2,000 ms.
//
// The life of one run of the work:
//   GUI thread                         worker
//   NewRecord, fill it
//   Start(routine)  ---------------->  routine(record): the work, then
//     (timer starts)                     WorkDone(record.ptrDone, code)
//   poll: IsDone()? else return
//   poll: Join() (timer stops), then free or keep the record
//
// Threads. Everything but WorkDone is for the GUI thread. The worker reaches
// only its record and what the record points at; it sets the done flag with
// WorkDone after its last use of either, so a poll that saw IsDone() may
// join at once (the join never waits for a worker that still needs the
// application) and then read the record whole. The record must not be
// replaced or freed while a worker runs; destruction waits for the worker
// before the record goes.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>

#include "foundation/ccthread.h"

// The worker's very last act, after its last use of its record and of what
// the record points at (the progress proxy, the run object): from here on
// the poll may join it and free them. Passes code on as the thread's exit
// code.
inline uint32_t WorkDone(std::atomic<bool>* done, int code) {
    done->store(true, std::memory_order_release);
    return static_cast<uint32_t>(code);
}

// The record-independent part: the thread, the flag and the timer.
class WorkerThread {
public:
    // The poll period of every wizard worker.
    static constexpr int kPollMilliseconds = 2000;

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Clears the done flag, starts routine(record) through StartWorker and,
    // once it runs, the poll timer. False when no thread was started: no
    // poll will come, and the caller ends the work as failed.
    bool Start(CCThreadRoutine routine, void* record);
    // The worker has made its last use of the record (acquire: what it wrote
    // before is seen).
    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    // Stops the poll and joins the worker, which has set its done flag: its
    // exit code, or KIV_ERR_INTERNAL when the join fails.
    uint32_t Join();
    // Stops the poll and waits for a worker that may still run; the wizard's
    // end. Nothing when none runs.
    void Wait();
    // The flag a record's ptrDone points at.
    std::atomic<bool>* DoneFlag() { return &done_; }

protected:
    // The timer becomes a child of owner named timerName (the wizard's name
    // for that work's timer), stopped. The owner holds the worker as a
    // member, so it outlives the worker.
    WorkerThread(QObject* owner, const char* timerName);
    // Waits for the worker (see Wait), then deletes the timer.
    ~WorkerThread();

    QTimer* timer_;

private:
    CCHandle handle_ = nullptr;
    std::atomic<bool> done_{false};
};

// The work's record type is Record, a struct with a member
// `std::atomic<bool>* ptrDone` that its routine hands to WorkDone.
template <class Record>
class WizardWorker : public WorkerThread {
public:
    // Each timeout of the timer calls (owner->*poll)().
    template <class Owner>
    WizardWorker(Owner* owner, void (Owner::*poll)(), const char* timerName) : WorkerThread(owner, timerName) {
        QObject::connect(timer_, &QTimer::timeout, owner, poll);
    }
    // The record goes only after the worker that uses it ended.
    ~WizardWorker() {
        Wait();
        FreeRecord();
    }

    // A fresh record, replacing the previous one; never while a worker runs.
    Record& NewRecord() {
        FreeRecord();
        record_ = new Record;
        record_->ptrDone = DoneFlag();
        return *record_;
    }
    // The current record, or null.
    Record* GetRecord() const { return record_; }
    // Frees the record once the poll no longer needs it; never while a
    // worker runs.
    void FreeRecord() {
        delete record_;
        record_ = nullptr;
    }
    // Starts routine over the current record (see WorkerThread::Start).
    bool Start(CCThreadRoutine routine) { return WorkerThread::Start(routine, record_); }

private:
    // Owned. Not a unique_ptr: the wizards' headers name their records
    // without defining them, and the constructor must not need the type.
    Record* record_ = nullptr;
};
