/*
 * Checks that a HID device answers a four-byte random challenge, sent in report 0xF0, with the two
 * bytes lmhid::ExpectedAnswer computes. Authorize tries the exchange in report mode 0, then in
 * mode 1. RunChallenge reopens the device around each try and then restores its open state.
 */
#include "hid/lmhiddeviceauthorize.h"

#include "hid/lmhidprotocol.h"
#include "sys.h"

namespace {
const char kSource[] = "lmhiddeviceauthorize";
}  // namespace

C_LMHidDeviceAuthorize::C_LMHidDeviceAuthorize() {}

C_LMHidDeviceAuthorize::~C_LMHidDeviceAuthorize() {}

BOOL C_LMHidDeviceAuthorize::Authorize(I_LMUsbDevice* piDevice, BOOL /*bProductMode*/)
{
    LMUSB_ASSERT(NULL != piDevice, kSource);
    if (piDevice == nullptr) return FALSE;
    void* pvView = nullptr;
    // A failed query or a device without the HID view is refused before any report is sent.
    if (piDevice->QueryInterface(LMIID_HID_DEVICE, &pvView) != 0 || pvView == nullptr) return FALSE;
    I_LMHidDeviceEx* piHidDevice = static_cast<I_LMHidDeviceEx*>(pvView);

    // Mode 1 is tried only when the mode 0 exchange fails.
    piHidDevice->SetFeatureReportMode(0);
    if (RunChallenge(piHidDevice)) return TRUE;
    piHidDevice->SetFeatureReportMode(1);
    return RunChallenge(piHidDevice);
}

BOOL C_LMHidDeviceAuthorize::RunChallenge(I_LMHidDeviceEx* piHidDevice)
{
    void* pvView = nullptr;
    if (piHidDevice->QueryInterface(LMIID_USB_DEVICE_INTERNAL, &pvView) != 0 || pvView == nullptr) return FALSE;
    I_LMUsbDeviceInternal* piDeviceInternal = static_cast<I_LMUsbDeviceInternal*>(pvView);

    BOOL bWasOpen = piDeviceInternal->IsOpen();
    // Reopening frames the exchange with fresh notices; a device that does
    // not open fails the write below.
    if (bWasOpen) piHidDevice->Close();
    piHidDevice->Open();

    BYTE aby[lmhid::kChallengeLength];
    sys::srand(static_cast<unsigned int>(sys::time(nullptr)));
    for (int i = 0; i < lmhid::kChallengeLength; ++i) aby[i] = static_cast<BYTE>(sys::rand() % 256);

    BOOL bMatched = FALSE;
    if (piHidDevice->WriteReport(lmhid::kChallengeReportId, aby, lmhid::kChallengeLength) == LMUSB_OK) {
        // The expected answer is computed before the read because ReadReport overwrites aby.
        // Example: challenge 01 02 03 04 sums to 0x000A, and 0x000A xor 0xA55E is 0xA554, so the
        // device must reply 54 A5.
        uint16_t wExpected = lmhid::ExpectedAnswer(aby);
        if (piHidDevice->ReadReport(lmhid::kChallengeReportId, aby, lmhid::kAnswerLength) == LMUSB_OK)
            bMatched = lmhid::AnswerFromBytes(aby) == wExpected ? TRUE : FALSE;
    }

    // A device that was open on entry is left open, though reopened.
    if (!bWasOpen) piHidDevice->Close();
    return bMatched;
}
