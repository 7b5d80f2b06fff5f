/*
 * Holds the process-wide record sink and service probe. Also decides whether a registered service
 * command line needs quoting. ServiceLoop links the control handler thread to the worker. Control
 * records stop, device and user controls under m_mutex and wakes the worker through m_cv. Run
 * reports Running, reconnects and ticks until stop is told, then ends the work and calls
 * ReportStopped. m_reportMutex keeps Running, StopPending and Stopped in that order, and WaitEnded
 * lets other threads wait for Stopped.
 */
#include "fwservice.h"

#include <chrono>

namespace fw {

namespace {
RecordSink g_recordSink;
std::function<bool(const wchar_t*)> g_serviceProbe;
}  // namespace

// A probe set for the process replaces the system query.
bool ServiceRunning(const wchar_t* pszName) { return g_serviceProbe ? g_serviceProbe(pszName) : SystemServiceRunning(pszName); }

void SetServiceRunningProbe(std::function<bool(const wchar_t*)> probe) { g_serviceProbe = std::move(probe); }

void SetRecordSink(RecordSink sink) { g_recordSink = std::move(sink); }

bool SendToRecordSink(int nPriority, const std::wstring& text)
{
    // False without a sink, so callers fall back to their own output.
    if (!g_recordSink) return false;
    g_recordSink(nPriority, text);
    return true;
}

ServiceCommandLine QuoteServiceCommandLine(const std::wstring& registered, const std::wstring& modulePath)
{
    ServiceCommandLine result;
    // A line that is already quoted keeps the default result.
    if (!registered.empty() && registered.front() == L'"') return result;
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    const size_t n = modulePath.size();
    bool bOurs = n > 0 && registered.size() >= n;
    // Comparison is case-insensitive for ASCII letters only. For example, module C:\My
    // Apps\DORV.exe matches registered c:\my apps\dorv.exe -service.
    for (size_t i = 0; bOurs && i < n; ++i) bOurs = lower(registered[i]) == lower(modulePath[i]);
    // The path must end there: DORV.exe.old is another program.
    if (bOurs && registered.size() > n) bOurs = registered[n] == L' ' || registered[n] == L'\t';
    if (!bOurs) {
        result.verdict = ServiceCommandLine::Verdict::Foreign;
        return result;
    }
    // A path without blanks needs no quotes, so the default result is kept.
    if (modulePath.find_first_of(L" \t") == std::wstring::npos) return result;
    result.verdict = ServiceCommandLine::Verdict::Quote;
    // The example becomes "C:\My Apps\DORV.exe" -service, with the registered arguments kept as
    // they were.
    result.text = L'"' + modulePath + L'"' + registered.substr(n);
    return result;
}

ServiceLoop::ServiceLoop(std::function<void(State)> report) : m_report(std::move(report)) {}

void ServiceLoop::Report(State state)
{
    // Told first: whoever waits for Stopped finds the manager told too.
    if (m_report) m_report(state);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
    }
    m_cv.notify_all();
}

