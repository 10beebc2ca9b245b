// Waits behind a deadline the user is told of never end before it: a wait's
// time-out, a sleep between readiness looks, an HTTP exchange's deadline and
// its transfer time-out,
// each measured on the steady clock from its start. Each case is a lower
// bound; many run at once so that their ends fall at every phase of the
// clock's second (coarse timers round towards such boundaries, up to 5%
// early).
#include "core/notifier.h"
#include "net/http_exchange.h"
#include "support/coro_test.h"
#include "support/http_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Measured {
    milliseconds asked{};
    Clock::duration took{};
    bool finished = false;
    bool timed_out = false;  // ended by its limit, not otherwise
    bool handed_back = false;  // its start returned (the task waits on the event loop)
};

// 24 limits from 60 ms to about 1.5 s, none a round number.
std::vector<milliseconds> limits() {
    std::vector<milliseconds> out;
    for (int i = 0; i < 24; ++i) out.push_back(milliseconds(60 + 61 * i + (i % 7) * 3));
    return out;
}

QCoro::Task<> timed_wait(std::shared_ptr<Measured> m) {
    Notifier never_woken;
    const auto start = Clock::now();
    const bool woken = co_await never_woken.wait(m->asked);
    m->took = Clock::now() - start;
    m->timed_out = !woken;
    m->finished = true;
}

// A sleep has no other way to end than its length: it ended by it when it
// ended on the event loop, after its start had handed back (a sleep that
// blocked the thread, or ended at once, did not).
QCoro::Task<> timed_sleep(std::shared_ptr<Measured> m) {
    const auto start = Clock::now();
    co_await sleep_at_least(m->asked);
    m->took = Clock::now() - start;
    m->timed_out = m->handed_back;
    m->finished = true;
}

QCoro::Task<> timed_exchange(std::shared_ptr<Measured> m, QUrl url) {
    const auto start = Clock::now();
    const HttpAnswer answer = co_await http_get(url, m->asked);
    m->took = Clock::now() - start;
    m->timed_out = answer.timed_out();
    m->finished = true;
}

// The same with the request's transfer time-out (no byte moved for so
// long) in place of a deadline.
QCoro::Task<> timed_idle_exchange(std::shared_ptr<Measured> m, QUrl url) {
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m->asked.count()));
    const auto start = Clock::now();
    const HttpAnswer answer = co_await http_exchange(std::move(request), "GET", std::nullopt, std::nullopt);
    m->took = Clock::now() - start;
    m->timed_out = answer.timed_out();
    m->finished = true;
}

void expect_none_early(const std::vector<std::shared_ptr<Measured>> &all) {
    for (const auto &m : all) {
        ASSERT_TRUE(m->timed_out) << m->asked.count() << " ms";
        EXPECT_GE(m->took, m->asked) << "ended after "
                                     << std::chrono::duration_cast<std::chrono::microseconds>(m->took).count()
                                     << " us of " << m->asked.count() << " ms";
    }
}

template <typename Start>
void run_all(Start start) {
    std::vector<std::shared_ptr<Measured>> all;
    std::vector<QCoro::Task<>> tasks;
    for (const milliseconds limit : limits()) {
        auto m = std::make_shared<Measured>();
        m->asked = limit;
        all.push_back(m);
        tasks.push_back(start(m));
        m->handed_back = true;
    }
    ASSERT_TRUE(spin_until([&] {
        for (const auto &m : all)
            if (!m->finished) return false;
        return true;
    }, std::chrono::seconds(30)));
    expect_none_early(all);
}

}  // namespace

TEST(DeadlineTimers, AWaitsTimeoutNeverEndsItEarly) {
    run_all([](std::shared_ptr<Measured> m) { return timed_wait(std::move(m)); });
}

TEST(DeadlineTimers, ASleepLastsAtLeastItsLength) {
    run_all([](std::shared_ptr<Measured> m) { return timed_sleep(std::move(m)); });
}

TEST(DeadlineTimers, AnExchangesDeadlineNeverEndsItEarly) {
    HttpFixture silent;
    CannedResponse never;
    never.stall = true;
    silent.respond(never);
    const QUrl url = silent.url("/never");
    run_all([url](std::shared_ptr<Measured> m) { return timed_exchange(std::move(m), url); });
}

TEST(DeadlineTimers, AnExchangesTransferTimeOutNeverEndsItEarly) {
    HttpFixture silent;
    CannedResponse never;
    never.stall = true;
    silent.respond(never);
    const QUrl url = silent.url("/never");
    run_all([url](std::shared_ptr<Measured> m) { return timed_idle_exchange(std::move(m), url); });
}
