// The process-wide objects of the class library. They are made together, in
// one fixed order, on first use, and destroyed together in reverse order at
// exit, so no caller depends on the order of static initialisation across
// files.
#pragma once

#include "foundation/ccpath.h"
#include "foundation/ccthread.h"

struct CCStaticObjects {
    CCMutex processPipe;   // CCPopen and CCPclose
    CCMutex spare;         // nothing locks it
    CCMutex library;       // the start count and the start and stop steps
    CCMutex lockFile;      // the list of held lock files
    CCMutex threadValues;  // the per-thread value map and its count
    CCMutex trace;         // one trace line or assertion report at a time
    CCPath traceIniPath;   // zqtrace.ini, empty until the first start; a stop keeps it
    CCPath traceLogPath;   // the trace log
};

CCStaticObjects& CCStatics();

inline CCMutex& CCProcessPipeMutex() { return CCStatics().processPipe; }
inline CCMutex& CCLibraryMutex() { return CCStatics().library; }
inline CCMutex& CCLockFileMutex() { return CCStatics().lockFile; }
inline CCMutex& CCThreadValuesMutex() { return CCStatics().threadValues; }
inline CCMutex& CCTraceMutex() { return CCStatics().trace; }
// Both guarded by the trace mutex.
inline CCPath& CCTraceIniPath() { return CCStatics().traceIniPath; }
inline CCPath& CCTraceLogPath() { return CCStatics().traceLogPath; }
