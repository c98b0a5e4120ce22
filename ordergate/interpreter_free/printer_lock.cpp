/*
 * Hands a held lock straight to its longest waiter, and keeps a map with one such lock per library
 * pointer.
 */
#include "printer_lock.h"

namespace ordergate {

void FifoLock::lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!held_) {
        held_ = true;
        return;
    }
    Waiter me;
    waiters_.push_back(&me);
    me.wake.wait(hold, [&] { return me.granted; });
}

void FifoLock::unlock() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;  // held_ stays true: the lock passes to `next`
    // Notified while mutex_ is held: the Waiter lives on the waiting thread's stack and is gone
    // once lock() returns.
    next->wake.notify_one();
}

FifoLock& PrinterLocks::get(const void* library, bool* created) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto& slot = locks_[library];
    if (created) *created = !slot;
    if (!slot) slot = std::make_unique<FifoLock>();
    return *slot;
}

}  // namespace ordergate
