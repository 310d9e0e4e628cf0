#include "foundation/ccthread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "foundation/ccservice.h"
#include "platform/threadinfo.h"

namespace {

// ------------------------------------------------------------ handle table

// Anything a CCHandle can name. Close runs once, when the handle is taken out
// of the table; the object itself lives on while anyone still holds it.
struct HandleObject {
    virtual ~HandleObject() = default;
    virtual void Close() {}
};

// Handles are table keys that are never reused, so a handle that was closed,
// or never issued, is found missing instead of naming freed memory.
class HandleTable {
public:
    CCHandle Add(std::shared_ptr<HandleObject> object) {
        std::lock_guard<std::mutex> guard(mutex_);
        const uintptr_t key = next_;
        next_ += 4;  // multiples of 4, as the values of real handles are
        objects_.emplace(key, std::move(object));
        return reinterpret_cast<CCHandle>(key);
    }

    std::shared_ptr<HandleObject> Find(CCHandle handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }

    // Removes the handle; of two threads closing one handle, only one gets
    // the object back.
    std::shared_ptr<HandleObject> Take(CCHandle handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<HandleObject> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects_;
    uintptr_t next_ = 4;
};

// A thread still running when the process exits may close or finish after
// the static destructors have run.
HandleTable& Handles() { return CCProcessObject<HandleTable>(); }

// A deadline on the monotonic clock, or none for CC_INFINITE.
struct Deadline {
    bool infinite;
    std::chrono::steady_clock::time_point when;

    static Deadline After(int32_t milliseconds) {
        if (milliseconds == CC_INFINITE) return {true, {}};
        return {false, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)};
    }

    // Waits on cv until ready() holds or the deadline passes; ready()'s
    // final answer.
    template <class Ready>
    bool Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) const {
        if (infinite) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_until(lock, when, ready);
    }
};

// ----------------------------------------------------------------- threads

// The record of one started thread. Completion is a state of its own, set
// when the routine returns or the thread calls CCEndThread: the exit code is
// only data, so any code, 259 included, can be told from "still running".
struct ThreadObject : HandleObject {
    CCThreadRoutine routine = nullptr;
    void* argument = nullptr;
    pthread_t thread{};

    std::mutex mutex;
    std::condition_variable changed;
    uint32_t tid = 0;  // set by the thread itself as it starts
    bool finished = false;
    uint32_t exitCode = 0;

    // The first call wins: CCEndThread finishes before the stack unwinds,
    // and the start routine's guard must not overwrite its code.
    void Finish(uint32_t code) {
        std::lock_guard<std::mutex> guard(mutex);
        if (finished) return;
        finished = true;
        exitCode = code;
        changed.notify_all();
    }

    bool IsFinished() {
        std::lock_guard<std::mutex> guard(mutex);
        return finished;
    }

    // Closing the handle reaps the thread: a finished thread is joined (it is
    // past its routine, so this returns at once), a running one is detached
    // and cleans up after itself.
    void Close() override {
        if (IsFinished()) {
            pthread_join(thread, nullptr);
        } else {
            pthread_detach(thread);
        }
    }
};

// The record of the calling thread, when CCStartThreadEx started it.
thread_local ThreadObject* currentThread = nullptr;

// Finishes the record on every way out of the thread: a plain return, and
// also the unwinding of pthread_exit called by someone else than CCEndThread
// (exit code 0 then), so a join never waits for a thread that is gone.
struct FinishGuard {
    ThreadObject* record;
    ~FinishGuard() { record->Finish(0); }
};

void* ThreadMain(void* parameter) {
    // The thread holds its own reference: the handle may be closed while the
    // routine runs.
    std::unique_ptr<std::shared_ptr<ThreadObject>> owner(static_cast<std::shared_ptr<ThreadObject>*>(parameter));
    std::shared_ptr<ThreadObject> self = std::move(*owner);
    owner.reset();
    currentThread = self.get();
    {
        std::lock_guard<std::mutex> guard(self->mutex);
        self->tid = zqplat::CurrentThreadId();
        self->changed.notify_all();
    }
    FinishGuard finishGuard{self.get()};
    self->Finish(self->routine(self->argument));
    return nullptr;
}

std::shared_ptr<ThreadObject> FindThread(CCHandle handle) {
    return std::dynamic_pointer_cast<ThreadObject>(Handles().Find(handle));
}

// -------------------------------------------------------------- semaphores

struct SemaphoreObject : HandleObject {
    std::mutex mutex;
    std::condition_variable released;
    int32_t count = 0;
};

std::shared_ptr<SemaphoreObject> FindSemaphore(CCHandle handle) {
    return std::dynamic_pointer_cast<SemaphoreObject>(Handles().Find(handle));
}

