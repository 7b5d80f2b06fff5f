/*
 * Keeps a sparse disk image in which only written sectors are stored in a map. Reads and writes
 * are bounds-checked, and a sector that was never written reads back as zeros.
 */
#include "simdisk.h"

#include <algorithm>

namespace sim {

SimDiskImage::SimDiskImage(uint64_t sectorCount) : m_sectorCount(sectorCount) {}

std::wstring SimDiskImage::PhysicalDrivePath() const
{
    // Drive number 0 means unplugged and yields an empty path; drive 3 yields \\.\PhysicalDrive3.
    return m_driveNumber ? L"\\\\.\\PhysicalDrive" + std::to_wstring(m_driveNumber) : std::wstring();
}

SimDiskImage::Sector SimDiskImage::Peek(uint64_t lba) const
{
    auto it = m_sectors.find(lba);
    return it == m_sectors.end() ? Sector{} : it->second;
}

bool SimDiskImage::ReadSector(uint64_t lba, uint8_t* out)
{
    if (lba >= m_sectorCount) return false;
    const Sector sector = Peek(lba);
    std::copy(sector.begin(), sector.end(), out);
    return true;
}

bool SimDiskImage::WriteSector(uint64_t lba, const uint8_t* in)
{
    if (lba >= m_sectorCount) return false;
    // On the first write, operator[] creates the map entry; the caller must supply kSectorSize
    // bytes.
    std::copy(in, in + kSectorSize, m_sectors[lba].begin());
    return true;
}

}  // namespace sim
