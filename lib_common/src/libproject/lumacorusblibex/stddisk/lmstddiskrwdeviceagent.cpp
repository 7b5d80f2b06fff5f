/*
 * Lists removable physical drives for the standard-disk kind and builds the agent's enumerator,
 * authorizer and device objects. Begin gathers removable drive letters from C: to Z: and reports
 * failure when there are none; Next then tries PhysicalDrive1 to PhysicalDrive32 in turn and lists
 * only drives whose first partition yields a volume serial, naming each by its path and that
 * serial. Refresh runs the base refresh under the agent thread lock and, once the list was
 * rebuilt, keeps the request's USB ids. AuthorizeDevice later rebuilds a parameter record from
 * those ids and the device's names, and hands it to AuthorizeAt through a callback.
 */
#include "stddisk/lmstddiskrwdeviceagent.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "fixedstring.h"
#include "massstorage/lmstddiskrwdeviceauthorize.h"
#include "stddisk/lmstddiskrwdevice.h"
#include "sys.h"

namespace {
uint32_t ReadLe32(const BYTE* pby)
{
    // Little-endian: the bytes 78 56 34 12 give 0x12345678.
    return static_cast<uint32_t>(pby[0]) | static_cast<uint32_t>(pby[1]) << 8 | static_cast<uint32_t>(pby[2]) << 16 |
           static_cast<uint32_t>(pby[3]) << 24;
}

const tagLMStdDiskParam* StdDiskParamOf(const tagLMUsbDeviceParam* psParam)
{
    // A null request or one of another kind yields null, so callers treat it as carrying no ids or
    // names.
    if (psParam == nullptr || psParam->nKind != LMUSB_PARAM_KIND_STD_DISK) return nullptr;
    return static_cast<const tagLMStdDiskParam*>(psParam->pvKindParam);
}
}  // namespace

// The nothrow form gives null on allocation failure instead of throwing.
I_LMUsbDeviceAgent* CreateStdDiskRWDeviceAgent() { return new (std::nothrow) C_LMStdDiskRWDeviceAgent(); }

C_LMStdDiskRWDeviceAgent::C_LMStdDiskRWDeviceAgent()
    : m_bHasDeviceIds(FALSE), m_wVendorId(0), m_wProductId(0), m_wDeviceRelease(0)
{
}

C_LMStdDiskRWDeviceAgent::~C_LMStdDiskRWDeviceAgent() {}

C_LMUsbDeviceEnumerator* C_LMStdDiskRWDeviceAgent::CreateEnumerator(tagLMUsbDeviceParam* psParam)
{
    return new (std::nothrow) C_LMStdDiskRWDeviceEnumerator(psParam);
}

C_LMUsbDeviceAuthorize* C_LMStdDiskRWDeviceAgent::CreateAuthorizer(tagLMUsbDeviceParam* psParam)
{
    return new (std::nothrow) C_LMStdDiskRWDeviceAuthorize(psParam);
}

I_LMUsbDeviceInternal* C_LMStdDiskRWDeviceAgent::CreateDevice(C_LMUsbDeviceInfo* pInfo)
{
    // Null when there is no information record or the allocation fails.
    if (pInfo == nullptr) return nullptr;
    C_LMStdDiskRWDevice* pDevice = new (std::nothrow) C_LMStdDiskRWDevice(*pInfo);
    if (pDevice == nullptr) return nullptr;
    return static_cast<I_LMUsbDeviceInternal*>(pDevice);
}

LMUSB_RESULT C_LMStdDiskRWDeviceAgent::Refresh(tagLMUsbDeviceParam* psParam)
{
    // The lock is held across the base refresh and the id update, so the list and its ids change
    // together.
    C_LMUsbDeviceAgentThreadLock ThreadLock;
    LMUSB_RESULT nResult = C_LMUsbDeviceAgent::Refresh(psParam);
    // Only a refresh that rebuilt the list changes what its devices passed under.
    if (nResult == LMUSB_OK || nResult == LMUSB_ERR_NO_DEVICE) {
        const tagLMStdDiskParam* psStdDiskParam = StdDiskParamOf(psParam);
        // A refresh with no standard-disk request clears the ids, and AuthorizeDevice then answers
        // LMUSB_ERR_NOT_AUTHORIZED.
        m_bHasDeviceIds = psStdDiskParam != nullptr ? TRUE : FALSE;
        m_wVendorId = psStdDiskParam != nullptr ? psStdDiskParam->wVendorId : 0;
        m_wProductId = psStdDiskParam != nullptr ? psStdDiskParam->wProductId : 0;
        m_wDeviceRelease = psStdDiskParam != nullptr ? psStdDiskParam->wDeviceRelease : 0;
    }
    return nResult;
}

