// The real Linux machine behind the sys:: interface.
#pragma once

#include "sys.h"

namespace linuxsys {

class LinuxBackend : public sys::Backend {
public:
    const char* Name() const override;
};

}  // namespace linuxsys
