// Windows integration of one run: the program group (Common Programs folder)
// with its shortcuts, the registry values of the product, the internet
// shortcut and the uninstall entry.
#pragma once

#include "foundation/ccstring.h"

class WindowsIntegration {
public:
    // The program group's name: install.ini's first package name unless a
    // front-end asked for another.
    CCString ccsProgramGroup;
};
