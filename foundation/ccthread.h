// Threads, semaphores and locks: the foundation's thin layer over the host's
// thread services, shaped after the Windows calls the system was written for.
//
// Plain functions give 0 for success and -1 for failure, and 1 where a wait
// with a time limit ran out. Handles (threads and semaphores) are values from
// a process-wide table, never addresses: a null, closed or made-up handle is
// refused with -1 instead of touching freed memory.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

// A thread or semaphore handle; null names nothing. Opaque: the value is a
// key of the handle table and is never dereferenced.
using CCHandle = struct CCHandleKey*;

// The start routine of a thread: one pointer argument, an unsigned exit code.
using CCThreadRoutine = uint32_t (*)(void* argument);

// The "no time limit" value of the waits that take milliseconds.
constexpr int32_t CC_INFINITE = -1;

// The exit code Windows reports for a thread that is still running. Here a
// join tells a running thread by its state, so a routine may end with it.
constexpr uint32_t CC_STILL_ACTIVE = 259;

// ---------------------------------------------------------------- threads

// CCStartThreadEx without an attribute.
int CCStartThread(CCHandle* handle, CCThreadRoutine routine, void* argument);
// Starts routine(argument) on a new thread that runs at once, and stores its
// handle in *handle (null on failure). 0, or -1 when no thread was started.
// The attribute is accepted for the callers' sake and not used.
int CCStartThreadEx(CCHandle* handle, CCThreadRoutine routine, void* argument, void* attribute);
// Waits for the thread to end, stores its exit code in *exitCode (may be
// null) and closes the handle. 0, or -1 for an invalid handle or a failed
// wait; the handle stays open on failure.
int CCJoinThread(uint32_t* exitCode, CCHandle handle);
// As CCJoinThread, waiting at most milliseconds (CC_INFINITE: no limit; any
// other negative time gives -1). 1 when the time ran out: the handle stays
// open and the caller may join again later.
int CCJoinThreadTimeout(uint32_t* exitCode, CCHandle handle, int32_t milliseconds);
// Ends the calling thread with the exit code; does not return. Objects on the
// thread's stack are destroyed on the way out.
[[noreturn]] void CCEndThread(uint32_t exitCode);
// Gives up the rest of the calling thread's time slice.
void CCYield();
// Sleeps; 0 yields. -1 without sleeping for a negative time, else 0.
int CCSleep(int32_t milliseconds);
// Milliseconds of a monotonic clock, wrapping after about 49.7 days.
uint32_t CCGetTickCount();
// The calling thread's id (the kernel's thread id).
uint32_t CCGetCurrentThreadId();
// Level 0 is below normal, 1 normal, 2 above normal, relative to the
// process's scheduling priority. Any other level gives -1 without a change;
// otherwise 0, or -1 when the host refuses (raising a priority needs rights
// that an ordinary user may lack) or the handle is invalid. A thread that
// has already ended gives 0: it has nothing left to schedule.
int CCSetThreadPriority(CCHandle handle, int level);
// Does nothing and gives 0.
int CCThreadStub();

// ------------------------------------------------------ semaphores, handles

// The largest count a semaphore can hold.
constexpr int32_t CC_SEMAPHORE_MAX = 2147483647;

// Makes an unnamed semaphore holding initialCount (0 to CC_SEMAPHORE_MAX) and
// stores its handle in *handle (null on failure). 0 or -1.
int CCCreateSemaphore(CCHandle* handle, int32_t initialCount);
// Takes one count, waiting as long as it takes. 0, or -1 for a bad handle.
int CCWaitSemaphore(CCHandle handle);
// Takes one count, waiting at most milliseconds. 0 taken, 1 timed out, -1
// for a negative time (without waiting) or a bad handle.
int CCWaitSemaphoreTimeout(CCHandle handle, int32_t milliseconds);
// Gives one count back. -1 for a bad handle or when the count would pass
// CC_SEMAPHORE_MAX.
int CCReleaseSemaphore(CCHandle handle);
// Closes a thread or semaphore handle. A running thread goes on running on
// its own. 0, or -1 for a bad handle.
int CCCloseHandle(CCHandle handle);

