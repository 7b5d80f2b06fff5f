/*
 * Tests the mass-storage authorizer against a fake SCSI machine. The fixture registers one fake
 * unit whose requests go to a per-test handler when one is set, and otherwise to a fake camera. It
 * builds and opens a device from a hardware ID, then runs Authorize with the parameter block the
 * fixture fills. The tests cover the name check on the hardware ID fields, the mode check on the
 * INQUIRY identification, the INQUIRY command shape, the refusal paths, and both challenge methods
 * against pinned vectors that depend on the fake machine's clock. Command counts from the machine
 * show how far the handshake got before a refusal.
 */
#include "massstorage/lmmassstoragedeviceauthorize.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fake_scsi_machine.h"
#include "fixedstring.h"
#include "massstorage/lmmassstoragedevice.h"

namespace {

const wchar_t kPath[] = L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#0123456789ABCDEF&0#{53f56307}";
const wchar_t kCameraId[] = L"USBSTOR\\DiskDORV____Video_Camera____1.00";

class AuthorizeTest : public ::testing::Test {
protected:
    AuthorizeTest()
    {
        // The lambda captures this and reads handler at request time, so a handler set after
        // construction takes effect for later requests. An empty handler falls through to the fake
        // camera.
        machine.AddUnit(0, kPath, kCameraId, [this](fake::ScsiRequest& r) {
            if (handler)
                handler(r);
            else
                camera.Answer(r);
        });
        // These defaults match the vendor and product fields of kCameraId, so a device built with
        // defaults passes the identity check.
        SetNames(L"DORV", L"Video Camera");
        sParam.nKind = LMUSB_PARAM_KIND_MASS_STORAGE;
        // Checksum is the default method; KeyTableChallengeTest switches to the key table.
        sParam.nMethod = LMMS_AUTH_CHECKSUM;
        sParam.pvKindParam = &sMassStorageParam;
    }
    ~AuthorizeTest() override
    {
        // The fixture owns the device through its reference count, so it calls Release rather than
        // delete.
        if (device) device->Release();
    }

    void SetNames(const wchar_t* pszVendor, const wchar_t* pszProduct)
    {
        CopyFixedString(sMassStorageParam.tszVendorName, pszVendor, 32);
        CopyFixedString(sMassStorageParam.tszProductName, pszProduct, 32);
    }

    // Any earlier device is released first, so a test can rebuild with another hardware ID. The
    // path is always kPath, and bOpen false leaves the device closed so Authorize must cope with
    // that.
    C_LMMassStorageDevice* MakeDevice(const wchar_t* pszHardwareId = kCameraId, bool bOpen = true)
    {
        if (device) device->Release();
        C_LMUsbDeviceInfo info;
        info.SetDevicePath(kPath);
        info.SetHardwareId(pszHardwareId);
        device = new C_LMMassStorageDevice(info);
        if (bOpen) {
            EXPECT_EQ(LMUSB_OK, device->Open());
        }
        return device;
    }

    // A fresh authorizer is built on every call, so nothing carries over between calls except the
    // machine and camera state.
    BOOL Authorize(BOOL bProductMode = TRUE)
    {
        if (!device) MakeDevice();
        C_LMMassStorageDeviceAuthorize authorizer(&sParam);
        return authorizer.Authorize(device, bProductMode);
    }

    fake::Machine machine;
    fake::Camera camera;
    fake::ScsiHandler handler;
    // sParam.pvKindParam points at this field, so both must live in the fixture for as long as any
    // authorizer uses sParam.
    tagLMMassStorageParam sMassStorageParam = {};
    tagLMUsbDeviceParam sParam = {};
    C_LMMassStorageDevice* device = nullptr;
};

// name becomes the test-name suffix through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct IdentityCase {
    const char* name;
    const wchar_t* hardwareId;
    const wchar_t* vendor;
    const wchar_t* product;
    bool accepted;
};

