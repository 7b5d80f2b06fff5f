// The service host: the dispatcher, ServiceMain, the control handler and
// the device notifications, over the portable loop of fwservice.cpp.
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "dorv_version.h"
#include "fweventlog_win32.h"
#include "fwservice.h"
#include "fwnotice.h"
#include "fwutf8.h"

namespace fw {

namespace {

// A stop waits this long for the command the worker is in; a camera that
// takes longer does not hold the service (the pending request ends with
// the process, as with an unplug).
constexpr DWORD kStopGraceMs = 800;
constexpr DWORD kPendingHintMs = 3000;

struct Host {
    const wchar_t* pszName = nullptr;
    ServiceApp* pApp = nullptr;
    SERVICE_STATUS_HANDLE hStatus = nullptr;
    std::unique_ptr<ServiceLoop> loop;
    std::unique_ptr<EventLog> log;
    // Kept for the life of the process, which ends them: unregistering
    // from the worker while the manager waits on the handler can stall.
    std::vector<HDEVNOTIFY> notifications;
    std::mutex statusMutex;
    DWORD dwCheckPoint = 0;
    bool bStopped = false;
    std::atomic<bool> bStopAsked{false};
};

Host g_host;

// The service trigger records of Windows 7, which MinGW-w64's headers lack
// (ChangeServiceConfig2W, SERVICE_CONFIG_TRIGGER_INFO).
constexpr DWORD kConfigTriggerInfo = 8;
constexpr DWORD kTriggerDeviceInterfaceArrival = 1;
constexpr DWORD kTriggerActionStart = 1;
constexpr DWORD kTriggerDataString = 2;
struct TriggerDataItem {
    DWORD dwDataType;
    DWORD cbData;
    BYTE* pData;
};
struct Trigger {
    DWORD dwTriggerType;
    DWORD dwAction;
    GUID* pTriggerSubtype;
    DWORD cDataItems;
    TriggerDataItem* pDataItems;
};
struct TriggerInfo {
    DWORD cTriggers;
    Trigger* pTriggers;
    BYTE* pReserved;
};

void SetState(DWORD dwState, DWORD dwExitCode = NO_ERROR)
{
    std::lock_guard<std::mutex> lock(g_host.statusMutex);
    // A stop that ran out of grace has already said so; the worker's late
    // report must not move the state back.
    if (g_host.bStopped || !g_host.hStatus) return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = dwState;
    status.dwControlsAccepted = dwState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = dwExitCode;
    const bool bPending = dwState == SERVICE_START_PENDING || dwState == SERVICE_STOP_PENDING;
    status.dwCheckPoint = bPending ? ++g_host.dwCheckPoint : 0;
    status.dwWaitHint = bPending ? kPendingHintMs : 0;
    if (dwState == SERVICE_STOPPED) g_host.bStopped = true;
    ::SetServiceStatus(g_host.hStatus, &status);
}

void WatchDevices()
{
    const GUID aGuids[] = {sysguid::kDiskInterface, sysguid::kCdRomInterface};
    for (const GUID& guid : aGuids) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = guid;
        HDEVNOTIFY h = ::RegisterDeviceNotificationW(g_host.hStatus, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
        if (h)
            g_host.notifications.push_back(h);
        else
            g_host.log->Write(kJournalWarning, L"device arrivals cannot be watched (system error " +
                                                   std::to_wstring(::GetLastError()) +
                                                   L"): a camera plugged in later is not seen until the service restarts");
    }
}

// Where Windows has service triggers (7 and later), the camera's arrival
// starts the service too, should it not run; elsewhere the automatic start
// at boot is all.
void SetArrivalTrigger(const std::wstring& hardwareId)
{
    if (hardwareId.empty()) return;
    DWORD dwError = NO_ERROR;
    SC_HANDLE hManager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE hService = hManager ? ::OpenServiceW(hManager, g_host.pszName, SERVICE_CHANGE_CONFIG) : nullptr;
    if (hService) {
        // A list of strings: each ends with a zero, and the list with one more.
        std::wstring ids = hardwareId;
        ids.push_back(L'\0');
        TriggerDataItem item{};
        item.dwDataType = kTriggerDataString;
        item.cbData = static_cast<DWORD>((ids.size() + 1) * sizeof(wchar_t));
        item.pData = reinterpret_cast<PBYTE>(ids.data());
        GUID guid = sysguid::kDiskInterface;
        Trigger trigger{};
        trigger.dwTriggerType = kTriggerDeviceInterfaceArrival;
        trigger.dwAction = kTriggerActionStart;
        trigger.pTriggerSubtype = &guid;
        trigger.cDataItems = 1;
        trigger.pDataItems = &item;
        TriggerInfo info{};
        info.cTriggers = 1;
        info.pTriggers = &trigger;
        if (!::ChangeServiceConfig2W(hService, kConfigTriggerInfo, &info)) dwError = ::GetLastError();
    } else {
        dwError = ::GetLastError();
    }
    if (hService) ::CloseServiceHandle(hService);
    if (hManager) ::CloseServiceHandle(hManager);
    if (dwError != NO_ERROR)
        g_host.log->Write(kJournalInfo, L"the camera's arrival cannot start the service on this system (system error " +
                                            std::to_wstring(dwError) + L"): it starts with Windows");
}

std::wstring ModulePath()
{
    // Paths may exceed MAX_PATH; a full buffer means the path was cut.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// An installer may register the program's path unquoted; with a space in
// it, the Service Control Manager would try C:\Program.exe first, as
// LocalSystem. The service puts the quotes in itself.
void QuoteOwnCommandLine()
{
    const auto warn = [](const wchar_t* pszWhat, DWORD dwError) {
        g_host.log->Write(kJournalWarning, std::wstring(L"the service's command line may lack quotes around its path: ") +
                                               pszWhat + L" failed (system error " + std::to_wstring(dwError) + L")");
    };
    SC_HANDLE hManager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!hManager) return warn(L"OpenSCManagerW", ::GetLastError());
    SC_HANDLE hService = ::OpenServiceW(hManager, g_host.pszName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
    if (!hService) {
        warn(L"OpenServiceW", ::GetLastError());
        ::CloseServiceHandle(hManager);
        return;
    }
    DWORD cbNeeded = 0;
    std::vector<BYTE> buffer;
    QUERY_SERVICE_CONFIGW* pConfig = nullptr;
    bool bQueried = false;
    // The first call tells the size; the configuration could grow between the two.
    for (int i = 0; i < 3 && !bQueried; ++i) {
        buffer.resize(cbNeeded > sizeof(QUERY_SERVICE_CONFIGW) ? cbNeeded : sizeof(QUERY_SERVICE_CONFIGW));
        pConfig = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        bQueried = ::QueryServiceConfigW(hService, pConfig, static_cast<DWORD>(buffer.size()), &cbNeeded);
        if (!bQueried && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    if (!bQueried) {
        warn(L"QueryServiceConfigW", ::GetLastError());
    } else {
        const std::wstring registered = pConfig->lpBinaryPathName ? pConfig->lpBinaryPathName : L"";
        const ServiceCommandLine line = QuoteServiceCommandLine(registered, ModulePath());
        switch (line.verdict) {
        case ServiceCommandLine::Verdict::Keep: break;
        case ServiceCommandLine::Verdict::Foreign:
            g_host.log->Write(kJournalWarning, L"the service's command line is left as it is: it does not begin with "
                                               L"this program's path (" + registered + L")");
            break;
        case ServiceCommandLine::Verdict::Quote:
            if (::ChangeServiceConfigW(hService, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                       line.text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
                g_host.log->Write(kJournalInfo, L"the service's command line had no quotes around the program's path; "
                                                L"it is now " + line.text);
            else
                warn(L"ChangeServiceConfigW", ::GetLastError());
            break;
        }
    }
    ::CloseServiceHandle(hService);
    ::CloseServiceHandle(hManager);
}

// The loop's states, told to the Service Control Manager and the record.
void OnState(ServiceLoop::State state)
{
    switch (state) {
    case ServiceLoop::State::StartPending: SetState(SERVICE_START_PENDING); break;
    case ServiceLoop::State::Running:
        g_host.log->Started(L"" DORV_VERSION);
        SetState(SERVICE_RUNNING);
        break;
    case ServiceLoop::State::StopPending: SetState(SERVICE_STOP_PENDING); break;
    case ServiceLoop::State::Stopped:
        g_host.log->Stopped();
        SetRecordSink(nullptr);
        SetState(SERVICE_STOPPED);
        break;
    }
}

void StopWatch()
{
    if (g_host.loop->WaitEnded(kStopGraceMs)) return;
    g_host.log->Write(kJournalWarning, L"stopped while a command to the camera was still under way");
    g_host.log->Stopped();
    SetState(SERVICE_STOPPED);
    ::ExitProcess(0);
}

DWORD WINAPI HandlerEx(DWORD dwControl, DWORD dwEventType, LPVOID pvEventData, LPVOID)
{
    const bool bStop = dwControl == SERVICE_CONTROL_STOP || dwControl == SERVICE_CONTROL_SHUTDOWN ||
                       dwControl == SERVICE_CONTROL_PRESHUTDOWN;
    const bool bFirstStop = bStop && !g_host.bStopAsked.exchange(true);
    const DWORD dwResult = g_host.loop->Control(dwControl, dwEventType, pvEventData);
    // The handler answers at once; the worker reports Stopped when its
    // command is done, and a watch ends the process should it not be.
    if (bFirstStop) std::thread(StopWatch).detach();
    return dwResult;
}

void WINAPI ServiceMain(DWORD dwArgc, LPWSTR* ppszArgv)
{
    g_host.loop = std::make_unique<ServiceLoop>(OnState);
    g_host.hStatus = ::RegisterServiceCtrlHandlerExW(g_host.pszName, HandlerEx, nullptr);
    if (!g_host.hStatus) return;
    SetState(SERVICE_START_PENDING);

    g_host.log = std::make_unique<EventLog>(g_host.pszName);
    EventLog* pLog = g_host.log.get();
    SetRecordSink([pLog](int nPriority, const std::wstring& text) { pLog->Write(nPriority, text); });
    QuoteOwnCommandLine();

    // The first entry is the service's name.
    std::vector<std::wstring> args;
    for (DWORD i = 1; i < dwArgc; ++i) args.emplace_back(ppszArgv[i]);
    ServiceWork* pWork = g_host.pApp->Start(args);
    if (!pWork) {
        g_host.log->Stopped();
        SetRecordSink(nullptr);
        SetState(SERVICE_STOPPED, ERROR_BAD_ARGUMENTS);
        return;
    }
    SetArrivalTrigger(g_host.pApp->TriggerHardwareId());
    WatchDevices();
    g_host.loop->Run(*pWork);
}

}  // namespace

bool SystemServiceRunning(const wchar_t* pszName)
{
    bool bRunning = false;
    SC_HANDLE hManager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE hService = hManager ? ::OpenServiceW(hManager, pszName, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    if (hService && ::QueryServiceStatus(hService, &status)) bRunning = status.dwCurrentState == SERVICE_RUNNING;
    if (hService) ::CloseServiceHandle(hService);
    if (hManager) ::CloseServiceHandle(hManager);
    return bRunning;
}

DWORD RunAsService(const wchar_t* pszName, ServiceApp& app)
{
    g_host.pszName = pszName;
    g_host.pApp = &app;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(pszName), ServiceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) return ::GetLastError();
    return NO_ERROR;
}

}  // namespace fw
