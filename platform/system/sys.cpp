/*
 * Routes each sys:: call, under its Windows name and signature, to the backend that Current
 * returns at the moment of the call. That is the installed backend if there is one, otherwise
 * RealMachine. Install only swaps one global pointer and hands back the old value, which lets
 * tests restore the previous backend. Because each forwarder looks up Current anew, installing a
 * backend in mid-run redirects every later call, including GetLastError and calls on handles and
 * lists that another backend created. MsvcrtRandStep is standalone arithmetic for backends that
 * reproduce the Windows run-time generator.
 */
#include "sys.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace sys {

namespace {
// Null until Install is called, and null again after Install(nullptr); null means the real
// machine.
Backend* g_current = nullptr;
}  // namespace

Backend& Current()
{
    // No backend is created here; RealMachine supplies the build's default.
    return g_current ? *g_current : RealMachine();
}

Backend* Install(Backend* backend)
{
    // A null previous value means the real machine was in use, so passing it back to Install
    // restores that state.
    Backend* previous = g_current;
    g_current = backend;
    return previous;
}

DWORD GetLastError()
{
    // Read from the backend current now, so an error set before a switch of backend belongs to the
    // old one.
    return Current().GetLastError();
}

void SetLastError(DWORD dwErrCode)
{
    Current().SetLastError(dwErrCode);
}

// Handles come from the current backend; later calls on them go to whichever backend is current
// then, so they should be closed before that backend is replaced.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName)
{
    return Current().CreateMutexW(lpMutexAttributes, bInitialOwner, lpName);
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    return Current().ReleaseMutex(hMutex);
}

BOOL CloseHandle(HANDLE hObject)
{
    return Current().CloseHandle(hObject);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    return Current().CreateEventW(lpEventAttributes, bManualReset, bInitialState, lpName);
}

BOOL SetEvent(HANDLE hEvent)
{
    return Current().SetEvent(hEvent);
}

BOOL ResetEvent(HANDLE hEvent)
{
    return Current().ResetEvent(hEvent);
}

// The wait result and its timeout meaning are the backend's; this forwarder adds nothing.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return Current().WaitForSingleObject(hHandle, dwMilliseconds);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    return Current().CreateThread(lpThreadAttributes, dwStackSize, lpStartAddress, lpParameter, dwCreationFlags, lpThreadId);
}

void Sleep(DWORD dwMilliseconds)
{
    Current().Sleep(dwMilliseconds);
}

// progfile's ExecutablePath calls this repeatedly with a doubling buffer until the result fits.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    return Current().GetModuleFileNameW(hModule, lpFilename, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName)
{
    return Current().GetPrivateProfileIntW(lpAppName, lpKeyName, nDefault, lpFileName);
}

// Both profile reads take the settings file path given; progfile's SettingsFileBeside builds that
// path from the program's own.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    return Current().GetPrivateProfileStringW(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    Current().GetLocalTime(lpSystemTime);
}

ULONGLONG GetTickCount64()
{
    return Current().GetTickCount64();
}

void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    Current().GetSystemTimePreciseAsFileTime(lpSystemTimeAsFileTime);
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    return Current().InitCommonControlsEx(picce);
}

void OutputDebugStringW(LPCWSTR lpOutputString)
{
    Current().OutputDebugStringW(lpOutputString);
}

int GetSystemMetrics(int nIndex)
{
    return Current().GetSystemMetrics(nIndex);
}

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    return Current().MessageBoxW(hWnd, lpText, lpCaption, uType);
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    return Current().LoadLibraryW(lpLibFileName);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    return Current().GetProcAddress(hModule, lpProcName);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    return Current().FreeLibrary(hLibModule);
}

// The pointer is passed through unchanged; filling it is up to the backend.
std::time_t time(std::time_t* pTime)
{
    return Current().time(pTime);
}

void srand(unsigned int seed)
{
    Current().srand(seed);
}

// The sequence comes from the current backend, so seeding one backend and reading from another
// gives unrelated values.
int rand()
{
    return Current().rand();
}

// The list handle is only meaningful to the backend that made it; enumeration, detail, property
// and destroy calls on it must reach that same backend.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    return Current().SetupDiGetClassDevsW(ClassGuid, Enumerator, hwndParent, Flags);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, const GUID* InterfaceClassGuid, DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    return Current().SetupDiEnumDeviceInterfaces(DeviceInfoSet, DeviceInfoData, InterfaceClassGuid, MemberIndex, DeviceInterfaceData);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData, PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData, DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData)
{
    return Current().SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData);
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    return Current().SetupDiGetDeviceRegistryPropertyW(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize, RequiredSize);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    return Current().SetupDiDestroyDeviceInfoList(DeviceInfoSet);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    return Current().CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

// Buffers and overlapped records are passed through as given; the backend decides what is written
// to them.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    return Current().DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned, lpOverlapped);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    return Current().ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    return Current().WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    return Current().SetFilePointer(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
}

BOOL CancelIo(HANDLE hFile)
{
    return Current().CancelIo(hFile);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    return Current().GetOverlappedResult(hFile, lpOverlapped, lpNumberOfBytesTransferred, bWait);
}

DWORD GetLogicalDrives()
{
    return Current().GetLogicalDrives();
}

UINT GetDriveTypeW(LPCWSTR lpRootPathName)
{
    return Current().GetDriveTypeW(lpRootPathName);
}

// A notification handle from one backend must be unregistered while that backend is current.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    return Current().RegisterDeviceNotificationW(hRecipient, NotificationFilter, Flags);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    return Current().UnregisterDeviceNotification(Handle);
}
// From state 1 the first step gives state 2745024 and result 41, and the next gives result 18467.
int MsvcrtRandStep(unsigned long& state)
{
    // The mask keeps 32 bits, so a 64-bit unsigned long produces the same sequence as a 32-bit
    // one.
    state = (state * 214013UL + 2531011UL) & 0xFFFFFFFFUL;
    // Bits 16 to 30 of the state give a result in 0 to 32767.
    return static_cast<int>((state >> 16) & 0x7FFF);
}

}  // namespace sys
