/*
 * Builds the names Windows gives USB storage units and HID collections, by string assembly alone.
 * Raw identification fields pass through TrimField, IdField, Padded or InstanceField to become
 * path pieces; StoragePath and HidPath join them with an instance text and an interface class into
 * a lower-case path, the hardware-id builders make fixed-form id lists, and StorageInterface and
 * HidInterface bundle both into a setupdi::Interface. An instance text is either a usable serial
 * or Generated's "7&<hash>&0&<tail>" form hashed by StableHash. UsbInstances keeps the per-port
 * record that picks between the two, so its Attach and Retain calls must follow the device list as
 * it changes.
 */
#include "usbnames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>

#include "textconv.h"
#include "wintext.h"

namespace usbnames {

namespace {

// Bytes at or below 0x20 are controls and the blank; bytes at or above 0x7F are DEL and every byte
// of a non-ASCII UTF-8 sequence, so a multi-byte character becomes one '_' per byte.
bool IsForbidden(unsigned char c)
{
    return c <= 0x20 || c >= 0x7F || c == ',' || c == '#' || c == '&' || c == '\\' || c == '/';
}

// Exactly `width` characters: the field cut or filled up with '_'.
std::wstring Padded(std::string_view raw, size_t width)
{
    // The cut comes before IdField, which maps byte for byte, so the result is never longer than
    // width; trailing blanks are not trimmed here and become '_': "SMI     " and "SMI" both give
    // "SMI_____" at width 8.
    std::wstring field = IdField(raw.substr(0, std::min(raw.size(), width)));
    field.resize(width, L'_');
    return field;
}

// An instance text keeps its '&' separators; only what would break the
// path's structure is replaced.
std::wstring InstanceField(std::string_view raw)
{
    // ',' also passes here, unlike in IdField; each byte still maps to exactly one character, so
    // the length is kept.
    std::wstring field;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        const bool bad = byte <= 0x20 || byte >= 0x7F || c == '#' || c == '\\' || c == '/';
        field.push_back(bad ? L'_' : static_cast<wchar_t>(byte));
    }
    return field;
}

// The fixed part "7&", eight hex digits and "&0&" is 13 characters, so the 40-byte buffer leaves
// room for 26 tail bytes and the null; snprintf cuts a longer tail. Hash 0x2a3b4c5d with tail "1"
// gives "7&2a3b4c5d&0&1".
std::string Generated(uint32_t hash, const char* tail)
{
    char text[40];
    std::snprintf(text, sizeof text, "7&%08x&0&%s", hash, tail);
    return text;
}

}  // namespace

// Each byte is XORed in, then the product with the FNV prime wraps at 32 bits; the empty text
// returns the starting value 2166136261 (0x811c9dc5).
uint32_t StableHash(std::string_view text)
{
    uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string TrimField(std::string_view raw)
{
    // Only trailing blanks, newlines and nulls go, scanning back from the end; leading blanks
    // stay, and an all-blank field becomes empty.
    size_t end = raw.size();
    while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\n' || raw[end - 1] == '\0')) --end;
    return std::string(raw.substr(0, end));
}

// Each byte maps on its own, so the result has as many characters as raw has bytes: "Mass Storage"
// becomes "Mass_Storage".
std::wstring IdField(std::string_view raw)
{
    std::wstring field;
    field.reserve(raw.size());
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        field.push_back(IsForbidden(byte) ? L'_' : static_cast<wchar_t>(byte));
    }
    return field;
}

bool UsableSerial(std::string_view serial)
{
    // An empty serial counts as none, so such a device falls back to its location.
    if (serial.empty()) return false;
    return std::none_of(serial.begin(), serial.end(), [](char c) { return IsForbidden(static_cast<unsigned char>(c)); });
}

std::string LocationInstance(std::string_view hub, unsigned port)
{
    return Generated(StableHash(hub), std::to_string(port).c_str());
}

// Only the second character is checked: "7&2a3b4c5d&0&1" qualifies, a usable serial cannot since
// '&' fails UsableSerial, and a one-character text never does.
bool GeneratedInstance(std::wstring_view instance) { return instance.size() >= 2 && instance[1] == L'&'; }

// The port identifies an entry: one whose model, serial and location all match is the same device
// and keeps its id; any other entry at that port is dropped before the new device is judged, so it
// cannot block the serial.
const std::string& UsbInstances::Attach(const UsbDevice& device)
{
    const auto same = [&](const Entry& e) { return e.device.port == device.port; };
    auto it = std::find_if(m_entries.begin(), m_entries.end(), same);
    if (it != m_entries.end()) {
        const UsbDevice& known = it->device;
        if (known.model == device.model && known.serial == device.serial && known.location == device.location)
            return it->instance;
        // Another device at the same port without its removal heard: a new arrival.
        m_entries.erase(it);
    }
    // Paths are compared without case, so ids are too.
    const auto equal = [](std::string_view a, std::string_view b) {
        // Byte-wise comparison through std::tolower on unsigned char; texts of different lengths
        // are never equal.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
    };
    // A serial is taken only when a present device of the same model holds it as its instance id;
    // a device that reports it but fell back to its location does not block it.
    const bool taken = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return equal(e.device.model, device.model) && equal(e.instance, device.serial);
    });
    // Two devices of model "1234:5678" both reporting "ABC": the first gets "ABC", the second its
    // location such as "7&2a3b4c5d&0&1".
    const bool own = UsableSerial(device.serial) && !taken;
    // The returned reference points into m_entries, so a later Attach or Retain may move or drop
    // it; keep a copy to hold it longer.
    m_entries.push_back({device, own ? device.serial : device.location});
    return m_entries.back().instance;
}

