// The camera's raw-disk form: a FAT16 volume of the shape the camera shows,
// whose sectors counted from the data area answer as virtual sectors (the
// INQUIRY data, the USB device descriptor, a command block and its answer).
// The answers come from an embedded camera, so both channels agree.
#pragma once

#include "simcamera.h"
#include "simdisk.h"

namespace sim {

class SimCameraDisk : public SimDiskImage {
public:
    struct Layout {
        uint32_t partitionStart = 63;
        uint16_t reservedSectors = 4;
        uint8_t fatCount = 2;
        uint16_t sectorsPerFat = 64;
        uint32_t volumeSerial = 0x20100302;
    };
    struct Descriptor {
        uint16_t vendorId = 0x4C4D;
        uint16_t productId = 0x0310;
        uint16_t deviceRelease = 0x0100;
    };

    static constexpr uint32_t kInquirySector = 0x12;
    static constexpr uint32_t kDescriptorSector = 0x30D4;
    static constexpr uint32_t kCommandSector = 0x30F0;
    static constexpr uint32_t kAnswerSector = 0x30F1;

    SimCameraDisk();
    SimCameraDisk(const Layout& layout, const Descriptor& descriptor,
                  const MassStorageUnit::Identity& identity = SimCamera::DefaultIdentity(),
                  CameraMode mode = CameraMode::Product);

    // First sector of the data area: virtual sector 0.
    uint64_t DataStart() const;
    const Layout& VolumeLayout() const { return m_layout; }
    // The camera behind the virtual sectors (mode, wrong answers, dates taken).
    SimCamera& Camera() { return m_camera; }

    bool ReadSector(uint64_t lba, uint8_t* out) override;
    bool WriteSector(uint64_t lba, const uint8_t* in) override;

private:
    void Format();

    Layout m_layout;
    Descriptor m_descriptor;
    SimCamera m_camera;
    Sector m_answer{};
};

}  // namespace sim
