/*
 * Owns one mass-storage agent wrapper, made on the first refresh and deleted only by Close, and
 * drives the camera through it. Open and OpenAll refresh the wrapper's list for the given ids,
 * open one unit or every unit that opens, and record serials and texts for people; both then pass
 * the system's notices about matching units to the user. Sends build or take a 16-byte block and
 * go through the wrapper to the current camera, to one camera by serial, or to several at once
 * through a CUsbSendGang. Every int32_t result is 0 for success and 1 otherwise, whatever nonzero
 * code the wrapper gave.
 */
#include "usbcmdhandler.h"

#include <cstring>
#include <new>

#include "core/lmusbdeviceinfo.h"
#include "fwnotice.h"
#include "machinehooks.h"
#include "massstorage/lmcameraprotocol.h"
#include "massstorage/lmmassstoragedeviceauthorize.h"
#include "massstoragedeviceagentex.h"
#include "sys.h"
#include "tavrelunits.h"
#include "usbsendgang.h"

namespace {
// These three values are passed unchanged to RefreshDevices on every refresh.
const int32_t kKeySet = 0;
const int32_t kAuthMethodChecksum = 1;
const int32_t kParamValue = 1;
}  // namespace

// With no wrapper yet, every send, authorization and IsOpen reports failure until the first Open
// or OpenAll.
CUsbCmdHandler::CUsbCmdHandler() : m_pAgentWrapper(NULL) {}

// Closing here closes any open device and frees the wrapper when the handler goes away.
CUsbCmdHandler::~CUsbCmdHandler() { Close(); }

int32_t CUsbCmdHandler::Open(LPCTSTR pszVendor, LPCTSTR pszProduct)
{
    int32_t nResult = OpenCamera(pszVendor, pszProduct);
    // Notices are drained after the open attempt, whether it succeeded or not.
    ShowCameraNotices(pszVendor, pszProduct);
    return nResult;
}

// What the system says about units it could not use goes to the user only
// for units that carry the camera's vendor and product; the system says
// each thing once per plug-in.
void CUsbCmdHandler::ShowCameraNotices(LPCTSTR pszVendor, LPCTSTR pszProduct)
{
    sys::DeviceNotice sNotice;
    // The loop empties the system's notice queue, so notices for other units are dropped here
    // rather than left for a later call.
    while (sys::Hooks().TakeDeviceNotice(sNotice)) {
        // Same sizes as CTavrelUnitReport's tszIdVendor and tszIdProduct.
        wchar_t tszVendor[9], tszProduct[17];
        // A hardware id that does not split (an HID id, an empty or cut-off text) drops its
        // notice, as does one whose vendor or product differs from the configured ids.
        if (C_LMMassStorageDeviceAuthorize::SplitHardwareId(sNotice.hardwareId.c_str(), tszVendor, tszProduct) &&
            C_LMMassStorageDeviceAuthorize::IsSameIdString(pszVendor, tszVendor) &&
            C_LMMassStorageDeviceAuthorize::IsSameIdString(pszProduct, tszProduct))
            fw::ShowNotice(sNotice.text);
    }
}

BOOL CUsbCmdHandler::RefreshCameras(LPCTSTR pszVendor, LPCTSTR pszProduct)
{
    // The wrapper is kept across refreshes, so an Open that found nothing can be followed by
    // another Open without a Close.
    if (m_pAgentWrapper == NULL) {
        m_pAgentWrapper = new (std::nothrow) C_MassStorageDeviceAgentEx(0);
        // Allocation failure is reported as a failed refresh instead of throwing.
        if (m_pAgentWrapper == NULL) return FALSE;
    }
    // Ids are set before every refresh, so the list is always built for the ids of this call.
    m_pAgentWrapper->SetDeviceIds(pszVendor, pszProduct);
    return m_pAgentWrapper->RefreshDevices(kKeySet, kAuthMethodChecksum, kParamValue);
}

