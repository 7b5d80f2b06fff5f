// A whole simulated Windows machine behind the sys:: interface, for tests and
// for the program's --simulate mode: a virtual clock, named mutexes, setting
// files read from the host, a trace and message-box log, device-change
// broadcasts, virtual USB units and the HID class library, and a log of every
// call it answered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "simcamera.h"
#include "simcameradisk.h"
#include "simclock.h"
#include "simdisk.h"
#include "simhiddevice.h"
#include "simstick.h"
#include "hidmodule.h"
#include "setupdi.h"
#include "simunit.h"
#include "sys.h"
#include "volumes.h"

namespace sim {

// Error codes this machine reports that the shared declarations do not name.
inline constexpr DWORD kErrorInvalidData = setupdi::kErrorInvalidData;
inline constexpr DWORD kErrorSectorNotFound = 27;
inline constexpr DWORD kErrorNotOwner = 288;
inline constexpr DWORD kErrorInvalidUserBuffer = setupdi::kErrorInvalidUserBuffer;

// One call the machine answered. `numbers` holds the arguments that matter,
// per call:
//   CreateMutexW       bInitialOwner                     text: name
//   ReleaseMutex, CloseHandle, FreeLibrary               handle
//   Sleep              ms
//   GetModuleFileNameW nSize                             text: what was written
//   GetPrivateProfile* nDefault / nSize                  text: section|key|file
//   MessageBoxW        uType                             text: caption|text
//   OutputDebugStringW                                   text: the string
//   GetSystemMetrics   index;  InitCommonControlsEx dwSize, dwICC
//   srand              seed;   rand, time, GetLocalTime, GetTickCount64: none
//   LoadLibraryW                                         text: name
//   GetProcAddress     module                            text: entry point name
//   SetupDiGetClassDevsW     Flags                       text: class GUID
//   SetupDiEnumDeviceInterfaces  MemberIndex, cbSize of the interface record
//   SetupDiGetDeviceInterfaceDetailW  size given, cbSize of the detail (0 without one)
//   SetupDiGetDeviceRegistryPropertyW Property, size given
//   CreateFileW        access, share mode, disposition, flags   text: path
//   DeviceIoControl    handle, code, in length, out length; `input` the input bytes
//   ReadFile, WriteFile  handle, length asked, file position before the call
//   SetFilePointer     handle, distance (low), high part (or none), method
//   RegisterDeviceNotificationW  recipient, Flags, device type   text: filter's class GUID
//   UnregisterDeviceNotification handle
//   GetDriveTypeW                                        text: root path
//   CreateEventW       bManualReset, bInitialState;  SetEvent, ResetEvent: handle
//   WaitForSingleObject  handle, ms;  CreateThread  flags;  CancelIo  handle
//   GetOverlappedResult  handle, bWait
//   HidD_Set*/Get*     handle, length; text: the path; `input` the buffer as handed in
//   other HidD_/HidP_  handle or preparsed data
struct CallRecord {
    std::string function;
    std::wstring text;
    std::vector<uint64_t> numbers;
    std::vector<uint8_t> input;
    uint64_t result = 0;  // the return value, widened (handles as their numeric value)
    DWORD lastError = 0;  // last error after the call
};

// Where the HID class library can be found.
enum class HidLibrary { System, BesideExecutable, Missing };

// A device-notification registration the program made.
struct NotificationRegistration {
    HANDLE recipient = nullptr;
    DWORD flags = 0;
    DWORD deviceType = 0;
    GUID interfaceClass{};  // for DBT_DEVTYP_DEVICEINTERFACE filters
};

class SimMachine : public sys::Backend, public hidmodule::Transport {
public:
    SimMachine();
    ~SimMachine() override;
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // --- Clock ---------------------------------------------------------------
    // False (and nothing changed) for a date or time outside the calendar.
    bool SetLocalTime(const SYSTEMTIME& st);
    void AdvanceMs(uint64_t ms);  // local time and ticks move together; time() follows local time
    void SetClockFollowsHost(bool follow);
    bool ClockFollowsHost() const;
    // What QueryClock answers (default: synchronized, errors not told).
    void SetClockSync(ClockSync state)
    {
        m_clockReport = ClockReport();
        m_clockReport.state = state;
    }
    void SetClockReport(const ClockReport& report) { m_clockReport = report; }

