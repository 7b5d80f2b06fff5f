// DeviceIoControl on the Linux machine: SCSI pass-through becomes SG_IO, and
// a volume dismount is granted only when nothing of the disk is in use
// (linuxmounts.cpp).
#include "linuxscsi.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include "linuxbackend.h"
#include "linuxmounts.h"
#include "linuxsetupdi.h"

namespace linuxsys {

namespace scsi {

namespace {

// The Windows error given for transient refusals: a busy bus, a soft error, an immediate retry or
// a requeue from the adapter, and a busy driver. A caller can then tell these apart from
// ERROR_IO_DEVICE, the fallback for everything unrecognised.
constexpr DWORD kErrorBusy = 170;

// Host (adapter) status values of the Linux SCSI layer.
enum : unsigned {
    kDidOk = 0x00,
    kDidNoConnect = 0x01,
    kDidBusBusy = 0x02,
    kDidTimeOut = 0x03,
    kDidBadTarget = 0x04,
    kDidAbort = 0x05,
    kDidParity = 0x06,
    kDidSoftError = 0x0B,
    kDidImmRetry = 0x0C,
    kDidRequeue = 0x0D,
    kDidTransportDisrupted = 0x0E,
    kDidTransportFailfast = 0x0F,
};
// Driver status values (low nibble of driver_status).
enum : unsigned { kDriverOk = 0x00, kDriverBusy = 0x01, kDriverTimeout = 0x06, kDriverSense = 0x08 };

// Called only when the answer has no SCSI status and the host byte is not kDidOk. A lost,
// unreachable or failed transport reads as a disconnected device, and time-outs and aborts keep
// their meaning. Any host value not listed, such as RESET, becomes ERROR_IO_DEVICE.
DWORD ErrorFromHostStatus(unsigned host)
{
    switch (host) {
    case kDidNoConnect:
    case kDidBadTarget:
    case kDidTransportDisrupted:
    case kDidTransportFailfast: return ERROR_DEVICE_NOT_CONNECTED;
    case kDidTimeOut: return ERROR_SEM_TIMEOUT;
    case kDidAbort: return ERROR_OPERATION_ABORTED;
    case kDidParity: return ERROR_CRC;
    case kDidBusBusy:
    case kDidSoftError:
    case kDidImmRetry:
    case kDidRequeue: return kErrorBusy;
    default: return ERROR_IO_DEVICE;
    }
}

// FromSgIo calls this only for a low nibble other than kDriverOk and kDriverSense. So apart from
// timeout and busy, every driver value maps to ERROR_IO_DEVICE.
DWORD ErrorFromDriverStatus(unsigned driver)
{
    switch (driver) {
    case kDriverTimeout: return ERROR_SEM_TIMEOUT;
    case kDriverBusy: return kErrorBusy;
    default: return ERROR_IO_DEVICE;
    }
}

}  // namespace

// A zero transfer length forces SG_DXFER_NONE whatever dataIn says. Otherwise only
// SCSI_IOCTL_DATA_IN reads from the device, and any other value writes to it. The data and sense
// pointers are left null when their lengths are zero, so no pointer reaches the kernel without a
// size.
sg_io_hdr_t ToSgIo(const Request& r, void* data, unsigned char* sense)
{
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    if (r.transferLength == 0)
        h.dxfer_direction = SG_DXFER_NONE;
    else
        h.dxfer_direction = r.dataIn == SCSI_IOCTL_DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    h.cmd_len = r.cdbLength;
    h.cmdp = const_cast<unsigned char*>(r.cdb);
    h.mx_sb_len = r.senseLength;
    h.sbp = r.senseLength ? sense : nullptr;
    h.dxfer_len = r.transferLength;
    h.dxferp = r.transferLength ? data : nullptr;
    // Seconds to milliseconds; 0 keeps the kernel's default, as on Windows.
    const uint64_t ms = uint64_t{r.timeoutSeconds} * 1000u;
    // Example: 4294968 seconds is 4294968000 ms, which is above UINT_MAX, so the timeout clamps to
    // UINT_MAX instead of wrapping to a short value.
    h.timeout = static_cast<unsigned>(std::min<uint64_t>(ms, UINT_MAX));
    return h;
}

Outcome FromSgIo(const sg_io_hdr_t& a, const Request& r)
{
    Outcome o;
    // With a SCSI status the device answered; the status is the answer.
    if (a.status == 0) {
        if (a.host_status != kDidOk) {
            o.error = ErrorFromHostStatus(a.host_status);
            return o;
        }
        // Only the low nibble counts. kDriverSense means only that sense data came back, so it
        // passes like kDriverOk and the SCSI status and sense reach the caller.
        const unsigned driver = a.driver_status & 0x0F;
        if (driver != kDriverOk && driver != kDriverSense) {
            o.error = ErrorFromDriverStatus(driver);
            return o;
        }
    }
    o.scsiStatus = a.status;
    // The residue is clamped so that a negative or oversized value cannot report more than was
    // asked. Example: with transferLength 512, resid 12 gives 500 transferred, and resid 600 is
    // cut to 512, giving 0.
    const int64_t resid = std::clamp<int64_t>(a.resid, 0, r.transferLength);
    o.transferred = static_cast<ULONG>(r.transferLength - resid);
    // Never reports more sense bytes than the caller's record has room for, even if the kernel
    // says it wrote more.
    o.senseLength = static_cast<UCHAR>(std::min<unsigned>(a.sb_len_wr, r.senseLength));
    return o;
}

DWORD PassThrough(const SgIoCall& issue, bool direct, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned)
{
    // Runs once for each request the shared codec has checked, which owns parsing the record and
    // writing it back. A refused ioctl or a transport error is returned as the error, and result
    // is left untouched. Otherwise only the three outcome fields are copied into result.
    const auto carry = [&](const Request& r, void* data, unsigned char* sense, passthrough::Outcome& result) {
        sg_io_hdr_t h = ToSgIo(r, data, sense);
        if (const DWORD e = issue(h); e != ERROR_SUCCESS) return e;
        const Outcome o = FromSgIo(h, r);
        if (o.error != ERROR_SUCCESS) return o.error;
        result.scsiStatus = o.scsiStatus;
        result.transferred = o.transferred;
        result.senseLength = o.senseLength;
        return static_cast<DWORD>(ERROR_SUCCESS);
    };
    return passthrough::PassThrough(carry, direct, in, inSize, out, outSize, returned);
}

std::string DescribeAnswer(const sg_io_hdr_t& a)
{
    static const char* const kStatus[] = {"GOOD", nullptr, "CHECK CONDITION", nullptr, "CONDITION MET", nullptr,
                                          nullptr, nullptr, "BUSY"};
    static const char* const kHost[] = {"OK", "NO_CONNECT", "BUS_BUSY", "TIME_OUT", "BAD_TARGET", "ABORT",
                                        "PARITY", "ERROR", "RESET", "BAD_INTR", "PASSTHROUGH", "SOFT_ERROR",
                                        "IMM_RETRY", "REQUEUE", "TRANSPORT_DISRUPTED", "TRANSPORT_FAILFAST"};
    static const char* const kDriver[] = {"OK", "BUSY", "SOFT", "MEDIA", "ERROR", "INVALID", "TIMEOUT", "HARD",
                                          "SENSE"};
    static const char* const kSenseKey[] = {"NO SENSE", "RECOVERED ERROR", "NOT READY", "MEDIUM ERROR",
                                            "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
                                            "BLANK CHECK", "VENDOR SPECIFIC", "COPY ABORTED", "ABORTED COMMAND",
                                            "EQUAL", "VOLUME OVERFLOW", "MISCOMPARE", "COMPLETED"};
    // Looks the value up in a name table and prints the name followed by the hex value. Values
    // past the table's end, or on a null slot, print as hex alone.
    const auto word = [](const char* const* table, size_t size, unsigned value) {
        // Room for "0x", up to four hex digits and the terminator, enough for any 16-bit status;
        // snprintf truncates anything wider.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", value);
        return value < size && table[value] ? std::string(table[value]) + " (" + hex + ")" : std::string(hex);
    };
    std::string text = "status " + word(kStatus, std::size(kStatus), a.status & 0xFF);
    text += ", host " + word(kHost, std::size(kHost), a.host_status);
    text += ", driver " + word(kDriver, std::size(kDriver), a.driver_status & 0x0F);
    const auto* sense = static_cast<const unsigned char*>(a.sbp);
    // Reads only bytes the kernel both wrote and had room for. A null sense pointer gives length
    // 0, so the sense part is skipped.
    const unsigned length = sense ? std::min<unsigned>(a.sb_len_wr, a.mx_sb_len) : 0;
    if (length >= 4) {
        const unsigned format = sense[0] & 0x7F;
        unsigned key = 0, asc = 0, ascq = 0;
        bool known = true;
        // Formats 0x70 and 0x71 keep the key in byte 2 and ASC/ASCQ in bytes 12 and 13, so they
        // need 14 bytes. Formats 0x72 and 0x73 keep them in bytes 1 to 3, which the length check
        // of 4 already covers.
        if ((format == 0x70 || format == 0x71) && length >= 14) {
            key = sense[2] & 0x0F;
            asc = sense[12];
            ascq = sense[13];
        } else if (format == 0x72 || format == 0x73) {
            key = sense[1] & 0x0F;
            asc = sense[2];
            ascq = sense[3];
        } else {
            known = false;
        }
        if (known) {
            char codes[32];
            std::snprintf(codes, sizeof codes, ", ASC/ASCQ %02X/%02X", asc, ascq);
            text += ", sense " + word(kSenseKey, std::size(kSenseKey), key) + codes;
            // Words for a few ASC/ASCQ pairs. Two of the checks match on the ASC alone, whatever
            // the qualifier.
            if (asc == 0x20 && ascq == 0x00) text += " INVALID COMMAND OPERATION CODE";
            if (asc == 0x24 && ascq == 0x00) text += " INVALID FIELD IN CDB";
            if (asc == 0x3A) text += " MEDIUM NOT PRESENT";
            if (asc == 0x28 && ascq == 0x00) text += " NOT READY TO READY CHANGE";
            if (asc == 0x29) text += " POWER ON OR RESET";
        }
        // The raw bytes are appended even for an unknown format, so the trace keeps everything the
        // device sent.
        text += ", sense bytes";
        for (unsigned i = 0; i < length; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", sense[i]);
            text += hex;
        }
    }
    return text;
}

}  // namespace scsi

BOOL LinuxBackend::DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                   LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED)
{
    // Zeroed first so that every failure path reports 0 bytes. The OVERLAPPED argument is ignored,
    // so each call completes before it returns.
    if (lpBytesReturned) *lpBytesReturned = 0;
    const auto file = Handles().GetAs<FileObject>(hDevice);
    DWORD error = ERROR_SUCCESS;
    if (!file) {
        error = ERROR_INVALID_HANDLE;
    } else if (dwIoControlCode == IOCTL_SCSI_PASS_THROUGH || dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        const int fd = file->Fd();
        const std::string& path = file->Path();
        const auto issue = [&](sg_io_hdr_t& h) -> DWORD {
            char opcode[24];
            // Built before the ioctl from the first CDB byte, so both the error text and the trace
            // name the command; a null CDB prints 00.
            std::snprintf(opcode, sizeof opcode, " (opcode %02X)", h.cmdp ? h.cmdp[0] : 0u);
            if (::ioctl(fd, SG_IO, &h) < 0) {
                const int error = errno;
                // Only handles opened through OpenDeviceInterface for storage carry a Unit, so
                // only those raise the refused-command notice.
                if ((error == EPERM || error == EACCES) && file->Unit())
                    Notify(*file->Unit(), NoticeKind::CommandRefused, path, error);
                return ErrorFromErrno("SG_IO", path + opcode, error);
            }
            // Any non-zero status byte, host byte or driver nibble counts as a failure and is
            // traced whenever tracing is on. Successful exchanges are traced only under
            // TraceExchanges.
            const bool failed = h.status != 0 || h.host_status != 0 || (h.driver_status & 0x0F) != 0;
            if (TraceExchanges() || (failed && TraceEnabled()))
                Trace("SG_IO " + path + opcode + ": " + scsi::DescribeAnswer(h));
            // An answered command succeeds here even with a bad status; FromSgIo decides what the
            // answer means for the caller.
            return ERROR_SUCCESS;
        };
        error = scsi::PassThrough(issue, dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT, lpInBuffer, nInBufferSize,
                                  lpOutBuffer, nOutBufferSize, lpBytesReturned);
    } else if (dwIoControlCode == FSCTL_DISMOUNT_VOLUME) {
        // Answers only whether the drive could be taken now; nothing is unmounted.
        error = mounts::DismountCheck(file->Fd(), file->Path());
    } else {
        error = ERROR_INVALID_FUNCTION;
    }
    // The last error is set on every path, ERROR_SUCCESS included.
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

}  // namespace linuxsys
