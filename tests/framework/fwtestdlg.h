// A small dialog for the framework's tests: two labels, a timer log and a
// device-change log.
#pragma once

#include <functional>
#include <vector>

#include "afxwin.h"
#include "fwresources.h"

namespace fwtest {

inline constexpr UINT kTemplateId = 500;
inline constexpr int kLabelA = 10;
inline constexpr int kLabelB = 11;

const fw::DialogTemplate& TestTemplate();

struct DeviceEvent {
    UINT nEventType;
    bool bHasData;
    DWORD dwDeviceType;  // from the record's header, when there is one
    DWORD dwUnitMask;    // volume records only
    ULONGLONG ullTick;   // when it arrived
};

class CTestDlg : public CDialog {
public:
    CTestDlg() : CDialog(kTemplateId) {}

    UINT m_nElapse = 1000;
    uint64_t m_nBlockFirstTickMs = 0;  // the first tick takes this long
    std::function<void(uint64_t)> m_advance;
    std::function<void(CTestDlg&)> m_onTick;
    bool m_bHideAtInit = false;
    bool m_bAlign = false;                 // AlignTimerToSecond after SetTimer
    UINT m_nLeadMs = 0;                    // with this lead
    std::vector<SYSTEMTIME> m_localTimes;  // the local time at each tick
    CString m_strA, m_strB;
    std::vector<std::pair<UINT_PTR, ULONGLONG>> m_ticks;  // id, tick count
    std::vector<DeviceEvent> m_devices;
    BOOL m_bDeviceResult = FALSE;
    bool m_bOkRan = false;

    using CDialog::EndDialog;
    using CWnd::UpdateData;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, kLabelA, m_strA);
        DDX_Text(pDX, kLabelB, m_strB);
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetTimer(1, m_nElapse, nullptr);
        if (m_bAlign) AlignTimerToSecond(1, m_nLeadMs);
        if (m_bHideAtInit) ShowWindow(SW_HIDE);
        return TRUE;
    }
    void OnOK() override
    {
        m_bOkRan = true;
        CDialog::OnOK();
    }
    afx_msg void OnTimer(UINT_PTR nIDEvent)
    {
        m_ticks.emplace_back(nIDEvent, sys::GetTickCount64());
        SYSTEMTIME st{};
        sys::GetLocalTime(&st);
        m_localTimes.push_back(st);
        if (m_ticks.size() == 1 && m_nBlockFirstTickMs) m_advance(m_nBlockFirstTickMs);
        if (m_onTick) m_onTick(*this);
        CDialog::OnTimer(nIDEvent);
    }
    afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData)
    {
        m_bDeviceResult = CWnd::OnDeviceChange(nEventType, dwData);
        DeviceEvent e{nEventType, dwData != 0, 0, 0, sys::GetTickCount64()};
        if (dwData) {
            auto* pHdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
            e.dwDeviceType = pHdr->dbch_devicetype;
            if (pHdr->dbch_devicetype == DBT_DEVTYP_VOLUME)
                e.dwUnitMask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(dwData)->dbcv_unitmask;
        }
        m_devices.push_back(e);
        return m_bDeviceResult;
    }

    DECLARE_MESSAGE_MAP()
};

}  // namespace fwtest