LMUSB_RESULT C_LMStdDiskRWDeviceAgent::AuthorizeDevice(int nIndex)
{
    // The callback fills these locals by reference and points psParam at sParam, so the record is
    // valid only while AuthorizeAt runs.
    tagLMStdDiskParam sStdDiskRParam = {};
    tagLMUsbDeviceParam sParam = {};
    auto prepare = [&](I_LMUsbDevice* piDevice, tagLMUsbDeviceParam*& psParam) -> LMUSB_RESULT {
        I_LMUsbDeviceInfo* piDevInfo = piDevice->GetDeviceInfo();
        if (piDevInfo == nullptr) return LMUSB_ERR_NO_DEVICE;
        int32_t nAuthMethod = piDevInfo->GetAuthMethod();
        if (piDevInfo->GetParamKind() != LMUSB_PARAM_KIND_STD_DISK) return LMUSB_ERR_NO_DEVICE;
        // Without the ids of a refresh no descriptor can be compared.
        if (!m_bHasDeviceIds) return LMUSB_ERR_NOT_AUTHORIZED;

        // The names come from the device's record with a capacity of 32; the ids come from the
        // last rebuilding refresh.
        CopyFixedString(sStdDiskRParam.tszVendorName, piDevInfo->GetVendorName(), 32);
        CopyFixedString(sStdDiskRParam.tszProductName, piDevInfo->GetProductName(), 32);
        sStdDiskRParam.wVendorId = m_wVendorId;
        sStdDiskRParam.wProductId = m_wProductId;
        sStdDiskRParam.wDeviceRelease = m_wDeviceRelease;
        sParam.nKind = LMUSB_PARAM_KIND_STD_DISK;
        sParam.nMethod = nAuthMethod;
        sParam.pvKindParam = &sStdDiskRParam;
        psParam = &sParam;
        return LMUSB_OK;
    };
    return AuthorizeAt(nIndex, LMUSB_ERR_INVALID_PARAM, prepare);
}

C_LMStdDiskRWDeviceEnumerator::C_LMStdDiskRWDeviceEnumerator(tagLMUsbDeviceParam* psParam)
    : C_LMUsbDeviceEnumerator(psParam), m_nNextDrive(0)
{
}

C_LMStdDiskRWDeviceEnumerator::~C_LMStdDiskRWDeviceEnumerator() {}

BOOL C_LMStdDiskRWDeviceEnumerator::Begin()
{
    // Each Begin rebuilds the letter list from scratch, so letters that went away do not linger.
    End();
    m_astrRemovableDrives.RemoveAll();
    CollectRemovableDrives();
    // With no removable letter, no physical drive is probed at all.
    if (m_astrRemovableDrives.GetCount() == 0) return FALSE;
    m_nNextDrive = 0;
    return TRUE;
}

BOOL C_LMStdDiskRWDeviceEnumerator::End() { return TRUE; }

C_LMUsbDeviceInfo* C_LMStdDiskRWDeviceEnumerator::CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W /*pDetail*/,
                                                                   const wchar_t* /*pszHardwareId*/)
{
    // Listing comes from Next alone; this path always yields no record.
    return nullptr;
}

BOOL C_LMStdDiskRWDeviceEnumerator::GetClassGuid(int /*nClassIndex*/, GUID* /*pGuid*/) { return FALSE; }

void C_LMStdDiskRWDeviceEnumerator::CollectRemovableDrives()
{
    // A: and B: are floppy letters and never looked at.
    DWORD dwDrives = sys::GetLogicalDrives() >> 2;
    // Bit 0 of the mask is A:, so after the shift by two, bit 0 is C: and each pass moves one
    // letter. Mask 0x14 becomes 0x5: C: and E: are set, D: is not.
    for (wchar_t chLetter = L'C'; chLetter <= L'Z'; ++chLetter, dwDrives >>= 1) {
        if ((dwDrives & 1) == 0) continue;
        wchar_t tszDriveLetter[LMSD_DRIVE_LETTER_SIZE] = {chLetter, L':', L'\\', L'\0'};
        if (sys::GetDriveTypeW(tszDriveLetter) != DRIVE_REMOVABLE) continue;
        // Only the letter itself is stored, cut off before the colon, e.g. "E".
        tszDriveLetter[1] = L'\0';
        m_astrRemovableDrives.Add(tszDriveLetter);
    }
}

