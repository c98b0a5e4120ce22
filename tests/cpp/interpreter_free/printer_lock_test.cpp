// Units: ordergate/interpreter_free/printer_lock.cpp (FIFO hand-over, stops, lock table).
#include "ordergate/interpreter_free/printer_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using ordergate::FifoLock;
using ordergate::LockStop;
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

namespace {

// Starts a waiter for `lock` under `stop` and returns once it is queued
// (approximated by a short pause after it started); `results` gets its
// number and whether it got the lock, which it then gives back.
void queue_waiter(FifoLock& lock, LockStop* stop, int n, std::vector<std::pair<int, bool>>& results,
                  std::mutex& results_mutex, std::vector<std::thread>& threads) {
    std::atomic<bool> started{false};
    threads.emplace_back([&, stop, n] {
        started = true;
        const bool got = lock.lock(stop);
        {
            std::lock_guard<std::mutex> hold(results_mutex);
            results.emplace_back(n, got);
        }
        if (got) lock.unlock();
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

TEST(FifoLock, AStopReleasesItsWaitersAndPassesTheLockToTheOthers) {
    FifoLock lock;
    LockStop stopping, other;
    ASSERT_TRUE(lock.lock(&stopping));  // the holder finishes its work all the same
    std::vector<std::pair<int, bool>> results;
    std::mutex results_mutex;
    std::vector<std::thread> threads;
    LockStop* const stops[] = {&stopping, &other, &stopping, nullptr, &stopping};
    for (int n = 0; n < 5; ++n) queue_waiter(lock, stops[n], n, results, results_mutex, threads);
    stopping.raise();
    // The waiters under the raised stop leave while the lock is still held.
    for (int round = 0; round < 2000; ++round) {
        {
            std::lock_guard<std::mutex> hold(results_mutex);
            if (results.size() == 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> hold(results_mutex);
        ASSERT_EQ(results.size(), 3u);
        for (const auto& [n, got] : results) {
            EXPECT_FALSE(got) << n;
            EXPECT_EQ(stops[n], &stopping) << n;
        }
    }
    lock.unlock();
    for (auto& t : threads) t.join();
    // The others get it in the order they asked.
    using Results = std::vector<std::pair<int, bool>>;
    const Results expected{{1, true}, {3, true}};
    EXPECT_EQ(Results(results.begin() + 3, results.end()), expected);
}

TEST(FifoLock, NoWaitBeginsUnderARaisedStop) {
    FifoLock lock;
    LockStop stop;
    stop.raise();
    EXPECT_FALSE(lock.lock(&stop));  // not even a free lock is taken
    ASSERT_TRUE(lock.lock());        // and it is still free
    lock.unlock();
}
