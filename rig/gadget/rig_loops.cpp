// Loop block devices made and removed through /dev/loop-control: each pair
// is a real device arrival and removal of a unit the camera tool must pass
// over, at a rate no USB stick reaches.
//
//   rig_loops COUNT [INDEX]    COUNT pairs, on loop INDEX (default 200)
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("rig_loops COUNT [INDEX]\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const long index = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        std::fprintf(stderr, "rig_loops: /dev/loop-control: %s\n", std::strerror(errno));
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        if (::ioctl(control, LOOP_CTL_ADD, index) < 0 && errno != EEXIST) {
            std::fprintf(stderr, "rig_loops: add loop%ld: %s\n", index, std::strerror(errno));
            return 1;
        }
        // Something may hold the new node for a moment (a prober).
        int tries = 0;
        while (::ioctl(control, LOOP_CTL_REMOVE, index) < 0) {
            if (errno != EBUSY || ++tries > 1000) {
                std::fprintf(stderr, "rig_loops: remove loop%ld: %s\n", index, std::strerror(errno));
                return 1;
            }
            ::usleep(1000);
        }
    }
    return 0;
}
