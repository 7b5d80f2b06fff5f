// The real Windows machine: every call goes to the genuine API.
#pragma once

#include "machinehooks.h"
#include "sys.h"

namespace winsys {

// One object answers both interfaces. It has no fields, so any instance behaves the same, and
// RealMachine keeps the one the program uses.
class WindowsBackend : public sys::Backend, public sys::MachineHooks {
public:
    // Both read or write the calling thread's own code. Read it right after the failing call,
    // because any later forwarded call can overwrite it.
    DWORD GetLastError() override;
    void SetLastError(DWORD dwErrCode) override;

    // The mutex, event and thread handles made here are released with CloseHandle, and
    // WaitForSingleObject can wait on any of them.
    HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) override;
    BOOL ReleaseMutex(HANDLE hMutex) override;
    BOOL CloseHandle(HANDLE hObject) override;
    HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                        LPCWSTR lpName) override;
    BOOL SetEvent(HANDLE hEvent) override;
    BOOL ResetEvent(HANDLE hEvent) override;
    DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) override;
    // The returned handle is separate from the thread's life. Closing it does not stop the thread.
    HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                        LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                        LPDWORD lpThreadId) override;
    void Sleep(DWORD dwMilliseconds) override;

    // GetPrivateProfile calls read an INI file, and a file name without a path is looked up in the
    // Windows directory.
    DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) override;
    UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) override;
    DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                                   DWORD nSize, LPCWSTR lpFileName) override;
    void GetLocalTime(LPSYSTEMTIME lpSystemTime) override;
    ULONGLONG GetTickCount64() override;
    // The only forwarder with its own logic: it uses the precise clock where kernel32 exports it
    // and the coarse one otherwise.
    void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime) override;
    BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) override;
    void OutputDebugStringW(LPCWSTR lpOutputString) override;
    int GetSystemMetrics(int nIndex) override;
    int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) override;
    HMODULE LoadLibraryW(LPCWSTR lpLibFileName) override;
    FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) override;
    BOOL FreeLibrary(HMODULE hLibModule) override;

    // Typical order: get the class list, enumerate interfaces by index, fetch each detail record,
    // then destroy the list once.
    HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags) override;
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                     const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                     PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) override;
    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                          DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                          PSP_DEVINFO_DATA DeviceInfoData) override;
    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                           PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                           PDWORD RequiredSize) override;
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) override;

    // A handle from CreateFileW serves DeviceIoControl, ReadFile and WriteFile. If it was opened
    // overlapped, each of those calls needs an OVERLAPPED, and GetOverlappedResult finishes the
    // request.
    HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) override;
    BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                         LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                         LPOVERLAPPED lpOverlapped) override;
    BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                  LPOVERLAPPED lpOverlapped) override;
    BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                   LPOVERLAPPED lpOverlapped) override;
    DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                         DWORD dwMoveMethod) override;
    BOOL CancelIo(HANDLE hFile) override;
    BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                             BOOL bWait) override;
    // GetDriveTypeW expects a root path with its trailing backslash, such as C:\.
    DWORD GetLogicalDrives() override;
    UINT GetDriveTypeW(LPCWSTR lpRootPathName) override;

    // Messages go to the hRecipient window. Each registration is paired with
    // UnregisterDeviceNotification.
    HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) override;
    BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) override;

    // Windows broadcasts WM_DEVICECHANGE to the window itself (the dialog, or
    // the console form's invisible listener): nothing is queued here.
    bool PollDeviceChange(sys::DeviceChange& out) override;

    // Returns a string literal, so the pointer stays valid for the whole program.
    const char* Name() const override;
};

}  // namespace winsys
