/*
 * The POSIX help texts: the simulated camera's key and signal, and the manual pages.
 */
#include "startup.h"

namespace startup {

std::string DemoKeysText() { return "the key u (or the signal SIGUSR1)"; }

std::string DocumentsText() { return "See dorv(1) and dorv.ini(5).\n"; }

}  // namespace startup
