/*
 * Exercises a C-style threading layer through its results: 0 for success, 1 for a time that ran
 * out and -1 for a refused call. Test threads park at a Gate in a Job that the test owns, so the
 * test decides when a thread may end and can check calls before and after that. To show that a
 * call blocks, a test runs it on a Probe's thread, expects 1 from a short join, removes the cause
 * and expects 0 from a long one. A successful join closes the handle, so a thread is joined with
 * success once at most.
 */
#include "foundation/ccthread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "tests/testsupport/gate.h"
#include "tests/testsupport/threadstate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using zqtest::Gate;

// What a test thread reads: the gate it waits at before ending, and the exit
// code it ends with.
struct Job {
    Gate gate;
    uint32_t code = 0;
    // Atomic because tests spin on it from another thread. It tells that the routine is finished
    // with the job, not that the thread has ended; only a join tells that.
    std::atomic<bool> done{false};
};

// Holds the thread in a known running state until the test opens the gate. The exit code is copied
// to a local first, because the return statement runs after done is set and must not read the job
// again.
uint32_t ReturnAfterGate(void* argument) {
    Job* job = static_cast<Job*>(argument);
    job->gate.Wait();
    // Nothing of the job is touched after done: a test may end on it.
    const uint32_t code = job->code;
    job->done = true;
    return code;
}

// Same order of steps as ReturnAfterGate but with no wait, for tests that need a thread which ends
// by itself. The code is again read before done is set.
uint32_t ReturnAtOnce(void* argument) {
    Job* job = static_cast<Job*>(argument);
    const uint32_t code = job->code;
    job->done = true;
    return code;
}

// Runs routine(argument) on a thread of its own and tells whether it ended
// within the time: the way to test that a call blocks without hanging the
// test when it blocks for good.
struct Probe {
    // Stays usable after a JoinWithin that gave 1, so a test can ask again. A result of 0 closes
    // it, and a further join would be refused.
    CCHandle handle = nullptr;
    // EXPECT rather than ASSERT: the fatal form returns from the function, which a constructor
    // does not allow. After a failed start the joins that follow fail as well.
    explicit Probe(CCThreadRoutine routine, void* argument) { EXPECT_EQ(0, CCStartThread(&handle, routine, argument)); }
    // Swaps the argument order so that the exit code can be left out when only the end of the
    // thread matters.
    int JoinWithin(int32_t milliseconds, uint32_t* code = nullptr) { return CCJoinThreadTimeout(code, handle, milliseconds); }
};

// Costs time only when a test fails, since a join returns as soon as the thread ends.
constexpr int32_t kLong = 10000;  // "surely ends" for waits that must end
// Spent in full by each wait that is expected to block, so a larger value slows down passing runs.
constexpr int32_t kShort = 50;    // "surely blocked" for waits that cannot end

// ------------------------------------------------------------------ joins

struct ExitCodeRow {
    const char* name;
    uint32_t code;
};

// CC_STILL_ACTIVE is 259, a legal exit code that a join must not take for a thread still running.
// All bits set is what -1 becomes as a uint32_t, so the code must not be mistaken for a failure
// either.
const ExitCodeRow kExitCodes[] = {
    {"zero", 0},
    {"ordinary", 42},
    {"the still-active code", CC_STILL_ACTIVE},
    {"all bits", 0xFFFFFFFFu},
};

// Polls the thread while the gate holds it, then opens the gate and joins for real. Runs once per
// exit code, because the result of the join and the exit code of the thread must stay independent.
TEST(CCJoinThread, WaitsForARunningThreadAndGivesItsExitCode) {
    for (const ExitCodeRow& row : kExitCodes) {
        SCOPED_TRACE(row.name);
        Job job;
        job.code = row.code;
        CCHandle handle = nullptr;
        ASSERT_EQ(0, CCStartThread(&handle, ReturnAfterGate, &job));
        ASSERT_NE(nullptr, handle);
        // A value that is in no row, so a write by the join that times out would show.
        uint32_t code = 12345;
        // A time of 0 asks without waiting. The gate is still closed, so the thread cannot have
        // ended and 1 is the one right answer.
        EXPECT_EQ(1, CCJoinThreadTimeout(&code, handle, 0));
        EXPECT_EQ(12345u, code);  // untouched by a join that timed out
        job.gate.Open();
        ASSERT_EQ(0, CCJoinThreadTimeout(&code, handle, kLong));
        EXPECT_EQ(row.code, code);
        EXPECT_EQ(-1, CCCloseHandle(handle));  // the join closed it
    }
}

