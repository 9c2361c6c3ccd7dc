/*
 * Exercises the life cycle of a scan task: a run starts with Scan or Delete, takes one router call
 * per item and ends with EndTask. Most tests replace the task's clock and pump with a hand-moved
 * counter and a tally, so the throttling can be checked without waiting. The last two use the real
 * clock and the thread's message queue to pin down what happens with and without a pump. The
 * report interval is global state, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/helpers.h"
#include "scan/scan_task.h"

using namespace kestrel;

namespace {

// A task whose clock the test moves, counting pumps and callbacks.
struct ClockedTask : TBasicScanTask {
    // Starts above zero, so elapsed times are differences from 1000 rather than the raw clock
    // value.
    uint32_t clock = 1000;
    int pumps = 0;
    int callbacks = 0;
    // Both lambdas hold this, so a copied task would still read the clock and bump the counter of
    // the original.
    ClockedTask() {
        TickSource = [this] { return clock; };
        Pump = [this](uint32_t) { ++pumps; };
    }
    // The returned callback points at this task and must not outlive it. Returning false leaves
    // Cancelled alone.
    TScanCallback Counter() {
        return [this](TBasicScanTask&) { ++callbacks; return false; };
    }
};

// Restores the global interval on scope exit, so a failed assertion or an exception cannot leak a
// changed rate into later tests.
struct RestoreInterval {
    ~RestoreInterval() { ScanReportInterval = kDefaultScanReportInterval; }
};

}  // namespace

TEST(ScanTask, ScanRunPumpsAndNotifiesOncePerInterval) {
    ClockedTask task;
    task.Scan(task.Counter());
    EXPECT_TRUE(task.Running);
    EXPECT_TRUE(task.TimerRunning());
    // 10,000 items spread over 200 ms with the 75 ms interval.
    for (int i = 0; i < 10000; ++i) {
        // Integer division gives 50 items per millisecond: item 0 is at 1000 and item 9999 at
        // 1199.
        task.clock = 1000 + static_cast<uint32_t>(i * 200 / 10000);
        task.ScanInterActRouter(L"item", false);
    }
    // Reports 75 ms apart fit twice into 199 ms, at 75 and 150. The upper bound leaves some slack
    // but still fails if pumping follows the item count.
    EXPECT_GE(task.pumps, 2);
    EXPECT_LE(task.pumps, 4);
    EXPECT_EQ(task.callbacks, task.pumps);
    // Silent calls count too: progress advances on every item, not only on the reported ones.
    EXPECT_EQ(task.ProgressDone, 10000);
    EXPECT_STREQ(task.CurrentText, L"item");
}

TEST(ScanTask, DeleteRunNotifiesEveryItemButPumpsAtTheRate) {
    ClockedTask task;
    task.Delete(task.Counter(), -1);
    EXPECT_TRUE(task.DeleteMode);
    for (int i = 0; i < 10000; ++i) {
        task.clock = 1000 + static_cast<uint32_t>(i * 200 / 10000);
        task.DeleteInterActRouter(3, L"gone", false);
    }
    // The same 200 ms spread as in the scan test, yet the callback hears of every item; only
    // pumping stays throttled.
    EXPECT_EQ(task.callbacks, 10000);
    EXPECT_LE(task.pumps, 4);
    EXPECT_EQ(task.Interaction, 3);
}

TEST(ScanTask, ForceNotifiesAtOnce) {
    ClockedTask task;
    task.Scan(task.Counter());
    task.ScanInterActRouter(L"a", true);
    task.ScanInterActRouter(L"b", true);
    EXPECT_EQ(task.callbacks, 2);
    EXPECT_EQ(task.pumps, 2);
    task.ScanInterActRouter(L"c", false);   // same tick, not forced: silent
    EXPECT_EQ(task.callbacks, 2);
}

TEST(ScanTask, CancelInsideCallbackShowsAtTheNextCall) {
    ClockedTask task;
    task.Scan([&](TBasicScanTask& t) { t.Cancelled = true; return false; });
    // The call whose callback sets Cancelled still returns false, so a caller sees the request one
    // item later.
    EXPECT_FALSE(task.ScanInterActRouter(L"first", true));
    EXPECT_TRUE(task.ScanInterActRouter(L"second", true));
    // Delete clears the flag; Abort sets it.
    task.Delete(nullptr, -1);
    EXPECT_FALSE(task.Cancelled);
    task.Abort();
    EXPECT_TRUE(task.ScanInterActRouter(L"third", false));
}

TEST(ScanTask, IntervalChangesTakeEffectAtTheNextCall) {
    RestoreInterval restore;
    ClockedTask task;
    task.Scan(task.Counter());
    task.clock += 20;
    task.ScanInterActRouter(L"x", false);
    EXPECT_EQ(task.callbacks, 0);            // 20 ms < 75 ms
    ScanReportInterval = 15;
    task.clock += 1;
    task.ScanInterActRouter(L"y", false);    // 21 ms >= 15 ms
    // The task keeps its own copy of the interval, refreshed from the global during a router call.
    EXPECT_EQ(task.ReportInterval, 15u);
    EXPECT_EQ(task.callbacks, 1);
}

TEST(ScanTask, TickWrapAroundIsHarmless) {
    ClockedTask task;
    task.clock = 0xFFFFFFF0u;
    task.Scan(task.Counter());
    task.clock = 0x00000060u;                // 0x70 = 112 ms later, across the wrap
    task.ScanInterActRouter(L"x", false);
    EXPECT_EQ(task.callbacks, 1);
    task.EndTask(nullptr);
    // EndTask turns StartTick from a start time into a duration. Unsigned subtraction keeps it
    // right across the wrap: 0x60 - 0xFFFFFFF0 = 0x70.
    EXPECT_EQ(task.StartTick, 0x70u);
}

TEST(ScanTask, EndTaskCatchesUpProgress) {
    struct Case { int64_t total, done; int callbacks; int64_t doneAfter; };
    // Progress may end past the total: 1000 takes 15 callbacks averaging 67 and stops at 1005,
    // while 15 takes 16 and stops at 16. A remainder of 7 is too small for any callback and stays
    // at 0.
    for (const auto& c : {Case{1000, 0, 15, 1005}, Case{0, 500, 0, 500}, Case{10, 10, 0, 10}, Case{7, 0, 0, 0},
                          Case{15, 0, 16, 16}}) {
        ClockedTask task;
        // No callback during the run, so the count below comes from EndTask alone.
        task.Scan(nullptr);
        task.ProgressTotal = c.total;
        task.ProgressDone = c.done;
        task.clock += 250;
        task.EndTask(task.Counter());
        EXPECT_EQ(task.callbacks, c.callbacks) << c.total << "/" << c.done;
        EXPECT_EQ(task.ProgressDone, c.doneAfter) << c.total << "/" << c.done;
        EXPECT_FALSE(task.Running);
        EXPECT_FALSE(task.TimerRunning());
        EXPECT_EQ(task.StartTick, 250u);      // elapsed milliseconds
    }
}

TEST(ScanTask, ExceptionInCatchUpIsSwallowedButNotInTheRouter) {
    ClockedTask task;
    auto thrower = [](TBasicScanTask&) -> bool { throw 42; };
    task.Scan(thrower);
    EXPECT_THROW(task.ScanInterActRouter(L"x", true), int);
    // Gives EndTask catching up to do; with a total of 0 the thrower would not be called and the
    // check would prove nothing.
    task.ProgressTotal = 1000;
    EXPECT_NO_THROW(task.EndTask(thrower));
}

TEST(ScanTask, ResetAndClearKeepCountersConsistent) {
    ClockedTask task;
    task.Scan(nullptr);
    task.ItemCount = 5;
    task.FoundSize = 500;
    task.ScanInterActRouter(L"x", false);
    task.ClearResult(-1);
    EXPECT_EQ(task.ItemCount, 0);
    EXPECT_EQ(task.FoundSize, 0);
    EXPECT_EQ(task.ProgressDone, 0);
    EXPECT_EQ(task.CurrentText, nullptr);
    // Delete keeps the counters.
    task.FoundSize = 9;
    task.Delete(nullptr, -1);
    EXPECT_EQ(task.FoundSize, 9);
}

TEST(ScanTask, WithoutAHostPumpTheRouterLeavesTheQueueAlone) {
    TBasicScanTask task;                      // real clock, no Pump: a console or a test host
    int callbacks = 0;
    task.Scan([&](TBasicScanTask&) { ++callbacks; return false; });
    constexpr UINT kProbe = WM_APP + 12;
    ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), kProbe, 5, 0));
    for (int i = 0; i < 3; ++i) task.ScanInterActRouter(L"item", true);
    EXPECT_EQ(callbacks, 3);                  // the host still hears of every forced report
    MSG msg{};
    // The filter admits only the probe message, so others in the queue cannot satisfy the check.
    EXPECT_TRUE(::PeekMessageW(&msg, nullptr, kProbe, kProbe, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 5u);
    task.EndTask(nullptr);
}

TEST(ScanTask, AWindowHostsPumpDispatchesTimerAndLeavesQuitToTheMainLoop) {
    bool timerFired = false;
    struct Probe : TBasicScanTask {
        bool* fired;
        void DoTimer() override { *fired = true; }
    } probe;
    // Set before Scan starts the timer, because DoTimer writes through this pointer.
    probe.fired = &timerFired;
    probe.Pump = [](uint32_t ms) { SleepAndPump(nullptr, ms); };   // what a window sets
    probe.Scan(nullptr);
    ::PostQuitMessage(0);
    // Bounds the wait to two seconds, so a timer that never arrives fails the test instead of
    // hanging it.
    DWORD until = ::GetTickCount() + 2000;
    while (!timerFired && ::GetTickCount() < until) probe.ScanInterActRouter(L"tick", true);
    EXPECT_TRUE(timerFired);                  // the 50 ms timer reached DoTimer through the pump
    // The pump never acts on a quit request; it stays for the main loop.
    MSG msg;
    EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    probe.EndTask(nullptr);
}
