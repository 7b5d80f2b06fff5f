// A small stand-in for the operating system as the HID kind uses it: HID
// interfaces to open, a HID class library whose entry points record every
// buffer they are handed, the HID interface class to enumerate, and events,
// threads and overlapped reads good enough for the input-report reader.
//
// Waits with a time limit are cut to a couple of milliseconds so that an
// idle reader loops quickly; waits without one are guarded so that a fault
// shows as a failed check instead of a hung test.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hid/hidapiwrapper.h"
#include "hid/lmhidprotocol.h"
#include "sys.h"

namespace fakehid {

using Bytes = std::vector<BYTE>;

// The HID report road a buffer came through; Input is reached only through GetInputReport.
enum class Channel { Feature, Output, Input };

// A copy of every buffer handed to a set call, kept even when the call is refused.
struct SentReport {
    Channel channel;
    Bytes bytes;
};

// Length and first byte, which is the report id the host set, of each get call.
struct Fetch {
    Channel channel;
    ULONG length;
    BYTE id;
};

// One HID interface and the device behind it.
struct Device {
    std::wstring path;
    // Given to the host by Attributes unless attributesFail is set.
    USHORT vendorId = 0x1234;
    USHORT productId = 0x5678;

    // Faults.
    bool openFails = false;
    bool attributesFail = false;
    // Checked only for a report of notice id and notice length, after it has been logged.
    bool refuseNotices = false;
    bool refuseChallenge = false;  // the challenge write is refused
    bool refuseReports = false;    // every report call is refused

    // The challenge: which report channels the device answers on, and how
    // its answer is spoilt. fixedAnswer replaces the computed answer.
    bool answersOutputInput = false;
    bool answersFeature = false;
    // The low byte is XORed into the first answer byte and the high byte into the second; 0x0100,
    // for example, spoils only the second byte, and 0 leaves the answer right.
    uint16_t answerFlip = 0;
    std::optional<std::array<BYTE, 2>> fixedAnswer;
    // Payload of fetches other than the challenge answer.
    Bytes fetchPayload;

    // The reader's view.
    USHORT inputReportLength = 0;
    bool preparsedFails = false;
    bool capsFail = false;
    bool readFailsAtOnce = false;  // as for an unplugged device
    // Set by each ReadFile; WaitForSingleObject counts signalled waits while it is true.
    bool lastReadFailedAtOnce = false;

    // What the host did.
    std::vector<SentReport> sent;
    std::vector<Fetch> fetched;
    // The Size the host put in each attributes record, kept even when the call fails.
    std::vector<ULONG> attributeSizes;
    int opens = 0;

    // Challenge bytes last received per channel (0 output, 1 feature).
    std::optional<std::array<BYTE, 4>> challenge[2];

    // Overlapped read state.
    struct Pending {
        OVERLAPPED* overlapped;
        BYTE* buffer;
        DWORD length;
        bool cancelled;
    };
    // Set from a started read until Complete ends it; only one at a time is expected.
    std::optional<Pending> pending;
    struct Input {
        Bytes bytes;
        // A report with ok false completes the read with the device-gone failure.
        bool ok;
    };
    // Reports that came while no live read was pending; the next ReadFile takes the first.
    std::deque<Input> inputs;
    // A report that completes the pending read just as the reader gives up
    // waiting: CancelIo comes too late to stop it.
    std::optional<Bytes> reportBeforeCancel;
    // Counts every ReadFile, those refused at once included.
    int readsStarted = 0;
    // Reset to 0 by each completion with data or a failure other than cancellation; WaitTaken
    // needs 1 or more, which is a new read begun after the last delivery.
    int readsSinceDelivery = 0;
    // Cancellations are not counted.
    int delivered = 0;
    int cancels = 0;

