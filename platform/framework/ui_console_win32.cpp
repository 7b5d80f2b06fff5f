// The console on Windows: keys from the C runtime, the labels redrawn on one
// line, and an invisible top-level window that listens for the system's
// volume broadcasts, which reach no console.
#include <conio.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ui_console_os.h"

namespace fw {

namespace {

constexpr const wchar_t* kListenerClass = L"DorvDeviceListener";

}  // namespace

struct ConsoleTerminal::State {
    HWND hListener = nullptr;
    UiSink* pSink = nullptr;

    static LRESULT CALLBACK ListenerProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (uMsg == WM_DEVICECHANGE) {
            auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
            if (self && self->pSink) self->pSink->OnUiDeviceChange(wParam, lParam);
            return TRUE;
        }
        return DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
};

ConsoleTerminal::ConsoleTerminal() : m_state(std::make_unique<State>())
{
    m_bInteractiveOut = _isatty(_fileno(stdout)) != 0;
    m_bInteractiveIn = _isatty(_fileno(stdin)) != 0;
}

ConsoleTerminal::~ConsoleTerminal() { End(); }

void ConsoleTerminal::Begin(UiSink& sink)
{
    State& s = *m_state;
    s.pSink = &sink;
    if (s.hListener) return;
    HINSTANCE hInst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = State::ListenerProc;
    wc.hInstance = hInst;
    wc.lpszClassName = kListenerClass;
    RegisterClassW(&wc);  // already registered by an earlier window: fine
    // Unowned and never shown: broadcasts reach it, the desktop does not list it.
    s.hListener = CreateWindowExW(0, kListenerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, hInst, nullptr);
    if (s.hListener) SetWindowLongPtrW(s.hListener, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
}

void ConsoleTerminal::End()
{
    State& s = *m_state;
    if (s.hListener) DestroyWindow(s.hListener);
    s.hListener = nullptr;
    s.pSink = nullptr;
}

std::string ConsoleTerminal::Redraw(const std::vector<std::string>& lines, bool) const
{
    std::string line = "\r";
    for (size_t i = 0; i < lines.size(); ++i) line += (i ? " | " : "") + lines[i];
    return line;
}

std::string ConsoleTerminal::Wipe(size_t) const { return "\r\n"; }

std::vector<int> ConsoleTerminal::Wait(DWORD nMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    do {
        if (m_bInteractiveIn && _kbhit()) return {_getch()};
        // Broadcasts sent to the listener are delivered while messages are
        // read; after any message the framework looks whether the dialog ended.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(nMs, 10), QS_ALLINPUT);
        bool bDispatched = false;
        MSG msg;
        while (m_state->pSink && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            bDispatched = true;
        }
        if (bDispatched) return {};
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

}  // namespace fw
