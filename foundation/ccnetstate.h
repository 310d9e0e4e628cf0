// Internals that the network layer's sources share; not for other callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ccnetif.h"
#include "foundation/ccthread.h"

namespace ccnet {

struct Switches {
    bool dnsLookup = true;
    bool arpRouteExecution = true;
    bool allowLargeSubnets = false;
    bool allowBroadcasts = true;
};

// Failed look-ups in a row and the tick of the last one.
struct Backoff {
    int failures = 0;
    uint32_t lastFailure = 0;
};

// The layer's state, one object for the process; the program may leave the
// layer running at exit, so it is never destroyed.
struct State {
    // The one lock over the rest (re-entrant). Never held across a wait, a
    // send or a look-up.
    CCMutex lock;
    // The start count; read without the lock by the stopped checks.
    std::atomic<int> count{0};
    // The rest under the lock.
    Switches switches;
    std::unique_ptr<CCLocalInterfaceTable> table;  // made by the first start, dropped by the last stop
    Backoff backoff;
    std::string settingsFileOverride;  // empty: none
    std::string settingsFileDefault;   // found on first need
};

State& Layer();

inline CCMutex& Lock() { return Layer().lock; }
inline std::atomic<int>& Count() { return Layer().count; }
inline Switches& CurrentSwitches() { return Layer().switches; }
// Null while stopped.
inline CCLocalInterfaceTable* Table() { return Layer().table.get(); }

// A socket of the named service's family, type and protocol; -1 for an
// unknown service or when the socket cannot be made.
int ServiceSocket(const char* service);

inline bool Running() { return Count().load() > 0; }

}  // namespace ccnet
