/*
 * WindowsBackend serves as both sys::Backend and sys::MachineHooks. All but three of its methods
 * hand their arguments unchanged to the API function of the same name and return its result. The
 * leading :: on each call is required: without it, the name would resolve to the member itself and
 * the call would recurse. GetSystemTimePreciseAsFileTime chooses its clock at run time.
 * PollDeviceChange always reports nothing, and Name identifies the backend. RealMachine hands out
 * one shared instance.
 */
#include "windowsbackend.h"

namespace winsys {

// The SDK's last error is per thread already; the base's copy is not used.
DWORD WindowsBackend::GetLastError() { return ::GetLastError(); }
void WindowsBackend::SetLastError(DWORD dwErrCode) { ::SetLastError(dwErrCode); }

// A named mutex that already exists is opened rather than created, and GetLastError then reports
// ERROR_ALREADY_EXISTS.
HANDLE WindowsBackend::CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName)
{
    return ::CreateMutexW(lpMutexAttributes, bInitialOwner, lpName);
}
BOOL WindowsBackend::ReleaseMutex(HANDLE hMutex) { return ::ReleaseMutex(hMutex); }
// Closes kernel object handles only. Device info lists and notification handles have their own
// release calls further down.
BOOL WindowsBackend::CloseHandle(HANDLE hObject) { return ::CloseHandle(hObject); }
HANDLE WindowsBackend::CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                    LPCWSTR lpName)
{
    return ::CreateEventW(lpEventAttributes, bManualReset, bInitialState, lpName);
}
BOOL WindowsBackend::SetEvent(HANDLE hEvent) { return ::SetEvent(hEvent); }
BOOL WindowsBackend::ResetEvent(HANDLE hEvent) { return ::ResetEvent(hEvent); }
// Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. INFINITE waits without a limit.
DWORD WindowsBackend::WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return ::WaitForSingleObject(hHandle, dwMilliseconds);
}
HANDLE WindowsBackend::CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                    LPDWORD lpThreadId)
{
    return ::CreateThread(lpThreadAttributes, dwStackSize, lpStartAddress, lpParameter, dwCreationFlags, lpThreadId);
}
void WindowsBackend::Sleep(DWORD dwMilliseconds) { ::Sleep(dwMilliseconds); }

// nSize counts wchar_t. A path that is too long comes back truncated, and the return value equals
// nSize.
DWORD WindowsBackend::GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    return ::GetModuleFileNameW(hModule, lpFilename, nSize);
}
UINT WindowsBackend::GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName)
{
    return ::GetPrivateProfileIntW(lpAppName, lpKeyName, nDefault, lpFileName);
}
// Returns the number of characters copied, not counting the terminator. nSize is counted in
// characters.
DWORD WindowsBackend::GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    return ::GetPrivateProfileStringW(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName);
}
void WindowsBackend::GetLocalTime(LPSYSTEMTIME lpSystemTime) { ::GetLocalTime(lpSystemTime); }
// Milliseconds since boot, held in 64 bits so the value does not wrap as the 32-bit count does.
ULONGLONG WindowsBackend::GetTickCount64() { return ::GetTickCount64(); }

// The precise clock exists from Windows 8 on; before, the coarse one serves.
// The synchronization state is not asked (QueryClock stays Unknown):
// Windows offers no documented call that tells it.
void WindowsBackend::GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    using PreciseFn = VOID(WINAPI*)(LPFILETIME);
    // The function-local static is resolved once, on the first call, even when that call passes
    // null. kernel32 is always loaded, so GetModuleHandleW finds it without adding a reference. A
    // null result selects the fallback below.
    static PreciseFn s_pfnPrecise = reinterpret_cast<PreciseFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    // A null destination is ignored rather than passed on.
    if (!lpSystemTimeAsFileTime) return;
    if (s_pfnPrecise)
        s_pfnPrecise(lpSystemTimeAsFileTime);
    else
        ::GetSystemTimeAsFileTime(lpSystemTimeAsFileTime);
}
BOOL WindowsBackend::InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) { return ::InitCommonControlsEx(picce); }
void WindowsBackend::OutputDebugStringW(LPCWSTR lpOutputString) { ::OutputDebugStringW(lpOutputString); }
int WindowsBackend::GetSystemMetrics(int nIndex) { return ::GetSystemMetrics(nIndex); }
int WindowsBackend::MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    return ::MessageBoxW(hWnd, lpText, lpCaption, uType);
}
// Each successful load raises the module's reference count, so it needs a matching FreeLibrary.
HMODULE WindowsBackend::LoadLibraryW(LPCWSTR lpLibFileName) { return ::LoadLibraryW(lpLibFileName); }
FARPROC WindowsBackend::GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    return ::GetProcAddress(hModule, lpProcName);
}
BOOL WindowsBackend::FreeLibrary(HMODULE hLibModule) { return ::FreeLibrary(hLibModule); }

