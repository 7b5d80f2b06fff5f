// Volume arrival and removal broadcasts on the Linux machine: the storage
// units among the device table's interfaces, handed to the shared tracker
// (volumes.h). Partitions only trigger a fresh look; they never make
// broadcasts of their own, so unplugging a unit gives exactly one removal.
// A look at the units is taken whenever the table has changed.
#pragma once

#include <vector>

#include "volumes.h"

namespace linuxsys {

struct DeviceInterface;
// The storage units among a table's interfaces.
std::vector<volumes::Unit> BlockUnitsOf(const std::vector<DeviceInterface>& interfaces);

}  // namespace linuxsys
