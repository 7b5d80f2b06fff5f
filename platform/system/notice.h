// Lines for the user on standard error. Every layer writes its notices
// through here, so that each one carries the journal's priority under
// systemd and reads the same everywhere.
#pragma once

#include <string>
#include <string_view>

namespace sysnotice {

// Under systemd, "<N>" when descriptor `fd` is the journal's stream (as
// JOURNAL_STREAM names it), so that the journal files the line at priority
// N; empty otherwise. Notices are warnings, the status lines information.
inline constexpr int kJournalWarning = 4;
inline constexpr int kJournalNotice = 5;
inline constexpr int kJournalInfo = 6;
std::string JournalPrefix(int fd, int nPriority);
// Whether standard output is a terminal (a person watching it).
bool OutputIsTerminal();

// One notice as a line of standard error: "DORV: " and the text (bytes as
// given: UTF-8, or a file name as the system has it), a warning for the
// journal. The only place where such a line is composed.
void Write(std::string_view text);

}  // namespace sysnotice
