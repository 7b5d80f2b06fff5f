// The mass-storage agent wrapper's contract as the application sees it.
#pragma once

#include <cstdint>

#include "windefs.h"

// Each query returns an int32_t status and writes its code through pdwCode. Most operations come
// in three forms: by serial number, by table index, and on the current device.
class I_MassStorageDeviceAgent {
public:
    // bOut picks the direction: nonzero sends dwLength bytes from pBuffer to the device, and zero
    // reads into pBuffer.
    virtual int32_t SendCommand(const BYTE* pCdb, BOOL bOut, void* pBuffer, uint32_t dwLength) = 0;
    virtual int32_t GetLastErrorCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode) = 0;
    virtual int32_t GetLastErrorCodeAt(int32_t nIndex, uint32_t* pdwCode) = 0;
    virtual int32_t GetLastErrorCode(uint32_t* pdwCode) = 0;
    virtual int32_t GetLastSenseCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode) = 0;
    virtual int32_t GetLastSenseCodeAt(int32_t nIndex, uint32_t* pdwCode) = 0;
    virtual int32_t GetLastSenseCode(uint32_t* pdwCode) = 0;
    virtual int32_t AuthorizeDeviceBySerial(const wchar_t* pszSerial) = 0;
    virtual int32_t AuthorizeDeviceAt(int32_t nIndex) = 0;
};
