/*
 * Exercises C_LMMassStorageDevice against fake::Machine, checking the pass-through records it
 * builds and how it reads the results back. The fixture declares the machine first, so it is
 * installed as the system backend before the device exists. It also adds one disk unit whose
 * handler forwards to the fixture's `handler`, letting each test change the unit's behaviour after
 * construction. Tests cover the record layout, the switch from buffered to direct requests above
 * 16384 bytes, three attempts per request, sense-code capture, clamping of reported lengths,
 * argument checks, opening, reference counting and QueryInterface.
 */
#include "massstorage/lmmassstoragedevice.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "fake_scsi_machine.h"

namespace {

// This is the path the fixture's unit is registered under, so Open reaches that unit through
// CreateFileW.
const wchar_t kPath[] = L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#0123456789ABCDEF&0#{53f56307}";
// This 16-byte command is used only as bytes to pass through; what comes back depends on each
// test's handler.
const BYTE kCdb[16] = {0xF0, 0xFF, 0x01, 0x07, 0xEA, 12, 17, 10, 15, 0, 0, 0, 0, 0, 0x4C, 0x9D};

class MassStorageDeviceTest : public ::testing::Test {
protected:
    MassStorageDeviceTest()
    {
        unit = &machine.AddUnit(0, kPath, L"USBSTOR\\DiskDORV____Video_Camera____1.00",
                                [this](fake::ScsiRequest& r) {
                                    // `handler` is read at each request, so a test may set or
                                    // clear it at any point.
                                    if (handler) handler(r);
                                });
        C_LMUsbDeviceInfo info;
        info.SetDevicePath(kPath);
        device = new C_LMMassStorageDevice(info);
    }
    // This runs before the members are destroyed, so the device closes its handle while the fake
    // machine is still installed.
    ~MassStorageDeviceTest() override { device->Release(); }

    // An ASSERT inside a helper ends only the helper, so the calling test goes on after a failed
    // open.
    void Open() { ASSERT_EQ(LMUSB_OK, device->Open()); }

    fake::Machine machine;
    fake::Unit* unit = nullptr;
    fake::ScsiHandler handler;
    C_LMMassStorageDevice* device = nullptr;
};

TEST_F(MassStorageDeviceTest, AreasFollowTheHeaderOfTheBuild)
{
    // The buffered record is the header, a 4-byte filler, a 32-byte sense area, then the data.
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH), offsetof(tagLMPassThroughBuffered, ulFiller));
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH) + 4, kLMPassThroughSenseOffset);
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH) + 4 + 32, kLMPassThroughDataOffset);
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH_DIRECT), offsetof(tagLMPassThroughDirect, ulFiller));
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH_DIRECT) + 4, kLMPassThroughDirectSenseOffset);
    // Where the header is 44 bytes, sense sits at 48, data at 80, and the record is 16464 bytes.
    // That leaves 16384 bytes of data, the largest length the form test still sends buffered.
    if (sizeof(SCSI_PASS_THROUGH) == 44) {
        EXPECT_EQ(48u, kLMPassThroughSenseOffset);
        EXPECT_EQ(80u, kLMPassThroughDataOffset);
        EXPECT_EQ(16464u, sizeof(tagLMPassThroughBuffered));
    }
    if (sizeof(SCSI_PASS_THROUGH_DIRECT) == 44) {
        EXPECT_EQ(48u, kLMPassThroughDirectSenseOffset);
        EXPECT_EQ(112u, sizeof(tagLMPassThroughDirect));
    }
}

