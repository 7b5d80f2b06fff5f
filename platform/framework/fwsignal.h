// Signals, and what ends a wait of the message pump: the signal pipe and
// the system's device monitor (fwsignal.cpp and its per-system files).
#pragma once

#include <functional>
#include <vector>

#include "windefs.h"

namespace fw {

// SIGINT and SIGTERM end the running dialog like its close box; SIGUSR1
// calls the user hook. The handlers only set flags; the pump acts on them.
void InstallSignalHandlers();
void SetUserSignalHook(std::function<void()> hook);
bool TakeQuitRequest();
void RunUserSignalHook();
// For tests: as if the signal had arrived.
void RaiseQuitRequest();
void RaiseUserSignal();

// Longest wait of one pump pass when the system offers no descriptor to
// wait on, so device broadcasts are seen promptly.
inline constexpr DWORD kMaxWaitMs = 100;

// What else ends a UI's wait when it becomes readable: the system's device
// monitor and the signal pipe (none of them on Windows).
std::vector<int> WakeDescriptors();
// After a wait on them: whether `fd` was readable (true when the wait failed
// and it is not known). The device monitor is then looked at only when it was.
void WakeDescriptorWaited(int fd, bool readable);
// Readable after SIGINT, SIGTERM or SIGUSR1 until the flags are taken; -1
// when there is none.
int SignalDescriptor();

}  // namespace fw
