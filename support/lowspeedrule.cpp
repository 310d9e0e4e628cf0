#include "support/lowspeedrule.h"

void LowSpeedRule::Set(int bytes, int windowMs) {
    watching_ = false;
    bytes_ = bytes > 0 && windowMs > 0 ? bytes : 0;
    windowMs_ = bytes_ > 0 ? windowMs : 0;
    slotMs_ = windowMs_ / kSlotsPerWindow + 1;
}

void LowSpeedRule::Start(uint32_t now) {
    watching_ = bytes_ > 0;
    start_ = now;
    used_ = 0;
    newest_ = 0;
}

void LowSpeedRule::Add(int64_t n, uint32_t now) {
    if (!watching_ || n <= 0) return;
    Slot* newest = used_ > 0 ? &slots_[newest_] : nullptr;
    if (newest == nullptr || static_cast<int32_t>(now - newest->first) >= slotMs_) {
        // Slots start at least slotMs_ apart, so the one overwritten when
        // all are in use ended more than a window ago and no longer counts.
        newest_ = used_ > 0 ? (newest_ + 1) % kSlots : 0;
        if (used_ < kSlots) ++used_;
        slots_[newest_] = Slot{now, now, 0};
        newest = &slots_[newest_];
    }
    newest->last = now;
    newest->bytes += n;
}

int32_t LowSpeedRule::MsLeft(uint32_t now) const {
    if (!watching_) return INT32_MAX;
    // The rule fails one window after the arrival that, counted back from
    // the newest, makes the bytes asked for; without enough bytes since the
    // start, one window after the start.
    uint32_t failAt = start_ + static_cast<uint32_t>(windowMs_);
    int64_t sum = 0;
    for (int i = 0; i < used_; ++i) {
        const Slot& slot = slots_[(newest_ - i + kSlots) % kSlots];
        sum += slot.bytes;
        if (sum >= bytes_) {
            failAt = slot.last + static_cast<uint32_t>(windowMs_);
            break;
        }
    }
    return static_cast<int32_t>(failAt - now);
}
