/*
 * Lockers draw a ticket and sleep until it is served; the mutex guards just the counters, not the
 * caller's work.
 */
#include "printer_lock.h"

namespace ordergate {

void FifoLock::lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(hold, [&] { return now_serving_ == ticket; });
}

void FifoLock::unlock() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++now_serving_;
    }
    // Wakes all waiters: notify_one might pick a ticket whose turn has not come, stalling the
    // queue.
    turn_.notify_all();
}

FifoLock& PrinterLocks::get(const void* library, bool* created) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto& slot = locks_[library];
    if (created) *created = !slot;
    if (!slot) slot = std::make_unique<FifoLock>();
    return *slot;
}

}  // namespace ordergate
