// One setup.exe run at a time on the machine.
//
// Two runs at once would share the log and working files in Temp, the
// product's registry keys, its service and its target directory; the
// package manager's own lock covers only one of its calls, never a whole
// run. So every run, whatever its front-end and mode, holds "zqosetup.lck"
// beside the package database from before its start-up checks to its end.
// It is a file of its own: the package manager still takes "zqokiv.lck" for
// each call the run makes.
//
// The lock is the foundation's lock file (an exclusive flock, checked after
// locking to be still the file the name gives), so it goes with its holder:
// a run that was killed leaves at most an unlocked file behind, which the
// next run simply takes.
#pragma once

#include <cstdint>

#include "foundation/ccstring.h"

// How long a run waits for another run to end before it gives up: 10 s,
// or the milliseconds given by the environment variable
// ZQ_SETUP_LOCK_WAIT_MS (tests shorten the wait with it).
inline constexpr int32_t kRunLockWaitMs = 10000;
int32_t RunLockWaitMs();

class SetupRunLock {
public:
    // Takes the lock, waiting RunLockWaitMs() at most.
    SetupRunLock();
    // Release, when it was not called.
    ~SetupRunLock();
    SetupRunLock(const SetupRunLock&) = delete;
    SetupRunLock& operator=(const SetupRunLock&) = delete;

    // True when another run held the lock for the whole wait: this run must
    // change nothing. A lock file that cannot be made at all (a Windows
    // directory this user may not write) is no sign of another run: the run
    // goes on without the lock, and its own checks report what it lacks.
    bool Busy() const { return busy_; }

    // Releases the lock and deletes its file, when it was taken; while the
    // foundation still runs (its lock-file list holds the lock).
    void Release();

private:
    CCString path_;
    bool held_ = false;
    bool busy_ = false;
};
