// The console on a POSIX terminal: raw mode for single keys, ANSI sequences
// to redraw both lines in place, and poll() on the keys, the device monitor
// and the signal pipe.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fwsignal.h"
#include "ui_console_os.h"

namespace fw {

namespace {

// Also restored when the process leaves through exit() with raw mode still on.
termios g_atExitTerm;
volatile bool g_bAtExitRestore = false;
void RestoreAtExit()
{
    if (g_bAtExitRestore) tcsetattr(STDIN_FILENO, TCSANOW, &g_atExitTerm);
}

}  // namespace

struct ConsoleTerminal::State {
    termios savedTerm{};
    bool bSavedTerm = false;
};

ConsoleTerminal::ConsoleTerminal() : m_state(std::make_unique<State>())
{
    m_bInteractiveOut = isatty(STDOUT_FILENO) != 0;
    m_bInteractiveIn = isatty(STDIN_FILENO) != 0;
}

ConsoleTerminal::~ConsoleTerminal() { End(); }

void ConsoleTerminal::Begin(UiSink&)
{
    if (!m_bInteractiveIn) return;
    State& s = *m_state;
    if (s.bSavedTerm || tcgetattr(STDIN_FILENO, &s.savedTerm) != 0) return;
    termios raw = s.savedTerm;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    s.bSavedTerm = true;
    static bool s_bRegistered = false;
    if (!s_bRegistered) s_bRegistered = std::atexit(RestoreAtExit) == 0;
    g_atExitTerm = s.savedTerm;
    g_bAtExitRestore = true;
}

void ConsoleTerminal::End()
{
    State& s = *m_state;
    if (!s.bSavedTerm) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &s.savedTerm);
    s.bSavedTerm = false;
    g_bAtExitRestore = false;
}

std::string ConsoleTerminal::Redraw(const std::vector<std::string>& lines, bool drawn) const
{
    if (lines.size() < 2) return "\r\033[K" + (lines.empty() ? std::string() : lines.front());
    // Back to the first line, clear, rewrite.
    std::string out = drawn ? "\r\033[" + std::to_string(lines.size() - 1) + "A" : "\r";
    for (size_t i = 0; i < lines.size(); ++i) {
        out += "\033[K" + lines[i];
        if (i + 1 < lines.size()) out += "\n\r";
    }
    return out;
}

std::string ConsoleTerminal::Wipe(size_t count) const
{
    std::string wipe = "\r";
    if (count > 1) wipe += "\033[" + std::to_string(count - 1) + "A";
    return wipe + "\033[J";
}

std::vector<int> ConsoleTerminal::Wait(DWORD nMs)
{
    // The terminal's keys, the device monitor and the signal pipe, until
    // the next timer is due; INFINITE becomes poll's -1.
    pollfd fds[4];
    nfds_t nCount = 0;
    if (m_bInteractiveIn) fds[nCount++] = pollfd{STDIN_FILENO, POLLIN, 0};
    for (int fd : WakeDescriptors())
        if (nCount < 4) fds[nCount++] = pollfd{fd, POLLIN, 0};
    const int nReady = poll(fds, nCount, nMs == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(nMs, INT32_MAX)));
    for (nfds_t i = 0; i < nCount; ++i) WakeDescriptorWaited(fds[i].fd, nReady < 0 || fds[i].revents != 0);
    if (nReady <= 0) return {};
    if (!m_bInteractiveIn || fds[0].revents == 0) return {};
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal went away: keep running, stop reading it.
        m_bInteractiveIn = false;
        return {};
    }
    unsigned char buffer[32];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
    // Longer sequences starting with Escape are function keys: ignored.
    if (n <= 0 || (n > 1 && buffer[0] == 27)) return {};
    return std::vector<int>(buffer, buffer + n);
}

}  // namespace fw
