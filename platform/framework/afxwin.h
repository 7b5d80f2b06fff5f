// The subset of the Windows application framework that the application uses:
// CWinApp, CDialog/CWnd with message maps, timers, data exchange and icons,
// CString, CPaintDC and the trace output. Windows are drawn by one of the
// interchangeable UI backends of fwuibackend.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <string>

#include "sys.h"

#if !defined(_WIN32)
typedef wchar_t TCHAR;
typedef const wchar_t* LPCTSTR;
typedef wchar_t* LPTSTR;
inline wchar_t* _wcsdup(const wchar_t* psz) { return ::wcsdup(psz); }
#endif
#ifndef _T
#define _T(x) L##x
#endif

#define afx_msg
#define AFXAPI

// Framework command ids.
#define ID_HELP 0xE146
#ifndef USER_TIMER_MINIMUM
#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF
#endif
#ifndef WS_VISIBLE
#define WS_VISIBLE 0x10000000u
#endif
#ifndef LOWORD
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xFFFF))
#endif

namespace fw {
class UiBackend;
struct DialogTemplate;
class DialogUiSink;
}  // namespace fw

// ---------------------------------------------------------------------------
// Text

class CString {
public:
    CString() = default;
    CString(const wchar_t* psz) : m_str(psz ? psz : L"") {}
    CString(const std::wstring& s) : m_str(s) {}

    CString& operator=(const wchar_t* psz)
    {
        m_str = psz ? psz : L"";
        return *this;
    }
    CString& operator+=(const wchar_t* psz)
    {
        if (psz) m_str += psz;
        return *this;
    }
    CString& operator+=(wchar_t ch)
    {
        m_str += ch;
        return *this;
    }
    operator const wchar_t*() const { return m_str.c_str(); }
    bool operator==(const CString& other) const { return m_str == other.m_str; }
    bool operator==(const wchar_t* psz) const { return m_str == (psz ? psz : L""); }

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    wchar_t GetAt(int nIndex) const { return m_str.at(static_cast<size_t>(nIndex)); }
    int Find(wchar_t ch) const;
    int ReverseFind(wchar_t ch) const;
    CString Left(int nCount) const;
    CString Mid(int nFirst) const;

    // Windows wide printf semantics: %s and %c take wide arguments.
    void Format(const wchar_t* pszFormat, ...);
    void FormatV(const wchar_t* pszFormat, va_list args);

    const std::wstring& str() const { return m_str; }

private:
    std::wstring m_str;
};

inline CString operator+(const CString& a, const wchar_t* b)
{
    CString s(a);
    s += b;
    return s;
}

// Diagnostic trace to the debugger output (sys::OutputDebugStringW).
void AfxTrace(const wchar_t* pszFormat, ...);
#define TRACE AfxTrace

// ---------------------------------------------------------------------------
// Geometry and painting

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
};

class CWnd;

class CDC {
public:
    CDC() = default;
    virtual ~CDC() = default;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);

protected:
    HDC m_hDC = nullptr;
    CWnd* m_pWnd = nullptr;
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
};

// ---------------------------------------------------------------------------
// Message maps

class CCmdTarget;
typedef LRESULT (*AFX_PMSGTHUNK)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nID;  // command id for WM_COMMAND entries, 0 otherwise
    AFX_PMSGTHUNK pfnThunk;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                            \
protected:                                               \
    static const AFX_MSGMAP* GetThisMessageMap();        \
    const AFX_MSGMAP* GetMessageMap() const override;

// Each entry is a small thunk that casts the target back to the class whose
// map holds it, so handlers keep their natural signatures.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                              \
    {                                                                            \
        using ThisClass [[maybe_unused]] = theClass;                             \
        using TheBaseClass = baseClass;                                          \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                          \
    {0, 0, nullptr}                                                                \
    }                                                                              \
    ;                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                            \
    }

#define ON_WM_TIMER()                                                                   \
    {WM_TIMER, 0, [](CCmdTarget* p, WPARAM w, LPARAM) -> LRESULT {                      \
         static_cast<ThisClass*>(p)->OnTimer(static_cast<UINT_PTR>(w));                 \
         return 0;                                                                      \
     }},