TEST_F(MassStorageDeviceTest, ZeroLengthWriteIsOneBufferedRequestWithoutData)
{
    Open();
    // A null buffer with zero length is accepted.
    EXPECT_EQ(LMUSB_OK, device->SendCommandOut(kCdb, 16, nullptr, 0, 10));
    ASSERT_EQ(1u, machine.calls.size());
    const fake::IoctlCall& call = machine.calls[0];
    EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH, call.code);
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH), call.headerLength);
    EXPECT_EQ(SCSI_IOCTL_DATA_OUT, call.dataIn);
    EXPECT_EQ(0u, call.dataTransferLength);
    // With no data, the record ends at the data offset in both directions.
    EXPECT_EQ(kLMPassThroughDataOffset, call.inLength);
    EXPECT_EQ(kLMPassThroughDataOffset, call.outLength);
    EXPECT_EQ(kLMPassThroughDataOffset, call.dataBufferOffset);
    EXPECT_EQ(kLMPassThroughSenseOffset, call.senseInfoOffset);
    // The sense length asked for is 24 bytes, which fits in the 32-byte sense area.
    EXPECT_EQ(24, call.senseInfoLength);
    EXPECT_EQ(16, call.cdbLength);
    EXPECT_EQ(10u, call.timeout);
    // Buffered requests leave PathId, TargetId and Lun at zero; direct ones set all three to 0xFF.
    EXPECT_EQ(0, call.pathId + call.targetId + call.lun);
    EXPECT_EQ(std::vector<uint8_t>(kCdb, kCdb + 16), call.cdb);
}

TEST_F(MassStorageDeviceTest, SixByteBlockLeavesTheRestOfCdbZero)
{
    Open();
    const BYTE abyInquiry[6] = {0x12, 0, 0, 0, 0x32, 0};
    BYTE abyData[50] = {};
    EXPECT_EQ(LMUSB_OK, device->SendCommandIn(abyInquiry, 6, abyData, 50, 10));
    ASSERT_EQ(1u, machine.calls.size());
    std::vector<uint8_t> expected(16, 0);
    std::copy(abyInquiry, abyInquiry + 6, expected.begin());
    // Bytes past the command's length stay zero in the 16-byte field.
    EXPECT_EQ(expected, machine.calls[0].cdb);
    EXPECT_EQ(6, machine.calls[0].cdbLength);
}

struct FormCase {
    bool out;
    uint32_t length;
    bool direct;
};

class PassThroughFormTest : public MassStorageDeviceTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(PassThroughFormTest, LengthChoosesBufferedOrDirect)
{
    const FormCase& c = GetParam();
    Open();
    std::vector<uint8_t> data(c.length);
    // The values run 1, 2, 3 and so on, so a shifted or truncated copy shows in the comparison.
    std::iota(data.begin(), data.end(), uint8_t{1});
    std::vector<uint8_t> sent;
    // Outgoing bytes are recorded and incoming ones filled with 0x5A. For buffered requests these
    // bytes live in the record, so 0x5A in `data` proves the library copied the reply back.
    handler = [&](fake::ScsiRequest& r) {
        if (!r.dataIn) sent.assign(r.data, r.data + r.length);
        if (r.dataIn) std::fill(r.data, r.data + r.length, uint8_t{0x5A});
    };
    LMUSB_RESULT nResult = c.out ? device->SendCommandOut(kCdb, 16, data.data(), c.length, 10)
                                 : device->SendCommandIn(kCdb, 16, data.data(), c.length, 10);
    EXPECT_EQ(LMUSB_OK, nResult);
    ASSERT_EQ(1u, machine.calls.size());
    const fake::IoctlCall& call = machine.calls[0];
    EXPECT_EQ(c.length, call.dataTransferLength);
    EXPECT_EQ(c.out ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN, call.dataIn);
    if (c.direct) {
        EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH_DIRECT, call.code);
        EXPECT_EQ(sizeof(tagLMPassThroughDirect), call.inLength);
        EXPECT_EQ(sizeof(tagLMPassThroughDirect), call.outLength);
        EXPECT_EQ(sizeof(SCSI_PASS_THROUGH_DIRECT), call.headerLength);
        EXPECT_EQ(kLMPassThroughDirectSenseOffset, call.senseInfoOffset);
        // Direct requests pass the caller's buffer itself.
        EXPECT_EQ(data.data(), call.dataBuffer);
        EXPECT_EQ(0xFF, call.pathId);
        EXPECT_EQ(0xFF, call.targetId);
        EXPECT_EQ(0xFF, call.lun);
    } else {
        EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH, call.code);
        EXPECT_EQ(kLMPassThroughDataOffset + c.length, call.outLength);
        // A buffered read sends only the header but asks for the header area plus the data back; a
        // write sends the data too.
        EXPECT_EQ(c.out ? kLMPassThroughDataOffset + c.length : sizeof(SCSI_PASS_THROUGH), call.inLength);
        EXPECT_EQ(0, call.pathId + call.targetId + call.lun);
    }
    if (c.out) {
        EXPECT_EQ(data, sent);
    } else {
        EXPECT_EQ(std::vector<uint8_t>(c.length, 0x5A), data);
    }
}

