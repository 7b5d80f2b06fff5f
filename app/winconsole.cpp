#include "winconsole.h"

#include <cstdio>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace startup {

namespace {

const DWORD kStdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// A handle the caller gave: a file, a pipe or a console already.
bool Usable(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void CallerConsole::AttachParent()
{
    for (int i = 0; i < 3; ++i) m_redirected[i] = Usable(::GetStdHandle(kStdIds[i]));
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        m_attached = true;
        BindStreams();
    }
}

void CallerConsole::Ensure()
{
    if (m_attached || (m_redirected[1] && m_redirected[2])) return;
    if (::AllocConsole()) {
        m_attached = true;
        m_own = true;
        BindStreams();
    }
}

void CallerConsole::Release()
{
    if (!m_attached) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::FreeConsole();
    m_attached = false;
    m_own = false;
}

void CallerConsole::Finish(bool keepOpen)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (!m_own || !keepOpen) return;
    std::fputs("\nPress Enter to close this window.", stderr);
    std::fflush(stderr);
    for (int c = std::getchar(); c != EOF && c != '\n';) c = std::getchar();
}

// The C streams of a windowed program start unbound; those the caller did not
// redirect are bound to the console, as are the system's standard handles.
void CallerConsole::BindStreams()
{
    static const wchar_t* const kNames[3] = {L"CONIN$", L"CONOUT$", L"CONOUT$"};
    std::FILE* const streams[3] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; ++i) {
        if (m_redirected[i]) continue;
        std::FILE* f = ::_wfreopen(kNames[i], i == 0 ? L"r" : L"w", streams[i]);
        if (!f) continue;
        if (i > 0) std::setvbuf(f, nullptr, _IONBF, 0);
        const HANDLE h = ::CreateFileW(kNames[i], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) ::SetStdHandle(kStdIds[i], h);
    }
}

}  // namespace startup
