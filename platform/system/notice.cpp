/*
 * Composes one notice line with the journal prefix for descriptor 2, then flushes standard error
 * at once.
 */
#include "notice.h"

#include <cstdio>

namespace sysnotice {

void Write(std::string_view text)
{
    const std::string line = JournalPrefix(2, kJournalWarning) + "DORV: " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace sysnotice
