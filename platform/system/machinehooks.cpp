// Defaults of sys::MachineHooks, and the hooks of the installed machine.
#include "machinehooks.h"

#include "sys.h"

namespace sys {

MachineHooks::~MachineHooks() = default;

bool MachineHooks::PollDeviceChange(DeviceChange&) { return false; }
int MachineHooks::DeviceChangeDescriptor() { return -1; }
void MachineHooks::DeviceChangeWaited(bool) {}
void MachineHooks::WatchDevices(bool) {}
bool MachineHooks::TakeDeviceNotice(DeviceNotice&) { return false; }
bool MachineHooks::RestrictToUnit(const std::wstring&, std::wstring& why)
{
    // The base refuses every restriction and leaves this text in why.
    why = L"is refused: on this system the program finds the camera itself (--device names a Linux device node)";
    return false;
}
// Without better knowledge, the path itself serves as the name.
std::wstring MachineHooks::UnitName(const std::wstring& interfacePath) { return interfacePath; }
ClockReport MachineHooks::QueryClock() { return ClockReport(); }
const char* MachineHooks::Name() const { return "none"; }

MachineHooks& Hooks()
{
    // One shared base instance answers for every backend that is not a MachineHooks, using only
    // the defaults above.
    static MachineHooks s_none;
    // A backend that is a MachineHooks gets its own overrides.
    auto* hooks = dynamic_cast<MachineHooks*>(&Current());
    return hooks ? *hooks : s_none;
}

}  // namespace sys
