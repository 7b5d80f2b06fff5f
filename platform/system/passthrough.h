// The SCSI pass-through records of DeviceIoControl (IOCTL_SCSI_PASS_THROUGH
// and _DIRECT) as a port driver handles them, for the backends that carry
// the command themselves (the Linux machine over SG_IO, the simulated
// machine): the record is checked against the buffers the caller really
// gave before anything reaches a device, the request works on one system
// buffer as large as either side, and the answer is written back the way
// the Windows port driver does. Only the carrying of the command differs.
#pragma once

#include <cstddef>
#include <functional>

#include "windefs.h"

namespace passthrough {

// A pass-through record that passed the checks.
struct Request {
    bool direct = false;
    UCHAR cdb[16] = {};
    UCHAR cdbLength = 0;
    UCHAR dataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    ULONG transferLength = 0;
    ULONG timeoutSeconds = 0;
    size_t dataOffset = 0;       // buffered: where the data lies in the record
    void* dataBuffer = nullptr;  // direct: the caller's data
    size_t senseOffset = 0;
    UCHAR senseLength = 0;
};

// Checks a record of either form against the sizes of the caller's input
// and output buffers: Length equal to this build's header, CdbLength 1 to
// 16, a known direction, a direction for any transfer, the data and sense
// areas inside the buffers and past the header. ERROR_SUCCESS, or
// ERROR_INVALID_PARAMETER.
DWORD CheckRecord(bool direct, const void* in, DWORD inSize, DWORD outSize, Request& request);

// What the device made of a request.
struct Outcome {
    UCHAR scsiStatus = 0;
    ULONG transferred = 0;  // at most the request's transfer length
    UCHAR senseLength = 0;  // sense bytes written, at most the request's
};

// Carries one checked request to the device: `data` is where the transfer
// goes (null without one), `sense` has room for request.senseLength bytes.
// ERROR_SUCCESS with `outcome` filled, or the error that fails the call.
using Carry = std::function<DWORD(const Request& request, void* data, unsigned char* sense, Outcome& outcome)>;

// The whole call: check, carry, write the answer back into the caller's
// output buffer and *returned (which must be given). ERROR_SUCCESS or the
// call's error; on an error the caller's records are left as they were.
DWORD PassThrough(const Carry& carry, bool direct, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned);

}  // namespace passthrough
