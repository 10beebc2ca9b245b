/*
 * Tests an awaitable mutex. Awaiting lock() yields a guard, and try_lock() yields a guard that
 * tests false while the mutex is held. Waiters must get the lock in the order they arrived, and
 * passing it through thousands of queued waiters must finish.
 */
#include "core/async_mutex.h"
#include "support/coro_test.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {
QCoro::Task<> hold(AsyncMutex &m, std::vector<int> &order, int id, std::chrono::milliseconds t) {
    auto g = co_await m.lock();
    order.push_back(id);
    co_await QCoro::sleepFor(t);
}
}  // namespace

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
    AsyncMutex m;
    std::vector<int> order;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 20; ++i) tasks.push_back(hold(m, order, i, 1ms));
    ASSERT_TRUE(spin_until([&] { return order.size() == 20 && !m.is_locked(); }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfter) {
    AsyncMutex m;
    {
        auto g = m.try_lock();
        ASSERT_TRUE(g);
        EXPECT_FALSE(m.try_lock());
    }
    EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, ALongChainOfHandOversDoesNotRecurse) {
    AsyncMutex m;
    std::vector<int> order;
    std::vector<QCoro::Task<>> tasks;
    auto first = m.try_lock();
    for (int i = 0; i < 5000; ++i) tasks.push_back(hold(m, order, i, 0ms));
    // Releasing the only holder starts a hand-over through all 5000 queued waiters. Each one
    // releases after a zero-length sleep.
    first->release();
    ASSERT_TRUE(spin_until([&] { return order.size() == 5000; }, 30s));
}
