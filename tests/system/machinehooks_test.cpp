#include <gtest/gtest.h>

#include <string>

#include "machinehooks.h"
#include "sys.h"

namespace {

// A machine that offers hooks, beside one that offers only Windows calls.
class HookedMachine : public sys::Backend, public sys::MachineHooks {
public:
    std::wstring UnitName(const std::wstring& interfacePath) override { return L"unit at " + interfacePath; }
    const char* Name() const override { return "hooked"; }
};

class Installed {
public:
    explicit Installed(sys::Backend* machine) : m_previous(sys::Install(machine)) {}
    ~Installed() { sys::Install(m_previous); }

private:
    sys::Backend* m_previous;
};

TEST(MachineHooks, TheInstalledMachineAnswers)
{
    HookedMachine machine;
    Installed installed(&machine);
    EXPECT_EQ(&sys::Hooks(), static_cast<sys::MachineHooks*>(&machine));
    EXPECT_STREQ(sys::Hooks().Name(), "hooked");
    EXPECT_EQ(sys::Hooks().UnitName(L"\\\\?\\usbstor#1"), L"unit at \\\\?\\usbstor#1");
}

// A test's fake that has no hooks still serves the message loop and the
// application: nothing arrives, no unit can be singled out.
TEST(MachineHooks, AMachineWithoutHooksHasNothingToTell)
{
    sys::Backend plain;
    Installed installed(&plain);
    sys::MachineHooks& hooks = sys::Hooks();
    EXPECT_STREQ(hooks.Name(), "none");
    sys::DeviceChange change;
    EXPECT_FALSE(hooks.PollDeviceChange(change));
    EXPECT_EQ(hooks.DeviceChangeDescriptor(), -1);
    sys::DeviceNotice notice;
    EXPECT_FALSE(hooks.TakeDeviceNotice(notice));
    std::wstring why;
    EXPECT_FALSE(hooks.RestrictToUnit(L"/dev/sg2", why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(hooks.UnitName(L"path"), L"path");
    EXPECT_EQ(hooks.QueryClock().state, sys::ClockSync::Unknown);
}

}  // namespace