// 16384 bytes is the last buffered length and 16385 the first direct one, in each direction.
INSTANTIATE_TEST_SUITE_P(Lengths, PassThroughFormTest,
                         ::testing::Values(FormCase{true, 16384, false}, FormCase{true, 16385, true},
                                           FormCase{false, 16384, false}, FormCase{false, 16385, true},
                                           FormCase{false, 2, false}));

struct RetryCase {
    int failures;
    LMUSB_RESULT result;
    size_t calls;
};

class RetryTest : public MassStorageDeviceTest, public ::testing::WithParamInterface<RetryCase> {};

// Each case gives the injected failures, the expected result and the expected number of attempts.
TEST_P(RetryTest, RequestIsTriedThreeTimes)
{
    const RetryCase& c = GetParam();
    Open();
    machine.failuresLeft = c.failures;
    machine.failureError = ERROR_SEM_TIMEOUT;
    EXPECT_EQ(c.result, device->SendCommandOut(kCdb, 16, nullptr, 0, 10));
    EXPECT_EQ(c.calls, machine.calls.size());
    // The system error is 0 after a success even when earlier attempts failed, and is the
    // failure's code when all three attempts fail.
    EXPECT_EQ(c.result == LMUSB_OK ? 0u : ERROR_SEM_TIMEOUT, device->GetLastSystemError());
}

// Two failures then a success take three calls; three failures use up every attempt.
INSTANTIATE_TEST_SUITE_P(Failures, RetryTest,
                         ::testing::Values(RetryCase{0, LMUSB_OK, 1}, RetryCase{2, LMUSB_OK, 3},
                                           RetryCase{3, LMUSB_DEV_ERR_REQUEST_FAILED, 3}));

TEST_F(MassStorageDeviceTest, DirectRequestIsRetriedToo)
{
    Open();
    std::vector<uint8_t> data(20000);
    // There are more failures than attempts, but only three are used, and the error is the
    // machine's default failure code.
    machine.failuresLeft = 5;
    EXPECT_EQ(LMUSB_DEV_ERR_REQUEST_FAILED, device->SendCommandIn(kCdb, 16, data.data(), 20000, 10));
    EXPECT_EQ(3u, machine.calls.size());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_IO_DEVICE), device->GetLastSystemError());
}

TEST_F(MassStorageDeviceTest, CheckConditionKeepsPackedSenseAndCopiesNothing)
{
    Open();
    handler = [](fake::ScsiRequest& r) {
        r.status = 2;
        // The handler fills the data area with 0x77, yet the caller's buffer must keep 0xAA,
        // because nothing is copied on a check condition.
        std::fill(r.data, r.data + r.length, uint8_t{0x77});
        // Upper bits of byte 2 are flags, not part of the key.
        r.sense = {0x70, 0, 0xF6, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x01};
    };
    std::array<uint8_t, 8> data{};
    data.fill(0xAA);
    uint32_t dwLength = 8;
    EXPECT_EQ(LMUSB_DEV_ERR_CHECK_CONDITION, device->SendCommandInEx(kCdb, 16, data.data(), &dwLength, 10));
    // The sense key is the low four bits of byte 2 (0xF6 gives 6), followed by bytes 12 and 13. So
    // 0x06, 0x28 and 0x01 pack into 0x062801.
    EXPECT_EQ(0x062801u, device->GetLastSenseCode());
    // The length passed in is left unchanged on a check condition.
    EXPECT_EQ(8u, dwLength);
    for (uint8_t by : data) EXPECT_EQ(0xAA, by);

    // A later success keeps the stored code.
    handler = nullptr;
    EXPECT_EQ(LMUSB_OK, device->SendCommandOut(kCdb, 16, nullptr, 0, 10));
    EXPECT_EQ(0x062801u, device->GetLastSenseCode());
}

