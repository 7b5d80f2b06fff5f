// Pass-through records on the simulated machine: a record of any bytes and
// any input and output sizes, sent to the simulated camera or stick, whose
// command interpreters then see any command block. The answer must stay
// inside the output buffer and never claim more than was asked.
#include "passthroughrecord.h"
#include "simmachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.U8();
    const bool direct = mode & 0x01;
    const bool sameBuffer = mode & 0x02;
    const bool stick = mode & 0x04;
    const bool internal = mode & 0x08;
    const DWORD inSize = in.U16() % fuzz::PassThroughCase::kMaxBuffer;
    const DWORD outSize = sameBuffer ? inSize : in.U16() % fuzz::PassThroughCase::kMaxBuffer;
    fuzz::PassThroughCase record(in.Rest(), direct, sameBuffer, inSize, outSize);

    sim::SimMachine machine;
    machine.SetCallLogEnabled(false);
    sim::ScopedMachine scoped(machine);
    std::wstring path;
    if (stick) {
        path = machine.PlugStick().InterfacePath(false);
    } else {
        auto& camera = machine.PlugCamera(sim::SimCamera::DefaultIdentity(),
                                          internal ? sim::CameraMode::Internal : sim::CameraMode::Product);
        path = camera.InterfacePath(false);
    }
    const HANDLE unit = machine.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    FUZZ_CHECK(unit != INVALID_HANDLE_VALUE);

    DWORD returned = 0;
    const BOOL ok = machine.DeviceIoControl(unit, direct ? IOCTL_SCSI_PASS_THROUGH_DIRECT : IOCTL_SCSI_PASS_THROUGH,
                                            record.input.data(), inSize, record.Out(), outSize, &returned, nullptr);
    machine.CloseHandle(unit);
    if (!ok) return 0;
    record.CheckAnswer(returned);
    return 0;
}
