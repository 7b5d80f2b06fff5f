// HID reports: the HID device and its challenge authorization against a
// device whose answers, input-report length (from its capabilities) and
// stream of input reports come from the input. Fetched reports must land
// inside the caller's buffer, the kept input report must stay within its
// 32 bytes, and a device is accepted only when its answer agrees with the
// challenge.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fakemachine.h"
#include "fuzzinput.h"
#include "hid/lmhiddevice.h"
#include "hid/lmhiddeviceauthorize.h"
#include "hid/lmhidprotocol.h"
#include "scopedbackend.h"

namespace {

// Three fixed handle values stand for the device, the one event and the reader thread; the calls
// below tell them apart by value, and only the device handle is counted in handles.
const HANDLE kDevice = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x41D0));
const HANDLE kEvent = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xE7E7));
const HANDLE kThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7EAD));

// The device's reader thread runs here, on one thread kept for the whole
// run: a new thread per input (and under the sanitizers its allocator caches
// and shadow stack) cost far more than the input itself.
class ReaderThread {
public:
    // The function-local static starts the one worker thread on first use, and its destructor
    // joins it when the program exits.
    static ReaderThread& Get()
    {
        static ReaderThread thread;
        return thread;
    }

    // Start requires that no job is queued and the last one has finished. It sets m_busy before
    // waking Run, so a Join that follows at once waits for this job instead of returning.
    void Start(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        FUZZ_CHECK(!m_job && !m_busy);
        m_job = std::move(job);
        m_busy = true;
        m_changed.notify_all();
    }

    // Waits until the job handed to Start has returned.
    void Join()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_busy; });
    }

private:
    // Members are built in declaration order and m_thread is declared last, so Run starts only
    // once the mutex, condition variable and flags exist.
    ReaderThread() : m_thread([this] { Run(); }) {}
    // Setting m_quit under the lock and waking Run ends its loop; a job still queued at that
    // moment is returned from without being run.
    ~ReaderThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_quit || m_job; });
            if (m_quit) return;
            // The job is taken out and m_job cleared before unlocking, so the job runs without
            // this mutex held.
            std::function<void()> job = std::move(m_job);
            m_job = nullptr;
            lock.unlock();
            job();
            lock.lock();
            // m_busy is cleared only after the job has returned and the lock is retaken, which is
            // what Join waits for.
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};

// One queued answer to a ReadFile; bytes beyond the caller's buffer size are dropped.
struct InputReport {
    std::vector<uint8_t> bytes;
    bool fails = false;    // the read is refused at once
    bool pending = false;  // completes after the wait instead of at once
};

// Fakes the file, event, thread and HID library calls. Answers not fixed by the fields below are
// drawn from m_in when each call happens, so the order of the device's calls decides which input
// bytes are used.
class HidMachine : public fuzz::FakeMachine, public fuzz::FakeHid {
public:
    HidMachine(fuzz::Input& in, uint16_t vendorId, uint16_t productId)
        : m_in(in), m_vendorId(vendorId), m_productId(productId)
    {
    }

    bool openFails = false;
    // When set, plain writes always succeed and a well-formed challenge fetch gets the real answer
    // from AnswerChallenge.
    bool honest = false;
    bool capsFail = false;
    // Passed to GetCaps as InputReportByteLength.
    USHORT inputLength = 0;
    std::deque<InputReport> reports;
    // Open device handles; it must be zero after Release.
    int handles = 0;
    std::vector<uint8_t> challenge;  // payload of the last challenge written
    std::vector<uint8_t> answer;     // payload of the last answer fetched

