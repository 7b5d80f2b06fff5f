// Holds one library agent, a table of up to 32 device references aligned
// with the agent's list, the camera's vendor and product texts and the
// current device.
#pragma once

#include "massstoragedeviceagent.h"

class I_LMUsbDeviceAgent;
class I_LMUsbDevice;
class C_LMUsbDeviceInfo;
struct tagLMUsbDeviceParam;

class C_MassStorageDeviceAgentWinBase : public I_MassStorageDeviceAgent {
public:
    static constexpr int kMaxDevices = 32;

    explicit C_MassStorageDeviceAgentWinBase(int32_t nUnused);

    int32_t SendCommand(const BYTE* pCdb, BOOL bOut, void* pBuffer, uint32_t dwLength) override = 0;
    int32_t GetLastErrorCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode) override;
    int32_t GetLastErrorCodeAt(int32_t nIndex, uint32_t* pdwCode) override = 0;
    int32_t GetLastErrorCode(uint32_t* pdwCode) override;
    int32_t GetLastSenseCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode) override;
    int32_t GetLastSenseCodeAt(int32_t nIndex, uint32_t* pdwCode) override = 0;
    int32_t GetLastSenseCode(uint32_t* pdwCode) override;
    int32_t AuthorizeDeviceBySerial(const wchar_t* pszSerial) override;
    int32_t AuthorizeDeviceAt(int32_t nIndex) override;
    virtual ~C_MassStorageDeviceAgentWinBase();
    virtual BOOL Refresh();
    virtual BOOL CreateAgent() = 0;
    virtual tagLMUsbDeviceParam* BuildParam(tagLMUsbDeviceParam* psParam, int32_t nKeySet, int32_t nParamValue) = 0;

    BOOL SetDeviceIds(const wchar_t* pszVendor, const wchar_t* pszProduct);
    BOOL SetInternalMode(BOOL bInternal);
    BOOL RefreshDevices(int32_t nKeySet, int32_t nAuthMethod, int32_t nParamValue);
    int32_t GetDeviceCount();
    const wchar_t* GetDeviceSerial(int32_t nIndex);
    // The listed device's information record (its path and hardware id); null past the list.
    C_LMUsbDeviceInfo* GetDeviceInfoAt(int32_t nIndex);
    int32_t FindDeviceIndex(const wchar_t* pszSerial);
    BOOL OpenDeviceAt(int32_t nIndex);
    BOOL OpenDeviceBySerial(const wchar_t* pszSerial);
    BOOL CloseDeviceAt(int32_t nIndex);
    BOOL CloseDeviceBySerial(const wchar_t* pszSerial);
    BOOL CloseDevice();
    void ReleaseAllDevices();

protected:
    // Inside the agent's list and inside the table.
    bool IsTableIndex(int32_t nIndex);

    I_LMUsbDeviceAgent* m_piAgent;
    I_LMUsbDevice* m_apiUsbDevice[kMaxDevices];
    wchar_t m_tszVID[32];
    wchar_t m_tszPID[32];
    int32_t m_nCurDevice;
};
