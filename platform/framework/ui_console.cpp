// The console UI: no window. On an interactive terminal the labels are
// redrawn in place and keys are read (q or Escape: IDCANCEL, Enter: IDOK,
// anything else to the key hook); otherwise one line is printed per pump
// pass on which a label changed. A hidden window prints nothing. On Windows
// an invisible top-level window still listens for the system's volume
// broadcasts, which reach no console.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "fwui.h"

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fw {

namespace {

#if !defined(_WIN32)
// Also restored when the process leaves through exit() with raw mode still on.
termios g_atExitTerm;
volatile bool g_bAtExitRestore = false;
void RestoreAtExit()
{
    if (g_bAtExitRestore) tcsetattr(STDIN_FILENO, TCSANOW, &g_atExitTerm);
}
#endif

class ConsoleUi : public UiBackend {
public:
    ConsoleUi()
    {
#if defined(_WIN32)
        m_bInteractiveOut = _isatty(_fileno(stdout)) != 0;
        m_bInteractiveIn = _isatty(_fileno(stdin)) != 0;
#else
        m_bInteractiveOut = isatty(STDOUT_FILENO) != 0;
        m_bInteractiveIn = isatty(STDIN_FILENO) != 0;
#endif
    }
    ~ConsoleUi() override { RestoreTerminal(); }

    const char* Name() const override { return "console"; }

    bool Create(const DialogTemplate& tmpl, UiSink& sink) override
    {
        m_pTemplate = &tmpl;
        m_pSink = &sink;
        m_texts.assign(static_cast<size_t>(tmpl.nControls), std::wstring());
        m_bChanged = false;
        m_bDrawn = false;
        m_bVisible = false;
        if (m_bInteractiveIn) RawTerminal();
#if defined(_WIN32)
        CreateListener();
#endif
        return true;
    }

    void Destroy() override
    {
        if (m_bDrawn && m_bInteractiveOut) std::fputs("\n", stdout);
        std::fflush(stdout);
        RestoreTerminal();
#if defined(_WIN32)
        if (m_hListener) DestroyWindow(m_hListener);
        m_hListener = nullptr;
#endif
        m_pSink = nullptr;
    }

    void SetControlText(int nID, const std::wstring& text) override
    {
        if (!m_pTemplate) return;
        for (int i = 0; i < m_pTemplate->nControls; ++i) {
            if (m_pTemplate->pControls[i].nID != nID) continue;
            if (m_texts[static_cast<size_t>(i)] != text) {
                m_texts[static_cast<size_t>(i)] = text;
                m_bChanged = true;
            }
        }
    }

    void Show(bool bShow) override
    {
        if (bShow && !m_bVisible) m_bChanged = true;
        m_bVisible = bShow;
    }

    void Flush() override
    {
        if (!m_bChanged || !m_bVisible) return;
        // Blank labels (before the first tick) are nothing to report.
        if (std::all_of(m_texts.begin(), m_texts.end(), [](const std::wstring& t) { return t.empty(); })) return;
        m_bChanged = false;
        if (m_bInteractiveOut) {
#if defined(_WIN32)
            std::string line = "\r" + Joined(" | ");
            std::fputs(line.c_str(), stdout);
#else
            // Both lines in place: back to the first, clear, rewrite.
            std::string out = m_bDrawn ? "\r\033[" + std::to_string(m_texts.size() - 1) + "A" : "\r";
            for (size_t i = 0; i < m_texts.size(); ++i) {
                out += "\033[K" + ToUtf8(m_texts[i]);
                if (i + 1 < m_texts.size()) out += "\n\r";
            }
            if (m_texts.size() < 2) out = "\r\033[K" + Joined(" | ");
            std::fputs(out.c_str(), stdout);
#endif
            m_bDrawn = true;
        } else {
            std::string line = JournalPrefix(1, kJournalInfo) + Joined(" | ") + "\n";
            std::fputs(line.c_str(), stdout);
        }
        std::fflush(stdout);
    }

    // Always standard error. Labels drawn in place are wiped first and drawn
    // again below the notice, so the two never share a line.
    void ShowNotice(const std::wstring& text) override
    {
        if (m_bDrawn && m_bInteractiveOut) {
#if defined(_WIN32)
            std::fputs("\r\n", stdout);
#else
            std::string wipe = "\r";
            if (m_texts.size() > 1) wipe += "\033[" + std::to_string(m_texts.size() - 1) + "A";
            wipe += "\033[J";
            std::fputs(wipe.c_str(), stdout);
#endif
            std::fflush(stdout);
            m_bDrawn = false;
            m_bChanged = true;
        }
        WriteNoticeToStandardError(text);
    }

    void Wait(DWORD nMs) override
    {
        if (!m_pSink) return;
#if defined(_WIN32)
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        do {
            if (m_bInteractiveIn && _kbhit()) {
                HandleKey(_getch());
                return;
            }
            // Broadcasts sent to the listener are delivered while messages are
            // read; after any message the framework looks whether the dialog ended.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(nMs, 10), QS_ALLINPUT);
            bool bDispatched = false;
            MSG msg;
            while (m_pSink && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
                bDispatched = true;
            }
            if (bDispatched) return;
        } while (std::chrono::steady_clock::now() < end);
#else
        // The terminal's keys, the device monitor and the signal pipe, until
        // the next timer is due; INFINITE becomes poll's -1.
        pollfd fds[4];
        nfds_t nCount = 0;
        if (m_bInteractiveIn) fds[nCount++] = pollfd{STDIN_FILENO, POLLIN, 0};
        for (int fd : WakeDescriptors())
            if (nCount < 4) fds[nCount++] = pollfd{fd, POLLIN, 0};
        if (poll(fds, nCount, nMs == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(nMs, INT32_MAX))) <= 0) return;
        if (!m_bInteractiveIn || fds[0].revents == 0) return;
        const pollfd& pfd = fds[0];
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The terminal went away: keep running, stop reading it.
            m_bInteractiveIn = false;
            return;
        }
        unsigned char buffer[32];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n == 1) {
            HandleKey(buffer[0]);
        } else if (n > 1 && buffer[0] != 27) {
            for (ssize_t i = 0; i < n && m_pSink; ++i) HandleKey(buffer[i]);
        }
        // Longer sequences starting with Escape are function keys: ignored.
#endif
    }

