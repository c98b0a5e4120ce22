#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace ordergate {

// A lock granted strictly in the order in which it was asked for (a ticket
// lock), so that no order waits for ever behind later ones.
class FifoLock {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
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