    // Counts writes on either channel whose first byte is the challenge id, whatever their length
    // and whether or not they were refused.
    int ChallengeWrites() const
    {
        return static_cast<int>(std::count_if(sent.begin(), sent.end(), [](const SentReport& r) {
            return !r.bytes.empty() && r.bytes[0] == lmhid::kChallengeReportId;
        }));
    }
};

// Compares the GUIDs byte for byte.
inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

class Machine : public sys::Backend {
public:
    // The longest any wait that would otherwise be endless may last; running out of it records a
    // violation.
    static constexpr auto kGuard = std::chrono::seconds(5);
    // Stored in the read record while a read is under way; the other two are the failures Complete
    // can store.
    static constexpr NTSTATUS kStatusPending = 0x103;
    static constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120);
    static constexpr NTSTATUS kStatusDeviceGone = static_cast<NTSTATUS>(0xC000009D);

    // Guards all machine and device state; cv is notified after every change a waiter may be
    // checking.
    std::mutex m;
    std::condition_variable cv;

    ~Machine() override
    {
        // A thread handle never closed is a leak of the code under test; its
        // thread still has to end before the machine goes.
        for (auto& [h, o] : handles)
            if (o.kind == Kind::Thread && o.thread->t.joinable()) o.thread->t.join();
    }

    // A deque, so the references Add returns and the Device pointers kept in handles stay valid as
    // devices are added.
    std::deque<Device> devices;
    // The value time() gives back.
    std::time_t now = 1700000000;
    // GetProcAddress returns null for these names.
    std::set<std::string> missingEntries;  // entry points the library lacks
    bool threadCreateFails = false;
    // A wait with a time limit lasts at most this long.
    std::chrono::milliseconds waitCap{2};

    // Ordered record of what matters for sequencing checks:
    // "open", "close", "notice D0 output", "notice D1 feature", "reader end".
    std::vector<std::string> log;
    // Event waits that found the event set although the read of that pass
    // never began: the reader would spin instead of waiting.
    int signalledWithoutRead = 0;
    int threadsCreated = 0;
    // Raised at thread creation and lowered once the thread's procedure returns; maxThreadsRunning
    // keeps its peak.
    int threadsRunning = 0;
    int maxThreadsRunning = 0;
    int openFiles = 0;
    // Raised by each GetPreparsed and lowered by each FreePreparsed, so anything above 0 is still
    // held.
    int preparsedOutstanding = 0;
    int listsDestroyed = 0;
    // Buffers or records reused or released while the system still owned
    // them, or waits that would never have ended.
    std::vector<std::string> violations;

    Device& Add(const std::wstring& path)
    {
        // Taken under the lock, as the reader may be scanning devices.
        std::lock_guard<std::mutex> lock(m);
        devices.emplace_back();
        devices.back().path = path;
        return devices.back();
    }

    // Hands the device an input report: completes its pending read, or
    // waits for the next read.
    void PushInput(Device& d, Bytes bytes, bool ok = true)
    {
        std::lock_guard<std::mutex> lock(m);
        // A cancelled read does not take the report; it is queued for the next read instead.
        if (d.pending && !d.pending->cancelled) {
            Complete(d, bytes, ok);
        } else {
            d.inputs.push_back({std::move(bytes), ok});
        }
        cv.notify_all();
    }

