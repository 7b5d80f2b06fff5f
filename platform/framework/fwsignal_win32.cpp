// Signals on Windows: the C runtime's SIGINT and SIGTERM. The pump looks at
// the requests on each pass of its short message wait, so nothing needs waking.
#include "fwsignal.h"
#include "fwsignal_os.h"

namespace fw {

namespace {

extern "C" void OnQuitSignal(int) { signalos::g_quit = 1; }

}  // namespace

namespace signalos {

void Wake() {}

void Drain() {}

}  // namespace signalos

int SignalDescriptor() { return -1; }

void InstallSignalHandlers()
{
    std::signal(SIGINT, OnQuitSignal);
    std::signal(SIGTERM, OnQuitSignal);
}

}  // namespace fw
