// What the signal code needs from each system (fwsignal_posix.cpp,
// fwsignal_win32.cpp): the handlers, and a way to wake the pump.
#pragma once

#include <csignal>

namespace fw::signalos {

// Set by the handlers, taken by the pump.
extern volatile std::sig_atomic_t g_quit;
extern volatile std::sig_atomic_t g_user;

// Makes a sleeping pump look at the requests.
void Wake();
// Empties what Wake left behind before the requests are read.
void Drain();

}  // namespace fw::signalos
