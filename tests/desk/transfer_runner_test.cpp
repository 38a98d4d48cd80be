// A library call run while the window stays painted: the window thread keeps handling its events
// during the call, the bar follows the percent the library can tell, the call's result or error comes
// back, and a stop is asked for until the call has returned.
#include "transfer_runner.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Waits, bounded, on the call's thread for a condition the window thread makes true.
template <typename F>
bool WaitFor(F&& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Asks the transfer to stop, once, from the window thread as soon as its call has started.
class StopOnceStarted {
  public:
    StopOnceStarted(desk::Transfer& transfer, const std::atomic<bool>& started) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this, &transfer, &started] {
            if (!started) return;
            transfer.stop();
            timer_.stop();
        });
        timer_.start();
    }

  private:
    QTimer timer_;
};

TEST(RunWhilePainting, BarFollowsThePercentTheLibraryCanTell) {
    QProgressBar bar;
    bar.setRange(0, 200);  // the percent is laid over the bar's own range
    bar.show();
    std::atomic<int> percent{-1}, shown{-1}, ticks{0};
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
        shown = bar.value();
        ++ticks;
    });
    look.start();
    bool waited = true;
    const int32_t result = desk::RunWhilePainting(
        [&]() -> int32_t {
            percent = 40;
            waited = waited && WaitFor([&] { return shown.load() == 80; });
            // A percent the library cannot mean mid-way (100 and more, or below 0) leaves the bar.
            for (int unknown : {250, 100, -1}) {
                percent = unknown;
                const int from = ticks.load();
                waited = waited && WaitFor([&] { return ticks.load() >= from + 5; });
            }
            return 7;
        },
        [&] { return percent.load(); }, &bar, 1);
    look.stop();
    EXPECT_TRUE(waited) << "the window thread handled no events while the call ran";
    EXPECT_EQ(result, 7);
    EXPECT_EQ(bar.value(), 80);
}

TEST(RunWhilePainting, ErrorOfTheCallComesBack) {
    EXPECT_THROW(desk::RunWhilePainting(
                     []() -> int32_t { throw std::runtime_error("the link library failed"); }, {}, nullptr),
                 std::runtime_error);
    EXPECT_EQ(desk::RunWhilePainting([] { return 3; }, [] { return 50; }, nullptr), 3);
}

// The text-frame family forgets a stop that falls between two of its transfers, so one request can be
// lost: the stop is asked again until the call has returned, and no more once it has.
TEST(RunWhilePainting, AStopIsAskedAgainUntilTheCallReturns) {
    std::atomic<int> stops{0};
    std::atomic<bool> started{false};
    desk::Transfer transfer(nullptr, {}, [&] { ++stops; });
    StopOnceStarted ask(transfer, started);
    bool waited = true;
    const int32_t result = transfer.run(
        [&]() -> int32_t {
            started = true;
            waited = WaitFor([&] { return stops.load() >= 3; });
            return 1;
        },
        {}, nullptr);
    EXPECT_TRUE(waited) << "the stop was asked once only";
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(transfer.stopped());
    const int after = stops.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(stops.load(), after) << "a stop asked after the call had returned";
}

// A stop before the call or after run() has returned changes nothing: the next call is not taken
// for stopped, and a stop during it still reaches the library.
TEST(Transfer, AStopWithNothingRunningChangesNothing) {
    std::atomic<int> stops{0};
    desk::Transfer transfer(nullptr, {}, [&] { ++stops; });
    transfer.stop();
    EXPECT_FALSE(transfer.stopped());
    EXPECT_EQ(transfer.run([] { return 0; }, {}, nullptr), 0);
    EXPECT_FALSE(transfer.stopped());
    transfer.stop();
    EXPECT_FALSE(transfer.stopped());
    EXPECT_EQ(stops.load(), 0);

    std::atomic<bool> started{false};
    StopOnceStarted ask(transfer, started);
    bool reached = false;
    transfer.run(
        [&]() -> int32_t {
            started = true;
            reached = WaitFor([&] { return stops.load() > 0; });
            return 1;
        },
        {}, nullptr);
    EXPECT_TRUE(reached) << "the stop during the call did not reach the library";
    EXPECT_TRUE(transfer.stopped());
}

// The byte-frame family's stop request holds the asking thread for half a second.  One in hand when
// the call returns is waited for with the window thread still handling its events (painting, timers),
// not frozen in a join.
TEST(RunWhilePainting, TheWindowThreadHandlesEventsWhileTheLastStopRequestEnds) {
    std::atomic<int> ticks{0}, requests{0};
    std::atomic<bool> call_returned{false}, handled_meanwhile{false};
    desk::Transfer transfer(nullptr, {}, [&] {
        if (++requests > 1) return;
        // The request in hand when the call returns ends only once the window thread has handled
        // events since.
        WaitFor([&] { return call_returned.load(); });
        const int from = ticks.load();
        handled_meanwhile = WaitFor([&] { return ticks.load() >= from + 3; });
    });
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        if (requests.load() == 0 && desk::Transfer::current() == &transfer) transfer.stop();
    });
    tick.start();
    transfer.run(
        [&]() -> int32_t {
            WaitFor([&] { return requests.load() > 0; });
            call_returned = true;
            return 1;
        },
        {}, nullptr);
    EXPECT_TRUE(handled_meanwhile) << "the window thread was held while the stop request ended";
    EXPECT_EQ(requests.load(), 1) << "a request after the call had returned";
}

}  // namespace
