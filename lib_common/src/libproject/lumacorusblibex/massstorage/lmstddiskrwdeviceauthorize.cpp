/*
 * Authorizes the camera's standard-disk channel, where the camera answers through sectors of a
 * FAT16 volume instead of SCSI commands. Authorize first checks the volume layout, which also sets
 * the device's sector base to the start of the data area. The descriptor, INQUIRY, command and
 * answer sectors are then read and written relative to that base. The descriptor's vendor, product
 * and release ids must equal the request's standard-disk record. CheckIdentity then compares the
 * vendor and product text and the identification bytes read from the INQUIRY sector.
 */
#include "massstorage/lmstddiskrwdeviceauthorize.h"

#include <cstring>
#include <memory>
#include <new>

#include "massstorage/lmcameraprotocol.h"
#include "stddisk/lmstddiskrwdevice.h"

namespace {
const char kSource[] = "lmstddiskrwdeviceauthorize";

constexpr uint32_t kSectorSize = LMSD_SECTOR_SIZE;
constexpr size_t kPartitionStartOffset = 0x1C6;
constexpr char kOemName[] = "MSWIN4.1";
constexpr char kFatType[] = "FAT16   ";
constexpr size_t kOemNameOffset = 3;
constexpr size_t kFatTypeOffset = 54;
constexpr size_t kBytesPerSectorOffset = 11;
constexpr size_t kReservedSectorsOffset = 14;
constexpr size_t kFatCountOffset = 16;
constexpr size_t kRootEntriesOffset = 17;
constexpr size_t kSectorsPerFatOffset = 22;
constexpr uint16_t kRootEntries = 512;
// Sectors of a 512-entry root directory.
constexpr uint32_t kRootDirSectors = 32;
constexpr uint16_t kMinSectorsPerFat = 64;
constexpr uint16_t kMediaEntry = 0xFFF8;
constexpr uint16_t kBadCluster = 0xFFF7;
constexpr uint16_t kEndOfChain = 0xFFFF;

constexpr size_t kVendorOffset = 8;
constexpr size_t kVendorLength = 8;
constexpr size_t kProductOffset = 16;
constexpr size_t kProductLength = 16;
constexpr size_t kIdLength = 8;
constexpr size_t kInquiryBufferSize = 51;
constexpr size_t kCdbLength = 16;
constexpr uint32_t kAnswerLength = 2;

constexpr size_t kIdVendorOffset = 8;
constexpr size_t kIdProductOffset = 10;
constexpr size_t kBcdDeviceOffset = 12;

// Little-endian, the byte order of both the on-disk FAT fields and the USB descriptor fields.
uint16_t ReadLe16(const BYTE* pby) { return static_cast<uint16_t>(pby[0] | pby[1] << 8); }

uint32_t ReadLe32(const BYTE* pby)
{
    return static_cast<uint32_t>(pby[0]) | static_cast<uint32_t>(pby[1]) << 8 | static_cast<uint32_t>(pby[2]) << 16 |
           static_cast<uint32_t>(pby[3]) << 24;
}

// An INQUIRY text field without its trailing blanks, widened byte by byte;
// false when it is all blanks.
bool TakeInquiryField(const BYTE* pbyField, size_t nLength, wchar_t* tszOut)
{
    size_t nUsed = nLength;
    while (nUsed > 0 && pbyField[nUsed - 1] == ' ') --nUsed;
    // Each byte becomes one wide character, with no code-page conversion. tszOut must hold nLength
    // plus one characters.
    for (size_t i = 0; i < nUsed; ++i) tszOut[i] = static_cast<wchar_t>(pbyField[i]);
    tszOut[nUsed] = L'\0';
    return nUsed > 0;
}
}  // namespace

C_LMStdDiskRWDeviceAuthorize::C_LMStdDiskRWDeviceAuthorize(tagLMUsbDeviceParam* psParam)
    : C_LMMassStorageDeviceAuthorize(psParam)
{
}

