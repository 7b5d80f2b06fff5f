/*
 * Enumerates the attached mass-storage units through the LM USB library and judges each one. Its
 * hardware id is split into vendor, product and revision and compared with the given ids; a
 * matching unit is then opened, checked by its INQUIRY identification and put through a checksum
 * challenge. Each enumerated unit yields one CTavrelUnitReport with a verdict code and a verdict
 * line, and any text taken from the device passes through Printable first.
 * TavrelCommandFailureText and SystemErrorText turn stored error and sense codes into short
 * phrases for those lines.
 */
#include "tavrelunits.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/lmusbdeviceinfo.h"
#include "fixedstring.h"
#include "massstorage/lmcameraprotocol.h"
#include "massstorage/lmmassstoragedevice.h"
#include "massstorage/lmmassstoragedeviceagent.h"
#include "machinehooks.h"
#include "massstorage/lmmassstoragedeviceauthorize.h"
#include "usbnames.h"

namespace {

// Device-supplied text as it may be shown: a control character (an escape
// sequence, a carriage return, a line break that would forge the next line
// of a log) becomes '?'.
CString Printable(const std::wstring& text)
{
    std::wstring clean = text;
    for (wchar_t& ch : clean)
        if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || ch == 0x2028 || ch == 0x2029) ch = L'?';
    return CString(clean);
}

// A hardware-id field for people: '_' as blank.
CString IdFieldText(const wchar_t* pszField)
{
    std::wstring field = pszField;
    for (wchar_t& ch : field)
        if (ch == L'_') ch = L' ';
    return Printable(field);
}

// The serial piece of an interface path ("...rev_1.00#<serial>&0#{...}")
// as the unit reports it; the library keeps a fixed-length cut of it.
std::wstring SerialFromPath(const wchar_t* pszPath)
{
    std::wstring path = pszPath ? pszPath : L"";
    // Trace for "...rev_1.00#ABC123&0#{...}": the first '#' after "rev" opens the piece, and the
    // next '#' ends it, giving "ABC123&0". A final '&' followed only by digits is then cut,
    // leaving "ABC123". With no "rev", or no '#' after it, the result is empty.
    size_t nRev = path.find(L"rev");
    size_t nStart = nRev == std::wstring::npos ? std::wstring::npos : path.find(L'#', nRev);
    if (nStart == std::wstring::npos) return std::wstring();
    ++nStart;
    size_t nEnd = path.find(L'#', nStart);
    std::wstring piece = path.substr(nStart, nEnd == std::wstring::npos ? std::wstring::npos : nEnd - nStart);
    size_t nAmp = piece.rfind(L'&');
    // A piece ending in a bare '&' is kept whole, because nothing follows the '&' to check.
    if (nAmp != std::wstring::npos && nAmp + 1 < piece.size() &&
        piece.find_first_not_of(L"0123456789", nAmp + 1) == std::wstring::npos)
        piece.erase(nAmp);
    return piece;
}

CString SystemErrorText(DWORD dwError)
{
    CString str;
    switch (dwError) {
    case ERROR_ACCESS_DENIED:
        str = L"access denied";
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        str = L"not found";
        break;
    case ERROR_SHARING_VIOLATION:
        str = L"in use by another program";
        break;
    case ERROR_SEM_TIMEOUT:
        str = L"timed out";
        break;
    case ERROR_DEVICE_NOT_CONNECTED:
        str = L"the unit is gone";
        break;
    default:
        // Any other code is shown by number, e.g. "system error 1167".
        str.Format(L"system error %lu", static_cast<unsigned long>(dwError));
    }
    return str;
}

// What the device's stored codes say of its last failed command, as
// " (...)" for a verdict; empty when it kept none. Fresh device objects
// only: the codes outlive later successes.
CString FailureDetail(I_LMUsbDevice* piDevice)
{
    void* pvView = nullptr;
    // Yields no detail when the mass-storage view cannot be obtained.
    if (piDevice->QueryInterface(LMIID_MASS_STORAGE_DEVICE, &pvView) != 0 || pvView == nullptr) return CString();
    auto* piView = static_cast<I_LMMassStorageDevice*>(pvView);
    CString strText = TavrelCommandFailureText(piView->GetLastSystemError(), piView->GetLastSenseCode());
    // Non-empty text is wrapped for appending to a verdict, e.g. " (request failed: access
    // denied)".
    return strText.IsEmpty() ? strText : CString(L" (") + strText + L")";
}