// Covers a join that comes after the routine's work is over. Spinning on done gets the thread to
// its last step; the join then has at most the return to wait for.
TEST(CCJoinThread, ThreadThatHasEndedIsJoinedAtOnce) {
    for (const ExitCodeRow& row : kExitCodes) {
        SCOPED_TRACE(row.name);
        Job job;
        job.code = row.code;
        CCHandle handle = nullptr;
        ASSERT_EQ(0, CCStartThread(&handle, ReturnAtOnce, &job));
        while (!job.done) CCYield();
        uint32_t code = 12345;
        // Has no time limit, so a join that took 259 for a running thread would hang here instead
        // of failing a check.
        ASSERT_EQ(0, CCJoinThread(&code, handle));
        EXPECT_EQ(row.code, code);
        // The first join closed the handle, so the second is refused rather than giving the code
        // again.
        EXPECT_EQ(-1, CCJoinThread(&code, handle));
    }
}

// A thread that ends with 259 while a join waits must end the join: the join
// tells a running thread by its state, never by its exit code.
struct JobWithWaiter {
    Job job;
    // Kernel id of the thread that does the join, which the opener watches to learn when that
    // thread is asleep.
    pid_t waiter = 0;
};

// Three threads take part: this one joins, the job's thread waits at its gate, and the opener
// opens that gate only after it has seen this one asleep. The end with 259 therefore arrives
// during the wait and not before it.
TEST(CCJoinThread, ExitCode259WhileAJoinWaits) {
    JobWithWaiter shared;
    Job& job = shared.job;
    job.code = CC_STILL_ACTIVE;
    // Must be stored before the opener starts, because the opener reads it without any further
    // synchronisation.
    shared.waiter = ::gettid();
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThread(&handle, ReturnAfterGate, &job));
    // Lets the thread end once the join below is asleep in its wait.
    Probe opener([](void* argument) -> uint32_t {
        auto* state = static_cast<JobWithWaiter*>(argument);
        while (!zqtest::ThreadIsAsleep(state->waiter)) CCYield();
        state->job.gate.Open();
        return 0;
    }, &shared);
    uint32_t code = 0;
    // The time limit turns a join that sleeps on after the thread's end into a failure instead of
    // a hang.
    EXPECT_EQ(0, CCJoinThreadTimeout(&code, handle, kLong));
    EXPECT_EQ(CC_STILL_ACTIVE, code);
    // The opener uses the shared data on this stack, so it has to be joined before the test
    // returns.
    EXPECT_EQ(0, opener.JoinWithin(kLong));
}

// A join that times out must neither close the handle nor use up the thread's exit code. Two
// timeouts, one without waiting and one after a real wait, are followed by a priority change and a
// successful join on the same handle. Passing null for the code is allowed.
TEST(CCJoinThread, TimedOutJoinLeavesTheHandleUsable) {
    Job job;
    job.code = 5;
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThread(&handle, ReturnAfterGate, &job));
    EXPECT_EQ(1, CCJoinThreadTimeout(nullptr, handle, 0));
    EXPECT_EQ(1, CCJoinThreadTimeout(nullptr, handle, kShort));
    EXPECT_EQ(0, CCSetThreadPriority(handle, 0));
    job.gate.Open();
    uint32_t code = 0;
    EXPECT_EQ(0, CCJoinThread(&code, handle));
    EXPECT_EQ(5u, code);
}

// Tells -2, which is refused at once, from CC_INFINITE, which waits without limit. The gate has to
// be opened before the infinite join, or that join would never return.
TEST(CCJoinThread, NegativeTimeOtherThanInfiniteIsRefused) {
    Job job;
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThread(&handle, ReturnAfterGate, &job));
    EXPECT_EQ(-1, CCJoinThreadTimeout(nullptr, handle, -2));
    job.gate.Open();
    EXPECT_EQ(0, CCJoinThreadTimeout(nullptr, handle, CC_INFINITE));
}

