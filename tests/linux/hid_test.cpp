/*
 * Exercises the HID layer of the Linux backend: parsing report descriptors into capability
 * lengths, building an instance string from a sysfs path, the Hid.dll pseudo module reached
 * through LoadLibraryW and GetProcAddress, and overlapped reads on a HID handle. Descriptor tests
 * call hid::ParseReportDescriptor directly. The HidModule tests install their own LinuxBackend
 * with sys::Install and put the previous one back afterwards. The HidReads tests add a
 * hid::HidFileObject over a nonblocking pipe to the machine's handle table, then write reports
 * into the pipe's other end. SlowEventMachine delays SetEvent so that races between a read
 * completing and a caller waiting on it show up reliably.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "linuxbackend.h"
#include "linuxhid.h"
#include "usbnames.h"

namespace {

using namespace linuxsys;

// A vendor device with numbered reports: 0xF0 carries 4 bytes out and 2 in,
// 0xF1 a 5-byte feature.
const std::vector<uint8_t> kVendor = {
    0x06, 0x00, 0xFF,  // usage page 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x85, 0xF0,        //   report id 0xF0
    0x75, 0x08,        //   report size 8
    0x95, 0x04,        //   report count 4
    0x09, 0x02, 0x91, 0x02,  // usage, output (data, variable)
    0x95, 0x02,        //   report count 2
    0x09, 0x03, 0x81, 0x02,  // usage, input
    0x85, 0xF1,        //   report id 0xF1
    0x95, 0x05,        //   report count 5
    0x09, 0x04, 0xB1, 0x02,  // usage, feature
    0xC0,              // end collection
};

// A three-button mouse without report ids: buttons, padding, X and Y.
const std::vector<uint8_t> kMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
    0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
    0xC0, 0xC0,
};

// Lets each test hand over a whole vector instead of a pointer and a length.
hid::Capabilities Parse(const std::vector<uint8_t>& bytes) { return hid::ParseReportDescriptor(bytes.data(), bytes.size()); }

// Each numbered report's length counts its id byte. Report 0xF0 has 4 output bytes, giving 5, and
// 2 input bytes, giving 3. The 5 feature bytes of 0xF1 give 6.
TEST(HidDescriptor, VendorReportLengthsIncludeTheIdByte)
{
    const auto caps = Parse(kVendor);
    ASSERT_TRUE(caps.valid);
    EXPECT_EQ(caps.usagePage, 0xFF00);
    EXPECT_EQ(caps.usage, 1);
    EXPECT_EQ(caps.outputLength, 5);
    EXPECT_EQ(caps.inputLength, 3);
    EXPECT_EQ(caps.featureLength, 6);
    EXPECT_EQ(caps.linkCollections, 1);
    HIDP_CAPS out;
    // Filling the struct with 0xA5 first shows that FillCaps writes every field, the reserved ones
    // included, instead of leaving stale bytes behind.
    std::memset(&out, 0xA5, sizeof out);
    hid::FillCaps(caps, out);
    EXPECT_EQ(out.InputReportByteLength, 3);
    EXPECT_EQ(out.Reserved[0], 0) << "every field is written";
}

TEST(HidDescriptor, MouseWithoutNumberedReports)
{
    const auto caps = Parse(kMouse);
    ASSERT_TRUE(caps.valid);
    EXPECT_EQ(caps.usagePage, 0x01);
    EXPECT_EQ(caps.usage, 0x02);
    EXPECT_EQ(caps.inputLength, 4) << "3 bytes of data and the id byte Windows counts anyway";
    EXPECT_EQ(caps.outputLength, 0);
    EXPECT_EQ(caps.featureLength, 0);
    EXPECT_EQ(caps.linkCollections, 2);
    EXPECT_EQ(caps.buttonCaps[0], 1);
    EXPECT_EQ(caps.valueCaps[0], 1);
    // The 5 data indices are the 3 buttons plus X and Y.
    EXPECT_EQ(caps.dataIndices[0], 5) << "the padding is no data";
}

TEST(HidDescriptor, MalformedDescriptorsAreRefused)
{
    // Each case names the rule its bytes break, and that name is printed with any failure.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"an item cut short", {0x05, 0x01, 0xA1, 0x01, 0xC0, 0x76, 0x08}},
        {"end without a collection", {0xC0}},
        {"a collection never ended", {0xA1, 0x01, 0xA1, 0x00, 0xC0}},
        {"pop without push", {0xB4}},
        {"report id 0", {0x85, 0x00}},
        {"report id above 255", {0x86, 0x00, 0x01}},
        {"a long item cut short", {0xFE, 0x10, 0x00, 0x01, 0x02}},
        {"a long item without its header", {0xFE, 0x01}},
        {"pushes beyond the stack", std::vector<uint8_t>(17, 0xA4)},
        {"collections nested too deep", std::vector<uint8_t>(65 * 2, 0x00)},
    };
    // c is taken by value so that the deep-nesting case can be rewritten below without touching
    // the const table.
    for (auto c : cases) {
        // The deep-nesting bytes are built here: 65 pairs that start as zeros have every even byte
        // set to 0xA1, the collection item, so 65 collections are opened in a row.
        if (std::string(c.what) == "collections nested too deep")
            for (size_t i = 0; i < c.bytes.size(); i += 2) c.bytes[i] = 0xA1;
        EXPECT_FALSE(hid::ParseReportDescriptor(c.bytes.data(), c.bytes.size()).valid) << c.what;
    }
    // A null pointer with a nonzero length must be refused rather than read.
    EXPECT_FALSE(hid::ParseReportDescriptor(nullptr, 10).valid);
}

TEST(HidDescriptor, EveryCutOfAGoodDescriptorIsRefused)
{
    // Every strict prefix is tried, from zero bytes up to one byte short of the whole descriptor,
    // and each must be refused. The full descriptor is not part of this loop, and n is printed
    // with any failure.
    for (size_t n = 0; n < kVendor.size(); ++n) EXPECT_FALSE(hid::ParseReportDescriptor(kVendor.data(), n).valid) << n;
}

TEST(HidDescriptor, LongItemsExtendedUsagesAndHugeSizes)
{
    // A long item is stepped over; a four-byte usage carries its own page.
    const std::vector<uint8_t> longItem = {0xFE, 0x02, 0x77, 0xAA, 0xBB, 0x0B, 0x01, 0x00,
                                           0x0C, 0x00, 0xA1, 0x01, 0xC0};
    // The parser steps over the long item by its declared length. The four-byte usage then sets
    // both the page and the usage, which the asserts read back as page 0x0C and usage 1.
    const auto caps = Parse(longItem);
    ASSERT_TRUE(caps.valid);
    EXPECT_EQ(caps.usagePage, 0x0C);
    EXPECT_EQ(caps.usage, 0x01);

    // Sizes a device cannot mean saturate instead of wrapping round.
    const std::vector<uint8_t> huge = {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02, 0xC0};
    const auto big = Parse(huge);
    ASSERT_TRUE(big.valid);
    // The input length stops at 0xFFFF, the most a 16-bit report length holds, instead of wrapping
    // round to a small number.
    EXPECT_EQ(big.inputLength, 0xFFFF);
}

TEST(HidPath, InstanceIsStablePerPortAndStartsTheSerialPiece)
{
    // The library takes 16 characters after the first '#' following "vid".
    const std::string instance = hid::InstanceOf("/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/0003:1234:5678.0001");
    // The same sysfs path always gives the same instance, and a device on another port gives a
    // different one.
    EXPECT_EQ(instance, hid::InstanceOf("/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/0003:1234:5678.0001"));
    EXPECT_NE(instance, hid::InstanceOf("/sys/devices/pci0000:00/usb1/1-3/1-3:1.0/0003:1234:5678.0002"));
    const std::wstring path = usbnames::HidPath(0x1234, 0x5678, -1, instance);
    // This finds the first '#' after "vid" and checks that the whole instance string follows it
    // directly.
    const size_t hash = path.find(L'#', path.find(L"vid"));
    EXPECT_EQ(path.substr(hash + 1, instance.size()), std::wstring(instance.begin(), instance.end()));
}

// The pseudo module, through the machine as the library reaches it.
class HidModule : public ::testing::Test {
protected:
    // Install routes the sys:: calls to this machine and returns the machine it replaced, which
    // TearDown restores so one test's backend does not leak into the next.
    void SetUp() override { m_previous = sys::Install(&m); }
    void TearDown() override { sys::Install(m_previous); }

    // Looks up a named export of the pseudo module. The lookup goes through a plain
    // function-pointer type, so converting FARPROC to the typed pointer is a cast from one
    // function type to another.
    template <typename Fn>
    Fn Entry(const char* name)
    {
        const FARPROC proc = m.GetProcAddress(m.LoadLibraryW(L"Hid.dll"), name);
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
    }

    LinuxBackend m;
    sys::Backend* m_previous = nullptr;
};

TEST_F(HidModule, LoadsByItsPlainNameOnly)
{
    const HMODULE module = m.LoadLibraryW(L"Hid.dll");
    ASSERT_NE(module, nullptr);
    // The name matches regardless of case and yields the very same module handle.
    EXPECT_EQ(m.LoadLibraryW(L"HID.DLL"), module);
    // Any other library name fails and sets ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(m.LoadLibraryW(L"kernel32.dll"), nullptr);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(m.LoadLibraryW(nullptr), nullptr);

    for (const char* name : {"HidD_GetHidGuid", "HidD_SetFeature", "HidD_GetFeature", "HidD_SetOutputReport",
                             "HidD_GetInputReport", "HidD_FreePreparsedData", "HidD_GetPreparsedData",
                             "HidD_GetAttributes", "HidP_GetCaps"})
        EXPECT_NE(m.GetProcAddress(module, name), nullptr) << name;
    // Names outside the exported set are absent and set ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(m.GetProcAddress(module, "HidD_FlushQueue"), nullptr);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A small integer passed in place of a name asks for an ordinal, and ordinals are not
    // resolved.
    EXPECT_EQ(m.GetProcAddress(module, reinterpret_cast<LPCSTR>(3)), nullptr) << "by ordinal";
    EXPECT_EQ(m.GetProcAddress(nullptr, "HidP_GetCaps"), nullptr);
    // FreeLibrary accepts the module handle but refuses null.
    EXPECT_TRUE(m.FreeLibrary(module));
    EXPECT_FALSE(m.FreeLibrary(nullptr));

    GUID guid{};
    Entry<PFN_HidD_GetHidGuid>("HidD_GetHidGuid")(&guid);
    EXPECT_EQ(guid, sysguid::kHidInterface);
}

TEST_F(HidModule, CallsOnHandlesThatAreNoHidDeviceFailCleanly)
{
    // A regular temporary file stands in for a handle that opens but is no HID device. The process
    // id in its name keeps parallel runs apart.
    const auto path = std::filesystem::temp_directory_path() / ("dorv-hid-" + std::to_string(::getpid()));
    std::ofstream(path) << "not a device";
    const std::wstring wide = path.wstring();
    HANDLE file = m.CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE event = m.CreateEventW(nullptr, TRUE, FALSE, nullptr);

    unsigned char report[5] = {0xF0, 1, 2, 3, 4};
    const auto getFeature = Entry<PFN_HidD_GetFeature>("HidD_GetFeature");
    const auto setFeature = Entry<PFN_HidD_SetFeature>("HidD_SetFeature");
    const auto getInput = Entry<PFN_HidD_GetInputReport>("HidD_GetInputReport");
    const auto getAttributes = Entry<PFN_HidD_GetAttributes>("HidD_GetAttributes");
    const auto getPreparsed = Entry<PFN_HidD_GetPreparsedData>("HidD_GetPreparsedData");
    const auto freePreparsed = Entry<PFN_HidD_FreePreparsedData>("HidD_FreePreparsedData");
    const auto getCaps = Entry<PFN_HidP_GetCaps>("HidP_GetCaps");

    EXPECT_FALSE(setFeature(file, report, sizeof report));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));  // ENOTTY
    // An event handle is the wrong kind of object, so the call fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(getFeature(event, report, sizeof report));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A null buffer and a 1 MiB length are both rejected as bad parameters.
    EXPECT_FALSE(getInput(file, nullptr, 5));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(getInput(file, report, 1u << 20));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HIDD_ATTRIBUTES attributes{};
    // Attributes and preparsed data are refused for the plain file, and the out pointer stays
    // null.
    EXPECT_FALSE(getAttributes(file, &attributes));
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    EXPECT_FALSE(getPreparsed(file, &preparsed));
    EXPECT_EQ(preparsed, nullptr);

    // Pointers the module never handed out are refused, not read.
    HIDP_CAPS caps{};
    int bogus = 0;
    EXPECT_EQ(getCaps(reinterpret_cast<PHIDP_PREPARSED_DATA>(&bogus), &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_FALSE(freePreparsed(reinterpret_cast<PHIDP_PREPARSED_DATA>(&bogus)));
    // Freeing null is refused as well.
    EXPECT_FALSE(freePreparsed(nullptr));

    EXPECT_TRUE(m.CloseHandle(event));
    EXPECT_TRUE(m.CloseHandle(file));
    std::filesystem::remove(path);
}

// At the second trace level every report call is said, with the node, the
// bytes handed in and the result; the failed ioctl behind it at the first.
TEST_F(HidModule, ReportCallsAreTracedWithTheirNode)
{
    // The trace level is taken from DORV_TRACE at the time of the call, so setting the variable
    // just around one call selects the level for that call.
    const auto path = std::filesystem::temp_directory_path() / ("dorv-hidtrace-" + std::to_string(::getpid()));
    std::ofstream(path) << "not a device";
    HANDLE file = m.CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    unsigned char report[5] = {0xF0, 1, 2, 3, 4};
    const auto setFeature = Entry<PFN_HidD_SetFeature>("HidD_SetFeature");

    ::setenv("DORV_TRACE", "2", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(setFeature(file, report, sizeof report));
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::unsetenv("DORV_TRACE");
    // Level 2 prints the failed HIDIOCSFEATURE ioctl with the node's path. It then prints the call
    // line with the bytes in hex and error 50, the ERROR_NOT_SUPPORTED that the previous test gets
    // on the same kind of file.
    EXPECT_NE(said.find("HIDIOCSFEATURE " + path.string() + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("hidraw " + path.string() + " HidD_SetFeature 5 bytes: f0 01 02 03 04: error 50"),
              std::string::npos)
        << said;

    ::setenv("DORV_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(setFeature(file, report, sizeof report));
    const std::string failuresOnly = ::testing::internal::GetCapturedStderr();
    ::unsetenv("DORV_TRACE");
    // Level 1 prints the ioctl failure but not the call line.
    EXPECT_EQ(failuresOnly.find("HidD_SetFeature"), std::string::npos) << failuresOnly;
    EXPECT_NE(failuresOnly.find("HIDIOCSFEATURE"), std::string::npos) << failuresOnly;

    EXPECT_TRUE(m.CloseHandle(file));
    std::filesystem::remove(path);
}

// A machine whose SetEvent can be made slow, before and after the event is
// set, to widen the windows in which a completing read is seen half done.
class SlowEventMachine : public LinuxBackend {
public:
    // Sleeps delayBeforeMs, sets the event through the base machine, then sleeps delayAfterMs.
    // Both delays are atomics because a test thread changes them while a completing thread reads
    // them.
    BOOL SetEvent(HANDLE hEvent) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayBeforeMs.load()));
        const BOOL result = LinuxBackend::SetEvent(hEvent);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayAfterMs.load()));
        return result;
    }
    std::atomic<int> delayBeforeMs{0};
    std::atomic<int> delayAfterMs{0};
};

// Overlapped reads of a HID handle, with a pipe standing in for the hidraw
// node: its write end plays the device sending input reports.
class HidReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        // The read end goes to the HID object, and the write end plays the device, so writes to it
        // never block the test.
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        m_device = fds[1];
        // The object is added straight to the handle table without going through CreateFileW, so
        // ReadFile, CancelIo and CloseHandle treat it as a HID handle.
        m_handle = m.Handles().Add(std::make_shared<hid::HidFileObject>(fds[0], m));
        // The event is manual-reset and starts unsignalled, so Signalled can check it again and
        // again without clearing it.
        m_overlapped.hEvent = m.CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(m_overlapped.hEvent, nullptr);
    }
    void TearDown() override
    {
        m.CloseHandle(m_handle);
        // A test may already have closed the device end and set m_device to -1.
        if (m_device >= 0) ::close(m_device);
        m.CloseHandle(m_overlapped.hEvent);
    }
    void Send(const std::vector<uint8_t>& report)
    {
        // Each write puts one whole report into the pipe in a single step.
        ASSERT_EQ(::write(m_device, report.data(), report.size()), static_cast<ssize_t>(report.size()));
    }
    // Waits up to ms milliseconds, where 0 just polls, and tells whether the overlapped event is
    // set.
    bool Signalled(DWORD ms = 0) { return m.WaitForSingleObject(m_overlapped.hEvent, ms) == WAIT_OBJECT_0; }

    SlowEventMachine m;
    HANDLE m_handle = nullptr;
    int m_device = -1;
    OVERLAPPED m_overlapped{};
    uint8_t m_buffer[32] = {};
};

TEST_F(HidReads, AWaitingReportCompletesAtOnce)
{
    Send({0xF0, 1, 2});
    DWORD n = 0;
    // With a report already waiting, ReadFile completes at once. It returns TRUE with n set to the
    // 3 bytes, and it also sets the event and stores the result for GetOverlappedResult.
    ASSERT_TRUE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(Signalled());
    DWORD transferred = 0;
    EXPECT_TRUE(m.GetOverlappedResult(m_handle, &m_overlapped, &transferred, FALSE));
    EXPECT_EQ(transferred, 3u);
    EXPECT_EQ(m_buffer[0], 0xF0);
}

TEST_F(HidReads, PendingReadCompletesWhenAReportComes)
{
    DWORD n = 0, transferred = 0;
    // With no report yet the read pends, and a result query that does not wait answers
    // ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(m.GetOverlappedResult(m_handle, &m_overlapped, &transferred, FALSE));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    EXPECT_FALSE(Signalled());
    // One read at a time.
    uint8_t other[8];
    OVERLAPPED second{};
    EXPECT_FALSE(m.ReadFile(m_handle, other, sizeof other, &n, &second));
    EXPECT_EQ(m.GetLastError(), 170u);

    // The 4-byte report completes the pending read into m_buffer, the buffer the first call handed
    // in.
    Send({0xF0, 9, 8, 7});
    ASSERT_TRUE(Signalled(INFINITE));
    ASSERT_TRUE(m.GetOverlappedResult(m_handle, &m_overlapped, &transferred, FALSE));
    EXPECT_EQ(transferred, 4u);
    EXPECT_EQ(m_buffer[3], 7);
}

TEST_F(HidReads, CancelEndsThePendingReadBeforeItReturns)
{
    DWORD n = 0, transferred = 0;
    ASSERT_FALSE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    // CancelIo finishes the read before it returns: the event is already set and the result is
    // ERROR_OPERATION_ABORTED.
    ASSERT_TRUE(m.CancelIo(m_handle));
    EXPECT_TRUE(Signalled());
    EXPECT_FALSE(m.GetOverlappedResult(m_handle, &m_overlapped, &transferred, TRUE));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    // The cancelled read took nothing: the next report goes to the next read.
    Send({0xF0, 5});
    ASSERT_TRUE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(m_buffer[1], 5);
}

TEST_F(HidReads, DeviceGoneEndsThePendingRead)
{
    DWORD n = 0, transferred = 0;
    ASSERT_FALSE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    ::close(m_device);
    // Setting -1 keeps TearDown from closing this descriptor a second time.
    m_device = -1;
    EXPECT_FALSE(m.GetOverlappedResult(m_handle, &m_overlapped, &transferred, TRUE));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(Signalled());
}

// Waiting for the result returns only once the event is set too, however
// late the completing thread gets to set it.
TEST_F(HidReads, WaitedResultComesWithItsEventSet)
{
    // A 100 ms delay before SetEvent opens a window in which the read has completed but its event
    // is not yet set. The waiting GetOverlappedResult must still return only with the event set.
    m.delayBeforeMs = 100;
    DWORD n = 0, transferred = 0;
    ASSERT_FALSE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    Send({0xF0, 3});
    EXPECT_TRUE(m.GetOverlappedResult(m_handle, &m_overlapped, &transferred, TRUE));
    EXPECT_EQ(transferred, 2u);
    EXPECT_TRUE(Signalled());
}

// The reader thread's loop: wake on the event, take the result, read again
// at once, while the completing thread is still inside its last steps.
TEST_F(HidReads, NextReadMayStartAsSoonAsTheEventIsSet)
{
    // A 100 ms delay after SetEvent keeps the completing thread inside SetEvent while the test
    // starts the next read. That new read must still pend normally.
    m.delayAfterMs = 100;
    DWORD n = 0, transferred = 0;
    ASSERT_FALSE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    Send({0xF0, 4});
    ASSERT_TRUE(Signalled(INFINITE));
    ASSERT_TRUE(m.GetOverlappedResult(m_handle, &m_overlapped, &transferred, FALSE));
    EXPECT_EQ(transferred, 2u);
    // Reset so that later SetEvent calls, such as the one from CancelIo, are not slowed.
    m.delayAfterMs = 0;
    EXPECT_FALSE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Cancelling leaves no read pending when TearDown closes the handle.
    EXPECT_TRUE(m.CancelIo(m_handle));
}

TEST_F(HidReads, ClosingTheHandleEndsAPendingRead)
{
    DWORD n = 0;
    ASSERT_FALSE(m.ReadFile(m_handle, m_buffer, sizeof m_buffer, &n, &m_overlapped));
    ASSERT_TRUE(m.CloseHandle(m_handle));
    // Closing the handle completes the pending read with hid::kStatusCancelled in the Internal
    // field and sets its event.
    EXPECT_EQ(m_overlapped.Internal, hid::kStatusCancelled);
    EXPECT_TRUE(Signalled());
}

TEST(HidMachine, InterfaceListAndUnknownPaths)
{
    LinuxBackend m;
    // How many HID interfaces are present depends on the machine, possibly none, so only the class
    // GUID of each entry is checked.
    HDEVINFO set =
        m.SetupDiGetClassDevsW(&sysguid::kHidInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; m.SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kHidInterface, i, &data); ++i)
        EXPECT_EQ(data.InterfaceClassGuid, sysguid::kHidInterface);
    // The enumeration ends with ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(m.SetupDiDestroyDeviceInfoList(set));

    // A well-formed interface path for a device that is not present opens nothing and sets
    // ERROR_FILE_NOT_FOUND.
    HANDLE h = m.CreateFileW(L"\\\\?\\hid#vid_1234&pid_5678#7&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                             GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
