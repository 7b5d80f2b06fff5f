/*
 * Builds the --simulate machine and plugs or unplugs its camera, which DemoCamera finds as the
 * first unit that is a SimCamera.
 */
#include "simdemo.h"

namespace sim {

namespace {

SimCamera* DemoCamera(SimMachine& demo)
{
    for (SimUnit* unit : demo.Units())
        if (auto* cam = dynamic_cast<SimCamera*>(unit)) return cam;
    return nullptr;
}

}  // namespace

std::unique_ptr<SimMachine> MakeDemoMachine()
{
    auto demo = std::make_unique<SimMachine>();
    demo->SetClockFollowsHost(true);
    // A demonstration runs for hours; nobody reads its call log.
    demo->SetCallLogEnabled(false);
    wchar_t path[MAX_PATH];
    const DWORD length = sys::RealMachine().GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of 0 is a failure and MAX_PATH a cut path; in either case SetModuleFileName is not
    // called.
    if (length > 0 && length < MAX_PATH) demo->SetModuleFileName(path);
    demo->PlugCamera(SimCamera::DefaultIdentity(), CameraMode::Product);
    return demo;
}

bool ToggleDemoCamera(SimMachine& demo)
{
    SimCamera* cam = DemoCamera(demo);
    if (!cam) {
        demo.PlugCamera();
        return true;
    }
    if (cam->Attached()) {
        demo.Unplug(*cam);
        return false;
    }
    demo.Plug(*cam);
    return true;
}

}  // namespace sim
