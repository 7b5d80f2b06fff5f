#include "simunit.h"

#include <algorithm>
#include <cwctype>

namespace sim {

namespace {

// Setup classes of the devices behind the disk and CD-ROM interfaces.
constexpr GUID kDiskDriveClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kCdRomClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Windows shows a blank or a non-printable character of an identity field as '_'.
std::wstring IdField(const std::string& text, size_t width, bool pad)
{
    std::wstring out;
    for (size_t i = 0; i < text.size() && i < width; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c <= 0x20 || c >= 0x7F || c == ',') ? L'_' : static_cast<wchar_t>(c);
    }
    if (pad) out.resize(width, L'_');
    return out;
}

std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring GuidLower(const GUID& g)
{
    static const wchar_t kHex[] = L"0123456789abcdef";
    auto hex = [](uint64_t v, int digits) {
        std::wstring s(static_cast<size_t>(digits), L'0');
        for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kHex[v & 0xF];
        return s;
    };
    std::wstring s = L"{" + hex(g.Data1, 8) + L"-" + hex(g.Data2, 4) + L"-" + hex(g.Data3, 4) + L"-";
    for (int i = 0; i < 8; ++i) {
        if (i == 2) s += L"-";
        s += hex(g.Data4[i], 2);
    }
    return s + L"}";
}

}  // namespace

SimUnit::~SimUnit() = default;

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

void SimUnit::VanishAfterCommands(uint32_t count) { m_faults.vanishAfterCommands = count; }

void SimUnit::StopAnswering(DWORD error, bool takesTimeout)
{
    m_faults.stopped = true;
    m_faults.stoppedError = error;
    m_faults.stoppedTakesTimeout = takesTimeout;
}

void SimUnit::ResumeAnswering() { m_faults.stopped = false; }

void SimUnit::SetCommandDelayMs(uint32_t ms) { m_faults.commandDelayMs = ms; }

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

std::wstring MassStorageUnit::InterfacePath(bool cdrom) const
{
    const GUID& cls = cdrom ? sysguid::kCdRomInterface : sysguid::kDiskInterface;
    return L"\\\\?\\usbstor#" + std::wstring(cdrom ? L"cdrom" : L"disk") + L"&ven_" +
           Lower(IdField(m_identity.vendor, 8, false)) + L"&prod_" + Lower(IdField(m_identity.product, 16, false)) +
           L"&rev_" + Lower(IdField(m_identity.revision, 4, false)) + L"#" + Widen(m_identity.serial) + L"&0#" +
           GuidLower(cls);
}

std::vector<std::wstring> MassStorageUnit::HardwareIds(bool cdrom) const
{
    const std::wstring kind = cdrom ? L"CdRom" : L"Disk";
    const std::wstring vendor = IdField(m_identity.vendor, 8, true);
    const std::wstring product = IdField(m_identity.product, 16, true);
    const std::wstring revision = IdField(m_identity.revision, 4, true);
    return {
        L"USBSTOR\\" + kind + vendor + product + revision,
        L"USBSTOR\\" + kind + vendor + product,
        L"USBSTOR\\" + kind + vendor,
        L"USBSTOR\\" + vendor + product + revision.substr(0, 1),
        vendor + product + revision.substr(0, 1),
        L"USBSTOR\\Gen" + kind,
        L"Gen" + kind,
    };
}

std::vector<UnitInterface> MassStorageUnit::Interfaces() const
{
    std::vector<UnitInterface> list;
    if (m_identity.disk)
        list.push_back({sysguid::kDiskInterface, kDiskDriveClass, InterfacePath(false), HardwareIds(false),
                        L"Disk drive"});
    if (m_identity.cdrom)
        list.push_back({sysguid::kCdRomInterface, kCdRomClass, InterfacePath(true), HardwareIds(true),
                        L"CD-ROM Drive"});
    return list;
}

std::vector<uint8_t> MassStorageUnit::StandardInquiry(size_t size) const
{
    std::vector<uint8_t> data(std::max<size_t>(size, 36), 0);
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

ScsiOutcome MassStorageUnit::SendData(const ScsiCommand& command, const uint8_t* data, size_t size,
                                      size_t allocationLength)
{
    if (command.direction != Direction::In || !command.dataIn) return ScsiOutcome::Good(0);
    const size_t count = std::min({size, allocationLength, static_cast<size_t>(command.length)});
    std::copy(data, data + count, command.dataIn);
    return ScsiOutcome::Good(static_cast<uint32_t>(count));
}

ScsiOutcome MassStorageUnit::Execute(const ScsiCommand& command)
{
    if (!command.cdb || command.cdbLength == 0) return Refuse(kAscInvalidOpcode);
    const uint8_t* cdb = command.cdb;
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        return ScsiOutcome::Good();
    case 0x03: {  // REQUEST SENSE: nothing is pending between commands
        if (command.cdbLength < 6) return Refuse(kAscInvalidFieldInCdb);
        const auto sense = FixedSense(ScsiOutcome::Good());
        return SendData(command, sense.data(), sense.size(), cdb[4]);
    }
    case 0x12: {  // INQUIRY
        if (command.cdbLength < 6) return Refuse(kAscInvalidFieldInCdb);
        if (cdb[1] & 0x01) return Refuse(kAscInvalidFieldInCdb);  // no vital product data pages
        const auto data = InquiryData();
        return SendData(command, data.data(), data.size(), (static_cast<size_t>(cdb[3]) << 8) | cdb[4]);
    }
    default:
        return OnCommand(command);
    }
}

}  // namespace sim
