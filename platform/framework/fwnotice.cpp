// Notices: to the window that is up, or to standard error.
#include <cstdio>
#include <string>

#include "fwservice.h"
#include "fwui.h"
#include "notice.h"

namespace fw {

namespace {
UiBackend* g_pWindowUi = nullptr;
}  // namespace

void SetWindowUi(UiBackend* pUi) { g_pWindowUi = pUi; }
UiBackend* WindowUi() { return g_pWindowUi; }

void UiBackend::ShowNotice(const std::wstring& text) { WriteNoticeToStandardError(text); }

void ShowNotice(const std::wstring& text)
{
    // A service has neither a window nor a standard error anyone reads.
    if (SendToRecordSink(kJournalWarning, text)) return;
    if (g_pWindowUi)
        g_pWindowUi->ShowNotice(text);
    else
        WriteNoticeToStandardError(text);
}

void WriteNoticeToStandardError(const std::wstring& text) { sysnotice::Write(ToUtf8(text)); }

bool WriteRecordLine(int nPriority, const std::wstring& text)
{
    if (SendToRecordSink(nPriority, text)) return true;
    std::string line = sysnotice::JournalPrefix(1, nPriority) + ToUtf8(text) + "\n";
    const bool bPut = std::fputs(line.c_str(), stdout) >= 0;
    return std::fflush(stdout) == 0 && bPut;
}

}  // namespace fw
