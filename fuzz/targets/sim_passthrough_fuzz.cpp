// Pass-through records on the simulated machine: a record of any bytes and
// any input and output sizes, sent to the simulated camera or stick, whose
// command interpreters then see any command block. The answer must stay
// inside the output buffer and never claim more than was asked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzinput.h"
#include "simmachine.h"

namespace {

constexpr DWORD kMaxBuffer = 20000;

template <class Header>
Header HeaderOf(const std::vector<uint8_t>& record)
{
    Header h{};
    std::memcpy(&h, record.data(), std::min(sizeof h, record.size()));
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.U8();
    const bool direct = mode & 0x01;
    const bool sameBuffer = mode & 0x02;
    const bool stick = mode & 0x04;
    const bool internal = mode & 0x08;
    const DWORD inSize = in.U16() % kMaxBuffer;
    const DWORD outSize = sameBuffer ? inSize : in.U16() % kMaxBuffer;
    std::vector<uint8_t> input = in.Rest();
    input.resize(std::max<size_t>(inSize, sizeof(SCSI_PASS_THROUGH_DIRECT)), 0);
    std::vector<uint8_t> directData;
    if (direct) {
        auto h = HeaderOf<SCSI_PASS_THROUGH_DIRECT>(input);
        h.DataTransferLength %= 1u << 16;
        directData.assign(h.DataTransferLength, 0xA5);
        h.DataBuffer = h.DataTransferLength ? directData.data() : nullptr;
        std::memcpy(input.data(), &h, sizeof h);
    }
    std::vector<uint8_t> output(sameBuffer ? 0 : outSize + 1, 0xEE);
    uint8_t* out = sameBuffer ? input.data() : output.data();
    const std::vector<uint8_t> asked(input.begin(), input.begin() + inSize);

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
                                            input.data(), inSize, out, outSize, &returned, nullptr);
    machine.CloseHandle(unit);
    if (!ok) return 0;
    FUZZ_CHECK(returned <= outSize);
    if (!sameBuffer) FUZZ_CHECK(output[outSize] == 0xEE);
    const std::vector<uint8_t> answered(out, out + returned);
    if (direct) {
        FUZZ_CHECK(HeaderOf<SCSI_PASS_THROUGH_DIRECT>(answered).DataTransferLength <=
                   HeaderOf<SCSI_PASS_THROUGH_DIRECT>(asked).DataTransferLength);
        FUZZ_CHECK(HeaderOf<SCSI_PASS_THROUGH_DIRECT>(answered).SenseInfoLength <=
                   HeaderOf<SCSI_PASS_THROUGH_DIRECT>(asked).SenseInfoLength);
    } else {
        FUZZ_CHECK(HeaderOf<SCSI_PASS_THROUGH>(answered).DataTransferLength <=
                   HeaderOf<SCSI_PASS_THROUGH>(asked).DataTransferLength);
        FUZZ_CHECK(HeaderOf<SCSI_PASS_THROUGH>(answered).SenseInfoLength <=
                   HeaderOf<SCSI_PASS_THROUGH>(asked).SenseInfoLength);
    }
    return 0;
}
