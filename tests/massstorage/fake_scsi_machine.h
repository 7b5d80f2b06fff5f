// A small stand-in for the operating system: disk and CD-ROM interfaces for
// the device-installation calls, handles for CreateFileW, and pass-through
// requests answered by a per-unit handler. Every request is recorded so the
// tests can check the exact records the library hands to the driver.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "massstorage/lmcameraprotocol.h"
#include "sys.h"

namespace fake {

// One pass-through request as the handler sees it.
struct ScsiRequest {
    // The handler sees only the first CdbLength bytes of the recorded 16-byte Cdb field, so a
    // 6-byte command arrives as 6 bytes.
    std::vector<uint8_t> cdb;
    bool dataIn = false;
    uint8_t* data = nullptr;  // the data area of the request (buffered) or the caller's buffer (direct)
    uint32_t length = 0;      // DataTransferLength asked for
    // Filled by the handler.
    uint8_t status = 0;
    std::vector<uint8_t> sense;
    // This changes only the count that is reported back; the bytes copied into the record are
    // still the smaller of the sense size and SenseInfoLength.
    int senseReported = -1;    // SenseInfoLength written back; -1: the bytes of `sense`
    // This is preset to `length` before the handler runs, so a handler that leaves it alone
    // reports a full transfer. Whatever value the handler sets goes back unchanged, even one
    // larger than the request.
    uint32_t transferred = 0;  // written back as DataTransferLength
};

using ScsiHandler = std::function<void(ScsiRequest&)>;

// What reached DeviceIoControl, copied at the time of the call.
struct IoctlCall {
    // The record is filled before failure injection or the handler run, so it shows what the
    // library built even for attempts that fail.
    DWORD code = 0;
    DWORD inLength = 0;
    DWORD outLength = 0;
    bool direct = false;
    USHORT headerLength = 0;
    UCHAR pathId = 0, targetId = 0, lun = 0;
    UCHAR cdbLength = 0;
    UCHAR senseInfoLength = 0;
    UCHAR dataIn = 0;
    ULONG dataTransferLength = 0;
    ULONG timeout = 0;
    size_t dataBufferOffset = 0;  // buffered only
    void* dataBuffer = nullptr;   // direct only
    ULONG senseInfoOffset = 0;
    std::vector<uint8_t> cdb;       // all 16 bytes of the Cdb field
    std::vector<uint8_t> dataOut;   // the data area as sent, for outgoing buffered requests
};

// A unit is registered through Machine::AddUnit. Its index in the machine's list is the Reserved
// value used across the device-installation calls and the offset of its file handle from
// kHandleBase.
struct Unit {
    std::wstring path;
    std::wstring hardwareIds;  // the list, each text terminated; empty for no property
    int classIndex = 0;        // 0 disk, 1 CD-ROM
    // The unit's handler is called for each pass-through request on this unit. If it is empty,
    // requests succeed with status 0, no sense and the full length.
    ScsiHandler handler;
};

// Machine replaces the system backend for as long as the object lives. CreateFileW,
// DeviceIoControl and the device-installation calls all resolve to the units added here.
class Machine : public sys::Backend {
public:
    // The machine installs itself and keeps the backend it replaced, and the destructor puts that
    // one back. Machines therefore have to be destroyed in the reverse order of their creation.
    Machine() { m_previous = sys::Install(this); }
    ~Machine() override { sys::Install(m_previous); }

    Unit& AddUnit(int classIndex, std::wstring path, std::wstring hardwareId, ScsiHandler handler = {})
    {
        // Units are held by unique_ptr so the returned reference stays valid when later AddUnit
        // calls grow the vector.
        auto unit = std::make_unique<Unit>();
        unit->classIndex = classIndex;
        unit->path = std::move(path);
        // One terminator is stored after the ID and c_str adds a second, so the property read back
        // is a double-terminated list. For example, a 40-character ID gives 41 stored characters
        // and an 84-byte property.
        unit->hardwareIds = hardwareId.empty() ? std::wstring() : hardwareId + L'\0';
        unit->handler = std::move(handler);
        m_units.push_back(std::move(unit));
        return *m_units.back();
    }

