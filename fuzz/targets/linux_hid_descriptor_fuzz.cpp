// HID report descriptors on the Linux machine: any bytes, as a device may
// report them, are parsed into the capabilities HidP_GetCaps hands out. A
// descriptor taken as valid describes whole collections and reports that
// carry at least one byte beside the report id.
#include <cstring>

#include "fuzzinput.h"
#include "linuxhid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const linuxsys::hid::Capabilities caps = linuxsys::hid::ParseReportDescriptor(data, size);
    HIDP_CAPS out;
    std::memset(&out, 0xCC, sizeof out);
    linuxsys::hid::FillCaps(caps, out);
    FUZZ_CHECK(out.InputReportByteLength == caps.inputLength);
    if (!caps.valid) return 0;
    FUZZ_CHECK(caps.linkCollections >= 1);
    for (const USHORT length : {caps.inputLength, caps.outputLength, caps.featureLength})
        FUZZ_CHECK(length == 0 || length >= 2);
    // Parsing is a function of the bytes alone.
    const linuxsys::hid::Capabilities again = linuxsys::hid::ParseReportDescriptor(data, size);
    FUZZ_CHECK(again.valid && again.inputLength == caps.inputLength && again.outputLength == caps.outputLength &&
               again.featureLength == caps.featureLength);
    return 0;
}
