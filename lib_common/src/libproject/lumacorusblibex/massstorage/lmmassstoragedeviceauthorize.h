// Decides whether a mass-storage unit is one of the maker's own: identity
// from the hardware id and INQUIRY, then a challenge in vendor commands.
#pragma once

#include "core/lmusbdeviceauthorize.h"
#include "massstorage/lmmassstoragedevice_i.h"

// nMethod of the request record.
#define LMMS_AUTH_KEY_TABLE 0
#define LMMS_AUTH_CHECKSUM 1

class C_LMMassStorageDeviceAuthorize : public C_LMUsbDeviceAuthorize {
public:
    // psParam is not owned and must outlive the authorizer.
    explicit C_LMMassStorageDeviceAuthorize(tagLMUsbDeviceParam* psParam);

    virtual ~C_LMMassStorageDeviceAuthorize();
    BOOL Authorize(I_LMUsbDevice* piDevice, BOOL bProductMode) override;
    // pdwReceived (may be null) receives how many bytes arrived; bytes that
    // did not arrive are left zero.
    virtual BOOL Inquiry(I_LMUsbDevice* piDevice, BYTE* pBuffer, uint16_t wLength, uint32_t* pdwReceived);
    // Sends the 16-byte block and reads the 2-byte answer.
    virtual BOOL ExchangeChallenge(I_LMUsbDevice* piDevice, const BYTE* pCdb, BYTE* pAnswer);
    virtual BOOL MatchVendorProduct(const wchar_t* pszVendor, const wchar_t* pszProduct);
    virtual BOOL CheckIdentity(I_LMUsbDevice* piDevice, BOOL bProductMode);

    BOOL RunChecksumChallenge(I_LMMassStorageDevice* piMassStorageDevice);
    BOOL RunKeyTableChallenge(I_LMMassStorageDevice* piMassStorageDevice);
    BOOL SendKeyCommand(I_LMMassStorageDevice* piMassStorageDevice, int32_t i32KeySet, const BYTE* pId,
                        BYTE* pAnswer);

    // Space and underscore are the same character; all else exact.
    static BOOL IsSameIdString(const wchar_t* pszExpected, const wchar_t* pszFound);
    // The vendor and product fields of a disk or CD-ROM hardware id, without
    // their padding; FALSE when the id has no such fields in full.
    static BOOL SplitHardwareId(const wchar_t* pszHardwareId, wchar_t tszVendor[9], wchar_t tszProduct[17]);

protected:
    static I_LMMassStorageDevice* GetMassStorageDevice(I_LMUsbDevice* piDevice);
    // The 8 identification bytes expected at INQUIRY offset 36 in the mode.
    static const char* IdentificationFor(BOOL bProductMode);
    // The kind's record, or null when the request is not a mass-storage one.
    tagLMMassStorageParam* GetMassStorageParam();

    tagLMUsbDeviceParam* m_psParam;
};
