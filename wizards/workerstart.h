// The one way the wizards start a worker thread. Tests replace the start
// function to make a start fail; nothing else of a worker's life is faked.
#pragma once

#include "foundation/ccthread.h"

// A thread start with CCStartThread's contract: 0 and a handle in *handle,
// or -1 and null when no thread was started.
using WorkerStartFunction = int (*)(CCHandle* handle, CCThreadRoutine routine, void* argument);

// Starts routine(argument) through the current start function (CCStartThread
// unless a test replaced it). Its result and *handle as that function gives
// them. Any thread.
int StartWorker(CCHandle* handle, CCThreadRoutine routine, void* argument);

// Makes start the start function, null restoring CCStartThread, and returns
// the one it replaces. Any thread; a start already under way keeps the
// function it read.
WorkerStartFunction SetWorkerStartFunction(WorkerStartFunction start);