class IdentityTest : public AuthorizeTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, HardwareIdFieldsMustMatchTheRequestedNames)
{
    const IdentityCase& c = GetParam();
    SetNames(c.vendor, c.product);
    MakeDevice(c.hardwareId);
    EXPECT_EQ(c.accepted, Authorize() != FALSE);
    // A refused identity sends nothing; an accepted one sends INQUIRY and the challenge.
    EXPECT_EQ(c.accepted ? 2 : 0, machine.Commands());
}

// The cases show the field layout. After the prefix come an 8-character vendor field and a
// 16-character product field padded with underscores: "DORV____" is 8 and "Video_Camera____" is
// 16. A "CdRom" prefix is one character longer than "Disk". The revision may be absent, but an ID
// one character short of the product field is refused. Names compare case-sensitively, and an
// empty requested name never matches.
INSTANTIATE_TEST_SUITE_P(
    HardwareIds, IdentityTest,
    ::testing::Values(
        IdentityCase{"Disk", L"USBSTOR\\DiskDORV____Video_Camera____1.00", L"DORV", L"Video Camera", true},
        IdentityCase{"CdRomFieldsStartOneLater", L"USBSTOR\\CdRomDORV____Video_Camera____1.00", L"DORV",
                     L"Video Camera", true},
        IdentityCase{"UnderscoreNamesMatch", L"USBSTOR\\DiskDORV____Video_Camera____1.00", L"DORV",
                     L"Video_Camera", true},
        IdentityCase{"ExactlyPrefixAndFields", L"USBSTOR\\DiskDORV____Video_Camera____", L"DORV", L"Video Camera",
                     true},
        IdentityCase{"VendorAllUnderscores", L"USBSTOR\\Disk________Video_Camera____1.00", L"", L"Video Camera",
                     false},
        IdentityCase{"ProductAllUnderscores", L"USBSTOR\\DiskDORV____________________1.00", L"DORV", L"", false},
        IdentityCase{"LowerCaseProductField", L"USBSTOR\\DiskDORV____video_camera____1.00", L"DORV",
                     L"Video Camera", false},
        IdentityCase{"LowerCasePrefix", L"USBSTOR\\diskDORV____Video_Camera____1.00", L"DORV", L"Video Camera",
                     false},
        IdentityCase{"OtherBus", L"SCSI\\DiskDORV____Video_Camera____1.00", L"DORV", L"Video Camera", false},
        IdentityCase{"OtherVendor", L"USBSTOR\\DiskDORX____Video_Camera____1.00", L"DORV", L"Video Camera", false},
        IdentityCase{"ShortIdIsNotReadPast", L"USBSTOR\\DiskDORV____Video", L"DORV", L"Video", false},
        IdentityCase{"OneCharacterShort", L"USBSTOR\\CdRomDORV____Video_Camera___", L"DORV", L"Video Camera",
                     false},
        IdentityCase{"EmptyId", L"", L"", L"", false},
        IdentityCase{"NoNamesRequested", kCameraId, L"", L"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// id is what the fake camera reports as its INQUIRY identification. productMode picks whether
// "LM-PROD." or "LM-TOOLS" is required, and the match is case-sensitive.
struct ModeCase {
    const char* id;
    BOOL productMode;
    bool accepted;
};

class ModeTest : public AuthorizeTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, InquiryIdentificationMustFitTheMode)
{
    camera.id = GetParam().id;
    EXPECT_EQ(GetParam().accepted, Authorize(GetParam().productMode) != FALSE);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest,
                         ::testing::Values(ModeCase{"LM-PROD.", TRUE, true}, ModeCase{"LM-PROD.", FALSE, false},
                                           ModeCase{"LM-TOOLS", FALSE, true}, ModeCase{"LM-TOOLS", TRUE, false},
                                           ModeCase{"lm-prod.", TRUE, false}));

TEST_F(AuthorizeTest, InquiryAsksForFiftyBytes)
{
    EXPECT_TRUE(Authorize());
    ASSERT_GE(machine.calls.size(), 1u);
    const fake::IoctlCall& call = machine.calls[0];
    EXPECT_EQ(6, call.cdbLength);
    // The INQUIRY CDB is six bytes: opcode 0x12, then allocation length 0x32 = 50 in byte 4,
    // matching the 50-byte data-in transfer.
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0, 0, 0, 0x32, 0}), std::vector<uint8_t>(call.cdb.begin(), call.cdb.begin() + 6));
    EXPECT_EQ(SCSI_IOCTL_DATA_IN, call.dataIn);
    EXPECT_EQ(50u, call.dataTransferLength);
    EXPECT_EQ(10u, call.timeout);
}