C_LMStdDiskRWDeviceAuthorize::~C_LMStdDiskRWDeviceAuthorize() {}

tagLMStdDiskParam* C_LMStdDiskRWDeviceAuthorize::GetStdDiskParam()
{
    if (m_psParam == nullptr || m_psParam->nKind != LMUSB_PARAM_KIND_STD_DISK) return nullptr;
    return static_cast<tagLMStdDiskParam*>(m_psParam->pvKindParam);
}

I_LMStdDiskRWDevice* C_LMStdDiskRWDeviceAuthorize::GetStdDiskDevice(I_LMUsbDevice* piDevice)
{
    LMUSB_ASSERT(NULL != piDevice, kSource);
    if (piDevice == nullptr) return nullptr;
    void* pvView = nullptr;
    if (piDevice->QueryInterface(LMIID_STD_DISK_RW_DEVICE, &pvView) != 0) return nullptr;
    return static_cast<I_LMStdDiskRWDevice*>(pvView);
}

BOOL C_LMStdDiskRWDeviceAuthorize::Authorize(I_LMUsbDevice* piDevice, BOOL bProductMode)
{
    LMUSB_ASSERT(NULL != piDevice, kSource);
    // The layout check must come first. It sets the sector base that ReadDeviceDescriptor and the
    // INQUIRY read count from, so reading them earlier would hit the wrong sectors.
    if (!CheckFat16Layout(piDevice)) return FALSE;
    BYTE abyDevDescriptor[LMSD_DEVICE_DESCRIPTOR_LENGTH] = {};
    if (!ReadDeviceDescriptor(piDevice, abyDevDescriptor, LMSD_DEVICE_DESCRIPTOR_LENGTH)) return FALSE;
    // Offsets 8, 10 and 12 of the 18-byte USB device descriptor hold idVendor, idProduct and
    // bcdDevice.
    if (!MatchDeviceIds(ReadLe16(abyDevDescriptor + kIdVendorOffset), ReadLe16(abyDevDescriptor + kIdProductOffset),
                        ReadLe16(abyDevDescriptor + kBcdDeviceOffset)))
        return FALSE;
    return CheckIdentity(piDevice, bProductMode);
}