    std::vector<IoctlCall> calls;
    std::vector<std::wstring> opened;
    int closes = 0;
    // Each failed call is still recorded in `calls`. The count is used up before the handle or
    // control code is looked at.
    int failuresLeft = 0;  // DeviceIoControl calls that fail before any succeeds
    DWORD failureError = ERROR_IO_DEVICE;
    // This is the fixed clock that time() returns.
    std::time_t now = 1700000000;

    // Backend
    std::time_t time(std::time_t* pTime) override
    {
        if (pTime) *pTime = now;
        return now;
    }

    // The path must match as a whole. The returned handle is kHandleBase plus the unit's index,
    // which UnitOf turns back into the unit.
    HANDLE CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override
    {
        for (size_t i = 0; i < m_units.size(); ++i) {
            if (m_units[i]->path == lpFileName) {
                opened.push_back(lpFileName);
                return HandleOf(i);
            }
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    // Closes are counted without checking the handle, so tests compare `closes` with
    // `opened.size()` to see that every open was paired.
    BOOL CloseHandle(HANDLE) override
    {
        ++closes;
        return TRUE;
    }

    // The request is recorded, then failed if failures remain, otherwise given to the unit's
    // handler; status, length and sense are then written back into the caller's record. For the
    // buffered form the handler's data pointer lies inside the record at DataBufferOffset, so the
    // library must copy results out itself. For the direct form the pointer is the caller's own
    // buffer.
    BOOL DeviceIoControl(HANDLE hDevice, DWORD code, LPVOID in, DWORD inLength, LPVOID, DWORD outLength,
                         LPDWORD returned, LPOVERLAPPED) override
    {
        IoctlCall call;
        call.code = code;
        call.inLength = inLength;
        call.outLength = outLength;
        ScsiRequest request;
        uint8_t* record = static_cast<uint8_t*>(in);
        SCSI_PASS_THROUGH* spt = nullptr;
        SCSI_PASS_THROUGH_DIRECT* sptd = nullptr;
        if (code == IOCTL_SCSI_PASS_THROUGH) {
            spt = static_cast<SCSI_PASS_THROUGH*>(in);
            Copy(call, *spt);
            call.dataBufferOffset = spt->DataBufferOffset;
            request.data = record + spt->DataBufferOffset;
            // Outgoing buffered data is copied now, so the test sees the bytes exactly as they
            // were sent.
            if (!spt->DataIn && spt->DataTransferLength > 0)
                call.dataOut.assign(request.data, request.data + spt->DataTransferLength);
        } else if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
            Copy(call, *sptd);
            call.direct = true;
            call.dataBuffer = sptd->DataBuffer;
            request.data = static_cast<uint8_t*>(sptd->DataBuffer);
        }
        // The call is recorded before the failure check, so failed attempts appear in `calls` too:
        // two injected failures followed by a success give three entries.
        calls.push_back(call);

        if (failuresLeft > 0) {
            --failuresLeft;
            SetLastError(failureError);
            return FALSE;
        }
        Unit* unit = UnitOf(hDevice);
        // Any code other than the two pass-through forms is refused, after it has been recorded.
        if (unit == nullptr || (spt == nullptr && sptd == nullptr)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        request.cdb.assign(call.cdb.begin(), call.cdb.begin() + call.cdbLength);
        request.dataIn = call.dataIn == SCSI_IOCTL_DATA_IN;
        request.length = call.dataTransferLength;
        request.transferred = request.length;
        if (unit->handler) unit->handler(request);

        ULONG senseOffset = spt ? spt->SenseInfoOffset : sptd->SenseInfoOffset;
        // At most SenseInfoLength bytes are copied: a 14-byte sense into a 24-byte area writes 14
        // bytes.
        UCHAR senseWritten = static_cast<UCHAR>(std::min<size_t>(request.sense.size(), call.senseInfoLength));
        // An empty vector's data() may be null, which memcpy must not get even for 0 bytes.
        if (senseWritten) std::memcpy(record + senseOffset, request.sense.data(), senseWritten);
        // A test can report fewer sense bytes than were written into the record.
        if (request.senseReported >= 0) senseWritten = static_cast<UCHAR>(request.senseReported);
        if (spt) {
            spt->ScsiStatus = request.status;
            spt->DataTransferLength = request.transferred;
            // SenseInfoLength keeps the value the library set when the handler gave no sense.
            if (!request.sense.empty()) spt->SenseInfoLength = senseWritten;
        } else {
            sptd->ScsiStatus = request.status;
            sptd->DataTransferLength = request.transferred;
            if (!request.sense.empty()) sptd->SenseInfoLength = senseWritten;
        }
        // The whole output length is reported as returned, whatever was actually transferred.
        if (returned) *returned = outLength;
        return TRUE;
    }

    // Only the disk and CD-ROM interface classes are known. Each gets a list handle that encodes
    // its class index.
    HDEVINFO SetupDiGetClassDevsW(const GUID* guid, PCWSTR, HWND, DWORD) override
    {
        if (*guid == sysguid::kDiskInterface) return ListOf(0);
        if (*guid == sysguid::kCdRomInterface) return ListOf(1);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID*, DWORD member,
                                     PSP_DEVICE_INTERFACE_DATA data) override
    {
        // The list handle made by ListOf is decoded back into 0 or 1.
        int classIndex = static_cast<int>(reinterpret_cast<uintptr_t>(list) - kListBase);
        DWORD seen = 0;
        for (size_t i = 0; i < m_units.size(); ++i) {
            if (m_units[i]->classIndex != classIndex) continue;
            // `member` counts only units of this class, in the order they were added. With units
            // [CD, disk, CD, disk], disk member 1 is unit index 3, and that index is kept in
            // Reserved for the detail call.
            if (seen++ == member) {
                data->Reserved = i;
                return TRUE;
            }
        }
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }

    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                          PDWORD required, PSP_DEVINFO_DATA devInfo) override
    {
        // Reserved holds the unit index stored by SetupDiEnumDeviceInterfaces.
        const std::wstring& path = m_units[data->Reserved]->path;
        // The size is the header up to DevicePath plus the path and its terminator, so a caller
        // can first ask with a null buffer and then retry with this size.
        DWORD size = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                        (path.size() + 1) * sizeof(wchar_t));
        if (required) *required = size;
        if (detail == nullptr || detailSize < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        // The unit index is passed on so SetupDiGetDeviceRegistryPropertyW finds the same unit;
        // the property call relies on this call having filled devInfo.
        if (devInfo) devInfo->Reserved = data->Reserved;
        return TRUE;
    }

    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO, PSP_DEVINFO_DATA devInfo, DWORD, PDWORD, PBYTE buffer,
                                           DWORD bufferSize, PDWORD required) override
    {
        const std::wstring& ids = m_units[devInfo->Reserved]->hardwareIds;
        // A unit added with an empty ID has no hardware-ID property at all.
        if (ids.empty()) {
            if (required) *required = 0;
            SetLastError(13);  // no such property
            return FALSE;
        }
        DWORD size = static_cast<DWORD>((ids.size() + 1) * sizeof(wchar_t));
        if (required) *required = size;
        if (buffer == nullptr || bufferSize < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // The copy includes the terminator that c_str adds, which closes the list.
        std::memcpy(buffer, ids.c_str(), size);
        return TRUE;
    }

    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) override { return TRUE; }