// Reports fewer INQUIRY bytes than the buffer shows, as a transfer that
// ended early over a buffer holding older data would.
class ShortInquiryAuthorize : public C_LMMassStorageDeviceAuthorize {
public:
    ShortInquiryAuthorize(tagLMUsbDeviceParam* psParam, uint32_t dwReported)
        : C_LMMassStorageDeviceAuthorize(psParam), m_dwReported(dwReported)
    {
    }
    // The base Inquiry fills the buffer fully from the fake camera. Only the reported count is
    // then overwritten, so the test shows the authorizer trusts the count rather than the buffer
    // contents.
    BOOL Inquiry(I_LMUsbDevice* piDevice, BYTE* pBuffer, uint16_t wLength, uint32_t* pdwReceived) override
    {
        BOOL bDone = C_LMMassStorageDeviceAuthorize::Inquiry(piDevice, pBuffer, wLength, pdwReceived);
        if (pdwReceived) *pdwReceived = m_dwReported;
        return bDone;
    }
    uint32_t m_dwReported;
};

TEST_F(AuthorizeTest, IdentificationMustHaveArrived)
{
    MakeDevice();
    for (uint32_t dwReported : {0u, 36u, 43u, 44u, 50u}) {
        ShortInquiryAuthorize authorizer(&sParam, dwReported);
        // 44 is the threshold: 43 reported bytes are refused and 44 are accepted, so the
        // identification must end within the bytes actually received.
        EXPECT_EQ(dwReported >= 44, authorizer.Authorize(device, TRUE) != FALSE) << dwReported;
    }
    // A camera whose reply ends right after the identification is accepted.
    camera.inquiryLength = 44;
    EXPECT_TRUE(Authorize());
}

TEST_F(AuthorizeTest, FailingInquiryRefuses)
{
    // A failed INQUIRY refuses. One command in total shows no challenge followed.
    handler = fake::Camera::CheckCondition;
    EXPECT_FALSE(Authorize());
    EXPECT_EQ(1, machine.Commands());
}

TEST_F(AuthorizeTest, ClosedDeviceIsRefused)
{
    // Authorize does not open a closed device; it refuses before sending any command.
    MakeDevice(kCameraId, false);
    EXPECT_FALSE(Authorize());
    EXPECT_EQ(0, machine.Commands());
}

TEST_F(AuthorizeTest, UnknownMethodRefusesAfterTheIdentityCheck)
{
    // With a method value the authorizer does not handle, the identity check and INQUIRY still run
    // and only then is the device refused.
    sParam.nMethod = 2;
    EXPECT_FALSE(Authorize());
    EXPECT_EQ(1, machine.Commands());  // INQUIRY only
    EXPECT_EQ(0, camera.challenges);
}

TEST_F(AuthorizeTest, RequestOfAnotherKindMatchesNoNames)
{
    // MatchVendorProduct reads sParam when called, not when constructed, so changing nKind on the
    // same authorizer changes the result.
    sParam.nKind = LMUSB_PARAM_KIND_STD_DISK;
    C_LMMassStorageDeviceAuthorize authorizer(&sParam);
    EXPECT_FALSE(authorizer.MatchVendorProduct(L"DORV", L"Video Camera"));
    sParam.nKind = LMUSB_PARAM_KIND_MASS_STORAGE;
    EXPECT_TRUE(authorizer.MatchVendorProduct(L"DORV", L"Video_Camera"));
}

// Implements only the base device interface. QueryInterface fails for every request, so the
// authorizer cannot get a mass-storage view even though the hardware ID matches. AddRef and
// Release never free it, which suits a stack object.
class NoViewDevice : public I_LMUsbDevice {
public:
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    int32_t QueryInterface(int, void**) override { return E_FAIL; }
    LMUSB_RESULT Open() override { return 0; }
    LMUSB_RESULT Close() override { return 0; }
    I_LMUsbDeviceInfo* GetDeviceInfo() override { return &info; }
    C_LMUsbDeviceInfo info;
};

