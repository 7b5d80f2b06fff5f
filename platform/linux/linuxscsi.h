// SCSI pass-through records carried out as SG_IO requests: the record rules
// and the write-back are the shared codec's (passthrough.h); here a checked
// request becomes an SG_IO header and the kernel's answer an outcome. The
// steps are plain functions so they can be checked without a device.
#pragma once

#include <scsi/sg.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "passthrough.h"
#include "windefs.h"

namespace linuxsys::scsi {

using passthrough::Request;

// The SG_IO header for a checked request; `data` is where the transfer
// goes, `sense` has room for request.senseLength bytes.
sg_io_hdr_t ToSgIo(const Request& request, void* data, unsigned char* sense);

// What the kernel's answer means for the caller.
struct Outcome {
    DWORD error = ERROR_SUCCESS;  // a transport failure fails the call
    UCHAR scsiStatus = 0;
    ULONG transferred = 0;
    UCHAR senseLength = 0;
};
Outcome FromSgIo(const sg_io_hdr_t& answer, const Request& request);

// Issues one request: ERROR_SUCCESS, or the error of a refused ioctl.
using SgIoCall = std::function<DWORD(sg_io_hdr_t&)>;

// The whole pass-through call over SG_IO (see passthrough::PassThrough).
DWORD PassThrough(const SgIoCall& issue, bool direct, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned);

// The kernel's answer in words, for the trace: the status, host and driver
// bytes, and the sense key with its additional code when sense came back.
std::string DescribeAnswer(const sg_io_hdr_t& answer);

}  // namespace linuxsys::scsi
