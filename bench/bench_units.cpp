// How the cost of a refresh, and of a tick that finds no camera, grows with
// the number of attached units: on the simulated machine and on the Linux
// machine reading a device table of N units (no devices needed). The
// counter per_unit is the time of one pass divided by N; a linear cost keeps
// it flat from 8 units to 512.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "linuxbackend.h"
#include "linuxdevicetable.h"
#include "massstoragedeviceagentex.h"
#include "refreshloop.h"
#include "tavreltestenv.h"
#include "usbnames.h"

namespace {

using tavreltest::TavrelEnv;

const std::vector<int64_t> kUnits = {1, 8, 32, 128, 512};

void PerUnit(benchmark::State& state, int64_t units)
{
    state.counters["units"] = static_cast<double>(units);
    state.counters["per_unit"] = benchmark::Counter(static_cast<double>(units),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void PlugSticks(sim::SimMachine& machine, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        sim::MassStorageUnit::Identity id = sim::SimStick::DefaultIdentity();
        id.serial = "STICK" + std::to_string(100000 + i);
        machine.PlugStick(id);
    }
}

// N ordinary sticks, as the Linux machine's table holds them; their nodes
// are /dev/null, which opens and takes no command (none is sent: the ids
// do not match).
class StaticSource : public linuxsys::DeviceSource {
public:
    explicit StaticSource(int64_t count)
    {
        for (int64_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(100000 + i);
            linuxsys::DeviceInterface iface;
            iface.interfaceClass = sysguid::kDiskInterface;
            iface.sysName = "sd" + n;
            iface.sysPath = "/sys/devices/pci0000:00/usb1/1-1/host" + n + "/block/sd" + n;
            iface.devNode = "/dev/null";
            iface.passThroughNode = "/dev/null";
            iface.path =
                usbnames::StoragePath(usbnames::Storage::Disk, "Generic", "Flash Disk", "8.07", "STICK" + n, 0);
            iface.hardwareIds = usbnames::StorageHardwareIds(usbnames::Storage::Disk, "Generic", "Flash Disk", "8.07");
            m_units.push_back(std::move(iface));
        }
    }
    std::vector<linuxsys::DeviceInterface> ScanAll() override { return m_units; }
    Read Next(linuxsys::DeviceEvent&) override { return Read::Empty; }
    int Fd() const override { return -1; }
    Kind Where() const override { return Kind::Polling; }
    void CloseMonitor() override {}

private:
    std::vector<linuxsys::DeviceInterface> m_units;
};

std::unique_ptr<linuxsys::LinuxBackend> LinuxWithUnits(int64_t count)
{
    auto machine = std::make_unique<linuxsys::LinuxBackend>();
    machine->UseDeviceSource(std::make_unique<StaticSource>(count), std::chrono::hours(24));
    return machine;
}

void Refresh(benchmark::State& state, sys::Backend& machine, sim::SimMachine* simulated)
{
    sys::Backend* before = sys::Install(&machine);
    C_MassStorageDeviceAgentEx wrapper(0);
    wrapper.SetDeviceIds(L"DORV", L"Video Camera");
    RefreshLoop(state, wrapper, [&] {
        if (simulated) simulated->ClearCalls();
    });
    sys::Install(before);
    PerUnit(state, state.range(0));
}

void BM_RefreshSimulated(benchmark::State& state)
{
    sim::SimMachine machine;
    machine.SetCallLogEnabled(false);
    PlugSticks(machine, state.range(0));
    Refresh(state, machine, &machine);
}
BENCHMARK(BM_RefreshSimulated)->ArgName("units")->ArgsProduct({kUnits})->Unit(benchmark::kMicrosecond);

void BM_RefreshLinux(benchmark::State& state)
{
    std::unique_ptr<linuxsys::LinuxBackend> machine = LinuxWithUnits(state.range(0));
    Refresh(state, *machine, nullptr);
}
BENCHMARK(BM_RefreshLinux)->ArgName("units")->ArgsProduct({kUnits})->Unit(benchmark::kMicrosecond);

// The whole program's tick with no camera among the units: it refreshes
// and looks at each again, once a tick. `linux` runs the ticks on the Linux
// machine once the program has started on the simulated one.
void NoCameraTicks(benchmark::State& state, linuxsys::LinuxBackend* linux)
{
    TavrelEnv env;
    env.machine.SetCallLogEnabled(false);
    PlugSticks(env.machine, state.range(0));
    env.DropPendingBroadcasts();
    bool bRan = false;
    env.ui.At(1500, [&] {
        CWnd* pDlg = theApp.m_pMainWnd;
        if (!pDlg) return;
        bRan = true;
        sys::Backend* before = linux ? sys::Install(linux) : nullptr;
        for (auto _ : state) pDlg->SendMessage(WM_TIMER, ID_TIMER_SEND_DATETIME, 0);
        if (linux) sys::Install(before);
    });
    env.ui.StopAt(1500);
    env.Run();
    if (!bRan) state.SkipWithError("the program did not start");
    if (env.Status().find(L"Not connected") == std::wstring::npos) state.SkipWithError("a camera was found");
    PerUnit(state, state.range(0));
}

void BM_NoCameraTickSimulated(benchmark::State& state) { NoCameraTicks(state, nullptr); }
BENCHMARK(BM_NoCameraTickSimulated)->ArgName("units")->ArgsProduct({kUnits})->Unit(benchmark::kMicrosecond);

void BM_NoCameraTickLinux(benchmark::State& state)
{
    std::unique_ptr<linuxsys::LinuxBackend> machine = LinuxWithUnits(state.range(0));
    NoCameraTicks(state, machine.get());
}
BENCHMARK(BM_NoCameraTickLinux)->ArgName("units")->ArgsProduct({kUnits})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