    // True once the reader has taken every pushed report and gone on to its
    // next read, so whatever it keeps of them is kept.
    bool WaitTaken(Device& d, int delivered)
    {
        // False once kGuard runs out with the reports not yet taken.
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kGuard, [&] {
            return d.delivered >= delivered && d.inputs.empty() && d.readsSinceDelivery >= 1;
        });
    }

    template <class Pred>
    bool WaitFor(Pred pred)
    {
        // The predicate runs with m held, so it may read machine state directly.
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, kGuard, pred);
    }

    size_t IndexOf(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m);
        // The first entry of that name, or npos; tests compare two indexes to check order, such as
        // a notice before its close.
        auto it = std::find(log.begin(), log.end(), entry);
        return it == log.end() ? std::string::npos : static_cast<size_t>(it - log.begin());
    }

    // --- C run time
    std::time_t time(std::time_t* pTime) override
    {
        if (pTime) *pTime = now;
        return now;
    }

    // --- files
    HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                       DWORD flags, HANDLE) override
    {
        std::lock_guard<std::mutex> lock(m);
        createFlags.push_back({access, share, disposition, flags});
        for (auto& d : devices) {
            if (d.path != name) continue;
            if (d.openFails) break;
            ++d.opens;
            ++openFiles;
            log.push_back("open");
            return NewHandle(Object{Kind::File, &d, nullptr, nullptr});
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    struct CreateFlags {
        DWORD access, share, disposition, flags;
    };
    std::vector<CreateFlags> createFlags;

    BOOL CloseHandle(HANDLE h) override
    {
        std::unique_lock<std::mutex> lock(m);
        auto it = handles.find(h);
        // Unknown handles, those already closed included, fail with ERROR_INVALID_HANDLE.
        if (it == handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Copied before erasing, so the object outlives its entry.
        Object o = it->second;
        handles.erase(it);
        switch (o.kind) {
        case Kind::File:
            --openFiles;
            log.push_back("close");
            break;
        case Kind::Event:
            for (auto& d : devices)
                if (d.pending && d.pending->overlapped->hEvent == h)
                    violations.push_back("event closed under a pending read");
            break;
        case Kind::Thread:
            // The thread's tail locks m, so the join must happen with m released or both would
            // wait for ever.
            lock.unlock();
            if (o.thread->t.joinable()) o.thread->t.join();
            break;
        }
        return TRUE;
    }

    // --- events and threads
    HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) override
    {
        std::lock_guard<std::mutex> lock(m);
        // Every event is checked for manual reset; the reader's handling relies on an event that
        // stays set until reset.
        if (!manualReset) violations.push_back("auto-reset event");
        auto e = std::make_shared<EventObj>();
        e->signalled = initialState != FALSE;
        return NewHandle(Object{Kind::Event, nullptr, e, nullptr});
    }

    BOOL ResetEvent(HANDLE h) override
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = handles.find(h);
        // Fails for unknown handles and those of other kinds.
        if (it == handles.end() || it->second.kind != Kind::Event) return FALSE;
        it->second.event->signalled = false;
        return TRUE;
    }

    BOOL SetEvent(HANDLE h) override
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = handles.find(h);
        if (it == handles.end() || it->second.kind != Kind::Event) return FALSE;
        it->second.event->signalled = true;
        cv.notify_all();
        return TRUE;
    }

    DWORD WaitForSingleObject(HANDLE h, DWORD ms) override
    {
        std::unique_lock<std::mutex> lock(m);
        auto it = handles.find(h);
        if (it == handles.end()) return WAIT_FAILED;
        Object o = it->second;
        if (o.kind == Kind::Thread) {
            // A thread wait ignores ms and waits at most kGuard for the procedure to return.
            if (!cv.wait_for(lock, kGuard, [&] { return o.thread->finished; })) {
                violations.push_back("reader never ended");
                return WAIT_TIMEOUT;
            }
            return WAIT_OBJECT_0;
        }
        if (o.kind != Kind::Event) return WAIT_FAILED;
        // A cancelled read's completion arrives on its own.
        for (auto& d : devices)
            if (d.pending && d.pending->cancelled && d.pending->overlapped->hEvent == h)
                Complete(d, {}, false, kStatusCancelled);
        // A wait of 100 ms with waitCap 2 lasts 2 ms; INFINITE lasts at most kGuard.
        auto limit = ms == INFINITE ? std::chrono::milliseconds(kGuard) : std::min(waitCap, std::chrono::milliseconds(ms));
        bool signalled = cv.wait_for(lock, limit, [&] { return o.event->signalled; });
        // Counts one for each device whose last read failed at once, not only the device whose
        // event this is.
        for (auto& d : devices)
            if (signalled && d.lastReadFailedAtOnce) ++signalledWithoutRead;
        if (!signalled && ms == INFINITE) violations.push_back("endless wait on an event");
        return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE proc, LPVOID param, DWORD,
                        LPDWORD id) override
    {
        std::lock_guard<std::mutex> lock(m);
        if (threadCreateFails) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ++threadsCreated;
        ++threadsRunning;
        maxThreadsRunning = std::max(maxThreadsRunning, threadsRunning);
        // The id is the creation count, so the first thread gets 1.
        if (id) *id = static_cast<DWORD>(threadsCreated);
        auto t = std::make_shared<ThreadObj>();
        ThreadObj* self = t.get();
        t->t = std::thread([this, self, proc, param] {
            proc(param);
            // After the procedure returns: a read still pending on any device is flagged, then the
            // thread is marked finished and "reader end" is logged.
            std::lock_guard<std::mutex> guard(m);
            for (auto& d : devices)
                if (d.pending) violations.push_back("reader ended with a read pending");
            --threadsRunning;
            self->finished = true;
            log.push_back("reader end");
            cv.notify_all();
        });
        return NewHandle(Object{Kind::Thread, nullptr, nullptr, t});
    }

    // --- overlapped reads
    BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED ov) override
    {
        std::lock_guard<std::mutex> lock(m);
        Device* d = FileOf(h);
        // Needs a file handle and an overlapped record; anything else fails with
        // ERROR_INVALID_PARAMETER.
        if (!d || !ov) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ++d->readsStarted;
        ++d->readsSinceDelivery;
        if (d->pending) violations.push_back("read started while the last one was pending");
        d->lastReadFailedAtOnce = d->readFailsAtOnce;
        // Refused before it began: the event is left as it was.
        if (d->readFailsAtOnce) {
            // Refused before it began: the event is left as it was.
            cv.notify_all();
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        // The event is reset and the record marked pending before any queued report completes it.
        ResetEventOf(ov);
        cv.notify_all();
        d->pending = Device::Pending{ov, static_cast<BYTE*>(buffer), length, false};
        ov->Internal = static_cast<ULONG_PTR>(kStatusPending);
        // A queued report completes the read at once: ok returns TRUE with the byte count,
        // otherwise FALSE with ERROR_DEVICE_NOT_CONNECTED.
        if (!d->inputs.empty()) {
            Device::Input in = std::move(d->inputs.front());
            d->inputs.pop_front();
            Complete(*d, in.bytes, in.ok);
            if (in.ok) {
                if (read) *read = static_cast<DWORD>(ov->InternalHigh);
                return TRUE;
            }
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    BOOL CancelIo(HANDLE h) override
    {
        std::lock_guard<std::mutex> lock(m);
        Device* d = FileOf(h);
        if (!d) return FALSE;
        // Every call is counted, including those with nothing pending.
        ++d->cancels;
        // With reportBeforeCancel set, the read completes with those bytes instead of being
        // cancelled, and the report is used once.
        if (d->pending && d->reportBeforeCancel) {
            Complete(*d, *d->reportBeforeCancel, true);
            d->reportBeforeCancel.reset();
        } else if (d->pending) {
            // Completed later, with the cancelled status, by the next wait or GetOverlappedResult.
            d->pending->cancelled = true;
        }
        cv.notify_all();
        return TRUE;
    }

    BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) override
    {
        std::unique_lock<std::mutex> lock(m);
        Device* d = FileOf(h);
        if (!d) return FALSE;
        // A record that is not the pending one is read straight from its stored status.
        if (d->pending && d->pending->overlapped == ov) {
            if (!wait) {
                SetLastError(ERROR_IO_INCOMPLETE);
                return FALSE;
            }
            if (d->pending->cancelled) {
                Complete(*d, {}, false, kStatusCancelled);
            } else if (!cv.wait_for(lock, kGuard, [&] { return !d->pending; })) {
                violations.push_back("endless wait for a read");
                return FALSE;
            }
        }
        // Any failure, device gone or cancelled, shows as ERROR_OPERATION_ABORTED.
        if (static_cast<NTSTATUS>(ov->Internal) != 0) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
        return TRUE;
    }

    // --- modules
    HMODULE LoadLibraryW(LPCWSTR name) override
    {
        // Only this exact name loads; the comparison is case sensitive.
        if (std::wstring(name) == L"Hid.dll") return kModule;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    FARPROC GetProcAddress(HMODULE module, LPCSTR name) override;
    BOOL FreeLibrary(HMODULE) override { return TRUE; }
    DWORD GetModuleFileNameW(HMODULE, LPWSTR, DWORD) override { return 0; }
    // Counts the box and answers IDOK without showing anything.
    int MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++boxes;
        return IDOK;
    }
    int boxes = 0;

    // --- device installation over the HID interface class
    HDEVINFO SetupDiGetClassDevsW(const GUID* guid, PCWSTR, HWND, DWORD) override
    {
        // Only the HID interface class can be listed.
        if (guid == nullptr || !SameGuid(*guid, sysguid::kHidInterface)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        return kList;
    }
    // One interface per device, by index; the index goes in Reserved for the detail call.
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA data) override
    {
        std::lock_guard<std::mutex> lock(m);
        if (index >= devices.size()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        data->Reserved = index;
        return TRUE;
    }
    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                          PSP_DEVINFO_DATA) override
    {
        std::lock_guard<std::mutex> lock(m);
        const std::wstring& path = devices[data->Reserved].path;
        // A path of 10 characters needs the offset of DevicePath plus 11 * 2 bytes, its terminator
        // included; a first call with no buffer just learns this size.
        DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (path.size() + 1) * sizeof(wchar_t));
        if (detail == nullptr || size < needed) {
            if (required) *required = needed;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        return TRUE;
    }
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++listsDestroyed;
        return TRUE;
    }

    // Fixed handles matched by value only: GetProcAddress compares against kModule.
    static inline const HMODULE kModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x4D00));
    static inline const HDEVINFO kList = reinterpret_cast<HDEVINFO>(static_cast<uintptr_t>(0x4C00));

    // --- the HID class library's side, called by its entry points
    static Machine* Current() { return dynamic_cast<Machine*>(&sys::Current()); }

    BOOLEAN SetReport(Channel channel, HANDLE h, PVOID buffer, ULONG length)
    {
        std::lock_guard<std::mutex> lock(m);
        Device* d = FileOf(h);
        // Rejects unknown handles and empty buffers before recording anything; every other call is
        // recorded even if later refused.
        if (!d || !buffer || length == 0) return FALSE;
        const BYTE* p = static_cast<const BYTE*>(buffer);
        d->sent.push_back({channel, Bytes(p, p + length)});
        // Logged with the byte at offset 5 in hex and the channel, as "notice D0 output", before
        // any refusal.
        if (p[0] == lmhid::kNoticeReportId && length == lmhid::kNoticeLength) {
            char entry[40];
            std::snprintf(entry, sizeof(entry), "notice %02X %s", p[5], channel == Channel::Feature ? "feature" : "output");
            log.push_back(entry);
            if (d->refuseNotices) return FALSE;
        }
        if (d->refuseReports) return FALSE;
        if (p[0] == lmhid::kChallengeReportId) {
            // A refused challenge leaves the one stored earlier, if any, in place.
            if (d->refuseChallenge) return FALSE;
            // Only a challenge of exact length is stored, per channel.
            if (length == 1 + lmhid::kChallengeLength) {
                std::array<BYTE, 4> c;
                std::memcpy(c.data(), p + 1, 4);
                d->challenge[channel == Channel::Feature ? 1 : 0] = c;
            }
        }
        return TRUE;
    }

    BOOLEAN GetReport(Channel channel, HANDLE h, PVOID buffer, ULONG length)
    {
        std::lock_guard<std::mutex> lock(m);
        Device* d = FileOf(h);
        if (!d || !buffer || length == 0) return FALSE;
        BYTE* p = static_cast<BYTE*>(buffer);
        // The first byte the host set is recorded before any refusal.
        d->fetched.push_back({channel, length, p[0]});
        if (d->refuseReports) return FALSE;
        bool feature = channel == Channel::Feature;
        const auto& c = d->challenge[feature ? 1 : 0];
        bool answers = feature ? d->answersFeature : d->answersOutputInput;
        // A device that does not answer on this channel hands back its
        // ordinary payload, which is no answer.
        if (p[0] == lmhid::kChallengeReportId && answers && c && length == 1 + lmhid::kAnswerLength) {
            BYTE answer[2];
            if (d->fixedAnswer) {
                answer[0] = (*d->fixedAnswer)[0];
                answer[1] = (*d->fixedAnswer)[1];
            } else {
                lmhid::AnswerChallenge(c->data(), answer);
            }
            p[1] = static_cast<BYTE>(answer[0] ^ (d->answerFlip & 0xFF));
            p[2] = static_cast<BYTE>(answer[1] ^ (d->answerFlip >> 8));
            return TRUE;
        }
        // Any other fetch gets fetchPayload after its first byte, zero past its end: length 5 with
        // payload {7} gives 7, 0, 0, 0.
        for (ULONG i = 1; i < length; ++i) p[i] = i - 1 < d->fetchPayload.size() ? d->fetchPayload[i - 1] : 0;
        return TRUE;
    }

    BOOLEAN GetPreparsed(HANDLE h, PHIDP_PREPARSED_DATA* out)
    {
        std::lock_guard<std::mutex> lock(m);
        Device* d = FileOf(h);
        if (!d || d->preparsedFails) return FALSE;
        ++preparsedOutstanding;
        size_t index = 0;
        for (size_t i = 0; i < devices.size(); ++i)
            if (&devices[i] == d) index = i;
        *out = reinterpret_cast<PHIDP_PREPARSED_DATA>(static_cast<uintptr_t>(0x7000 + index));
        return TRUE;
    }

    // Accepts any value and only lowers the count.
    BOOLEAN FreePreparsed(PHIDP_PREPARSED_DATA)
    {
        std::lock_guard<std::mutex> lock(m);
        --preparsedOutstanding;
        return TRUE;
    }

    NTSTATUS Caps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps)
    {
        std::lock_guard<std::mutex> lock(m);
        size_t index = reinterpret_cast<uintptr_t>(data) - 0x7000;
        // An index outside the devices, or capsFail, gives the invalid-preparsed status.
        if (index >= devices.size() || devices[index].capsFail) return HIDP_STATUS_INVALID_PREPARSED_DATA;
        // Everything but the input report length is left zero.
        std::memset(caps, 0, sizeof(*caps));
        caps->InputReportByteLength = devices[index].inputReportLength;
        return HIDP_STATUS_SUCCESS;
    }

    BOOLEAN Attributes(HANDLE h, PHIDD_ATTRIBUTES attributes)
    {
        std::lock_guard<std::mutex> lock(m);
        Device* d = FileOf(h);
        if (!d) return FALSE;
        // Recorded before attributesFail is checked.
        d->attributeSizes.push_back(attributes->Size);
        if (d->attributesFail) return FALSE;
        attributes->VendorID = d->vendorId;
        attributes->ProductID = d->productId;
        return TRUE;
    }