int32_t CUsbCmdHandler::OpenCamera(LPCTSTR pszVendor, LPCTSTR pszProduct)
{
    // Cleared first so that a failed open leaves no texts behind.
    m_arrOpenDescriptions.clear();
    if (!RefreshCameras(pszVendor, pszProduct)) return 1;
    int32_t nCount = m_pAgentWrapper->GetDeviceCount();
    for (int32_t n = 0; n < nCount; ++n) {
        // The serial is taken before each open attempt; the first unit that opens ends the loop,
        // so its serial stays the current one.
        m_strDeviceSerial = m_pAgentWrapper->GetDeviceSerial(n);
        if (m_pAgentWrapper->OpenDeviceAt(n)) {
            // Open keeps exactly one text, for the unit it opened.
            m_arrOpenDescriptions = {Describe(n)};
            return 0;
        }
    }
    // Reached when the list is empty or no listed unit opened.
    return 1;
}

CString CUsbCmdHandler::Describe(int32_t nIndex)
{
    C_LMUsbDeviceInfo* pInfo = m_pAgentWrapper->GetDeviceInfoAt(nIndex);
    // A unit whose info the wrapper cannot give yields an empty text.
    return pInfo ? DescribeUnit(*pInfo) : CString();
}

void CUsbCmdHandler::Close()
{
    if (m_pAgentWrapper != NULL) {
        // The device is closed before the wrapper is deleted. The null check makes a second Close
        // do nothing but clear the lists.
        m_pAgentWrapper->CloseDevice();
        delete m_pAgentWrapper;
        m_pAgentWrapper = NULL;
    }
    // m_pGang is kept; its threads live until the handler is destroyed.
    m_strDeviceSerial.Empty();
    m_arrOpenSerials.clear();
    m_arrOpenDescriptions.clear();
}

int32_t CUsbCmdHandler::OpenAll(LPCTSTR pszVendor, LPCTSTR pszProduct)
{
    // Both lists restart, so they hold only the units this call opened.
    m_arrOpenSerials.clear();
    m_arrOpenDescriptions.clear();
    if (RefreshCameras(pszVendor, pszProduct)) {
        int32_t nCount = m_pAgentWrapper->GetDeviceCount();
        // The index is bounded by the wrapper's kMaxDevices as well as the count, so units listed
        // beyond that bound are never tried.
        for (int32_t n = 0; n < nCount && n < C_MassStorageDeviceAgentEx::kMaxDevices; ++n) {
            CString strSerial = m_pAgentWrapper->GetDeviceSerial(n);
            if (m_pAgentWrapper->OpenDeviceAt(n)) {
                // Each unit that opens becomes the current serial, so afterwards the current
                // serial is the last unit opened. Units that fail are skipped.
                m_strDeviceSerial = strSerial;
                m_arrOpenSerials.push_back(strSerial);
                m_arrOpenDescriptions.push_back(Describe(n));
            }
        }
    }
    // Runs even when the refresh failed, so notices still reach the user.
    ShowCameraNotices(pszVendor, pszProduct);
    return m_arrOpenSerials.empty() ? 1 : 0;
}

// Not a stored flag: each call authorizes the current serial on the device, so an unplugged camera
// reads as closed without a Close.
BOOL CUsbCmdHandler::IsOpen() { return AuthorizeBySerial(m_strDeviceSerial) == 0 ? TRUE : FALSE; }

int32_t CUsbCmdHandler::AuthorizeBySerial(const CString& strSerial)
{
    if (m_pAgentWrapper == NULL) return 1;
    // Any nonzero code from the wrapper becomes 1.
    return m_pAgentWrapper->AuthorizeDeviceBySerial(strSerial) == 0 ? 0 : 1;
}

int32_t CUsbCmdHandler::SendBlock(const BYTE arru8Cmd[VENDOR_CMD_LENGTH])
{
    if (m_pAgentWrapper == NULL) return 1;
    // Sent without a data buffer (NULL and 0).
    return m_pAgentWrapper->SendCommand(arru8Cmd, TRUE, NULL, 0) == 0 ? 0 : 1;
}