DWORD ServiceLoop::Control(DWORD dwControl, DWORD dwEventType, const void* pvEventData)
{
    if (dwControl >= kServiceControlUserFirst && dwControl <= kServiceControlUserLast) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // User controls are queued in arrival order and acknowledged at once; the worker acts
            // on them.
            m_userControls.push_back(dwControl);
        }
        m_cv.notify_all();
        return 0;
    }
    switch (dwControl) {
    case kServiceControlStop:
    case kServiceControlShutdown:
    case kServiceControlPreshutdown: {
        bool bFirst = false;
        {
            // Held across the flag and the report, so Run's Running cannot slip in after
            // StopPending.
            std::lock_guard<std::mutex> reporting(m_reportMutex);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Only the first stop, shutdown or preshutdown request reports StopPending.
                bFirst = !m_bStop;
                m_bStop = true;
            }
            if (bFirst) Report(State::StopPending);
        }
        if (bFirst) {
            // Only now may the worker say Stopped.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Set only after StopPending is reported. The worker exits on this flag, and
                // ReportStopped waits for it.
                m_bStopTold = true;
            }
            m_cv.notify_all();
        }
        return 0;
    }
    case kServiceControlInterrogate: return 0;
    case kServiceControlDeviceEvent: {
        // Only these two carry a record; the queries are granted unread.
        const auto* pHdr = static_cast<const DEV_BROADCAST_HDR*>(pvEventData);
        if ((dwEventType == DBT_DEVICEARRIVAL || dwEventType == DBT_DEVICEREMOVECOMPLETE) && pHdr &&
            pHdr->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Several broadcasts before the worker wakes merge into a single reconnect.
                m_bDevices = true;
            }
            m_cv.notify_all();
        }
        return 0;
    }
    // Every other control is refused.
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void ServiceLoop::Run(ServiceWork& work)
{
    using Clock = std::chrono::steady_clock;
    bool bStopFirst = false;
    {
        // Running is told before a StopPending, or not at all.
        std::lock_guard<std::mutex> reporting(m_reportMutex);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bStopFirst = m_bStop;
        }
        if (!bStopFirst) Report(State::Running);
    }
    // Stopped before it ran: nothing to start.
    if (bStopFirst) {
        work.End();
        ReportStopped();
        return;
    }
    // Reconnect reports whether a tick is needed.
    bool bTicking = work.Reconnect();
    Clock::time_point next = Clock::now();
    std::vector<DWORD> userControls;
    for (;;) {
        bool bDevices = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            auto woken = [this] { return m_bStopTold || m_bDevices || !m_userControls.empty(); };
            // A camera that is open needs a tick; nothing else wakes the worker.
            if (bTicking) {
                // With ticks due, the worker sleeps until the next one, or wakes earlier for an
                // event.
                m_cv.wait_until(lock, next, woken);
            } else {
                m_cv.wait(lock, woken);
            }
            ++m_nWakes;
            // A stop wins over pending user controls and device changes.
            if (m_bStopTold) break;
            userControls.swap(m_userControls);
        }
        // Acted out here, between ticks, then told as the system tells it.
        for (DWORD dwControl : userControls) {
            const DWORD dwEvent = work.UserControl(dwControl);
            if (dwEvent == 0) continue;
            DEV_BROADCAST_HDR hdr{};
            hdr.dbch_size = sizeof(hdr);
            hdr.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            // A user control's event is fed back as a device event, so it takes the same reconnect
            // path as a real broadcast.
            Control(kServiceControlDeviceEvent, dwEvent, &hdr);
        }
        userControls.clear();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bDevices = m_bDevices;
            m_bDevices = false;
        }
        if (bDevices) {
            bTicking = work.Reconnect();
            // After a reconnect, the next tick is due at once.
            next = Clock::now();
            continue;
        }
        // A wake before the tick is due only loops again.
        if (!bTicking || Clock::now() < next) continue;
        bTicking = work.Tick();
        // The next tick is measured from the end of this one.
        next = Clock::now() + std::chrono::milliseconds(work.MsToNextTick());
    }
    work.End();
    ReportStopped();
}

void ServiceLoop::ReportStopped()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits until StopPending is told, so Stopped never comes first; on Run's stop path the
        // flag is already set.
        m_cv.wait(lock, [this] { return m_bStopTold; });
    }
    std::lock_guard<std::mutex> reporting(m_reportMutex);
    Report(State::Stopped);
}

bool ServiceLoop::WaitEnded(DWORD nMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ended = [this] { return m_state == State::Stopped; };
    if (nMs == INFINITE) {
        m_cv.wait(lock, ended);
        return true;
    }
    // False when the time runs out before Stopped.
    return m_cv.wait_for(lock, std::chrono::milliseconds(nMs), ended);
}

ServiceLoop::State ServiceLoop::Current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

unsigned ServiceLoop::Wakes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nWakes;
}

}  // namespace fw
