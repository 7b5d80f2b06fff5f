// The program as a Windows service: the control handler's states and the
// worker's loop (fwservice.cpp, on every system, so that tests drive them),
// the host that binds them to the Service Control Manager and the Event Log
// (fwservice_win32.cpp), and where the run's record goes meanwhile.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "windefs.h"

namespace fw {

// Control codes of the Service Control Manager (HandlerEx), by value.
inline constexpr DWORD kServiceControlStop = 1;
inline constexpr DWORD kServiceControlInterrogate = 4;
inline constexpr DWORD kServiceControlShutdown = 5;
inline constexpr DWORD kServiceControlDeviceEvent = 11;
inline constexpr DWORD kServiceControlPreshutdown = 15;
// Codes 128 to 255 are the service's own.
inline constexpr DWORD kServiceControlUserFirst = 128;
inline constexpr DWORD kServiceControlUserLast = 255;
// The simulated machine's camera plugged in or pulled out: the control a
// service run with --simulate answers, for tests of the installed service.
inline constexpr DWORD kServiceControlSimulatedToggle = 128;

// What the worker does; called on the worker's thread only.
class ServiceWork {
public:
    virtual ~ServiceWork() = default;
    // At start and after each device arrival or removal: looks for the
    // cameras again; true while one is open, and ticks run.
    virtual bool Reconnect() = 0;
    // One tick; true while a camera stays open.
    virtual bool Tick() = 0;
    // Right after a tick: milliseconds from now to the next one.
    virtual DWORD MsToNextTick() = 0;
    // The loop ends: the record's last lines.
    virtual void End() = 0;
    // A control code of the service's own range: the device event (a DBT_
    // event type) that it stands for, after acting it out; 0 for none.
    virtual DWORD UserControl(DWORD /*dwControl*/) { return 0; }
};

// The control handler and the worker's loop. Control() may be called on any
// thread while Run() runs on another; with no camera the worker waits for
// a control without any timeout.
class ServiceLoop {
public:
    enum class State { StartPending, Running, StopPending, Stopped };

    // `report` tells the Service Control Manager (or a test) each state.
    explicit ServiceLoop(std::function<void(State)> report);

    // The handler's answer: NO_ERROR (0), or ERROR_CALL_NOT_IMPLEMENTED for
    // a code the service does not take. Stop and shutdown report
    // StopPending at once and wake the worker; a device-interface arrival
    // or removal wakes it to look again; other device events are granted.
    // A code of the service's own range goes to the worker's UserControl,
    // and the event it stands for comes back here as a device event.
    DWORD Control(DWORD dwControl, DWORD dwEventType, const void* pvEventData);
    // Runs the worker until a stop; reports Running first and Stopped last.
    void Run(ServiceWork& work);
    // Waits up to nMs (INFINITE: no limit) for Run to end; true when it has.
    bool WaitEnded(DWORD nMs);
    State Current() const;
    // How often the worker woke (for tests and the idle measurement).
    unsigned Wakes() const;

private:
    void Report(State state);
    // After the handler has told StopPending, never before it.
    void ReportStopped();

    std::function<void(State)> m_report;
    std::mutex m_reportMutex;  // one state told at a time, in order
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    State m_state = State::StartPending;
    bool m_bStop = false;
    bool m_bStopTold = false;  // StopPending was reported
    bool m_bDevices = false;
    std::vector<DWORD> m_userControls;
    unsigned m_nWakes = 0;
};

// Where the run's record and its notices go instead of standard output and
// standard error (the Event Log of a service); empty: back to those.
// `nPriority` is a journal priority (kJournalWarning ...).
using RecordSink = std::function<void(int nPriority, const std::wstring& text)>;
void SetRecordSink(RecordSink sink);
// True when a sink is set and took the line.
bool SendToRecordSink(int nPriority, const std::wstring& text);

// Journal priority of an error (the service could not start its work).
inline constexpr int kJournalError = 3;

// The application's side of the service host.
class ServiceApp {
public:
    virtual ~ServiceApp() = default;
    // In ServiceMain, with the start parameters (sc start NAME ARGS...):
    // the work to run, or null after saying why through the record.
    virtual ServiceWork* Start(const std::vector<std::wstring>& startArgs) = 0;
    // After Start: the hardware id whose disk interface, on arrival, starts
    // the service where Windows has service triggers; empty for none.
    virtual std::wstring TriggerHardwareId() const { return std::wstring(); }
};

// A service's registered command line against the program that runs it.
// Unquoted, a program path with a space is read by the Service Control
// Manager one word at a time (C:\Program.exe first), so it gets quotes.
struct ServiceCommandLine {
    enum class Verdict {
        Keep,     // quoted already, or no space in the program's path
        Quote,    // `text` is the same command line with the path quoted
        Foreign,  // unquoted, and does not begin with this program's path
    };
    Verdict verdict = Verdict::Keep;
    std::wstring text;
};
// `modulePath` is the running program's full path. The comparison ignores
// the case of ASCII letters only; any other difference reads as Foreign,
// which changes nothing.
ServiceCommandLine QuoteServiceCommandLine(const std::wstring& registered, const std::wstring& modulePath);

// Whether the service `pszName` runs now, as the Service Control Manager
// tells anyone who asks; false where there is none (Linux).
bool ServiceRunning(const wchar_t* pszName);
// For tests: what ServiceRunning answers instead; empty: the system again.
void SetServiceRunningProbe(std::function<bool(const wchar_t*)> probe);
// The system's answer (fwservice_win32.cpp, fwservice_posix.cpp).
bool SystemServiceRunning(const wchar_t* pszName);

#if defined(_WIN32)
// Runs the process as service `pszName` until it is stopped, woken by the
// arrival and removal of disk and CD-ROM interfaces; 0 then. Returns
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT at once when the process was not
// started by the Service Control Manager.
DWORD RunAsService(const wchar_t* pszName, ServiceApp& app);
#endif

}  // namespace fw