    // This counts DeviceIoControl calls, failed ones included.
    int Commands() const { return static_cast<int>(calls.size()); }

private:
    // Handle values only encode indices and never point at memory. File handles start at
    // kHandleBase; list handles are kListBase plus 0 or 1.
    static constexpr uintptr_t kHandleBase = 0x1000;
    static constexpr uintptr_t kListBase = 0x100;

    static HANDLE HandleOf(size_t index) { return reinterpret_cast<HANDLE>(kHandleBase + index); }
    static HDEVINFO ListOf(int classIndex) { return reinterpret_cast<HDEVINFO>(kListBase + classIndex); }

    Unit* UnitOf(HANDLE handle)
    {
        uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        // Any value outside the range of added units, INVALID_HANDLE_VALUE included, gives no
        // unit.
        if (value < kHandleBase || value >= kHandleBase + m_units.size()) return nullptr;
        return m_units[value - kHandleBase].get();
    }

    // Both pass-through headers share these field names, so one template copies either of them.
    template <class Header>
    static void Copy(IoctlCall& call, const Header& header)
    {
        call.headerLength = header.Length;
        call.pathId = header.PathId;
        call.targetId = header.TargetId;
        call.lun = header.Lun;
        call.cdbLength = header.CdbLength;
        call.senseInfoLength = header.SenseInfoLength;
        call.dataIn = header.DataIn;
        call.dataTransferLength = header.DataTransferLength;
        call.timeout = header.TimeOutValue;
        call.senseInfoOffset = header.SenseInfoOffset;
        // All 16 bytes are copied, so tests can check that bytes past CdbLength were left zero.
        call.cdb.assign(header.Cdb, header.Cdb + 16);
    }