C_LMUsbDeviceInfo* C_LMStdDiskRWDeviceEnumerator::Next()
{
    wchar_t tszDevicePath[LMSD_DEVICE_PATH_SIZE];
    wchar_t tszSerial[LMSD_SERIAL_SIZE];
    for (;;) {
        // m_nNextDrive 31 probes PhysicalDrive32, the last one; the loop passes over every drive
        // whose serial cannot be read.
        if (m_nNextDrive >= LMSD_DRIVE_COUNT) return nullptr;
        // Drive 0 is the system disk and never probed.
        std::swprintf(tszDevicePath, LMSD_DEVICE_PATH_SIZE, L"\\\\.\\PhysicalDrive%d", m_nNextDrive + 1);
        // The index moves before the probe, so a drive that fails is not tried again on the next
        // call.
        ++m_nNextDrive;
        if (ReadVolumeSerial(tszDevicePath, tszSerial, LMSD_SERIAL_SIZE)) break;
    }

    C_LMUsbDeviceInfo* pInfo = new (std::nothrow) C_LMUsbDeviceInfo();
    if (pInfo == nullptr) return nullptr;
    // Both ids are set to 0xFFFF, since the drive path carries no descriptor ids.
    pInfo->SetVendorId(0xFFFF);
    pInfo->SetProductId(0xFFFF);
    pInfo->SetDevicePath(tszDevicePath);
    // The serial-number field combines the path and the serial text, bounded by
    // LMSD_DEVICE_PATH_SIZE.
    pInfo->SetSerialNumber(AppendFixedString(tszDevicePath, LMSD_DEVICE_PATH_SIZE, tszSerial));
    // Without a request, the kind and the names stay unset.
    if (m_psParam != nullptr) {
        pInfo->SetParamKind(m_psParam->nKind);
        if (const tagLMStdDiskParam* psStdDiskParam = StdDiskParamOf(m_psParam)) {
            pInfo->SetVendorName(psStdDiskParam->tszVendorName);
            pInfo->SetProductName(psStdDiskParam->tszProductName);
        }
    }
    return pInfo;
}

BOOL C_LMStdDiskRWDeviceEnumerator::ReadVolumeSerial(const wchar_t* pszPath, wchar_t* pszSerial, size_t nCapacity)
{
    if (pszPath == nullptr || pszSerial == nullptr || nCapacity == 0) return FALSE;
    // Read sharing only: a drive another program writes to is skipped.
    HANDLE hDrive = sys::CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hDrive == INVALID_HANDLE_VALUE || hDrive == nullptr) return FALSE;

    BYTE abyData[512] = {};
    DWORD dwRead = 0;
    // A short sector 0 would leave the partition field unread.
    if (!sys::ReadFile(hDrive, abyData, sizeof(abyData), &dwRead, nullptr) || dwRead != sizeof(abyData)) {
        sys::CloseHandle(hDrive);
        return FALSE;
    }
    // The partition's start sector times 512 gives its byte position; a start field of 63 gives
    // byte 32256.
    uint64_t qwPosition = static_cast<uint64_t>(ReadLe32(abyData + LMSD_PARTITION_START_OFFSET)) * sizeof(abyData);
    // SetFilePointer gets only a LONG distance with no high part, so positions from 2^31 up are
    // refused; a start of 4194304 gives exactly 2^31 and fails. A return other than the position
    // means the move was refused.
    if (qwPosition >= 0x80000000ull ||
        sys::SetFilePointer(hDrive, static_cast<LONG>(qwPosition), nullptr, FILE_BEGIN) != qwPosition) {
        sys::CloseHandle(hDrive);
        return FALSE;
    }
    dwRead = 0;
    BOOL bRead = sys::ReadFile(hDrive, abyData, sizeof(abyData), &dwRead, nullptr);
    sys::CloseHandle(hDrive);
    if (!bRead || dwRead != sizeof(abyData)) return FALSE;

    wchar_t tszText[16];
    // Eight upper-case hex digits, zero-padded: 0x0000ABCD gives "0000ABCD".
    std::swprintf(tszText, 16, L"%08X", static_cast<unsigned int>(ReadLe32(abyData + LMSD_VOLUME_SERIAL_OFFSET)));
    CopyFixedString(pszSerial, tszText, nCapacity);
    return TRUE;
}
