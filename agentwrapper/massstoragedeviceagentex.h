// The wrapper completed for the mass-storage kind.
#pragma once

#include "massstoragedeviceagentwinbase.h"

struct tagLMMassStorageParam;
class I_LMMassStorageDevice;

// Adds the concrete agent, the mass-storage parameter and command sending to the base, which owns
// the device table and the current device.
class C_MassStorageDeviceAgentEx : public C_MassStorageDeviceAgentWinBase {
public:
    // The value is handed to the base constructor, which does not use it.
    explicit C_MassStorageDeviceAgentEx(int32_t nUnused);

    int32_t SendCommand(const BYTE* pCdb, BOOL bOut, void* pBuffer, uint32_t dwLength) override;
    int32_t GetLastErrorCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode) override;
    int32_t GetLastErrorCodeAt(int32_t nIndex, uint32_t* pdwCode) override;
    int32_t GetLastErrorCode(uint32_t* pdwCode) override;
    int32_t GetLastSenseCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode) override;
    int32_t GetLastSenseCodeAt(int32_t nIndex, uint32_t* pdwCode) override;
    int32_t GetLastSenseCode(uint32_t* pdwCode) override;
    virtual ~C_MassStorageDeviceAgentEx();
    BOOL CreateAgent() override;
    tagLMUsbDeviceParam* BuildParam(tagLMUsbDeviceParam* psParam, int32_t nKeySet, int32_t nParamValue) override;
    // Sends to the device listed with that serial, or returns LMUSB_ERR_INVALID_DEVICE when no
    // listed serial matches exactly.
    virtual int32_t SendCommandBySerial(const wchar_t* pszSerial, const BYTE* pCdb, BOOL bOut, void* pBuffer,
                                        uint32_t dwLength);
    virtual int32_t SendCommandAt(int32_t nIndex, const BYTE* pCdb, BOOL bOut, void* pBuffer, uint32_t dwLength);

    // Shared by all instances; BuildParam rewrites it and the agent parameter points at it.
    static tagLMMassStorageParam s_sMassStorageParam;

protected:
    // The mass-storage view of the table entry; null with 17 or 9 in *pnResult.
    I_LMMassStorageDevice* GetMassStorageDeviceAt(int32_t nIndex, int32_t* pnResult);
    // Reads one code through the given member function and writes it to pdwCode when pdwCode is
    // not null.
    int32_t GetDeviceCodeAt(int32_t nIndex, uint32_t* pdwCode, uint32_t (I_LMMassStorageDevice::*pfnCode)());
};
