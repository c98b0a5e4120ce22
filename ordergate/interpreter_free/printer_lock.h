// The printer lock: first come, first served, one lock per library object;
// a waiter gives up when the stop it waits under is raised.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace ordergate {

class FifoLock;

// A stop that the waiters of printer locks give up at: once raised it stays
// raised, every waiter under it leaves its queue at once and no later wait
// under it begins. Each server has one; a wait under none never gives up.
class LockStop {
public:
    void raise();
    bool raised() const { return raised_.load(); }

private:
    friend class FifoLock;
    void watch(FifoLock* lock);

    std::atomic<bool> raised_{false};
    std::mutex mutex_;
    std::unordered_set<FifoLock*> watched_;  // locks that had a waiter under this stop
};

// A lock granted strictly in the order in which it was asked for, so that
// no order waits for ever behind later ones. Unlocking hands the lock to the
// longest waiter that still waits and wakes that one alone: a queue of
// hundreds of waiting orders costs no more than a queue of one.
class FifoLock {
public:
    // Waits for the lock; false, without it, when `stop` is raised first
    // (or already is).
    bool lock(LockStop* stop = nullptr);
    void unlock();

private:
    friend class LockStop;
    struct Waiter {
        std::condition_variable wake;
        LockStop* stop;
        bool granted = false;
    };
    // Wakes the waiters under `stop`, which then leave the queue.
    void release_waiters(const LockStop* stop);

    std::mutex mutex_;
    bool held_ = false;
    std::deque<Waiter*> waiters_;
};

// One lock for each printer library (a loaded file, or a library object),
// made on first use and kept for the life of the process.
class PrinterLocks {
public:
    // `created` tells the caller that this key was new.
    FifoLock& get(const void* library, bool* created = nullptr);

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<FifoLock>> locks_;
};

}  // namespace ordergate
