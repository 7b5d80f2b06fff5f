// Every kind's agent on the simulated machine, with a second thread at work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/lmusbdeviceagent.h"
#include "fixedstring.h"
#include "hid/hidapiwrapper.h"
#include "massstorage/lmmassstoragedeviceagent.h"
#include "simcameradisk.h"
#include "simhiddevice.h"
#include "simmachine.h"
#include "stddisk/lmstddiskrwdeviceagent.h"

namespace {

// One row per agent kind: name picks the parameter in ParamFor and also becomes the test's name,
// create makes the agent, and plug attaches a unit that kind can find.
struct KindCase {
    const char* name;
    I_LMUsbDeviceAgent* (*create)();
    std::function<sim::SimUnit&(sim::SimMachine&)> plug;
};

class AgentOnSimTest : public ::testing::TestWithParam<KindCase> {
protected:
    // Fills the two disk kinds' parameters with the vendor and product strings the simulated
    // cameras report, each copied into a 32-wide fixed field; the standard-disk one also carries
    // explicit ids and a release number.
    AgentOnSimTest()
    {
        g_HidApi.Unload();
        CopyFixedString(massStorage.tszVendorName, L"DORV", 32);
        CopyFixedString(massStorage.tszProductName, L"Video Camera", 32);
        massStorage.i32UseIds = 1;
        CopyFixedString(stdDisk.tszVendorName, L"DORV", 32);
        CopyFixedString(stdDisk.tszProductName, L"Video Camera", 32);
        stdDisk.wVendorId = 0x4C4D;
        stdDisk.wProductId = 0x0310;
        stdDisk.wDeviceRelease = 0x0100;
    }
    ~AgentOnSimTest() override { g_HidApi.Unload(); }

    // Chooses by the row's name; any name other than the two disk kinds gets the empty HID
    // parameter, so a new kind with a parameter of its own needs a branch here.
    tagLMUsbDeviceParam* ParamFor(const char* name)
    {
        if (std::string(name) == "mass storage") return &massStorageParam;
        if (std::string(name) == "standard disk") return &stdDiskParam;
        return &hidParam;
    }

    sim::SimMachine machine;
    sim::ScopedMachine scope{machine};
    tagLMMassStorageParam massStorage = {};
    tagLMStdDiskParam stdDisk = {};
    // These point into this fixture's own members, so they stay valid only as long as the fixture
    // does.
    tagLMUsbDeviceParam massStorageParam = {LMUSB_PARAM_KIND_MASS_STORAGE, 1, &massStorage};
    tagLMUsbDeviceParam stdDiskParam = {LMUSB_PARAM_KIND_STD_DISK, 0, &stdDisk};
    tagLMUsbDeviceParam hidParam = {0, 0, nullptr};
};

// AuthorizeDevice checks the position before it waits for the agent lock; a
// refresh that empties the list meanwhile must give "out of range", not a
// throw out of the list.
TEST_P(AgentOnSimTest, AuthorizeSeesTheListARefreshLeftWhileItWaited)
{
    const KindCase& c = GetParam();
    tagLMUsbDeviceParam* param = ParamFor(c.name);
    sim::SimUnit& unit = c.plug(machine);
    I_LMUsbDeviceAgent* agent = c.create();
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(agent->Refresh(param), LMUSB_OK);
    ASSERT_EQ(agent->GetDeviceCount(), 1);

    // started lets the main thread wait until the worker is running before giving it time to reach
    // the lock.
    std::atomic<bool> started{false};
    LMUSB_RESULT result = -1;
    std::thread worker;
    {
        // While this lock is held, the worker's AuthorizeDevice can only wait on it, so the unplug
        // and Refresh below empty the list underneath it; leaving the block releases the lock and
        // lets the worker finish.
        C_LMUsbDeviceAgentThreadLock ThreadLock;
        worker = std::thread([&] {
            started = true;
            result = agent->AuthorizeDevice(0);
        });
        while (!started) std::this_thread::yield();
        // Give the worker time to pass its position check and queue on the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        machine.Unplug(unit);
        agent->Refresh(param);
        EXPECT_EQ(agent->GetDeviceCount(), 0);
    }
    worker.join();
    // result is read only after join, which orders the worker's write before this read; index 0
    // must now be out of range.
    EXPECT_EQ(result, LMUSB_ERR_INVALID_DEVICE);
    agent->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AgentOnSimTest,
    ::testing::Values(
        KindCase{"mass storage", &CreateMassStorageDeviceAgent,
                 [](sim::SimMachine& m) -> sim::SimUnit& { return m.PlugCamera(); }},
        KindCase{"standard disk", &CreateStdDiskRWDeviceAgent,
                 [](sim::SimMachine& m) -> sim::SimUnit& { return m.PlugCameraDisk(); }},
        KindCase{"HID", &CreateHidDeviceAgent, [](sim::SimMachine& m) -> sim::SimUnit& { return m.PlugVendorHid(); }}),
    [](const auto& info) {
        // Spaces become underscores because test names may hold only letters, digits and
        // underscores: "mass storage" becomes "mass_storage".
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

}  // namespace
