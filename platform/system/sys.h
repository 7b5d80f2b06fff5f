// The system interface of the project: every operating-system call that the
// library, the application and the framework make goes through namespace
// sys, under its Windows name and signature, and forwards to the current
// sys::Backend (one virtual operation per call).
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "windefs.h"

namespace sys {

// The operating system as the project sees it, in Windows calls only (what
// else the program asks of a machine is in machinehooks.h). The base answers
// every call with a failure (ERROR_CALL_NOT_IMPLEMENTED) so that a backend
// overrides only what it offers; GetLastError/SetLastError, rand/srand and
// the path helpers have working defaults shared by every backend.
class Backend {
public:
    virtual ~Backend();

    // Errors
    virtual DWORD GetLastError();
    virtual void SetLastError(DWORD dwErrCode);

    // Handles and synchronization
    virtual HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
    virtual BOOL ReleaseMutex(HANDLE hMutex);
    virtual BOOL CloseHandle(HANDLE hObject);
    virtual HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                LPCWSTR lpName);
    virtual BOOL SetEvent(HANDLE hEvent);
    virtual BOOL ResetEvent(HANDLE hEvent);
    virtual DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
    virtual HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                LPDWORD lpThreadId);
    virtual void Sleep(DWORD dwMilliseconds);

    // Modules, profile, time, user interface services
    virtual DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
    virtual UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
    virtual DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                           LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
    virtual void GetLocalTime(LPSYSTEMTIME lpSystemTime);
    virtual ULONGLONG GetTickCount64();
    // The wall clock in UTC, as finely as the system keeps it.
    virtual void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
    virtual BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
    virtual void OutputDebugStringW(LPCWSTR lpOutputString);
    virtual int GetSystemMetrics(int nIndex);
    virtual int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
    virtual HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
    virtual FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
    virtual BOOL FreeLibrary(HMODULE hLibModule);

    // C run-time services
    virtual std::time_t time(std::time_t* pTime);
    virtual void srand(unsigned int seed);
    virtual int rand();

    // Device installation
    virtual HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
    virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                             const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
    virtual BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                                  PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                                  DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                  PSP_DEVINFO_DATA DeviceInfoData);
    virtual BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                   DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                                   DWORD PropertyBufferSize, PDWORD RequiredSize);
    virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

    // Files and devices
    virtual HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                               DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
    virtual BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                 LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                 LPOVERLAPPED lpOverlapped);
    virtual BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                          LPOVERLAPPED lpOverlapped);
    virtual BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                           LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
    virtual DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
    virtual BOOL CancelIo(HANDLE hFile);
    virtual BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                     BOOL bWait);
    virtual DWORD GetLogicalDrives();
    virtual UINT GetDriveTypeW(LPCWSTR lpRootPathName);

    // Device notification
    virtual HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
    virtual BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);

protected:
    // Shared by every backend: the Windows C run-time's generator.
    unsigned long m_randState = 1;
};

// The backend in use. Before any is installed, the real machine of the build.
Backend& Current();
// Installs a backend (not owned; it must outlive its use) and returns the
// previous one. Chosen once at start-up; tests swap it.
Backend* Install(Backend* backend);
// The real machine of this build (the Linux or Windows backend).
Backend& RealMachine();

// Forwarders: sys::X(args) == Current().X(args).
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);
BOOL CloseHandle(HANDLE hObject);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
void Sleep(DWORD dwMilliseconds);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
ULONGLONG GetTickCount64();
void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
void OutputDebugStringW(LPCWSTR lpOutputString);
int GetSystemMetrics(int nIndex);
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
std::time_t time(std::time_t* pTime);
void srand(unsigned int seed);
int rand();
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL CancelIo(HANDLE hFile);
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
DWORD GetLogicalDrives();
UINT GetDriveTypeW(LPCWSTR lpRootPathName);
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);

// Critical sections are process-local and must work during static
// initialization, before any backend is chosen, so they do not go through
// the backend: a recursive lock here, the real API on Windows.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// C run-time path helpers (the Windows CRT's _wsplitpath_s/_wmakepath_s
// contract: 0 on success, an errno value on failure, buffers always
// terminated). Pure text work, identical on every backend.
int _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize,
                  wchar_t* fname, size_t fnameSize, wchar_t* ext, size_t extSize);
int _wmakepath_s(wchar_t* path, size_t size, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
                 const wchar_t* ext);

// The Windows C run-time generator, for backends and tests: state' =
// state * 214013 + 2531011; result = (state' >> 16) & 0x7FFF.
int MsvcrtRandStep(unsigned long& state);

}  // namespace sys
