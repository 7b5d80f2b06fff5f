// Defaults of sys::Backend: every call fails as "not implemented" unless a
// backend offers it; last error and the C run-time generator are shared.
#include "sys.h"

namespace sys {

namespace {
// Each thread keeps its own last error, so a failure on one thread never shows up in another
// thread's GetLastError.
thread_local DWORD t_lastError = 0;

// Follows the Win32 convention: sets the last error to ERROR_CALL_NOT_IMPLEMENTED and returns
// whatever failure value the caller passes for that API.
template <typename T>
T NotImplemented(T failure)
{
    t_lastError = ERROR_CALL_NOT_IMPLEMENTED;
    return failure;
}
}  // namespace

Backend::~Backend() = default;

DWORD Backend::GetLastError() { return t_lastError; }
void Backend::SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HANDLE Backend::CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) { return NotImplemented<HANDLE>(nullptr); }
BOOL Backend::ReleaseMutex(HANDLE) { return NotImplemented<BOOL>(FALSE); }
BOOL Backend::CloseHandle(HANDLE) { return NotImplemented<BOOL>(FALSE); }
HANDLE Backend::CreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) { return NotImplemented<HANDLE>(nullptr); }
BOOL Backend::SetEvent(HANDLE) { return NotImplemented<BOOL>(FALSE); }
BOOL Backend::ResetEvent(HANDLE) { return NotImplemented<BOOL>(FALSE); }
DWORD Backend::WaitForSingleObject(HANDLE, DWORD) { return NotImplemented<DWORD>(WAIT_FAILED); }
HANDLE Backend::CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    return NotImplemented<HANDLE>(nullptr);
}
// Returns at once without waiting and sets no error.
void Backend::Sleep(DWORD) {}

// Empties the caller's buffer when it has room, so code that reads the buffer despite the zero
// length still sees an empty string.
DWORD Backend::GetModuleFileNameW(HMODULE, LPWSTR lpFilename, DWORD nSize)
{
    if (lpFilename && nSize) lpFilename[0] = L'\0';
    return NotImplemented<DWORD>(0);
}
UINT Backend::GetPrivateProfileIntW(LPCWSTR, LPCWSTR, INT nDefault, LPCWSTR)
{
    // The caller gets its own default, as for a missing key, but the last error still says the
    // call is not implemented.
    return NotImplemented<UINT>(static_cast<UINT>(nDefault));
}
DWORD Backend::GetPrivateProfileStringW(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR)
{
    if (lpReturnedString && nSize) lpReturnedString[0] = L'\0';
    return NotImplemented<DWORD>(0);
}
void Backend::GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    // An all-zero SYSTEMTIME, and no error is set, so a caller cannot tell this apart from a real
    // answer.
    if (lpSystemTime) *lpSystemTime = SYSTEMTIME{};
}
// Always 0 with no error set, so elapsed-time arithmetic built on it yields 0.
ULONGLONG Backend::GetTickCount64() { return 0; }
void Backend::GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = FILETIME{};
}
BOOL Backend::InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }
void Backend::OutputDebugStringW(LPCWSTR) {}
// 32 only for the icon width and height; every other metric is 0.
int Backend::GetSystemMetrics(int nIndex) { return (nIndex == SM_CXICON || nIndex == SM_CYICON) ? 32 : 0; }
// Nothing is shown; the caller behaves as if the user had pressed OK.
int Backend::MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) { return IDOK; }
HMODULE Backend::LoadLibraryW(LPCWSTR) { return NotImplemented<HMODULE>(nullptr); }
FARPROC Backend::GetProcAddress(HMODULE, LPCSTR) { return NotImplemented<FARPROC>(nullptr); }
BOOL Backend::FreeLibrary(HMODULE) { return NotImplemented<BOOL>(FALSE); }

std::time_t Backend::time(std::time_t* pTime)
{
    // Uses the real C clock, so every backend has the true time here; the value is both stored
    // through pTime and returned.
    std::time_t now = std::time(nullptr);
    if (pTime) *pTime = now;
    return now;
}
// The generator state belongs to the Backend object; the same seed restarts the same sequence of
// rand values.
void Backend::srand(unsigned int seed) { m_randState = seed; }
int Backend::rand() { return MsvcrtRandStep(m_randState); }

HDEVINFO Backend::SetupDiGetClassDevsW(const GUID*, PCWSTR, HWND, DWORD)
{
    // The failure value here is INVALID_HANDLE_VALUE, not null, as for SetupDiGetClassDevs.
    return NotImplemented<HDEVINFO>(INVALID_HANDLE_VALUE);
}
BOOL Backend::SetupDiEnumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA)
{
    return NotImplemented<BOOL>(FALSE);
}
BOOL Backend::SetupDiGetDeviceInterfaceDetailW(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_W,
                                               DWORD, PDWORD, PSP_DEVINFO_DATA)
{
    return NotImplemented<BOOL>(FALSE);
}
BOOL Backend::SetupDiGetDeviceRegistryPropertyW(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD)
{
    return NotImplemented<BOOL>(FALSE);
}
BOOL Backend::SetupDiDestroyDeviceInfoList(HDEVINFO) { return NotImplemented<BOOL>(FALSE); }

HANDLE Backend::CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    // CreateFile also fails with INVALID_HANDLE_VALUE, so a check against null would treat the
    // failure as an open handle.
    return NotImplemented<HANDLE>(INVALID_HANDLE_VALUE);
}
BOOL Backend::DeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    return NotImplemented<BOOL>(FALSE);
}
BOOL Backend::ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return NotImplemented<BOOL>(FALSE); }
BOOL Backend::WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) { return NotImplemented<BOOL>(FALSE); }
DWORD Backend::SetFilePointer(HANDLE, LONG, PLONG, DWORD) { return NotImplemented<DWORD>(INVALID_SET_FILE_POINTER); }
BOOL Backend::CancelIo(HANDLE) { return NotImplemented<BOOL>(FALSE); }
BOOL Backend::GetOverlappedResult(HANDLE, LPOVERLAPPED, LPDWORD, BOOL) { return NotImplemented<BOOL>(FALSE); }
// A zero mask means no drive letters, and the last error marks the call as not implemented.
DWORD Backend::GetLogicalDrives() { return NotImplemented<DWORD>(0); }
// Reports every root as missing, without setting an error.
UINT Backend::GetDriveTypeW(LPCWSTR) { return DRIVE_NO_ROOT_DIR; }

HDEVNOTIFY Backend::RegisterDeviceNotificationW(HANDLE, LPVOID, DWORD) { return NotImplemented<HDEVNOTIFY>(nullptr); }
BOOL Backend::UnregisterDeviceNotification(HDEVNOTIFY) { return NotImplemented<BOOL>(FALSE); }

}  // namespace sys
