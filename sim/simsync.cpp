// Events, threads and overlapped HID input reads of the simulated machine.
#include <algorithm>
#include <cstring>
#include <thread>

#include "simmachine.h"

namespace sim {

namespace {

// NT status values kept in OVERLAPPED::Internal.
constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusPending = 0x00000103;
constexpr LONG kStatusCancelled = static_cast<LONG>(0xC0000120);
constexpr LONG kStatusDeviceNotConnected = static_cast<LONG>(0xC000009D);
// The creation flag that CreateThread refuses, since a thread can never be resumed here.
constexpr DWORD kCreateSuspended = 0x00000004;

// Turns a handle or pointer into the integer form that log records hold.
uint64_t Value(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Only the cancelled and not-connected statuses get their own Win32 errors; any other failure
// status becomes ERROR_GEN_FAILURE.
DWORD ErrorOfStatus(LONG status)
{
    switch (status) {
    case kStatusCancelled: return ERROR_OPERATION_ABORTED;
    case kStatusDeviceNotConnected: return ERROR_DEVICE_NOT_CONNECTED;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace

// Sets the flag under the waitable's own mutex and wakes every waiter. For an auto-reset object,
// the first waiter to get the mutex clears the flag in WaitForSingleObject, and the others recheck
// it and sleep again. It touches only the waitable, so a thread body can call it without the
// machine.
void SimMachine::Signal(Waitable& waitable)
{
    std::lock_guard<std::mutex> guard(waitable.lock);
    waitable.signaled = true;
    waitable.changed.notify_all();
}

// Security attributes and name are ignored. The waitable is held by shared pointer so that a wait
// in progress keeps it alive.
HANDLE SimMachine::CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HandleEntry entry(ObjectKind::Event);
    entry.waitable = std::make_shared<Waitable>();
    entry.waitable->manualReset = bManualReset != FALSE;
    entry.waitable->signaled = bInitialState != FALSE;
    HANDLE h = NewHandle(std::move(entry));
    SetLastError(ERROR_SUCCESS);
    Log({"CreateEventW", {}, {static_cast<uint64_t>(bManualReset), static_cast<uint64_t>(bInitialState)}, {},
         Value(h), ERROR_SUCCESS});
    return h;
}

BOOL SimMachine::SetEvent(HANDLE hEvent) { return SetEventState("SetEvent", hEvent, true); }

BOOL SimMachine::ResetEvent(HANDLE hEvent) { return SetEventState("ResetEvent", hEvent, false); }

// SetEvent and ResetEvent share this path; `function` only labels the log record. A handle of any
// other kind fails with ERROR_INVALID_HANDLE.
BOOL SimMachine::SetEventState(const char* function, HANDLE hEvent, bool signaled)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HandleEntry* entry = FindHandle(hEvent);
    BOOL ok = FALSE;
    if (!entry || entry->kind != ObjectKind::Event) {
        Fail(ERROR_INVALID_HANDLE);
    } else if (signaled) {
        Signal(*entry->waitable);
        ok = TRUE;
    } else {
        // Resetting takes the waitable's mutex because waiters read `signaled` under that mutex
        // without the machine lock.
        std::lock_guard<std::mutex> inner(entry->waitable->lock);
        entry->waitable->signaled = false;
        ok = TRUE;
    }
    Log({function, {}, {Value(hEvent)}, {}, static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

// Runs the start routine on a detached std::thread and signals the handle's waitable when the
// routine returns, which is what a wait on a thread handle waits for. The routine's return value
// is dropped.
HANDLE SimMachine::CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                                LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HANDLE h = nullptr;
    // A suspended thread would need ResumeThread, which the system layer does not offer.
    if (!lpStartAddress || (dwCreationFlags & kCreateSuspended)) {
        Fail(ERROR_INVALID_PARAMETER);
    } else {
        HandleEntry entry(ObjectKind::Thread);
        entry.waitable = std::make_shared<Waitable>();
        // A separate shared pointer is captured because the entry is moved into the handle table,
        // and the handle may be closed before the thread ends.
        std::shared_ptr<Waitable> ended = entry.waitable;
        h = NewHandle(std::move(entry));
        // Ids come from a counter read under m_lock, so no two threads are handed the same one.
        const DWORD id = m_nextThreadId++;
        if (lpThreadId) *lpThreadId = id;
        std::thread([lpStartAddress, lpParameter, ended] {
            lpStartAddress(lpParameter);
            Signal(*ended);
        }).detach();
        SetLastError(ERROR_SUCCESS);
    }
    Log({"CreateThread", {}, {dwCreationFlags}, {}, Value(h), GetLastError()});
    return h;
}

// Copies the waitable out under the machine lock, then waits only on the waitable's mutex and
// condition variable. Example: a timeout of 0 on an unsignaled event returns WAIT_TIMEOUT at once,
// because wait_for checks the predicate before it sleeps.
DWORD SimMachine::WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    std::shared_ptr<Waitable> waitable;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        HandleEntry* entry = FindHandle(hHandle);
        // Only events and threads can be waited on; a handle of any other kind leaves `waitable`
        // empty and the wait fails.
        if (entry && (entry->kind == ObjectKind::Event || entry->kind == ObjectKind::Thread)) waitable = entry->waitable;
    }
    DWORD result = WAIT_FAILED;
    if (!waitable) {
        SetLastError(ERROR_INVALID_HANDLE);
    } else {
        // The machine's lock is not held here: the thread that will signal needs it.
        std::unique_lock<std::mutex> lock(waitable->lock);
        auto ready = [&] { return waitable->signaled; };
        bool signaled = true;
        if (dwMilliseconds == INFINITE)
            waitable->changed.wait(lock, ready);
        else
            signaled = waitable->changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), ready);
        // The flag is cleared while the waitable's mutex is still held, so only one waiter takes
        // an auto-reset signal. Manual-reset objects stay signaled.
        if (signaled && !waitable->manualReset) waitable->signaled = false;
        result = signaled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    // The machine lock is taken again only to write the log record.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Log({"WaitForSingleObject", {}, {Value(hHandle), dwMilliseconds}, {}, result, GetLastError()});
    return result;
}

// --- HID input reports ----------------------------------------------------------

BOOL SimMachine::HidRead(HandleEntry& handle, HANDLE h, uint8_t* buffer, DWORD length, LPDWORD done,
                         LPOVERLAPPED overlapped)
{
    // Takes no lock itself. A report already queued completes the read at once. Otherwise an
    // overlapped read is parked until SendInputReport or EndPendingReads finishes it, and a
    // blocking read fails.
    auto* device = static_cast<SimHidDevice*>(handle.unit);
    // Zeroed first so that every failure path reports no bytes.
    if (done) *done = 0;
    // An input read must take a whole report.
    if (!buffer || length < device->Caps().InputReportByteLength) {
        Fail(kErrorInvalidUserBuffer);
        return FALSE;
    }
    const bool overlappedHandle = (handle.flags & FILE_FLAG_OVERLAPPED) != 0;
    if (overlappedHandle && !overlapped) {
        Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A FALSE from BeginCommand ends the read before any event is reset or any report is taken.
    if (!BeginCommand(*device, 0)) return FALSE;
    EndCommand(*device);
    std::shared_ptr<Waitable> event;
    if (overlapped) {
        HandleEntry* eventEntry = FindHandle(overlapped->hEvent);
        // An hEvent that is null or not an event gives no event, and completion then only updates
        // the OVERLAPPED.
        if (eventEntry && eventEntry->kind == ObjectKind::Event) event = eventEntry->waitable;
        // Starting an overlapped operation resets its event.
        if (event) {
            std::lock_guard<std::mutex> guard(event->lock);
            event->signaled = false;
        }
    }
    // operator[] creates an empty queue the first time a device is seen.
    auto& queue = m_inputReports[device];
    if (!queue.empty()) {
        const std::vector<uint8_t> report = std::move(queue.front());
        queue.pop_front();
        // A report longer than the buffer is cut to fit. Example: a 9-byte report read into a
        // 64-byte buffer copies 9 bytes.
        const DWORD n = static_cast<DWORD>(std::min<size_t>(report.size(), length));
        std::memcpy(buffer, report.data(), n);
        if (done) *done = n;
        // A read that completes at once still fills the OVERLAPPED and signals its event, so
        // GetOverlappedResult works the same either way.
        if (overlapped) {
            overlapped->Internal = kStatusSuccess;
            overlapped->InternalHigh = n;
            if (event) Signal(*event);
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!overlapped) {
        // A blocking read with nothing to come would hang; it times out instead.
        Fail(ERROR_SEM_TIMEOUT);
        return FALSE;
    }
    // The pending entry keeps raw pointers to the caller's buffer and OVERLAPPED; both must stay
    // valid until the read ends.
    overlapped->Internal = static_cast<ULONG_PTR>(kStatusPending);
    overlapped->InternalHigh = 0;
    m_pendingReads.push_back({h, device, buffer, length, overlapped, event});
    // FALSE together with ERROR_IO_PENDING tells the caller that the read finishes later.
    Fail(ERROR_IO_PENDING);
    return FALSE;
}

// Completes the oldest pending read on this device and signals its event; if none is pending, the
// report is queued for the next HidRead. One report completes at most one read.
void SimMachine::SendInputReport(SimHidDevice& device, const std::vector<uint8_t>& report)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto it = m_pendingReads.begin(); it != m_pendingReads.end(); ++it) {
        if (it->device != &device) continue;
        // Cut to the length the read was started with.
        const DWORD n = static_cast<DWORD>(std::min<size_t>(report.size(), it->length));
        std::memcpy(it->buffer, report.data(), n);
        it->overlapped->InternalHigh = n;
        it->overlapped->Internal = kStatusSuccess;
        if (it->event) Signal(*it->event);
        // Erasing invalidates `it`, which is why the loop returns at once.
        m_pendingReads.erase(it);
        return;
    }
    m_inputReports[&device].push_back(report);
}

// Counts pending reads for all devices and handles together.
size_t SimMachine::PendingReads() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pendingReads.size();
}

// Ends every pending read that matches the handle or the device, giving it `status` and zero
// bytes. A null handle or device matches nothing on that side. Takes no lock itself.
void SimMachine::EndPendingReads(HANDLE handle, const SimUnit* device, LONG status)
{
    for (auto it = m_pendingReads.begin(); it != m_pendingReads.end();) {
        if ((handle && it->handle == handle) || (device && it->device == device)) {
            it->overlapped->InternalHigh = 0;
            it->overlapped->Internal = static_cast<ULONG_PTR>(status);
            if (it->event) Signal(*it->event);
            it = m_pendingReads.erase(it);
        } else {
            ++it;
        }
    }
}

// Ends only the reads started through this handle, not other reads on the same device. They
// complete with the cancelled status, which GetOverlappedResult reports as
// ERROR_OPERATION_ABORTED.
BOOL SimMachine::CancelIo(HANDLE hFile)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HandleEntry* entry = FindHandle(hFile);
    BOOL ok = FALSE;
    if (!entry || entry->kind != ObjectKind::Unit) {
        Fail(ERROR_INVALID_HANDLE);
    } else {
        EndPendingReads(hFile, nullptr, kStatusCancelled);
        SetLastError(ERROR_SUCCESS);
        ok = TRUE;
    }
    Log({"CancelIo", {}, {Value(hFile)}, {}, static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

// Reads the result from the OVERLAPPED status that HidRead, SendInputReport or EndPendingReads
// wrote. With bWait it blocks on the OVERLAPPED's event without holding the machine lock. With no
// usable event it cannot wait, and a pending read reports ERROR_IO_INCOMPLETE.
BOOL SimMachine::GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                     BOOL bWait)
{
    std::shared_ptr<Waitable> event;
    bool pending = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // A handle of any kind is accepted here. A missing OVERLAPPED is reported ahead of a bad
        // handle.
        if (!FindHandle(hFile) || !lpOverlapped) {
            Fail(!lpOverlapped ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
            Log({"GetOverlappedResult", {}, {Value(hFile), static_cast<uint64_t>(bWait)}, {}, FALSE, GetLastError()});
            return FALSE;
        }
        pending = static_cast<LONG>(lpOverlapped->Internal) == kStatusPending;
        HandleEntry* eventEntry = FindHandle(lpOverlapped->hEvent);
        if (eventEntry && eventEntry->kind == ObjectKind::Event) event = eventEntry->waitable;
    }
    if (pending && bWait && event) {
        std::unique_lock<std::mutex> lock(event->lock);
        // Waits for the event's flag, not for the status. Completers write the status before they
        // signal, and the flag is not cleared here.
        event->changed.wait(lock, [&] { return event->signaled; });
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The status is read again under the machine lock, which the completing thread holds while it
    // writes the status.
    const LONG status = static_cast<LONG>(lpOverlapped->Internal);
    BOOL ok = FALSE;
    if (status == kStatusPending) {
        Fail(ERROR_IO_INCOMPLETE);
    } else if (status != kStatusSuccess) {
        Fail(ErrorOfStatus(status));
    } else {
        if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
        SetLastError(ERROR_SUCCESS);
        ok = TRUE;
    }
    Log({"GetOverlappedResult", {}, {Value(hFile), static_cast<uint64_t>(bWait)}, {}, static_cast<uint64_t>(ok),
         GetLastError()});
    return ok;
}

}  // namespace sim