private:
    enum class Kind { File, Event, Thread };
    struct EventObj {
        bool signalled = false;
    };
    struct ThreadObj {
        std::thread t;
        bool finished = false;
    };
    // Only the member that fits the kind is set; shared ownership lets the copies CloseHandle and
    // WaitForSingleObject take outlive the map entry.
    struct Object {
        Kind kind;
        Device* device;
        std::shared_ptr<EventObj> event;
        std::shared_ptr<ThreadObj> thread;
    };

    HANDLE NewHandle(Object o)
    {
        // Handles step by 4 from 0x1000, so the first is 0x1004, and none is reused.
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(nextHandle += 4));
        handles[h] = std::move(o);
        return h;
    }

    Device* FileOf(HANDLE h)
    {
        auto it = handles.find(h);
        // Null for unknown handles and for events and threads, so file calls on them fail.
        return it == handles.end() || it->second.kind != Kind::File ? nullptr : it->second.device;
    }

    void ResetEventOf(LPOVERLAPPED ov)
    {
        auto it = handles.find(ov->hEvent);
        if (it != handles.end() && it->second.kind == Kind::Event) it->second.event->signalled = false;
    }

    // Ends the device's pending read: the bytes land in its buffer, the
    // status in the record, and its event is signalled.
    void Complete(Device& d, const Bytes& bytes, bool ok, NTSTATUS failure = kStatusDeviceGone)
    {
        Device::Pending p = *d.pending;
        d.pending.reset();
        size_t n = 0;
        if (ok) {
            // Cut to the buffer: 8 bytes into a 4-byte buffer copy 4 and record 4.
            n = std::min<size_t>(bytes.size(), p.length);
            if (n) std::memcpy(p.buffer, bytes.data(), n);
            ++d.delivered;
            d.readsSinceDelivery = 0;
        } else if (failure != kStatusCancelled) {
            ++d.delivered;
            d.readsSinceDelivery = 0;
        }
        p.overlapped->Internal = static_cast<ULONG_PTR>(ok ? 0 : failure);
        p.overlapped->InternalHigh = n;
        auto it = handles.find(p.overlapped->hEvent);
        if (it != handles.end() && it->second.kind == Kind::Event) it->second.event->signalled = true;
        cv.notify_all();
    }

    std::map<HANDLE, Object> handles;
    uintptr_t nextHandle = 0x1000;
};