void UsbInstances::Retain(const std::vector<std::string>& present)
{
    // Ports match exactly and with case; an empty present list forgets every device.
    std::erase_if(m_entries, [&](const Entry& e) {
        return std::find(present.begin(), present.end(), e.device.port) == present.end();
    });
}

std::wstring StoragePath(Storage kind, std::string_view vendor, std::string_view model, std::string_view revision,
                         std::string_view instance, unsigned lun)
{
    // Kind None takes the disk branch here and in the other storage builders.
    const bool cdrom = kind == Storage::CdRom;
    std::wstring path = L"\\\\?\\usbstor#";
    path += cdrom ? L"cdrom" : L"disk";
    path += L"&ven_" + IdField(TrimField(vendor));
    path += L"&prod_" + IdField(TrimField(model));
    path += L"&rev_" + IdField(TrimField(revision));
    path += L"#" + textconv::FromUtf8(instance) + L"&" + std::to_wstring(lun);
    path += L"#" + wintext::GuidText(cdrom ? sysguid::kCdRomInterface : sysguid::kDiskInterface);
    return wintext::LowerAscii(std::move(path));
}

std::vector<std::wstring> StorageHardwareIds(Storage kind, std::string_view vendor, std::string_view model,
                                             std::string_view revision)
{
    const std::wstring type = kind == Storage::CdRom ? L"CdRom" : L"Disk";
    // Vendor "SMI", model "USB DISK", revision "1100" give "SMI_____", "USB_DISK________" and
    // "1100", so the fourth and fifth ids carry only "1".
    const std::wstring v = Padded(vendor, 8);
    const std::wstring p = Padded(model, 16);
    const std::wstring r = Padded(revision, 4);
    return {
        L"USBSTOR\\" + type + v + p + r,
        L"USBSTOR\\" + type + v + p,
        L"USBSTOR\\" + type + v,
        L"USBSTOR\\" + v + p + r.substr(0, 1),
        v + p + r.substr(0, 1),
        L"USBSTOR\\Gen" + type,
        L"Gen" + type,
    };
}

setupdi::Interface StorageInterface(Storage kind, std::string_view vendor, std::string_view model,
                                    std::string_view revision, std::string_view instance, unsigned lun)
{
    const bool cdrom = kind == Storage::CdRom;
    setupdi::Interface iface;
    iface.interfaceClass = cdrom ? sysguid::kCdRomInterface : sysguid::kDiskInterface;
    // Setup classes, separate from the interface classes set just above; both are filled.
    iface.setupClass = cdrom ? kCdRomClass : kDiskDriveClass;
    iface.path = StoragePath(kind, vendor, model, revision, instance, lun);
    iface.hardwareIds = StorageHardwareIds(kind, vendor, model, revision);
    iface.description = cdrom ? L"CD-ROM Drive" : L"Disk drive";
    return iface;
}

std::wstring HidPath(uint16_t vendor, uint16_t product, int interfaceNumber, std::string_view instance)
{
    wchar_t head[64];
    // %04x pads to four lower-case hex digits; the head stays far inside 64 characters.
    std::swprintf(head, 64, L"\\\\?\\hid#vid_%04x&pid_%04x", vendor, product);
    std::wstring path = head;
    // Only 0 to 255 gets "&mi_" with two hex digits: interface 2 gives "&mi_02"; -1 or anything
    // above 255 leaves it out.
    if (interfaceNumber >= 0 && interfaceNumber <= 0xFF) {
        wchar_t mi[16];
        std::swprintf(mi, 16, L"&mi_%02x", static_cast<unsigned>(interfaceNumber));
        path += mi;
    }
    // InstanceField, not IdField, so '&' separators survive; the lower-casing then applies to the
    // instance too.
    path += L"#" + InstanceField(instance) + L"#" + wintext::GuidText(sysguid::kHidInterface);
    return wintext::LowerAscii(std::move(path));
}

std::string HidInstance(std::string_view model, int interfaceNumber, std::string_view usbInstance)
{
    std::string parent(model);
    // The interface number is decimal here, unlike HidPath's hex: model "1234:5678", interface 1
    // and instance "ABC" hash "1234:5678&mi_1\ABC"; -1 gives "&mi_-1".
    parent += "&mi_" + std::to_string(interfaceNumber) + "\\";
    parent += usbInstance;
    return Generated(StableHash(parent), "0000");
}

std::vector<std::wstring> HidHardwareIds(uint16_t vendor, uint16_t product, uint16_t version, USAGE usagePage,
                                         USAGE usage)
{
    wchar_t full[64], short_[64], up[64];
    // %04X writes upper case, unlike the paths: version 0x0100 gives "REV_0100". The ids run from
    // most to least specific.
    std::swprintf(full, 64, L"HID\\VID_%04X&PID_%04X&REV_%04X", vendor, product, version);
    std::swprintf(short_, 64, L"HID\\VID_%04X&PID_%04X", vendor, product);
    std::swprintf(up, 64, L"HID_DEVICE_UP:%04X_U:%04X", usagePage, usage);
    return {full, short_, up, L"HID_DEVICE"};
}

setupdi::Interface HidInterface(const HidIdentity& id)
{
    setupdi::Interface iface;
    iface.interfaceClass = sysguid::kHidInterface;
    iface.setupClass = kHidClass;
    iface.path = HidPath(id.vendor, id.product, id.interfaceNumber, id.instance);
    iface.hardwareIds = HidHardwareIds(id.vendor, id.product, id.version, id.usagePage, id.usage);
    iface.description = L"HID-compliant device";
    return iface;
}

}  // namespace usbnames