    // --- Process ---------------------------------------------------------------
    void SetModuleFileName(const std::wstring& path);
    const std::wstring& ModuleFileName() const { return m_moduleFileName; }
    void HoldMutex(const std::wstring& name);  // as if another process owned it
    void ReleaseHeldMutex(const std::wstring& name);
    bool MutexExists(const std::wstring& name) const;
    bool MutexOwnedHere(const std::wstring& name) const;  // owned through one of this process's handles

    // --- Device-change broadcasts ---------------------------------------------
    void PostDeviceChange(UINT eventType, const void* data, DWORD size);  // size 0: no data
    void PostVolumeArrival(DWORD unitMask);
    void PostVolumeRemoval(DWORD unitMask);
    void PostVolumeChange(UINT eventType, DWORD unitMask);
    size_t PendingDeviceChanges() const;
    // A notice as a real machine says it about a unit it cannot use.
    void PostDeviceNotice(const std::wstring& hardwareId, const std::wstring& text);

    // --- What the program showed --------------------------------------------
    const std::vector<std::wstring>& DebugTrace() const { return m_debugTrace; }
    const std::vector<std::wstring>& MessageBoxes() const { return m_messageBoxes; }  // "caption|text"
    void ClearDebugTrace() { m_debugTrace.clear(); }
    void ClearMessageBoxes() { m_messageBoxes.clear(); }

    // --- Units ---------------------------------------------------------------------
    // A new unit, attached at once. The machine keeps every unit it made, so
    // references stay valid after Unplug; Plug attaches one again.
    SimCamera& PlugCamera(const MassStorageUnit::Identity& identity = SimCamera::DefaultIdentity(),
                          CameraMode mode = CameraMode::Product);
    SimStick& PlugStick(const MassStorageUnit::Identity& identity = SimStick::DefaultIdentity());
    // Whole disks, reached as \\.\PhysicalDriveN (N from 1, the lowest free).
    SimDiskImage& PlugDisk(uint64_t sectorCount);
    SimCameraDisk& PlugCameraDisk();
    SimVendorHid& PlugVendorHid(const SimHidDevice::Identity& identity = SimVendorHid::DefaultIdentity(),
                                SimVendorHid::Answers answers = SimVendorHid::Answers::Both);
    // The device sends an input report: it completes the oldest pending read
    // of the device, or waits in the device's queue for the next read.
    void SendInputReport(SimHidDevice& device, const std::vector<uint8_t>& report);
    size_t PendingReads() const;
    template <typename Unit>
    Unit& PlugNew(std::unique_ptr<Unit> unit)
    {
        Unit& ref = *unit;
        Adopt(std::move(unit));
        Plug(ref);
        return ref;
    }
    // Attach / detach with the volume broadcasts; handles opened before an
    // unplug stay dead (ERROR_DEVICE_NOT_CONNECTED) until closed.
    void Plug(SimUnit& unit);
    void Unplug(SimUnit& unit);
    std::vector<SimUnit*> Units() const;
    size_t OpenHandleCount(const SimUnit& unit) const;

    // --- HID class library -------------------------------------------------------
    void SetHidLibrary(HidLibrary where);
    // The loaded library lacks this entry point (GetProcAddress fails).
    void RemoveHidEntryPoint(const std::string& name);
    bool HidLibraryLoaded() const;
    std::wstring HidLibraryPath() const;  // where the library sits when found

    // --- Notifications -------------------------------------------------------------
    // Interface arrivals and removals are broadcast (DEV_BROADCAST_DEVICEINTERFACE_W)
    // for each registration whose class matches, after the volume broadcast.
    std::vector<NotificationRegistration> Registrations() const;

    // --- Call log --------------------------------------------------------------
    std::vector<CallRecord> Calls() const;
    std::vector<CallRecord> CallsTo(const std::string& function) const;
    void ClearCalls();
    void SetCallLogEnabled(bool enabled);  // on by default

