// Decides whether a physical drive is the camera's standard-disk channel:
// the camera's FAT16 layout, the USB ids of its descriptor sector and the
// identity of its INQUIRY sector, all read as sectors counted from the
// volume's data area.
#pragma once

#include "massstorage/lmmassstoragedeviceauthorize.h"
#include "stddisk/lmstddiskrwdevice_i.h"

// Virtual sectors, counted from the data area.
#define LMSD_VSECTOR_INQUIRY 0x12
#define LMSD_VSECTOR_DESCRIPTOR 0x30D4
#define LMSD_VSECTOR_COMMAND 0x30F0
#define LMSD_VSECTOR_ANSWER 0x30F1
// FAT sectors that must be all bad-cluster or end-of-chain marks.
#define LMSD_FAT_SCAN_SECTORS 64
#define LMSD_DEVICE_DESCRIPTOR_LENGTH 18

class C_LMStdDiskRWDeviceAuthorize : public C_LMMassStorageDeviceAuthorize {
public:
    // psParam is not owned and must outlive the authorizer.
    explicit C_LMStdDiskRWDeviceAuthorize(tagLMUsbDeviceParam* psParam);

    virtual ~C_LMStdDiskRWDeviceAuthorize();
    BOOL Authorize(I_LMUsbDevice* piDevice, BOOL bProductMode) override;
    // Reads the INQUIRY sector; on success pdwReceived (may be null) is wLength.
    BOOL Inquiry(I_LMUsbDevice* piDevice, BYTE* pBuffer, uint16_t wLength, uint32_t* pdwReceived) override;
    BOOL ExchangeChallenge(I_LMUsbDevice* piDevice, const BYTE* pCdb, BYTE* pAnswer) override;
    BOOL MatchVendorProduct(const wchar_t* pszVendor, const wchar_t* pszProduct) override;
    BOOL CheckIdentity(I_LMUsbDevice* piDevice, BOOL bProductMode) override;

    static I_LMStdDiskRWDevice* GetStdDiskDevice(I_LMUsbDevice* piDevice);
    // On success the device's sector base is the first sector of the data area.
    BOOL CheckFat16Layout(I_LMUsbDevice* piDevice);
    // nCount descriptor bytes, each held in the low byte of a 16-bit cell.
    BOOL ReadDeviceDescriptor(I_LMUsbDevice* piDevice, BYTE* pOut, uint32_t nCount);
    BOOL MatchDeviceIds(uint16_t wVendor, uint16_t wProduct, uint16_t wRelease);

protected:
    // The kind's record, or null when the request is not a standard-disk one.
    tagLMStdDiskParam* GetStdDiskParam();
};
