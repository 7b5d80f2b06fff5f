/*
 * Checks the Linux backend's drive emulation: drive C: is reported as fixed, a root is accepted as
 * a letter and colon with an optional slash or backslash, and polling for device changes returns
 * at once when nothing changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "linuxbackend.h"

namespace {

using namespace linuxsys;

TEST(LinuxMachine, DriveTypeReadsOnlyRootForms)
{
    LinuxBackend machine;
    EXPECT_NE(machine.GetLogicalDrives() & (1u << 2), 0u);
    const struct {
        const wchar_t* root;
        UINT type;
    } cases[] = {{L"C:\\", DRIVE_FIXED},       {L"c:", DRIVE_FIXED},          {L"C:/", DRIVE_FIXED},
                 {L"C:\\x", DRIVE_NO_ROOT_DIR}, {L"1:\\", DRIVE_NO_ROOT_DIR}, {L"", DRIVE_NO_ROOT_DIR},
                 {L"C", DRIVE_NO_ROOT_DIR},      {nullptr, DRIVE_FIXED}};
    // A null root counts as the fixed drive, while a path below the root, a digit or a bare letter
    // has no root directory.
    for (const auto& c : cases) EXPECT_EQ(machine.GetDriveTypeW(c.root), c.type) << (c.root ? "text" : "null");
}

TEST(VolumeMachine, BackendPollNeverBlocks)
{
    // No USB storage here: nothing is announced, and the call returns.
    LinuxBackend m;
    sys::DeviceChange change;
    EXPECT_FALSE(m.PollDeviceChange(change));
    EXPECT_FALSE(m.PollDeviceChange(change));
}

}  // namespace
