// Volume arrival and removal broadcasts on the Linux machine.
//
// A volume here is a USB storage unit (disk or CD-ROM interface) that holds
// a medium, one per unit whatever its partitions: a unit arrives when it
// appears with a medium or a medium is put in (then with DBTF_MEDIA), and is
// removed when it goes or its medium goes. Partitions only trigger a fresh
// look; they never make broadcasts of their own, so unplugging a unit gives
// exactly one removal.
//
// Drive letters: D to Z. A unit that comes back gets the letter it had
// before (for the life of the process) when that letter is free; a new unit
// gets the lowest free letter that no absent unit is remembered with, else
// the lowest free one; with all taken the unit mask is 0.
//
// Where the changes come from: the machine's device table (see
// linuxdevicetable.h); a look at the units is taken whenever the table has
// changed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sys.h"

namespace linuxsys {

// One storage unit as a look at the machine finds it.
struct BlockUnit {
    std::string sysName;   // the kernel's name of the whole disk
    std::string identity;  // stable across plug-ins: the interface path
    bool hasMedia = false;
    bool isCdRom = false;
};

// Turns successive views of the units into broadcasts. Pure bookkeeping.
class VolumeTracker {
public:
    // The first view only sets the scene: units present at start-up are not
    // announced, but they do take their letters.
    std::vector<sys::DeviceChange> Update(const std::vector<BlockUnit>& now);
    // Letter index (0 = A) a unit holds now, -1 for none.
    int LetterOf(const std::string& sysName) const;
    // Bits of the letters held now (bit 0 = A).
    DWORD LetterMask() const;
    // DRIVE_REMOVABLE or DRIVE_CDROM for a held letter, DRIVE_NO_ROOT_DIR otherwise.
    UINT DriveTypeOf(int letter) const;

private:
    struct Held {
        std::string identity;
        bool hasMedia = false;
        int letter = -1;
        bool isCdRom = false;
    };
    int ChooseLetter(const std::string& identity) const;

    bool m_started = false;
    std::map<std::string, Held> m_units;          // by sysName
    std::map<std::string, int> m_rememberedLetters;  // by identity
};

struct DeviceInterface;
// The storage units among a table's interfaces.
std::vector<BlockUnit> BlockUnitsOf(const std::vector<DeviceInterface>& interfaces);

// A ready-made broadcast record.
sys::DeviceChange VolumeBroadcast(UINT eventType, DWORD unitMask, WORD flags);

}  // namespace linuxsys