// The HID class library's entry points.
namespace entry {
// The entry points act on whichever Machine Installed has put in place.
inline Machine& M() { return *Machine::Current(); }
inline void WINAPI GetHidGuid(LPGUID guid) { *guid = sysguid::kHidInterface; }
inline BOOLEAN WINAPI SetFeature(HANDLE h, PVOID b, ULONG n) { return M().SetReport(Channel::Feature, h, b, n); }
inline BOOLEAN WINAPI GetFeature(HANDLE h, PVOID b, ULONG n) { return M().GetReport(Channel::Feature, h, b, n); }
inline BOOLEAN WINAPI SetOutputReport(HANDLE h, PVOID b, ULONG n) { return M().SetReport(Channel::Output, h, b, n); }
inline BOOLEAN WINAPI GetInputReport(HANDLE h, PVOID b, ULONG n) { return M().GetReport(Channel::Input, h, b, n); }
inline BOOLEAN WINAPI FreePreparsedData(PHIDP_PREPARSED_DATA p) { return M().FreePreparsed(p); }
inline BOOLEAN WINAPI GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* p) { return M().GetPreparsed(h, p); }
inline BOOLEAN WINAPI GetAttributes(HANDLE h, PHIDD_ATTRIBUTES a) { return M().Attributes(h, a); }
inline NTSTATUS WINAPI GetCaps(PHIDP_PREPARSED_DATA p, PHIDP_CAPS c) { return M().Caps(p, c); }

