// The state of a run object as its tests reach it: the shared facts and the
// topic objects, which the front-ends see only through the operations.
#pragma once

#include "setup/installation.h"

class InstallationTestAccess {
public:
    static RunFacts& Facts(Installation& run) { return run.facts; }
    static HostSettings& Settings(Installation& run) { return run.settings; }
    static Accounts& AccountsOf(Installation& run) { return run.accounts; }
    static InstallLists& Lists(Installation& run) { return run.lists; }
    static WindowsIntegration& Integration(Installation& run) { return run.integration; }
};
