// Message maps, windows, the modal dialog and its message pump.
#include <algorithm>
#include <vector>

#include "afxwin.h"
#include "fwsignal.h"
#include "fwuibackend.h"
#include "machinehooks.h"
#include "walltime.h"

// ---------------------------------------------------------------------------
// CCmdTarget

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The root map holds only a terminating entry (null thunk) and has no base map, so a search
    // that climbs this far ends here with no match.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, nullptr}};
    static const AFX_MSGMAP messageMap = {nullptr, &entries[0]};
    return &messageMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nID)
{
    // Walks the given map, then each base map in turn through pfnGetBaseMap, so an entry in a
    // derived map hides a matching one in its base. Returns null when no map in the chain has this
    // message and id.
    for (; pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        // Each entry list ends at the first entry whose thunk is null.
        for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->pfnThunk; ++pEntry)
            if (pEntry->nMessage == nMessage && pEntry->nID == nID) return pEntry;
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID)
{
    // Commands are matched on WM_COMMAND together with the control id.
    const AFX_MSGMAP_ENTRY* pEntry = FindEntry(GetMessageMap(), WM_COMMAND, nID);
    if (!pEntry) return FALSE;
    // The handler gets the id as wParam and 0 as lParam; its result is discarded.
    pEntry->pfnThunk(this, nID, 0);
    return TRUE;
}

// ---------------------------------------------------------------------------
// The window's link to its UI backend

namespace fw {

class DialogUiSink : public UiSink {
public:
    explicit DialogUiSink(CWnd& wnd) : m_wnd(wnd) {}
    // Each backend event becomes a message sent synchronously through WindowProc, so it reaches
    // the same map and handlers as the framework's own messages.
    void OnUiCommand(UINT nID) override { m_wnd.SendMessage(WM_COMMAND, nID, 0); }
    void OnUiPaint() override { m_wnd.SendMessage(WM_PAINT, 0, 0); }
    void OnUiDeviceChange(WPARAM nEventType, LPARAM lParam) override
    {
        m_wnd.SendMessage(WM_DEVICECHANGE, nEventType, lParam);
    }

private:
    CWnd& m_wnd;
};

RECT UiBackend::ClientRect() const
{
    RECT rc{0, 0, 0, 0};
    if (m_pTemplate) {
        // Template size in dialog units, converted with the standard base units. For example, cx
        // 200 gives (200*6+2)/4 = 300 pixels and cy 100 gives (100*13+4)/8 = 163. With no template
        // the rectangle stays empty.
        rc.right = DluToPixelsX(m_pTemplate->cx, kStdBaseUnitX);
        rc.bottom = DluToPixelsY(m_pTemplate->cy, kStdBaseUnitY);
    }
    return rc;
}

}  // namespace fw

// ---------------------------------------------------------------------------
// CWnd

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd()
    : m_hWnd(nullptr),
      m_pUi(nullptr),
      m_bVisible(FALSE),
      m_bShowCalled(FALSE),
      m_hIconBig(nullptr),
      m_hIconSmall(nullptr),
      m_nCurMsg(0),
      m_wCurParam(0),
      m_lCurParam(0)
{
}

// DestroyUi also drops every timer, so none can fire into a destroyed object.
CWnd::~CWnd() { DestroyUi(); }