// Gathers four kinds of bad handle and expects -1 from the join and priority calls for each of
// them, with the caller's code variable left as it was.
TEST(CCJoinThread, InvalidHandlesAreRefused) {
    CCHandle semaphore = nullptr;
    ASSERT_EQ(0, CCCreateSemaphore(&semaphore, 0));
    CCHandle closed = nullptr;
    Job job;
    ASSERT_EQ(0, CCStartThread(&closed, ReturnAtOnce, &job));
    // The successful join is what closes the handle; the variable keeps the old value, which then
    // serves as the stale handle in the rows.
    ASSERT_EQ(0, CCJoinThread(nullptr, closed));

    struct Row {
        const char* name;
        CCHandle handle;
    };
    // The semaphore is a live handle of the wrong kind, so a check that merely finds the handle
    // open is not enough to pass this row.
    const Row rows[] = {
        {"null", nullptr},
        {"never issued", reinterpret_cast<CCHandle>(uintptr_t{0x7ffffff0})},
        {"closed", closed},
        {"a semaphore", semaphore},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Any value but the exit codes in play would do; it must survive both refused joins.
        uint32_t code = 77;
        EXPECT_EQ(-1, CCJoinThread(&code, row.handle));
        EXPECT_EQ(-1, CCJoinThreadTimeout(&code, row.handle, 0));
        EXPECT_EQ(-1, CCSetThreadPriority(row.handle, 1));
        EXPECT_EQ(77u, code);
    }
    // The refused thread calls must not have closed or harmed the semaphore, so closing it still
    // succeeds.
    EXPECT_EQ(0, CCCloseHandle(semaphore));
}

TEST(CCJoinThread, ManyThreadsAtOnceEachGiveTheirOwnCode) {
    constexpr int kThreads = 16;
    // Built at its full size because the threads keep pointers to the elements. Growing it later
    // would move them, and a Job cannot be moved anyway since it holds an atomic.
    std::vector<Job> jobs(kThreads);
    std::vector<CCHandle> handles(kThreads, nullptr);
    for (int i = 0; i < kThreads; ++i) {
        jobs[i].code = static_cast<uint32_t>(1000 + i);
        ASSERT_EQ(0, CCStartThread(&handles[i], ReturnAfterGate, &jobs[i]));
    }
    // Releases the whole group before the first join, so the threads may end in any order.
    for (Job& job : jobs) job.gate.Open();
    // Joins against the order of starting: handle 15 comes first and must give 1015, handle 0
    // comes last and must give 1000. Mixed-up handles or codes would show.
    for (int i = kThreads - 1; i >= 0; --i) {
        uint32_t code = 0;
        ASSERT_EQ(0, CCJoinThreadTimeout(&code, handles[i], kLong));
        EXPECT_EQ(static_cast<uint32_t>(1000 + i), code);
    }
}

// ------------------------------------------------------ start, end, close

TEST(CCStartThread, RefusesNullRoutineAndClearsTheHandle) {
    // Starts out non-null so that the clearing by the failed start can be seen.
    CCHandle handle = reinterpret_cast<CCHandle>(uintptr_t{8});
    EXPECT_EQ(-1, CCStartThread(&handle, nullptr, nullptr));
    EXPECT_EQ(nullptr, handle);
    // With nowhere to put the handle the start is refused. ReturnAtOnce would dereference its null
    // argument, so this also relies on no thread being started.
    EXPECT_EQ(-1, CCStartThread(nullptr, ReturnAtOnce, nullptr));
}

// Passes a pointer to a plain int as the attribute. The thread must start, get its own argument
// and return its code as if no attribute were there.
TEST(CCStartThread, PassesTheArgumentAndIgnoresTheAttribute) {
    Job job;
    job.code = 9;
    int attribute = 0;
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThreadEx(&handle, ReturnAtOnce, &job, &attribute));
    uint32_t code = 0;
    ASSERT_EQ(0, CCJoinThread(&code, handle));
    EXPECT_EQ(9u, code);
    EXPECT_TRUE(job.done);
}

struct EndJob {
    Gate gate;
    uint32_t code = 0;
    // Set by a destructor on the thread's stack, so it turns true only if ending the thread
    // unwinds the frames.
    std::atomic<bool> unwound{false};
    // Set by the statement after EndFromDepth, so it turns true only if CCEndThread came back to
    // its caller.
    std::atomic<bool> ranOn{false};
};

