// Hardware ids and INQUIRY data: the mass-storage authorization runs on a
// device object whose hardware id, INQUIRY answer and every other
// pass-through answer (status, data of any length, claimed lengths, sense)
// come from the input. Every request the device sends must be a sound
// record, and a unit is accepted only when its hardware id and INQUIRY data
// identify it and its answer agrees with the challenge.
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "fakemachine.h"
#include "fuzzinput.h"
#include "massstorage/lmcameraprotocol.h"
#include "massstorage/lmmassstoragedevice.h"
#include "massstorage/lmmassstoragedeviceauthorize.h"
#include "passthrough.h"
#include "scopedbackend.h"

namespace {

// The only handle the machine hands out; CloseHandle and DeviceIoControl check that every handle
// they get is this one.
const HANDLE kUnit = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xD15C));

// Copies the header out with memcpy, so record bytes at any alignment are read without a cast;
// Respond edits the copy and the caller writes it back.
template <class Header>
Header ReadHeader(const void* record)
{
    Header h;
    std::memcpy(&h, record, sizeof h);
    return h;
}

// Every CreateFileW counts up handles and every CloseHandle counts down. Each pass-through request
// is checked, answered from the input or as the camera would answer, and then Capture keeps the
// INQUIRY data and the checksum exchange for the checks made after Authorize.
class UnitMachine : public fuzz::FakeMachine {
public:
    explicit UnitMachine(fuzz::Input& in) : m_in(in) {}

    // When set, a challenge the camera knows gets the camera's answer, and neither an exhausted
    // input nor a fails flag makes a request fail.
    bool honest = false;        // answers every challenge as the camera would
    std::vector<uint8_t> inquiry;  // the INQUIRY data as the library saw it
    bool inquiryAnswered = false;
    std::vector<uint8_t> checksumChallenge;  // the 7 bytes of the last checksum challenge
    uint8_t checksumAnswer[2] = {};
    // Opens minus closes; the entry point requires zero once the device is released.
    int handles = 0;

    HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override
    {
        ++handles;
        return kUnit;
    }

    BOOL CloseHandle(HANDLE h) override
    {
        FUZZ_CHECK(h == kUnit);
        --handles;
        return TRUE;
    }

    BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                         LPOVERLAPPED) override
    {
        FUZZ_CHECK(h == kUnit);
        FUZZ_CHECK(code == IOCTL_SCSI_PASS_THROUGH || code == IOCTL_SCSI_PASS_THROUGH_DIRECT);
        // The header is read from and written back into one buffer, so in and out must be the same
        // record.
        FUZZ_CHECK(in != nullptr && in == out);
        // Cleared first, so a failing request reports no bytes.
        if (returned) *returned = 0;
        return code == IOCTL_SCSI_PASS_THROUGH ? Buffered(static_cast<BYTE*>(out), inSize, outSize, returned)
                                               : Direct(static_cast<BYTE*>(out), inSize, outSize, returned);
    }

