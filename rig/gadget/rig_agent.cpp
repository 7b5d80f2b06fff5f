// Drives one of the library's agents on the real Linux machine and says what
// it found: the checks of the standard-disk and HID kinds run it in the guest.
//
//   rig_agent stddisk /dev/sdX [--exchange]
//                                the disk as \\.\PhysicalDrive1 (no other drive)
//   rig_agent hid
//
// Prints "listed N" and, for the first device, "authorized" or "refused";
// with --exchange also whether the checksum challenge written to the
// command sector is answered in the answer sector. Exit status 0 when a
// device was listed and authorized (and answered), 1 when none was listed,
// 2 when the authorization failed, 3 on bad usage, 4 when the sector
// challenge was not answered.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/lmusbdeviceagent.h"
#include "fixedstring.h"
#include "massstorage/lmcameraprotocol.h"
#include "massstorage/lmstddiskrwdeviceauthorize.h"
#include "stddisk/lmstddiskrwdeviceagent.h"
#include "sys.h"

namespace {

// The checksum challenge through the camera's command and answer sectors.
bool ExchangeOverSectors(I_LMUsbDevice* device, tagLMUsbDeviceParam* param)
{
    C_LMStdDiskRWDeviceAuthorize authorizer(param);
    uint8_t cdb[16] = {lmcam::kOpVendor, lmcam::kSubChallenge, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    cdb[14] = lmcam::kVendorSignature[0];
    cdb[15] = lmcam::kVendorSignature[1];
    uint8_t answer[2] = {};
    const bool exchanged = authorizer.ExchangeChallenge(device, cdb, answer);
    const uint16_t expected = lmcam::ChecksumAnswer(cdb + 2);
    const bool right = exchanged && answer[0] == uint8_t(expected >> 8) && answer[1] == uint8_t(expected);
    std::printf("sector challenge %s: answer %02X%02X, expected %04X\n", right ? "answered" : "NOT answered", answer[0],
                answer[1], expected);
    return right;
}

int Run(I_LMUsbDeviceAgent* agent, tagLMUsbDeviceParam* param, bool sectorChallenge = false)
{
    if (!agent) return 3;
    const LMUSB_RESULT refreshed = agent->Refresh(param);
    const int count = agent->GetDeviceCount();
    std::printf("refresh %d, listed %d\n", static_cast<int>(refreshed), count);
    int status = 1;
    if (count > 0) {
        I_LMUsbDeviceInfo* info = agent->GetDeviceInfo(0);
        std::printf("vendor %04x product %04x serial %ls\n", info->GetVendorId(), info->GetProductId(),
                    info->GetSerialNumber());
        I_LMUsbDevice* device = nullptr;
        const LMUSB_RESULT got = agent->GetDevice(0, TRUE, &device);
        const LMUSB_RESULT authorized = agent->AuthorizeDevice(0);
        std::printf("open %d, %s (%d)\n", static_cast<int>(got), authorized == LMUSB_OK ? "authorized" : "refused",
                    static_cast<int>(authorized));
        status = got == LMUSB_OK && authorized == LMUSB_OK ? 0 : 2;
        if (status == 0 && sectorChallenge && !ExchangeOverSectors(device, param)) status = 4;
        if (device) device->Release();
    }
    agent->Release();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc > 1 ? argv[1] : "";
    sys::Install(&sys::RealMachine());
    const bool exchange = argc == 4 && std::strcmp(argv[3], "--exchange") == 0;
    if (kind == "stddisk" && (argc == 3 || exchange)) {
        ::setenv("DORV_PHYSICALDRIVE_1", argv[2], 1);
        // Keep the probe off every other disk of the machine.
        for (int n = 2; n <= LMSD_DRIVE_COUNT; ++n)
            ::setenv(("DORV_PHYSICALDRIVE_" + std::to_string(n)).c_str(), "/nonexistent/rig", 1);
        tagLMStdDiskParam disk = {};
        CopyFixedString(disk.tszVendorName, L"DORV", 32);
        CopyFixedString(disk.tszProductName, L"Video Camera", 32);
        disk.wVendorId = 0x4C4D;
        disk.wProductId = 0x0310;
        disk.wDeviceRelease = 0x0100;
        tagLMUsbDeviceParam param = {LMUSB_PARAM_KIND_STD_DISK, 0, &disk};
        return Run(CreateStdDiskRWDeviceAgent(), &param, exchange);
    }
    if (kind == "hid" && argc == 2) {
        tagLMUsbDeviceParam param = {0, 0, nullptr};
        return Run(CreateHidDeviceAgent(), &param);
    }
    std::fprintf(stderr, "usage: rig_agent stddisk /dev/sdX [--exchange] | rig_agent hid\n");
    return 3;
}
