// Units: ordergate/interpreter_free/printer_lock.cpp (FIFO hand-over, lock table).
#include "ordergate/interpreter_free/printer_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using ordergate::FifoLock;
using ordergate::PrinterLocks;

TEST(FifoLock, GrantsInTheOrderAsked) {
    FifoLock lock;
    // The main thread keeps the lock while the waiters start, so all eight are queued before the
    // first can enter. Without this, each waiter could take and release the lock before the next
    // one started, and the order would come out right even for a lock that keeps no queue.
    lock.lock();
    std::vector<int> order;
    std::vector<std::thread> waiters;
    std::atomic<int> queued{0};
    for (int i = 0; i < 8; ++i) {
        // Start each waiter only once the previous one has taken its ticket
        // (approximated by a short pause after it started).
        waiters.emplace_back([&, i] {
            // Counted before lock(), because a waiter blocked in there could not report itself.
            // The count only shows that the thread is about to ask.
            ++queued;
            lock.lock();
            // The vector has no guard but the lock under test; the main thread reads it only after
            // the joins.
            order.push_back(i);
            lock.unlock();
        });
        while (queued.load() != i + 1) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lock.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FifoLock, ExcludesConcurrentHolders) {
    FifoLock lock;
    int inside = 0, most = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.lock();
                most = std::max(most, ++inside);
                --inside;
                lock.unlock();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(most, 1);
}

TEST(PrinterLocks, OneLockPerLibrary) {
    PrinterLocks locks;
    int a = 0, b = 0;
    bool created = false;
    FifoLock& first = locks.get(&a, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(&locks.get(&a, &created), &first);
    // The flag still held true from the first call, so this passes only if get() also writes it
    // when the lock already exists.
    EXPECT_FALSE(created);
    EXPECT_NE(&locks.get(&b), &first);
}
