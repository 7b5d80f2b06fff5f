/*
 * Decides whether a mass-storage unit is accepted, in three stages run by Authorize. The unit must
 * expose the mass-storage view, its identity must match, and it must answer a vendor challenge
 * chosen by the request's nMethod. Identity compares the vendor and product fields of the hardware
 * id with the request's names, then compares the 8 identification bytes of the INQUIRY answer with
 * the id for product or internal mode. Inquiry, ExchangeChallenge, MatchVendorProduct and
 * CheckIdentity are virtual, so a derived authorizer can route those steps over another transport.
 */
#include "massstorage/lmmassstoragedeviceauthorize.h"

#include <cstring>
#include <cwchar>

#include "core/lmusbdeviceinfo.h"
#include "massstorage/lmcameraprotocol.h"
#include "sys.h"

namespace {
const char kSource[] = "lmmassstoragedeviceauthorize";

const wchar_t kDiskPrefix[] = L"USBSTOR\\Disk";
const wchar_t kCdRomPrefix[] = L"USBSTOR\\CdRom";
constexpr size_t kVendorFieldLength = 8;
constexpr size_t kProductFieldLength = 16;
constexpr size_t kIdLength = 8;
// INQUIRY buffer: the 50 bytes asked for and a spare.
constexpr size_t kInquiryBufferSize = 51;
constexpr size_t kChecksumAnswerLength = 2;
constexpr size_t kKeyAnswerLength = 10;
constexpr size_t kCdbLength = 16;

bool StartsWith(const wchar_t* pszText, const wchar_t* pszPrefix)
{
    return std::wcsncmp(pszText, pszPrefix, std::wcslen(pszPrefix)) == 0;
}

// A '_'-padded hardware-id field without its padding; false when it is all padding.
bool TakeField(const wchar_t* pchField, size_t nLength, wchar_t* tszOut)
{
    // Only trailing '_' padding is dropped and inner ones are kept: the 8-character field
    // "ACME____" gives "ACME". tszOut must hold nLength plus one characters.
    size_t nUsed = nLength;
    while (nUsed > 0 && pchField[nUsed - 1] == L'_') --nUsed;
    std::wmemcpy(tszOut, pchField, nUsed);
    tszOut[nUsed] = L'\0';
    return nUsed > 0;
}

void SetSignature(BYTE* abyCdb)
{
    // The last two bytes of every 16-byte vendor block carry lmcam::kVendorSignature.
    abyCdb[14] = lmcam::kVendorSignature[0];
    abyCdb[15] = lmcam::kVendorSignature[1];
}
}  // namespace

C_LMMassStorageDeviceAuthorize::C_LMMassStorageDeviceAuthorize(tagLMUsbDeviceParam* psParam) : m_psParam(psParam) {}

C_LMMassStorageDeviceAuthorize::~C_LMMassStorageDeviceAuthorize() {}

I_LMMassStorageDevice* C_LMMassStorageDeviceAuthorize::GetMassStorageDevice(I_LMUsbDevice* piDevice)
{
    if (piDevice == nullptr) return nullptr;
    void* pvView = nullptr;
    if (piDevice->QueryInterface(LMIID_MASS_STORAGE_DEVICE, &pvView) != 0) return nullptr;
    return static_cast<I_LMMassStorageDevice*>(pvView);
}

const char* C_LMMassStorageDeviceAuthorize::IdentificationFor(BOOL bProductMode)
{
    return bProductMode ? lmcam::kIdProduct : lmcam::kIdInternal;
}

tagLMMassStorageParam* C_LMMassStorageDeviceAuthorize::GetMassStorageParam()
{
    if (m_psParam == nullptr || m_psParam->nKind != LMUSB_PARAM_KIND_MASS_STORAGE) return nullptr;
    return static_cast<tagLMMassStorageParam*>(m_psParam->pvKindParam);
}

