// Result codes, interface numbers and search-parameter records shared by
// every device kind of the library.
#pragma once

#include <cstdint>

#include "windefs.h"

typedef int32_t LMUSB_RESULT;

#define LMUSB_OK 0
#define LMUSB_ERR_INVALID_PARAM 6
#define LMUSB_ERR_NO_DEVICE 9
#define LMUSB_ERR_ACCESS_CODE 11
#define LMUSB_ERR_INVALID_DEVICE 17
#define LMUSB_ERR_NOT_AUTHORIZED 19
#define LMUSB_ERR_NO_ENUMERATOR 257

// Codes of the device kinds.
#define LMUSB_DEV_ERR_REQUEST_FAILED 1
#define LMUSB_DEV_ERR_NOT_OPEN 2
#define LMUSB_DEV_ERR_OPEN_FAILED 3
#define LMUSB_DEV_ERR_CHECK_CONDITION 4

// Interface numbers for QueryInterface.
#define LMIID_USB_DEVICE 0
#define LMIID_MASS_STORAGE_DEVICE 1
#define LMIID_HID_DEVICE 2
#define LMIID_STD_DISK_RW_DEVICE 3
#define LMIID_USB_DEVICE_INTERNAL 0xFFFF

// nKind of tagLMUsbDeviceParam.
#define LMUSB_PARAM_KIND_MASS_STORAGE 1
#define LMUSB_PARAM_KIND_STD_DISK 2

// Search parameters of one Refresh, owned by the caller.
struct tagLMUsbDeviceParam {
    int32_t nKind;
    int32_t nMethod;
    void* pvKindParam;
};

// The mass-storage kind's record (filled by the agent wrapper).
struct tagLMMassStorageParam {
    int32_t i32ParamValue;
    int32_t i32KeySet;
    int32_t i32UseIds;
    wchar_t tszVendorName[32];
    wchar_t tszProductName[32];
};

// The standard-disk kind's record.
struct tagLMStdDiskParam {
    wchar_t tszVendorName[32];
    wchar_t tszProductName[32];
    uint16_t wVendorId;
    uint16_t wProductId;
    uint16_t wDeviceRelease;
};

// Debug assertion: prints the condition text and the source name, then
// aborts; compiled out of release builds.
void LMUsbAssertFailed(const char* pszCondition, const char* pszSource, int nLine);
#ifdef NDEBUG
#define LMUSB_ASSERT(cond, source) ((void)0)
#else
#define LMUSB_ASSERT(cond, source) ((cond) ? (void)0 : LMUsbAssertFailed(#cond, source, __LINE__))
#endif
