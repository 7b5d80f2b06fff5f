// The simulated machine: process services, clock, broadcasts and the call log.
// Devices live in simdevices.cpp, the HID class library in simhid.cpp.
#include "simmachine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "profile.h"
#include "textconv.h"

namespace sim {

namespace {

// A null pointer becomes an empty string, which MutexByName and the log treat as no name.
std::wstring Text(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

uint64_t HandleValue(const void* h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

// The default program path is DORV.exe in the host's temporary directory, or in the working
// directory when the temporary directory cannot be found.
std::wstring DefaultModuleFileName()
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = ".";
    return textconv::FromPath(dir / "DORV.exe");
}

}  // namespace

SimMachine::SimMachine() : m_moduleFileName(DefaultModuleFileName())
{
    // The HID module takes the first handle value (0x1000), so handles handed out later start at
    // 0x1004 and can never equal it.
    m_hidModule = m_nextHandle;
    m_nextHandle += 4;
    // Every unit plugged from now on is announced.
    m_volumes.Update({});
}

SimMachine::~SimMachine() = default;

// --- Clock -------------------------------------------------------------------

bool SimMachine::SetLocalTime(const SYSTEMTIME& st)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_clock.SetLocalTime(st);
}

void SimMachine::AdvanceMs(uint64_t ms)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_clock.Advance(ms);
}

void SimMachine::SetClockFollowsHost(bool follow)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_clock.SetFollowsHost(follow);
}

bool SimMachine::ClockFollowsHost() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_clock.FollowsHost();
}

void SimMachine::Elapse(uint64_t ms)
{
    // Zero returns at once, so even follow mode does not sleep.
    if (ms == 0) return;
    if (m_clock.FollowsHost()) {
        // Host time passes by itself; a demo must not leap ahead of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    m_clock.Advance(ms);
}

void SimMachine::GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (lpSystemTime) *lpSystemTime = m_clock.LocalTime();
    Log({"GetLocalTime", {}, {}, {}, 0, GetLastError()});
}

ULONGLONG SimMachine::GetTickCount64()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const ULONGLONG ticks = m_clock.Ticks();
    Log({"GetTickCount64", {}, {}, {}, ticks, GetLastError()});
    return ticks;
}

void SimMachine::GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Milliseconds times 10000 give FILETIME's 100-nanosecond units, plus the fixed offset; for
    // example, 1 ms more local time adds 10000 to the value, which is then split into its low and
    // high 32 bits.
    const uint64_t units = static_cast<uint64_t>(m_clock.LocalMsSinceEpoch()) * 10000u + 116444736000000000ull;
    if (lpSystemTimeAsFileTime) {
        lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(units);
        lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
    }
    Log({"GetSystemTimePreciseAsFileTime", {}, {}, {}, units, GetLastError()});
}

sys::ClockReport SimMachine::QueryClock()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A copy of what SetClockSync or SetClockReport last set, with no log record.
    return m_clockReport;
}

std::time_t SimMachine::time(std::time_t* pTime)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::time_t now = m_clock.UnixTime();
    if (pTime) *pTime = now;
    Log({"time", {}, {}, {}, static_cast<uint64_t>(now), GetLastError()});
    return now;
}

void SimMachine::Sleep(DWORD dwMilliseconds)
{
    bool real = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        Log({"Sleep", {}, {dwMilliseconds}, {}, 0, GetLastError()});
        // INFINITE would never return on a real machine; here it returns at
        // once rather than hanging the test or leaping 49 days.
        if (dwMilliseconds == INFINITE) return;
        real = m_clock.FollowsHost();
        // In virtual mode the clock moves by the whole delay at once and the call returns without
        // waiting.
        if (!real) m_clock.Advance(dwMilliseconds);
    }
    // Outside the lock, so other threads keep using the machine meanwhile.
    if (real) std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

void SimMachine::srand(unsigned int seed)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Backend::srand(seed);
    Log({"srand", {}, {seed}, {}, 0, GetLastError()});
}

int SimMachine::rand()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The base class's generator runs under the machine's lock, and each value drawn is logged as
    // the call's result.
    const int value = Backend::rand();
    Log({"rand", {}, {}, {}, static_cast<uint64_t>(value), GetLastError()});
    return value;
}

// --- Mutexes and handles -----------------------------------------------------

