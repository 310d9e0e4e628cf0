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
// next run simply takes. Holding it also proves that no other run is under
// way: a run record found by its holder is that of a dead run.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ccstring.h"

// How long a run waits for another run to end before it gives up: 10 s,
// or the milliseconds given by the environment variable
// ZQ_SETUP_LOCK_WAIT_MS (tests shorten the wait with it).
inline constexpr int32_t kRunLockWaitMs = 10000;
int32_t RunLockWaitMs();

class SetupRunLock {
public:
    // Takes the lock, waiting RunLockWaitMs() at most. The wait ends early
    // when SIGINT, SIGTERM or SIGHUP arrives while an InterruptAsEndOfInput
    // is in force (Interrupted()).
    SetupRunLock();
    // Release, when it was not called.
    ~SetupRunLock();
    SetupRunLock(const SetupRunLock&) = delete;
    SetupRunLock& operator=(const SetupRunLock&) = delete;

    // Whether the lock is held: only then may the run change anything.
    bool Held() const { return held_; }
    // True when another run held the lock, or another process the package
    // manager's or the registry's lock, for the whole wait (the latter two
    // named by HeldLock).
    bool Busy() const { return busy_; }
    // True when a cancel signal ended the wait (for this lock, the package
    // manager's or the registry's).
    bool Interrupted() const { return interrupted_; }
    // When the lock was not taken for any other reason (the run lock file
    // is a directory, a link, a hard link, a FIFO or cannot be written; or
    // the package manager's or the registry's lock file cannot be taken for
    // such a reason, so that later calls of theirs would fail): "the lock file
    // <host path> cannot be used: <why>", in the language of the given
    // language file. Empty otherwise. No run goes on without its lock, so
    // the caller ends the run with this text.
    std::string Problem(const char* languageFile) const;
    // The lock file another process held for the whole wait (Busy): the
    // package manager's in its Windows form, the registry's by its host
    // path (it has no other); empty when it was another run's.
    const std::string& HeldLock() const { return heldLock_; }

    // Releases the lock and deletes its file, when it was taken; while the
    // foundation still runs (its lock-file list holds the lock).
    void Release();

private:
    void Refuse(const std::string& windowsPath, int error);
    void CheckOtherLocks();

    CCString path_;
    bool held_ = false;
    bool busy_ = false;
    bool interrupted_ = false;
    std::string problem_;
    std::string refusedFile_;  // host path of the lock file that was refused
    int refusedError_ = 0;
    std::string heldLock_;
};
