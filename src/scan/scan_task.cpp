#include "scan/scan_task.h"

#include <oleauto.h>

#include <cmath>
#include <map>


namespace kestrel {

uint32_t ScanReportInterval = kDefaultScanReportInterval;

namespace {
// Thread timers carry no pointer of their own: map the id to its task.
std::map<UINT_PTR, TBasicScanTask*>& Timers() {
    static std::map<UINT_PTR, TBasicScanTask*> timers;
    return timers;
}
}  // namespace

double NowAsDays() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    double days = 0;
    ::SystemTimeToVariantTime(&st, &days);
    return days;
}

TBasicScanTask::TBasicScanTask(HWND owner) : OwnerHandle(owner) {
    ResetState();
    StartTick = 0;
    StartTime = 0;
    Running = false;
    ReportInterval = ScanReportInterval;
}

TBasicScanTask::~TBasicScanTask() { StopTimer(); }

uint32_t TBasicScanTask::Ticks() const { return TickSource ? TickSource() : ::GetTickCount(); }

void TBasicScanTask::ResetState() {
    Cancelled = false;
    ItemCount = 0;
    FoundSize = 0;
    CleanedSize = 0;
    ProgressTotal = 0;
    ProgressDone = 0;
    LastReportTick = StartTick;
    CurrentText = nullptr;
    DeleteMode = false;
}

void TBasicScanTask::Scan(TScanCallback callback) {
    ResetState();
    Running = true;
    DetailText.clear();
    StartTick = LastReportTick = Ticks();
    StartTime = NowAsDays();
    Callback = std::move(callback);
    StartTimer();
}

void TBasicScanTask::EndTask(const TScanCallback& callback) {
    Running = false;
    StopTimer();
    CatchUpProgress(callback);
    StartTick = Ticks() - StartTick;   // modulo 2^32
}

void TBasicScanTask::Delete(TScanCallback callback, int /*groupIndex*/) {
    Running = true;
    Cancelled = false;
    DeleteMode = true;
    LastReportTick = Ticks();
    Callback = std::move(callback);
}

void TBasicScanTask::ClearResult(int /*groupIndex*/) { ResetState(); }

bool TBasicScanTask::ScanInterActRouter(const wchar_t* text, bool force) {
    const bool result = Cancelled;
    const uint32_t now = Ticks();
    ++ProgressDone;
    CurrentText = text;
    if (ReportInterval != ScanReportInterval) ReportInterval = ScanReportInterval;
    if (force || static_cast<uint32_t>(now - LastReportTick) >= ReportInterval) {
        // The two short sleeps give a window room to repaint; without a host
        // pump there is nothing to make room for.
        if (Pump) {
            Pump(1);
            ::Sleep(1);
        }
        LastReportTick = now;
    } else if (!DeleteMode) {
        return result;
    }
    if (Callback) Callback(*this);
    return result;
}

bool TBasicScanTask::DeleteInterActRouter(uint8_t itemResult, const wchar_t* text, bool force) {
    Interaction = itemResult;
    return ScanInterActRouter(text, force);
}

void TBasicScanTask::CatchUpProgress(const TScanCallback& callback) {
    try {
        int64_t shortfall = ProgressTotal - ProgressDone;
        // Nearest integer, ties to even.
        const int64_t step = static_cast<int64_t>(std::nearbyint(static_cast<double>(shortfall) / 15.0));
        if (step == 0) return;
        while (shortfall >= 0) {
            ::Sleep(1);
            shortfall -= step;
            if (callback) callback(*this);
            ProgressDone += step;
        }
    } catch (...) {
        // A failing progress display must not fail the finished run.
    }
}

void TBasicScanTask::StartTimer() {
    if (timerId_) return;
    timerId_ = ::SetTimer(nullptr, 0, 50, &TBasicScanTask::TimerProc);
    if (timerId_) Timers()[timerId_] = this;
}

void TBasicScanTask::StopTimer() {
    if (!timerId_) return;
    ::KillTimer(nullptr, timerId_);
    Timers().erase(timerId_);
    timerId_ = 0;
}

void CALLBACK TBasicScanTask::TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    auto it = Timers().find(id);
    if (it != Timers().end()) it->second->DoTimer();
}

}  // namespace kestrel
