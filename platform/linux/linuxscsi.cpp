// DeviceIoControl on the Linux machine: SCSI pass-through becomes SG_IO, and
// a volume dismount is granted only when nothing of the disk is in use.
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
#include "linuxsetupdi.h"

namespace linuxsys {

namespace scsi {

namespace {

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

DWORD ErrorFromDriverStatus(unsigned driver)
{
    switch (driver) {
    case kDriverTimeout: return ERROR_SEM_TIMEOUT;
    case kDriverBusy: return kErrorBusy;
    default: return ERROR_IO_DEVICE;
    }
}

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
        // A transfer needs a direction; SG_IO has no "either way".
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
        const unsigned driver = a.driver_status & 0x0F;
        if (driver != kDriverOk && driver != kDriverSense) {
            o.error = ErrorFromDriverStatus(driver);
            return o;
        }
    }
    o.scsiStatus = a.status;
    const int64_t resid = std::clamp<int64_t>(a.resid, 0, r.transferLength);
    o.transferred = static_cast<ULONG>(r.transferLength - resid);
    o.senseLength = static_cast<UCHAR>(std::min<unsigned>(a.sb_len_wr, r.senseLength));
    return o;
}

DWORD PassThrough(const SgIoCall& issue, bool direct, const void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned)
{
    if (returned) *returned = 0;
    Request r;
    if (const DWORD error = CheckRecord(direct, in, inSize, outSize, r); error != ERROR_SUCCESS) return error;
    if (!out) return ERROR_INVALID_PARAMETER;

    // One system buffer as large as either side, as the port driver works:
    // in and out may be the same record or two different ones.
    std::vector<unsigned char> record(std::max(inSize, outSize), 0);
    std::memcpy(record.data(), in, inSize);
    void* data = nullptr;
    if (r.transferLength) data = direct ? r.dataBuffer : record.data() + r.dataOffset;
    unsigned char sense[256] = {};

    sg_io_hdr_t h = ToSgIo(r, data, sense);
    if (const int e = issue(h); e != 0) return ErrorFromErrno(e);
    const Outcome o = FromSgIo(h, r);
    if (o.error != ERROR_SUCCESS) return o.error;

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
    if (returned) *returned = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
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
    const auto word = [](const char* const* table, size_t size, unsigned value) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", value);
        return value < size && table[value] ? std::string(table[value]) + " (" + hex + ")" : std::string(hex);
    };
    std::string text = "status " + word(kStatus, std::size(kStatus), a.status & 0xFF);
    text += ", host " + word(kHost, std::size(kHost), a.host_status);
    text += ", driver " + word(kDriver, std::size(kDriver), a.driver_status & 0x0F);
    const auto* sense = static_cast<const unsigned char*>(a.sbp);
    const unsigned length = sense ? std::min<unsigned>(a.sb_len_wr, a.mx_sb_len) : 0;
    if (length >= 4) {
        const unsigned format = sense[0] & 0x7F;
        unsigned key = 0, asc = 0, ascq = 0;
        bool known = true;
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
            if (asc == 0x20 && ascq == 0x00) text += " INVALID COMMAND OPERATION CODE";
            if (asc == 0x24 && ascq == 0x00) text += " INVALID FIELD IN CDB";
            if (asc == 0x3A) text += " MEDIUM NOT PRESENT";
            if (asc == 0x28 && ascq == 0x00) text += " NOT READY TO READY CHANGE";
            if (asc == 0x29) text += " POWER ON OR RESET";
        }
        text += ", sense bytes";
        for (unsigned i = 0; i < length; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", sense[i]);
            text += hex;
        }
    }
    return text;
}

std::vector<dev_t> MountedDevices(std::string_view mountinfo)
{
    std::vector<dev_t> devices;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers)) continue;
        const size_t colon = numbers.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == numbers.size() || numbers.size() > 24) continue;
        const std::string major = numbers.substr(0, colon), minor = numbers.substr(colon + 1);
        const auto digits = [](const std::string& s) {
            return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(major) || !digits(minor)) continue;
        devices.push_back(makedev(std::stoul(major), std::stoul(minor)));
    }
    return devices;
}

}  // namespace scsi

