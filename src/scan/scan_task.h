#pragma once
// The base of every scan that produces a list of removable items (the leftover
// scan, the cleaner scans). It fixes how a run starts and ends, how each examined
// item is reported to the host (calling the host's pump at a bounded rate so a
// window can repaint and take an "abort" click), how the host stops a run, and
// how progress and elapsed time are kept. Derived tasks supply the searching,
// the result lists and the deleting.
//
// A task never pumps window messages by itself: a window host sets Pump, a
// console or a test sets none (or one that records). The tick source is
// injectable so that a test can move the clock.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kestrel {

class TBasicScanTask;

// The host's notification for the current run. The result is ignored for item
// notifications; a task may use it to put a question to the host.
using TScanCallback = std::function<bool(TBasicScanTask& task)>;

// Minimum milliseconds between two message-queue pumps, shared by every task;
// hosts may change it at any time, also from inside a callback.
extern uint32_t ScanReportInterval;
constexpr uint32_t kDefaultScanReportInterval = 75;

class TBasicScanTask {
public:
    // owner: the owning window (may be null for a console or a test).
    explicit TBasicScanTask(HWND owner = nullptr);
    virtual ~TBasicScanTask();
    TBasicScanTask(const TBasicScanTask&) = delete;
    TBasicScanTask& operator=(const TBasicScanTask&) = delete;

    // Caption of the group or stage being scanned (set by derived tasks).
    std::wstring StageText;
    // Text of the item last reported through the router; points at the caller's
    // text and is valid during the callback only.
    const wchar_t* CurrentText = nullptr;
    std::wstring DetailText;
    // Why the callback is called; during a Delete run the per-item result.
    uint8_t Interaction = 0;
    bool Running = false;
    bool Cancelled = false;
    int32_t ItemCount = 0;
    int64_t FoundSize = 0;
    int64_t CleanedSize = 0;
    // Tick count at the start of a scan; after EndTask the elapsed milliseconds.
    uint32_t StartTick = 0;
    HWND OwnerHandle = nullptr;
    double StartTime = 0;          // local date-time as days since 30 December 1899
    int64_t ProgressTotal = 0;
    int64_t ProgressDone = 0;
    uint8_t GroupIndex = 255;      // 255 = none
    uint32_t ReportInterval = kDefaultScanReportInterval;
    bool DeleteMode = false;
    uint32_t LastReportTick = 0;
    TScanCallback Callback;

    virtual void Scan(TScanCallback callback);
    virtual void EndTask(const TScanCallback& callback);
    virtual void Delete(TScanCallback callback, int groupIndex);
    virtual int CheckedCount() { return 0; }
    virtual void CheckAll(bool value) {}
    virtual void ClearResult(int groupIndex);
    virtual void DoTimer() {}

    // Reports one examined item; returns whether the run was cancelled before
    // this call (a cancellation set inside the callback shows at the next call).
    bool ScanInterActRouter(const wchar_t* text, bool force);
    // Reports one deleted item with its result.
    bool DeleteInterActRouter(uint8_t itemResult, const wchar_t* text, bool force);

    void ResetState();
    void Abort() { Cancelled = true; }

    // Where ticks come from (default GetTickCount), and the host's pump, called
    // at most once per ReportInterval with the milliseconds to sleep first (a
    // window sets SleepAndPump of its thread; unset, nothing is pumped).
    std::function<uint32_t()> TickSource;
    std::function<void(uint32_t milliseconds)> Pump;

    bool TimerRunning() const { return timerId_ != 0; }

protected:
    uint32_t Ticks() const;
    // Lets the progress display reach its end in 15 smooth steps.
    void CatchUpProgress(const TScanCallback& callback);

private:
    void StartTimer();
    void StopTimer();
    static void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD);

    UINT_PTR timerId_ = 0;
};

// Releases the records of a list of owned raw records in list order, then
// empties the list.
template <typename List>
void FreeItemList(List& list) {
    for (auto* item : list) delete item;
    list.clear();
}

// Local date-time now as days since 30 December 1899 with the time as fraction.
double NowAsDays();

}  // namespace kestrel
