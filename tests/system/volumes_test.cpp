/*
 * Tests volumes::Tracker, which turns each new list of storage units into held drive letters and
 * DEV_BROADCAST_VOLUME change records. The first Update sets the baseline and announces nothing.
 * Later calls report removals before arrivals. A letter follows the unit's id, not its kernel
 * name, and a unit without media holds no letter. LetterMask, DriveTypeOf, LogicalDrives and
 * DriveType read the letters currently held.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "volumes.h"

namespace {

using namespace volumes;

// Letter indexes counted from A = 0.
constexpr int D = 3, E = 4, F = 5;

// A change record reduced to event type, unit mask and flags so sequences compare directly.
struct Broadcast {
    UINT type;
    DWORD mask;
    WORD flags;
    bool operator==(const Broadcast&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Broadcast& b)
{
    return os << std::hex << b.type << "/" << b.mask << "/" << b.flags;
}

// Checks the payload is exactly one volume record of the volume device type before copying it out.
Broadcast Read(const sys::DeviceChange& change)
{
    DEV_BROADCAST_VOLUME volume{};
    EXPECT_EQ(change.dataSize, sizeof volume);
    std::memcpy(&volume, change.data, sizeof volume);
    EXPECT_EQ(volume.dbcv_size, sizeof volume);
    EXPECT_EQ(volume.dbcv_devicetype, static_cast<DWORD>(DBT_DEVTYP_VOLUME));
    return {change.nEventType, volume.dbcv_unitmask, volume.dbcv_flags};
}

std::vector<Broadcast> Read(const std::vector<sys::DeviceChange>& changes)
{
    std::vector<Broadcast> out;
    for (const auto& c : changes) out.push_back(Read(c));
    return out;
}

// One mask bit per letter; letter 25 is Z.
Broadcast Arrival(int letter, WORD flags = 0) { return {DBT_DEVICEARRIVAL, 1u << letter, flags}; }
Broadcast Removal(int letter) { return {DBT_DEVICEREMOVECOMPLETE, 1u << letter, 0}; }

// Media present unless told otherwise.
Unit Stick(const char* name, const char* id, bool media = true) { return {name, id, media}; }

TEST(VolumeTracker, UnitsPresentAtStartAreNotAnnouncedButHoldLetters)
{
    Tracker t;
    // The baseline is silent, yet sdb already holds D, so the newcomer gets E.
    EXPECT_TRUE(t.Update({Stick("sdb", "cam")}).empty());
    EXPECT_EQ(t.LetterOf("sdb"), D);
    EXPECT_EQ(Read(t.Update({Stick("sdb", "cam"), Stick("sdc", "stick")})), std::vector{Arrival(E)});
}

TEST(VolumeTracker, PlugAndUnplugSequences)
{
    const struct {
        const char* what;
        std::vector<std::vector<Unit>> views;  // after an empty start
        std::vector<Broadcast> expected;
    } cases[] = {
        {"one unit in and out", {{Stick("sdb", "cam")}, {}}, {Arrival(D), Removal(D)}},
        {"nothing changes, nothing is said", {{Stick("sdb", "cam")}, {Stick("sdb", "cam")}}, {Arrival(D)}},
        {"a unit that comes back gets its letter again, a newcomer keeps off it",
         {{Stick("sdb", "cam")}, {}, {Stick("sdb", "other")}, {Stick("sdb", "other"), Stick("sdc", "cam")}},
         {Arrival(D), Removal(D), Arrival(E), Arrival(D)}},
        {"a medium put in and taken out of a reader",
         {{Stick("sdb", "reader", false)}, {Stick("sdb", "reader")}, {Stick("sdb", "reader", false)}},
         {Arrival(D, DBTF_MEDIA), Removal(D)}},
        {"a unit swapped under the same kernel name between two looks",
         {{Stick("sdb", "cam")}, {Stick("sdb", "stick")}},
         {Arrival(D), Removal(D), Arrival(E)}},
        {"removals come before arrivals in one look",
         {{Stick("sdb", "cam")}, {Stick("sdc", "stick")}},
         {Arrival(D), Removal(D), Arrival(E)}},
        {"two units at once",
         {{Stick("sdb", "a"), Stick("sdc", "b")}, {}},
         {Arrival(D), Arrival(E), Removal(D), Removal(E)}},
    };
    for (const auto& c : cases) {
        Tracker t;
        // An empty baseline, so every later unit is announced.
        t.Update({});
        std::vector<Broadcast> got;
        for (const auto& view : c.views)
            for (const auto& b : Read(t.Update(view))) got.push_back(b);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(VolumeTracker, HeldLettersGiveTheLogicalDrivesAndTheirTypes)
{
    Tracker t;
    t.Update({});
    // The fourth field marks a CD-ROM unit.
    Unit disc{"sr0", "disc", true, true};
    // "empty" has no media and holds no letter, so cam takes D and the disc E.
    t.Update({Stick("sdb", "cam"), Stick("sdc", "empty", false), disc});
    EXPECT_EQ(t.LetterMask(), (1u << D) | (1u << E));
    const struct {
        int letter;
        UINT type;
    } cases[] = {{D, DRIVE_REMOVABLE}, {E, DRIVE_CDROM}, {F, DRIVE_NO_ROOT_DIR}, {-1, DRIVE_NO_ROOT_DIR}};
    // F is unheld and -1 is out of range; both give DRIVE_NO_ROOT_DIR.
    for (const auto& c : cases) EXPECT_EQ(t.DriveTypeOf(c.letter), c.type) << c.letter;
    t.Update({disc});
    EXPECT_EQ(t.LetterMask(), 1u << E);
    EXPECT_EQ(t.DriveTypeOf(D), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

// D through Z give 23 letters, so the 24th unit arrives with an empty mask.
TEST(VolumeTracker, LettersRunOutToAnEmptyMask)
{
    Tracker t;
    t.Update({});
    std::vector<Unit> units;
    for (int i = 0; i < 24; ++i) units.push_back(Stick(("sd" + std::to_string(i)).c_str(), std::to_string(i).c_str()));
    const auto got = Read(t.Update(units));
    ASSERT_EQ(got.size(), 24u);
    EXPECT_EQ(got[0], Arrival(D));
    // got[22] is the 23rd unit, on Z.
    EXPECT_EQ(got[22], Arrival(25));
    EXPECT_EQ(got[23], (Broadcast{DBT_DEVICEARRIVAL, 0, 0}));
    // Its removal is still announced, with no letter either.
    units.pop_back();
    // The unit dropped is the letterless 24th, so its removal also carries mask 0.
    EXPECT_EQ(Read(t.Update(units)), (std::vector<Broadcast>{{DBT_DEVICEREMOVECOMPLETE, 0, 0}}));
}

// DriveType accepts "X:", "X:\" or "X:/" in either case; C is always fixed, and a null root gives
// the same as C.
TEST(VolumeTracker, DriveTypeReadsOnlyRootForms)
{
    Tracker t;
    t.Update({});
    t.Update({Stick("sdb", "cam")});
    EXPECT_EQ(LogicalDrives(t), (1u << 2) | (1u << D));
    const struct {
        const wchar_t* root;
        UINT type;
    } cases[] = {{L"C:\\", DRIVE_FIXED},       {L"c:", DRIVE_FIXED},          {L"C:/", DRIVE_FIXED},
                 {L"d:\\", DRIVE_REMOVABLE},    {L"E:\\", DRIVE_NO_ROOT_DIR}, {L"C:\\x", DRIVE_NO_ROOT_DIR},
                 {L"1:\\", DRIVE_NO_ROOT_DIR},  {L"", DRIVE_NO_ROOT_DIR},      {L"C", DRIVE_NO_ROOT_DIR},
                 {nullptr, DRIVE_FIXED}};
    for (const auto& c : cases) EXPECT_EQ(DriveType(t, c.root), c.type) << (c.root ? "text" : "null");
}

}  // namespace
