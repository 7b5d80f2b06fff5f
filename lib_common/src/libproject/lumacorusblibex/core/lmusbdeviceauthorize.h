// The shape of every kind's authorizer.
#pragma once

#include "core/lmusbdevice.h"

class C_LMUsbDeviceAuthorize {
public:
    virtual ~C_LMUsbDeviceAuthorize();
    // Non-zero when the device is accepted in the given mode (1 product, 0 internal).
    virtual BOOL Authorize(I_LMUsbDevice* piDevice, BOOL bProductMode) = 0;
};
