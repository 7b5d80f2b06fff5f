// Drive letters and the volume broadcasts of removable units, as Windows
// gives them, for the machines that track their own units.
//
// A volume here is a storage unit that holds a medium, one per unit whatever
// its partitions: a unit arrives when it appears with a medium or a medium
// is put in (then with DBTF_MEDIA), and is removed when it goes or its
// medium goes.
//
// Drive letters: D to Z. A unit that comes back gets the letter it had
// before (for the life of the process) when that letter is free; a new unit
// gets the lowest free letter that no absent unit is remembered with, else
// the lowest free one; with all taken the unit mask is 0.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "machinehooks.h"
#include "sys.h"

namespace volumes {

// One storage unit as a look at the machine finds it.
struct Unit {
    std::string key;       // the machine's name for it while attached (the kernel's disk name)
    std::string identity;  // stable across plug-ins: the interface path
    bool hasMedia = false;
    bool isCdRom = false;
};

// Turns successive views of the units into broadcasts. Pure bookkeeping.
class Tracker {
public:
    // The first view only sets the scene: units present at start-up are not
    // announced, but they do take their letters.
    std::vector<sys::DeviceChange> Update(const std::vector<Unit>& now);
    // Letter index (0 = A) a unit holds now, -1 for none.
    int LetterOf(const std::string& key) const;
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
    std::map<std::string, Held> m_units;             // by key
    std::map<std::string, int> m_rememberedLetters;  // by identity
};

// GetLogicalDrives: C: for the system's own disk, and the letters held.
DWORD LogicalDrives(const Tracker& tracker);
// GetDriveTypeW: "X:\", "X:/" or "X:" in either case; null is the current
// directory's drive (C:).
UINT DriveType(const Tracker& tracker, LPCWSTR rootPathName);

// A ready-made broadcast record.
sys::DeviceChange Broadcast(UINT eventType, DWORD unitMask, WORD flags);

}  // namespace volumes
