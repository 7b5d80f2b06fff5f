// The work of the Windows service: every accepted camera set on each tick
// through the send session (as with AllCameras), the record told to the
// service's log, and no tick while no camera is open.
#pragma once

#include "afxwin.h"
#include "fwservice.h"
#include "tavrelsendsession.h"

// The name the installer registers the service under; also its Event Log source.
inline constexpr wchar_t kTavrelServiceName[] = L"DORV";

class CTavrelServiceWork : public fw::ServiceWork {
public:
    // Reads the settings through the application's profile.
    explicit CTavrelServiceWork(CWinApp* pApp);

    bool Reconnect() override;
    bool Tick() override;
    DWORD MsToNextTick() override;
    void End() override;
    // The camera's USB storage hardware id as Windows forms it from VID and
    // PID: "USBSTOR\\Disk", the vendor in 8 and the product in 16
    // characters, '_' for blanks and padding.
    CString CameraHardwareId() const;

private:
    CTavrelSendSession m_session;
    ULONGLONG m_ullTickStart = 0;
};
