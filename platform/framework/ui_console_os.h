// What the console UI needs from each system (ui_console_posix.cpp,
// ui_console_win32.cpp): whether the terminal is interactive, raw keys,
// how labels are drawn in place, and the wait for keys and device events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fwuibackend.h"

namespace fw {

class ConsoleTerminal {
public:
    ConsoleTerminal();
    ~ConsoleTerminal();
    ConsoleTerminal(const ConsoleTerminal&) = delete;
    ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

    bool InteractiveOut() const { return m_bInteractiveOut; }

    // While a dialog runs: keys come unbuffered and the system's device
    // broadcasts go to `sink`.
    void Begin(UiSink& sink);
    void End();

    // Text that draws `lines` in place of what was drawn before (`drawn`),
    // and text that wipes `count` drawn lines.
    std::string Redraw(const std::vector<std::string>& lines, bool drawn) const;
    std::string Wipe(size_t count) const;

    // Waits up to `ms` (INFINITE: no limit) for keys, a device event or a
    // signal; the keys read, none when something else ended the wait.
    std::vector<int> Wait(DWORD ms);

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_bInteractiveOut = false;
    bool m_bInteractiveIn = false;
};

}  // namespace fw
