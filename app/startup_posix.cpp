#include "startup.h"

namespace startup {

std::string DemoKeysText() { return "the key u (or the signal SIGUSR1)"; }

}  // namespace startup