// -------------------------------------------------------- critical sections

// A re-entrant lock: the thread that holds it may take it again, and must
// leave it as often.
struct CCCriticalSection;

// Makes a section and stores it in *section. 0, or -1 when memory runs out
// (*section is then null).
int CCCreateCriticalSection(CCCriticalSection** section);
// 0, or -1 for a null section.
int CCEnterCriticalSection(CCCriticalSection* section);
// 0, or -1 for a null section or when the calling thread does not hold it.
int CCLeaveCriticalSection(CCCriticalSection* section);
// Deletes and frees a section made by CCCreateCriticalSection. 0, or -1 for a
// null section or one that a thread still holds (it is then left alone).
int CCDeleteCriticalSection(CCCriticalSection* section);

// ------------------------------------------------------------------ classes

// The lock of the whole system: a re-entrant critical section. When making
// the section failed, the object locks nothing and says so only through
// CreationError; callers do not test it.
class CCMutex {
public:
    CCMutex();
    ~CCMutex();
    CCMutex(const CCMutex&) = delete;
    CCMutex& operator=(const CCMutex&) = delete;

    void Lock();
    void Unlock();
    // 0, or -1 when the section could not be made.
    int CreationError() const { return creationError_; }

private:
    CCCriticalSection* section_ = nullptr;
    int creationError_ = 0;
};

// A CCMutex to embed in an object that may be copied: a copy or an assigned
// object keeps a lock of its own, since a lock belongs to one object.
class CCLockable {
public:
    CCLockable() = default;
    CCLockable(const CCLockable&) {}
    CCLockable& operator=(const CCLockable&) { return *this; }

    void Lock() { mutex_.Lock(); }
    void Unlock() { mutex_.Unlock(); }

private:
    CCMutex mutex_;
};

// Holds a CCMutex or CCLockable for the life of a scope.
template <class Lock>
class CCScopedLock {
public:
    explicit CCScopedLock(Lock& lock) : lock_(lock) { lock_.Lock(); }
    ~CCScopedLock() { lock_.Unlock(); }
    CCScopedLock(const CCScopedLock&) = delete;
    CCScopedLock& operator=(const CCScopedLock&) = delete;

private:
    Lock& lock_;
};

// A counting semaphore owned by the object.
class CCSemaphore {
public:
    explicit CCSemaphore(int32_t initialCount);
    ~CCSemaphore();
    CCSemaphore(const CCSemaphore&) = delete;
    CCSemaphore& operator=(const CCSemaphore&) = delete;

    // The creation error when the semaphore could not be made, else
    // CCReleaseSemaphore.
    int Release();
    // The creation error when the semaphore could not be made, else
    // CCWaitSemaphore for CC_INFINITE and CCWaitSemaphoreTimeout otherwise.
    int Wait(int32_t milliseconds);
    int CreationError() const { return creationError_; }

private:
    CCHandle handle_ = nullptr;
    int creationError_ = 0;
};

// One routine run on at most one thread at a time. The object's own lock
// (the CCMutex base) guards the handle between Start and Join.
class CCThread : public CCMutex {
public:
    CCThread(CCThreadRoutine routine, void* attribute);
    // Closes a handle still held: the thread runs on unjoined.
    ~CCThread();

    // -1 while a started thread has not been joined; else the result of
    // CCStartThreadEx, which is also kept for Join.
    int Start(void* argument);
    // -1 when the last start failed or no thread is held; else CCJoinThread
    // (CC_INFINITE) or CCJoinThreadTimeout and its result. The handle is
    // forgotten whatever the result, so a join that timed out cannot be
    // repeated; the handle is closed then, and the thread runs on unjoined.
    int Join(int32_t milliseconds, uint32_t* exitCode = nullptr);
    static int Sleep(int32_t milliseconds) { return CCSleep(milliseconds); }

private:
    CCHandle handle_ = nullptr;
    CCThreadRoutine routine_;
    void* attribute_;
    int startResult_ = -1;
};