// Ends the thread from below the routine, with an object on the stack.
void EndFromDepth(EndJob* job) {
    // Its destructor is the evidence of unwinding: it runs when the frame is left by the unwinding
    // and would be skipped if the thread were simply cut off.
    struct Witness {
        EndJob* job;
        ~Witness() { job->unwound = true; }
    } witness{job};
    CCEndThread(job->code);
}

// Ends the thread two calls below its start, once with 7 and once with 259. The join must give
// that code and not the 1 the routine would return, with unwound true and ranOn false.
TEST(CCEndThread, EndsTheThreadWithItsCodeAndUnwindsTheStack) {
    const uint32_t codes[] = {7, CC_STILL_ACTIVE};
    for (uint32_t wanted : codes) {
        SCOPED_TRACE(wanted);
        EndJob job;
        job.code = wanted;
        CCHandle handle = nullptr;
        ASSERT_EQ(0, CCStartThread(&handle, [](void* argument) -> uint32_t {
            auto* endJob = static_cast<EndJob*>(argument);
            endJob->gate.Wait();
            EndFromDepth(endJob);
            endJob->ranOn = true;
            return 1;
        }, &job));
        // The thread is still at the gate, so this also shows that it has not ended before
        // CCEndThread is reached.
        EXPECT_EQ(1, CCJoinThreadTimeout(nullptr, handle, 0));
        job.gate.Open();
        uint32_t code = 0;
        ASSERT_EQ(0, CCJoinThreadTimeout(&code, handle, kLong));
        EXPECT_EQ(wanted, code);
        EXPECT_TRUE(job.unwound);
        EXPECT_FALSE(job.ranOn);
    }
}

// Closing a handle gives up the means to join, not the thread itself. The handle is closed while
// the thread waits at go, so the work it does afterwards proves that it runs on.
TEST(CCCloseHandle, RunningThreadRunsOnAfterItsHandleIsClosed) {
    struct Shared {
        Gate go;
        // Stands in for the join: with the handle closed, this gate is how the test learns that
        // the thread got through.
        Gate finished;
    } shared;
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThread(&handle, [](void* argument) -> uint32_t {
        auto* state = static_cast<Shared*>(argument);
        state->go.Wait();
        state->finished.Open();
        return 0;
    }, &shared));
    EXPECT_EQ(0, CCCloseHandle(handle));
    // A closed handle is refused by a second close and by a join alike, although its thread still
    // runs.
    EXPECT_EQ(-1, CCCloseHandle(handle));
    EXPECT_EQ(-1, CCJoinThreadTimeout(nullptr, handle, 0));
    shared.go.Open();
    shared.finished.Wait();
}

// --------------------------------------------------- time and thread facts

TEST(CCSleep, Results) {
    EXPECT_EQ(-1, CCSleep(-1));
    EXPECT_EQ(-1, CCSleep(INT32_MIN));
    EXPECT_EQ(0, CCSleep(0));
    const uint32_t before = CCGetTickCount();
    EXPECT_EQ(0, CCSleep(20));
    // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 20 it gives
    // 26. The cast keeps the result in 32 bits.
    EXPECT_GE(static_cast<uint32_t>(CCGetTickCount() - before), 20u);
    EXPECT_EQ(0, CCThread::Sleep(1));
    EXPECT_EQ(-1, CCThread::Sleep(-5));
}

// The new thread writes its id through the argument. The join before the read makes the write
// visible, and the starting value 0 doubles as a check that an id was written at all.
TEST(CCGetCurrentThreadId, DiffersBetweenThreadsAndHoldsWithinOne) {
    EXPECT_EQ(CCGetCurrentThreadId(), CCGetCurrentThreadId());
    uint32_t other = 0;
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThread(&handle, [](void* argument) -> uint32_t {
        *static_cast<uint32_t*>(argument) = CCGetCurrentThreadId();
        return 0;
    }, &other));
    ASSERT_EQ(0, CCJoinThread(nullptr, handle));
    EXPECT_NE(0u, other);
    EXPECT_NE(CCGetCurrentThreadId(), other);
}