TEST_F(MassStorageDeviceTest, CheckConditionOnDirectRequest)
{
    Open();
    handler = [](fake::ScsiRequest& r) {
        r.status = 2;
        r.sense = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
    };
    std::vector<uint8_t> data(16385);
    EXPECT_EQ(LMUSB_DEV_ERR_CHECK_CONDITION, device->SendCommandOut(kCdb, 16, data.data(), 16385, 10));
    // The direct form reads its sense from kLMPassThroughDirectSenseOffset the same way.
    EXPECT_EQ(0x031100u, device->GetLastSenseCode());
}

TEST_F(MassStorageDeviceTest, SenseBytesTheDriverDidNotWriteCountAsZero)
{
    Open();
    handler = [](fake::ScsiRequest& r) {
        r.status = 2;
        r.sense = {0x70, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44, 0x55};
        // The record holds all 14 bytes, but only 8 are reported. Bytes 12 and 13 lie beyond that
        // count, so only the key, 4, survives.
        r.senseReported = 8;
    };
    EXPECT_EQ(LMUSB_DEV_ERR_CHECK_CONDITION, device->SendCommandOut(kCdb, 16, nullptr, 0, 10));
    EXPECT_EQ(0x040000u, device->GetLastSenseCode());
}

TEST_F(MassStorageDeviceTest, ClosedDeviceAnswersNotOpenAndKeepsCodes)
{
    Open();
    // Three failures use up every attempt and leave ERROR_DEVICE_NOT_CONNECTED as the system
    // error.
    machine.failuresLeft = 3;
    machine.failureError = ERROR_DEVICE_NOT_CONNECTED;
    EXPECT_EQ(LMUSB_DEV_ERR_REQUEST_FAILED, device->SendCommandOut(kCdb, 16, nullptr, 0, 10));
    // This sets a sense code so the test can check that it survives the calls on the closed
    // device.
    handler = fake::Camera::CheckCondition;
    EXPECT_EQ(LMUSB_DEV_ERR_CHECK_CONDITION, device->SendCommandOut(kCdb, 16, nullptr, 0, 10));
    const uint32_t dwSense = device->GetLastSenseCode();
    EXPECT_EQ(LMUSB_OK, device->Close());
    EXPECT_FALSE(device->IsOpen());
    size_t nCalls = machine.calls.size();

    BYTE abyData[4] = {};
    uint32_t dwLength = 4;
    std::vector<uint8_t> big(20000);
    EXPECT_EQ(LMUSB_DEV_ERR_NOT_OPEN, device->SendCommandIn(kCdb, 16, abyData, 4, 10));
    EXPECT_EQ(LMUSB_DEV_ERR_NOT_OPEN, device->SendCommandInEx(kCdb, 16, abyData, &dwLength, 10));
    EXPECT_EQ(LMUSB_DEV_ERR_NOT_OPEN, device->SendCommandOut(kCdb, 16, abyData, 4, 10));
    // Both the buffered size and the direct size are refused while closed, and no record reaches
    // the machine.
    EXPECT_EQ(LMUSB_DEV_ERR_NOT_OPEN, device->SendCommandOut(kCdb, 16, big.data(), 20000, 10));
    EXPECT_EQ(nCalls, machine.calls.size());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED), device->GetLastSystemError());
    EXPECT_EQ(dwSense, device->GetLastSenseCode());
}

