// Internals that the network layer's sources share; not for other callers.
#pragma once

#include <atomic>

#include "foundation/ccthread.h"

class CCLocalInterfaceTable;

namespace ccnet {

struct Switches {
    bool dnsLookup = true;
    bool arpRouteExecution = true;
    bool allowLargeSubnets = false;
    bool allowBroadcasts = true;
};

// The one lock over the layer's state (re-entrant). Never held across a
// wait, a send or a look-up.
CCMutex& Lock();
// The start count; read without the lock by the stopped checks.
std::atomic<int>& Count();
// Under Lock().
Switches& CurrentSwitches();
// Under Lock(); null while stopped.
CCLocalInterfaceTable*& Table();

// A socket of the named service's family, type and protocol; -1 for an
// unknown service or when the socket cannot be made.
int ServiceSocket(const char* service);

inline bool Running() { return Count().load() > 0; }

}  // namespace ccnet