// The thread reports its own nice value from inside, after the test has changed its priority from
// outside. On Linux the nice value belongs to the single thread, so the test's own value stays put
// and serves as the reference.
TEST(CCSetThreadPriority, BelowNormalLowersTheThreadAndUnknownLevelsAreRefused) {
    struct Shared {
        Gate go;
        int nice = 0;
    } shared;
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThread(&handle, [](void* argument) -> uint32_t {
        auto* state = static_cast<Shared*>(argument);
        // Holds the reading back until the priority calls are done; without it the thread could
        // report its value too early.
        state->go.Wait();
        state->nice = getpriority(PRIO_PROCESS, 0);  // 0: the calling thread
        return 0;
    }, &shared));
    // Levels 3 and -1 are refused and must also leave the priority alone, since the final check
    // wants a difference of exactly 1.
    EXPECT_EQ(-1, CCSetThreadPriority(handle, 3));
    EXPECT_EQ(-1, CCSetThreadPriority(handle, -1));
    EXPECT_EQ(0, CCSetThreadPriority(handle, 0));
    shared.go.Open();
    ASSERT_EQ(0, CCJoinThread(nullptr, handle));
    // Level 0 adds one to the nice value: from 0 the thread goes to 1. This needs room above the
    // test's own value, as Linux stops at 19.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0) + 1, shared.nice);
}

// The thread is over but not yet joined, so its handle is still open. Setting a priority then
// counts as success and must not disturb the join that follows.
TEST(CCSetThreadPriority, ThreadThatHasEndedGivesZero) {
    Job job;
    CCHandle handle = nullptr;
    ASSERT_EQ(0, CCStartThread(&handle, ReturnAtOnce, &job));
    while (!job.done) CCYield();
    CCSleep(10);  // past its routine's last step; were it not, 0 all the same
    EXPECT_EQ(0, CCSetThreadPriority(handle, 0));
    EXPECT_EQ(0, CCJoinThread(nullptr, handle));
}

TEST(CCThreadStub, GivesZero) {
    EXPECT_EQ(0, CCThreadStub());
}

// -------------------------------------------------------------- semaphores

TEST(CCSemaphoreFunctions, CountsAreTakenAndGivenBack) {
    // The count goes from 2 to 1 to 0 with the first two waits. The next two find nothing, one at
    // once and one after kShort; the release brings it back to 1 for the last wait.
    CCHandle semaphore = nullptr;
    ASSERT_EQ(0, CCCreateSemaphore(&semaphore, 2));
    EXPECT_EQ(0, CCWaitSemaphoreTimeout(semaphore, 0));
    EXPECT_EQ(0, CCWaitSemaphore(semaphore));
    EXPECT_EQ(1, CCWaitSemaphoreTimeout(semaphore, 0));
    EXPECT_EQ(1, CCWaitSemaphoreTimeout(semaphore, kShort));
    EXPECT_EQ(0, CCReleaseSemaphore(semaphore));
    EXPECT_EQ(0, CCWaitSemaphoreTimeout(semaphore, 0));
    EXPECT_EQ(0, CCCloseHandle(semaphore));
}

// Unlike the thread join and CCSemaphore::Wait, this function has no negative value that is
// accepted here. The one count is still there afterwards, as the wait with time 0 shows.
TEST(CCSemaphoreFunctions, NegativeTimeIsRefusedWithoutTakingACount) {
    CCHandle semaphore = nullptr;
    ASSERT_EQ(0, CCCreateSemaphore(&semaphore, 1));
    EXPECT_EQ(-1, CCWaitSemaphoreTimeout(semaphore, -1));
    EXPECT_EQ(-1, CCWaitSemaphoreTimeout(semaphore, -100));
    EXPECT_EQ(0, CCWaitSemaphoreTimeout(semaphore, 0));
    EXPECT_EQ(0, CCCloseHandle(semaphore));
}

TEST(CCSemaphoreFunctions, ReleaseFromAnotherThreadWakesAWaiter) {
    CCHandle semaphore = nullptr;
    ASSERT_EQ(0, CCCreateSemaphore(&semaphore, 0));
    // The handle is passed by address, so the variable must outlive the thread. The result of the
    // wait travels back as the thread's exit code.
    Probe waiter([](void* argument) -> uint32_t {
        return static_cast<uint32_t>(CCWaitSemaphore(*static_cast<CCHandle*>(argument)));
    }, &semaphore);
    EXPECT_EQ(1, waiter.JoinWithin(kShort));
    EXPECT_EQ(0, CCReleaseSemaphore(semaphore));
    // Neither 0 nor a failure code, so a join that left it unwritten would not look like a
    // successful wait.
    uint32_t result = 99;
    EXPECT_EQ(0, waiter.JoinWithin(kLong, &result));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(0, CCCloseHandle(semaphore));
}

