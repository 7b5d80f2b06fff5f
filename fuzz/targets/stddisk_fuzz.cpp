// Boot sectors and FATs: the standard-disk enumerator's volume-serial probe
// and the standard-disk authorization (partition table, boot sector, FAT
// scan, descriptor and INQUIRY sectors) over a disk image from the input.
// The image is sparse so that small inputs reach far sectors: sectors the
// input does not give read as its fill sector, and reads stop at the disk's
// end as a real drive's do.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakemachine.h"
#include "fuzzinput.h"
#include "massstorage/lmcameraprotocol.h"
#include "massstorage/lmstddiskrwdeviceauthorize.h"
#include "scopedbackend.h"
#include "stddisk/lmstddiskrwdevice.h"
#include "stddisk/lmstddiskrwdeviceagent.h"

namespace {

// Every sector is this many bytes; reads, seeks and writes are all checked to be whole multiples
// of it.
constexpr uint32_t kSector = 512;
// An input pair with this sector index replaces the fill sector instead of adding a sector.
constexpr uint32_t kFillMark = 0xFFFFFFFFu;
const HANDLE kDrive = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xD1C0));

using Sector = std::vector<uint8_t>;

// A sparse physical drive: only sectors in the map hold their own bytes, every other index below
// sectorCount reads as fill, and nothing at or past sectorCount exists.
class DiskMachine : public fuzz::FakeMachine {
public:
    uint64_t sectorCount = 0;
    // Drive numbers outside 1 to 32 make the path match no probed drive, so the enumerator should
    // find nothing.
    int driveNumber = 1;                   // the physical drive that exists
    uint64_t badSector = UINT64_MAX;       // a read that covers it fails
    std::map<uint64_t, Sector> sectors;
    Sector fill = Sector(kSector, 0);
    // Opens minus closes; each phase checks it is back to zero, so a leaked or doubled close shows
    // up.
    int handles = 0;

    // Only the exact path of the one drive opens, and each open rewinds the position to sector 0.
    HANDLE CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override
    {
        if (!path || std::wcscmp(path, Path().c_str()) != 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        ++handles;
        m_position = 0;
        return kDrive;
    }

    BOOL CloseHandle(HANDLE h) override
    {
        FUZZ_CHECK(h == kDrive);
        --handles;
        return TRUE;
    }

    // A volume dismount is the only control code allowed; it always succeeds and returns no bytes.
    BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) override
    {
        FUZZ_CHECK(h == kDrive && code == FSCTL_DISMOUNT_VOLUME);
        if (returned) *returned = 0;
        return TRUE;
    }

    // FILE_BEGIN with a 32-bit LONG distance is the only form accepted, so no byte position past
    // the LONG range can be asked for.
    DWORD SetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method) override
    {
        FUZZ_CHECK(h == kDrive && method == FILE_BEGIN);
        // Only whole sectors at non-negative positions are ever asked for.
        FUZZ_CHECK(high == nullptr && distance >= 0 && distance % kSector == 0);
        m_position = static_cast<uint64_t>(distance);
        return static_cast<DWORD>(distance);
    }

    // Reads stop at the disk's end with TRUE and a short count: 1024 bytes asked at sector
    // sectorCount - 1 copy one sector and set *done to 512. A read covering badSector fails with
    // ERROR_CRC, with *done holding what was copied before it.
    BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED) override
    {
        FUZZ_CHECK(h == kDrive && done != nullptr && buffer != nullptr);
        FUZZ_CHECK(size % kSector == 0 && m_position % kSector == 0);
        *done = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        for (DWORD n = 0; n < size; n += kSector) {
            const uint64_t index = m_position / kSector;
            if (index == badSector) {
                SetLastError(ERROR_CRC);
                return FALSE;
            }
            if (index >= sectorCount) break;
            const auto found = sectors.find(index);
            std::memcpy(out + n, (found != sectors.end() ? found->second : fill).data(), kSector);
            m_position += kSector;
            *done += kSector;
        }
        return TRUE;
    }

    // Every write fails with nothing written.
    BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED) override
    {
        FUZZ_CHECK(h == kDrive && done != nullptr && buffer != nullptr);
        FUZZ_CHECK(size % kSector == 0);
        *done = 0;
        return FALSE;
    }

    DWORD GetLogicalDrives() override { return 1u << 4; }  // E:
    UINT GetDriveTypeW(LPCWSTR) override { return DRIVE_REMOVABLE; }

    std::wstring Path() const { return L"\\\\.\\PhysicalDrive" + std::to_wstring(driveNumber); }

    // The bytes a read of this sector would give, for checking results without moving the read
    // position.
    const Sector& At(uint64_t index) const
    {
        const auto found = sectors.find(index);
        return found != sectors.end() ? found->second : fill;
    }

private:
    uint64_t m_position = 0;
};

// Little-endian 32-bit value at bytes at to at + 3.
uint32_t Le32(const Sector& s, size_t at)
{
    return static_cast<uint32_t>(s[at]) | static_cast<uint32_t>(s[at + 1]) << 8 |
           static_cast<uint32_t>(s[at + 2]) << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}

