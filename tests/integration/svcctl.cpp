// A Service Control Manager client for the installer checks under Wine,
// whose sc.exe has neither qc nor control:
//   dorv_svcctl qc NAME          the configuration, laid out as sc qc does
//   dorv_svcctl control NAME N   sends control code N; prints the state after
// Exit 0 on success, 1 with the system error on standard error otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

// Prints the thread's last error, so callers must call it straight after the failing call, before
// anything else can change that value. It returns 1 so callers can return its result as the exit
// code.
int Fail(const char* pszWhat)
{
    std::fprintf(stderr, "dorv_svcctl: %s failed: system error %lu\n", pszWhat, ::GetLastError());
    return 1;
}

// Unknown start types print "?" instead of failing the run.
const char* StartTypeText(DWORD dw)
{
    switch (dw) {
    case SERVICE_BOOT_START: return "BOOT_START";
    case SERVICE_SYSTEM_START: return "SYSTEM_START";
    case SERVICE_AUTO_START: return "AUTO_START";
    case SERVICE_DEMAND_START: return "DEMAND_START";
    case SERVICE_DISABLED: return "DISABLED";
    default: return "?";
    }
}

// Only four states have names; PAUSED and the other pending states print "?".
const char* StateText(DWORD dw)
{
    switch (dw) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    default: return "?";
    }
}

// QueryServiceConfigW is called twice. The first call, with no buffer, is expected to fail and
// only reports the size needed in nNeeded; the second call fills a buffer of that size.
int QueryConfig(SC_HANDLE hService, const wchar_t* pszName)
{
    DWORD nNeeded = 0;
    ::QueryServiceConfigW(hService, nullptr, 0, &nNeeded);
    // If the size probe reported 0, the buffer is empty and the second call has no room for the
    // record, so that call's failure is what gets reported.
    std::vector<BYTE> buffer(nNeeded);
    auto* pConfig = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(hService, pConfig, nNeeded, &nNeeded)) return Fail("QueryServiceConfigW");
    std::wprintf(L"SERVICE_NAME: %ls\n", pszName);
    // Only the own-process service type gets a name; any other type value prints "?".
    std::wprintf(L"        TYPE               : %lx  %ls\n", pConfig->dwServiceType,
                 pConfig->dwServiceType == SERVICE_WIN32_OWN_PROCESS ? L"WIN32_OWN_PROCESS" : L"?");
    // %hs prints the narrow text from StartTypeText inside this wide format string.
    std::wprintf(L"        START_TYPE         : %lx   %hs\n", pConfig->dwStartType, StartTypeText(pConfig->dwStartType));
    std::wprintf(L"        ERROR_CONTROL      : %lx   %ls\n", pConfig->dwErrorControl,
                 pConfig->dwErrorControl == SERVICE_ERROR_NORMAL ? L"NORMAL" : L"?");
    std::wprintf(L"        BINARY_PATH_NAME   : %ls\n", pConfig->lpBinaryPathName);
    std::wprintf(L"        DISPLAY_NAME       : %ls\n", pConfig->lpDisplayName);
    std::wprintf(L"        SERVICE_START_NAME : %ls\n", pConfig->lpServiceStartName);
    nNeeded = 0;
    ::QueryServiceConfig2W(hService, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &nNeeded);
    // The extra sizeof(SERVICE_DESCRIPTIONW) keeps room for the record itself even when the probe
    // reports 0 bytes.
    std::vector<BYTE> description(nNeeded + sizeof(SERVICE_DESCRIPTIONW));
    auto* pDescription = reinterpret_cast<SERVICE_DESCRIPTIONW*>(description.data());
    // A description that cannot be read, or that is absent, prints no line and does not change the
    // exit code.
    if (::QueryServiceConfig2W(hService, SERVICE_CONFIG_DESCRIPTION, description.data(),
                               static_cast<DWORD>(description.size()), &nNeeded) &&
        pDescription->lpDescription)
        std::wprintf(L"        DESCRIPTION        : %ls\n", pDescription->lpDescription);
    return 0;
}

// ControlService fills status with the state right after the code is sent, so the printed state
// can be a pending one.
int Control(SC_HANDLE hService, DWORD dwCode)
{
    SERVICE_STATUS status{};
    if (!::ControlService(hService, dwCode, &status)) return Fail("ControlService");
    std::printf("STATE: %s\n", StateText(status.dwCurrentState));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // qc needs at least NAME, and words after it are ignored. control needs exactly NAME and CODE.
    // Usage errors exit 2, apart from the 1 used for system errors.
    if (argc < 3 || (std::wcscmp(argv[1], L"qc") != 0 && std::wcscmp(argv[1], L"control") != 0) ||
        (std::wcscmp(argv[1], L"control") == 0 && argc != 4)) {
        std::fputs("usage: dorv_svcctl qc NAME | control NAME CODE\n", stderr);
        return 2;
    }
    SC_HANDLE hManager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!hManager) return Fail("OpenSCManagerW");
    const bool bControl = std::wcscmp(argv[1], L"control") == 0;
    // Each command opens the service with just the rights it uses: sending a user-defined control
    // code and reading status for control, or reading configuration for qc.
    SC_HANDLE hService = ::OpenServiceW(hManager, argv[2], bControl ? SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS
                                                                    : SERVICE_QUERY_CONFIG);
    if (!hService) return Fail("OpenServiceW");
    // CODE is read in base 10; text that is not a number converts to 0.
    const int nResult = bControl ? Control(hService, static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)))
                                 : QueryConfig(hService, argv[2]);
    ::CloseServiceHandle(hService);
    ::CloseServiceHandle(hManager);
    return nResult;
}
