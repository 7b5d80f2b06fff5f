// The framework's seam to the screen: dialog templates and icons as data, the
// UI backend interface (scripted, console, gtk) and the process-wide
// start-up settings (profile override, key hook, signals).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "notice.h"
#include "windefs.h"

namespace fw {

// ---------------------------------------------------------------------------
// Resources

struct ControlTemplate {
    int nID;
    const wchar_t* pszClass;  // L"STATIC"
    const wchar_t* pszText;
    DWORD dwStyle;
    DWORD dwExStyle;
    short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    UINT nID;
    const wchar_t* pszCaption;
    DWORD dwStyle;
    DWORD dwExStyle;
    short x, y, cx, cy;  // dialog units
    const wchar_t* pszFont;
    WORD wPointSize;
    const ControlTemplate* pControls;
    int nControls;
};

struct IconImage {
    int cx = 0, cy = 0;
    std::vector<uint32_t> argb;  // row-major, top row first, 0xAARRGGBB
};

struct IconResource {
    UINT nID;
    std::vector<IconImage> (*pfnImages)();  // drawn on demand
};

// The application registers its resources from static objects.
void RegisterDialogTemplate(const DialogTemplate* pTemplate);
const DialogTemplate* FindDialogTemplate(UINT nID);
void RegisterIcon(const IconResource* pIcon);
const IconResource* FindIcon(UINT nID);
// The icon record behind an HICON from CWinApp::LoadIcon, or null.
const IconResource* IconFromHandle(HICON hIcon);

struct ResourceRegistrar {
    explicit ResourceRegistrar(const DialogTemplate* pTemplate) { RegisterDialogTemplate(pTemplate); }
    explicit ResourceRegistrar(const IconResource* pIcon) { RegisterIcon(pIcon); }
};

// Dialog units to pixels with the given base units (Windows' rule).
inline int DluToPixelsX(int nDlu, int nBaseX) { return (nDlu * nBaseX + 2) / 4; }
inline int DluToPixelsY(int nDlu, int nBaseY) { return (nDlu * nBaseY + 4) / 8; }
// The standard base units of an 8-point dialog font at 96 dots per inch.
inline constexpr int kStdBaseUnitX = 6;
inline constexpr int kStdBaseUnitY = 13;

// ---------------------------------------------------------------------------
// UI backends

// What a backend reports back to the window it shows.
class UiSink {
public:
    virtual ~UiSink() = default;
    virtual void OnUiCommand(UINT nID) = 0;  // IDOK, IDCANCEL
    virtual void OnUiPaint() = 0;
    // A WM_DEVICECHANGE the window got from the system itself; `lParam`
    // points to the broadcast record, valid only during the call.
    virtual void OnUiDeviceChange(WPARAM nEventType, LPARAM lParam) = 0;
};

class UiBackend {
public:
    virtual ~UiBackend() = default;
    virtual const char* Name() const = 0;

    // Builds the window, hidden; false when it cannot be shown at all.
    virtual bool Create(const DialogTemplate& tmpl, UiSink& sink) = 0;
    virtual void Destroy() = 0;
    virtual void SetControlText(int nID, const std::wstring& text) = 0;
    virtual void Show(bool bShow) = 0;
    virtual void SetIcon(HICON, bool /*bBig*/) {}
    virtual bool IsIconic() const { return false; }
    // Client area in pixels.
    virtual RECT ClientRect() const;
    virtual void DrawIcon(int /*x*/, int /*y*/, HICON) {}
    // End of one pass of the message pump.
    virtual void Flush() {}
    // Waits for input at most nMs milliseconds (INFINITE: no limit) and
    // hands it to the sink; a readable WakeDescriptors() entry also ends it.
    virtual void Wait(DWORD nMs) = 0;
    // A notice for the user (see ShowNotice). The default, and any window
    // that is hidden, writes it to standard error.
    virtual void ShowNotice(const std::wstring& text);

protected:
    const DialogTemplate* m_pTemplate = nullptr;
};

// The backend that CDialog::DoModal uses (not owned).
void SetUi(UiBackend* pUi);
UiBackend* CurrentUi();

// No window: the labels on a terminal (see ui_console.cpp).
std::unique_ptr<UiBackend> MakeConsoleUi();
// A GTK 3 window from the window module; null when this build has none, the
// module cannot be loaded (`pError` then says why) or no display opens.
std::unique_ptr<UiBackend> MakeGtkUi(std::string* pError = nullptr);
#if defined(_WIN32)
// The dialog from the executable's compiled resource template.
std::unique_ptr<UiBackend> MakeWin32Ui();
// Its window while it exists (tests).
HWND Win32UiWindow(const UiBackend& ui);
// The static text that notices go to, made with the first notice.
inline constexpr int kNoticeControlId = 1002;
#endif
// The backend that holds the window now, while a dialog runs (not owned).
void SetWindowUi(UiBackend* pUi);
UiBackend* WindowUi();

// Used when the chosen backend cannot make its window (not owned).
void SetFallbackUi(UiBackend* pUi);
UiBackend* FallbackUi();

// ---------------------------------------------------------------------------
// Process-wide start-up settings

// --config: when set, DoModal replaces the application's profile name with
// this path (right after InitInstance has computed its own).
void SetProfileOverride(const std::wstring& path);
const std::wstring& ProfileOverride();

// Keys that no backend consumes itself ('u' in the simulated demo).
void SetKeyHook(std::function<void(int)> hook);
void CallKeyHook(int nKey);

// SIGINT and SIGTERM end the running dialog like its close box; SIGUSR1
// calls the user hook. The handlers only set flags; the pump acts on them.
void InstallSignalHandlers();
void SetUserSignalHook(std::function<void()> hook);
bool TakeQuitRequest();
void RunUserSignalHook();
// For tests: as if the signal had arrived.
void RaiseQuitRequest();
void RaiseUserSignal();

// Longest wait of one pump pass when the system offers no descriptor to
// wait on, so device broadcasts are seen promptly.
inline constexpr DWORD kMaxWaitMs = 100;

// What else ends a UI's wait when it becomes readable: the system's device
// monitor and the signal pipe (none of them on Windows).
std::vector<int> WakeDescriptors();
// After a wait on them: whether `fd` was readable (true when the wait failed
// and it is not known). The device monitor is then looked at only when it was.
void WakeDescriptorWaited(int fd, bool readable);
// Readable after SIGINT, SIGTERM or SIGUSR1 until the flags are taken; -1
// when there is none.
int SignalDescriptor();

// ---------------------------------------------------------------------------
// Notices

// A message the user should see (a node that cannot be opened, a clock that
// is not synchronized). It goes to the window of the running dialog beside
// its labels, never in place of them; with no window, or a hidden one, to
// standard error. The caller decides how often to say a thing; this shows
// every notice it gets. UI thread only.
void ShowNotice(const std::wstring& text);
// One notice as a line of standard error: the only place where such a line
// is composed ("DORV: " and the text; a warning for the journal).
void WriteNoticeToStandardError(const std::wstring& text);

// Journal priorities (sysnotice::JournalPrefix): notices are warnings, the
// status lines information.
inline constexpr int kJournalWarning = sysnotice::kJournalWarning;
inline constexpr int kJournalNotice = sysnotice::kJournalNotice;
inline constexpr int kJournalInfo = sysnotice::kJournalInfo;
// One line of the run's record on standard output, at journal priority
// `nPriority` under systemd; false when it could not be written.
bool WriteRecordLine(int nPriority, const std::wstring& text);

// Wide text to UTF-8 for terminals and toolkits.
std::string ToUtf8(const std::wstring& text);

}  // namespace fw