// At the maximum a release is refused and leaves the count as it is. Taking one makes room, and
// the same release then succeeds.
TEST(CCSemaphoreFunctions, CountCannotPassTheMaximum) {
    CCHandle semaphore = nullptr;
    ASSERT_EQ(0, CCCreateSemaphore(&semaphore, CC_SEMAPHORE_MAX));
    EXPECT_EQ(-1, CCReleaseSemaphore(semaphore));
    EXPECT_EQ(0, CCWaitSemaphoreTimeout(semaphore, 0));
    EXPECT_EQ(0, CCReleaseSemaphore(semaphore));
    EXPECT_EQ(0, CCCloseHandle(semaphore));
}

TEST(CCSemaphoreFunctions, BadCountsAndHandlesAreRefused) {
    // Non-null at first, so the clearing by the failed creation can be seen.
    CCHandle semaphore = reinterpret_cast<CCHandle>(uintptr_t{8});
    EXPECT_EQ(-1, CCCreateSemaphore(&semaphore, -1));
    EXPECT_EQ(nullptr, semaphore);
    EXPECT_EQ(-1, CCCreateSemaphore(nullptr, 0));

    Job job;
    job.code = 0;
    CCHandle thread = nullptr;
    // Stays at the gate through the loop, so the row is a handle of a running thread, open but of
    // the wrong kind.
    ASSERT_EQ(0, CCStartThread(&thread, ReturnAfterGate, &job));
    ASSERT_EQ(0, CCCreateSemaphore(&semaphore, 1));
    // Closed right away: the variable now holds a stale handle for the rows below.
    ASSERT_EQ(0, CCCloseHandle(semaphore));
    struct Row {
        const char* name;
        CCHandle handle;
    };
    const Row rows[] = {{"null", nullptr}, {"closed", semaphore}, {"a thread", thread}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(-1, CCWaitSemaphore(row.handle));
        EXPECT_EQ(-1, CCWaitSemaphoreTimeout(row.handle, 0));
        EXPECT_EQ(-1, CCReleaseSemaphore(row.handle));
    }
    EXPECT_EQ(-1, CCCloseHandle(nullptr));
    EXPECT_EQ(-1, CCCloseHandle(semaphore));
    // Opened only now. The join also shows that the refused semaphore calls left the thread's
    // handle intact.
    job.gate.Open();
    EXPECT_EQ(0, CCJoinThread(nullptr, thread));
}

// One count is taken, then missed. The refused wait of -2 takes nothing, and the release makes the
// last wait succeed. CC_INFINITE returns at once here because a count is free.
TEST(CCSemaphore, WaitAndRelease) {
    CCSemaphore semaphore(1);
    EXPECT_EQ(0, semaphore.CreationError());
    EXPECT_EQ(0, semaphore.Wait(CC_INFINITE));
    EXPECT_EQ(1, semaphore.Wait(0));
    EXPECT_EQ(-1, semaphore.Wait(-2));
    EXPECT_EQ(0, semaphore.Release());
    EXPECT_EQ(0, semaphore.Wait(kShort));
}

// A start count of -1 makes the creation fail, and the object keeps that error. Even the infinite
// wait must return it at once instead of blocking.
TEST(CCSemaphore, FailedCreationIsTheAnswerOfEveryCall) {
    CCSemaphore semaphore(-1);
    EXPECT_EQ(-1, semaphore.CreationError());
    EXPECT_EQ(-1, semaphore.Release());
    EXPECT_EQ(-1, semaphore.Wait(0));
    EXPECT_EQ(-1, semaphore.Wait(CC_INFINITE));
}

// ------------------------------------------------------- critical sections

// A thread that takes a lock and lets it go again; it can only end once the
// lock is free.
template <class Lock>
uint32_t TakeAndLeave(void* argument) {
    Lock* lock = static_cast<Lock*>(argument);
    lock->Lock();
    lock->Unlock();
    return 0;
}

