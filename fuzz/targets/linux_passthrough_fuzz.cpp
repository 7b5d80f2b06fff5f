// Pass-through records on the Linux machine: a record of any bytes, with any
// input and output sizes, goes through the record checks and the SG_IO
// translation to a stand-in kernel whose answer (statuses, residue, sense
// count) also comes from the input. The kernel must only be handed areas
// inside the caller's buffers, and the answer written back must stay inside
// the output buffer and never claim more than was asked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "linuxscsi.h"
#include "passthroughrecord.h"

namespace {

struct Kernel {
    uint8_t status = 0, hostStatus = 0, driverStatus = 0, senseWritten = 0;
    int resid = 0;
    int error = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.U8();
    const bool direct = mode & 0x01;
    const bool sameBuffer = mode & 0x02;
    const DWORD inSize = in.U16() % fuzz::PassThroughCase::kMaxBuffer;
    const DWORD outSize = sameBuffer ? inSize : in.U16() % fuzz::PassThroughCase::kMaxBuffer;
    Kernel kernel;
    kernel.status = in.U8();
    kernel.hostStatus = in.U8() & 0x0F;
    kernel.driverStatus = in.U8();
    kernel.senseWritten = in.U8();
    kernel.resid = static_cast<int>(in.U32());
    kernel.error = (mode & 0x0C) == 0x0C ? 5 : 0;

    fuzz::PassThroughCase record(in.Rest(), direct, sameBuffer, inSize, outSize);

    const auto issue = [&](sg_io_hdr_t& h) {
        FUZZ_CHECK(h.interface_id == 'S');
        FUZZ_CHECK(h.cmd_len >= 1 && h.cmd_len <= 16 && h.cmdp != nullptr);
        FUZZ_CHECK((h.dxfer_len == 0) == (h.dxferp == nullptr));
        FUZZ_CHECK((h.mx_sb_len == 0) == (h.sbp == nullptr));
        // Touch every byte the kernel may read or write; the sanitizer
        // catches any that lies outside a buffer.
        auto* transfer = static_cast<volatile uint8_t*>(h.dxferp);
        for (unsigned i = 0; i < h.dxfer_len; ++i) transfer[i] = static_cast<uint8_t>(transfer[i] + 1);
        for (unsigned i = 0; i < h.mx_sb_len; ++i) h.sbp[i] = 0x70;
        for (unsigned i = 0; i < h.cmd_len; ++i) (void)static_cast<volatile const uint8_t*>(h.cmdp)[i];
        if (kernel.error) return kernel.error;
        h.status = kernel.status;
        h.host_status = kernel.hostStatus;
        h.driver_status = kernel.driverStatus;
        h.resid = kernel.resid;
        h.sb_len_wr = std::min<uint8_t>(kernel.senseWritten, h.mx_sb_len);
        return 0;
    };

    DWORD returned = 0xFFFFFFFF;
    const DWORD error =
        linuxsys::scsi::PassThrough(issue, direct, record.input.data(), inSize, record.Out(), outSize, &returned);
    if (error != ERROR_SUCCESS) {
        FUZZ_CHECK(returned == 0);
        return 0;
    }
    record.CheckAnswer(returned);
    return 0;
}