// Failure returns INVALID_HANDLE_VALUE, not null.
HDEVINFO WindowsBackend::SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    return ::SetupDiGetClassDevsW(ClassGuid, Enumerator, hwndParent, Flags);
}
// Callers count MemberIndex up from 0. An index past the last interface returns FALSE with
// ERROR_NO_MORE_ITEMS.
BOOL WindowsBackend::SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    return ::SetupDiEnumDeviceInterfaces(DeviceInfoSet, DeviceInfoData, InterfaceClassGuid, MemberIndex,
                                         DeviceInterfaceData);
}
// The usual pattern is two calls. The first passes a null buffer to learn RequiredSize. The second
// passes a buffer of that size, with cbSize set to the record's own size of 6 or 8 bytes, not the
// buffer length.
BOOL WindowsBackend::SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                                      PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                      PSP_DEVINFO_DATA DeviceInfoData)
{
    return ::SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData,
                                              DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData);
}
// Also sized in two calls: a buffer that is too small fails with ERROR_INSUFFICIENT_BUFFER and
// fills RequiredSize in bytes.
BOOL WindowsBackend::SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                       DWORD Property, PDWORD PropertyRegDataType,
                                                       PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                                       PDWORD RequiredSize)
{
    return ::SetupDiGetDeviceRegistryPropertyW(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType,
                                               PropertyBuffer, PropertyBufferSize, RequiredSize);
}
BOOL WindowsBackend::SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    return ::SetupDiDestroyDeviceInfoList(DeviceInfoSet);
}

// Failure returns INVALID_HANDLE_VALUE, not null.
HANDLE WindowsBackend::CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    return ::CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                         dwFlagsAndAttributes, hTemplateFile);
}
// On a handle opened for overlapped I/O, FALSE with ERROR_IO_PENDING means the request is still
// running. GetOverlappedResult completes it.
BOOL WindowsBackend::DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                     LPOVERLAPPED lpOverlapped)
{
    return ::DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                             lpBytesReturned, lpOverlapped);
}
BOOL WindowsBackend::ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                              LPOVERLAPPED lpOverlapped)
{
    return ::ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}
BOOL WindowsBackend::WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    return ::WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}
// INVALID_SET_FILE_POINTER can also be a valid low part, so only GetLastError tells whether the
// call failed.
DWORD WindowsBackend::SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                     DWORD dwMoveMethod)
{
    return ::SetFilePointer(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
}
// Cancels only the I/O issued by the calling thread on this handle.
BOOL WindowsBackend::CancelIo(HANDLE hFile) { return ::CancelIo(hFile); }
BOOL WindowsBackend::GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                         BOOL bWait)
{
    return ::GetOverlappedResult(hFile, lpOverlapped, lpNumberOfBytesTransferred, bWait);
}
// Bit 0 stands for drive A:, bit 1 for B:, and so on.
DWORD WindowsBackend::GetLogicalDrives() { return ::GetLogicalDrives(); }
UINT WindowsBackend::GetDriveTypeW(LPCWSTR lpRootPathName) { return ::GetDriveTypeW(lpRootPathName); }

// The filter points to a DEV_BROADCAST record. Failure returns null.
HDEVNOTIFY WindowsBackend::RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    return ::RegisterDeviceNotificationW(hRecipient, NotificationFilter, Flags);
}
BOOL WindowsBackend::UnregisterDeviceNotification(HDEVNOTIFY Handle) { return ::UnregisterDeviceNotification(Handle); }

// Returns false every time and leaves out untouched.
bool WindowsBackend::PollDeviceChange(sys::DeviceChange&) { return false; }

const char* WindowsBackend::Name() const { return "windows"; }

}  // namespace winsys

namespace sys {

// Built on the first call with thread-safe static initialization, then kept until the process
// exits.
Backend& RealMachine()
{
    static winsys::WindowsBackend machine;
    return machine;
}

}  // namespace sys