template <class F>
FARPROC Proc(F* function)
{
    // Cast through a plain function pointer to the FARPROC type GetProcAddress returns.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}
}  // namespace entry

inline FARPROC Machine::GetProcAddress(HMODULE module, LPCSTR name)
{
    // Missing entries are checked first, so a name in the table can still be withheld.
    if (module != kModule || missingEntries.count(name)) return nullptr;
    // Built once and shared by all machines; its pointers reach the current machine through M().
    static const std::map<std::string, FARPROC> table = {
        {"HidD_GetHidGuid", entry::Proc(&entry::GetHidGuid)},
        {"HidD_SetFeature", entry::Proc(&entry::SetFeature)},
        {"HidD_GetFeature", entry::Proc(&entry::GetFeature)},
        {"HidD_SetOutputReport", entry::Proc(&entry::SetOutputReport)},
        {"HidD_GetInputReport", entry::Proc(&entry::GetInputReport)},
        {"HidD_FreePreparsedData", entry::Proc(&entry::FreePreparsedData)},
        {"HidD_GetPreparsedData", entry::Proc(&entry::GetPreparsedData)},
        {"HidD_GetAttributes", entry::Proc(&entry::GetAttributes)},
        {"HidP_GetCaps", entry::Proc(&entry::GetCaps)},
    };
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// Installs the machine with the HID class library reloaded from it, and puts
// the previous machine back afterwards.
class Installed {
public:
    // The HID library's entry points are dropped before and after, so none taken from another
    // backend are used while this machine is in place.
    explicit Installed(Machine& machine)
    {
        g_HidApi.Unload();
        previous_ = sys::Install(&machine);
    }
    ~Installed()
    {
        g_HidApi.Unload();
        sys::Install(previous_);
    }
    // A copy would put the previous backend back twice.
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    sys::Backend* previous_;
};

}  // namespace fakehid
