#include "startup.h"

namespace startup {

// Windows has no SIGUSR1.
std::string DemoKeysText() { return "the key u"; }

}  // namespace startup
