#include "startup.h"

namespace startup {

// Windows has no SIGUSR1.
std::string DemoKeysText() { return "the key u"; }

std::string DocumentsText() { return "See README.txt.\n"; }

}  // namespace startup
