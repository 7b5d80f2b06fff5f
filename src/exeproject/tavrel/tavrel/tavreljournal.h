// The run's record for a service's journal: a line when something changes
// (a camera connected, the first accepted block and how good its source
// was, a change to "Failed" or "Not connected" and back, the unplug, the
// end), nothing on a steady tick. Kept only for runs nobody watches: the
// output is no terminal and the window is hidden.
#pragma once

#include <vector>

#include "afxwin.h"

class CTavrelJournal {
public:
    enum Outcome { NONE, SUCCEED, FAILED, NOT_CONNECTED };

    void Enable(BOOL bOn) { m_bOn = bOn; }
    BOOL IsEnabled() const { return m_bOn; }
    // Whether a tick with this outcome writes a line: only a change does.
    BOOL Changes(Outcome nOutcome) const { return m_bOn && nOutcome != m_nLast; }

    // The cameras open now, as DescribeOpenCameras gives them: each one not
    // told before is told, and each told one that is not open any more.
    void Connected(const std::vector<CString>& arrCameras);
    // One tick's outcome; `strStatus` is the status line it makes.
    void Tick(Outcome nOutcome, const CString& strStatus);
    // A removal ended the run.
    void Unplugged();
    void End();

private:
    void Write(int nPriority, const CString& strText);

    BOOL m_bOn = FALSE;
    Outcome m_nLast = NONE;
    BOOL m_bSucceeded = FALSE;
    std::vector<CString> m_arrCameras;  // as last told
};

// How good the computer's clock is as a source, in words.
CString DescribeClockSource();
