// One send of the date and time to the camera, or to every camera with
// AllCameras, in phases a caller may run apart: the settings read once,
// connect, authorize, the payload and the block, send, the outcome with its
// status text and its record line. The window's timer, --once and a service
// drive the same session; Tick composes one tick of the window.
#pragma once

#include <vector>

#include "afxwin.h"
#include "tavreljournal.h"
#include "tavrelsettings.h"
#include "usbcmdhandler.h"

class CTavrelSendSession {
public:
    enum { DATETIME_PAYLOAD_LENGTH = 7 };
    using Outcome = CTavrelJournal::Outcome;

    // The settings, once, from the application's profile.
    void ReadSettings(CWinApp* pApp) { m_settings.Read(pApp); }
    // Every camera, whatever AllCameras says (the service).
    void SetAllCameras() { m_settings.bAllCameras = TRUE; }
    const CTavrelSettings& Settings() const { return m_settings; }
    CUsbCmdHandler& Handler() { return m_cmdHandler; }
    CTavrelJournal& Journal() { return m_journal; }

    // Opens the camera, or every camera with AllCameras, beside what is open
    // already; TRUE when one is open.
    BOOL OpenCameras();
    // A fresh connection: what is open is closed first; the record is told
    // of the cameras open now.
    BOOL Connect();

    // Asks each open camera the identification and the challenge again (the
    // camera of Open: only when its device is open); the block goes only to
    // those that pass. The number that passed.
    int Authorize();
    int GetAuthorizedCount() const { return static_cast<int>(m_arrAuthorized.size()); }

    // Year high, year low, month, day, hour, minute, second; low 8 bits each.
    static void BuildDateTimePayload(const SYSTEMTIME& sysTime, BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH]);
    // The payload and the 16-byte block of this time, kept for the send.
    void Prepare(const SYSTEMTIME& sendTime);

    // The prepared block to the nCamera-th authorized camera; TRUE when it
    // accepted it.
    BOOL SendBlockTo(int nCamera);
    // The outcome of a send whose blocks nAccepted cameras accepted.
    void Conclude(int nAccepted);
    // SendBlockTo each authorized camera, then Conclude.
    void Send();
    // The prepared block to every authorized camera at the same moment (a
    // thread each with AllCameras), then Conclude.
    void SendTogether();

    Outcome GetOutcome() const { return m_nOutcome; }
    // How many cameras the status line counts.
    // "Send Data: ..., Succeed" or "Failed", with " (N cameras)" for more
    // than one; "Not connected" when no camera passed.
    CString StatusText() const;
    static CString SendReportText(const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH], BOOL bSucceed, int nCameras);
    // The record's line for the outcome, when it changed.
    void Record();
    // Whether the computer's clock is synchronized, asked once.
    void CheckHostClock() { CheckHostClockOnce(m_bClockChecked); }

    // One tick of the window: each camera authorized and sent the block of
    // sendTime in turn, the clock check after the first block, the record.
    void Tick(const SYSTEMTIME& sendTime);
    // One tick of the window aligned to whole seconds, fallen GetLeadMs()
    // before the turn: each camera authorized now, in turn; at the turn the
    // block of that moment to every camera that passed, together; then as
    // Tick. *pLocalTime: the local time of the send.
    void TickAtTurn(SYSTEMTIME* pLocalTime);
    // Whether ticks fall ahead of the turn and go through TickAtTurn: aligned
    // to the second with a cycle of whole seconds.
    bool TicksAheadOfTurn() const;
    // How long before the turn TickAtTurn is to fall: the slowest
    // authorization of every camera seen so far, and a margin.
    UINT GetLeadMs() const { return m_nLeadMs; }

private:
    // Authorize, and with bSendEach each camera that passes is sent the
    // block at once; the number that accepted it.
    int AuthorizeCameras(bool bSendEach);
    // A tick's end: the clock check once a camera was there, the record.
    void ConcludeTick();

    CTavrelSettings m_settings;
    CUsbCmdHandler m_cmdHandler;
    CTavrelJournal m_journal;  // off unless the caller enables it
    std::vector<CString> m_arrAuthorized;
    BYTE m_arru8DateTime[DATETIME_PAYLOAD_LENGTH] = {};
    BYTE m_arru8Cmd[CUsbCmdHandler::VENDOR_CMD_LENGTH] = {};
    UINT m_nLeadMs = kFirstLeadMs;
    static constexpr UINT kFirstLeadMs = 50;
    Outcome m_nOutcome = CTavrelJournal::NONE;
    int m_nCameras = 0;
    BOOL m_bClockChecked = FALSE;
};
