// The low-speed rule of a reply: once it is watching, the reading fails as
// soon as fewer than a given number of bytes have arrived in the last
// window of time. A peer that keeps a connection alive with a byte now and
// then passes every per-read time-out; this rule ends it within about one
// window instead of at the exchange's overall deadline.
//
// Times are ticks of CCGetTickCount (milliseconds, wrapping). Arrivals are
// kept in slots of a sixteenth of the window, each stamped with its latest
// arrival, so the rule may allow up to one slot's time more than an exact
// count would; it never fails early.
//
// Threads: used by the one thread that reads the reply; no locks.
#pragma once

#include <cstdint>

class LowSpeedRule {
public:
    // Fewer than bytes in windowMs fails; either of them 0 or below means
    // no rule. Stops watching.
    void Set(int bytes, int windowMs);
    // Watches from tick now, forgetting what arrived before.
    void Start(uint32_t now);
    void Stop() { watching_ = false; }
    bool Watching() const { return watching_; }
    // Counts n bytes (nothing for 0 or below) arrived at tick now.
    void Add(int64_t n, uint32_t now);
    // Milliseconds from now until the rule fails unless more arrives:
    // INT32_MAX while not watching, 0 or below once it has failed.
    int32_t MsLeft(uint32_t now) const;

private:
    // Slots start more than a sixteenth of the window apart, so at most 17
    // of them hold arrivals of the last window; the one overwritten when
    // all kSlots are in use never does.
    static constexpr int kSlotsPerWindow = 16;
    static constexpr int kSlots = kSlotsPerWindow + 2;
    struct Slot {
        uint32_t first;  // first arrival counted here
        uint32_t last;   // latest arrival counted here
        int64_t bytes;
    };

    int64_t bytes_ = 0;
    int32_t windowMs_ = 0;
    int32_t slotMs_ = 1;
    bool watching_ = false;
    uint32_t start_ = 0;
    Slot slots_[kSlots] = {};
    int newest_ = 0;  // index of the newest slot
    int used_ = 0;    // slots in use
};
