#include "notice.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace sysnotice {

std::string JournalPrefix(int fd, int nPriority)
{
    const char* pszStream = std::getenv("JOURNAL_STREAM");
    unsigned long long nDev = 0, nIno = 0;
    if (!pszStream || std::sscanf(pszStream, "%llu:%llu", &nDev, &nIno) != 2) return std::string();
    // Only the stream systemd connected: output redirected elsewhere by a
    // wrapper stays plain.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != nDev || st.st_ino != nIno) return std::string();
    return "<" + std::to_string(nPriority) + ">";
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace sysnotice
