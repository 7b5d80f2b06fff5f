// The application's link to the camera: finds and opens it through the
// mass-storage agent wrapper and wraps payloads into vendor command blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "afxwin.h"

class C_MassStorageDeviceAgentEx;
class CUsbSendGang;

class CUsbCmdHandler {
public:
    enum { VENDOR_CMD_LENGTH = 16, MAX_PAYLOAD_LENGTH = 11 };

    CUsbCmdHandler();
    ~CUsbCmdHandler();

    // 0 when a camera is open afterwards, 1 when none could be opened.
    int32_t Open(LPCTSTR pszVendor, LPCTSTR pszProduct);
    void Close();
    BOOL IsOpen();
    // 0 when the command was sent and the device reported success, 1 otherwise.
    int32_t SendVendorCommand(const BYTE* data, uint32_t length, BYTE code);
    // The current device's stored system error and packed sense code (0
    // when there is none), to say why a send failed.
    void GetLastDeviceCodes(uint32_t* pdwError, uint32_t* pdwSense);

    // Every accepted camera at once (the AllCameras setting). OpenAll opens
    // each listed camera that opens (up to the wrapper's 32) and returns 0
    // when at least one is open, 1 otherwise.
    int32_t OpenAll(LPCTSTR pszVendor, LPCTSTR pszProduct);
    int GetOpenCount() const { return static_cast<int>(m_arrOpenSerials.size()); }
    // The open cameras as people know them (vendor, product, serial, the
    // unit's name), from what the connection found.
    std::vector<CString> DescribeOpenCameras() const { return m_arrOpenDescriptions; }
    // The phases of a send, for a caller that authorizes ahead of it: the
    // open cameras' serials (OpenAll's; Open's one is the current serial),
    // one camera's authorization, and a ready block to the current camera
    // or to one by its serial. Results as above: 0 passed or accepted.
    const std::vector<CString>& GetOpenSerials() const { return m_arrOpenSerials; }
    const CString& GetCurrentSerial() const { return m_strDeviceSerial; }
    int32_t AuthorizeBySerial(const CString& strSerial);
    int32_t SendBlock(const BYTE arru8Cmd[VENDOR_CMD_LENGTH]);
    int32_t SendBlockBySerial(const CString& strSerial, const BYTE arru8Cmd[VENDOR_CMD_LENGTH]);
    // The ready block to each of these cameras at the same moment, a thread
    // each. How many accepted it.
    int SendBlockTogether(const std::vector<CString>& arrSerials, const BYTE arru8Cmd[VENDOR_CMD_LENGTH]);

    // The 16-byte block for a payload; FALSE (block untouched) when the
    // payload is missing or too long.
    static BOOL BuildVendorCommand(BYTE arru8Cmd[VENDOR_CMD_LENGTH], const BYTE* data, uint32_t length, BYTE code);

private:
    CUsbCmdHandler(const CUsbCmdHandler&) = delete;
    CUsbCmdHandler& operator=(const CUsbCmdHandler&) = delete;
    // Makes the wrapper when there is none and refreshes its list for the ids.
    BOOL RefreshCameras(LPCTSTR pszVendor, LPCTSTR pszProduct);
    int32_t OpenCamera(LPCTSTR pszVendor, LPCTSTR pszProduct);
    void ShowCameraNotices(LPCTSTR pszVendor, LPCTSTR pszProduct);
    // The listed camera at nIndex for the record.
    CString Describe(int32_t nIndex);

    C_MassStorageDeviceAgentEx* m_pAgentWrapper;
    CString m_strDeviceSerial;
    std::vector<CString> m_arrOpenSerials;  // OpenAll's cameras
    std::vector<CString> m_arrOpenDescriptions;  // the open cameras for people
    std::unique_ptr<CUsbSendGang> m_pGang;  // SendBlockTogether's threads, made at its first use
};
