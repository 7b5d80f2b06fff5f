// Signals end the dialog through the pump, never from the handler itself, so
// the program always unwinds: the mutex is released and the camera closed.
#include <atomic>
#include <cerrno>
#include <csignal>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "fwui.h"
#include "sys.h"

namespace fw {

namespace {
volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_user = 0;
std::function<void()> g_userHook;

#if defined(_WIN32)
extern "C" void OnQuitSignal(int) { g_quit = 1; }
#else
// The pump sleeps on the read end; a handler's byte wakes it at once.
int g_wakePipe[2] = {-1, -1};
volatile std::sig_atomic_t g_woken = 0;

void Wake()
{
    g_woken = 1;
    if (g_wakePipe[1] < 0) return;
    const int saved = errno;
    const char byte = 1;
    if (::write(g_wakePipe[1], &byte, 1) < 0) {
        // Full: the pump is woken already.
    }
    errno = saved;
}

// Reads the pipe empty only when something was written: a pass of the pump
// without a signal costs no system call.
void Drain()
{
    if (!g_woken) return;
    g_woken = 0;
    char bytes[64];
    while (g_wakePipe[0] >= 0 && ::read(g_wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

extern "C" void OnQuitSignal(int)
{
    g_quit = 1;
    Wake();
}
extern "C" void OnUserSignal(int)
{
    g_user = 1;
    Wake();
}
#endif
}  // namespace

int SignalDescriptor()
{
#if defined(_WIN32)
    return -1;
#else
    return g_wakePipe[0];
#endif
}

std::vector<int> WakeDescriptors()
{
    std::vector<int> fds;
    if (const int fd = sys::Current().DeviceChangeDescriptor(); fd >= 0) fds.push_back(fd);
    if (const int fd = SignalDescriptor(); fd >= 0) fds.push_back(fd);
    return fds;
}

void InstallSignalHandlers()
{
#if defined(_WIN32)
    std::signal(SIGINT, OnQuitSignal);
    std::signal(SIGTERM, OnQuitSignal);
#else
    if (g_wakePipe[0] < 0 && ::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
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
#if !defined(_WIN32)
    Drain();
#endif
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

void RaiseQuitRequest()
{
    g_quit = 1;
#if !defined(_WIN32)
    Wake();
#endif
}
void RaiseUserSignal()
{
    g_user = 1;
#if !defined(_WIN32)
    Wake();
#endif
}

}  // namespace fw