// The critical section functions in the shape TakeAndLeave wants.
struct SectionLock {
    // Filled in after the object is made, by handing its address to CCCreateCriticalSection. The
    // section is not owned: the test deletes it.
    CCCriticalSection* section;
    void Lock() { CCEnterCriticalSection(section); }
    void Unlock() { CCLeaveCriticalSection(section); }
};

// Two enters by this thread need two leaves. After the first leave the other thread is still shut
// out; after the second it gets the section and ends.
TEST(CCCriticalSection, IsReentrantAndExcludesOtherThreads) {
    SectionLock lock{nullptr};
    ASSERT_EQ(0, CCCreateCriticalSection(&lock.section));
    ASSERT_NE(nullptr, lock.section);
    EXPECT_EQ(0, CCEnterCriticalSection(lock.section));
    EXPECT_EQ(0, CCEnterCriticalSection(lock.section));

    // Has to be another thread, because this one could enter again at will.
    Probe other(TakeAndLeave<SectionLock>, &lock);
    EXPECT_EQ(1, other.JoinWithin(kShort));
    EXPECT_EQ(0, CCLeaveCriticalSection(lock.section));
    EXPECT_EQ(1, other.JoinWithin(kShort));  // still held once
    EXPECT_EQ(0, CCLeaveCriticalSection(lock.section));
    EXPECT_EQ(0, other.JoinWithin(kLong));

    EXPECT_EQ(-1, CCLeaveCriticalSection(lock.section));  // not held any more
    EXPECT_EQ(0, CCDeleteCriticalSection(lock.section));
}

// The stranger's -1 comes back as the exit code 4294967295. The holder can still leave afterwards,
// so the refused call did not take its hold away.
TEST(CCCriticalSection, LeaveByAThreadThatDoesNotHoldItIsRefused) {
    CCCriticalSection* section = nullptr;
    ASSERT_EQ(0, CCCreateCriticalSection(&section));
    ASSERT_EQ(0, CCEnterCriticalSection(section));
    Probe stranger([](void* argument) -> uint32_t {
        return static_cast<uint32_t>(CCLeaveCriticalSection(static_cast<CCCriticalSection*>(argument)));
    }, section);
    // Begins with the success value, so a join that wrote nothing would fail the check below.
    uint32_t result = 0;
    ASSERT_EQ(0, stranger.JoinWithin(kLong, &result));
    EXPECT_EQ(static_cast<uint32_t>(-1), result);
    EXPECT_EQ(0, CCLeaveCriticalSection(section));
    EXPECT_EQ(0, CCDeleteCriticalSection(section));
}

// The refused deletion leaves the section whole: the holder can still leave it, and then the
// deletion works.
TEST(CCCriticalSection, HeldSectionIsNotDeleted) {
    CCCriticalSection* section = nullptr;
    ASSERT_EQ(0, CCCreateCriticalSection(&section));
    ASSERT_EQ(0, CCEnterCriticalSection(section));
    EXPECT_EQ(-1, CCDeleteCriticalSection(section));
    EXPECT_EQ(0, CCLeaveCriticalSection(section));
    EXPECT_EQ(0, CCDeleteCriticalSection(section));
}

TEST(CCCriticalSection, NullIsRefused) {
    EXPECT_EQ(-1, CCCreateCriticalSection(nullptr));
    EXPECT_EQ(-1, CCEnterCriticalSection(nullptr));
    EXPECT_EQ(-1, CCLeaveCriticalSection(nullptr));
    EXPECT_EQ(-1, CCDeleteCriticalSection(nullptr));
}

// ------------------------------------------------------- CCMutex and kin

TEST(CCMutex, IsReentrantAndExcludesOtherThreads) {
    CCMutex mutex;
    EXPECT_EQ(0, mutex.CreationError());
    mutex.Lock();
    mutex.Lock();
    Probe other(TakeAndLeave<CCMutex>, &mutex);
    EXPECT_EQ(1, other.JoinWithin(kShort));
    mutex.Unlock();
    EXPECT_EQ(1, other.JoinWithin(kShort));
    mutex.Unlock();
    EXPECT_EQ(0, other.JoinWithin(kLong));
}

