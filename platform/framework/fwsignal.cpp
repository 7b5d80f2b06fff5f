// Signals end the dialog through the pump, never from the handler itself, so
// the program always unwinds: the mutex is released and the camera closed.
#include "fwsignal.h"
#include "fwsignal_os.h"
#include "machinehooks.h"
#include "sys.h"

namespace fw {

namespace signalos {
volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_user = 0;
}  // namespace signalos

namespace {
std::function<void()> g_userHook;
}  // namespace

std::vector<int> WakeDescriptors()
{
    std::vector<int> fds;
    if (const int fd = sys::Hooks().DeviceChangeDescriptor(); fd >= 0) fds.push_back(fd);
    if (const int fd = SignalDescriptor(); fd >= 0) fds.push_back(fd);
    return fds;
}

void WakeDescriptorWaited(int fd, bool readable)
{
    if (fd >= 0 && fd == sys::Hooks().DeviceChangeDescriptor()) sys::Hooks().DeviceChangeWaited(readable);
}

void SetUserSignalHook(std::function<void()> hook) { g_userHook = std::move(hook); }

bool TakeQuitRequest()
{
    signalos::Drain();
    if (!signalos::g_quit) return false;
    signalos::g_quit = 0;
    return true;
}

void RunUserSignalHook()
{
    if (!signalos::g_user) return;
    signalos::g_user = 0;
    if (g_userHook) g_userHook();
}

void RaiseQuitRequest()
{
    signalos::g_quit = 1;
    signalos::Wake();
}

void RaiseUserSignal()
{
    signalos::g_user = 1;
    signalos::Wake();
}

}  // namespace fw