// At most one device may be found, and every handle it opened must be closed by then.
void ProbeVolumeSerial(DiskMachine& machine, tagLMUsbDeviceParam& sParam)
{
    C_LMStdDiskRWDeviceEnumerator enumerator(&sParam);
    FUZZ_CHECK(enumerator.Begin());
    std::unique_ptr<C_LMUsbDeviceInfo> info(enumerator.Next());
    FUZZ_CHECK(enumerator.Next() == nullptr);
    FUZZ_CHECK(machine.handles == 0);
    if (!info) return;
    // Found: the serial is the path and the eight digits of the partition's serial field.
    const uint64_t start = Le32(machine.At(0), LMSD_PARTITION_START_OFFSET);
    FUZZ_CHECK(start < machine.sectorCount && machine.sectorCount > 0);
    FUZZ_CHECK(machine.driveNumber >= 1 && machine.driveNumber <= LMSD_DRIVE_COUNT);
    wchar_t serial[16];
    // %08X pads to eight hex digits, so a field of 0xAB gives "000000AB" after the path.
    std::swprintf(serial, 16, L"%08X", static_cast<unsigned>(Le32(machine.At(start), LMSD_VOLUME_SERIAL_OFFSET)));
    FUZZ_CHECK(machine.Path() + serial == info->GetSerialNumber());
    FUZZ_CHECK(machine.Path() == info->GetDevicePath());
}

// The layout check must pass before Authorize runs; a device that fails to open is released
// without either check.
void Authorize(DiskMachine& machine, tagLMUsbDeviceParam& sParam, BOOL bProductMode)
{
    C_LMUsbDeviceInfo info;
    info.SetDevicePath(machine.Path().c_str());
    auto* pDevice = new C_LMStdDiskRWDevice(info);
    I_LMStdDiskRWDevice* piDevice = pDevice;
    if (piDevice->Open() != LMUSB_OK) {
        piDevice->Release();
        return;
    }
    C_LMStdDiskRWDeviceAuthorize authorizer(&sParam);
    // Authorize runs only when the layout check passes.
    const BOOL bLayout = authorizer.CheckFat16Layout(piDevice);
    const BOOL bAuthorized = bLayout && authorizer.Authorize(piDevice, bProductMode);
    piDevice->Release();
    FUZZ_CHECK(machine.handles == 0);

    if (bLayout) {
        // Passed: the partition's boot sector names the file system checked for.
        const Sector& boot = machine.At(Le32(machine.At(0), 0x1C6));
        FUZZ_CHECK(std::memcmp(boot.data() + 3, "MSWIN4.1", 8) == 0);
        FUZZ_CHECK(std::memcmp(boot.data() + 54, "FAT16   ", 8) == 0);
    }
    if (bAuthorized) {
        const Sector& boot = machine.At(Le32(machine.At(0), 0x1C6));
        // The reserved-sector count (bytes 14-15), FAT count (byte 16) and sectors per FAT (bytes
        // 22-23), plus 32 sectors. The seed layout gives 63 + 4 + 2 * 64 + 32 = 227. The sum is
        // done in 64 bits because a partition start near 2^32 would overflow 32 bits.
        const uint64_t dataStart = uint64_t{Le32(machine.At(0), 0x1C6)} + (boot[14] | boot[15] << 8) +
                                   uint64_t{boot[16]} * (boot[22] | boot[23] << 8) + 32;
        const Sector& inquiry = machine.At(dataStart + LMSD_VSECTOR_INQUIRY);
        // Mode bit 0 set picks internal mode, so the INQUIRY sector must carry the internal id
        // instead of the product one.
        const char* id = bProductMode ? lmcam::kIdProduct : lmcam::kIdInternal;
        FUZZ_CHECK(std::memcmp(inquiry.data() + lmcam::kIdOffset, id, 8) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    DiskMachine machine;
    // Up to a little past the reach of 32-bit byte positions.
    machine.sectorCount = in.U32() % (LMSD_REACHABLE_SECTORS + 64);
    const uint8_t mode = in.U8();
    tagLMStdDiskParam sStdDiskParam = {};
    std::wcscpy(sStdDiskParam.tszVendorName, L"DORV");
    std::wcscpy(sStdDiskParam.tszProductName, L"Video Camera");
    sStdDiskParam.wVendorId = in.U16();
    sStdDiskParam.wProductId = in.U16();
    sStdDiskParam.wDeviceRelease = in.U16();
    // Drive 0 is never probed, nor any past 32.
    machine.driveNumber = in.U8() % 34;
    if (mode & 0x02) machine.badSector = in.U32();
    // The rest is pairs of a sector index and up to 512 bytes. Short last sectors are zero-padded,
    // and a repeated index keeps its last bytes.
    while (!in.Empty()) {
        const uint32_t index = in.U32();
        Sector sector = in.Bytes(kSector);
        sector.resize(kSector, 0);
        if (index == kFillMark)
            machine.fill = sector;
        else
            machine.sectors[index] = sector;
    }

    fuzz::ScopedBackend backend(machine);
    tagLMUsbDeviceParam sParam = {LMUSB_PARAM_KIND_STD_DISK, 0, &sStdDiskParam};
    // The enumerator probe runs first, then authorization, both with the same parameters on the
    // same image.
    ProbeVolumeSerial(machine, sParam);
    Authorize(machine, sParam, (mode & 1) ? FALSE : TRUE);
    return 0;
}