HANDLE SimMachine::NewHandle(HandleEntry entry)
{
    // Handle values step by 4 from m_nextHandle and are never reused, so a closed handle's value
    // stays unknown to FindHandle.
    const uintptr_t value = m_nextHandle;
    m_nextHandle += 4;
    m_handles.emplace(value, std::move(entry));
    return reinterpret_cast<HANDLE>(value);
}

SimMachine::HandleEntry* SimMachine::FindHandle(HANDLE h)
{
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(h));
    return it == m_handles.end() ? nullptr : &it->second;
}

SimMachine::MutexState* SimMachine::MutexByName(const std::wstring& name)
{
    // An empty name never matches, so each unnamed CreateMutexW makes a separate mutex.
    if (name.empty()) return nullptr;
    for (auto& [id, state] : m_mutexes)
        if (state.name == name) return &state;
    return nullptr;
}

SimMachine::MutexState* SimMachine::MutexById(uint64_t id)
{
    auto it = m_mutexes.find(id);
    return it == m_mutexes.end() ? nullptr : &it->second;
}

void SimMachine::DropMutexIfUnused(uint64_t id)
{
    // A mutex stays while any handle is open or another process is said to hold it; once erased,
    // its name is free and MutexExists reports false.
    MutexState* state = MutexById(id);
    if (state && state->openHandles == 0 && !state->heldElsewhere) m_mutexes.erase(id);
}

HANDLE SimMachine::CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::wstring name = Text(lpName);
    // Opening an existing name, including one that only HoldMutex made, succeeds with
    // ERROR_ALREADY_EXISTS; being held elsewhere does not make the call fail or wait.
    MutexState* state = MutexByName(name);
    DWORD error = ERROR_SUCCESS;
    if (state) {
        // An existing mutex is opened, not taken: bInitialOwner is ignored.
        error = ERROR_ALREADY_EXISTS;
    } else {
        const uint64_t id = m_nextMutexId++;
        state = &m_mutexes[id];
        state->id = id;
        state->name = name;
        // ownedCount is the recursion count: initial ownership starts it at 1, and each successful
        // ReleaseMutex takes 1 off.
        state->ownedCount = bInitialOwner ? 1 : 0;
    }
    // Counted per handle so CloseHandle can tell when the last one goes.
    ++state->openHandles;
    HandleEntry entry(ObjectKind::Mutex, name);
    entry.mutexId = state->id;
    HANDLE h = NewHandle(std::move(entry));
    // Set after every step, so a new mutex also clears a stale error left by an earlier call.
    SetLastError(error);
    Log({"CreateMutexW", name, {static_cast<uint64_t>(bInitialOwner)}, {}, HandleValue(h), error});
    return h;
}

BOOL SimMachine::ReleaseMutex(HANDLE hMutex)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    BOOL ok = FALSE;
    HandleEntry* entry = FindHandle(hMutex);
    // A valid handle that is not a mutex gets kErrorNotOwner rather than ERROR_INVALID_HANDLE,
    // since only a mutex handle yields a state.
    MutexState* state = entry && entry->kind == ObjectKind::Mutex ? MutexById(entry->mutexId) : nullptr;
    if (!entry) {
        Fail(ERROR_INVALID_HANDLE);
    } else if (!state || state->ownedCount == 0) {
        Fail(kErrorNotOwner);
    } else {
        // Example: a mutex created with bInitialOwner TRUE starts at 1; one release brings it to
        // 0, and a second release fails with kErrorNotOwner.
        --state->ownedCount;
        ok = TRUE;
    }
    // On success nothing sets the last error, so the log shows whatever value was there before the
    // call.
    Log({"ReleaseMutex", {}, {HandleValue(hMutex)}, {}, static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

BOOL SimMachine::CloseHandle(HANDLE hObject)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    BOOL ok = FALSE;
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == m_handles.end()) {
        Fail(ERROR_INVALID_HANDLE);
    } else {
        // Copied because erase destroys the map's entry before the unit and mutex steps below use
        // it.
        const HandleEntry entry = it->second;
        m_handles.erase(it);
        // Reads still pending on a closed handle end as cancelled.
        if (entry.kind == ObjectKind::Unit) EndPendingReads(hObject, nullptr, static_cast<LONG>(0xC0000120));
        if (entry.kind == ObjectKind::Mutex) {
            if (MutexState* state = MutexById(entry.mutexId)) {
                --state->openHandles;
                // The last handle gone, a mutex this process still owned is
                // abandoned and the name disappears with it.
                if (state->openHandles == 0) state->ownedCount = 0;
                DropMutexIfUnused(entry.mutexId);
            }
        }
        ok = TRUE;
    }
    Log({"CloseHandle", {}, {HandleValue(hObject)}, {}, static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

void SimMachine::HoldMutex(const std::wstring& name)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An empty name is ignored, so unnamed mutexes are never shared.
    if (name.empty()) return;
    MutexState* state = MutexByName(name);
    if (!state) {
        const uint64_t id = m_nextMutexId++;
        state = &m_mutexes[id];
        state->id = id;
        state->name = name;
    }
    // A new state made here has no handles and no ownership; only heldElsewhere keeps it alive.
    state->heldElsewhere = true;
}

void SimMachine::ReleaseHeldMutex(const std::wstring& name)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (MutexState* state = MutexByName(name)) {
        state->heldElsewhere = false;
        // The name disappears only if the program has no handle open on it.
        DropMutexIfUnused(state->id);
    }
}

bool SimMachine::MutexExists(const std::wstring& name) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // MutexByName is not const but only reads, so the cast leaves the machine unchanged.
    return const_cast<SimMachine*>(this)->MutexByName(name) != nullptr;
}