// Judges one opened unit whose ids match: identification, then challenge.
void JudgeOpenedUnit(I_LMUsbDevice* piDevice, tagLMUsbDeviceParam* psParam, CTavrelUnitReport& report)
{
    C_LMMassStorageDeviceAuthorize authorizer(psParam);
    BYTE abyInquiry[lmcam::kInquiryLength + 1] = {};
    uint32_t dwReceived = 0;
    // The reply must reach kIdOffset + 8 bytes so that the whole 8-byte id lies inside what the
    // unit returned. The buffer is zero-filled and one byte longer than requested.
    if (!authorizer.Inquiry(piDevice, abyInquiry, lmcam::kInquiryLength, &dwReceived) ||
        dwReceived < lmcam::kIdOffset + 8) {
        report.nVerdict = CTavrelUnitReport::NOT_IDENTIFIED;
        report.strVerdict = CString(L"not a camera: no identification in its INQUIRY data") + FailureDetail(piDevice);
        return;
    }
    const BYTE* pId = abyInquiry + lmcam::kIdOffset;
    bool bProduct = std::memcmp(pId, lmcam::kIdProduct, 8) == 0;
    bool bInternal = std::memcmp(pId, lmcam::kIdInternal, 8) == 0;
    if (!bProduct && !bInternal) {
        std::wstring text;
        // Bytes outside printable ASCII show as '.', so the verdict always quotes exactly 8
        // characters.
        for (int i = 0; i < 8; ++i) text += pId[i] >= 0x20 && pId[i] < 0x7F ? static_cast<wchar_t>(pId[i]) : L'.';
        report.nVerdict = CTavrelUnitReport::NOT_IDENTIFIED;
        report.strVerdict.Format(L"not a camera: INQUIRY bytes 36 to 43 read \"%s\"", text.c_str());
        return;
    }
    void* pvView = nullptr;
    // Short-circuit order: the challenge runs only after the mass-storage view is obtained.
    if (piDevice->QueryInterface(LMIID_MASS_STORAGE_DEVICE, &pvView) != 0 || pvView == nullptr ||
        !authorizer.RunChecksumChallenge(static_cast<I_LMMassStorageDevice*>(pvView))) {
        report.nVerdict = CTavrelUnitReport::FAILED_CHALLENGE;
        report.strVerdict = CString(L"not a camera: it failed the challenge") + FailureDetail(piDevice);
        return;
    }
    // An internal-mode unit that passes the challenge still gets a verdict of its own rather than
    // CAMERA.
    report.nVerdict = bProduct ? CTavrelUnitReport::CAMERA : CTavrelUnitReport::CAMERA_INTERNAL;
    report.strVerdict = bProduct ? L"camera, product mode" : L"camera in internal mode (DORV sets product-mode cameras only)";
}

}  // namespace

CString TavrelCommandFailureText(uint32_t dwError, uint32_t dwSense)
{
    CString str;
    // The sense value packs the sense key in bits 16 to 19, ASC in bits 8 to 15 and ASCQ in bits 0
    // to 7; e.g. 0x052400 gives "sense key 5, ASC 24, ASCQ 00". Sense takes precedence over the
    // system error, and both zero give empty text.
    if (dwSense != 0)
        str.Format(L"CHECK CONDITION, sense key %X, ASC %02X, ASCQ %02X", static_cast<unsigned>(dwSense >> 16 & 0x0F),
                   static_cast<unsigned>(dwSense >> 8 & 0xFF), static_cast<unsigned>(dwSense & 0xFF));
    else if (dwError != 0)
        str = CString(L"request failed: ") + SystemErrorText(dwError);
    return str;
}

BOOL DescribeMassStorageUnit(C_LMUsbDeviceInfo& info, CTavrelUnitReport& report)
{
    // Path, name and serial are filled before the id split, so a unit whose id cannot be split
    // still reports them.
    report.strPath = info.GetDevicePath();
    report.strName = Printable(sys::Hooks().UnitName(info.GetDevicePath()));
    report.strSerial = Printable(SerialFromPath(info.GetDevicePath()));
    const wchar_t* pszId = info.GetHardwareId();
    // On FALSE, vendor, product and revision stay empty.
    if (!C_LMMassStorageDeviceAuthorize::SplitHardwareId(pszId, report.tszIdVendor, report.tszIdProduct)) return FALSE;
    report.strVendor = IdFieldText(report.tszIdVendor);
    report.strProduct = IdFieldText(report.tszIdProduct);
    // The revision follows the two padded fields: "USBSTOR\\Disk" or
    // "USBSTOR\\CdRom", 8 + 16 characters, then up to 4.
    const wchar_t* pszClass = std::wcschr(pszId, L'\\') + 1;
    // For "USBSTOR\\Disk", pszClass follows the backslash: 8 characters of prefix plus 4 for
    // "Disk" (5 for "CdRom"), then 8 and 16, makes 36. The revision is the next four characters at
    // most, e.g. "1.00".
    const size_t nFields = static_cast<size_t>(pszClass - pszId) + (*pszClass == L'D' ? 4 : 5) + 8 + 16;
    std::wstring revision(pszId + nFields, std::min<size_t>(4, std::wcslen(pszId) - nFields));
    while (!revision.empty() && revision.back() == L'_') revision.pop_back();
    report.strRevision = IdFieldText(revision.c_str());
    return TRUE;
}

