/*
 * Builds a small FAT16 disk image and serves part of its data area as virtual sectors backed by an
 * embedded SimCamera. Format writes the MBR, the boot sector and every FAT copy once at
 * construction. ReadSector answers the INQUIRY, descriptor and answer sectors, and WriteSector
 * turns a block written to the command sector into a camera command whose outcome waits in
 * m_answer until the answer sector is read; every other sector falls through to the plain image.
 */
#include "simcameradisk.h"

#include <cstring>

#include "massstorage/lmcameraprotocol.h"

namespace sim {

namespace {

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint64_t kRootDirSectors = 32;  // 512 entries of 32 bytes

uint64_t DataStartOf(const SimCameraDisk::Layout& l)
{
    // With the default layout this is 63 + 4 + 2 * 64 + 32 = 227, so virtual sector 0 is LBA 227.
    return uint64_t{l.partitionStart} + l.reservedSectors + uint64_t{l.fatCount} * l.sectorsPerFat + kRootDirSectors;
}

}  // namespace

SimCameraDisk::SimCameraDisk() : SimCameraDisk(Layout{}, Descriptor{}) {}

// The image reaches 0x3F00 sectors past the data area, beyond kAnswerSector, so every virtual
// sector number lies below SectorCount.
SimCameraDisk::SimCameraDisk(const Layout& layout, const Descriptor& descriptor,
                             const MassStorageUnit::Identity& identity, CameraMode mode)
    : SimDiskImage(DataStartOf(layout) + 0x3F00), m_layout(layout), m_descriptor(descriptor), m_camera(identity, mode)
{
    Format();
}

uint64_t SimCameraDisk::DataStart() const { return DataStartOf(m_layout); }

void SimCameraDisk::Format()
{
    const uint64_t partitionSectors = SectorCount() - m_layout.partitionStart;

    Sector mbr{};
    mbr[0x1BE + 4] = 0x06;  // FAT16
    Put32(&mbr[0x1C6], m_layout.partitionStart);
    Put32(&mbr[0x1CA], static_cast<uint32_t>(partitionSectors));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    Poke(0, mbr);

    Sector boot{};
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(&boot[3], "MSWIN4.1", 8);
    Put16(&boot[11], 512);
    boot[13] = 1;  // sectors per cluster
    Put16(&boot[14], m_layout.reservedSectors);
    boot[16] = m_layout.fatCount;
    Put16(&boot[17], 512);
    // The default image holds 227 + 0x3F00 - 63 = 16292 partition sectors, under 0x10000, so the
    // 16-bit total field is used and the 32-bit one stays zero.
    if (partitionSectors < 0x10000)
        Put16(&boot[19], static_cast<uint16_t>(partitionSectors));
    else
        Put32(&boot[32], static_cast<uint32_t>(partitionSectors));
    boot[21] = 0xF8;
    Put16(&boot[22], m_layout.sectorsPerFat);
    Put32(&boot[28], m_layout.partitionStart);
    boot[36] = 0x80;
    boot[38] = 0x29;
    Put32(&boot[39], m_layout.volumeSerial);
    std::memcpy(&boot[43], "NO NAME    ", 11);
    std::memcpy(&boot[54], "FAT16   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    Poke(m_layout.partitionStart, boot);

    // Every cluster the FAT covers is marked bad, so no file system driver
    // ever places data over the virtual sectors.
    const uint64_t fatStart = uint64_t{m_layout.partitionStart} + m_layout.reservedSectors;
    for (uint8_t copy = 0; copy < m_layout.fatCount; ++copy) {
        for (uint16_t s = 0; s < m_layout.sectorsPerFat; ++s) {
            Sector fat{};
            // 0xFFF7 is the FAT16 bad-cluster mark; entries 0 and 1 of the first sector of each
            // copy carry the reserved media and end values instead.
            for (size_t e = 0; e < kSectorSize / 2; ++e) Put16(&fat[e * 2], 0xFFF7);
            if (s == 0) {
                Put16(&fat[0], 0xFFF8);
                Put16(&fat[2], 0xFFFF);
            }
            Poke(fatStart + uint64_t{copy} * m_layout.sectorsPerFat + s, fat);
        }
    }
}

bool SimCameraDisk::ReadSector(uint64_t lba, uint8_t* out)
{
    if (lba < DataStart() || lba >= SectorCount()) return SimDiskImage::ReadSector(lba, out);
    const uint64_t virt = lba - DataStart();
    if (virt == kInquirySector) {
        std::memset(out, 0, kSectorSize);
        // An INQUIRY asking 255 bytes runs through the camera's own Execute, so this sector
        // carries the same data, mode id included, that a SCSI INQUIRY returns; the rest of the
        // sector stays zero.
        const uint8_t cdb[6] = {lmcam::kOpInquiry, 0, 0, 0, 0xFF, 0};
        ScsiCommand inquiry{cdb, 6, Direction::In, out, nullptr, static_cast<uint32_t>(kSectorSize)};
        m_camera.Execute(inquiry);
        return true;
    }
    if (virt == kDescriptorSector) {
        const uint8_t descriptor[18] = {
            18, 1, 0x00, 0x02, 0, 0, 0, 64,
            static_cast<uint8_t>(m_descriptor.vendorId), static_cast<uint8_t>(m_descriptor.vendorId >> 8),
            static_cast<uint8_t>(m_descriptor.productId), static_cast<uint8_t>(m_descriptor.productId >> 8),
            static_cast<uint8_t>(m_descriptor.deviceRelease), static_cast<uint8_t>(m_descriptor.deviceRelease >> 8),
            1, 2, 3, 1,
        };
        std::memset(out, 0, kSectorSize);
        // Each descriptor byte lands at an even offset with a zero byte after it.
        for (size_t i = 0; i < sizeof(descriptor); ++i) out[i * 2] = descriptor[i];
        return true;
    }
    if (virt == kAnswerSector) {
        // Before any command block has been written this reads as all zeros.
        std::memcpy(out, m_answer.data(), kSectorSize);
        return true;
    }
    return SimDiskImage::ReadSector(lba, out);
}

bool SimCameraDisk::WriteSector(uint64_t lba, const uint8_t* in)
{
    // Only the command sector inside the data area is intercepted; a write below the data area or
    // to any other sector goes to the image.
    if (lba < DataStart() || lba - DataStart() != kCommandSector) return SimDiskImage::WriteSector(lba, in);
    // The block goes to the camera as a command with a 2-byte answer, or no
    // data phase for the date and time; a refusal reads back as FF FF.
    m_answer.fill(0);
    const bool dateTime = in[0] == lmcam::kOpVendor && in[1] == lmcam::kSubDateTime;
    // The date-and-time block must have no data phase, since TakeDateTime refuses a nonzero
    // length; every other block asks for two bytes, so a vendor challenge, with length 2 under 10,
    // gets the checksum answer.
    ScsiCommand command{in, 16, dateTime ? Direction::None : Direction::In, m_answer.data(), nullptr,
                        dateTime ? 0u : 2u};
    if (m_camera.Execute(command).status != kStatusGood) {
        m_answer[0] = 0xFF;
        m_answer[1] = 0xFF;
    }
    return true;
}

}  // namespace sim
