// Pass-through request records as the device library builds them, for the
// tests of the record codec and of the Linux machine's SG_IO mapping.
#pragma once

#include <cstddef>

#include "windefs.h"

namespace passthrough_records {

// The request records the device library builds: header, filler, sense
// area, then (buffered form) the data area.
struct Buffered {
    SCSI_PASS_THROUGH spt;
    ULONG filler;
    UCHAR sense[32];
    UCHAR data[512];
};
struct Direct {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    UCHAR sense[64];
};

Buffered MakeBuffered(UCHAR dataIn, ULONG length)
{
    Buffered r{};
    r.spt.Length = sizeof(SCSI_PASS_THROUGH);
    r.spt.CdbLength = 6;
    r.spt.SenseInfoLength = 24;
    r.spt.DataIn = dataIn;
    r.spt.DataTransferLength = length;
    r.spt.TimeOutValue = 10;
    r.spt.DataBufferOffset = offsetof(Buffered, data);
    r.spt.SenseInfoOffset = offsetof(Buffered, sense);
    r.spt.Cdb[0] = 0x12;
    r.spt.Cdb[4] = 0x32;
    return r;
}

Direct MakeDirect(UCHAR dataIn, void* data, ULONG length)
{
    Direct r{};
    r.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    r.sptd.CdbLength = 16;
    r.sptd.SenseInfoLength = 24;
    r.sptd.DataIn = dataIn;
    r.sptd.DataTransferLength = length;
    r.sptd.TimeOutValue = 10;
    r.sptd.DataBuffer = data;
    r.sptd.SenseInfoOffset = offsetof(Direct, sense);
    r.sptd.Cdb[0] = 0xF0;
    return r;
}

}  // namespace passthrough_records
