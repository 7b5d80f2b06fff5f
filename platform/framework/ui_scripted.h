// The UI backend for tests: no threads and no sleeps. Waiting moves the
// simulated clock through the advancer; actions run at virtual times; every
// label change and show/hide is recorded with its virtual time. Times are
// milliseconds since the window was created, on sys::GetTickCount64(): a
// handler that sleeps moves them on as waiting does.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fwuibackend.h"

namespace fw {

class ScriptedUi : public UiBackend {
public:
    struct Event {
        enum Kind { Text, Show, Hide, Icon, Notice };
        uint64_t ms;
        Kind kind;
        int nID;            // control id for Text
        std::wstring text;  // new text for Text, the notice for Notice
        int x = 0, y = 0;   // position for Icon
    };

    // advance(ms) must move sys::GetTickCount64() forward by ms.
    explicit ScriptedUi(std::function<void(uint64_t)> advance);

    void At(uint64_t ms, std::function<void()> action);
    void KeyAt(uint64_t ms, int nKey);  // '\r' ends with IDOK, 27 with IDCANCEL, others go to the key hook
    void CloseAt(uint64_t ms);         // the close box
    void PaintAt(uint64_t ms);
    void SetIconic(bool bIconic) { m_bIconic = bIconic; }
    // The dialog ends with IDCANCEL once the pump pass at this time has run
    // (default 60 s).
    void StopAt(uint64_t ms) { m_nStopMs = ms; }

    const std::vector<Event>& History() const { return m_history; }
    // Every text control nID showed, in order.
    std::vector<std::wstring> TextsOf(int nID) const;
    std::wstring Text(int nID) const;
    // Every notice shown while the window existed, in order.
    std::vector<std::wstring> Notices() const;
    bool Visible() const { return m_bVisible; }
    bool EverShown() const;
    uint64_t Now() const { return m_nNow; }
    bool Created() const { return m_pSink != nullptr; }

    const char* Name() const override { return "scripted"; }
    bool Create(const DialogTemplate& tmpl, UiSink& sink) override;
    void Destroy() override;
    void SetControlText(int nID, const std::wstring& text) override;
    void Show(bool bShow) override;
    bool IsIconic() const override { return m_bIconic; }
    void DrawIcon(int x, int y, HICON hIcon) override;
    void Wait(DWORD nMs) override;
    void ShowNotice(const std::wstring& text) override;

private:
    void RunDueActions();
    // Catches up with the time the handlers spent (sleeping, or on slow devices).
    void FollowClock();

    std::function<void(uint64_t)> m_advance;
    std::multimap<uint64_t, std::function<void()>> m_actions;
    std::vector<Event> m_history;
    std::map<int, std::wstring> m_texts;
    UiSink* m_pSink = nullptr;
    uint64_t m_nNow = 0;
    uint64_t m_nStartTicks = 0;  // sys::GetTickCount64() at creation
    uint64_t m_nStopMs = 60000;
    bool m_bVisible = false;
    bool m_bIconic = false;
};

}  // namespace fw
