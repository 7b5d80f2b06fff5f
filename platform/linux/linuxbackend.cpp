#include "linuxbackend.h"

namespace linuxsys {

const char* LinuxBackend::Name() const { return "linux"; }

}  // namespace linuxsys

namespace sys {

Backend& RealMachine()
{
    static linuxsys::LinuxBackend machine;
    return machine;
}

}  // namespace sys
