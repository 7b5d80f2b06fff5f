/*
 * Runs the program as a Windows service: RunService hands a DorvService to fw::RunAsService, which
 * calls Start with the service's start parameters and then drives the work Start returns. Start
 * takes only --simulate, installs a simulated machine when asked, points both the profile and the
 * USB library at the settings file beside the executable, and builds the camera work, wrapped in
 * SimulatedWork for a simulated run. SimulatedWork passes every call on to the inner work and
 * answers only the simulated-toggle control code itself. The destructor drops the work before it
 * uninstalls the simulated machine.
 */
#include "service_win32.h"

#include <windows.h>
#include <dbt.h>

#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"
#include "core/lmusbdeviceagent.h"
#include "fwservice.h"
#include "fwstartup.h"
#include "notice.h"
#include "progfile.h"
#include "run.h"
#include "simdemo.h"
#include "startup.h"
#include "tavrelservice.h"

namespace startup {

namespace {

// The simulated machine's camera, plugged in and pulled out by a control
// code (for tests of the installed service): the service then hears of it as
// of a real one.
class SimulatedWork : public fw::ServiceWork {
public:
    SimulatedWork(std::unique_ptr<fw::ServiceWork> inner, sim::SimMachine& demo) : m_inner(std::move(inner)), m_demo(demo) {}
    bool Reconnect() override { return m_inner->Reconnect(); }
    bool Tick() override { return m_inner->Tick(); }
    DWORD MsToNextTick() override { return m_inner->MsToNextTick(); }
    void End() override { m_inner->End(); }
    DWORD UserControl(DWORD dwControl) override
    {
        // Every other user control code gets 0; the toggle answers with the device event that
        // matches the camera's new state.
        if (dwControl != fw::kServiceControlSimulatedToggle) return 0;
        return sim::ToggleDemoCamera(m_demo) ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    }

private:
    std::unique_ptr<fw::ServiceWork> m_inner;
    sim::SimMachine& m_demo;
};

class DorvService : public fw::ServiceApp {
public:
    explicit DorvService(bool bSimulate) : m_bSimulate(bSimulate) {}
    ~DorvService() override
    {
        // The work goes first, while the simulated machine is still installed; m_demo itself is
        // destroyed only after this body.
        m_work.reset();
        if (m_demo) sys::Install(nullptr);
    }

    fw::ServiceWork* Start(const std::vector<std::wstring>& startArgs) override
    {
        for (const std::wstring& arg : startArgs) {
            // One unknown parameter refuses the whole start; --simulate may appear any number of
            // times, and an empty list keeps the value given to the constructor.
            if (arg != L"--simulate") {
                fw::SendToRecordSink(fw::kJournalError,
                                     L"the start parameter '" + arg + L"' is not taken; the service did not start");
                return nullptr;
            }
            m_bSimulate = true;
        }
        if (m_bSimulate) {
            m_demo = sim::MakeDemoMachine();
            sys::Install(m_demo.get());
        }
        // Only the file beside the program, in the install folder, which
        // only administrators may change.
        const std::wstring settings = progfile::SettingsFileBeside(progfile::ExecutablePath());
        fw::SetProfileOverride(settings);
        LMUsbSetSettingsFile(settings.c_str());
        CWinApp* pApp = AfxGetApp();
        pApp->SetCurrentHandles();
        pApp->ApplyProfileOverride();

        auto camera = std::make_unique<CTavrelServiceWork>(pApp);
        // A plain pointer for TriggerHardwareId; m_work owns the camera work, directly or inside
        // SimulatedWork.
        m_pCamera = camera.get();
        std::unique_ptr<fw::ServiceWork> work = std::move(camera);
        if (m_demo) work = std::make_unique<SimulatedWork>(std::move(work), *m_demo);
        m_work = std::move(work);
        return m_work.get();
    }

    std::wstring TriggerHardwareId() const override
    {
        // The simulated camera is no device of this machine.
        return m_pCamera && !m_demo ? m_pCamera->CameraHardwareId().str() : std::wstring();
    }

private:
    bool m_bSimulate;
    std::unique_ptr<sim::SimMachine> m_demo;
    std::unique_ptr<fw::ServiceWork> m_work;
    CTavrelServiceWork* m_pCamera = nullptr;
};

}  // namespace

int RunService(bool bSimulate)
{
    DorvService service(bSimulate);
    const DWORD dwResult = fw::RunAsService(kTavrelServiceName, service);
    // This code means the process was not started by the Service Control Manager, so it is treated
    // as a usage error.
    if (dwResult == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        sysnotice::Write("option '--service' is for the Service Control Manager: the installer registers the "
                         "DORV service with it");
        return kExitUsage;
    }
    if (dwResult != NO_ERROR) {
        sysnotice::Write("the service dispatcher did not start: system error " + std::to_string(dwResult));
        return 1;
    }
    return 0;
}

}  // namespace startup
