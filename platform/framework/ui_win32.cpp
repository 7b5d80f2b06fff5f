// The Windows window: a modeless dialog made from the compiled resource
// template, driven by the framework's pump. Windows builds only.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fwnotice.h"
#include "fwstartup.h"
#include "ui_win32.h"

namespace fw {

namespace {

// The window's own scale on a per-monitor aware system (Windows 10 1607 on);
// elsewhere the system's, which is then the window's too.
int MetricForWindow(HWND hWnd, int nIndex)
{
    using DpiForWindowFn = UINT(WINAPI*)(HWND);
    using MetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const HMODULE s_hUser = GetModuleHandleW(L"user32.dll");
    static const DpiForWindowFn s_pfnDpi =
        reinterpret_cast<DpiForWindowFn>(reinterpret_cast<void*>(GetProcAddress(s_hUser, "GetDpiForWindow")));
    static const MetricsForDpiFn s_pfnMetrics = reinterpret_cast<MetricsForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(s_hUser, "GetSystemMetricsForDpi")));
    const UINT nDpi = s_pfnDpi && s_pfnMetrics && hWnd ? s_pfnDpi(hWnd) : 0;
    return nDpi ? s_pfnMetrics(nIndex, nDpi) : GetSystemMetrics(nIndex);
}

// Posted after the dialog manager has rescaled the dialog for a new scale.
constexpr UINT kRelayoutMessage = WM_APP + 1;

class Win32Ui : public UiBackend {
public:
    ~Win32Ui() override { Destroy(); }

    const char* Name() const override { return "win32"; }

    bool Create(const DialogTemplate& tmpl, UiSink& sink) override
    {
        m_pTemplate = &tmpl;
        m_pSink = &sink;
        HINSTANCE hInst = GetModuleHandleW(nullptr);
        HRSRC hRes = FindResourceW(hInst, MAKEINTRESOURCEW(tmpl.nID), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
        HGLOBAL hData = hRes ? LoadResource(hInst, hRes) : nullptr;
        const BYTE* pData = hData ? static_cast<const BYTE*>(LockResource(hData)) : nullptr;
        DWORD nSize = hRes ? SizeofResource(hInst, hRes) : 0;
        // An extended template: version 1, signature 0xFFFF, style at byte 12.
        if (!pData || nSize < 16 || pData[0] != 1 || pData[1] != 0 || pData[2] != 0xFF || pData[3] != 0xFF)
            return false;
        std::vector<BYTE> copy(pData, pData + nSize);
        // Created hidden: the framework shows it once the dialog has decided.
        DWORD dwStyle;
        std::memcpy(&dwStyle, &copy[12], sizeof(dwStyle));
        dwStyle &= ~static_cast<DWORD>(WS_VISIBLE);
        std::memcpy(&copy[12], &dwStyle, sizeof(dwStyle));
        m_hDlg = CreateDialogIndirectParamW(hInst, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()), nullptr, DlgProc,
                                            reinterpret_cast<LPARAM>(this));
        return m_hDlg != nullptr;
    }

    void Destroy() override
    {
        if (m_hDlg) {
            DestroyWindow(m_hDlg);
            m_hDlg = nullptr;
        }
        m_hNotice = nullptr;
        m_notices.clear();
        for (HICON& h : m_hIcons) {
            if (h) DestroyIcon(h);
            h = nullptr;
        }
        m_pSink = nullptr;
    }

    void SetControlText(int nID, const std::wstring& text) override
    {
        if (m_hDlg) SetDlgItemTextW(m_hDlg, nID, text.c_str());
    }

    void Show(bool bShow) override
    {
        if (m_hDlg) ShowWindow(m_hDlg, bShow ? SW_SHOW : SW_HIDE);
    }

    void SetIcon(HICON hIcon, bool bBig) override
    {
        const IconResource* pIcon = IconFromHandle(hIcon);
        if (!m_hDlg || !pIcon) return;
        m_nIconIds[bBig ? 1 : 0] = pIcon->nID;
        LoadIconForScale(bBig);
    }