    // Blocks until the reader has taken every report or has ended.
    void WaitForReader()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns once the reader routine has ended, or once the queue is empty and a ReadFile has
        // found it empty. m_readerDone starts true, so with no reader ever started it returns at
        // once.
        m_changed.wait(lock, [&] { return m_readerDone || (reports.empty() && m_readerIdle); });
    }

    // --- system calls -----------------------------------------------------
    HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override
    {
        // Every open fails, so neither Open in the test succeeds.
        if (openFails) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        ++handles;
        return kDevice;
    }

    BOOL CloseHandle(HANDLE h) override
    {
        // Closing the event is ignored and closing the thread handle changes no count.
        if (h == kEvent) return TRUE;
        FUZZ_CHECK(h == kDevice || h == kThread);
        if (h == kDevice) --handles;
        return TRUE;
    }

    // Completion is tracked in m_completed, so the event calls have nothing to do.
    HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) override { return kEvent; }
    BOOL SetEvent(HANDLE) override { return TRUE; }
    BOOL ResetEvent(HANDLE) override { return TRUE; }

    HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD,
                        LPDWORD id) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only one reader may run at a time. m_readerDone is cleared so WaitForReader waits
            // for this reader, and m_stopping is cleared so a new pending wait blocks again.
            FUZZ_CHECK(!m_readerRunning);
            m_readerRunning = true;
            m_readerDone = false;
            m_stopping = false;
        }
        if (id) *id = 1;
        // The device's thread routine runs on the shared ReaderThread. The lambda captures this,
        // so the machine must outlive it; the wait on kThread joins the job before returning.
        ReaderThread::Get().Start([this, start, param] {
            start(param);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readerDone = true;
            m_changed.notify_all();
        });
        return kThread;
    }

    DWORD WaitForSingleObject(HANDLE h, DWORD ms) override
    {
        // Waiting on the thread sets m_stopping, which releases a wait blocked on the event, then
        // joins the job.
        if (h == kThread) {
            // The device waits on its reader only once it has told it to stop.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                FUZZ_CHECK(m_readerRunning);
                m_stopping = true;
                m_changed.notify_all();
            }
            ReaderThread::Get().Join();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readerRunning = false;
            return WAIT_OBJECT_0;
        }
        // Event waits must carry a timeout.
        FUZZ_CHECK(h == kEvent && ms != INFINITE);
        std::unique_lock<std::mutex> lock(m_mutex);
        // The last read already has data, so the wait succeeds.
        if (m_completed) return WAIT_OBJECT_0;
        // A read pending with no report left never completes: the wait lasts
        // until the device stops its reader instead of spinning through
        // timeouts. (After a refused read the reader reads again first.)
        if (m_readPending && reports.empty()) m_changed.wait(lock, [&] { return m_stopping; });
        // A timeout is returned both when no read is pending and after the stop has woken a
        // blocked wait.
        return WAIT_TIMEOUT;
    }

    BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov) override
    {
        FUZZ_CHECK(h == kDevice && ov != nullptr && ov->hEvent == kEvent);
        FUZZ_CHECK(buffer != nullptr || size == 0);
        std::lock_guard<std::mutex> lock(m_mutex);
        // A read must be collected with GetOverlappedResult before the next one is issued.
        FUZZ_CHECK(!m_readPending);
        m_completed = false;
        // With the queue empty the reader is marked idle, letting WaitForReader return, and the
        // read stays pending with m_completed false.
        if (reports.empty()) {
            m_readerIdle = true;
            m_changed.notify_all();
            m_readPending = true;
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        InputReport report = reports.front();
        reports.pop_front();
        // A refused report is used up and fails at once without pending, so m_completed stays
        // false.
        if (report.fails) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        // At most size bytes are copied; for example a 96-byte report into a 32-byte buffer
        // transfers 32.
        const size_t n = std::min<size_t>(report.bytes.size(), size);
        if (n) std::memcpy(buffer, report.bytes.data(), n);
        m_transferred = static_cast<DWORD>(n);
        m_completed = true;
        // The data is already in the buffer and m_completed is true, but the read is reported
        // pending; the next event wait then succeeds and GetOverlappedResult gives the count.
        if (report.pending) {
            m_readPending = true;
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        if (done) *done = m_transferred;
        return TRUE;
    }

    BOOL CancelIo(HANDLE h) override
    {
        FUZZ_CHECK(h == kDevice);
        return TRUE;
    }

    BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD done, BOOL) override
    {
        FUZZ_CHECK(h == kDevice && ov != nullptr);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Clears the pending read; if it never completed, as after cancelling the read on an empty
        // queue, the result is an abort.
        m_readPending = false;
        if (!m_completed) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        if (done) *done = m_transferred;
        return TRUE;
    }

    // --- HID class library ------------------------------------------------
    BOOLEAN SetFeature(HANDLE h, PVOID buffer, ULONG length) override { return Written(h, buffer, length); }
    // Both write kinds go through Written and both fetch kinds through Fetched.
    BOOLEAN SetOutputReport(HANDLE h, PVOID buffer, ULONG length) override { return Written(h, buffer, length); }
    BOOLEAN GetFeature(HANDLE h, PVOID buffer, ULONG length) override { return Fetched(h, buffer, length); }
    BOOLEAN GetInputReport(HANDLE h, PVOID buffer, ULONG length) override { return Fetched(h, buffer, length); }

    NTSTATUS GetCaps(PHIDP_PREPARSED_DATA, PHIDP_CAPS caps) override
    {
        FUZZ_CHECK(caps != nullptr);
        // Only InputReportByteLength is filled on success.
        if (capsFail) return HIDP_STATUS_INVALID_PREPARSED_DATA;
        caps->InputReportByteLength = inputLength;
        return HIDP_STATUS_SUCCESS;
    }

private:
    BOOLEAN Written(HANDLE h, PVOID buffer, ULONG length)
    {
        FUZZ_CHECK(h == kDevice && buffer != nullptr && length >= 1);
        const auto* report = static_cast<const uint8_t*>(buffer);
        // A notice must have the exact length, parse, and name the vendor and product the machine
        // was built with; whether it succeeds comes from the input.
        if (report[0] == lmhid::kNoticeReportId) {
            // A notice names the device and says opened or closing.
            FUZZ_CHECK(length == lmhid::kNoticeLength);
            uint16_t vendor = 0, product = 0;
            uint8_t state = 0;
            FUZZ_CHECK(lmhid::ParseNotice(report, length, vendor, product, state));
            FUZZ_CHECK(vendor == m_vendorId && product == m_productId);
            return m_in.Bit();
        }
        // The challenge is recorded only when the report has the exact length.
        if (report[0] == lmhid::kChallengeReportId && length == 1 + lmhid::kChallengeLength)
            challenge.assign(report + 1, report + length);
        return honest || !m_in.Bit();
    }

    BOOLEAN Fetched(HANDLE h, PVOID buffer, ULONG length)
    {
        FUZZ_CHECK(h == kDevice && buffer != nullptr && length >= 1);
        auto* report = static_cast<uint8_t*>(buffer);
        const uint8_t id = report[0];
        // Only an honest device, asked for the challenge id at the answer's length after a
        // challenge was recorded, computes the real answer. Otherwise the fetch fails or up to 80
        // input bytes are copied over the buffer, the id byte included, and bytes past them keep
        // the caller's contents.
        if (honest && id == lmhid::kChallengeReportId && length == 1 + lmhid::kAnswerLength &&
            challenge.size() == lmhid::kChallengeLength) {
            lmhid::AnswerChallenge(challenge.data(), report + 1);
        } else {
            if (m_in.Bit()) return FALSE;
            const std::vector<uint8_t> bytes = m_in.Sized(80);
            if (!bytes.empty()) std::memcpy(report, bytes.data(), std::min<size_t>(bytes.size(), length));
        }
        // id was read before any overwrite, so an answer is recorded for every challenge fetch,
        // input bytes included.
        if (id == lmhid::kChallengeReportId) answer.assign(report + 1, report + length);
        return TRUE;
    }

    fuzz::Input& m_in;
    uint16_t m_vendorId, m_productId;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_readerRunning = false;
    bool m_stopping = false;
    bool m_readerDone = true;
    bool m_readerIdle = false;
    bool m_completed = false;
    bool m_readPending = false;
    DWORD m_transferred = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input gives, in order, the mode byte, vendor, product, input length, report count with
    // each report's flag byte and bytes, then the read id and length; what is left is drawn by the
    // machine's calls.
    fuzz::Input in(data, size);
    const uint8_t mode = in.U8();
    const uint16_t vendorId = in.U16(), productId = in.U16();
    HidMachine machine(in, vendorId, productId);
    // Each two-bit mask picks a failure one time in four.
    machine.openFails = (mode & 0x03) == 0x03;
    machine.honest = mode & 0x04;
    machine.capsFail = (mode & 0x18) == 0x18;
    // Values run 0 to 79, so some exceed the 32-byte kept report.
    machine.inputLength = in.U8() % 80;
    // Between zero and five queued reports.
    for (size_t n = in.U8() % 6; n > 0; --n) {
        InputReport report;
        const uint8_t f = in.U8();
        report.fails = (f & 0x03) == 0x03;
        report.pending = f & 0x04;
        report.bytes = in.Sized(96);
        machine.reports.push_back(report);
    }
    const uint8_t readId = in.U8();
    // Read lengths run 0 to 255.
    const uint16_t readLength = in.U8();

    fuzz::ScopedBackend backend(machine);
    fuzz::ScopedFakeHid hid(machine);

    C_LMUsbDeviceInfo info;
    info.SetDevicePath(L"\\\\?\\hid#vid_1234&pid_5678#7&2f1e0a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    info.SetVendorId(vendorId);
    info.SetProductId(productId);
    // The device is released through its interface at the end, not deleted.
    auto* pDevice = new C_LMHidDevice(info);
    I_LMHidDeviceEx* piDevice = pDevice;
    piDevice->SetFeatureReportMode(mode & 0x20);

    if (piDevice->Open() == LMUSB_OK) {
        // A fetched report lands in the caller's buffer and nowhere else.
        std::vector<BYTE> buffer(readLength + 4u, 0xC3);
        piDevice->ReadReport(static_cast<BYTE>(readId), buffer.data(), readLength);
        for (size_t i = readLength; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == 0xC3);
    }

    C_LMHidDeviceAuthorize authorizer;
    // Success is only accepted with a full challenge and answer where the answer matches the
    // expected one.
    if (authorizer.Authorize(piDevice, TRUE)) {
        FUZZ_CHECK(machine.challenge.size() == lmhid::kChallengeLength);
        FUZZ_CHECK(machine.answer.size() == lmhid::kAnswerLength);
        FUZZ_CHECK(lmhid::AnswerFromBytes(machine.answer.data()) == lmhid::ExpectedAnswer(machine.challenge.data()));
    }

    if (piDevice->Open() == LMUSB_OK && piDevice->StartReading() == LMUSB_OK) {
        // Reading stops only after the queue is drained or the reader has ended.
        machine.WaitForReader();
        piDevice->StopReading();
        const int32_t kept = piDevice->GetLatestInputReportLength();
        FUZZ_CHECK(kept >= 0 && kept <= LMHID_LATEST_REPORT_SIZE);
        // The copy buffer is eight bytes longer than the kept report, with guard bytes checked
        // after the copy.
        BYTE copy[LMHID_LATEST_REPORT_SIZE + 8];
        std::memset(copy, 0xC3, sizeof copy);
        FUZZ_CHECK(pDevice->CopyLatestInputReport(copy, LMHID_LATEST_REPORT_SIZE) == kept);
        for (size_t i = LMHID_LATEST_REPORT_SIZE; i < sizeof copy; ++i) FUZZ_CHECK(copy[i] == 0xC3);
        // A kept report is as long as the device's input reports, within the buffer.
        if (kept != 0) FUZZ_CHECK(kept == std::min<int32_t>(machine.inputLength, LMHID_LATEST_REPORT_SIZE));
    }
    piDevice->Release();
    // Release must close every device handle opened across both Open calls.
    FUZZ_CHECK(machine.handles == 0);
    return 0;
}
