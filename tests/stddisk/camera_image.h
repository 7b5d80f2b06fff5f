// Lays out the camera's standard-disk face on a fake disk: the partition
// table, a FAT16 boot sector, FATs whose first sectors hold only bad-cluster
// and end-of-chain marks, and the virtual sectors the camera answers from
// the data area (INQUIRY data and the USB device descriptor).
#pragma once

#include <cstring>
#include <string>

#include "fake_disk_machine.h"

namespace fake {

struct CameraLayout {
    uint32_t partitionStart = 63;
    uint16_t reservedSectors = 4;
    uint8_t fatCount = 2;
    uint16_t sectorsPerFat = 64;
    uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::string oemName = "MSWIN4.1";
    std::string fatType = "FAT16   ";
    uint16_t rootEntries = 512;
    uint16_t bytesPerSector = 512;
    uint32_t volumeSerial = 0x12345678;

    std::string vendor = "LMV     ";           // INQUIRY bytes 8-15
    std::string product = "Video Camera    ";  // INQUIRY bytes 16-31
    std::string identification = "LM-PROD.";   // INQUIRY bytes 36-43
    uint16_t idVendor = 0x1B3F;
    uint16_t idProduct = 0x2002;
    uint16_t bcdDevice = 0x0100;
    uint8_t cellHighByte = 0x00;  // the unused half of each descriptor cell

    uint64_t FatStart() const { return uint64_t(partitionStart) + reservedSectors; }
    uint64_t DataStart() const { return FatStart() + uint64_t(fatCount) * sectorsPerFat + 32; }

    void WriteTo(Disk& disk) const
    {
        disk.PutLe32(0x1C6, partitionStart);
        disk.PutLe16(0x1FE, 0xAA55);

        const uint64_t boot = uint64_t(partitionStart) * kSector;
        disk.Put(boot, jump, 3);
        disk.Put(boot + 3, oemName.data(), 8);
        disk.PutLe16(boot + 11, bytesPerSector);
        disk.Put(boot + 13, "\x01", 1);
        disk.PutLe16(boot + 14, reservedSectors);
        disk.Put(boot + 16, &fatCount, 1);
        disk.PutLe16(boot + 17, rootEntries);
        disk.Put(boot + 21, "\xF8", 1);
        disk.PutLe16(boot + 22, sectorsPerFat);
        disk.PutLe32(boot + 0x27, volumeSerial);
        disk.Put(boot + 54, fatType.data(), 8);

        for (uint32_t f = 0; f < fatCount; ++f) {
            const uint64_t fat = (FatStart() + uint64_t(f) * sectorsPerFat) * kSector;
            for (uint32_t e = 0; e < sectorsPerFat * 256u; ++e)
                disk.PutLe16(fat + 2 * e, e == 0 ? 0xFFF8 : (e % 3 == 0 ? 0xFFF7 : 0xFFFF));
        }

        const uint64_t data = DataStart() * kSector;
        const uint64_t inquiry = data + 0x12 * kSector;
        disk.Put(inquiry + 8, vendor.data(), 8);
        disk.Put(inquiry + 16, product.data(), 16);
        disk.Put(inquiry + 32, "1.00", 4);
        disk.Put(inquiry + 36, identification.data(), 8);

        const uint8_t descriptor[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40,
                                        uint8_t(idVendor), uint8_t(idVendor >> 8),
                                        uint8_t(idProduct), uint8_t(idProduct >> 8),
                                        uint8_t(bcdDevice), uint8_t(bcdDevice >> 8), 0x01, 0x02, 0x03, 0x01};
        const uint64_t cells = data + 0x30D4ull * kSector;
        for (int i = 0; i < 18; ++i) {
            const uint8_t cell[2] = {descriptor[i], cellHighByte};
            disk.Put(cells + 2 * i, cell, 2);
        }
    }

    // Overwrites one 16-bit entry of the first FAT.
    void SetFatEntry(Disk& disk, uint32_t entry, uint16_t value) const
    {
        disk.PutLe16(FatStart() * kSector + 2 * uint64_t(entry), value);
    }
};

}  // namespace fake
