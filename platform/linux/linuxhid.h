// The HID class library of the Linux machine: LoadLibraryW("Hid.dll") gives a
// pseudo module whose entry points work on hidraw nodes, and the HID
// interface class lists the hidraw nodes under Windows-form paths.
//
// The capabilities come from the device's report descriptor, read by a
// parser that accepts any bytes: every length is checked before use, the
// collection and push stacks are bounded, and sizes saturate instead of
// wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linuxsetupdi.h"

namespace linuxsys::hid {

// What HidP_GetCaps reports, worked out from a report descriptor. Report
// lengths include the report-id byte, which Windows counts even for devices
// without numbered reports; a kind of report the device lacks has length 0.
struct Capabilities {
    USAGE usagePage = 0;
    USAGE usage = 0;
    USHORT inputLength = 0;
    USHORT outputLength = 0;
    USHORT featureLength = 0;
    USHORT linkCollections = 0;
    USHORT buttonCaps[3] = {};  // input, output, feature
    USHORT valueCaps[3] = {};
    USHORT dataIndices[3] = {};
    bool valid = false;  // false: the descriptor is malformed
};

Capabilities ParseReportDescriptor(const uint8_t* data, size_t size);
void FillCaps(const Capabilities& caps, HIDP_CAPS& out);

// \\?\hid#vid_XXXX&pid_YYYY[&mi_NN]#<instance>#{4d1e55b2-f16f-11cf-88cb-001111000030},
// lower case. `interfaceNumber` < 0 leaves out the &mi_ part.
std::wstring InterfacePath(uint16_t vendor, uint16_t product, int interfaceNumber, std::string_view instance);
// A location-bound instance text: "7&" and eight hex digits of a hash of the
// device's sysfs path, then "&0&0000".
std::string InstanceOf(std::string_view sysfsPath);
std::vector<std::wstring> HardwareIds(uint16_t vendor, uint16_t product, uint16_t version, USAGE usagePage,
                                      USAGE usage);

// The hidraw nodes present now, in kernel-name order.
std::vector<DeviceInterface> Scan();

// The pseudo module and its entry points.
HMODULE Module();
FARPROC EntryPoint(const char* name);

}  // namespace linuxsys::hid
