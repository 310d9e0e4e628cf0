// The wizards' worker start seam as the wizard tests use it: a start that
// holds the first worker until the case releases it (so that the case can
// act while the work is under way, before its first step; workers started
// after it run as they come), and starts that fail. Cases restore the real
// start with SetWorkerStartFunction(nullptr).
#pragma once

#include <future>

#include "foundation/ccthread.h"
#include "wizards/workerstart.h"

namespace wizardtest {

namespace workerseam {
inline std::promise<void> release;
inline std::shared_future<void> released;
inline CCThreadRoutine routine = nullptr;
inline int starts = 0;
inline int failAt = 0;

inline uint32_t HeldWorker(void* argument) {
    released.wait();
    return routine(argument);
}

inline int HeldStart(CCHandle* handle, CCThreadRoutine worker, void* argument) {
    if (++starts > 1) return CCStartThread(handle, worker, argument);
    routine = worker;
    return CCStartThread(handle, HeldWorker, argument);
}

inline int NumberedFailingStart(CCHandle* handle, CCThreadRoutine worker, void* argument) {
    if (++starts == failAt) {
        *handle = nullptr;
        return -1;
    }
    return CCStartThread(handle, worker, argument);
}
}  // namespace workerseam

// The first worker started from now on waits for ReleaseWorkers.
inline void HoldWorkers() {
    workerseam::starts = 0;
    workerseam::release = std::promise<void>();
    workerseam::released = workerseam::release.get_future().share();
    SetWorkerStartFunction(workerseam::HeldStart);
}

inline void ReleaseWorkers() { workerseam::release.set_value(); }

// A start function under which no worker starts.
inline int FailingStart(CCHandle* handle, CCThreadRoutine, void*) {
    *handle = nullptr;
    return -1;
}

// The start numbered failAt (from 1) fails; the others start.
inline void FailStartNumber(int failAt) {
    workerseam::starts = 0;
    workerseam::failAt = failAt;
    SetWorkerStartFunction(workerseam::NumberedFailingStart);
}

}  // namespace wizardtest