#define ON_WM_PAINT()                                                                   \
    {WM_PAINT, 0, [](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT {                        \
         static_cast<ThisClass*>(p)->OnPaint();                                         \
         return 0;                                                                      \
     }},
#define ON_WM_QUERYDRAGICON()                                                           \
    {WM_QUERYDRAGICON, 0, [](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT {                \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(p)->OnQueryDragIcon()); \
     }},
#define ON_WM_DEVICECHANGE()                                                            \
    {WM_DEVICECHANGE, 0, [](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT {             \
         return static_cast<ThisClass*>(p)->OnDeviceChange(static_cast<UINT>(w),        \
                                                           static_cast<DWORD_PTR>(l));  \
     }},
#define ON_COMMAND(id, memberFxn)                                                       \
    {WM_COMMAND, static_cast<UINT>(id), [](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT {  \
         (static_cast<ThisClass*>(p)->*(memberFxn))();                                  \
         return 0;                                                                      \
     }},

class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
public:
    // Runs the WM_COMMAND handler for nID from this object's map chain; TRUE
    // when one was found.
    virtual BOOL OnCmdMsg(UINT nID);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nID);
};

// ---------------------------------------------------------------------------
// Windows and dialogs

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

typedef void(CALLBACK* AFX_TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;

    // Non-null while the window exists.
    HWND m_hWnd;
    HWND GetSafeHwnd() const { return m_hWnd; }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default();

    // Windows semantics: a period below 10 ms runs at 10 ms, one above
    // 0x7FFFFFFF at that maximum; the same id replaces the running timer.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, AFX_TIMERPROC lpfnTimer);
    BOOL KillTimer(UINT_PTR nIDEvent);
    // Not in Windows: the running timer's ticks fall just after the turn of
    // the wall clock's second, re-armed against that clock. A period of whole
    // seconds stays aligned on every tick; any other period aligns its first
    // tick and runs on from there. FALSE when no such timer runs. With
    // nLeadMs (below 500), the ticks fall that long before the turn instead.
    BOOL AlignTimerToSecond(UINT_PTR nIDEvent, UINT nLeadMs = 0);
    // The lead of a running aligned timer from its next tick on, that tick
    // moved by the difference (re-aligning late in a second could skip a turn).
    BOOL SetTimerLead(UINT_PTR nIDEvent, UINT nLeadMs);
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void GetClientRect(LPRECT lpRect) const;
    void SetDlgItemText(int nID, LPCTSTR lpszString);
    CString GetDlgItemText(int nID) const;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(UINT nID);

    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
    afx_msg void OnPaint();

    DECLARE_MESSAGE_MAP()

protected:
    friend class CDC;
    friend class fw::DialogUiSink;

    struct Timer {
        UINT nElapse;
        ULONGLONG ullDue;
        AFX_TIMERPROC pfn;
        bool bAligned = false;  // this due time is meant to fall at a turn of the second
        UINT nLeadMs = 0;       // an aligned tick falls this long before the turn
    };
    bool CreateUi(const fw::DialogTemplate& tmpl);
    void DestroyUi();
    void FireDueTimers();
    DWORD NextWaitMs() const;

    fw::UiBackend* m_pUi;
    std::unique_ptr<fw::DialogUiSink> m_pSink;
    std::map<UINT_PTR, Timer> m_mapTimers;
    std::map<int, std::wstring> m_mapControlText;
    BOOL m_bVisible;
    BOOL m_bShowCalled;
    HICON m_hIconBig;
    HICON m_hIconSmall;
    CRect m_rectClient;
    UINT m_nCurMsg;
    WPARAM m_wCurParam;
    LPARAM m_lCurParam;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    void EndDialog(int nResult);
    virtual BOOL OnInitDialog();

protected:
    virtual void OnOK();
    virtual void OnCancel();
    BOOL OnCommand(UINT nID) override;

    DECLARE_MESSAGE_MAP()

private:
    void RunModalLoop();
    void DeliverDeviceChanges();

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;
    BOOL m_bEndDialog;
    int m_nModalResult;
};

// ---------------------------------------------------------------------------
// Application

class CWinThread : public CCmdTarget {
public:
    CWinThread() : m_pMainWnd(nullptr) {}
    CWnd* m_pMainWnd;
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    // No message loop of its own: every program here runs inside a modal dialog.
    virtual int Run() { return ExitInstance(); }
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    LPCTSTR m_pszAppName;
    LPCTSTR m_pszExeName;
    LPCTSTR m_pszHelpFilePath;
    LPCTSTR m_pszProfileName;  // heap copy, freed with free()
    LPCTSTR m_pszRegistryKey;

    BOOL InitInstance() override;
    UINT GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault);
    CString GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault = nullptr);
    HICON LoadIcon(UINT nIDResource) const;

    afx_msg void OnHelp();

    // Framework start-up: names from the executable's path, the help-file
    // path and the default profile name ("<app>.INI").
    void SetCurrentHandles();
    // Puts the start-up's --config file in place of the profile name; see
    // fw::SetProfileOverride.
    void ApplyProfileOverride();

    DECLARE_MESSAGE_MAP()

private:
    static void Replace(LPCTSTR& pszField, const wchar_t* pszValue);
};

CWinApp* AFXAPI AfxGetApp();
void AFXAPI AfxEnableControlContainer();
// The framework's entry once the backend and the UI are chosen: start-up
// handles, InitInstance, then Run or ExitInstance. Returns the exit status.
int AFXAPI AfxWinMain();
