// Signals on POSIX systems: the pump sleeps on the read end of a pipe, and a
// handler's byte wakes it at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fwsignal.h"
#include "fwsignal_os.h"

namespace fw {

namespace {

int g_wakePipe[2] = {-1, -1};
volatile std::sig_atomic_t g_woken = 0;

extern "C" void OnQuitSignal(int)
{
    signalos::g_quit = 1;
    signalos::Wake();
}

extern "C" void OnUserSignal(int)
{
    signalos::g_user = 1;
    signalos::Wake();
}

}  // namespace

namespace signalos {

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

}  // namespace signalos

int SignalDescriptor() { return g_wakePipe[0]; }

void InstallSignalHandlers()
{
    if (g_wakePipe[0] < 0 && ::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
    // No SA_RESTART: a wait in poll() returns at once.
    struct sigaction sa = {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = OnUserSignal;
    sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace fw
