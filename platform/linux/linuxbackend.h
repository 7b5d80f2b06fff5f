// The real Linux machine behind the sys:: interface. The class is split over
// several files (services here, devices in their own files); every kernel
// object a caller gets a HANDLE for lives in the one handle table.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "hidmodule.h"
#include "sys.h"
#include "volumes.h"

namespace linuxsys {

struct DeviceInterface;

// What a HANDLE stands for. The object is released when its last handle is
// closed (and no call in progress still uses it), through its destructor.
class HandleObject {
public:
    virtual ~HandleObject();
    // WaitForSingleObject on this object; objects that cannot be waited on
    // fail with ERROR_INVALID_HANDLE.
    virtual DWORD Wait(DWORD milliseconds);
};

// An open file, whole disk, storage interface or HID interface: anything
// with a descriptor that ReadFile, WriteFile and DeviceIoControl work on.
class FileObject : public HandleObject {
public:
    explicit FileObject(int fd) : m_fd(fd) {}
    ~FileObject() override;
    int Fd() const { return m_fd; }
    // The host path it was opened by, for the trace.
    const std::string& Path() const { return m_path; }
    void SetPath(std::string path) { m_path = std::move(path); }
    // A storage interface's unit, for a notice when the kernel refuses its
    // commands; null for anything else.
    std::shared_ptr<const DeviceInterface> Unit() const { return m_unit; }
    void SetUnit(std::shared_ptr<const DeviceInterface> unit) { m_unit = std::move(unit); }
    // A device with reads of its own (HID) answers ReadFile here and returns
    // true; false leaves the read to the plain file code.
    virtual bool ReadOwn(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped, BOOL& result);
    // A whole disk opened past the page cache (O_DIRECT) takes I/O in whole
    // blocks of this size from aligned memory; 0 for buffered I/O.
    size_t DirectBlock() const { return m_directBlock; }
    void SetDirectBlock(size_t size) { m_directBlock = size; }

private:
    int m_fd;
    size_t m_directBlock = 0;
    std::string m_path;
    std::shared_ptr<const DeviceInterface> m_unit;
};

class DeviceTable;
class DeviceSource;

class HandleTable {
public:
    HANDLE Add(std::shared_ptr<HandleObject> object);
    std::shared_ptr<HandleObject> Get(HANDLE handle) const;
    template <typename T>
    std::shared_ptr<T> GetAs(HANDLE handle) const
    {
        return std::dynamic_pointer_cast<T>(Get(handle));
    }
    // Removes the handle; false when it was not open.
    bool Remove(HANDLE handle);

private:
    mutable std::mutex m_lock;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> m_objects;
    uintptr_t m_next = 0x100;
};

// The Windows error that best describes a failed system call's errno; the
// failure (the call, the path it worked on, the errno text) goes to the
// trace first, so no detail is lost in the translation.
DWORD ErrorFromErrno(const char* call, const std::string& path, int error);

// The diagnostic trace of the Linux machine's edge, on standard error:
// DORV_TRACE=1 failures, DORV_TRACE=2 also every SG_IO and hidraw exchange.
bool TraceEnabled();
bool TraceExchanges();
void Trace(const std::string& line);
// A failed system call that is not translated: the call, the path and the errno text.
void TraceFailure(const char* call, const std::string& path, int error);
// A line said at most once in the process's life.
void TraceOnce(const std::string& line);

// Whether `node` is the node of a USB storage unit (its SCSI generic node or
// its whole-disk block node), asked of sysfs below `sysRoot`; `canonical`
// then holds the node's real path, else `why` says what it is instead.
bool ResolveUnitNode(const std::string& node, const std::string& sysRoot, std::string& canonical, std::string& why);

// The user's notice for a storage unit whose node cannot be used.
enum class NoticeKind {
    OpenRefused,     // opening the node failed with EACCES or EPERM
    CommandRefused,  // the kernel refused SG_IO with EACCES or EPERM
    NoGenericNode,   // the unit has no SCSI generic node: the block node serves
};
// `node` is the node concerned, `blockNode` the unit's block node.
std::wstring NoticeText(NoticeKind kind, const std::string& node, const std::string& blockNode, int error);

class LinuxBackend : public sys::Backend, public hidmodule::Transport {
public:
    LinuxBackend();
    ~LinuxBackend() override;

    HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) override;
    BOOL ReleaseMutex(HANDLE hMutex) override;
    BOOL CloseHandle(HANDLE hObject) override;
    HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                        LPCWSTR lpName) override;
    BOOL SetEvent(HANDLE hEvent) override;
    BOOL ResetEvent(HANDLE hEvent) override;
    DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) override;
    HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                        LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                        LPDWORD lpThreadId) override;
    void Sleep(DWORD dwMilliseconds) override;

    DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) override;
    UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) override;
    DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                                   DWORD nSize, LPCWSTR lpFileName) override;
    void GetLocalTime(LPSYSTEMTIME lpSystemTime) override;
    ULONGLONG GetTickCount64() override;
    void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime) override;
    BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) override;
    void OutputDebugStringW(LPCWSTR lpOutputString) override;
    int GetSystemMetrics(int nIndex) override;
    int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) override;

    // Plain files and whole disks (raw sectors).
    HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) override;
    BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                  LPOVERLAPPED lpOverlapped) override;
    BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                   LPOVERLAPPED lpOverlapped) override;
    DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                         DWORD dwMoveMethod) override;

    // USB storage and HID interfaces (linuxsetupdi.cpp).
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
    // CreateFileW of a \\?\ interface path: the node the device table holds for it.
    HANDLE OpenDeviceInterface(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode);

    // SCSI pass-through as SG_IO, volume dismount (linuxscsi.cpp).
    BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                         LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                         LPOVERLAPPED lpOverlapped) override;

    // The HID class library (hidmodule.h) over hidraw (linuxhid.cpp).
    HMODULE LoadLibraryW(LPCWSTR lpLibFileName) override;
    FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) override;
    BOOL FreeLibrary(HMODULE hLibModule) override;
    BOOL CancelIo(HANDLE hFile) override;
    BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                             BOOL bWait) override;
    DWORD HidCheck(HANDLE h) override;
    DWORD HidReport(HANDLE h, hidmodule::ReportKind kind, bool set, uint8_t* report, ULONG length) override;
    DWORD HidAttributes(HANDLE h, HIDD_ATTRIBUTES& attributes) override;
    DWORD HidCaps(HANDLE h, HIDP_CAPS& caps) override;
    size_t HidInputWanted() override;
    void HidCalled(const hidmodule::Call& call) override;

    // Volume arrival and removal (linuxdevicechange.cpp).
    bool PollDeviceChange(sys::DeviceChange& out) override;
    int DeviceChangeDescriptor() override;
    void DeviceChangeWaited(bool readable) override;
    void WatchDevices(bool watch) override;
    bool TakeDeviceNotice(sys::DeviceNotice& out) override;
    // Queues the notice for a unit unless this plug-in of it had one of that kind.
    void Notify(const DeviceInterface& unit, NoticeKind kind, const std::string& node, int error);
    ClockReport QueryClock() override;
    // --device: only the interfaces behind this node (linuxunitnode.cpp).
    bool RestrictToUnit(const std::wstring& node, std::wstring& why) override;
    // The same without the check: only interfaces whose node is `canonicalNode`.
    void ShowOnly(const std::string& canonicalNode);
    std::wstring UnitName(const std::wstring& interfacePath) override;
    DWORD GetLogicalDrives() override;
    UINT GetDriveTypeW(LPCWSTR lpRootPathName) override;

    const char* Name() const override;

    HandleTable& Handles() { return m_handles; }

    // Where per-user locks live: $DORV_LOCK_DIR, else $XDG_RUNTIME_DIR/dorv,
    // else /tmp/dorv-<uid>; the folder must be ours and closed to others.
    // Empty when no safe folder can be had; `why` then says what is wrong.
    static std::string LockDirectory(std::string* why = nullptr);
    // The lock file name for a mutex name; it cannot leave the lock folder.
    static std::string LockFileName(const std::wstring& mutexName);
    // The host path of \\.\PhysicalDriveN: $DORV_PHYSICALDRIVE_<N>, else the
    // N-th whole disk of /sys/block in name order (loop, ram, zram and
    // device-mapper nodes skipped). Empty when there is none.
    static std::string PhysicalDrivePath(unsigned index);
    // A Windows-form or host path as the host path to open.
    static std::string HostPath(LPCWSTR fileName);

    // The table of present interfaces, made on first use so that a program
    // that never asks opens no socket.
    DeviceTable& Table();
    // The table's interfaces that this machine shows: all of them, or those
    // of the one unit it was restricted to.
    std::vector<DeviceInterface> Present(DeviceTable& table);
    bool Shows(const DeviceInterface& iface);
    // Tests: the table reads this source from now on.
    void UseDeviceSource(std::unique_ptr<DeviceSource> source,
                         std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(1000));

private:
    std::shared_ptr<FileObject> HidFile(HANDLE h, DWORD& error);
    void SayGuardIsOff(const std::string& why);
    void TrackVolumes();  // m_volumesLock held

    HandleTable m_handles;
    std::atomic<bool> m_guardOffSaid{false};
    std::mutex m_noticesLock;
    std::deque<sys::DeviceNotice> m_notices;
    std::set<std::pair<uint64_t, NoticeKind>> m_told;  // by plug-in
    std::mutex m_tableLock;
    std::unique_ptr<DeviceTable> m_table;
    bool m_watchDevices = true;
    std::string m_onlyNode;  // canonical node of the one unit shown; empty: all
    std::string m_pendingNode;  // --device's node while it is not there: nothing is shown
    std::mutex m_volumesLock;
    volumes::Tracker m_tracker;
    std::deque<sys::DeviceChange> m_pendingVolumes;
    uint64_t m_volumesGeneration = 0;
    bool m_volumesSeen = false;
};

}  // namespace linuxsys
