// The machine behind the program's --simulate mode.
#pragma once

#include <memory>

#include "simmachine.h"

namespace sim {

// Follows the host clock; one camera (vendor "DORV", product "Video Camera",
// revision "1.00", serial DV20100302000001) attached, in product mode. The
// module path is the real program's, so its setting file is the real one.
std::unique_ptr<SimMachine> MakeDemoMachine();

// Unplugs the demo camera if attached, else plugs it back; true when now attached.
bool ToggleDemoCamera(SimMachine& demo);

}  // namespace sim
