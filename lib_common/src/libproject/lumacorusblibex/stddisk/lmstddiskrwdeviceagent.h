// The standard-disk kind's agent and enumerator: physical drives 1 to 32,
// probed once a removable drive letter exists, named by the path and the
// volume serial number of their first partition.
#pragma once

#include "clstringarray.h"
#include "core/lmusbdeviceagent.h"
#include "core/lmusbdeviceenumerator.h"

#define LMSD_DRIVE_COUNT 32
#define LMSD_DEVICE_PATH_SIZE 260
#define LMSD_SERIAL_SIZE 256
#define LMSD_DRIVE_LETTER_SIZE 16
// Partition-table field of sector 0 and volume-serial field of a FAT12/16 boot sector.
#define LMSD_PARTITION_START_OFFSET 0x1C6
#define LMSD_VOLUME_SERIAL_OFFSET 0x27

class C_LMStdDiskRWDeviceAgent : public C_LMUsbDeviceAgent {
public:
    C_LMStdDiskRWDeviceAgent();

    // Keeps the USB ids of the request for later re-authorizations.
    LMUSB_RESULT Refresh(tagLMUsbDeviceParam* psParam) override;
    LMUSB_RESULT AuthorizeDevice(int nIndex) override;
    virtual ~C_LMStdDiskRWDeviceAgent();
    C_LMUsbDeviceEnumerator* CreateEnumerator(tagLMUsbDeviceParam* psParam) override;
    C_LMUsbDeviceAuthorize* CreateAuthorizer(tagLMUsbDeviceParam* psParam) override;
    I_LMUsbDeviceInternal* CreateDevice(C_LMUsbDeviceInfo* pInfo) override;

private:
    // The information record has no place for the descriptor ids, so the
    // ids every listed device passed under are those of the last refresh
    // that rebuilt the list.
    BOOL m_bHasDeviceIds;
    uint16_t m_wVendorId;
    uint16_t m_wProductId;
    uint16_t m_wDeviceRelease;
};

class C_LMStdDiskRWDeviceEnumerator : public C_LMUsbDeviceEnumerator {
public:
    explicit C_LMStdDiskRWDeviceEnumerator(tagLMUsbDeviceParam* psParam);

    virtual ~C_LMStdDiskRWDeviceEnumerator();
    BOOL Begin() override;
    C_LMUsbDeviceInfo* Next() override;
    BOOL End() override;
    C_LMUsbDeviceInfo* CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W pDetail,
                                        const wchar_t* pszHardwareId) override;
    BOOL GetClassGuid(int nClassIndex, GUID* pGuid) override;

    // The removable drive letters the last Begin found.
    I_CLStringArray& GetRemovableDrives() { return m_astrRemovableDrives; }

private:
    void CollectRemovableDrives();
    // "%08X" of the volume serial of the drive's first partition.
    BOOL ReadVolumeSerial(const wchar_t* pszPath, wchar_t* pszSerial, size_t nCapacity);

    C_CLStringArray m_astrRemovableDrives;
    int32_t m_nNextDrive;
};