TEST_F(AuthorizeTest, DeviceWithoutMassStorageViewIsRefused)
{
    NoViewDevice other;
    other.info.SetHardwareId(kCameraId);
    C_LMMassStorageDeviceAuthorize authorizer(&sParam);
    EXPECT_FALSE(authorizer.Authorize(&other, TRUE));
}

TEST_F(AuthorizeTest, NullDeviceIsACallerError)
{
    C_LMMassStorageDeviceAuthorize authorizer(&sParam);
    // The death message must contain the failed condition and the source file name.
    EXPECT_DEATH(authorizer.Authorize(nullptr, TRUE), "NULL != piDevice.*lmmassstoragedeviceauthorize");
}

TEST(IsSameIdString, SpaceEqualsUnderscoreAndCaseMatters)
{
    // IsSameIdString treats a space in either string as equal to an underscore in the other. It
    // matches case-sensitively and does no trimming, so a trailing underscore or space makes the
    // strings differ.
    struct {
        const wchar_t* expected;
        const wchar_t* found;
        bool same;
    } cases[] = {
        {L"Video Camera", L"Video_Camera", true}, {L"Video_Camera", L"Video Camera", true},
        {L"Video Camera", L"Video Camera", true}, {L"", L"", true},
        {L"", L"DORV", false},                    {L"DORV", L"", false},
        {L"dorv", L"DORV", false},                {L"DORV", L"DORV_", false},
        {L"DORV ", L"DORV", false},
    };
    // The address is streamed only to tell failing cases apart in the output.
    for (const auto& c : cases)
        EXPECT_EQ(c.same, C_LMMassStorageDeviceAuthorize::IsSameIdString(c.expected, c.found) != FALSE)
            << static_cast<const void*>(c.expected);
}

// Pinned vectors: the second of the clock, the challenge the host must send
// and the answer the camera gives. A change of the generator use or of any
// handshake value on either side breaks them.
struct ChecksumVector {
    std::time_t now;
    std::array<uint8_t, 7> challenge;
    std::array<uint8_t, 2> answer;
};

// The third vector's answer has two equal bytes, which the byte-order test relies on.
const ChecksumVector kChecksumVectors[] = {
    {1700000000, {0x2E, 0x03, 0x87, 0x64, 0x3D, 0x56, 0x4D}, {0x5B, 0xC0}},
    {1234567890, {0x9A, 0x4A, 0xB0, 0x0B, 0x88, 0xD6, 0x51}, {0x59, 0x72}},
    {1700000165, {0x49, 0xB2, 0x8C, 0xF3, 0x4E, 0x3D, 0x60}, {0x59, 0x59}},
};

class ChecksumChallengeTest : public AuthorizeTest {
protected:
    // The camera replies with the given bytes and records the block it got.
    void Reply(std::vector<uint8_t> reply)
    {
        // reply is captured by value so it outlives the Reply call. Commands other than the
        // 16-byte challenge, namely the INQUIRY, still go to the camera. transferred is set to the
        // reply size, so a shorter reply reports fewer bytes.
        handler = [this, reply](fake::ScsiRequest& r) {
            if (r.cdb.size() != 16) return camera.Answer(r);
            block = r.cdb;
            std::copy(reply.begin(), reply.end(), r.data);
            r.transferred = static_cast<uint32_t>(reply.size());
        };
    }
    std::vector<uint8_t> block;
};

