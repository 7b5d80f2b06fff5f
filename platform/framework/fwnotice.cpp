// Notices: to the window that is up, or to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fwui.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fw {

namespace {
UiBackend* g_pWindowUi = nullptr;
}  // namespace

void SetWindowUi(UiBackend* pUi) { g_pWindowUi = pUi; }
UiBackend* WindowUi() { return g_pWindowUi; }

void UiBackend::ShowNotice(const std::wstring& text) { WriteNoticeToStandardError(text); }

void ShowNotice(const std::wstring& text)
{
    if (g_pWindowUi)
        g_pWindowUi->ShowNotice(text);
    else
        WriteNoticeToStandardError(text);
}

void WriteNoticeToStandardError(const std::wstring& text)
{
    std::string line = JournalPrefix(2, kJournalWarning) + "DORV: " + ToUtf8(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

std::string JournalPrefix(int fd, int nPriority)
{
#if defined(_WIN32)
    (void)fd;
    (void)nPriority;
    return std::string();
#else
    const char* pszStream = std::getenv("JOURNAL_STREAM");
    unsigned long long nDev = 0, nIno = 0;
    if (!pszStream || std::sscanf(pszStream, "%llu:%llu", &nDev, &nIno) != 2) return std::string();
    // Only the stream systemd connected: output redirected elsewhere by a
    // wrapper stays plain.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != nDev || st.st_ino != nIno) return std::string();
    return "<" + std::to_string(nPriority) + ">";
#endif
}

}  // namespace fw
