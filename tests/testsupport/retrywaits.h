// Records the waits between the attempts of a shared open (CCOpenFileRetry)
// instead of sleeping them, for as long as the object lives: a test asserts
// how many attempts were made and how long they would have waited, and runs
// in no time. At most one at a time; the waits must come from one thread at
// a time.
#pragma once

#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

#include "foundation/ccfile.h"

namespace zqtest {

class RecordedRetryWaits {
public:
    RecordedRetryWaits() {
        Current() = this;
        CCSetRetryWaitHookForTests(&Record);
    }
    ~RecordedRetryWaits() {
        CCSetRetryWaitHookForTests(nullptr);
        Current() = nullptr;
    }
    RecordedRetryWaits(const RecordedRetryWaits&) = delete;
    RecordedRetryWaits& operator=(const RecordedRetryWaits&) = delete;

    int64_t Sum() const { return std::accumulate(waits.begin(), waits.end(), int64_t{0}); }

    std::vector<int32_t> waits;
    // Runs at each wait, after it is recorded: the event a test steers by
    // (a holder that lets go once a waiter has been refused, say).
    std::function<void()> onWait;

private:
    static void Record(int32_t milliseconds) {
        RecordedRetryWaits* self = Current();
        self->waits.push_back(milliseconds);
        if (self->onWait) self->onWait();
    }
    static RecordedRetryWaits*& Current() {
        static RecordedRetryWaits* current = nullptr;
        return current;
    }
};

}  // namespace zqtest