BOOL C_LMStdDiskRWDeviceAuthorize::CheckFat16Layout(I_LMUsbDevice* piDevice)
{
    I_LMStdDiskRWDevice* piStdDiskRWDevice = GetStdDiskDevice(piDevice);
    if (piStdDiskRWDevice == nullptr) return FALSE;

    BYTE abyData[kSectorSize] = {};
    if (piStdDiskRWDevice->ReadAbsoluteSectors(0, abyData, kSectorSize) != LMUSB_OK) return FALSE;
    // The 32-bit start sector at kPartitionStartOffset of sector 0 locates the volume's boot
    // sector. A start outside the reachable range is refused before any read.
    uint32_t dwPartitionStart = ReadLe32(abyData + kPartitionStartOffset);
    if (dwPartitionStart >= LMSD_REACHABLE_SECTORS) return FALSE;
    if (piStdDiskRWDevice->ReadAbsoluteSectors(dwPartitionStart, abyData, kSectorSize) != LMUSB_OK) return FALSE;

    // Byte 0 must be 0xEB with 0x90 at byte 2, or 0xE9. The sector must name MSWIN4.1 and FAT16,
    // have 512 root entries, and have a sector size equal to the device's.
    bool bJump = (abyData[0] == 0xEB && abyData[2] == 0x90) || abyData[0] == 0xE9;
    if (!bJump) return FALSE;
    if (std::memcmp(abyData + kOemNameOffset, kOemName, 8) != 0) return FALSE;
    if (std::memcmp(abyData + kFatTypeOffset, kFatType, 8) != 0) return FALSE;
    if (ReadLe16(abyData + kRootEntriesOffset) != kRootEntries) return FALSE;
    if (ReadLe16(abyData + kBytesPerSectorOffset) != kSectorSize) return FALSE;

    // Values from the disk: summed in 64 bits so that nothing wraps.
    uint16_t wSectorsPerFat = ReadLe16(abyData + kSectorsPerFatOffset);
    uint64_t qwFatStart = static_cast<uint64_t>(dwPartitionStart) + ReadLe16(abyData + kReservedSectorsOffset);
    // Example: partition start 63, 1 reserved sector and 2 FATs of 64 sectors give FAT start 64
    // and data start 64 + 128 + 32 = 224.
    uint64_t qwDataStart =
        qwFatStart + static_cast<uint64_t>(abyData[kFatCountOffset]) * wSectorsPerFat + kRootDirSectors;
    // Requiring at least LMSD_FAT_SCAN_SECTORS sectors per FAT keeps the scan below inside the
    // first FAT.
    if (wSectorsPerFat < kMinSectorsPerFat) return FALSE;
    // A layout whose FAT or data area lies out of reach cannot be the camera's.
    if (qwFatStart + LMSD_FAT_SCAN_SECTORS > LMSD_REACHABLE_SECTORS || qwDataStart >= LMSD_REACHABLE_SECTORS)
        return FALSE;

    // Every entry of the first 64 FAT sectors must be a bad-cluster or end-of-chain mark, except
    // entry 0, which must be the media entry 0xFFF8. Each sector holds kSectorSize / 2 entries.
    for (uint32_t nSector = 0; nSector < LMSD_FAT_SCAN_SECTORS; ++nSector) {
        if (piStdDiskRWDevice->ReadAbsoluteSectors(static_cast<uint32_t>(qwFatStart) + nSector, abyData,
                                                   kSectorSize) != LMUSB_OK)
            return FALSE;
        size_t nEntry = 0;
        if (nSector == 0) {
            if (ReadLe16(abyData) != kMediaEntry) return FALSE;
            nEntry = 1;
        }
        for (; nEntry < kSectorSize / 2; ++nEntry) {
            uint16_t wEntry = ReadLe16(abyData + 2 * nEntry);
            if (wEntry != kBadCluster && wEntry != kEndOfChain) return FALSE;
        }
    }
    // The base is set only after every check has passed, so a failed layout leaves the device's
    // base unchanged.
    piStdDiskRWDevice->SetSectorBase(static_cast<uint32_t>(qwDataStart));
    return TRUE;
}

BOOL C_LMStdDiskRWDeviceAuthorize::ReadDeviceDescriptor(I_LMUsbDevice* piDevice, BYTE* pOut, uint32_t nCount)
{
    I_LMStdDiskRWDevice* piStdDiskRWDevice = GetStdDiskDevice(piDevice);
    if (piStdDiskRWDevice == nullptr || (pOut == nullptr && nCount > 0)) return FALSE;
    // Two bytes are read per descriptor byte, and refusing counts above 0x7FFFFFFF keeps nCount *
    // 2 within 32 bits. For the 18-byte descriptor, 36 bytes are read and bytes 0, 2, ..., 34 are
    // kept.
    if (nCount > 0x7FFFFFFFu) return FALSE;
    uint32_t dwLength = nCount * 2;
    // A zero count still allocates one byte, so the array is never empty.
    std::unique_ptr<BYTE[]> pbyCells(new (std::nothrow) BYTE[dwLength > 0 ? dwLength : 1]);
    if (!pbyCells) return FALSE;
    // ReadSectors rejects a doubled length that is longer than one sector and not a whole number
    // of sectors.
    if (piStdDiskRWDevice->ReadSectors(LMSD_VSECTOR_DESCRIPTOR, pbyCells.get(), dwLength) != LMUSB_OK) return FALSE;
    for (uint32_t i = 0; i < nCount; ++i) pOut[i] = pbyCells[2 * static_cast<size_t>(i)];
    return TRUE;
}

