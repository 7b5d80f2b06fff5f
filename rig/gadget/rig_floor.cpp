// The floor a camera clock setter can reach on this stack: sleep to the turn
// of the second, read the local time, send the date-and-time block in one
// SG_IO, nothing else (no search, no challenge). The dock benchmark runs one
// per camera beside DORV.
//
//   rig_floor --device /dev/sgN [--seconds N]
//
// It runs N turns (until killed without --seconds) and prints how many
// blocks the camera accepted and how many it did not.
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "massstorage/lmcameraprotocol.h"

namespace {

// Sleeps until the wall clock's next whole second; returns that second.
time_t SleepToTurn()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec turn{now.tv_sec + 1, 0};
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &turn, nullptr) == EINTR) {
    }
    return turn.tv_sec;
}

bool SendDateTime(int fd, time_t second)
{
    tm local{};
    ::localtime_r(&second, &local);
    const unsigned year = static_cast<unsigned>(local.tm_year + 1900);
    unsigned char cdb[16] = {lmcam::kOpVendor, lmcam::kSubDateTime, lmcam::kCodeDateTime,
                             static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year & 0xFF),
                             static_cast<unsigned char>(local.tm_mon + 1), static_cast<unsigned char>(local.tm_mday),
                             static_cast<unsigned char>(local.tm_hour), static_cast<unsigned char>(local.tm_min),
                             static_cast<unsigned char>(local.tm_sec), 0, 0, 0, 0, lmcam::kVendorSignature[0],
                             lmcam::kVendorSignature[1]};
    unsigned char sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_NONE;
    io.cmd_len = sizeof(cdb);
    io.cmdp = cdb;
    io.mx_sb_len = sizeof(sense);
    io.sbp = sense;
    io.timeout = lmcam::kTimeoutSeconds * 1000;
    if (::ioctl(fd, SG_IO, &io) != 0) return false;
    return io.status == 0 && io.host_status == 0 && io.driver_status == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string device;
    long seconds = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--device") device = argv[i + 1];
        else if (arg == "--seconds") seconds = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (device.empty()) {
        std::fputs("rig_floor --device /dev/sgN [--seconds N]\n", stderr);
        return 2;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "rig_floor: %s: %s\n", device.c_str(), std::strerror(errno));
        return 1;
    }
    long sent = 0, refused = 0;
    for (long n = 0; seconds < 0 || n < seconds; ++n) {
        if (SendDateTime(fd, SleepToTurn())) ++sent;
        else ++refused;
    }
    ::close(fd);
    std::printf("rig_floor: %s: %ld blocks accepted, %ld not\n", device.c_str(), sent, refused);
    return refused == 0 ? 0 : 1;
}
