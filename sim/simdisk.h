// A whole disk reached as "\\.\PhysicalDriveN": 512-byte sectors read and
// written through a file position, and a volume that can be dismounted.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "simunit.h"

namespace sim {

class SimDiskImage : public SimUnit {
public:
    static constexpr size_t kSectorSize = 512;
    using Sector = std::array<uint8_t, kSectorSize>;

    // A blank disk of `sectorCount` sectors; unwritten sectors read as zeros.
    explicit SimDiskImage(uint64_t sectorCount);

    std::vector<UnitInterface> Interfaces() const override { return {}; }
    bool HasVolume() const override { return true; }

    uint64_t SectorCount() const { return m_sectorCount; }
    int PhysicalDriveNumber() const { return m_driveNumber; }  // 0 while unplugged
    std::wstring PhysicalDrivePath() const;

    // Sector access as the disk sees it; false outside the disk. Kinds with
    // sectors of special meaning override these.
    virtual bool ReadSector(uint64_t lba, uint8_t* out);
    virtual bool WriteSector(uint64_t lba, const uint8_t* in);

    // Direct access for test set-up and checks, past any special meaning.
    void Poke(uint64_t lba, const Sector& data) { m_sectors[lba] = data; }
    Sector Peek(uint64_t lba) const;

    // FSCTL_DISMOUNT_VOLUME fails with `error` (0: it succeeds again).
    void RefuseDismount(DWORD error) { m_dismountError = error; }
    DWORD DismountError() const { return m_dismountError; }
    uint32_t Dismounts() const { return m_dismounts; }

private:
    friend class SimMachine;
    uint64_t m_sectorCount;
    std::map<uint64_t, Sector> m_sectors;  // only the sectors ever written
    int m_driveNumber = 0;
    DWORD m_dismountError = 0;
    uint32_t m_dismounts = 0;
};

}  // namespace sim
