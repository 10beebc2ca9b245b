// The actions' byte budget: turns in the order of asking, a request larger
// than the whole budget alone, shares that hold bytes before the others,
// no standstill when every holder waits for more, and the figure.
#include "core/byte_budget.h"
#include "core/limits.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Asks `share` to hold `bytes` and notes `name` once it does.
QCoro::Task<> ask(std::shared_ptr<BudgetShare> share, std::size_t bytes, std::vector<std::string> *granted,
                  std::string name) {
    co_await share->hold(bytes);
    granted->push_back(name);
}

struct Rig {
    explicit Rig(std::size_t limit) : budget(std::make_shared<ByteBudget>(limit)) {}
    std::shared_ptr<BudgetShare> share() { return std::make_shared<BudgetShare>(budget); }
    void ask(const std::shared_ptr<BudgetShare> &s, std::size_t bytes, const std::string &name) {
        tasks.push_back(::ask(s, bytes, &granted, name));
    }
    // Lets every hand-over that is due happen (each is a posted event).
    void settle() {
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    }
    std::shared_ptr<ByteBudget> budget;
    std::vector<std::string> granted;
    std::vector<QCoro::Task<>> tasks;
};

using Names = std::vector<std::string>;

}  // namespace

TEST(ByteBudget, TurnsInTheOrderOfAskingAndNobodyPassesAWaitingRequest) {
    Rig r(100);
    auto a = r.share(), b = r.share(), c = r.share();
    r.ask(a, 60, "a");
    r.ask(b, 60, "b");
    r.ask(c, 10, "c");  // would fit, but waits behind b
    r.settle();
    EXPECT_EQ(r.granted, Names{"a"});
    EXPECT_EQ(r.budget->waiting(), 2u);
    a->release();
    r.settle();
    EXPECT_EQ(r.granted, (Names{"a", "b", "c"}));
    EXPECT_EQ(r.budget->held(), 70u);
    b->shrink_to(20);
    EXPECT_EQ(r.budget->held(), 30u);
    b->release();
    c->release();
    EXPECT_EQ(r.budget->held(), 0u);
    EXPECT_EQ(r.budget->peak(), 70u);
}

TEST(ByteBudget, ARequestLargerThanTheWholeBudgetGoesAlone) {
    Rig r(100);
    auto a = r.share(), x = r.share(), y = r.share();
    r.ask(a, 30, "a");
    r.ask(x, 500, "x");
    r.ask(y, 1, "y");
    r.settle();
    EXPECT_EQ(r.granted, Names{"a"});
    a->release();
    r.settle();
    EXPECT_EQ(r.granted, (Names{"a", "x"}));
    EXPECT_EQ(r.budget->held(), 500u);
    x->release();
    r.settle();
    EXPECT_EQ(r.granted, (Names{"a", "x", "y"}));
}

// Shares that hold bytes and ask for more go before those that hold none;
// when every holder waits for more, the first goes on beyond the budget.
TEST(ByteBudget, HoldersGoFirstAndAllHoldersWaitingNeverStandsStill) {
    Rig r(100);
    auto a = r.share(), b = r.share(), fresh = r.share();
    r.ask(a, 50, "a");
    r.ask(b, 40, "b");
    r.ask(fresh, 20, "fresh");
    r.ask(a, 70, "a more");  // b still runs: a waits, ahead of `fresh`
    r.settle();
    EXPECT_EQ(r.granted, (Names{"a", "b"}));
    r.ask(b, 60, "b more");  // now every holder waits
    r.settle();
    EXPECT_EQ(r.granted, (Names{"a", "b", "a more"}));
    EXPECT_EQ(r.budget->held(), 110u);
    a->release();
    r.settle();
    EXPECT_EQ(r.granted, (Names{"a", "b", "a more", "b more", "fresh"}));
    EXPECT_EQ(r.budget->held(), 80u);
    EXPECT_EQ(r.budget->peak(), 110u);
}

TEST(ByteBudget, TheFigureIsHalfAGigabyteAtMostOrTheSetting) {
    qunsetenv("KESTRUM_ACTION_BUDGET_BYTES");
    const std::size_t standard = Limits::from_environment().action_budget;
    EXPECT_EQ(standard, Limits{}.action_budget);
    EXPECT_LE(standard, std::size_t(512) << 20);
    EXPECT_GT(standard, 0u);
    qputenv("KESTRUM_ACTION_BUDGET_BYTES", "12345");
    EXPECT_EQ(Limits::from_environment().action_budget, 12345u);
    for (const char *bad : {"0", "-5", "12x", ""}) {
        qputenv("KESTRUM_ACTION_BUDGET_BYTES", bad);
        EXPECT_EQ(Limits::from_environment().action_budget, standard) << bad;
    }
    qunsetenv("KESTRUM_ACTION_BUDGET_BYTES");
}

// Bytes charged before a share asks (a command's arguments) count in what
// the budget holds, but give the share no turn ahead of others: shares
// holding only charged bytes wait as newcomers, in the order they asked,
// and the budget never takes them for holders that are all stuck.
TEST(ByteBudget, ChargedBytesCountButGiveNoPlaceAmongTheHolders) {
    auto budget = std::make_shared<ByteBudget>(100);
    BudgetShare first(budget), second(budget), third(budget);
    first.charge(5);
    second.charge(5);
    third.charge(5);
    EXPECT_EQ(budget->held(), 15u);
    std::vector<int> order;
    auto ask = [&](BudgetShare &share, std::size_t bytes, int id) -> QCoro::Task<> {
        co_await share.hold(bytes);
        order.push_back(id);
    };
    // The first fits; the second and third must wait for it: were they
    // holders, all of them waiting would let the second go beyond.
    run_task(ask(first, 80, 1));
    auto second_waits = ask(second, 80, 2);
    auto third_waits = ask(third, 80, 3);
    spin_until([]() { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_LE(budget->peak(), 100u);
    first.release();
    ASSERT_TRUE(spin_until([&]() { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    second.release();
    ASSERT_TRUE(spin_until([&]() { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_LE(budget->peak(), 100u);
    // try_grow: room at once when it fits and nobody waits, else none.
    EXPECT_FALSE(second.try_grow(30));
    EXPECT_TRUE(second.try_grow(10));
    EXPECT_EQ(second.bytes(), 10u);
}

// What is kept as it streams never waits: it takes room only when the room
// is there, and only its small first piece may pass a request that waits.
TEST(ByteBudget, TryGrowTakesOnlyRoomThatIsThere) {
    auto budget = std::make_shared<ByteBudget>(100);
    BudgetShare holding(budget), waiting(budget), streaming(budget);
    bool granted = false;
    // Named: a coroutine's lambda must outlive it.
    auto ask = [](BudgetShare &share, std::size_t bytes, bool *done) -> QCoro::Task<> {
        co_await share.hold(bytes);
        if (done) *done = true;
    };
    run_task(ask(holding, 90, nullptr));
    auto wait = ask(waiting, 50, &granted);
    EXPECT_EQ(budget->waiting(), 1u);
    EXPECT_FALSE(streaming.try_grow(5));       // a request waits ahead of it
    EXPECT_TRUE(streaming.try_grow(5, true));  // a first piece that fits
    EXPECT_FALSE(streaming.try_grow(10, true));  // beyond the budget: never
    EXPECT_EQ(budget->held(), 95u);
    holding.release();
    streaming.release();
    ASSERT_TRUE(spin_until([&]() { return granted; }));
    EXPECT_LE(budget->peak(), 100u);
}