BOOL C_LMStdDiskRWDeviceAuthorize::MatchDeviceIds(uint16_t wVendor, uint16_t wProduct, uint16_t wRelease)
{
    tagLMStdDiskParam* psStdDiskParam = GetStdDiskParam();
    if (psStdDiskParam == nullptr) return FALSE;
    // All three ids must equal the request's. A request of another kind has no record and fails.
    return wVendor == psStdDiskParam->wVendorId && wProduct == psStdDiskParam->wProductId &&
                   wRelease == psStdDiskParam->wDeviceRelease
               ? TRUE
               : FALSE;
}

BOOL C_LMStdDiskRWDeviceAuthorize::MatchVendorProduct(const wchar_t* pszVendor, const wchar_t* pszProduct)
{
    tagLMStdDiskParam* psStdDiskParam = GetStdDiskParam();
    if (psStdDiskParam == nullptr) return FALSE;
    return IsSameIdString(psStdDiskParam->tszVendorName, pszVendor) &&
           IsSameIdString(psStdDiskParam->tszProductName, pszProduct);
}

BOOL C_LMStdDiskRWDeviceAuthorize::Inquiry(I_LMUsbDevice* piDevice, BYTE* pBuffer, uint16_t wLength,
                                           uint32_t* pdwReceived)
{
    if (pdwReceived != nullptr) *pdwReceived = 0;
    I_LMStdDiskRWDevice* piStdDiskRWDevice = GetStdDiskDevice(piDevice);
    if (piStdDiskRWDevice == nullptr || (pBuffer == nullptr && wLength > 0)) return FALSE;
    // Sector reads are all-or-nothing, so success reports the full wLength as received.
    if (piStdDiskRWDevice->ReadSectors(LMSD_VSECTOR_INQUIRY, pBuffer, wLength) != LMUSB_OK) return FALSE;
    if (pdwReceived != nullptr) *pdwReceived = wLength;
    return TRUE;
}

BOOL C_LMStdDiskRWDeviceAuthorize::ExchangeChallenge(I_LMUsbDevice* piDevice, const BYTE* pCdb, BYTE* pAnswer)
{
    I_LMStdDiskRWDevice* piStdDiskRWDevice = GetStdDiskDevice(piDevice);
    if (piStdDiskRWDevice == nullptr || pCdb == nullptr || pAnswer == nullptr) return FALSE;
    // The block is written to the command sector before the answer sector is read. Only the first
    // two bytes of the answer sector are returned.
    if (piStdDiskRWDevice->WriteSectors(LMSD_VSECTOR_COMMAND, pCdb, kCdbLength) != LMUSB_OK) return FALSE;
    return piStdDiskRWDevice->ReadSectors(LMSD_VSECTOR_ANSWER, pAnswer, kAnswerLength) == LMUSB_OK ? TRUE : FALSE;
}

BOOL C_LMStdDiskRWDeviceAuthorize::CheckIdentity(I_LMUsbDevice* piDevice, BOOL bProductMode)
{
    BYTE abyDataBuffer[kInquiryBufferSize] = {};
    uint32_t dwReceived = 0;
    if (!Inquiry(piDevice, abyDataBuffer, lmcam::kInquiryLength, &dwReceived)) return FALSE;
    if (dwReceived < lmcam::kIdOffset + kIdLength) return FALSE;

    wchar_t tszVID[kVendorLength + 1];
    wchar_t tszPID[kProductLength + 1];
    // Vendor and product come from INQUIRY bytes 8 to 15 and 16 to 31. A field that is all blanks
    // fails.
    if (!TakeInquiryField(abyDataBuffer + kVendorOffset, kVendorLength, tszVID)) return FALSE;
    if (!TakeInquiryField(abyDataBuffer + kProductOffset, kProductLength, tszPID)) return FALSE;
    if (!MatchVendorProduct(tszVID, tszPID)) return FALSE;
    return std::memcmp(abyDataBuffer + lmcam::kIdOffset, IdentificationFor(bProductMode), kIdLength) == 0 ? TRUE
                                                                                                          : FALSE;
}