TEST_F(MassStorageDeviceTest, ShortReadCopiesOnlyWhatArrived)
{
    Open();
    handler = [](fake::ScsiRequest& r) {
        std::fill(r.data, r.data + r.length, uint8_t{0x11});
        // The driver reports 5 bytes, though 16 were filled.
        r.transferred = 5;
    };
    std::array<uint8_t, 16> data{};
    data.fill(0xAA);
    uint32_t dwLength = 16;
    EXPECT_EQ(LMUSB_OK, device->SendCommandInEx(kCdb, 16, data.data(), &dwLength, 10));
    EXPECT_EQ(5u, dwLength);
    // Only the reported 5 bytes are copied; the rest keep their guard value.
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(i < 5 ? 0x11 : 0xAA, data[i]) << i;

    data.fill(0xAA);
    EXPECT_EQ(LMUSB_OK, device->SendCommandIn(kCdb, 16, data.data(), 16, 10));
    // SendCommandIn has no length out-parameter but still copies only the reported bytes.
    EXPECT_EQ(0xAA, data[5]);
}

TEST_F(MassStorageDeviceTest, OverReportedLengthIsClampedToTheRequest)
{
    Open();
    handler = [](fake::ScsiRequest& r) {
        std::fill(r.data, r.data + r.length, uint8_t{0x22});
        // This reports 4000 bytes more than were asked for.
        r.transferred = r.length + 4000;
    };
    // The request's 16 bytes sit between guards that must stay untouched.
    std::array<uint8_t, 48> frame{};
    frame.fill(0xAA);
    uint32_t dwLength = 16;
    EXPECT_EQ(LMUSB_OK, device->SendCommandInEx(kCdb, 16, frame.data() + 16, &dwLength, 10));
    EXPECT_EQ(16u, dwLength);
    // Only the 16 requested bytes change; the 16 guard bytes on either side stay 0xAA.
    for (size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(i >= 16 && i < 32 ? 0x22 : 0xAA, frame[i]) << i;

    std::vector<uint8_t> big(16385);
    dwLength = 16385;
    // The direct form clamps the reported length too.
    EXPECT_EQ(LMUSB_OK, device->SendCommandInEx(kCdb, 16, big.data(), &dwLength, 10));
    EXPECT_EQ(16385u, dwLength);
}

struct BadRequestCase {
    const char* name;
    bool nullCdb;
    uint16_t cdbLength;
    bool nullBuffer;
    uint32_t length;
};

class BadRequestTest : public MassStorageDeviceTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(BadRequestTest, IsRefusedBeforeReachingTheDriver)
{
    const BadRequestCase& c = GetParam();
    Open();
    std::vector<uint8_t> data(c.length + 1);
    const BYTE* pCdb = c.nullCdb ? nullptr : kCdb;
    void* pBuffer = c.nullBuffer ? nullptr : data.data();
    // Each case is refused in both directions before DeviceIoControl is ever called.
    EXPECT_EQ(LMUSB_DEV_ERR_REQUEST_FAILED, device->SendCommandOut(pCdb, c.cdbLength, pBuffer, c.length, 10));
    EXPECT_EQ(LMUSB_DEV_ERR_REQUEST_FAILED, device->SendCommandIn(pCdb, c.cdbLength, pBuffer, c.length, 10));
    EXPECT_EQ(0u, machine.calls.size());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_PARAMETER), device->GetLastSystemError());
}