private:
    struct Answer {
        bool fails = false;
        UCHAR status = 0;
        std::vector<uint8_t> data;
        bool lies = false;
        ULONG claimed = 0;
        UCHAR senseClaimed = 0;
        std::vector<uint8_t> sense;
    };

    // One flag byte decides the answer. Both low bits set means failure, bits 2 and 3 both set
    // give status 0x02, and bits 4 and 5 both set mean a claimed length read from four more bytes.
    // For example, 0x3C gives status 0x02 and a lie but no failure. Sense bytes are read only when
    // the status is nonzero.
    Answer NextAnswer()
    {
        Answer a;
        const uint8_t f = m_in.U8();
        a.fails = (f & 0x03) == 0x03;
        a.status = (f & 0x0C) == 0x0C ? 0x02 : 0x00;
        a.lies = (f & 0x30) == 0x30;
        a.data = m_in.Sized(256);
        if (a.lies) a.claimed = m_in.U32();
        if (a.status) {
            a.senseClaimed = m_in.U8();
            a.sense = m_in.Sized(64);
        }
        return a;
    }

    // What the camera would answer, or false when it has no answer.
    bool Honest(const UCHAR* cdb, std::vector<uint8_t>& data)
    {
        // A checksum challenge is answered only when at most 2 bytes were requested; the challenge
        // bytes start after the opcode and subcode.
        if (cdb[0] == lmcam::kOpVendor && cdb[1] == lmcam::kSubChallenge && data.size() <= 2) {
            const uint16_t w = lmcam::ChecksumAnswer(cdb + 2);
            data = {HIBYTE(w), LOBYTE(w)};
            return true;
        }
        // A key challenge gets a 10-byte answer, with the key set chosen by the opcode.
        if ((cdb[0] == lmcam::kOpKeySet0 || cdb[0] == lmcam::kOpKeySet1) && cdb[1] == lmcam::kSubChallenge) {
            data.assign(10, 0);
            return lmcam::AnswerKeyChallenge(cdb[0] == lmcam::kOpKeySet1 ? 1 : 0, cdb + 3, data.data());
        }
        return false;
    }

    // Fills the data and sense areas and the header's answer fields; false
    // when the request itself fails.
    template <class Header>
    bool Respond(Header& h, BYTE* record, BYTE* data, std::vector<uint8_t>& delivered)
    {
        // Without honest mode, an exhausted input fails the request.
        if (m_in.Empty() && !honest) return false;
        Answer a = NextAnswer();
        if (a.fails && !honest) return false;
        std::vector<uint8_t> bytes = a.data;
        if (honest) {
            // Sized to the requested transfer length, so Honest's size test sees what the request
            // asked for; an honest answer also clears the status and any lie.
            std::vector<uint8_t> camera(h.DataTransferLength);
            if (Honest(h.Cdb, camera)) {
                bytes = camera;
                a.status = 0;
                a.lies = false;
            }
        }
        // Data is written only for data-in requests and never past the requested length. For
        // example, 256 offered bytes for a 36-byte request write 36, and a data-out request writes
        // none.
        const size_t written = std::min<size_t>(bytes.size(), h.DataIn == SCSI_IOCTL_DATA_IN ? h.DataTransferLength : 0);
        if (written) std::memcpy(data, bytes.data(), written);
        delivered.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written));
        h.ScsiStatus = a.status;
        // A lying answer reports its claimed length, which may exceed what was written.
        h.DataTransferLength = a.lies ? a.claimed : static_cast<ULONG>(written);
        if (a.status) {
            // Sense bytes are copied only into the area the request gave, but the reported length
            // is the claimed count.
            const size_t sense = std::min<size_t>(a.sense.size(), h.SenseInfoLength);
            if (sense) std::memcpy(record + h.SenseInfoOffset, a.sense.data(), sense);
            h.SenseInfoLength = a.senseClaimed;
        } else {
            h.SenseInfoLength = 0;
        }
        return true;
    }

    template <class Header>
    void CheckCommon(const Header& h, DWORD outSize)
    {
        FUZZ_CHECK(h.Length == sizeof(Header));
        FUZZ_CHECK(h.CdbLength >= 1 && h.CdbLength <= 16);
        FUZZ_CHECK(h.DataIn <= SCSI_IOCTL_DATA_UNSPECIFIED);
        FUZZ_CHECK(h.TimeOutValue == lmcam::kTimeoutSeconds);
        // The 64-bit sum keeps a large offset plus length from wrapping past the output size.
        if (h.SenseInfoLength)
            FUZZ_CHECK(h.SenseInfoOffset >= sizeof(Header) &&
                       uint64_t{h.SenseInfoOffset} + h.SenseInfoLength <= outSize);
    }

    void Capture(const UCHAR* cdb, const std::vector<uint8_t>& delivered, ULONG claimed, UCHAR status)
    {
        if (cdb[0] == lmcam::kOpInquiry) {
            // Bytes the device claims but never wrote are the zeros of the library's buffer.
            inquiry = delivered;
            // Claimed but unwritten bytes count as zeros. For example, 5 bytes delivered with 20
            // claimed keep 20 bytes, the last 15 zero, when kInquiryLength allows 20.
            inquiry.resize(std::min<size_t>(std::max<size_t>(delivered.size(), claimed), lmcam::kInquiryLength), 0);
            inquiryAnswered = status == 0;
        }
        if (cdb[0] == lmcam::kOpVendor && cdb[1] == lmcam::kSubChallenge) {
            // The 7 bytes after opcode and subcode; a short answer is padded to 2 bytes with
            // zeros.
            checksumChallenge.assign(cdb + 2, cdb + 9);
            std::vector<uint8_t> padded = delivered;
            padded.resize(2, 0);
            checksumAnswer[0] = padded[0];
            checksumAnswer[1] = padded[1];
        }
    }

    // Every record the device sends passes the port driver's checks that the
    // Linux and the simulated machines apply.
    void CheckCarried(bool direct, const BYTE* record, DWORD inSize, DWORD outSize)
    {
        passthrough::Request request;
        FUZZ_CHECK(passthrough::CheckRecord(direct, record, inSize, outSize, request) == ERROR_SUCCESS);
    }

    BOOL Buffered(BYTE* record, DWORD inSize, DWORD outSize, LPDWORD returned)
    {
        FUZZ_CHECK(inSize >= sizeof(SCSI_PASS_THROUGH) && outSize >= sizeof(SCSI_PASS_THROUGH));
        SCSI_PASS_THROUGH h = ReadHeader<SCSI_PASS_THROUGH>(record);
        CheckCommon(h, outSize);
        CheckCarried(false, record, inSize, outSize);
        if (h.DataTransferLength) {
            // Data sent out lies in the input part of the record, and returned data in the output
            // part.
            const DWORD limit = h.DataIn == SCSI_IOCTL_DATA_OUT ? inSize : outSize;
            FUZZ_CHECK(h.DataBufferOffset >= sizeof(SCSI_PASS_THROUGH) &&
                       uint64_t{h.DataBufferOffset} + h.DataTransferLength <= limit);
        }
        std::vector<uint8_t> delivered;
        if (!Respond(h, record, record + h.DataBufferOffset, delivered)) return Fail();
        Capture(h.Cdb, delivered, h.DataTransferLength, h.ScsiStatus);
        // Written back after Respond, so the library reads the answer fields from its own record.
        std::memcpy(record, &h, sizeof h);
        if (returned) *returned = outSize;
        return TRUE;
    }

    BOOL Direct(BYTE* record, DWORD inSize, DWORD outSize, LPDWORD returned)
    {
        FUZZ_CHECK(inSize >= sizeof(SCSI_PASS_THROUGH_DIRECT) && outSize >= sizeof(SCSI_PASS_THROUGH_DIRECT));
        SCSI_PASS_THROUGH_DIRECT h = ReadHeader<SCSI_PASS_THROUGH_DIRECT>(record);
        CheckCommon(h, outSize);
        CheckCarried(true, record, inSize, outSize);
        // The data area is library memory reached by pointer, so only null is checked before
        // Respond writes into it.
        if (h.DataTransferLength) FUZZ_CHECK(h.DataBuffer != nullptr);
        std::vector<uint8_t> delivered;
        if (!Respond(h, record, static_cast<BYTE*>(h.DataBuffer), delivered)) return Fail();
        Capture(h.Cdb, delivered, h.DataTransferLength, h.ScsiStatus);
        std::memcpy(record, &h, sizeof h);
        if (returned) *returned = outSize;
        return TRUE;
    }

    BOOL Fail()
    {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }

    fuzz::Input& m_in;
};