// No queue: the handler runs before SendMessage returns.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Default() needs the message being handled, also when handlers nest.
    UINT nSavedMsg = m_nCurMsg;
    WPARAM wSaved = m_wCurParam;
    LPARAM lSaved = m_lCurParam;
    m_nCurMsg = message;
    m_wCurParam = wParam;
    m_lCurParam = lParam;
    LRESULT lResult = 0;
    // Messages that no map entry handles get the default result.
    if (!OnWndMsg(message, wParam, lParam, &lResult)) lResult = DefWindowProc(message, wParam, lParam);
    // Restoring the outer message lets Default() in an outer handler still see its own message
    // after a nested SendMessage returns.
    m_nCurMsg = nSavedMsg;
    m_wCurParam = wSaved;
    m_lCurParam = lSaved;
    return lResult;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_COMMAND) {
        *pResult = 0;
        // Commands go through the virtual OnCommand, so CDialog can forward unmatched ids. Only
        // the low word of wParam is the id, and the result is always 0.
        return OnCommand(LOWORD(wParam));
    }
    // Every other message is looked up with id 0.
    const AFX_MSGMAP_ENTRY* pEntry = FindEntry(GetMessageMap(), message, 0);
    if (!pEntry) return FALSE;
    *pResult = pEntry->pfnThunk(this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(UINT nID) { return OnCmdMsg(nID); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM, LPARAM)
{
    // The system's default accepts every device-change query.
    return message == WM_DEVICECHANGE ? TRUE : 0;
}

// Replays the message that WindowProc saved. Outside any WindowProc, it replays message 0 with
// zero parameters.
LRESULT CWnd::Default() { return DefWindowProc(m_nCurMsg, m_wCurParam, m_lCurParam); }

void CWnd::OnTimer(UINT_PTR) { Default(); }
// The base handler therefore answers TRUE to each device-change query.
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
void CWnd::OnPaint() { Default(); }

void CWnd::DoDataExchange(CDataExchange*) {}

namespace {

// From the wall time ullWall, the wait to the turn of the second nearest to
// one period on, but never to a turn already passed.
ULONGLONG AlignedDelay(ULONGLONG ullWall, UINT nElapse)
{
    ULONGLONG ullTarget = ullWall + nElapse;
    ULONGLONG ullRest = ullTarget % 1000;
    ULONGLONG ullTurn = ullRest < 500 ? ullTarget - ullRest : ullTarget + (1000 - ullRest);
    // A nearest turn that lies at or before now moves one second on. Example: wall 12400, period
    // 50 gives target 12450 and rest 450, so turn 12000. That is not after 12400, so the turn
    // becomes 13000 and the delay is 600 plus kAfterTurnMs. With wall 12300 and period 1000, the
    // turn is 13000 and the delay is 700 plus kAfterTurnMs.
    if (ullTurn <= ullWall) ullTurn += 1000;
    return ullTurn - ullWall + walltime::kAfterTurnMs;
}

}  // namespace

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, AFX_TIMERPROC lpfnTimer)
{
    // Without a window, nothing is stored and 0 is returned.
    if (!m_hWnd) return 0;
    nElapse = std::clamp(nElapse, static_cast<UINT>(USER_TIMER_MINIMUM), static_cast<UINT>(USER_TIMER_MAXIMUM));
    // Setting an existing id replaces that timer. The first tick is due one clamped period from
    // now on the tick clock.
    m_mapTimers[nIDEvent] = Timer{nElapse, sys::GetTickCount64() + nElapse, lpfnTimer};
    return nIDEvent;
}

BOOL CWnd::AlignTimerToSecond(UINT_PTR nIDEvent, UINT nLeadMs)
{
    auto it = m_mapTimers.find(nIDEvent);
    // Only an existing timer can be aligned, and only with a lead under 500 ms.
    if (it == m_mapTimers.end() || nLeadMs >= 500) return FALSE;
    it->second.bAligned = true;
    it->second.nLeadMs = nLeadMs;
    // A lead is a wall clock that runs that much ahead.
    it->second.ullDue = sys::GetTickCount64() + AlignedDelay(walltime::NowMs() + nLeadMs, it->second.nElapse);
    return TRUE;
}

BOOL CWnd::SetTimerLead(UINT_PTR nIDEvent, UINT nLeadMs)
{
    auto it = m_mapTimers.find(nIDEvent);
    // Only a timer already aligned can change its lead.
    if (it == m_mapTimers.end() || !it->second.bAligned || nLeadMs >= 500) return FALSE;
    Timer& t = it->second;
    const ULONGLONG ullNow = sys::GetTickCount64();
    // The due time moves by the change in lead, but never to before now. Example: due 10000 with
    // lead 100, changed to lead 150, becomes 9950.
    t.ullDue = std::max(ullNow, t.ullDue + t.nLeadMs - nLeadMs);
    t.nLeadMs = nLeadMs;
    return TRUE;
}

// TRUE only when the id was present.
BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return m_mapTimers.erase(nIDEvent) ? TRUE : FALSE; }

BOOL CWnd::ShowWindow(int nCmdShow)
{
    BOOL bWasVisible = m_bVisible;
    // Records that a show state was chosen, so DoModal does not override a choice made in
    // OnInitDialog.
    m_bShowCalled = TRUE;
    m_bVisible = nCmdShow != SW_HIDE;
    // The backend is told only when visibility actually changes; any value other than SW_HIDE
    // counts as shown.
    if (m_pUi && bWasVisible != m_bVisible) m_pUi->Show(m_bVisible != FALSE);
    return bWasVisible;
}

BOOL CWnd::IsWindowVisible() const { return m_bVisible; }
BOOL CWnd::IsIconic() const { return m_pUi && m_pUi->IsIconic() ? TRUE : FALSE; }

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    HICON& hSlot = bBigIcon ? m_hIconBig : m_hIconSmall;
    HICON hOld = hSlot;
    hSlot = hIcon;
    // The icon is stored even without a backend, so GetIcon still returns it.
    if (m_pUi) m_pUi->SetIcon(hIcon, bBigIcon != FALSE);
    return hOld;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const { return bBigIcon ? m_hIconBig : m_hIconSmall; }

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    // TRUE is returned whatever DoDataExchange did.
    return TRUE;
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    // A null pointer is ignored. Without a backend the rectangle is empty.
    if (lpRect) *lpRect = m_pUi ? m_pUi->ClientRect() : RECT{0, 0, 0, 0};
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString)
{
    std::wstring text = lpszString ? lpszString : L"";
    auto it = m_mapControlText.find(nID);
    // A null text counts as empty. Unchanged text is not sent to the backend again.
    if (it != m_mapControlText.end() && it->second == text) return;
    m_mapControlText[nID] = text;
    if (m_pUi) m_pUi->SetControlText(nID, text);
}

