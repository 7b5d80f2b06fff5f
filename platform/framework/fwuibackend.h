// The framework's seam to the screen: the interface every UI backend
// (scripted, console, gtk, win32) offers the window it shows, and which
// backend shows it.
#pragma once

#include <memory>
#include <string>

#include "fwresources.h"
#include "windefs.h"

namespace fw {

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
// The backend that holds the window now, while a dialog runs (not owned).
void SetWindowUi(UiBackend* pUi);
UiBackend* WindowUi();

// Used when the chosen backend cannot make its window (not owned).
void SetFallbackUi(UiBackend* pUi);
UiBackend* FallbackUi();

}  // namespace fw