// Two real prefixes, an empty one and a bare one, so ids with no or a partial prefix are tried.
const wchar_t* const kPrefixes[] = {L"USBSTOR\\Disk", L"USBSTOR\\CdRom", L"", L"USBSTOR\\"};
const wchar_t* const kNames[] = {L"DORV", L"Video Camera", L"", L"DORV    ", L"Video_Camera"};

std::wstring ReadName(fuzz::Input& in)
{
    const uint8_t choice = in.U8();
    // A byte below 0xC0 picks a listed name: 7 gives 7 % 5 = 2, the empty name.
    if (choice < 0xC0) return kNames[choice % (sizeof(kNames) / sizeof(kNames[0]))];
    std::wstring name = in.WideUnits(40);
    // Cut at the first zero unit, as the name is used as a C string.
    return name.c_str();
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.U8();
    // Bit 0 clear selects product mode; bits 1 and 2 taken modulo 3 turn 3 into 0, so the method
    // is 0, 1 or 2.
    const BOOL bProductMode = (mode & 0x01) ? FALSE : TRUE;
    const int32_t nMethod = ((mode >> 1) & 0x03) % 3;

    tagLMMassStorageParam sMassStorageParam = {};
    const std::wstring vendor = ReadName(in), product = ReadName(in);
    std::wcsncpy(sMassStorageParam.tszVendorName, vendor.c_str(), 31);
    std::wcsncpy(sMassStorageParam.tszProductName, product.c_str(), 31);
    sMassStorageParam.i32KeySet = static_cast<int32_t>(in.U8() % 3);
    tagLMUsbDeviceParam sParam = {LMUSB_PARAM_KIND_MASS_STORAGE, nMethod, &sMassStorageParam};

    // Most ids start with a real prefix, so the fuzzer spends its time on
    // the fields and the INQUIRY data behind it.
    std::wstring hardwareId = kPrefixes[in.U8() % 4];
    // Up to 600 units after the prefix.
    hardwareId += in.WideUnits(600);

    UnitMachine machine(in);
    // Bit 7 makes the machine answer challenges as the camera would.
    machine.honest = (mode & 0x80) != 0;
    fuzz::ScopedBackend backend(machine);

    C_LMUsbDeviceInfo info;
    // The path is fixed; only the hardware id and the answers vary.
    info.SetDevicePath(L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#0123456789ab&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    info.SetHardwareId(hardwareId.c_str());
    auto* pDevice = new C_LMMassStorageDevice(info);
    I_LMMassStorageDevice* piDevice = pDevice;
    // Open must succeed, since CreateFileW never refuses.
    FUZZ_CHECK(piDevice->Open() == LMUSB_OK);

    C_LMMassStorageDeviceAuthorize authorizer(&sParam);
    const BOOL bAuthorized = authorizer.Authorize(piDevice, bProductMode);
    // The id as the info holds it after Authorize is what the acceptance checks judge.
    const std::wstring kept(info.GetHardwareId());
    piDevice->Release();
    // Release must close every handle opened during authorization.
    FUZZ_CHECK(machine.handles == 0);

    // Refusal is allowed for any input; only an acceptance is checked.
    if (bAuthorized) {
        // Accepted: the id names a storage unit with both fields present,
        FUZZ_CHECK(kept.size() >= 12 + 24 && (StartsWith(kept, L"USBSTOR\\Disk") || StartsWith(kept, L"USBSTOR\\CdRom")));
        // the INQUIRY data carries the mode's identification,
        FUZZ_CHECK(machine.inquiryAnswered && machine.inquiry.size() >= lmcam::kIdOffset + 8);
        // Product mode expects the product identification and the other mode the internal one, 8
        // bytes at kIdOffset.
        const char* id = bProductMode ? lmcam::kIdProduct : lmcam::kIdInternal;
        FUZZ_CHECK(std::memcmp(machine.inquiry.data() + lmcam::kIdOffset, id, 8) == 0);
        // and a checksum answer is the one the challenge asks for.
        FUZZ_CHECK(nMethod != 2);
        // Method 1 must have seen a 7-byte challenge, and the recorded answer must equal the
        // computed one. In honest mode it does by construction, while an acceptance with an
        // input-made answer that differs fails the check.
        if (nMethod == 1) {
            FUZZ_CHECK(machine.checksumChallenge.size() == 7);
            const uint16_t expected = lmcam::ChecksumAnswer(machine.checksumChallenge.data());
            FUZZ_CHECK(machine.checksumAnswer[0] == HIBYTE(expected) && machine.checksumAnswer[1] == LOBYTE(expected));
        }
    }
    return 0;
}
