// Decides whether a HID device is one of the maker's own by a challenge and
// answer in vendor reports, tried as output/input reports, then as features.
#pragma once

#include "core/lmusbdeviceauthorize.h"
#include "hid/lmhiddevice_i.h"

class C_LMHidDeviceAuthorize : public C_LMUsbDeviceAuthorize {
public:
    C_LMHidDeviceAuthorize();

    virtual ~C_LMHidDeviceAuthorize();
    // The mode is not used: every HID device answers the same challenge. The
    // device is left in the report mode of the last exchange tried.
    BOOL Authorize(I_LMUsbDevice* piDevice, BOOL bProductMode) override;

private:
    // One exchange in the device's current report mode; the device ends in
    // the open or closed state it had before.
    BOOL RunChallenge(I_LMHidDeviceEx* piHidDevice);
};