TEST_F(ChecksumChallengeTest, PinnedVectors)
{
    for (const ChecksumVector& v : kChecksumVectors) {
        machine.now = v.now;
        Reply({v.answer[0], v.answer[1]});
        EXPECT_TRUE(Authorize()) << v.now;
        // Expected block of 16 bytes: two leading bytes, the seven challenge bytes, five zeros,
        // then two trailing bytes.
        std::vector<uint8_t> expected = {0xF0, 0xF0};
        expected.insert(expected.end(), v.challenge.begin(), v.challenge.end());
        expected.insert(expected.end(), {0, 0, 0, 0, 0, 0x4C, 0x9D});
        EXPECT_EQ(expected, block) << v.now;
        ASSERT_FALSE(machine.calls.empty());
        EXPECT_EQ(2u, machine.calls.back().dataTransferLength);
        EXPECT_EQ(SCSI_IOCTL_DATA_IN, machine.calls.back().dataIn);
        // The camera-side answer is a 16-bit value whose high byte comes first on the wire.
        EXPECT_EQ((uint16_t)((v.answer[0] << 8) | v.answer[1]), lmcam::ChecksumAnswer(v.challenge.data()));
    }
}

TEST_F(ChecksumChallengeTest, AnswerLowByteFirstIsRefusedUnlessBothBytesAreEqual)
{
    for (const ChecksumVector& v : kChecksumVectors) {
        machine.now = v.now;
        // With the bytes swapped, only the third vector, whose two answer bytes are equal, still
        // passes.
        Reply({v.answer[1], v.answer[0]});
        EXPECT_EQ(v.answer[0] == v.answer[1], Authorize() != FALSE) << v.now;
    }
}

TEST_F(ChecksumChallengeTest, IncompleteOrFailedAnswerIsRefused)
{
    const ChecksumVector& v = kChecksumVectors[0];
    machine.now = v.now;
    // A one-byte answer is refused; the next handler instead fails the challenge command itself.
    Reply({v.answer[0]});
    EXPECT_FALSE(Authorize());
    handler = [this](fake::ScsiRequest& r) {
        if (r.cdb.size() != 16) return camera.Answer(r);
        fake::Camera::CheckCondition(r);
    };
    EXPECT_FALSE(Authorize());
}

// machine.now is left at its start value. The {0, 0} answer's outcome is not checked, since only
// the captured challenge block matters. Equal seconds give equal blocks, and one more second gives
// a different block.
TEST_F(ChecksumChallengeTest, SameSecondSameChallenge)
{
    Reply({0, 0});
    Authorize();
    std::vector<uint8_t> first = block;
    Authorize();
    EXPECT_EQ(first, block);
    machine.now += 1;
    Authorize();
    EXPECT_NE(first, block);
}

// The CDB's first byte is opCode. In the vectors it is 0xFF for key set 0, and for any set other
// than 1, and 0xF0 for set 1.
struct KeyVector {
    std::time_t now;
    int32_t keySet;  // as requested
    uint8_t opCode;
    std::array<uint8_t, 10> id;
    std::array<uint8_t, 10> reply;
};

// Rows with the same clock second share the same id, so the id does not depend on the key set.
const KeyVector kKeyVectors[] = {
    {1700000000, 0, 0xFF, {0x0B, 0x06, 0xF7, 0x45, 0x92, 0x39, 0xE2, 0x5C, 0xCA, 0x6A},
     {0xC8, 0x60, 0xA8, 0xCA, 0x6A, 0x71, 0xD2, 0x97, 0x93, 0xCD}},
    {1700000000, 1, 0xF0, {0x0B, 0x06, 0xF7, 0x45, 0x92, 0x39, 0xE2, 0x5C, 0xCA, 0x6A},
     {0xF5, 0xFE, 0x24, 0xCA, 0x6A, 0x02, 0x03, 0x5F, 0x7E, 0x0C}},
    {1234567890, 0, 0xFF, {0x3F, 0x65, 0xBC, 0x3E, 0x76, 0x67, 0x1F, 0x78, 0x0C, 0x98},
     {0x90, 0xC6, 0x20, 0x0C, 0x98, 0x97, 0x94, 0x72, 0xC8, 0x64}},
    {1234567890, 1, 0xF0, {0x3F, 0x65, 0xBC, 0x3E, 0x76, 0x67, 0x1F, 0x78, 0x0C, 0x98},
     {0x00, 0x19, 0x2A, 0x0C, 0x98, 0xF4, 0x0F, 0x75, 0x0A, 0xBF}},
    // Any key set but 1 is the first.
    {1234567890, 7, 0xFF, {0x3F, 0x65, 0xBC, 0x3E, 0x76, 0x67, 0x1F, 0x78, 0x0C, 0x98},
     {0x90, 0xC6, 0x20, 0x0C, 0x98, 0x97, 0x94, 0x72, 0xC8, 0x64}},
};

