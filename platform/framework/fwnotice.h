// Notices for the user and the lines of the run's record, with their
// journal priorities (fwnotice.cpp).
#pragma once

#include <string>

#include "notice.h"

namespace fw {

// A message the user should see (a node that cannot be opened, a clock that
// is not synchronized). It goes to the window of the running dialog beside
// its labels, never in place of them; with no window, or a hidden one, to
// standard error. The caller decides how often to say a thing; this shows
// every notice it gets. UI thread only.
void ShowNotice(const std::wstring& text);
// One notice as a line of standard error: the only place where such a line
// is composed ("DORV: " and the text; a warning for the journal).
void WriteNoticeToStandardError(const std::wstring& text);

// Journal priorities (sysnotice::JournalPrefix): notices are warnings, the
// status lines information.
inline constexpr int kJournalWarning = sysnotice::kJournalWarning;
inline constexpr int kJournalNotice = sysnotice::kJournalNotice;
inline constexpr int kJournalInfo = sysnotice::kJournalInfo;
// One line of the run's record on standard output, at journal priority
// `nPriority` under systemd; false when it could not be written.
bool WriteRecordLine(int nPriority, const std::wstring& text);

}  // namespace fw
