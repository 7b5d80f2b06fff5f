// The console UI: no window. On an interactive terminal the labels are
// redrawn in place and keys are read (q or Escape: IDCANCEL, Enter: IDOK,
// anything else to the key hook); otherwise one line is printed per pump
// pass on which a label changed. A hidden window prints nothing. What
// differs between systems is in ui_console_os.h.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fwnotice.h"
#include "fwstartup.h"
#include "fwuibackend.h"
#include "fwutf8.h"
#include "ui_console_os.h"

namespace fw {

namespace {

class ConsoleUi : public UiBackend {
public:
    ConsoleUi() = default;

    const char* Name() const override { return "console"; }

    bool Create(const DialogTemplate& tmpl, UiSink& sink) override
    {
        m_pTemplate = &tmpl;
        m_pSink = &sink;
        m_texts.assign(static_cast<size_t>(tmpl.nControls), std::wstring());
        m_bChanged = false;
        m_bDrawn = false;
        m_bVisible = false;
        m_terminal.Begin(sink);
        return true;
    }

    void Destroy() override
    {
        if (m_bDrawn && m_terminal.InteractiveOut()) std::fputs("\n", stdout);
        std::fflush(stdout);
        m_terminal.End();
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
        if (m_terminal.InteractiveOut()) {
            std::vector<std::string> lines;
            for (const std::wstring& text : m_texts) lines.push_back(ToUtf8(text));
            std::fputs(m_terminal.Redraw(lines, m_bDrawn).c_str(), stdout);
            m_bDrawn = true;
        } else {
            std::string line = sysnotice::JournalPrefix(1, kJournalInfo) + Joined(" | ") + "\n";
            std::fputs(line.c_str(), stdout);
        }
        std::fflush(stdout);
    }

    // Always standard error. Labels drawn in place are wiped first and drawn
    // again below the notice, so the two never share a line.
    void ShowNotice(const std::wstring& text) override
    {
        if (m_bDrawn && m_terminal.InteractiveOut()) {
            std::fputs(m_terminal.Wipe(m_texts.size()).c_str(), stdout);
            std::fflush(stdout);
            m_bDrawn = false;
            m_bChanged = true;
        }
        WriteNoticeToStandardError(text);
    }

    void Wait(DWORD nMs) override
    {
        if (!m_pSink) return;
        for (const int nKey : m_terminal.Wait(nMs)) {
            if (!m_pSink) break;
            HandleKey(nKey);
        }
    }

private:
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

    UiSink* m_pSink = nullptr;
    std::vector<std::wstring> m_texts;
    ConsoleTerminal m_terminal;
    bool m_bChanged = false;
    bool m_bDrawn = false;
    bool m_bVisible = false;
};

}  // namespace

std::unique_ptr<UiBackend> MakeConsoleUi() { return std::make_unique<ConsoleUi>(); }

#if !defined(DORV_HAVE_GTK)
std::unique_ptr<UiBackend> MakeGtkUi(std::string*) { return nullptr; }
#endif

}  // namespace fw