    // --- sys::Backend ----------------------------------------------------------
    HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) override;
    // Events and threads are real: a thread runs on the host and waits take
    // host time, since another thread has to act meanwhile. The virtual clock
    // is not moved by them. Event names are not shared.
    HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                        LPCWSTR lpName) override;
    BOOL SetEvent(HANDLE hEvent) override;
    BOOL ResetEvent(HANDLE hEvent) override;
    DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) override;
    HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                        LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                        LPDWORD lpThreadId) override;
    BOOL CancelIo(HANDLE hFile) override;
    BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                             BOOL bWait) override;
    BOOL ReleaseMutex(HANDLE hMutex) override;
    BOOL CloseHandle(HANDLE hObject) override;
    void Sleep(DWORD dwMilliseconds) override;
    DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) override;
    UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) override;
    DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                                   DWORD nSize, LPCWSTR lpFileName) override;
    void GetLocalTime(LPSYSTEMTIME lpSystemTime) override;
    ULONGLONG GetTickCount64() override;
    // The zone is UTC: the wall clock is the local time.
    void GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime) override;
    BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) override;
    void OutputDebugStringW(LPCWSTR lpOutputString) override;
    int GetSystemMetrics(int nIndex) override;
    int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) override;
    std::time_t time(std::time_t* pTime) override;
    void srand(unsigned int seed) override;
    int rand() override;
    HMODULE LoadLibraryW(LPCWSTR lpLibFileName) override;
    FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) override;
    BOOL FreeLibrary(HMODULE hLibModule) override;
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
    DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) override;
    DWORD GetLogicalDrives() override;
    UINT GetDriveTypeW(LPCWSTR lpRootPathName) override;
    HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) override;
    BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) override;
    bool PollDeviceChange(sys::DeviceChange& out) override;
    bool TakeDeviceNotice(sys::DeviceNotice& out) override;
    ClockReport QueryClock() override;
    // The simulated machine's units have no nodes: `node` is a storage
    // interface path of a plugged unit, and only that unit is shown.
    bool RestrictToUnit(const std::wstring& node, std::wstring& why) override;
    const char* Name() const override;

    // --- hidmodule::Transport ----------------------------------------------------
    DWORD HidCheck(HANDLE h) override;
    DWORD HidReport(HANDLE h, hidmodule::ReportKind kind, bool set, uint8_t* report, ULONG length) override;
    DWORD HidAttributes(HANDLE h, HIDD_ATTRIBUTES& attributes) override;
    DWORD HidCaps(HANDLE h, HIDP_CAPS& caps) override;
    size_t HidInputWanted() override { return SIZE_MAX; }  // the log keeps whole reports
    void HidCalled(const hidmodule::Call& call) override;