int WaitSemaphore(CCHandle handle, int32_t milliseconds) {
    std::shared_ptr<SemaphoreObject> semaphore = FindSemaphore(handle);
    if (semaphore == nullptr) return -1;
    const Deadline deadline = Deadline::After(milliseconds);
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    if (!deadline.Wait(semaphore->released, lock, [&] { return semaphore->count > 0; })) return 1;
    --semaphore->count;
    return 0;
}

// The nice value that "normal" stands for: the process's own at first use.
int NormalNice() {
    static const int nice = zqplat::ProcessNice();
    return nice;
}

}  // namespace

// struct CCCriticalSection is opaque to callers: a recursive pthread mutex
// and its holder. Knowing the holder lets a leave by another thread, and the
// deletion of a held section, be refused before they reach the mutex, where
// they would be undefined.
struct CCCriticalSection {
    pthread_mutex_t mutex;
    std::atomic<uint32_t> holder{0};  // 0 while free
    int depth = 0;                 // entries of the holder not yet left
};

namespace {

uint32_t CallingThread() {
    thread_local const uint32_t self = zqplat::CurrentThreadId();
    return self;
}

}  // namespace

// ----------------------------------------------------------------- threads

int CCStartThread(CCHandle* handle, CCThreadRoutine routine, void* argument) {
    return CCStartThreadEx(handle, routine, argument, nullptr);
}

int CCStartThreadEx(CCHandle* handle, CCThreadRoutine routine, void* argument, void* /*attribute*/) {
    if (handle == nullptr) return -1;
    *handle = nullptr;
    if (routine == nullptr) return -1;

    std::shared_ptr<ThreadObject> record = std::make_shared<ThreadObject>();
    record->routine = routine;
    record->argument = argument;
    auto* threadReference = new std::shared_ptr<ThreadObject>(record);
    if (pthread_create(&record->thread, nullptr, ThreadMain, threadReference) != 0) {
        delete threadReference;
        return -1;
    }
    *handle = Handles().Add(record);
    return 0;
}

int CCJoinThreadTimeout(uint32_t* exitCode, CCHandle handle, int32_t milliseconds) {
    if (milliseconds < 0 && milliseconds != CC_INFINITE) return -1;
    std::shared_ptr<ThreadObject> record = FindThread(handle);
    if (record == nullptr) return -1;

    const Deadline deadline = Deadline::After(milliseconds);
    uint32_t code = 0;
    {
        std::unique_lock<std::mutex> lock(record->mutex);
        if (!deadline.Wait(record->changed, lock, [&] { return record->finished; })) return 1;
        code = record->exitCode;
    }
    // Another thread closed the handle while this one waited.
    if (Handles().Take(handle) == nullptr) return -1;
    record->Close();
    if (exitCode != nullptr) *exitCode = code;
    return 0;
}

int CCJoinThread(uint32_t* exitCode, CCHandle handle) {
    return CCJoinThreadTimeout(exitCode, handle, CC_INFINITE);
}

void CCEndThread(uint32_t exitCode) {
    if (currentThread != nullptr) currentThread->Finish(exitCode);
    pthread_exit(nullptr);
}

void CCYield() {
    sched_yield();
}

int CCSleep(int32_t milliseconds) {
    if (milliseconds < 0) return -1;
    if (milliseconds == 0) {
        CCYield();
        return 0;
    }
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    return 0;
}

uint32_t CCGetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t CCGetCurrentThreadId() {
    return zqplat::CurrentThreadId();
}

int CCSetThreadPriority(CCHandle handle, int level) {
    // Level to the Windows priority it stands for, as a change of nice value
    // (a lower nice value runs first).
    int niceChange = 0;
    switch (level) {
    case 0: niceChange = 1; break;   // below normal
    case 1: niceChange = 0; break;   // normal
    case 2: niceChange = -1; break;  // above normal
    default: return -1;
    }
    std::shared_ptr<ThreadObject> record = FindThread(handle);
    if (record == nullptr) return -1;

    std::unique_lock<std::mutex> lock(record->mutex);
    record->changed.wait(lock, [&] { return record->tid != 0 || record->finished; });
    // Holding the lock keeps an unfinished thread from ending, so its id
    // cannot pass to another thread meanwhile.
    if (record->finished) return 0;
    return zqplat::SetThreadNice(record->tid, NormalNice() + niceChange) == 0 ? 0 : -1;
}

int CCThreadStub() {
    return 0;
}

// ------------------------------------------------------ semaphores, handles

