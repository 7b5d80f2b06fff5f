#include "core/lmusbdeviceauthorize.h"

// Out of line, so the class's table of operations lives in this one place.
C_LMUsbDeviceAuthorize::~C_LMUsbDeviceAuthorize() {}
