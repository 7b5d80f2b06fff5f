// SCSI pass-through records carried out as SG_IO requests. The record is
// checked against the buffers the caller really gave before anything reaches
// the kernel; the kernel's answer is written back the way the Windows port
// driver does. The steps are plain functions so they can be checked without
// a device.
#pragma once

#include <scsi/sg.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "windefs.h"

namespace linuxsys::scsi {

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
// 16, a known direction, the data and sense areas inside the buffers and
// past the header. ERROR_SUCCESS, or ERROR_INVALID_PARAMETER.
DWORD CheckRecord(bool direct, const void* in, DWORD inSize, DWORD outSize, Request& request);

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

// Issues one request: 0, or the errno value of a refused ioctl.
using SgIoCall = std::function<int(sg_io_hdr_t&)>;

// The whole pass-through call: check, issue, write the answer back into the
// caller's output buffer and *returned. ERROR_SUCCESS or the call's error.
DWORD PassThrough(const SgIoCall& issue, bool direct, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned);

// The kernel's answer in words, for the trace: the status, host and driver
// bytes, and the sense key with its additional code when sense came back.
std::string DescribeAnswer(const sg_io_hdr_t& answer);

// Device numbers of the mounted file systems listed in a mountinfo text.
std::vector<dev_t> MountedDevices(std::string_view mountinfo);

}  // namespace linuxsys::scsi