BOOL C_LMMassStorageDeviceAuthorize::Authorize(I_LMUsbDevice* piDevice, BOOL bProductMode)
{
    LMUSB_ASSERT(NULL != piDevice, kSource);
    I_LMMassStorageDevice* piMassStorageDevice = GetMassStorageDevice(piDevice);
    if (piMassStorageDevice == nullptr) return FALSE;
    // Identity is checked before any vendor block is sent, so a challenge only reaches a unit
    // whose hardware id and INQUIRY data already match. An nMethod other than the two known values
    // fails.
    if (!CheckIdentity(piDevice, bProductMode)) return FALSE;
    if (m_psParam == nullptr) return FALSE;
    switch (m_psParam->nMethod) {
    case LMMS_AUTH_KEY_TABLE:
        return RunKeyTableChallenge(piMassStorageDevice);
    case LMMS_AUTH_CHECKSUM:
        return RunChecksumChallenge(piMassStorageDevice);
    default:
        return FALSE;
    }
}

BOOL C_LMMassStorageDeviceAuthorize::Inquiry(I_LMUsbDevice* piDevice, BYTE* pBuffer, uint16_t wLength,
                                             uint32_t* pdwReceived)
{
    LMUSB_ASSERT(NULL != piDevice, kSource);
    if (pdwReceived != nullptr) *pdwReceived = 0;
    I_LMMassStorageDevice* piMassStorageDevice = GetMassStorageDevice(piDevice);
    if (piMassStorageDevice == nullptr || (pBuffer == nullptr && wLength > 0)) return FALSE;
    if (wLength > 0) std::memset(pBuffer, 0, wLength);

    // A six-byte INQUIRY block asks for lmcam::kInquiryLength bytes in its allocation-length byte.
    // dwReceived goes in as the buffer length and comes back as the count that arrived.
    BYTE abyCdb[6] = {lmcam::kOpInquiry, 0, 0, 0, lmcam::kInquiryLength, 0};
    uint32_t dwReceived = wLength;
    if (piMassStorageDevice->SendCommandInEx(abyCdb, sizeof(abyCdb), pBuffer, &dwReceived, lmcam::kTimeoutSeconds) !=
        LMUSB_OK)
        return FALSE;
    if (pdwReceived != nullptr) *pdwReceived = dwReceived;
    return TRUE;
}

// The full answer must arrive: a missing byte is never taken for a value.
BOOL C_LMMassStorageDeviceAuthorize::ExchangeChallenge(I_LMUsbDevice* piDevice, const BYTE* pCdb, BYTE* pAnswer)
{
    LMUSB_ASSERT(NULL != piDevice, kSource);
    I_LMMassStorageDevice* piMassStorageDevice = GetMassStorageDevice(piDevice);
    if (piMassStorageDevice == nullptr || pCdb == nullptr || pAnswer == nullptr) return FALSE;
    // dwReceived goes in as the two-byte answer size and comes back as the count the unit actually
    // sent.
    uint32_t dwReceived = kChecksumAnswerLength;
    if (piMassStorageDevice->SendCommandInEx(pCdb, kCdbLength, pAnswer, &dwReceived, lmcam::kTimeoutSeconds) !=
        LMUSB_OK)
        return FALSE;
    return dwReceived == kChecksumAnswerLength ? TRUE : FALSE;
}

BOOL C_LMMassStorageDeviceAuthorize::MatchVendorProduct(const wchar_t* pszVendor, const wchar_t* pszProduct)
{
    tagLMMassStorageParam* psMassStorageParam = GetMassStorageParam();
    if (psMassStorageParam == nullptr) return FALSE;
    return IsSameIdString(psMassStorageParam->tszVendorName, pszVendor) &&
           IsSameIdString(psMassStorageParam->tszProductName, pszProduct);
}

