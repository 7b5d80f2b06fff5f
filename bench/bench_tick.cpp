// How much one tick of the program costs once the camera is connected, and
// how long one refresh of the device list takes with 32 units attached.
#include <benchmark/benchmark.h>

#include <string>

#include "massstoragedeviceagentex.h"
#include "refreshloop.h"
#include "tavreltestenv.h"

namespace {

using tavreltest::TavrelEnv;

// The program runs on the scripted UI; once the first tick has connected the
// camera, the measured loop sends the dialog its timer message directly.
void BM_SteadyStateTick(benchmark::State& state)
{
    TavrelEnv env;
    sim::SimCamera& cam = env.machine.PlugCamera();
    env.DropPendingBroadcasts();
    bool bConnected = false;
    double dRequests = 0, dEnumerations = 0;
    env.ui.At(1500, [&] {
        CWnd* pDlg = theApp.m_pMainWnd;
        bConnected = pDlg && cam.DateTimes().size() == 1;
        if (!bConnected) return;
        env.machine.ClearCalls();
        int64_t n = 0;
        auto collect = [&] {
            dRequests += static_cast<double>(env.machine.CallsTo("DeviceIoControl").size());
            dEnumerations += static_cast<double>(env.machine.CallsTo("SetupDiGetClassDevsW").size());
            env.machine.ClearCalls();
        };
        for (auto _ : state) {
            pDlg->SendMessage(WM_TIMER, ID_TIMER_SEND_DATETIME, 0);
            // The call log grows with every tick: empty it now and then.
            if ((++n & 1023) == 0) {
                state.PauseTiming();
                collect();
                state.ResumeTiming();
            }
        }
        collect();
    });
    env.ui.StopAt(1500);
    env.Run();
    if (!bConnected) {
        state.SkipWithError("the camera did not connect");
        return;
    }
    const double dTicks = static_cast<double>(state.iterations());
    // Expected: 3 (INQUIRY, checksum challenge, date and time), no enumeration.
    state.counters["requests_per_tick"] = dRequests / dTicks;
    state.counters["enumerations_per_tick"] = dEnumerations / dTicks;
    if (env.Status().find(L"Succeed") == std::wstring::npos) state.SkipWithError("the last send did not succeed");
}
BENCHMARK(BM_SteadyStateTick);

// A refresh of the wrapper's list with `cameras` cameras and `sticks`
// ordinary sticks attached (32 units in all).
void BM_RefreshOver32Units(benchmark::State& state)
{
    TavrelEnv env;
    const int nCameras = static_cast<int>(state.range(0));
    const int nSticks = static_cast<int>(state.range(1));
    for (int i = 0; i < nCameras; ++i) {
        sim::MassStorageUnit::Identity id = sim::SimCamera::DefaultIdentity();
        id.serial = "DV2010030200" + std::to_string(1000 + i);
        env.machine.PlugCamera(id);
    }
    for (int i = 0; i < nSticks; ++i) {
        sim::MassStorageUnit::Identity id = sim::SimStick::DefaultIdentity();
        id.serial = "STICK" + std::to_string(1000 + i);
        env.machine.PlugStick(id);
    }
    env.DropPendingBroadcasts();

    C_MassStorageDeviceAgentEx wrapper(0);
    wrapper.SetDeviceIds(L"DORV", L"Video Camera");
    RefreshLoop(state, wrapper, [&] { env.machine.ClearCalls(); });
    state.counters["units"] = nCameras + nSticks;
    state.counters["accepted"] = wrapper.GetDeviceCount();
}
BENCHMARK(BM_RefreshOver32Units)->Args({32, 0})->Args({1, 31})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