TEST(CCScopedLock, ReleasesAtTheEndOfTheScope) {
    CCMutex mutex;
    // Declared outside the block because the thread starts while the guard lives and is joined
    // after the guard is gone.
    std::optional<Probe> other;
    {
        CCScopedLock guard(mutex);
        other.emplace(TakeAndLeave<CCMutex>, &mutex);
        EXPECT_EQ(1, other->JoinWithin(kShort));
    }
    EXPECT_EQ(0, other->JoinWithin(kLong));
}

// The original is locked while it is copied and assigned from. Threads must get the two new
// objects at once and still be kept out of the original, so neither the hold nor the lock itself
// is carried over.
TEST(CCLockable, CopiedAndAssignedObjectsKeepLocksOfTheirOwn) {
    CCLockable original;
    original.Lock();
    CCLockable copy(original);
    CCLockable assigned;
    assigned = original;

    Probe takesCopy(TakeAndLeave<CCLockable>, &copy);
    EXPECT_EQ(0, takesCopy.JoinWithin(kLong));
    Probe takesAssigned(TakeAndLeave<CCLockable>, &assigned);
    EXPECT_EQ(0, takesAssigned.JoinWithin(kLong));
    Probe takesOriginal(TakeAndLeave<CCLockable>, &original);
    EXPECT_EQ(1, takesOriginal.JoinWithin(kShort));
    original.Unlock();
    EXPECT_EQ(0, takesOriginal.JoinWithin(kLong));
}

// ---------------------------------------------------------------- CCThread

TEST(CCThread, StartAndJoin) {
    Job job;
    job.code = 31;
    CCThread thread(ReturnAfterGate, nullptr);
    ASSERT_EQ(0, thread.Start(&job));
    job.gate.Open();
    uint32_t code = 0;
    EXPECT_EQ(0, thread.Join(CC_INFINITE, &code));
    EXPECT_EQ(31u, code);
    EXPECT_EQ(-1, thread.Join(CC_INFINITE, &code));  // nothing held now
    // The object can run its routine again.
    ASSERT_EQ(0, thread.Start(&job));
    // The second run needs no new opening: the gate was opened before the first run ended and is
    // passed again.
    EXPECT_EQ(0, thread.Join(kLong));
}

// After the refused second start a different thread takes the object's own lock. It would block if
// that start had returned without unlocking.
TEST(CCThread, SecondStartIsRefusedAndLeavesTheLockFree) {
    Job job;
    CCThread thread(ReturnAfterGate, nullptr);
    ASSERT_EQ(0, thread.Start(&job));
    EXPECT_EQ(-1, thread.Start(&job));
    Probe locker(TakeAndLeave<CCThread>, &thread);
    EXPECT_EQ(0, locker.JoinWithin(kLong));
    job.gate.Open();
    EXPECT_EQ(0, thread.Join(CC_INFINITE));
}

// Differs from CCJoinThreadTimeout, where a timeout leaves the handle usable: here one timed-out
// Join ends the object's hold on the thread. The code 4 from the later join shows that it belongs
// to the second thread.
TEST(CCThread, TimedOutJoinForgetsTheThread) {
    Job job;
    job.code = 3;
    CCThread thread(ReturnAfterGate, nullptr);
    ASSERT_EQ(0, thread.Start(&job));
    EXPECT_EQ(1, thread.Join(0));
    EXPECT_EQ(-1, thread.Join(CC_INFINITE));
    // The first thread runs on unjoined; a new one may start meanwhile.
    Job second;
    second.code = 4;
    ASSERT_EQ(0, thread.Start(&second));
    second.gate.Open();
    uint32_t code = 0;
    EXPECT_EQ(0, thread.Join(kLong, &code));
    EXPECT_EQ(4u, code);
    // The forgotten thread still uses job on this stack, so it must be let go and seen to be done
    // before the test returns.
    job.gate.Open();
    while (!job.done) CCYield();
}

// An object that never started and one whose start failed for want of a routine behave alike:
// there is nothing to join, and an infinite time does not block.
TEST(CCThread, JoinWithoutASuccessfulStartIsRefused) {
    CCThread never(ReturnAtOnce, nullptr);
    EXPECT_EQ(-1, never.Join(CC_INFINITE));
    CCThread failed(nullptr, nullptr);
    EXPECT_EQ(-1, failed.Start(nullptr));
    EXPECT_EQ(-1, failed.Join(0));
}

}  // namespace