namespace {

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string DevText(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

// The sysfs folder of a block device.
std::string SysfsOf(dev_t device)
{
    char resolved[PATH_MAX];
    const std::string link = "/sys/dev/block/" + DevText(device);
    return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A holder (device mapper, software RAID) keeps a disk in use like a mount.
bool HasHolders(const std::string& sysfs)
{
    DIR* dir = ::opendir((sysfs + "/holders").c_str());
    if (!dir) return false;
    bool held = false;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') held = true;
    ::closedir(dir);
    return held;
}

// The disk's own folder and those of its partitions (subfolders with a
// "partition" file).
std::vector<std::string> DiskAndPartitions(const std::string& disk)
{
    std::vector<std::string> folders{disk};
    if (DIR* dir = ::opendir(disk.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string sub = disk + "/" + entry->d_name;
            struct stat st {};
            if (::stat((sub + "/partition").c_str(), &st) == 0) folders.push_back(sub);
        }
        ::closedir(dir);
    }
    return folders;
}

// FSCTL_DISMOUNT_VOLUME: this machine never unmounts; it answers whether
// the drive could be taken now, that is whether nothing of it is mounted.
DWORD DismountCheck(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
    if (S_ISREG(st.st_mode)) return ERROR_SUCCESS;  // a disk image holds no mounted volume here
    if (!S_ISBLK(st.st_mode)) return ERROR_INVALID_FUNCTION;
    const std::string disk = SysfsOf(st.st_rdev);
    for (const dev_t mounted : scsi::MountedDevices(ReadSmallFile("/proc/self/mountinfo"))) {
        if (mounted == st.st_rdev) return ERROR_ACCESS_DENIED;
        if (major(mounted) == 0 || disk.empty()) continue;
        // A partition's sysfs folder lies inside its disk's.
        const std::string part = SysfsOf(mounted);
        if (!part.empty() && part.size() > disk.size() && part.compare(0, disk.size(), disk) == 0 &&
            part[disk.size()] == '/')
            return ERROR_ACCESS_DENIED;
    }
    if (!disk.empty())
        for (const std::string& folder : DiskAndPartitions(disk))
            if (HasHolders(folder)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

}  // namespace

BOOL LinuxBackend::DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                   LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED)
{
    if (lpBytesReturned) *lpBytesReturned = 0;
    const auto file = Handles().GetAs<FileObject>(hDevice);
    DWORD error = ERROR_SUCCESS;
    if (!file) {
        error = ERROR_INVALID_HANDLE;
    } else if (dwIoControlCode == IOCTL_SCSI_PASS_THROUGH || dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        const int fd = file->Fd();
        const std::string& path = file->Path();
        const auto issue = [&](sg_io_hdr_t& h) {
            char opcode[24];
            std::snprintf(opcode, sizeof opcode, " (opcode %02X)", h.cmdp ? h.cmdp[0] : 0u);
            if (::ioctl(fd, SG_IO, &h) < 0) {
                const int error = errno;
                TraceFailure("SG_IO", path + opcode, error);
                if ((error == EPERM || error == EACCES) && file->Unit())
                    Notify(*file->Unit(), NoticeKind::CommandRefused, path, error);
                return error;
            }
            if (TraceEnabled() && (h.status != 0 || h.host_status != 0 || (h.driver_status & 0x0F) != 0))
                Trace("SG_IO " + path + opcode + ": " + scsi::DescribeAnswer(h));
            return 0;
        };
        error = scsi::PassThrough(issue, dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT, lpInBuffer, nInBufferSize,
                                  lpOutBuffer, nOutBufferSize, lpBytesReturned);
    } else if (dwIoControlCode == FSCTL_DISMOUNT_VOLUME) {
        error = DismountCheck(file->Fd());
    } else {
        error = ERROR_INVALID_FUNCTION;
    }
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

}  // namespace linuxsys
