#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "simtestutil.h"

namespace {

TEST(SimEvent, ManualAndAutoReset)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    HANDLE manual = sys::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = sys::CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(sys::WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(sys::SetEvent(manual));
    EXPECT_EQ(sys::WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(sys::WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
    EXPECT_TRUE(sys::ResetEvent(manual));
    EXPECT_EQ(sys::WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(sys::WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(sys::WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // a wait took it

    EXPECT_EQ(sys::WaitForSingleObject(reinterpret_cast<HANDLE>(0x9999), 0), WAIT_FAILED);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    sys::CloseHandle(manual);
    sys::CloseHandle(automatic);
    EXPECT_FALSE(sys::SetEvent(manual));
}

DWORD WINAPI CountUp(LPVOID parameter)
{
    static_cast<std::atomic<int>*>(parameter)->fetch_add(1);
    return 0;
}

TEST(SimThread, RunsAndItsEndCanBeAwaited)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    std::atomic<int> counter{0};
    DWORD id = 0;
    HANDLE thread = sys::CreateThread(nullptr, 0, &CountUp, &counter, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(sys::WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(counter.load(), 1);
    EXPECT_TRUE(sys::CloseHandle(thread));

    EXPECT_EQ(sys::CreateThread(nullptr, 0, &CountUp, &counter, 0x4 /* suspended */, &id), nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

class HidReadTest : public ::testing::Test {
public:
    HidReadTest() : scope(m), hid(m.PlugVendorHid())
    {
        h = sys::CreateFileW(hid.InterfacePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        event = sys::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ov.hEvent = event;
    }
    ~HidReadTest() override
    {
        sys::CloseHandle(h);
        sys::CloseHandle(event);
    }

    BOOL StartRead() { return sys::ReadFile(h, buffer, 3, &count, &ov); }

    sim::SimMachine m;
    sim::ScopedMachine scope;
    sim::SimVendorHid& hid;
    HANDLE h = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED ov{};
    uint8_t buffer[8] = {};
    DWORD count = 0;
};

TEST_F(HidReadTest, PendingReadCompletesWhenTheDeviceSends)
{
    EXPECT_FALSE(StartRead());
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(m.PendingReads(), 1u);
    // Starting the read reset the event.
    EXPECT_EQ(sys::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(sys::GetOverlappedResult(h, &ov, &count, FALSE));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    m.SendInputReport(hid, {0xF0, 0x12, 0x34, 0x56});  // one byte more than the read takes
    EXPECT_EQ(sys::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(sys::GetOverlappedResult(h, &ov, &count, FALSE));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[0], 0xF0);
    EXPECT_EQ(buffer[2], 0x34);
    EXPECT_EQ(buffer[3], 0x00);
    EXPECT_EQ(m.PendingReads(), 0u);
}

TEST_F(HidReadTest, QueuedReportCompletesTheReadAtOnce)
{
    m.SendInputReport(hid, {0xF0, 1, 2});
    EXPECT_TRUE(StartRead());
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[2], 2);
    EXPECT_EQ(sys::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(HidReadTest, PendingReadsEndWithTheRightError)
{
    struct Case {
        const char* what;
        void (*end)(HidReadTest&);
        DWORD error;
    };
    const Case cases[] = {
        {"cancelled", [](HidReadTest& t) { sys::CancelIo(t.h); }, ERROR_OPERATION_ABORTED},
        {"unplugged", [](HidReadTest& t) { t.m.Unplug(t.hid); }, ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!hid.Attached()) m.Plug(hid);
        sys::CloseHandle(h);
        h = sys::CreateFileW(hid.InterfacePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_FALSE(StartRead());
        c.end(*this);
        EXPECT_FALSE(sys::GetOverlappedResult(h, &ov, &count, TRUE));
        EXPECT_EQ(sys::GetLastError(), c.error);
        EXPECT_EQ(m.PendingReads(), 0u);
    }
}

TEST_F(HidReadTest, ReadRequestsThatCannotStart)
{
    EXPECT_FALSE(sys::ReadFile(h, buffer, 2, &count, &ov));
    EXPECT_EQ(sys::GetLastError(), sim::kErrorInvalidUserBuffer);
    EXPECT_FALSE(sys::ReadFile(h, buffer, 3, &count, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(m.PendingReads(), 0u);
    // Closing the handle ends what is still pending.
    EXPECT_FALSE(StartRead());
    sys::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(m.PendingReads(), 0u);
    EXPECT_EQ(static_cast<LONG>(ov.Internal), static_cast<LONG>(0xC0000120));
}

struct ReaderContext {
    HANDLE device;
    uint8_t report[3];
    BOOL ok;
};

DWORD WINAPI ReadOneReport(LPVOID parameter)
{
    auto* ctx = static_cast<ReaderContext*>(parameter);
    HANDLE event = sys::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD count = 0;
    sys::ReadFile(ctx->device, ctx->report, 3, &count, &ov);
    sys::WaitForSingleObject(event, INFINITE);
    ctx->ok = sys::GetOverlappedResult(ctx->device, &ov, &count, FALSE);
    sys::CloseHandle(event);
    return 0;
}

TEST_F(HidReadTest, ReportSentFromAnotherThreadReachesAWaitingReader)
{
    ReaderContext ctx{h, {}, FALSE};
    HANDLE thread = sys::CreateThread(nullptr, 0, &ReadOneReport, &ctx, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Wait until the reader's read is pending, so the report completes it.
    for (int i = 0; i < 5000 && m.PendingReads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(m.PendingReads(), 1u);
    m.SendInputReport(hid, {0xF0, 0xAB, 0xCD});
    EXPECT_EQ(sys::WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ctx.ok);
    EXPECT_EQ(ctx.report[1], 0xAB);
    EXPECT_EQ(ctx.report[2], 0xCD);
    sys::CloseHandle(thread);
}

}  // namespace