std::vector<CTavrelUnitReport> ProbeMassStorageUnits(LPCTSTR pszVendor, LPCTSTR pszProduct)
{
    std::vector<CTavrelUnitReport> reports;
    tagLMMassStorageParam sMassStorage{};
    sMassStorage.i32ParamValue = 1;
    // The ids take part only when both are non-empty. Otherwise bMatch stays false and every unit
    // is reported as OTHER_IDS without being opened.
    bool bIdsSet = pszVendor && *pszVendor && pszProduct && *pszProduct;
    if (bIdsSet) {
        sMassStorage.i32UseIds = 1;
        CopyFixedString(sMassStorage.tszVendorName, pszVendor, 32);
        CopyFixedString(sMassStorage.tszProductName, pszProduct, 32);
    }
    // sParam points at sMassStorage, and the enumerator and every authorizer below use it; both
    // live until this function returns.
    tagLMUsbDeviceParam sParam{LMUSB_PARAM_KIND_MASS_STORAGE, LMMS_AUTH_CHECKSUM, &sMassStorage};

    C_LMMassStorageDeviceEnumerator enumerator(&sParam);
    if (!enumerator.Begin()) return reports;
    // Each info object from Next is deleted here once its report is built.
    while (C_LMUsbDeviceInfo* pInfo = enumerator.Next()) {
        CTavrelUnitReport report;
        BOOL bFields = DescribeMassStorageUnit(*pInfo, report);
        // The authorization's rule: both fields present, blank matches '_'.
        bool bMatch = false;
        if (bIdsSet && bFields) {
            C_LMMassStorageDeviceAuthorize matcher(&sParam);
            bMatch = matcher.MatchVendorProduct(report.tszIdVendor, report.tszIdProduct);
        }
        if (!bMatch) {
            report.nVerdict = CTavrelUnitReport::OTHER_IDS;
            report.strVerdict = L"not a camera: other vendor or product";
        } else {
            C_LMMassStorageDevice* pDevice = new (std::nothrow) C_LMMassStorageDevice(*pInfo);
            // If allocation fails, the current info is freed and enumeration stops without a
            // report for that unit. The reports gathered so far are returned, after
            // enumerator.End().
            if (pDevice == nullptr) {
                delete pInfo;
                break;
            }
            // Cleared so that the code read after a failed Open belongs to that Open alone.
            sys::SetLastError(0);
            if (pDevice->Open() != LMUSB_OK) {
                DWORD dwError = sys::GetLastError();
                report.nVerdict = CTavrelUnitReport::NO_ACCESS;
                report.strVerdict = CString(L"no access: ") + SystemErrorText(dwError);
            } else {
                JudgeOpenedUnit(pDevice, &sParam, report);
                pDevice->Close();
            }
            // Released whether Open succeeded or not; Close runs first, only for an open device.
            pDevice->Release();
        }
        delete pInfo;
        // Every enumerated unit gets a report, matching or not.
        reports.push_back(report);
    }
    enumerator.End();
    return reports;
}

CString DescribeUnit(C_LMUsbDeviceInfo& info)
{
    CTavrelUnitReport r;
    // The split result is ignored: on failure, vendor and product show as empty quotes.
    DescribeMassStorageUnit(info, r);
    CString str;
    str.Format(L"vendor \"%s\", product \"%s\", %s at %s", static_cast<LPCTSTR>(r.strVendor),
               static_cast<LPCTSTR>(r.strProduct), static_cast<LPCTSTR>(TavrelSerialText(r.strSerial)),
               static_cast<LPCTSTR>(r.strName));
    return str;
}

CString TavrelSerialText(const CString& strSerial)
{
    // A serial that usbnames reports as generated is described rather than quoted.
    if (usbnames::GeneratedInstance(static_cast<LPCTSTR>(strSerial))) return CString(L"serial number shared or missing");
    CString str;
    str.Format(L"serial \"%s\"", static_cast<LPCTSTR>(strSerial));
    return str;
}