private:
#if defined(_WIN32)
    static LRESULT CALLBACK ListenerProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (uMsg == WM_DEVICECHANGE) {
            auto* self = reinterpret_cast<ConsoleUi*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
            if (self && self->m_pSink) self->m_pSink->OnUiDeviceChange(wParam, lParam);
            return TRUE;
        }
        return DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }

    void CreateListener()
    {
        if (m_hListener) return;
        HINSTANCE hInst = GetModuleHandleW(nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = ListenerProc;
        wc.hInstance = hInst;
        wc.lpszClassName = kListenerClass;
        RegisterClassW(&wc);  // already registered by an earlier window: fine
        // Unowned and never shown: broadcasts reach it, the desktop does not list it.
        m_hListener = CreateWindowExW(0, kListenerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, hInst, nullptr);
        if (m_hListener) SetWindowLongPtrW(m_hListener, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    static constexpr const wchar_t* kListenerClass = L"DorvDeviceListener";
    HWND m_hListener = nullptr;
#endif

    std::string Joined(const char* pszSeparator) const
    {
        std::string line;
        for (size_t i = 0; i < m_texts.size(); ++i) {
            if (i) line += pszSeparator;
            line += ToUtf8(m_texts[i]);
        }
        return line;
    }

    void HandleKey(int nKey)
    {
        if (!m_pSink) return;
        if (nKey == 'q' || nKey == 'Q' || nKey == 27)
            m_pSink->OnUiCommand(IDCANCEL);
        else if (nKey == '\r' || nKey == '\n')
            m_pSink->OnUiCommand(IDOK);
        else
            CallKeyHook(nKey);
    }

    void RawTerminal()
    {
#if !defined(_WIN32)
        if (m_bSavedTerm || tcgetattr(STDIN_FILENO, &m_savedTerm) != 0) return;
        termios raw = m_savedTerm;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
        m_bSavedTerm = true;
        static bool s_bRegistered = false;
        if (!s_bRegistered) s_bRegistered = std::atexit(RestoreAtExit) == 0;
        g_atExitTerm = m_savedTerm;
        g_bAtExitRestore = true;
#endif
    }

    void RestoreTerminal()
    {
#if !defined(_WIN32)
        if (!m_bSavedTerm) return;
        tcsetattr(STDIN_FILENO, TCSANOW, &m_savedTerm);
        m_bSavedTerm = false;
        g_bAtExitRestore = false;
#endif
    }

    UiSink* m_pSink = nullptr;
    std::vector<std::wstring> m_texts;
    bool m_bInteractiveOut = false;
    bool m_bInteractiveIn = false;
    bool m_bChanged = false;
    bool m_bDrawn = false;
    bool m_bVisible = false;
#if !defined(_WIN32)
    termios m_savedTerm{};
    bool m_bSavedTerm = false;
#endif
};

}  // namespace

std::unique_ptr<UiBackend> MakeConsoleUi() { return std::make_unique<ConsoleUi>(); }

#if !defined(DORV_HAVE_GTK)
std::unique_ptr<UiBackend> MakeGtkUi(std::string*) { return nullptr; }
#endif

}  // namespace fw
