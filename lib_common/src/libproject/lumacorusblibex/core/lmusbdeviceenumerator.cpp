#include "core/lmusbdeviceenumerator.h"

#include <cstring>
#include <memory>
#include <vector>

#include "sys.h"

namespace {

// Sizes the system reports beyond these are not believed: a device path or a
// hardware-id list is a few hundred characters.
constexpr DWORD kMaxDetailBytes = 64 * 1024;
constexpr DWORD kMaxHardwareIdBytes = 64 * 1024;

// A run of failed positions this long ends the class, so a list that keeps
// failing cannot hold a refresh forever.
constexpr int kMaxFailedPositions = 64;

}  // namespace

C_LMUsbDeviceEnumerator::C_LMUsbDeviceEnumerator(tagLMUsbDeviceParam* psParam)
    : m_psParam(psParam), m_guidClass(), m_hDevInfo(INVALID_HANDLE_VALUE), m_nClassIndex(0), m_nMemberIndex(0)
{
}

C_LMUsbDeviceEnumerator::~C_LMUsbDeviceEnumerator()
{
    C_LMUsbDeviceEnumerator::End();
}

BOOL C_LMUsbDeviceEnumerator::BeginClass(int nClassIndex)
{
    if (!GetClassGuid(nClassIndex, &m_guidClass)) return FALSE;
    End();
    m_hDevInfo = sys::SetupDiGetClassDevsW(&m_guidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (m_hDevInfo == INVALID_HANDLE_VALUE) return FALSE;
    m_nMemberIndex = 0;
    return TRUE;
}

BOOL C_LMUsbDeviceEnumerator::Begin()
{
    End();
    m_nClassIndex = 0;
    return BeginClass(0);
}

BOOL C_LMUsbDeviceEnumerator::End()
{
    if (m_hDevInfo != INVALID_HANDLE_VALUE) {
        sys::SetupDiDestroyDeviceInfoList(m_hDevInfo);
        m_hDevInfo = INVALID_HANDLE_VALUE;
    }
    return TRUE;
}

C_LMUsbDeviceInfo* C_LMUsbDeviceEnumerator::Next()
{
    int nFailedPositions = 0;
    // No open list: before Begin, or the walk is over.
    while (m_hDevInfo != INVALID_HANDLE_VALUE) {
        SP_DEVICE_INTERFACE_DATA sInterfaceData;
        std::memset(&sInterfaceData, 0, sizeof(sInterfaceData));
        sInterfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
        if (!sys::SetupDiEnumDeviceInterfaces(m_hDevInfo, nullptr, &m_guidClass, static_cast<DWORD>(m_nMemberIndex),
                                              &sInterfaceData)) {
            if (sys::GetLastError() == ERROR_NO_MORE_ITEMS || ++nFailedPositions >= kMaxFailedPositions) {
                nFailedPositions = 0;
                if (!BeginClass(++m_nClassIndex)) {
                    End();
                    return nullptr;
                }
            } else {
                ++m_nMemberIndex;
            }
            continue;
        }
        nFailedPositions = 0;

        C_LMUsbDeviceInfo* pInfo = ReadInterface(&sInterfaceData);
        ++m_nMemberIndex;
        if (pInfo != nullptr) return pInfo;
    }
    return nullptr;
}

C_LMUsbDeviceInfo* C_LMUsbDeviceEnumerator::ReadInterface(PSP_DEVICE_INTERFACE_DATA psInterfaceData)
{
    DWORD dwDetailSize = 0;
    sys::SetupDiGetDeviceInterfaceDetailW(m_hDevInfo, psInterfaceData, nullptr, 0, &dwDetailSize, nullptr);
    // The buffer must hold at least the fixed part the system writes cbSize into.
    if (dwDetailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || dwDetailSize > kMaxDetailBytes) return nullptr;

    // Zeroed, with one spare character, so the path is terminated even when
    // the system fills the whole buffer.
    size_t nDetailWords = (dwDetailSize + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1;
    std::vector<wchar_t> vDetail(nDetailWords, 0);
    auto* psDetail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(vDetail.data());
    psDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);

    SP_DEVINFO_DATA sDevInfoData;
    std::memset(&sDevInfoData, 0, sizeof(sDevInfoData));
    sDevInfoData.cbSize = sizeof(SP_DEVINFO_DATA);
    if (!sys::SetupDiGetDeviceInterfaceDetailW(m_hDevInfo, psInterfaceData, psDetail, dwDetailSize, nullptr,
                                               &sDevInfoData))
        return nullptr;

    std::vector<wchar_t> vHardwareId;
    const wchar_t* pszHardwareId = nullptr;
    DWORD dwHardwareIdSize = 0;
    sys::SetupDiGetDeviceRegistryPropertyW(m_hDevInfo, &sDevInfoData, SPDRP_HARDWAREID, nullptr, nullptr, 0,
                                           &dwHardwareIdSize);
    if (dwHardwareIdSize != 0 && dwHardwareIdSize <= kMaxHardwareIdBytes) {
        // Two spare terminators: the list ends properly even when the system
        // did not terminate it within the size it reported.
        vHardwareId.assign((dwHardwareIdSize + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 2, 0);
        if (sys::SetupDiGetDeviceRegistryPropertyW(m_hDevInfo, &sDevInfoData, SPDRP_HARDWAREID, nullptr,
                                                   reinterpret_cast<PBYTE>(vHardwareId.data()), dwHardwareIdSize,
                                                   nullptr))
            pszHardwareId = vHardwareId.data();
    }

    return CreateDeviceInfo(psDetail, pszHardwareId);
}