// The cases cover command lengths above 16, a null command and a null buffer with a nonzero
// length, some of them at the direct-size length of 20000.
INSTANTIATE_TEST_SUITE_P(Requests, BadRequestTest,
                         ::testing::Values(BadRequestCase{"CdbOf17", false, 17, false, 4},
                                           BadRequestCase{"CdbOf255Direct", false, 0x00FF, false, 20000},
                                           BadRequestCase{"NullCdb", true, 6, false, 4},
                                           BadRequestCase{"NullBuffer", false, 16, true, 4},
                                           BadRequestCase{"NullBufferDirect", false, 16, true, 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MassStorageDeviceTest, OnlyTheLowByteOfTheCdbLengthCounts)
{
    Open();
    // 0x0106 counts as 6 and is accepted; 0x0111 counts as 17 and is refused.
    EXPECT_EQ(LMUSB_OK, device->SendCommandOut(kCdb, 0x0106, nullptr, 0, 10));
    ASSERT_EQ(1u, machine.calls.size());
    EXPECT_EQ(6, machine.calls[0].cdbLength);
    EXPECT_EQ(LMUSB_DEV_ERR_REQUEST_FAILED, device->SendCommandOut(kCdb, 0x0111, nullptr, 0, 10));
}

TEST_F(MassStorageDeviceTest, InExWithoutLengthIsRefused)
{
    Open();
    BYTE abyData[4];
    EXPECT_EQ(LMUSB_DEV_ERR_REQUEST_FAILED, device->SendCommandInEx(kCdb, 16, abyData, nullptr, 10));
    EXPECT_EQ(0u, machine.calls.size());
}

TEST_F(MassStorageDeviceTest, OpenClosesTheOldHandleAndAFailedOpenLeavesItClosed)
{
    EXPECT_FALSE(device->IsOpen());
    Open();
    EXPECT_TRUE(device->IsOpen());
    ASSERT_EQ(1u, machine.opened.size());
    EXPECT_EQ(kPath, machine.opened[0]);
    EXPECT_EQ(0, machine.closes);

    // Opening an already open device closes the old handle first, giving one close, and the device
    // stays open.
    EXPECT_EQ(LMUSB_OK, device->OpenEx(7));
    EXPECT_EQ(1, machine.closes);
    EXPECT_TRUE(device->IsOpen());

    C_LMUsbDeviceInfo absent;
    absent.SetDevicePath(L"\\\\?\\nowhere");
    C_LMMassStorageDevice* pGone = new C_LMMassStorageDevice(absent);
    // The fake has no unit at this path, so CreateFileW fails.
    EXPECT_EQ(LMUSB_DEV_ERR_OPEN_FAILED, pGone->Open());
    EXPECT_FALSE(pGone->IsOpen());
    EXPECT_EQ(LMUSB_DEV_ERR_NOT_OPEN, pGone->SendCommandOut(kCdb, 16, nullptr, 0, 10));
    pGone->Release();
}

TEST_F(MassStorageDeviceTest, LastReleaseClosesTheHandle)
{
    C_LMUsbDeviceInfo info;
    info.SetDevicePath(kPath);
    C_LMMassStorageDevice* pOther = new C_LMMassStorageDevice(info);
    ASSERT_EQ(LMUSB_OK, pOther->Open());
    // AddRef and Release return the new count, and the handle closes only when the count reaches
    // 0.
    EXPECT_EQ(2, pOther->AddRef());
    EXPECT_EQ(1, pOther->Release());
    EXPECT_EQ(0, machine.closes);
    EXPECT_EQ(0, pOther->Release());
    EXPECT_EQ(1, machine.closes);
}

TEST_F(MassStorageDeviceTest, InterfacesByNumber)
{
    void* pv = nullptr;
    EXPECT_EQ(0, device->QueryInterface(LMIID_MASS_STORAGE_DEVICE, &pv));
    EXPECT_EQ(static_cast<I_LMMassStorageDevice*>(device), pv);
    void* pvInternal = nullptr;
    EXPECT_EQ(0, device->QueryInterface(LMIID_USB_DEVICE_INTERNAL, &pvInternal));
    auto* piInternal = static_cast<I_LMUsbDeviceInternal*>(pvInternal);
    // The internal interface leads back to the same object's I_LMUsbDevice.
    EXPECT_EQ(static_cast<I_LMUsbDevice*>(device), piInternal->GetUsbDevice());
    EXPECT_FALSE(piInternal->IsOpen());
    EXPECT_EQ(LMUSB_OK, piInternal->OpenShared());
    EXPECT_TRUE(piInternal->IsOpen());
    // Each other interface number fails with E_FAIL and sets the out pointer to null.
    for (int nIid : {LMIID_HID_DEVICE, LMIID_STD_DISK_RW_DEVICE, 4}) {
        pv = nullptr;
        EXPECT_EQ(E_FAIL, device->QueryInterface(nIid, &pv)) << nIid;
        EXPECT_EQ(nullptr, pv);
    }
}

}  // namespace
