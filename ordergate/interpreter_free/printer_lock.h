// The printer lock: first come, first served, one lock per library object.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace ordergate {

// A lock granted strictly in the order in which it was asked for, so that
// no order waits for ever behind later ones. Unlocking hands the lock to the
// longest waiter and wakes that one alone: a queue of hundreds of waiting
// orders costs no more than a queue of one.
class FifoLock {
public:
    void lock();
    void unlock();

private:
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
    };
    std::mutex mutex_;
    bool held_ = false;
    std::deque<Waiter*> waiters_;
};

// One lock for each printer library object, made on first use and kept for
// the life of the process.
class PrinterLocks {
public:
    // `created` tells the caller that this key was new.
    FifoLock& get(const void* library, bool* created = nullptr);

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<FifoLock>> locks_;
};

}  // namespace ordergate
