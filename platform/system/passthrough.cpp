#include "passthrough.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace passthrough {

namespace {

template <typename Header>
void ReadRecord(const Header& h, Request& r)
{
    std::memcpy(r.cdb, h.Cdb, sizeof r.cdb);
    r.cdbLength = h.CdbLength;
    r.dataIn = h.DataIn;
    r.transferLength = h.DataTransferLength;
    r.timeoutSeconds = h.TimeOutValue;
    r.senseOffset = h.SenseInfoOffset;
    r.senseLength = h.SenseInfoLength;
}

// Both forms keep the same fields at the same places up to the data pointer.
template <typename Header>
void WriteBack(unsigned char* record, const Outcome& outcome)
{
    Header h;
    std::memcpy(&h, record, sizeof h);
    h.ScsiStatus = outcome.scsiStatus;
    h.DataTransferLength = outcome.transferred;
    h.SenseInfoLength = outcome.senseLength;
    std::memcpy(record, &h, sizeof h);
}

// Written so that no sum can wrap round.
bool Inside(uint64_t offset, uint64_t length, uint64_t floor, uint64_t limit)
{
    return offset >= floor && offset <= limit && length <= limit - offset;
}

}  // namespace

DWORD CheckRecord(bool direct, const void* in, DWORD inSize, DWORD outSize, Request& r)
{
    const size_t header = direct ? sizeof(SCSI_PASS_THROUGH_DIRECT) : sizeof(SCSI_PASS_THROUGH);
    if (!in || inSize < header || outSize < header) return ERROR_INVALID_PARAMETER;
    r = Request{};
    r.direct = direct;
    USHORT length = 0;
    if (direct) {
        SCSI_PASS_THROUGH_DIRECT h;
        std::memcpy(&h, in, sizeof h);
        ReadRecord(h, r);
        r.dataBuffer = h.DataBuffer;
        length = h.Length;
    } else {
        SCSI_PASS_THROUGH h;
        std::memcpy(&h, in, sizeof h);
        ReadRecord(h, r);
        r.dataOffset = h.DataBufferOffset;
        length = h.Length;
    }
    // PathId, TargetId and Lun are not read: the handle already names the unit.
    // A record made for another build's layout would be read at wrong places.
    if (length != header) return ERROR_INVALID_PARAMETER;
    if (r.cdbLength < 1 || r.cdbLength > 16) return ERROR_INVALID_PARAMETER;
    if (r.dataIn > SCSI_IOCTL_DATA_UNSPECIFIED) return ERROR_INVALID_PARAMETER;
    if (r.senseLength > 0 && !Inside(r.senseOffset, r.senseLength, header, outSize)) return ERROR_INVALID_PARAMETER;
    if (r.transferLength > 0) {
        // A transfer needs a direction: no transport moves data "either way".
        if (r.dataIn == SCSI_IOCTL_DATA_UNSPECIFIED) return ERROR_INVALID_PARAMETER;
        if (direct) {
            if (!r.dataBuffer) return ERROR_INVALID_PARAMETER;
        } else {
            const DWORD limit = r.dataIn == SCSI_IOCTL_DATA_OUT ? inSize : outSize;
            if (!Inside(r.dataOffset, r.transferLength, header, limit)) return ERROR_INVALID_PARAMETER;
        }
    }
    return ERROR_SUCCESS;
}

DWORD PassThrough(const Carry& carry, bool direct, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned)
{
    if (returned) *returned = 0;
    Request r;
    if (const DWORD error = CheckRecord(direct, in, inSize, outSize, r); error != ERROR_SUCCESS) return error;
    if (!out || !returned) return ERROR_INVALID_PARAMETER;

    // One system buffer as large as either side, as the port driver works:
    // in and out may be the same record or two different ones.
    std::vector<unsigned char> record(std::max(inSize, outSize), 0);
    std::memcpy(record.data(), in, inSize);
    void* data = nullptr;
    if (r.transferLength) data = direct ? r.dataBuffer : record.data() + r.dataOffset;
    unsigned char sense[256] = {};

    Outcome o;
    if (const DWORD error = carry(r, data, sense, o); error != ERROR_SUCCESS) return error;
    o.transferred = std::min(o.transferred, r.transferLength);
    o.senseLength = std::min(o.senseLength, r.senseLength);

    if (direct)
        WriteBack<SCSI_PASS_THROUGH_DIRECT>(record.data(), o);
    else
        WriteBack<SCSI_PASS_THROUGH>(record.data(), o);
    size_t size = direct ? sizeof(SCSI_PASS_THROUGH_DIRECT) : sizeof(SCSI_PASS_THROUGH);
    if (o.senseLength) {
        std::memcpy(record.data() + r.senseOffset, sense, o.senseLength);
        size = std::max(size, r.senseOffset + o.senseLength);
    }
    if (!direct && r.dataIn == SCSI_IOCTL_DATA_IN && o.transferred)
        size = std::max<size_t>(size, r.dataOffset + o.transferred);
    std::memcpy(out, record.data(), size);
    *returned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

}  // namespace passthrough
