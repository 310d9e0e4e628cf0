/*
 * Runs one thread at a time beside a poll timer; a null handle_ means there is nothing to join.
 */
#include "wizards/wizardworker.h"

#include "kiv/kivresult.h"
#include "wizards/workerstart.h"

WorkerThread::WorkerThread(QObject* owner, const char* timerName) : timer_(new QTimer(owner)) {
    timer_->setObjectName(QString::fromLatin1(timerName));
}

WorkerThread::~WorkerThread() {
    Wait();
    // Deleting the timer also removes it from its owner's children, so it is not deleted twice.
    delete timer_;
}

bool WorkerThread::Start(CCThreadRoutine routine, void* record) {
    // The thread's start orders this before anything the worker does.
    done_.store(false, std::memory_order_relaxed);
    if (StartWorker(&handle_, routine, record) != 0) {
        handle_ = nullptr;
        return false;
    }
    timer_->start(kPollMilliseconds);
    return true;
}

uint32_t WorkerThread::Join() {
    timer_->stop();
    uint32_t code = 0;
    if (CCJoinThread(&code, handle_) != 0) code = KIV_ERR_INTERNAL;
    handle_ = nullptr;
    return code;
}

void WorkerThread::Wait() {
    timer_->stop();
    if (handle_ != nullptr) CCJoinThread(nullptr, handle_);
    // WizardWorker's destructor waits before the base one does; the null makes that second Wait
    // skip the join.
    handle_ = nullptr;
}