    // The icon's image drawn for the window's present scale.
    void LoadIconForScale(bool bBig)
    {
        const UINT nID = m_nIconIds[bBig ? 1 : 0];
        if (!m_hDlg || !nID) return;
        int nSize = MetricForWindow(m_hDlg, bBig ? SM_CXICON : SM_CXSMICON);
        HICON hLoaded = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(nID), IMAGE_ICON, nSize, nSize, 0));
        if (!hLoaded) return;
        HICON& hSlot = m_hIcons[bBig ? 1 : 0];
        SendMessageW(m_hDlg, WM_SETICON, bBig ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hLoaded));
        if (hSlot) DestroyIcon(hSlot);
        hSlot = hLoaded;
    }

    // A static text below the template's labels, as wide as they are; the
    // dialog grows to hold it. A message box would block the pump, and the
    // labels keep their texts.
    void ShowNotice(const std::wstring& text) override
    {
        if (!m_hDlg || !IsWindowVisible(m_hDlg)) {
            WriteNoticeToStandardError(text);
            return;
        }
        if (!m_notices.empty()) m_notices += L"\r\n";
        m_notices += text;
        if (!m_hNotice) {
            m_hNotice = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                                        m_hDlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNoticeControlId)),
                                        GetModuleHandleW(nullptr), nullptr);
            if (!m_hNotice) {
                WriteNoticeToStandardError(text);
                return;
            }
        }
        SetWindowTextW(m_hNotice, m_notices.c_str());
        LayOutNotice();
    }

    // Everything in dialog units, mapped at the present scale, so that the
    // layout is the same after the window moves to a monitor of another scale.
    void LayOutNotice()
    {
        if (!m_hDlg || !m_hNotice) return;
        HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(m_hDlg, WM_GETFONT, 0, 0));
        SendMessageW(m_hNotice, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
        // The column of the template's last control (left, width), the
        // margin above it and the template's height, in dialog units.
        RECT rcLayout{7, 7, m_pTemplate->cx - 14, m_pTemplate->cy};
        if (m_pTemplate->nControls > 0) {
            const ControlTemplate& last = m_pTemplate->pControls[m_pTemplate->nControls - 1];
            rcLayout.left = last.x;
            rcLayout.right = last.cx;
        }
        MapDialogRect(m_hDlg, &rcLayout);
        // The wrapped height of the text in the dialog's font.
        const int cx = rcLayout.right;
        RECT rcText{0, 0, cx, 0};
        HDC hDC = GetDC(m_hNotice);
        HGDIOBJ hOld = SelectObject(hDC, hFont);
        DrawTextW(hDC, m_notices.c_str(), -1, &rcText, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(hDC, hOld);
        ReleaseDC(m_hNotice, hDC);
        SetWindowPos(m_hNotice, nullptr, rcLayout.left, rcLayout.bottom, cx, rcText.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
        const int cyWanted = rcLayout.bottom + rcText.bottom + rcLayout.top;
        RECT rcClient{}, rcWindow{};
        GetClientRect(m_hDlg, &rcClient);
        GetWindowRect(m_hDlg, &rcWindow);
        SetWindowPos(m_hDlg, nullptr, 0, 0, rcWindow.right - rcWindow.left,
                     rcWindow.bottom - rcWindow.top + (cyWanted - rcClient.bottom), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    bool IsIconic() const override { return m_hDlg && ::IsIconic(m_hDlg); }

    RECT ClientRect() const override
    {
        RECT rc{0, 0, 0, 0};
        if (m_hDlg) GetClientRect(m_hDlg, &rc);
        return rc;
    }

    void Wait(DWORD nMs) override
    {
        if (!m_hDlg) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, nMs, QS_ALLINPUT);
        MSG msg;
        while (m_hDlg && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_KEYDOWN && msg.hwnd && (msg.hwnd == m_hDlg || IsChild(m_hDlg, msg.hwnd)) &&
                msg.wParam != VK_ESCAPE && msg.wParam != VK_RETURN) {
                // The demo key and the like; Escape and Enter are the dialog manager's.
                wchar_t ch = static_cast<wchar_t>(MapVirtualKeyW(static_cast<UINT>(msg.wParam), MAPVK_VK_TO_CHAR));
                if (ch) CallKeyHook(static_cast<int>(ch >= L'A' && ch <= L'Z' ? ch - L'A' + L'a' : ch));
            }
            if (!IsDialogMessageW(m_hDlg, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

    HWND Handle() const { return m_hDlg; }

private:
    static INT_PTR CALLBACK DlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (uMsg == WM_INITDIALOG) {
            SetWindowLongPtrW(hDlg, GWLP_USERDATA, lParam);
            return TRUE;
        }
        auto* self = reinterpret_cast<Win32Ui*>(GetWindowLongPtrW(hDlg, GWLP_USERDATA));
        if (!self || !self->m_pSink) return FALSE;
        switch (uMsg) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                self->m_pSink->OnUiCommand(LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            self->m_pSink->OnUiCommand(IDCANCEL);
            return TRUE;
        case WM_DPICHANGED:
            // The dialog manager rescales the template's controls and the
            // font (per-monitor v2) once this returns; the icons and the
            // notice follow after it.
            PostMessageW(hDlg, kRelayoutMessage, 0, 0);
            return FALSE;
        case kRelayoutMessage:
            self->LoadIconForScale(false);
            self->LoadIconForScale(true);
            self->LayOutNotice();
            return TRUE;
        case WM_DEVICECHANGE:
            // Volume arrivals and removals are broadcast to every top-level
            // window, hidden ones too; the backend queues none on Windows.
            self->m_pSink->OnUiDeviceChange(wParam, lParam);
            SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, TRUE);
            return TRUE;
        default:
            return FALSE;
        }
    }

    HWND m_hDlg = nullptr;
    HWND m_hNotice = nullptr;
    std::wstring m_notices;  // one notice a line
    UiSink* m_pSink = nullptr;
    HICON m_hIcons[2] = {nullptr, nullptr};  // small, big
    UINT m_nIconIds[2] = {0, 0};
};

}  // namespace

std::unique_ptr<UiBackend> MakeWin32Ui() { return std::make_unique<Win32Ui>(); }

HWND Win32UiWindow(const UiBackend& ui)
{
    const Win32Ui* p = dynamic_cast<const Win32Ui*>(&ui);
    return p ? p->Handle() : nullptr;
}

}  // namespace fw
