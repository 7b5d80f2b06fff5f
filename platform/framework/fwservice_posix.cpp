#include "fwservice.h"

namespace fw {

// No Service Control Manager: the Linux service is a systemd unit, and the
// udev rule gives the seat's user the camera's node beside it.
bool SystemServiceRunning(const wchar_t*) { return false; }

}  // namespace fw