bool SimMachine::MutexOwnedHere(const std::wstring& name) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const MutexState* state = const_cast<SimMachine*>(this)->MutexByName(name);
    // Only this process's recursion count decides; heldElsewhere alone gives false.
    return state && state->ownedCount > 0;
}

// --- Module, settings, user interface services -------------------------------

void SimMachine::SetModuleFileName(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_moduleFileName = path;
}

DWORD SimMachine::GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD written = 0;
    std::wstring name;
    // A null module means the program's own file, and the HID library's handle gives the library
    // path; any other handle fails with ERROR_MOD_NOT_FOUND.
    if (hModule != nullptr && !IsHidModule(hModule)) {
        Fail(ERROR_MOD_NOT_FOUND);
    } else if (!lpFilename || nSize == 0) {
        Fail(ERROR_INSUFFICIENT_BUFFER);
    } else {
        name = hModule ? HidLibraryPath() : m_moduleFileName;
        // Example: a 10-character name with nSize 11 is copied whole and 10 is returned; with
        // nSize 10, only 9 characters and the terminator fit, 10 is returned, and the last error
        // is ERROR_INSUFFICIENT_BUFFER.
        if (name.size() < nSize) {
            std::copy(name.begin(), name.end(), lpFilename);
            lpFilename[name.size()] = L'\0';
            written = static_cast<DWORD>(name.size());
            SetLastError(ERROR_SUCCESS);
        } else {
            // Cut and terminated, returning the buffer size, as Windows does.
            std::copy(name.begin(), name.begin() + (nSize - 1), lpFilename);
            lpFilename[nSize - 1] = L'\0';
            written = nSize;
            // Shortened so the log's text shows exactly what reached the buffer.
            name.resize(nSize - 1);
            Fail(ERROR_INSUFFICIENT_BUFFER);
        }
    }
    Log({"GetModuleFileNameW", name, {nSize}, {}, written, GetLastError()});
    return written;
}

UINT SimMachine::GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD error = ERROR_SUCCESS;
    // The value comes from sysprofile, which reads the host's file; its error becomes the last
    // error even on success.
    const UINT value = sysprofile::GetInt(lpAppName, lpKeyName, nDefault, lpFileName, &error);
    SetLastError(error);
    Log({"GetPrivateProfileIntW", Text(lpAppName) + L"|" + Text(lpKeyName) + L"|" + Text(lpFileName),
         {static_cast<uint64_t>(static_cast<uint32_t>(nDefault))}, {}, value, error});
    return value;
}

DWORD SimMachine::GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                           LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD error = ERROR_SUCCESS;
    const DWORD length =
        sysprofile::GetString(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName, &error);
    SetLastError(error);
    Log({"GetPrivateProfileStringW", Text(lpAppName) + L"|" + Text(lpKeyName) + L"|" + Text(lpFileName), {nSize}, {},
         length, error});
    return length;
}

BOOL SimMachine::InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    BOOL ok = FALSE;
    // dwSize must equal the structure's size exactly; the dwICC flags are logged but not checked.
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX))
        Fail(ERROR_INVALID_PARAMETER);
    else
        ok = TRUE;
    Log({"InitCommonControlsEx",
         {},
         {picce ? picce->dwSize : 0u, picce ? picce->dwICC : 0u},
         {},
         static_cast<uint64_t>(ok),
         GetLastError()});
    return ok;
}

