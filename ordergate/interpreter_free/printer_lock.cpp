#include "printer_lock.h"

#include <algorithm>
#include <vector>

namespace ordergate {

// The flag is set before the watched locks are read, and a waiter is
// watched before it reads the flag: a waiter either sees the stop or is
// woken by it.
void LockStop::raise() {
    raised_.store(true);
    std::vector<FifoLock*> locks;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        locks.assign(watched_.begin(), watched_.end());
    }
    for (FifoLock* lock : locks) lock->release_waiters(this);
}

void LockStop::watch(FifoLock* lock) {
    std::lock_guard<std::mutex> hold(mutex_);
    watched_.insert(lock);
}

bool FifoLock::lock(LockStop* stop) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (stop) stop->watch(this);
    if (stop && stop->raised()) return false;
    if (!held_) {
        held_ = true;
        return true;
    }
    Waiter me;
    me.stop = stop;
    waiters_.push_back(&me);
    me.wake.wait(hold, [&] { return me.granted || (stop && stop->raised()); });
    if (me.granted) return true;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
    return false;
}

void FifoLock::unlock() {
    std::lock_guard<std::mutex> hold(mutex_);
    // A waiter whose stop is raised is leaving: the lock passes it by.
    auto next = std::find_if(waiters_.begin(), waiters_.end(),
                             [](const Waiter* w) { return !w->stop || !w->stop->raised(); });
    if (next == waiters_.end()) {
        held_ = false;
        return;
    }
    Waiter* granted = *next;
    waiters_.erase(next);
    granted->granted = true;  // held_ stays true: the lock passes to `granted`
    granted->wake.notify_one();
}

void FifoLock::release_waiters(const LockStop* stop) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Waiter* waiter : waiters_)
        if (waiter->stop == stop) waiter->wake.notify_one();
}

FifoLock& PrinterLocks::get(const void* library, bool* created) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto& slot = locks_[library];
    if (created) *created = !slot;
    if (!slot) slot = std::make_unique<FifoLock>();
    return *slot;
}

}  // namespace ordergate