BOOL C_LMMassStorageDeviceAuthorize::CheckIdentity(I_LMUsbDevice* piDevice, BOOL bProductMode)
{
    LMUSB_ASSERT(NULL != piDevice, kSource);
    if (piDevice == nullptr) return FALSE;
    I_LMUsbDeviceInfo* piDevInfo = piDevice->GetDeviceInfo();
    LMUSB_ASSERT(NULL != piDevInfo, kSource);
    C_LMUsbDeviceInfo* pDevInfo = dynamic_cast<C_LMUsbDeviceInfo*>(piDevInfo);
    LMUSB_ASSERT(NULL != pDevInfo, kSource);
    if (pDevInfo == nullptr) return FALSE;

    wchar_t tszVID[kVendorFieldLength + 1];
    wchar_t tszPID[kProductFieldLength + 1];
    // The hardware id must split into vendor and product fields, and both must match the request's
    // names, before the unit is asked anything.
    if (!SplitHardwareId(pDevInfo->GetHardwareId(), tszVID, tszPID)) return FALSE;
    if (!MatchVendorProduct(tszVID, tszPID)) return FALSE;

    BYTE abyDataBuffer[kInquiryBufferSize] = {};
    uint32_t dwReceived = 0;
    if (!Inquiry(piDevice, abyDataBuffer, lmcam::kInquiryLength, &dwReceived)) return FALSE;
    // The buffer was zeroed, so a short answer would otherwise be compared as zeros; the
    // identification bytes must actually have arrived.
    if (dwReceived < lmcam::kIdOffset + kIdLength) return FALSE;
    return std::memcmp(abyDataBuffer + lmcam::kIdOffset, IdentificationFor(bProductMode), kIdLength) == 0 ? TRUE
                                                                                                          : FALSE;
}

BOOL C_LMMassStorageDeviceAuthorize::RunChecksumChallenge(I_LMMassStorageDevice* piMassStorageDevice)
{
    BYTE abyResult[kChecksumAnswerLength] = {0xFF, 0xFF};
    BYTE abyCdb[kCdbLength] = {};

    // The seven challenge bytes at positions 2 to 8 come from rand seeded with the current time.
    // The expected answer is computed from the same bytes before the block is sent.
    sys::srand(static_cast<unsigned int>(sys::time(nullptr)));
    for (int i = 0; i < 7; ++i) abyCdb[2 + i] = static_cast<BYTE>(sys::rand() % 256);
    abyCdb[0] = lmcam::kOpVendor;
    abyCdb[1] = lmcam::kSubChallenge;
    SetSignature(abyCdb);

    uint16_t wExpected = lmcam::ChecksumAnswer(abyCdb + 2);
    if (!ExchangeChallenge(piMassStorageDevice, abyCdb, abyResult)) return FALSE;
    // The answer is read high byte first: an expected value 0x1234 passes only as bytes 0x12 then
    // 0x34.
    return abyResult[0] == HIBYTE(wExpected) && abyResult[1] == LOBYTE(wExpected) ? TRUE : FALSE;
}

BOOL C_LMMassStorageDeviceAuthorize::RunKeyTableChallenge(I_LMMassStorageDevice* piMassStorageDevice)
{
    int32_t i32KeySet = 0;
    // A request that is not a mass-storage one leaves the key set at 0 before KeySetIndex maps it.
    if (tagLMMassStorageParam* psMassStorageParam = GetMassStorageParam()) i32KeySet = psMassStorageParam->i32KeySet;
    // Table and operation code follow the same choice: set 1, or else set 0.
    i32KeySet = lmcam::KeySetIndex(i32KeySet);

    sys::srand(static_cast<unsigned int>(sys::time(nullptr)) ^ lmcam::kSeedMixer);
    // Each 32-bit value is built from two rand calls, the second shifted up 16 bits and added to
    // the first.
    uint32_t i32Rnd0 = static_cast<uint32_t>(sys::rand());
    i32Rnd0 += static_cast<uint32_t>(sys::rand()) << 16;
    uint32_t i32Rnd1 = static_cast<uint32_t>(sys::rand());
    i32Rnd1 += static_cast<uint32_t>(sys::rand()) << 16;
    // The low byte of i32Rnd1 is replaced by lmcam::Relation8 of i32Rnd0's byte 0. This ties the
    // two values together before BuildKeyChallenge packs them with wSelector into the 10-byte id.
    i32Rnd1 = (i32Rnd1 & ~0xFFu) | lmcam::Relation8(lmcam::ByteOf(i32Rnd0, 0));
    uint16_t wSelector = static_cast<uint16_t>(sys::rand());

    BYTE abyID[10];
    lmcam::BuildKeyChallenge(i32Rnd0, i32Rnd1, wSelector, abyID);

    BYTE abyKeepKeyData[kKeyAnswerLength] = {};
    if (!SendKeyCommand(piMassStorageDevice, i32KeySet, abyID, abyKeepKeyData)) return FALSE;

    BYTE abyKeyTable[lmcam::kKeyTableSize];
    lmcam::BuildKeyTable(i32KeySet, abyKeyTable);
    BYTE abyExpected[8];
    // The eight expected bytes are compared with the answer at lmcam::kAnswerPositions, so only
    // those positions of the 10-byte answer are checked. One mismatch fails.
    lmcam::KeyTableAnswer(abyKeyTable, wSelector, lmcam::SecondCheckByte(i32Rnd0, i32Rnd1), abyExpected);
    for (int i = 0; i < 8; ++i)
        if (abyKeepKeyData[lmcam::kAnswerPositions[i]] != abyExpected[i]) return FALSE;
    return TRUE;
}

