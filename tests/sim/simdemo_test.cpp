/*
 * Tests the machine from MakeDemoMachine: one attached product-mode camera with fixed identity
 * data, running on the host clock and keeping no call log. ToggleDemoCamera unplugs and replugs
 * that same unit, posting removal and arrival events in turn.
 */
#include <gtest/gtest.h>

#include "simdemo.h"
#include "simtestutil.h"

namespace {

TEST(SimDemo, OneProductCameraOnTheHostClock)
{
    auto demo = sim::MakeDemoMachine();
    sim::ScopedMachine scope(*demo);
    EXPECT_TRUE(demo->ClockFollowsHost());
    EXPECT_LE(std::llabs(static_cast<long long>(sys::time(nullptr) - std::time(nullptr))), 1);

    ASSERT_EQ(demo->Units().size(), 1u);
    auto* cam = dynamic_cast<sim::SimCamera*>(demo->Units()[0]);
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(cam->Attached());
    EXPECT_EQ(cam->Ident().vendor, "DORV");
    EXPECT_EQ(cam->Ident().product, "Video Camera");
    EXPECT_EQ(cam->Ident().revision, "1.00");
    EXPECT_EQ(cam->Ident().serial, "DV20100302000001");

    HANDLE h = simtest::Open(*cam);
    const auto r = simtest::Buffered(h, simtest::kInquiry50, 50);
    ASSERT_TRUE(r.ok);
    // Bytes 36 to 43 of the 50-byte INQUIRY reply hold the mode identification.
    EXPECT_EQ(std::string(r.data.begin() + 36, r.data.begin() + 44), "LM-PROD.");
    sys::CloseHandle(h);
    // The demo keeps no call log, so a long run does not grow without end.
    EXPECT_TRUE(demo->Calls().empty());
}

TEST(SimDemo, ToggleUnplugsAndPlugsTheSameCamera)
{
    auto demo = sim::MakeDemoMachine();
    sys::DeviceChange change;
    // This drains the arrival posted when the demo was built, so the next polls see only the
    // toggle events.
    ASSERT_TRUE(demo->PollDeviceChange(change));  // the first arrival
    auto* cam = demo->Units()[0];

    // ToggleDemoCamera returns whether the camera is attached after the toggle.
    EXPECT_FALSE(sim::ToggleDemoCamera(*demo));
    EXPECT_FALSE(cam->Attached());
    ASSERT_TRUE(demo->PollDeviceChange(change));
    EXPECT_EQ(change.nEventType, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));

    EXPECT_TRUE(sim::ToggleDemoCamera(*demo));
    EXPECT_TRUE(cam->Attached());
    ASSERT_TRUE(demo->PollDeviceChange(change));
    EXPECT_EQ(change.nEventType, static_cast<UINT>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(demo->Units().size(), 1u);
}

}  // namespace
