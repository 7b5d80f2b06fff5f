// Small helpers shared by the simulator's tests: open a unit and send one
// command block in the buffered or the direct pass-through form.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "simmachine.h"

namespace simtest {

// The buffered request record as a host lays it out.
struct BufferedRecord {
    SCSI_PASS_THROUGH spt;
    UCHAR sense[32];
    UCHAR data[512];
};

struct DirectRecord {
    SCSI_PASS_THROUGH_DIRECT sptd;
    UCHAR sense[32];
};

struct Reply {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD returned = 0;
    UCHAR status = 0xEE;
    ULONG transferred = 0;
    UCHAR senseLength = 0;
    std::vector<uint8_t> data;  // the bytes transferred in
    std::vector<uint8_t> sense;
};

inline HANDLE Open(const sim::MassStorageUnit& unit, bool cdrom = false)
{
    return sys::CreateFileW(unit.InterfacePath(cdrom).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

inline void FillCdb(UCHAR* target, UCHAR& cdbLength, const std::vector<uint8_t>& cdb)
{
    cdbLength = static_cast<UCHAR>(cdb.size());
    std::memcpy(target, cdb.data(), cdb.size());
}

// Sends `cdb` through IOCTL_SCSI_PASS_THROUGH; `length` bytes in, or the
// bytes of `outData` out.
inline Reply Buffered(HANDLE h, const std::vector<uint8_t>& cdb, ULONG length,
                      const std::vector<uint8_t>* outData = nullptr)
{
    BufferedRecord rec{};
    rec.spt.Length = sizeof(SCSI_PASS_THROUGH);
    FillCdb(rec.spt.Cdb, rec.spt.CdbLength, cdb);
    rec.spt.SenseInfoLength = 24;
    rec.spt.SenseInfoOffset = offsetof(BufferedRecord, sense);
    rec.spt.DataBufferOffset = offsetof(BufferedRecord, data);
    rec.spt.TimeOutValue = 10;
    if (outData) {
        rec.spt.DataIn = SCSI_IOCTL_DATA_OUT;
        rec.spt.DataTransferLength = static_cast<ULONG>(outData->size());
        if (!outData->empty()) std::memcpy(rec.data, outData->data(), outData->size());
    } else {
        rec.spt.DataIn = SCSI_IOCTL_DATA_IN;
        rec.spt.DataTransferLength = length;
    }
    const DWORD total = static_cast<DWORD>(offsetof(BufferedRecord, data) + rec.spt.DataTransferLength);
    const DWORD inSize = outData ? total : static_cast<DWORD>(sizeof(SCSI_PASS_THROUGH));
    Reply r;
    r.ok = sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &rec, inSize, &rec, total, &r.returned, nullptr);
    r.error = r.ok ? 0 : sys::GetLastError();
    r.status = rec.spt.ScsiStatus;
    r.transferred = rec.spt.DataTransferLength;
    r.senseLength = rec.spt.SenseInfoLength;
    r.sense.assign(rec.sense, rec.sense + rec.spt.SenseInfoLength);
    if (!outData && r.ok && r.status == 0) r.data.assign(rec.data, rec.data + std::min<ULONG>(r.transferred, 512));
    return r;
}

inline Reply Direct(HANDLE h, const std::vector<uint8_t>& cdb, std::vector<uint8_t>& buffer, UCHAR dataIn)
{
    DirectRecord rec{};
    rec.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    FillCdb(rec.sptd.Cdb, rec.sptd.CdbLength, cdb);
    rec.sptd.SenseInfoLength = 24;
    rec.sptd.SenseInfoOffset = offsetof(DirectRecord, sense);
    rec.sptd.DataIn = dataIn;
    rec.sptd.DataTransferLength = static_cast<ULONG>(buffer.size());
    rec.sptd.DataBuffer = buffer.empty() ? nullptr : buffer.data();
    rec.sptd.TimeOutValue = 10;
    Reply r;
    r.ok = sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &rec, sizeof(rec), &rec, sizeof(rec), &r.returned,
                                nullptr);
    r.error = r.ok ? 0 : sys::GetLastError();
    r.status = rec.sptd.ScsiStatus;
    r.transferred = rec.sptd.DataTransferLength;
    r.senseLength = rec.sptd.SenseInfoLength;
    r.sense.assign(rec.sense, rec.sense + rec.sptd.SenseInfoLength);
    return r;
}

// A 16-byte vendor block with the signature in bytes 14 and 15.
inline std::vector<uint8_t> VendorCdb(std::initializer_list<uint8_t> head)
{
    std::vector<uint8_t> cdb(16, 0);
    std::copy(head.begin(), head.end(), cdb.begin());
    cdb[14] = 0x4C;
    cdb[15] = 0x9D;
    return cdb;
}

inline const std::vector<uint8_t> kInquiry50 = {0x12, 0x00, 0x00, 0x00, 0x32, 0x00};

}  // namespace simtest
