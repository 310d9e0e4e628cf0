// A wait for a lock file that a cancel signal ends.
#pragma once

#include <cstdint>
#include <functional>

// CCAcquireLockFile, one attempt at a time (every 100 ms) for at most
// timeoutMs while another process holds the lock, ending the wait as soon
// as a cancel signal has arrived (zqplat::InterruptArrived, while an
// InterruptAsEndOfInput is in force), unless the work under way keeps its
// waits (a zqplat::KeptWaits lives, while that work must be carried to its
// end): 1 when held; else 0 with *error
// EWOULDBLOCK (held by another for the whole wait), EINTR (a cancel signal
// ended the wait) or CCAcquireLockFile's reason to refuse the file.
// holdStep names the step of the test hook (zqplat::HoldForTests) that a
// process waiting here reaches.
int CCWaitForLockFile(const char* path, int32_t timeoutMs, const char* holdStep, int* error);
// The same wait for any lock: attempt (one try that never waits) gives 1
// when held, else 0 with *error (EWOULDBLOCK while another holds it).
int CCWaitForLock(const std::function<int(int* error)>& attempt, int32_t timeoutMs, const char* holdStep,
                  int* error);