class KeyTableChallengeTest : public AuthorizeTest {
protected:
    KeyTableChallengeTest()
    {
        sParam.nMethod = LMMS_AUTH_KEY_TABLE;
        camera.method = 0;
    }
    // length lets a test report fewer bytes than the ten copied into the buffer.
    void Reply(const std::array<uint8_t, 10>& reply, uint32_t length = 10)
    {
        handler = [this, reply, length](fake::ScsiRequest& r) {
            if (r.cdb.size() != 16) return camera.Answer(r);
            block = r.cdb;
            std::copy(reply.begin(), reply.end(), r.data);
            r.transferred = length;
        };
    }
    void Use(const KeyVector& v)
    {
        machine.now = v.now;
        sMassStorageParam.i32KeySet = v.keySet;
    }
    std::vector<uint8_t> block;
};

TEST_F(KeyTableChallengeTest, PinnedVectors)
{
    for (const KeyVector& v : kKeyVectors) {
        Use(v);
        Reply(v.reply);
        EXPECT_TRUE(Authorize()) << v.now << " set " << v.keySet;
        // Expected block: opCode, two fixed bytes, the ten id bytes, a zero, and the same two
        // trailing bytes as the checksum block, 16 bytes in all.
        std::vector<uint8_t> expected = {v.opCode, 0xF0, 0x00};
        expected.insert(expected.end(), v.id.begin(), v.id.end());
        expected.insert(expected.end(), {0x00, 0x4C, 0x9D});
        EXPECT_EQ(expected, block) << v.now << " set " << v.keySet;
        EXPECT_EQ(10u, machine.calls.back().dataTransferLength);

        // The camera's side of the same exchange.
        uint8_t abyReply[10];
        // The same answer must come from the camera-side routine, with KeySetIndex mapping the
        // requested set to its index.
        ASSERT_TRUE(lmcam::AnswerKeyChallenge(lmcam::KeySetIndex(v.keySet), v.id.data(), abyReply));
        EXPECT_EQ(0, std::memcmp(abyReply, v.reply.data(), 10)) << v.now << " set " << v.keySet;
    }
}

// Flipping one reply byte at a time shows the authorizer ignores bytes 3 and 4 and checks the
// other eight.
TEST_F(KeyTableChallengeTest, OnlyTheDroppedBytesMayDiffer)
{
    const KeyVector& v = kKeyVectors[0];
    Use(v);
    for (int nByte = 0; nByte < 10; ++nByte) {
        std::array<uint8_t, 10> reply = v.reply;
        reply[nByte] ^= 0x01;
        Reply(reply);
        EXPECT_EQ(nByte == 3 || nByte == 4, Authorize() != FALSE) << nByte;
    }
}

TEST_F(KeyTableChallengeTest, AnswerOfTheOtherKeySetIsRefused)
{
    Use(kKeyVectors[0]);
    Reply(kKeyVectors[1].reply);
    EXPECT_FALSE(Authorize());
}

TEST_F(KeyTableChallengeTest, IncompleteAnswerIsRefused)
{
    Use(kKeyVectors[0]);
    // All ten bytes are copied but only nine are reported, which must refuse.
    Reply(kKeyVectors[0].reply, 9);
    EXPECT_FALSE(Authorize());
}

// With no handler, the fake camera answers itself. It passes under both key sets, and each
// Authorize sends exactly one challenge.
TEST_F(KeyTableChallengeTest, CameraFromTheSharedValuesPassesBothSets)
{
    for (int32_t i32KeySet : {0, 1}) {
        sMassStorageParam.i32KeySet = i32KeySet;
        EXPECT_TRUE(Authorize()) << i32KeySet;
    }
    EXPECT_EQ(2, camera.challenges);
}

}  // namespace
