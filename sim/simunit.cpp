/*
 * Carries the fault settings each simulated unit holds and the mass-storage command path. Execute
 * first checks the endings set by EndCommandsWith. It then answers TEST UNIT READY, REQUEST SENSE
 * and INQUIRY itself and hands any other opcode to the kind's OnCommand. Data-in answers go
 * through SendData, which cuts them to the allocation and transfer lengths. The naming helpers
 * build USB and storage identities from the Identity fields and the unit id.
 */
#include "simunit.h"

#include <algorithm>

#include "usbnames.h"

namespace sim {

SimUnit::~SimUnit() = default;

// Each call replaces any earlier count and error instead of adding to them.
void SimUnit::FailNextRequests(uint32_t count, DWORD error)
{
    m_faults.failRequests = count;
    m_faults.failRequestError = error;
}

void SimUnit::FailNextOpens(uint32_t count, DWORD error)
{
    m_faults.failOpens = count;
    m_faults.failOpenError = error;
}

// Stored even for 0, so the optional being set is what separates vanishing at once from never
// vanishing.
void SimUnit::VanishAfterCommands(uint32_t count) { m_faults.vanishAfterCommands = count; }

void SimUnit::StopAnswering(DWORD error, bool takesTimeout)
{
    m_faults.stopped = true;
    m_faults.stoppedError = error;
    m_faults.stoppedTakesTimeout = takesTimeout;
}

// Only clears the flag; the stored error and timeout choice stay until the next StopAnswering.
void SimUnit::ResumeAnswering() { m_faults.stopped = false; }

void SimUnit::SetCommandDelayMs(uint32_t ms) { m_faults.commandDelayMs = ms; }

// Byte 7 is the additional length, 18 - 8 = 10. Only the low four bits of senseKey are kept.
std::array<uint8_t, 18> FixedSense(const ScsiOutcome& outcome)
{
    std::array<uint8_t, 18> sense{};
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = static_cast<uint8_t>(outcome.senseKey & 0x0F);
    sense[7] = static_cast<uint8_t>(sense.size() - 8);
    sense[12] = outcome.asc;
    sense[13] = outcome.ascq;
    return sense;
}

MassStorageUnit::MassStorageUnit(Identity identity) : m_identity(std::move(identity)) {}

namespace {

usbnames::Storage KindOf(bool cdrom) { return cdrom ? usbnames::Storage::CdRom : usbnames::Storage::Disk; }

}  // namespace

// Port and location come from Id(), so a unit plugged in again keeps them. The model joins vendor
// and product with '&', e.g. "Generic&Flash Disk".
std::optional<usbnames::UsbDevice> MassStorageUnit::Usb() const
{
    usbnames::UsbDevice usb;
    usb.port = "port" + std::to_string(Id());
    usb.model = m_identity.vendor + "&" + m_identity.product;
    usb.serial = m_identity.serial;
    usb.location = usbnames::LocationInstance("sim\\usb1", Id());
    return usb;
}

// Prefers the instance id assigned at the last plug-in. Before any plug-in it uses the serial if
// usbnames finds it usable, and otherwise the location.
std::string MassStorageUnit::Instance() const
{
    if (!UsbInstance().empty()) return UsbInstance();
    const usbnames::UsbDevice usb = *Usb();
    return usbnames::UsableSerial(usb.serial) ? usb.serial : usb.location;
}

std::wstring MassStorageUnit::InterfacePath(bool cdrom) const
{
    return usbnames::StoragePath(KindOf(cdrom), m_identity.vendor, m_identity.product, m_identity.revision, Instance(),
                                 0);
}

std::vector<std::wstring> MassStorageUnit::HardwareIds(bool cdrom) const
{
    return usbnames::StorageHardwareIds(KindOf(cdrom), m_identity.vendor, m_identity.product, m_identity.revision);
}

// Lists the disk interface first, then the CD-ROM one. Both flags give two entries, and neither
// flag gives an empty list.
std::vector<UnitInterface> MassStorageUnit::Interfaces() const
{
    std::vector<UnitInterface> list;
    for (const bool cdrom : {false, true})
        if (cdrom ? m_identity.cdrom : m_identity.disk)
            list.push_back(usbnames::StorageInterface(KindOf(cdrom), m_identity.vendor, m_identity.product,
                                                      m_identity.revision, Instance(), 0));
    return list;
}

// Example: size 36 gives an additional length of 31, and size 300 is capped at 255. Text fields
// are padded with spaces to their width, and longer strings are cut.
std::vector<uint8_t> MassStorageUnit::StandardInquiry(size_t size) const
{
    std::vector<uint8_t> data(std::max<size_t>(size, 36), 0);
    // Type 5 is reported only for a unit that is a CD-ROM alone; a unit with both flags reports
    // direct access.
    data[0] = m_identity.cdrom && !m_identity.disk ? 0x05 : 0x00;  // CD-ROM or direct-access device
    data[1] = 0x80;                                                 // removable medium
    data[2] = 0x02;                                                 // SCSI-2
    data[3] = 0x02;                                                 // response data format
    data[4] = static_cast<uint8_t>(std::min<size_t>(data.size() - 5, 255));
    auto put = [&](size_t at, const std::string& text, size_t width) {
        for (size_t i = 0; i < width; ++i)
            data[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : static_cast<uint8_t>(' ');
    };
    put(8, m_identity.vendor, 8);
    put(16, m_identity.product, 16);
    put(32, m_identity.revision, 4);
    return data;
}

// A command that is not data-in, or has no buffer, gets Good with 0 bytes. Example: 36 bytes of
// data, allocation length 96 and host length 24 copy 24 bytes.
ScsiOutcome MassStorageUnit::SendData(const ScsiCommand& command, const uint8_t* data, size_t size,
                                      size_t allocationLength)
{
    if (command.direction != Direction::In || !command.dataIn) return ScsiOutcome::Good(0);
    const size_t count = std::min({size, allocationLength, static_cast<size_t>(command.length)});
    std::copy(data, data + count, command.dataIn);
    return ScsiOutcome::Good(static_cast<uint32_t>(count));
}

void MassStorageUnit::EndCommandsWith(std::vector<uint8_t> prefix, ScsiOutcome outcome, uint32_t count)
{
    m_endings.push_back({std::move(prefix), outcome, count});
}

ScsiOutcome MassStorageUnit::Execute(const ScsiCommand& command)
{
    if (!command.cdb || command.cdbLength == 0) return Refuse(kAscInvalidOpcode);
    const uint8_t* cdb = command.cdb;
    // Endings are checked in the order they were added, and the first match with a count left
    // wins. UINT32_MAX never counts down. A prefix longer than the CDB never matches.
    for (Ending& e : m_endings) {
        if (e.count == 0 || e.prefix.size() > command.cdbLength) continue;
        if (!std::equal(e.prefix.begin(), e.prefix.end(), cdb)) continue;
        if (e.count != UINT32_MAX) --e.count;
        return e.outcome;
    }
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        return ScsiOutcome::Good();
    // The answer is always the no-sense form, even right after a check condition.
    case 0x03: {  // REQUEST SENSE: nothing is pending between commands
        if (command.cdbLength < 6) return Refuse(kAscInvalidFieldInCdb);
        const auto sense = FixedSense(ScsiOutcome::Good());
        return SendData(command, sense.data(), sense.size(), cdb[4]);
    }
    case 0x12: {  // INQUIRY
        if (command.cdbLength < 6) return Refuse(kAscInvalidFieldInCdb);
        // The EVPD bit asks for a vital product data page, so it is refused.
        if (cdb[1] & 0x01) return Refuse(kAscInvalidFieldInCdb);  // no vital product data pages
        const auto data = InquiryData();
        // The allocation length is the big-endian 16-bit value in bytes 3 and 4; e.g. 0x00 0x60
        // gives 96.
        return SendData(command, data.data(), data.size(), (static_cast<size_t>(cdb[3]) << 8) | cdb[4]);
    }
    default:
        // Every other opcode, including ones this switch could answer itself, goes to the unit
        // kind.
        return OnCommand(command);
    }
}

}  // namespace sim
