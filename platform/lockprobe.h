// Whether a file is locked, told without opening it: for a process that may
// not open a lock file (it may only read the machine) and so must never hold
// it, yet wants to know whether a holder is at work.
//
// Any thread.
#pragma once

#include <string_view>

namespace zqplat {

// Whether any process holds a lock (flock or a record lock) on the file at
// windowsPath, as the kernel's table of locks tells; a waiter for a lock
// holds none. 0 with *held set (false when no file is at the path), or the
// errno value of the failed look.
int LockHeldOn(std::string_view windowsPath, bool* held);

}  // namespace zqplat
