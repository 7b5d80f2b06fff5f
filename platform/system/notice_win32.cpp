#include "notice.h"

namespace sysnotice {

// Windows has no journal stream.
std::string JournalPrefix(int, int) { return std::string(); }

}  // namespace sysnotice
