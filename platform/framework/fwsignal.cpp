// Signals end the dialog through the pump, never from the handler itself, so
// the program always unwinds: the mutex is released and the camera closed.
#include <atomic>
#include <csignal>

#include "fwui.h"

namespace fw {

namespace {
volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_user = 0;
std::function<void()> g_userHook;

extern "C" void OnQuitSignal(int) { g_quit = 1; }
#if !defined(_WIN32)
extern "C" void OnUserSignal(int) { g_user = 1; }
#endif
}  // namespace

void InstallSignalHandlers()
{
#if defined(_WIN32)
    std::signal(SIGINT, OnQuitSignal);
    std::signal(SIGTERM, OnQuitSignal);
#else
    // No SA_RESTART: a wait in poll() returns at once.
    struct sigaction sa = {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = OnUserSignal;
    sigaction(SIGUSR1, &sa, nullptr);
#endif
}

void SetUserSignalHook(std::function<void()> hook) { g_userHook = std::move(hook); }

bool TakeQuitRequest()
{
    if (!g_quit) return false;
    g_quit = 0;
    return true;
}

void RunUserSignalHook()
{
    if (!g_user) return;
    g_user = 0;
    if (g_userHook) g_userHook();
}

void RaiseQuitRequest() { g_quit = 1; }
void RaiseUserSignal() { g_user = 1; }

}  // namespace fw