int CCCreateSemaphore(CCHandle* handle, int32_t initialCount) {
    if (handle == nullptr) return -1;
    *handle = nullptr;
    if (initialCount < 0) return -1;
    auto semaphore = std::make_shared<SemaphoreObject>();
    semaphore->count = initialCount;
    *handle = Handles().Add(std::move(semaphore));
    return 0;
}

int CCWaitSemaphore(CCHandle handle) {
    return WaitSemaphore(handle, CC_INFINITE);
}

int CCWaitSemaphoreTimeout(CCHandle handle, int32_t milliseconds) {
    if (milliseconds < 0) return -1;
    return WaitSemaphore(handle, milliseconds);
}

int CCReleaseSemaphore(CCHandle handle) {
    std::shared_ptr<SemaphoreObject> semaphore = FindSemaphore(handle);
    if (semaphore == nullptr) return -1;
    std::lock_guard<std::mutex> guard(semaphore->mutex);
    if (semaphore->count == CC_SEMAPHORE_MAX) return -1;
    ++semaphore->count;
    semaphore->released.notify_one();
    return 0;
}

int CCCloseHandle(CCHandle handle) {
    std::shared_ptr<HandleObject> object = Handles().Take(handle);
    if (object == nullptr) return -1;
    object->Close();
    return 0;
}

// -------------------------------------------------------- critical sections

int CCCreateCriticalSection(CCCriticalSection** section) {
    if (section == nullptr) return -1;
    *section = nullptr;
    auto* made = new (std::nothrow) CCCriticalSection;
    if (made == nullptr) return -1;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int result = pthread_mutex_init(&made->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        delete made;
        return -1;
    }
    *section = made;
    return 0;
}

int CCEnterCriticalSection(CCCriticalSection* section) {
    if (section == nullptr) return -1;
    if (pthread_mutex_lock(&section->mutex) != 0) return -1;
    section->holder = CallingThread();
    ++section->depth;
    return 0;
}

int CCLeaveCriticalSection(CCCriticalSection* section) {
    if (section == nullptr || section->holder != CallingThread()) return -1;
    if (--section->depth == 0) section->holder = 0;
    return pthread_mutex_unlock(&section->mutex) == 0 ? 0 : -1;
}

int CCDeleteCriticalSection(CCCriticalSection* section) {
    if (section == nullptr || section->holder != 0) return -1;
    if (pthread_mutex_destroy(&section->mutex) != 0) return -1;
    delete section;
    return 0;
}

// ------------------------------------------------------------------ classes

CCMutex::CCMutex() {
    creationError_ = CCCreateCriticalSection(&section_);
}

CCMutex::~CCMutex() {
    if (creationError_ == 0) CCDeleteCriticalSection(section_);
}

void CCMutex::Lock() {
    if (creationError_ == 0) CCEnterCriticalSection(section_);
}

void CCMutex::Unlock() {
    if (creationError_ == 0) CCLeaveCriticalSection(section_);
}

CCSemaphore::CCSemaphore(int32_t initialCount) {
    creationError_ = CCCreateSemaphore(&handle_, initialCount);
}

CCSemaphore::~CCSemaphore() {
    if (creationError_ == 0) CCCloseHandle(handle_);
}

int CCSemaphore::Release() {
    if (creationError_ != 0) return creationError_;
    return CCReleaseSemaphore(handle_);
}

int CCSemaphore::Wait(int32_t milliseconds) {
    if (creationError_ != 0) return creationError_;
    if (milliseconds == CC_INFINITE) return CCWaitSemaphore(handle_);
    return CCWaitSemaphoreTimeout(handle_, milliseconds);
}

CCThread::CCThread(CCThreadRoutine routine, void* attribute) : routine_(routine), attribute_(attribute) {}

CCThread::~CCThread() {
    if (handle_ != nullptr) CCCloseHandle(handle_);
}

int CCThread::Start(void* argument) {
    CCScopedLock<CCMutex> guard(*this);
    if (handle_ != nullptr) return -1;
    startResult_ = CCStartThreadEx(&handle_, routine_, argument, attribute_);
    return startResult_;
}

int CCThread::Join(int32_t milliseconds, uint32_t* exitCode) {
    CCScopedLock<CCMutex> guard(*this);
    if (startResult_ != 0 || handle_ == nullptr) return -1;
    const int result = milliseconds == CC_INFINITE ? CCJoinThread(exitCode, handle_)
                                                   : CCJoinThreadTimeout(exitCode, handle_, milliseconds);
    // A successful join closed the handle already; after a time-out or a
    // failure it is closed here, so forgetting it does not leak it.
    if (result != 0) CCCloseHandle(handle_);
    handle_ = nullptr;
    return result;
}
