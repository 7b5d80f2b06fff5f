#include "notice.h"

#include <io.h>

#include <cstdio>

namespace sysnotice {

// Windows has no journal stream.
std::string JournalPrefix(int, int) { return std::string(); }

bool OutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace sysnotice