    sys::Backend* m_previous = nullptr;
    std::vector<std::unique_ptr<Unit>> m_units;
};

// A unit that answers like the maker's camera, from the shared handshake
// values; its identification and the length of its INQUIRY reply can be set.
struct Camera {
    // This is copied as the 8 bytes at kIdOffset of the INQUIRY reply; tests change it to see
    // authorization refused.
    std::string id = lmcam::kIdProduct;
    uint32_t inquiryLength = lmcam::kInquiryLength;
    int method = 1;  // the challenge it expects: 0 key table, 1 checksum
    // This counts the challenge commands the camera answered or refused, so tests can tell whether
    // a handshake was tried.
    int challenges = 0;

    ScsiHandler Handler()
    {
        // The lambda captures this, so the Camera must outlive every request sent to the unit it
        // was given to.
        return [this](ScsiRequest& r) { Answer(r); };
    }

    void Answer(ScsiRequest& r)
    {
        const auto& cdb = r.cdb;
        // The INQUIRY reply is 64 zeroed bytes with fixed identification text at byte 8 and `id`
        // at kIdOffset. It is cut to the smaller of the requested length and inquiryLength.
        if (cdb.size() == 6 && cdb[0] == lmcam::kOpInquiry) {
            uint8_t reply[64] = {};
            std::memcpy(reply + 8, "DORV    Video Camera    1.00", 28);
            std::memcpy(reply + lmcam::kIdOffset, id.data(), 8);
            r.transferred = std::min(r.length, inquiryLength);
            std::memcpy(r.data, reply, r.transferred);
            return;
        }
        if (method == 1 && cdb.size() == 16 && cdb[0] == lmcam::kOpVendor && cdb[1] == lmcam::kSubChallenge) {
            // Checksum challenge: bytes 2..8.
            ++challenges;
            // The answer is written high byte first into a 2-byte reply.
            uint16_t answer = lmcam::ChecksumAnswer(&cdb[2]);
            r.data[0] = static_cast<uint8_t>(answer >> 8);
            r.data[1] = static_cast<uint8_t>(answer);
            r.transferred = 2;
            return;
        }
        if (method == 0 && cdb.size() == 16 && cdb[1] == lmcam::kSubChallenge &&
            (cdb[0] == lmcam::kOpKeySet0 || cdb[0] == lmcam::kOpKeySet1)) {
            ++challenges;
            // The opcode picks the key set, and the challenge bytes start at byte 3.
            int keySet = cdb[0] == lmcam::kOpKeySet1 ? 1 : 0;
            // A challenge the table cannot answer is reported as a check condition.
            if (!lmcam::AnswerKeyChallenge(keySet, &cdb[3], r.data)) return CheckCondition(r);
            r.transferred = 10;
            return;
        }
        // Any other command ends in a check condition, including a challenge of the method this
        // camera does not expect.
        CheckCondition(r);
    }

    static void CheckCondition(ScsiRequest& r)
    {
        // The reply is status 2 with 14 bytes of fixed-format sense and no data; the device tests
        // also use it directly as a handler.
        r.status = 2;
        r.transferred = 0;
        r.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    }
};

}  // namespace fake
