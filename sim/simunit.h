// Virtual USB units that plug into the simulated machine. A unit holds its
// own protocol; the machine does the Windows side (interface lists, handles,
// request records) and applies the transport faults set here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "setupdi.h"
#include "usbnames.h"
#include "windefs.h"

namespace sim {

class SimMachine;

// One device interface a unit exposes while attached.
using UnitInterface = setupdi::Interface;

// Transport faults. Counts go down as requests arrive.
struct UnitFaults {
    uint32_t failRequests = 0;
    DWORD failRequestError = ERROR_IO_DEVICE;
    uint32_t failOpens = 0;
    DWORD failOpenError = ERROR_ACCESS_DENIED;
    std::optional<uint32_t> vanishAfterCommands;
    bool stopped = false;
    DWORD stoppedError = ERROR_SEM_TIMEOUT;
    bool stoppedTakesTimeout = true;
    uint32_t commandDelayMs = 0;
};

class SimUnit {
public:
    virtual ~SimUnit();
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    virtual std::vector<UnitInterface> Interfaces() const = 0;
    // Units with a volume get a drive letter and volume broadcasts.
    virtual bool HasVolume() const { return false; }

    // The next `count` requests fail with `error` before requests succeed again.
    void FailNextRequests(uint32_t count, DWORD error = ERROR_IO_DEVICE);
    // The next `count` opens fail; UINT32_MAX: every open.
    void FailNextOpens(uint32_t count, DWORD error = ERROR_ACCESS_DENIED);
    // After `count` more commands the unit is gone as if pulled out: requests
    // fail with ERROR_DEVICE_NOT_CONNECTED, it leaves the interface lists and
    // its volume removal is broadcast. 0: at once (on the next request).
    void VanishAfterCommands(uint32_t count);
    // Every request fails with `error`; with `takesTimeout` each one first
    // lets the request's own timeout pass on the machine's clock.
    void StopAnswering(DWORD error = ERROR_SEM_TIMEOUT, bool takesTimeout = true);
    void ResumeAnswering();
    // Each command the unit runs takes this long on the machine's clock.
    void SetCommandDelayMs(uint32_t ms);
    const UnitFaults& Faults() const { return m_faults; }

    // The USB device it is, when it is one: its port is the unit's own, so
    // a unit plugged in again is at the same place.
    virtual std::optional<usbnames::UsbDevice> Usb() const { return std::nullopt; }
    // The instance id the machine gave its USB device at the last plug-in.
    const std::string& UsbInstance() const { return m_usbInstance; }

    bool Attached() const { return m_attached; }
    wchar_t DriveLetter() const { return m_driveLetter; }  // 0 when none
    uint32_t CommandsRun() const { return m_commandsRun; }
    uint32_t Id() const { return m_id; }

protected:
    SimUnit() = default;

private:
    friend class SimMachine;
    UnitFaults m_faults;
    bool m_attached = false;
    uint64_t m_generation = 0;  // bumped on every plug; handles of an older one are dead
    wchar_t m_driveLetter = 0;
    uint32_t m_commandsRun = 0;
    uint32_t m_id = 0;
    std::string m_usbInstance;
};

// --- SCSI ---------------------------------------------------------------------

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr uint8_t kSenseNoSense = 0x00;
inline constexpr uint8_t kSenseIllegalRequest = 0x05;
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;

enum class Direction { None, In, Out };

struct ScsiCommand {
    const uint8_t* cdb = nullptr;
    uint8_t cdbLength = 0;
    Direction direction = Direction::None;
    uint8_t* dataIn = nullptr;          // Direction::In: room for `length` bytes
    const uint8_t* dataOut = nullptr;   // Direction::Out: `length` bytes
    uint32_t length = 0;                // the transfer length the host asked for
};

struct ScsiOutcome {
    uint8_t status = kStatusGood;
    uint32_t transferred = 0;
    uint8_t senseKey = kSenseNoSense;
    uint8_t asc = 0;
    uint8_t ascq = 0;

    static ScsiOutcome Good(uint32_t transferred = 0) { return {kStatusGood, transferred, 0, 0, 0}; }
    static ScsiOutcome CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq = 0)
    {
        return {kStatusCheckCondition, 0, key, asc, ascq};
    }
};

// Fixed-format sense data for an outcome.
std::array<uint8_t, 18> FixedSense(const ScsiOutcome& outcome);

// A USB mass-storage unit: disk and/or CD-ROM interfaces under USBSTOR,
// answering command blocks.
class MassStorageUnit : public SimUnit {
public:
    struct Identity {
        std::string vendor;    // INQUIRY vendor, at most 8 characters
        std::string product;   // at most 16
        std::string revision;  // at most 4
        std::string serial;    // USB serial number; empty: none
        bool disk = true;      // exposes a disk interface
        bool cdrom = false;    // exposes a CD-ROM interface
    };

    const Identity& Ident() const { return m_identity; }
    std::vector<UnitInterface> Interfaces() const override;
    bool HasVolume() const override { return true; }
    std::optional<usbnames::UsbDevice> Usb() const override;

    // Runs one command block. Commands every unit knows are answered here,
    // the rest by the unit kind.
    ScsiOutcome Execute(const ScsiCommand& command);
    // The next `count` command blocks that start with `prefix` end with
    // `outcome` (a check condition, say) instead of running.
    void EndCommandsWith(std::vector<uint8_t> prefix, ScsiOutcome outcome, uint32_t count = UINT32_MAX);

    // "\\?\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#<instance>&0#{53f56307-...}",
    // the instance its serial number unless that is missing, unusable or
    // taken by a unit plugged in before
    std::wstring InterfacePath(bool cdrom) const;
    // The hardware-id list Windows shows for such a unit, most specific first.
    std::vector<std::wstring> HardwareIds(bool cdrom) const;

protected:
    explicit MassStorageUnit(Identity identity);

    virtual ScsiOutcome OnCommand(const ScsiCommand& command) = 0;
    // The full INQUIRY data of the unit; the allocation length cuts it.
    virtual std::vector<uint8_t> InquiryData() const = 0;
    // Standard INQUIRY data of `size` bytes (at least 36) with this unit's
    // vendor, product and revision; the kind may fill bytes from 36 on.
    std::vector<uint8_t> StandardInquiry(size_t size) const;
    // Data in: as much of `data` as both the allocation length and the
    // host's transfer length allow.
    static ScsiOutcome SendData(const ScsiCommand& command, const uint8_t* data, size_t size,
                                size_t allocationLength);
    static ScsiOutcome Refuse(uint8_t asc) { return ScsiOutcome::CheckCondition(kSenseIllegalRequest, asc); }

private:
    struct Ending {
        std::vector<uint8_t> prefix;
        ScsiOutcome outcome;
        uint32_t count = 0;
    };
    std::string Instance() const;

    Identity m_identity;
    std::vector<Ending> m_endings;
};

}  // namespace sim
