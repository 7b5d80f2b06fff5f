/*
 * Implements the scripted test backend. Actions wait in a multimap keyed by virtual time, and Wait
 * runs them. Wait moves the simulated clock through the advancer, up to the earliest of the pump's
 * deadline, the next action or the stop time. Each backend call first catches up with
 * sys::GetTickCount64 through FollowClock, then records an Event. Create must come first: it sets
 * the sink and the start ticks and clears the texts and history of an earlier window, but keeps
 * queued actions, so a test can script them before the window exists. After Destroy the sink is
 * null, so Wait and due actions do nothing.
 */
#include "fwstartup.h"
#include "ui_scripted.h"

#include <algorithm>

#include "sys.h"

namespace fw {

ScriptedUi::ScriptedUi(std::function<void(uint64_t)> advance) : m_advance(std::move(advance)) {}

void ScriptedUi::At(uint64_t ms, std::function<void()> action) { m_actions.emplace(ms, std::move(action)); }

void ScriptedUi::KeyAt(uint64_t ms, int nKey)
{
    // The lambda captures this, so the action needs the backend alive; it runs only while a sink
    // is set, since RunDueActions checks m_pSink.
    At(ms, [this, nKey] {
        if (nKey == '\r' || nKey == '\n')
            m_pSink->OnUiCommand(IDOK);
        else if (nKey == 27)
            m_pSink->OnUiCommand(IDCANCEL);
        else
            CallKeyHook(nKey);
    });
}

void ScriptedUi::CloseAt(uint64_t ms)
{
    At(ms, [this] { m_pSink->OnUiCommand(IDCANCEL); });
}

void ScriptedUi::PaintAt(uint64_t ms)
{
    At(ms, [this] { m_pSink->OnUiPaint(); });
}

std::vector<std::wstring> ScriptedUi::TextsOf(int nID) const
{
    std::vector<std::wstring> texts;
    for (const Event& e : m_history)
        if (e.kind == Event::Text && e.nID == nID) texts.push_back(e.text);
    return texts;
}

std::wstring ScriptedUi::Text(int nID) const
{
    auto it = m_texts.find(nID);
    return it == m_texts.end() ? std::wstring() : it->second;
}

std::vector<std::wstring> ScriptedUi::Notices() const
{
    std::vector<std::wstring> notices;
    for (const Event& e : m_history)
        if (e.kind == Event::Notice) notices.push_back(e.text);
    return notices;
}

void ScriptedUi::ShowNotice(const std::wstring& text)
{
    FollowClock();
    m_history.push_back(Event{m_nNow, Event::Notice, 0, text});
}

void ScriptedUi::FollowClock()
{
    if (!m_pSink) return;
    // The clock only moves forward: if Wait has already advanced to 500 and the ticks show 480
    // elapsed, m_nNow stays 500.
    const uint64_t nElapsed = sys::GetTickCount64() - m_nStartTicks;
    if (nElapsed > m_nNow) m_nNow = nElapsed;
}

bool ScriptedUi::EverShown() const
{
    for (const Event& e : m_history)
        if (e.kind == Event::Show) return true;
    return false;
}

bool ScriptedUi::Create(const DialogTemplate& tmpl, UiSink& sink)
{
    m_pTemplate = &tmpl;
    m_pSink = &sink;
    m_nNow = 0;
    m_nStartTicks = sys::GetTickCount64();
    m_bVisible = false;
    m_history.clear();
    m_texts.clear();
    // The template's own texts are the starting state, not changes.
    for (int i = 0; i < tmpl.nControls; ++i)
        m_texts[tmpl.pControls[i].nID] = tmpl.pControls[i].pszText ? tmpl.pControls[i].pszText : L"";
    return true;
}

void ScriptedUi::Destroy()
{
    m_pSink = nullptr;
    m_bVisible = false;
}

void ScriptedUi::SetControlText(int nID, const std::wstring& text)
{
    FollowClock();
    auto it = m_texts.find(nID);
    // Setting the text a control already has records nothing, so TextsOf lists changes only; the
    // template texts set in Create never appear in the history.
    if (it != m_texts.end() && it->second == text) return;
    m_texts[nID] = text;
    m_history.push_back(Event{m_nNow, Event::Text, nID, text});
}

void ScriptedUi::Show(bool bShow)
{
    FollowClock();
    // Asking for the state already in force records no event.
    if (bShow == m_bVisible) return;
    m_bVisible = bShow;
    m_history.push_back(Event{m_nNow, bShow ? Event::Show : Event::Hide, 0, {}});
}

void ScriptedUi::DrawIcon(int x, int y, HICON)
{
    FollowClock();
    Event e{m_nNow, Event::Icon, 0, {}};
    e.x = x;
    e.y = y;
    m_history.push_back(e);
}

void ScriptedUi::RunDueActions()
{
    // The sink is checked on each pass because an action may end the dialog and Destroy the
    // window; actions at the same time run in the order they were added.
    while (m_pSink && !m_actions.empty() && m_actions.begin()->first <= m_nNow) {
        // Taken out and erased before it runs, so an action that calls At cannot disturb the entry
        // being removed.
        auto action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        action();
    }
}

void ScriptedUi::Wait(DWORD nMs)
{
    if (!m_pSink) return;
    FollowClock();
    RunDueActions();
    // The pass at the stop time has run (its timers fired); now end.
    if (m_pSink && m_nNow >= m_nStopMs) {
        m_pSink->OnUiCommand(IDCANCEL);
        return;
    }
    // Move to the earliest of: the pump's deadline, the next action, the stop time.
    uint64_t nTarget = std::min<uint64_t>(m_nNow + nMs, m_nStopMs);
    // For example, now 100, nMs 50 and the next action at 120 give a target of 120; an action
    // queued for a time already past gives m_nNow, so the clock never goes back.
    if (!m_actions.empty() && m_actions.begin()->first < nTarget) nTarget = std::max(m_actions.begin()->first, m_nNow);
    if (nTarget > m_nNow) {
        // The advancer moves the real tick source by the same step, so FollowClock afterwards
        // finds nothing to catch up on.
        m_advance(nTarget - m_nNow);
        m_nNow = nTarget;
    }
    RunDueActions();
}

}  // namespace fw