BOOL C_LMMassStorageDeviceAuthorize::SendKeyCommand(I_LMMassStorageDevice* piMassStorageDevice, int32_t i32KeySet,
                                                    const BYTE* pId, BYTE* pAnswer)
{
    if (piMassStorageDevice == nullptr || pId == nullptr || pAnswer == nullptr) return FALSE;
    BYTE abyCdb[kCdbLength] = {};
    // Block layout: the operation code chosen by key set, the sub-code, a zero byte, the 10-byte
    // id in bytes 3 to 12, zero in byte 13 and the signature in bytes 14 and 15.
    abyCdb[0] = i32KeySet == 1 ? lmcam::kOpKeySet1 : lmcam::kOpKeySet0;
    abyCdb[1] = lmcam::kSubChallenge;
    abyCdb[2] = 0;
    std::memcpy(abyCdb + 3, pId, 10);
    SetSignature(abyCdb);
    // The full answer must arrive: a missing byte is never taken for a value.
    uint32_t dwReceived = kKeyAnswerLength;
    if (piMassStorageDevice->SendCommandInEx(abyCdb, kCdbLength, pAnswer, &dwReceived, lmcam::kTimeoutSeconds) !=
        LMUSB_OK)
        return FALSE;
    return dwReceived == kKeyAnswerLength ? TRUE : FALSE;
}

BOOL C_LMMassStorageDeviceAuthorize::SplitHardwareId(const wchar_t* pszHardwareId, wchar_t tszVendor[9],
                                                     wchar_t tszProduct[17])
{
    if (pszHardwareId == nullptr) return FALSE;
    size_t nFields = 0;
    // The prefix decides where the fields begin: after 12 characters for the disk prefix, 13 for
    // the CD-ROM one.
    if (StartsWith(pszHardwareId, kDiskPrefix))
        nFields = std::wcslen(kDiskPrefix);
    else if (StartsWith(pszHardwareId, kCdRomPrefix))
        nFields = std::wcslen(kCdRomPrefix);
    else
        return FALSE;
    // Both fields must be there in full; a shorter id is not the camera's.
    if (std::wcslen(pszHardwareId) < nFields + kVendorFieldLength + kProductFieldLength) return FALSE;
    // Example: USBSTOR\DiskACME____CAMERA_X________ gives vendor "ACME" and product "CAMERA_X". A
    // field that is all '_' fails.
    if (!TakeField(pszHardwareId + nFields, kVendorFieldLength, tszVendor)) return FALSE;
    return TakeField(pszHardwareId + nFields + kVendorFieldLength, kProductFieldLength, tszProduct);
}

BOOL C_LMMassStorageDeviceAuthorize::IsSameIdString(const wchar_t* pszExpected, const wchar_t* pszFound)
{
    if (pszExpected == nullptr || pszFound == nullptr) return FALSE;
    // Both sides fold space to '_', so "ACME CO" matches "ACME_CO". The loop ends at the expected
    // string's terminator only after both characters there matched, so a longer or shorter found
    // string fails.
    auto fold = [](wchar_t ch) { return ch == L' ' ? L'_' : ch; };
    for (;; ++pszExpected, ++pszFound) {
        if (fold(*pszExpected) != fold(*pszFound)) return FALSE;
        if (*pszExpected == L'\0') return TRUE;
    }
}