CString CWnd::GetDlgItemText(int nID) const
{
    auto it = m_mapControlText.find(nID);
    // An id never set yields an empty string.
    return it == m_mapControlText.end() ? CString() : CString(it->second);
}

bool CWnd::CreateUi(const fw::DialogTemplate& tmpl)
{
    // The sink must exist before any backend is tried, because Create receives it and keeps using
    // it.
    m_pSink = std::make_unique<fw::DialogUiSink>(*this);
    m_pUi = nullptr;
    // The current backend is tried first, then the fallback; the first whose Create succeeds is
    // used.
    for (fw::UiBackend* pUi : {fw::CurrentUi(), fw::FallbackUi()}) {
        if (pUi && pUi->Create(tmpl, *m_pSink)) {
            m_pUi = pUi;
            break;
        }
    }
    // On failure m_pUi stays null, and the window state is left untouched.
    if (!m_pUi) return false;
    // From here on, notices go to this dialog's backend.
    fw::SetWindowUi(m_pUi);
    // The handle is this object's address. A non-null handle is what SetTimer and FireDueTimers
    // test for a live window.
    m_hWnd = reinterpret_cast<HWND>(this);
    m_bVisible = FALSE;
    m_bShowCalled = FALSE;
    m_mapControlText.clear();
    // Each control's template text is recorded, so GetDlgItemText works, and is pushed to the
    // backend.
    for (int i = 0; i < tmpl.nControls; ++i) {
        const fw::ControlTemplate& ctl = tmpl.pControls[i];
        m_mapControlText[ctl.nID] = ctl.pszText ? ctl.pszText : L"";
        m_pUi->SetControlText(ctl.nID, m_mapControlText[ctl.nID]);
    }
    return true;
}

void CWnd::DestroyUi()
{
    m_mapTimers.clear();
    if (m_pUi) {
        // The notice target is cleared only if it is still this backend.
        if (fw::WindowUi() == m_pUi) fw::SetWindowUi(nullptr);
        m_pUi->Flush();
        m_pUi->Destroy();
        m_pUi = nullptr;
    }
    m_hWnd = nullptr;
    m_bVisible = FALSE;
}

void CWnd::FireDueTimers()
{
    // Ids are copied first because a handler may set or kill timers, which could invalidate an
    // iterator over the map.
    std::vector<UINT_PTR> ids;
    for (const auto& [id, timer] : m_mapTimers) ids.push_back(id);
    for (UINT_PTR id : ids) {
        auto it = m_mapTimers.find(id);
        // Skips a timer that an earlier handler killed.
        if (it == m_mapTimers.end()) continue;
        ULONGLONG ullNow = sys::GetTickCount64();
        Timer& t = it->second;
        if (t.ullDue > ullNow) continue;
        if (t.bAligned) {
            // The same lead is added here as when the timer was aligned.
            ULONGLONG ullWall = walltime::NowMs() + t.nLeadMs;
            ULONGLONG ullPhase = ullWall % 1000;
            // Woken before the turn (the clocks drift apart, or the wall
            // clock was set back): the tick waits for it.
            if (ullPhase >= 500) {
                t.ullDue = ullNow + walltime::DelayToNextTurn(ullWall);
                continue;
            }
            // Whole-second periods stay on the turn, with the delay recomputed from the wall clock
            // each time. Any other period drops alignment and runs as a plain timer from here on.
            if (t.nElapse % 1000 == 0) {
                t.ullDue = ullNow + AlignedDelay(ullWall, t.nElapse);
            } else {
                t.bAligned = false;
                t.ullDue = ullNow + t.nElapse;
            }
        } else {
            // One WM_TIMER however late; the next falls a whole period on.
            t.ullDue += t.nElapse;
            // Example: period 100, due 1000, now 1350 gives 1100, which is not after now, so the
            // next is due at 1450.
            if (t.ullDue <= ullNow) t.ullDue = ullNow + t.nElapse;
        }
        AFX_TIMERPROC pfn = t.pfn;
        // A timer procedure gets the tick count truncated to DWORD; otherwise WM_TIMER goes
        // through the message map.
        if (pfn)
            pfn(m_hWnd, WM_TIMER, id, static_cast<DWORD>(ullNow));
        else
            SendMessage(WM_TIMER, id, 0);
        // A handler that destroyed the window has cleared the timers, so the loop stops.
        if (!m_hWnd) return;
    }
}

