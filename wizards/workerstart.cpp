/*
 * Routes each worker start through one replaceable atomic function pointer.
 */
#include "wizards/workerstart.h"

#include <atomic>

namespace {

std::atomic<WorkerStartFunction> g_start{&CCStartThread};

}  // namespace

int StartWorker(CCHandle* handle, CCThreadRoutine routine, void* argument) {
    return g_start.load()(handle, routine, argument);
}

WorkerStartFunction SetWorkerStartFunction(WorkerStartFunction start) {
    // Null is never stored, so StartWorker calls without a check.
    return g_start.exchange(start != nullptr ? start : &CCStartThread);
}
