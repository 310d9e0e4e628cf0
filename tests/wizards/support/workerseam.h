// The wizards' worker start seam as the wizard tests use it: a start that
// holds the worker until the case releases it (so that the case can act
// while the work is under way, before its first step), and a start that
// fails. Cases restore the real start with SetWorkerStartFunction(nullptr).
#pragma once

#include <future>

#include "foundation/ccthread.h"
#include "wizards/workerstart.h"

namespace wizardtest {

namespace workerseam {
inline std::promise<void> release;
inline std::shared_future<void> released;
inline CCThreadRoutine routine = nullptr;

inline uint32_t HeldWorker(void* argument) {
    released.wait();
    return routine(argument);
}

inline int HeldStart(CCHandle* handle, CCThreadRoutine worker, void* argument) {
    routine = worker;
    return CCStartThread(handle, HeldWorker, argument);
}
}  // namespace workerseam

// Workers started from now on wait for ReleaseWorkers.
inline void HoldWorkers() {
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

}  // namespace wizardtest