void SimMachine::OutputDebugStringW(LPCWSTR lpOutputString)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Each string is kept in the trace in call order, and a null string is kept as an empty one.
    m_debugTrace.push_back(Text(lpOutputString));
    Log({"OutputDebugStringW", Text(lpOutputString), {}, {}, 0, GetLastError()});
}

int SimMachine::GetSystemMetrics(int nIndex)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int value = 0;
    // A fixed 1024 by 768 screen with 32-pixel icons; every other index answers 0.
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON: value = 32; break;
    case SM_CXSCREEN: value = 1024; break;
    case SM_CYSCREEN: value = 768; break;
    default: value = 0; break;
    }
    Log({"GetSystemMetrics", {}, {static_cast<uint64_t>(nIndex)}, {}, static_cast<uint64_t>(value), GetLastError()});
    return value;
}

int SimMachine::MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The box is recorded as caption|text and answered IDOK at once, so nothing waits on a user.
    std::wstring entry = Text(lpCaption) + L"|" + Text(lpText);
    m_messageBoxes.push_back(entry);
    Log({"MessageBoxW", entry, {uType}, {}, IDOK, GetLastError()});
    return IDOK;
}

// --- Device-change broadcasts -------------------------------------------------

void SimMachine::PostDeviceChange(UINT eventType, const void* data, DWORD size)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    sys::DeviceChange change;
    change.nEventType = eventType;
    // Broadcast records are small; anything larger than the slot is cut
    // rather than overrunning it.
    const DWORD kept = data ? std::min<DWORD>(size, sizeof(change.data)) : 0;
    if (kept) std::memcpy(change.data, data, kept);
    change.dataSize = kept;
    m_deviceChanges.push_back(change);
}

void SimMachine::PostVolumeChange(UINT eventType, DWORD unitMask)
{
    // The volume record is built by volumes::Broadcast and queued through PostDeviceChange, so it
    // gets the same lock and size limit.
    const sys::DeviceChange change = volumes::Broadcast(eventType, unitMask, 0);
    PostDeviceChange(change.nEventType, change.data, change.dataSize);
}

void SimMachine::PostVolumeArrival(DWORD unitMask) { PostVolumeChange(DBT_DEVICEARRIVAL, unitMask); }

void SimMachine::PostVolumeRemoval(DWORD unitMask) { PostVolumeChange(DBT_DEVICEREMOVECOMPLETE, unitMask); }

size_t SimMachine::PendingDeviceChanges() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_deviceChanges.size();
}

bool SimMachine::PollDeviceChange(sys::DeviceChange& out)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Oldest first; on an empty queue `out` is left as it was.
    if (m_deviceChanges.empty()) return false;
    out = m_deviceChanges.front();
    m_deviceChanges.pop_front();
    return true;
}

void SimMachine::PostDeviceNotice(const std::wstring& hardwareId, const std::wstring& text)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Notices queue first in, first out, and TakeDeviceNotice removes them in that order.
    m_notices.push_back({hardwareId, text});
}

bool SimMachine::TakeDeviceNotice(sys::DeviceNotice& out)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_notices.empty()) return false;
    out = m_notices.front();
    m_notices.pop_front();
    return true;
}

const char* SimMachine::Name() const { return "simulated"; }

// --- Call log ------------------------------------------------------------------

void SimMachine::Log(CallRecord record)
{
    // Log takes no lock of its own; the callers in this file hold m_lock. With logging off, the
    // record is dropped, not kept for later.
    if (m_callLogEnabled) m_calls.push_back(std::move(record));
}

void SimMachine::SetCallLogEnabled(bool enabled)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_callLogEnabled = enabled;
}

std::vector<CallRecord> SimMachine::Calls() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A copy, so the caller can read it while the machine keeps logging.
    return m_calls;
}

std::vector<CallRecord> SimMachine::CallsTo(const std::string& function) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<CallRecord> found;
    // Matched by exact function name and kept in call order.
    for (const auto& call : m_calls)
        if (call.function == function) found.push_back(call);
    return found;
}

void SimMachine::ClearCalls()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only the call log is cleared; the debug trace and message boxes have their own Clear
    // methods.
    m_calls.clear();
}

// --- ScopedMachine -------------------------------------------------------------

ScopedMachine::ScopedMachine(SimMachine& machine) : m_previous(sys::Install(&machine)) {}

// Puts back the backend that was installed when this scope began, so nested scopes unwind in
// reverse order.
ScopedMachine::~ScopedMachine() { sys::Install(m_previous); }

}  // namespace sim