DWORD CWnd::NextWaitMs() const
{
    ULONGLONG ullNow = sys::GetTickCount64();
    // A backend whose broadcasts wake the wait lets it last until the next
    // timer; otherwise the pump looks again after a short while.
    ULONGLONG ullWait = sys::Hooks().DeviceChangeDescriptor() >= 0 ? INFINITE : fw::kMaxWaitMs;
    for (const auto& [id, timer] : m_mapTimers)
        ullWait = std::min(ullWait, timer.ullDue > ullNow ? timer.ullDue - ullNow : 0);
    return static_cast<DWORD>(ullWait);
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    // When saving, the control's text is read into value; otherwise value is written to the
    // control.
    if (pDX->m_bSaveAndValidate)
        value = pDX->m_pDlgWnd->GetDlgItemText(nIDC);
    else
        pDX->m_pDlgWnd->SetDlgItemText(nIDC, value);
}

// ---------------------------------------------------------------------------
// Painting

BOOL CDC::DrawIcon(int x, int y, HICON hIcon)
{
    // Drawing needs a window with a live backend and a non-null icon.
    if (!m_pWnd || !m_pWnd->m_pUi || !hIcon) return FALSE;
    m_pWnd->m_pUi->DrawIcon(x, y, hIcon);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd)
{
    m_pWnd = pWnd;
    // The DC handle is the window's address, in the same way the window handle is.
    m_hDC = reinterpret_cast<HDC>(pWnd);
}

CPaintDC::~CPaintDC() = default;

// ---------------------------------------------------------------------------
// CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd), m_bEndDialog(FALSE), m_nModalResult(-1)
{
}

CDialog::~CDialog() = default;

BOOL CDialog::OnInitDialog()
{
    // Loads the controls from the members before the dialog is shown.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult)
{
    // Only records the result and sets the flag; the modal loop sees it at its next check.
    m_nModalResult = nResult;
    m_bEndDialog = TRUE;
}

BOOL CDialog::OnCommand(UINT nID)
{
    // Ids without a handler in the dialog's map chain go to the application's map.
    if (CWnd::OnCommand(nID)) return TRUE;
    // Commands the dialog does not handle go on to the application (Help).
    CWinApp* pApp = AfxGetApp();
    return pApp ? pApp->OnCmdMsg(nID) : FALSE;
}

INT_PTR CDialog::DoModal()
{
    // The profile override is applied before the template is looked up.
    if (CWinApp* pApp = AfxGetApp()) pApp->ApplyProfileOverride();
    const fw::DialogTemplate* pTemplate = fw::FindDialogTemplate(m_nIDHelp);
    // -1 when there is no template or no backend could create the window.
    if (!pTemplate || !CreateUi(*pTemplate)) return -1;
    m_bEndDialog = FALSE;
    m_nModalResult = -1;

    OnInitDialog();
    // Shown as the template asks unless the dialog chose for itself while
    // initializing (a hidden dialog must never flash up).
    if (!m_bEndDialog && !m_bShowCalled && (pTemplate->dwStyle & WS_VISIBLE)) ShowWindow(SW_SHOW);
    // A dialog ended during OnInitDialog never enters the loop, but keeps its result.
    if (!m_bEndDialog) RunModalLoop();

    // The UI is torn down on every path after creation; the result is whatever EndDialog set.
    DestroyUi();
    return m_nModalResult;
}

void CDialog::DeliverDeviceChanges()
{
    sys::DeviceChange change;
    // Stops as soon as a handler ends the dialog, leaving further changes unread.
    while (!m_bEndDialog && sys::Hooks().PollDeviceChange(change)) {
        // A change without data passes lParam 0 rather than a pointer.
        LPARAM lParam = change.dataSize ? reinterpret_cast<LPARAM>(change.data) : 0;
        SendMessage(WM_DEVICECHANGE, change.nEventType, lParam);
    }
}

void CDialog::RunModalLoop()
{
    while (!m_bEndDialog) {
        if (fw::TakeQuitRequest()) {
            // A quit request goes through the map as IDCANCEL, so an overriding OnCancel decides
            // whether the dialog ends.
            SendMessage(WM_COMMAND, IDCANCEL, 0);
            if (m_bEndDialog) break;
        }
        fw::RunUserSignalHook();
        DeliverDeviceChanges();
        if (m_bEndDialog) break;
        FireDueTimers();
        if (m_bEndDialog) break;
        // Flushing comes before the wait, so the backend is up to date while the loop sleeps.
        m_pUi->Flush();
        // The wait ends at the earliest timer, or sooner when the backend wakes it.
        m_pUi->Wait(NextWaitMs());
    }
}
