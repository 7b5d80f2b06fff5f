// The system records the library hands to the real API, checked against the
// layouts the documentation gives for each pointer width. Both widths are
// written out and no preprocessor branch picks one: whichever compiler builds
// this file checks its own.
#include <cstddef>

#include "windefs.h"

namespace {

constexpr bool k32 = sizeof(void*) == 4;
static_assert(k32 || sizeof(void*) == 8, "a Windows build has 4- or 8-byte pointers");

constexpr size_t Width(size_t n32, size_t n64) { return k32 ? n32 : n64; }

// Pass-through headers: the 32-bit ones are the 44 bytes the camera's
// request records were laid out for.
static_assert(sizeof(SCSI_PASS_THROUGH) == Width(44, 56));
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == Width(44, 56));
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == Width(20, 24));
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == Width(24, 32));
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == Width(28, 36));
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == Width(20, 24));
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == Width(24, 32));
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == Width(28, 36));

// Device installation: the enumerator sets cbSize to these.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == Width(28, 32));
static_assert(sizeof(SP_DEVINFO_DATA) == Width(28, 32));
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == Width(6, 8));
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);

// HID and device-change records have one layout on both widths.
static_assert(sizeof(HIDD_ATTRIBUTES) == 12);
static_assert(sizeof(HIDP_CAPS) == 64);
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_unitmask) == 12);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);
static_assert(sizeof(OVERLAPPED) == Width(20, 32));

}  // namespace
