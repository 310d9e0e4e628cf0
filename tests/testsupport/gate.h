// A one-way signal for steering test threads, built on the standard library
// so that it does not lean on the code under test.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zqtest {

class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace zqtest