private:

    enum class ObjectKind { Mutex, Unit, Event, Thread };
    // An event or a thread's end, waited on without the machine's lock.
    struct Waitable {
        std::mutex lock;
        std::condition_variable changed;
        bool signaled = false;
        bool manualReset = true;
    };
    struct HandleEntry {
        explicit HandleEntry(ObjectKind k, std::wstring n = {}) : kind(k), name(std::move(n)) {}
        ObjectKind kind;
        std::wstring name;  // mutex name ("" for an unnamed one) or the path opened
        uint64_t mutexId = 0;
        SimUnit* unit = nullptr;
        uint64_t generation = 0;  // the unit's plug generation at open
        DWORD access = 0;
        DWORD share = 0;
        uint64_t position = 0;  // file position of a disk handle
        DWORD flags = 0;        // CreateFileW flags and attributes
        std::shared_ptr<Waitable> waitable;
    };
    struct PendingRead {
        HANDLE handle;
        SimHidDevice* device;
        uint8_t* buffer;
        DWORD length;
        LPOVERLAPPED overlapped;
        std::shared_ptr<Waitable> event;
    };
    // A list and the unit behind each member, whose presence the members'
    // SPINT_ACTIVE follows.
    struct DevInfoSet {
        setupdi::List list;
        std::vector<const SimUnit*> units;
        void Refresh();
    };

    void Adopt(std::unique_ptr<SimUnit> unit);
    void TrackVolumes();
    BOOL PassThrough(HandleEntry& handle, bool direct, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned);
    // False once the unit was unplugged after the handle was opened.
    static bool IsLive(const HandleEntry& handle)
    {
        return handle.unit && handle.unit->m_attached && handle.generation == handle.unit->m_generation;
    }
    // The disk behind a handle, or null with the last error set.
    SimDiskImage* DiskOf(HandleEntry* handle);
    BOOL DiskTransfer(HANDLE h, bool write, uint8_t* buffer, DWORD size, LPDWORD done);
    // Transport faults before a command; false (last error set) when it fails.
    bool BeginCommand(SimUnit& unit, ULONG timeoutSeconds);
    void EndCommand(SimUnit& unit);
    BOOL UnitRequest(HandleEntry& handle, ULONG timeoutSeconds, const ScsiCommand& command, ScsiOutcome& outcome);
    DevInfoSet* FindSet(HDEVINFO set);
    bool IsHidModule(HMODULE module) const;
    // The live HID device behind a handle, or null with `error` set.
    SimHidDevice* HidDevice(HANDLE h, DWORD& error);
    void PostInterfaceChanges(const SimUnit& unit, UINT eventType);
    BOOL HidRead(HandleEntry& handle, HANDLE h, uint8_t* buffer, DWORD length, LPDWORD done,
                 LPOVERLAPPED overlapped);
    // Ends pending reads (of one handle, or of one device) with an NT status.
    void EndPendingReads(HANDLE handle, const SimUnit* device, LONG status);
    static void Signal(Waitable& waitable);
    BOOL SetEventState(const char* function, HANDLE hEvent, bool signaled);
    struct MutexState {
        uint64_t id = 0;
        std::wstring name;
        int openHandles = 0;
        int ownedCount = 0;  // recursion count of this process's ownership
        bool heldElsewhere = false;
    };

    HANDLE NewHandle(HandleEntry entry);
    HandleEntry* FindHandle(HANDLE h);
    void DropMutexIfUnused(uint64_t id);
    MutexState* MutexByName(const std::wstring& name);
    MutexState* MutexById(uint64_t id);
    void Elapse(uint64_t ms);  // time a device or Sleep takes: virtual, or real in follow mode
    void Log(CallRecord record);
    void Fail(DWORD error) { SetLastError(error); }
    void IndexPaths(SimUnit& unit, bool attached);
    SimUnit* UnitAt(const std::wstring& path) const;

    mutable std::recursive_mutex m_lock;
    VirtualClock m_clock;
    ClockReport m_clockReport{ClockSync::Synchronized, -1, -1, {}};
    std::wstring m_moduleFileName;
    std::map<uintptr_t, HandleEntry> m_handles;
    uintptr_t m_nextHandle = 0x1000;
    std::map<uint64_t, MutexState> m_mutexes;
    uint64_t m_nextMutexId = 1;
    std::deque<sys::DeviceChange> m_deviceChanges;
    std::deque<sys::DeviceNotice> m_notices;
    const SimUnit* m_pOnlyUnit = nullptr;  // RestrictToUnit's; null: every unit is shown
    std::wstring m_onlyPath;  // RestrictToUnit's path while no unit is there; empty: none
    bool Shown(const SimUnit& unit) const
    {
        if (m_pOnlyUnit) return m_pOnlyUnit == &unit;
        return m_onlyPath.empty() || (UnitAt(m_onlyPath) == &unit && dynamic_cast<const MassStorageUnit*>(&unit));
    }
    std::vector<std::wstring> m_debugTrace;
    std::vector<std::wstring> m_messageBoxes;
    std::vector<CallRecord> m_calls;
    bool m_callLogEnabled = true;

    std::vector<std::unique_ptr<SimUnit>> m_units;
    // Attached units by the paths they open under, case folded; a refresh
    // opens every unit, so an open must not visit them all.
    std::unordered_map<std::wstring, std::vector<SimUnit*>> m_unitsByPath;
    uint32_t m_nextUnitId = 1;
    std::map<uintptr_t, DevInfoSet> m_devInfoSets;
    std::map<uintptr_t, NotificationRegistration> m_registrations;
    volumes::Tracker m_volumes;

    HidLibrary m_hidWhere = HidLibrary::System;
    std::vector<std::string> m_hidRemoved;
    uintptr_t m_hidModule = 0;  // its handle value, fixed per machine
    int m_hidLoadCount = 0;
    std::map<const SimHidDevice*, std::deque<std::vector<uint8_t>>> m_inputReports;
    std::vector<PendingRead> m_pendingReads;
    DWORD m_nextThreadId = 100;  // preparsed data handed out, by its pseudo address
};

// Installs a machine as the sys backend for a scope and puts the previous one
// back at its end.
class ScopedMachine {
public:
    explicit ScopedMachine(SimMachine& machine);
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

private:
    sys::Backend* m_previous;
};

}  // namespace sim