int32_t CUsbCmdHandler::SendBlockBySerial(const CString& strSerial, const BYTE arru8Cmd[VENDOR_CMD_LENGTH])
{
    if (m_pAgentWrapper == NULL) return 1;
    return m_pAgentWrapper->SendCommandBySerial(strSerial, arru8Cmd, TRUE, NULL, 0) == 0 ? 0 : 1;
}

int CUsbCmdHandler::SendBlockTogether(const std::vector<CString>& arrSerials, const BYTE arru8Cmd[VENDOR_CMD_LENGTH])
{
    // Each slot starts as refused, so a camera whose send never ran counts as not accepted. An
    // empty list returns 0 without making the gang.
    std::vector<int32_t> arrResults(arrSerials.size(), 1);
    if (arrSerials.size() == 1) {
        // A single camera is sent on the calling thread; the gang is made only for two or more.
        arrResults[0] = SendBlockBySerial(arrSerials[0], arru8Cmd);
    } else if (!arrSerials.empty()) {
        // Made at the first multi-camera send and reused on later ticks, so its threads are not
        // started again each time.
        if (!m_pGang) m_pGang = std::make_unique<CUsbSendGang>();
        // Each thread writes its own slot; the table of devices is only read.
        m_pGang->Run(static_cast<int>(arrSerials.size()), [&](int n) {
            arrResults[static_cast<size_t>(n)] = SendBlockBySerial(arrSerials[static_cast<size_t>(n)], arru8Cmd);
        });
    }
    // Accepted sends are counted; for example, results {0, 1, 0} give 2.
    int nAccepted = 0;
    for (int32_t nResult : arrResults)
        if (nResult == 0) ++nAccepted;
    return nAccepted;
}

BOOL CUsbCmdHandler::BuildVendorCommand(BYTE arru8Cmd[VENDOR_CMD_LENGTH], const BYTE* data, uint32_t length, BYTE code)
{
    // The check comes before memset, so a refused call leaves the block untouched. A length of 0
    // with a non-null pointer is allowed.
    if (data == NULL || length > MAX_PAYLOAD_LENGTH) return FALSE;
    std::memset(arru8Cmd, 0, VENDOR_CMD_LENGTH);
    // Layout: bytes 0 and 1 are the protocol's op and sub-op constants, byte 2 is the code, bytes
    // 3 to 13 hold up to 11 payload bytes and bytes 14 and 15 hold the signature. A 7-byte payload
    // fills bytes 3 to 9 and leaves 10 to 13 at zero.
    arru8Cmd[0] = lmcam::kOpVendor;
    arru8Cmd[1] = lmcam::kSubDateTime;
    arru8Cmd[2] = code;
    // The copy is skipped for an empty payload; the memset has already zeroed the payload bytes.
    if (length) std::memcpy(&arru8Cmd[3], data, length);
    arru8Cmd[14] = lmcam::kVendorSignature[0];
    arru8Cmd[15] = lmcam::kVendorSignature[1];
    return TRUE;
}

void CUsbCmdHandler::GetLastDeviceCodes(uint32_t* pdwError, uint32_t* pdwSense)
{
    *pdwError = 0;
    *pdwSense = 0;
    if (m_pAgentWrapper == NULL) return;
    // A nonzero return means the code could not be read, so 0 is reported instead of whatever the
    // call left.
    if (m_pAgentWrapper->GetLastErrorCode(pdwError) != 0) *pdwError = 0;
    if (m_pAgentWrapper->GetLastSenseCode(pdwSense) != 0) *pdwSense = 0;
}

int32_t CUsbCmdHandler::SendVendorCommand(const BYTE* data, uint32_t length, BYTE code)
{
    // Checked before building, so even a valid payload returns 1 when nothing was ever opened.
    if (m_pAgentWrapper == NULL) return 1;
    BYTE arru8Cmd[VENDOR_CMD_LENGTH];
    if (!BuildVendorCommand(arru8Cmd, data, length, code)) return 1;
    return SendBlock(arru8Cmd);
}
