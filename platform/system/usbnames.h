// How Windows names USB storage units and HID devices: interface paths,
// hardware ids, and the interface and setup classes, made from a unit's
// identity (INQUIRY vendor, product and revision, USB serial, LUN; USB
// vendor and product ids). Every machine that lists such units names them
// here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setupdi.h"
#include "windefs.h"

namespace usbnames {

enum class Storage { None, Disk, CdRom };

// Setup classes of the devices behind the interfaces.
inline constexpr GUID kDiskDriveClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kCdRomClass = {0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

// A SCSI identification field without its trailing blanks.
std::string TrimField(std::string_view raw);
// A field as it appears inside an interface path or hardware id: characters
// that would break the path's structure (blanks, '#', '&', '\', ',', '/',
// controls, non-ASCII) become '_'.
std::wstring IdField(std::string_view raw);
// A USB serial number fit for an instance id: printable ASCII other than
// ',', '#', '&', '\' and '/'; anything else counts as no serial.
bool UsableSerial(std::string_view serial);

// FNV-1a: small, and the same on every run, build and machine, so an id
// made from a place keeps it while its device stays there.
uint32_t StableHash(std::string_view text);

// The instance id Windows makes for a USB device from where it is attached
// when its serial number is missing, unusable or taken:
// "7&<8 hex digits of a hash of the hub>&0&<port>", as "7&2a3b4c5d&0&1".
std::string LocationInstance(std::string_view hub, unsigned port);
// Whether an instance text (or the piece of a path after its '#') was made
// by the system from a place on the bus: its second character is '&', which
// no usable serial number has.
bool GeneratedInstance(std::wstring_view instance);

// A USB device as the naming sees it.
struct UsbDevice {
    std::string port;      // where it is attached, unique among present devices
    std::string model;     // its vendor and product ids: a serial must be unique among equal models
    std::string serial;    // as the device reports it, empty when it has none
    std::string location;  // its LocationInstance
};

// The instance ids of the present USB devices, as Windows' hub driver gives
// them: a device's serial number when usable and no other present device of
// the same model has it as its id, else its location. The first device to
// arrive keeps the serial; an id once given stays while its device does.
class UsbInstances {
public:
    // The id of the device; asked again for a present port with the same
    // device, the same answer.
    const std::string& Attach(const UsbDevice& device);
    // Forgets every device whose port is not in `present`.
    void Retain(const std::vector<std::string>& present);

private:
    struct Entry {
        UsbDevice device;
        std::string instance;
    };
    std::vector<Entry> m_entries;  // in arrival order
};

// \\?\usbstor#disk&ven_<v>&prod_<p>&rev_<r>#<instance>&<lun>#{<class>}, all
// lower case, as Windows shows interface paths; the instance is the USB
// device's (UsbInstances).
std::wstring StoragePath(Storage kind, std::string_view vendor, std::string_view model, std::string_view revision,
                         std::string_view instance, unsigned lun);
// USBSTOR\Disk + vendor (8) + product (16) + revision (4), filled up with
// '_', then the shorter forms, ending with the generic ids.
std::vector<std::wstring> StorageHardwareIds(Storage kind, std::string_view vendor, std::string_view model,
                                             std::string_view revision);
// The whole interface of a storage unit (kind Disk or CdRom).
setupdi::Interface StorageInterface(Storage kind, std::string_view vendor, std::string_view model,
                                    std::string_view revision, std::string_view instance, unsigned lun);

// \\?\hid#vid_XXXX&pid_YYYY[&mi_NN]#<instance>#{4d1e55b2-f16f-11cf-88cb-001111000030},
// lower case. `interfaceNumber` < 0 leaves out the &mi_ part (a device with
// one interface).
std::wstring HidPath(uint16_t vendor, uint16_t product, int interfaceNumber, std::string_view instance);
// The instance text of a HID collection: Windows makes it from its parent's
// device id, so it is "7&<hash>&0&0000" with the hash of the USB device's
// model, interface and instance id.
std::string HidInstance(std::string_view model, int interfaceNumber, std::string_view usbInstance);
std::vector<std::wstring> HidHardwareIds(uint16_t vendor, uint16_t product, uint16_t version, USAGE usagePage,
                                         USAGE usage);

struct HidIdentity {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t version = 0;
    int interfaceNumber = -1;
    std::string instance;
    USAGE usagePage = 0;  // of the top-level collection
    USAGE usage = 0;
};
setupdi::Interface HidInterface(const HidIdentity& identity);

}  // namespace usbnames
