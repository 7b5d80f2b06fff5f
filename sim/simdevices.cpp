// The simulated machine's device side: units plugged and unplugged, the
// SetupAPI interface lists, opening units and the SCSI pass-through requests.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "passthrough.h"
#include "simmachine.h"
#include "wintext.h"

namespace sim {

namespace {

uint64_t HandleValue(const void* h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

std::wstring Text(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

// Share-mode rule: each side's access must be allowed by the other's sharing.
bool SharingAllows(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare)
{
    // Each open's access must be covered by the other's share mode, checked both ways: a new read
    // with FILE_SHARE_READ fails against an existing write handle, because that write is not
    // shared by the new open.
    auto allowed = [](DWORD acc, DWORD sh) {
        if ((acc & GENERIC_READ) && !(sh & FILE_SHARE_READ)) return false;
        if ((acc & GENERIC_WRITE) && !(sh & FILE_SHARE_WRITE)) return false;
        return true;
    };
    return allowed(access, otherShare) && allowed(otherAccess, share);
}

}  // namespace

// --- Units ---------------------------------------------------------------------

void SimMachine::Adopt(std::unique_ptr<SimUnit> unit)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Ids only grow and are never reused; TrackVolumes keys and UnitAt's choice among units on one
    // path rely on that.
    unit->m_id = m_nextUnitId++;
    m_units.push_back(std::move(unit));
}

SimCamera& SimMachine::PlugCamera(const MassStorageUnit::Identity& identity, CameraMode mode)
{
    return PlugNew(std::make_unique<SimCamera>(identity, mode));
}

SimStick& SimMachine::PlugStick(const MassStorageUnit::Identity& identity)
{
    return PlugNew(std::make_unique<SimStick>(identity));
}

SimDiskImage& SimMachine::PlugDisk(uint64_t sectorCount)
{
    return PlugNew(std::make_unique<SimDiskImage>(sectorCount));
}

SimCameraDisk& SimMachine::PlugCameraDisk() { return PlugNew(std::make_unique<SimCameraDisk>()); }

SimVendorHid& SimMachine::PlugVendorHid(const SimHidDevice::Identity& identity, SimVendorHid::Answers answers)
{
    return PlugNew(std::make_unique<SimVendorHid>(identity, answers));
}

// Posts one broadcast per interface of the unit for each interface registration that asks for all
// classes or for that interface's class; handle registrations get none.
void SimMachine::PostInterfaceChanges(const SimUnit& unit, UINT eventType)
{
    constexpr DWORD kAllInterfaceClasses = 0x00000004;
    for (const auto& iface : unit.Interfaces()) {
        for (const auto& [value, reg] : m_registrations) {
            if (reg.deviceType != DBT_DEVTYP_DEVICEINTERFACE) continue;
            if (!(reg.flags & kAllInterfaceClasses) && reg.interfaceClass != iface.interfaceClass) continue;
            // The record size is the fixed part up to dbcc_name plus the path and its terminator
            // in WCHARs.
            const size_t size =
                offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (iface.path.size() + 1) * sizeof(WCHAR);
            // A path too long for the broadcast slot is not cut: a cut name
            // would point at no device.
            if (size > sizeof(sys::DeviceChange::data)) continue;
            // Zeroed, so the fields not set below are zero.
            alignas(8) unsigned char buffer[sizeof(sys::DeviceChange::data)] = {};
            auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer);
            record->dbcc_size = static_cast<DWORD>(size);
            record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            record->dbcc_classguid = iface.interfaceClass;
            auto* name = reinterpret_cast<WCHAR*>(buffer + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
            std::copy(iface.path.begin(), iface.path.end(), name);
            name[iface.path.size()] = L'\0';
            PostDeviceChange(eventType, buffer, static_cast<DWORD>(size));
        }
    }
}

// Units with a volume hold letters and have their broadcasts the way the
// shared tracker gives them; a unit keeps its identity across plug-ins.
void SimMachine::TrackVolumes()
{
    std::vector<volumes::Unit> view;
    for (const auto& u : m_units) {
        // Only attached units with a volume take part, so an unplugged unit drops out of the view
        // handed to the tracker.
        if (!u->m_attached || !u->HasVolume()) continue;
        const auto* storage = dynamic_cast<const MassStorageUnit*>(u.get());
        // A unit counts as a CD-ROM only when its identity says cdrom and not disk.
        const bool cdrom = storage && storage->Ident().cdrom && !storage->Ident().disk;
        const std::string key = "unit" + std::to_string(u->m_id);
        view.push_back({key, key, true, cdrom});
    }
    // The tracker returns the volume arrival and removal records; each is posted in the order
    // given.
    for (const sys::DeviceChange& change : m_volumes.Update(view))
        PostDeviceChange(change.nEventType, change.data, change.dataSize);
    for (const auto& u : m_units) {
        const int letter = m_volumes.LetterOf("unit" + std::to_string(u->m_id));
        // A letter index of 4 becomes L'E'; a unit for which LetterOf gives a negative value gets
        // 0.
        u->m_driveLetter = letter < 0 ? 0 : static_cast<wchar_t>(L'A' + letter);
    }
}

// Plugging an attached unit does nothing. Otherwise the generation rises, so handles from earlier
// attachments no longer count in CreateFileW's sharing check; a disk takes the lowest free drive
// number; and the paths are indexed before any broadcast is posted, so the unit can be opened by
// the time one is.
void SimMachine::Plug(SimUnit& unit)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (unit.m_attached) return;
    unit.m_attached = true;
    ++unit.m_generation;
    if (auto* disk = dynamic_cast<SimDiskImage*>(&unit)) {
        // Drive 0 is the system disk.
        int number = 1;
        // Numbers start at 1 and rise past every number another disk holds: with disks on 1 and 2
        // the loop ends at 3, and the break keeps the for-step from moving past the free number.
        for (bool taken = true; taken; ++number) {
            taken = false;
            for (const auto& u : m_units)
                if (auto* other = dynamic_cast<SimDiskImage*>(u.get()); other && other->m_driveNumber == number)
                    taken = true;
            if (!taken) break;
        }
        disk->m_driveNumber = number;
    }
    IndexPaths(unit, true);
    TrackVolumes();
    PostInterfaceChanges(unit, DBT_DEVICEARRIVAL);
}

// Paths go first so no new open finds the unit; the vanish countdown is cleared, the drive number
// freed for reuse, pending reads on the unit ended as not connected, and only then are the volume
// and interface removals posted.
void SimMachine::Unplug(SimUnit& unit)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!unit.m_attached) return;
    IndexPaths(unit, false);
    unit.m_attached = false;
    unit.m_faults.vanishAfterCommands.reset();
    if (auto* disk = dynamic_cast<SimDiskImage*>(&unit)) disk->m_driveNumber = 0;
    EndPendingReads(nullptr, &unit, static_cast<LONG>(0xC000009D));  // STATUS_DEVICE_NOT_CONNECTED
    TrackVolumes();
    PostInterfaceChanges(unit, DBT_DEVICEREMOVECOMPLETE);
}

// Keys are case-folded paths mapping to every attached unit that holds them; erasing before the
// optional push keeps each unit at most once per path, and emptied keys are dropped so a lookup
// finds no entry rather than an empty list.
void SimMachine::IndexPaths(SimUnit& unit, bool attached)
{
    std::vector<std::wstring> paths;
    for (const auto& iface : unit.Interfaces()) paths.push_back(iface.path);
    // Disks are also reachable through their physical drive path.
    if (auto* disk = dynamic_cast<SimDiskImage*>(&unit)) paths.push_back(disk->PhysicalDrivePath());
    for (const auto& path : paths) {
        if (path.empty()) continue;
        const std::wstring key = wintext::Folded(path);
        std::vector<SimUnit*>& holders = m_unitsByPath[key];
        std::erase(holders, &unit);
        if (attached) holders.push_back(&unit);
        if (holders.empty()) m_unitsByPath.erase(key);
    }
}

SimUnit* SimMachine::UnitAt(const std::wstring& path) const
{
    const auto it = m_unitsByPath.find(wintext::Folded(path));
    if (it == m_unitsByPath.end()) return nullptr;
    // Units sharing a path: the one the machine was given last, as a walk
    // over all of them in order would find.
    return *std::max_element(it->second.begin(), it->second.end(),
                             [](const SimUnit* a, const SimUnit* b) { return a->m_id < b->m_id; });
}

// A snapshot of raw pointers; the units stay owned by m_units.
std::vector<SimUnit*> SimMachine::Units() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<SimUnit*> list;
    for (const auto& u : m_units) list.push_back(u.get());
    return list;
}

size_t SimMachine::OpenHandleCount(const SimUnit& unit) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Counts every handle on the unit whatever its generation, so handles left open across an
    // unplug are included.
    return static_cast<size_t>(std::count_if(m_handles.begin(), m_handles.end(), [&](const auto& h) {
        return h.second.kind == ObjectKind::Unit && h.second.unit == &unit;
    }));
}

DWORD SimMachine::GetLogicalDrives()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The mask comes from the tracker, so it follows the letters TrackVolumes assigned.
    const DWORD mask = volumes::LogicalDrives(m_volumes);
    SetLastError(ERROR_SUCCESS);
    Log({"GetLogicalDrives", {}, {}, {}, mask, ERROR_SUCCESS});
    return mask;
}

UINT SimMachine::GetDriveTypeW(LPCWSTR lpRootPathName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // No path means the root of the current directory, which is on C:.
    const std::wstring root = lpRootPathName ? std::wstring(lpRootPathName) : std::wstring(L"C:\\");
    const UINT type = volumes::DriveType(m_volumes, lpRootPathName);
    Log({"GetDriveTypeW", root, {}, {}, type, GetLastError()});
    return type;
}

// --- SetupAPI ------------------------------------------------------------------

SimMachine::DevInfoSet* SimMachine::FindSet(HDEVINFO set)
{
    auto it = m_devInfoSets.find(reinterpret_cast<uintptr_t>(set));
    return it == m_devInfoSets.end() ? nullptr : &it->second;
}

void SimMachine::DevInfoSet::Refresh()
{
    // members and units are filled side by side, index for index, so each member's active flag
    // follows its unit's present attachment; a set taken before an unplug shows that member
    // inactive afterwards.
    for (size_t i = 0; i < units.size(); ++i) list.members[i].active = units[i]->m_attached;
}

HDEVINFO SimMachine::SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HDEVINFO result = INVALID_HANDLE_VALUE;
    // A rejected class or flag combination returns INVALID_HANDLE_VALUE with that error.
    if (const DWORD error = setupdi::CheckClassDevs(ClassGuid, Flags); error != ERROR_SUCCESS) {
        Fail(error);
    } else {
        DevInfoSet set;
        for (const auto& unit : m_units) {
            // Units seen before but not attached are listed only when
            // absent devices are asked for.
            if (!unit->m_attached && (Flags & DIGCF_PRESENT)) continue;
            if (!Shown(*unit)) continue;
            const auto ifaces = unit->Interfaces();
            for (size_t i = 0; i < ifaces.size(); ++i) {
                if (!setupdi::Takes(ifaces[i], ClassGuid, Enumerator, Flags)) continue;
                // The member id is unit id * 16 + interface index: the second interface of unit 3
                // is 49; ids stay distinct while no unit lists more than 16 interfaces.
                set.list.members.push_back({ifaces[i], static_cast<DWORD>(unit->m_id * 16 + i), unit->m_attached});
                set.units.push_back(unit.get());
            }
        }
        // Handle values come from one counter stepping by 4, shared with notification
        // registrations, so a device info set and a registration never get the same value and no
        // value is handed out twice.
        const uintptr_t value = m_nextHandle;
        m_nextHandle += 4;
        m_devInfoSets.emplace(value, std::move(set));
        result = reinterpret_cast<HDEVINFO>(value);
        SetLastError(ERROR_SUCCESS);
    }
    Log({"SetupDiGetClassDevsW", ClassGuid ? wintext::GuidText(*ClassGuid) : std::wstring(), {Flags}, {},
         HandleValue(result), GetLastError()});
    return result;
}

BOOL SimMachine::SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                             const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DevInfoSet* set = FindSet(DeviceInfoSet);
    // Refreshed before each enumeration so the active flags match the units now.
    if (set) set->Refresh();
    const DWORD error = set ? setupdi::EnumDeviceInterfaces(set->list, DeviceInfoData, InterfaceClassGuid, MemberIndex,
                                                            DeviceInterfaceData)
                            : ERROR_INVALID_HANDLE;
    SetLastError(error);
    Log({"SetupDiEnumDeviceInterfaces",
         {},
         {MemberIndex, DeviceInterfaceData ? DeviceInterfaceData->cbSize : 0u},
         {},
         static_cast<uint64_t>(error == ERROR_SUCCESS),
         error});
    return error == ERROR_SUCCESS;
}

BOOL SimMachine::SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                                  PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                                  DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                  PSP_DEVINFO_DATA DeviceInfoData)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The detail's cbSize is read only when the buffer can hold it.
    const DWORD detailCbSize = DeviceInterfaceDetailData && DeviceInterfaceDetailDataSize >= sizeof(DWORD)
                                   ? DeviceInterfaceDetailData->cbSize
                                   : 0;
    DevInfoSet* set = FindSet(DeviceInfoSet);
    const DWORD error = set ? setupdi::GetInterfaceDetail(set->list, DeviceInterfaceData, DeviceInterfaceDetailData,
                                                          DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData)
                            : ERROR_INVALID_HANDLE;
    SetLastError(error);
    const bool ok = error == ERROR_SUCCESS;
    // The member path is looked up only on success; on failure the log text is empty.
    Log({"SetupDiGetDeviceInterfaceDetailW",
         ok ? setupdi::MemberOf(set->list, DeviceInterfaceData)->iface.path : std::wstring(),
         {DeviceInterfaceDetailDataSize, detailCbSize},
         {},
         static_cast<uint64_t>(ok),
         error});
    return ok;
}

BOOL SimMachine::SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                   DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                                   DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DevInfoSet* set = FindSet(DeviceInfoSet);
    const DWORD error = set ? setupdi::GetRegistryProperty(set->list, DeviceInfoData, Property, PropertyRegDataType,
                                                           PropertyBuffer, PropertyBufferSize, RequiredSize)
                            : ERROR_INVALID_HANDLE;
    SetLastError(error);
    Log({"SetupDiGetDeviceRegistryPropertyW", {}, {Property, PropertyBufferSize}, {},
         static_cast<uint64_t>(error == ERROR_SUCCESS), error});
    return error == ERROR_SUCCESS;
}

BOOL SimMachine::SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Destroying an unknown or already destroyed set fails with ERROR_INVALID_HANDLE.
    const BOOL ok = m_devInfoSets.erase(reinterpret_cast<uintptr_t>(DeviceInfoSet)) ? TRUE : FALSE;
    if (ok)
        SetLastError(ERROR_SUCCESS);
    else
        Fail(ERROR_INVALID_HANDLE);
    Log({"SetupDiDestroyDeviceInfoList", {}, {HandleValue(DeviceInfoSet)}, {}, static_cast<uint64_t>(ok),
         GetLastError()});
    return ok;
}

// Chooses which unit the machine shows: an attached mass-storage unit at node becomes the only one
// and clears any remembered path; a non-storage unit there is refused with a reason; a path with
// no attached unit is remembered instead.
bool SimMachine::RestrictToUnit(const std::wstring& node, std::wstring& why)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only attached units hold their paths.
    SimUnit* unit = UnitAt(node);
    if (unit && dynamic_cast<const MassStorageUnit*>(unit)) {
        m_pOnlyUnit = unit;
        m_onlyPath.clear();
        return true;
    }
    if (unit) {
        why = L"names no storage unit plugged into the simulated machine (give its interface path)";
        return false;
    }
    // No unit there yet: the one plugged in at that path later is shown.
    m_pOnlyUnit = nullptr;
    m_onlyPath = node;
    return true;
}

// --- Files and devices -------------------------------------------------------------

HANDLE SimMachine::CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                               DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::wstring path = Text(lpFileName);
    HANDLE result = INVALID_HANDLE_VALUE;
    SimUnit* found = UnitAt(path);
    // A unit Shown rejects is reported as not found, the same as a path with no unit.
    if (found && !Shown(*found)) found = nullptr;
    if (!found) {
        Fail(ERROR_FILE_NOT_FOUND);
    } else if (dwCreationDisposition != OPEN_EXISTING) {
        // A device cannot be created or truncated.
        Fail(ERROR_INVALID_PARAMETER);
    } else if (found->m_faults.failOpens > 0) {
        // failOpens counts down once per refused open; UINT32_MAX is never counted down, so that
        // fault lasts.
        if (found->m_faults.failOpens != UINT32_MAX) --found->m_faults.failOpens;
        Fail(found->m_faults.failOpenError);
    } else {
        bool shared = true;
        // Only handles of the unit's current generation count, so handles left from before an
        // unplug never cause a sharing violation.
        for (const auto& [value, h] : m_handles)
            if (h.kind == ObjectKind::Unit && h.unit == found && h.generation == found->m_generation &&
                !SharingAllows(dwDesiredAccess, dwShareMode, h.access, h.share))
                shared = false;
        if (!shared) {
            Fail(ERROR_SHARING_VIOLATION);
        } else {
            HandleEntry entry(ObjectKind::Unit, path);
            entry.unit = found;
            // The generation is stored with the handle so later calls can tell it was opened
            // before a replug.
            entry.generation = found->m_generation;
            entry.access = dwDesiredAccess;
            entry.share = dwShareMode;
            entry.flags = dwFlagsAndAttributes;
            result = NewHandle(std::move(entry));
            SetLastError(ERROR_SUCCESS);
        }
    }
    Log({"CreateFileW", path, {dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes}, {},
         HandleValue(result), GetLastError()});
    return result;
}

BOOL SimMachine::DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                 LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CallRecord record{"DeviceIoControl", {}, {HandleValue(hDevice), dwIoControlCode, nInBufferSize, nOutBufferSize}, {}, 0, 0};
    // The input bytes are copied before the call runs, so the log shows what was sent even where
    // the output buffer overlaps the input.
    if (lpInBuffer && nInBufferSize)
        record.input.assign(static_cast<const uint8_t*>(lpInBuffer),
                            static_cast<const uint8_t*>(lpInBuffer) + nInBufferSize);
    BOOL ok = FALSE;
    HandleEntry* handle = FindHandle(hDevice);
    if (!handle || handle->kind != ObjectKind::Unit) {
        Fail(ERROR_INVALID_HANDLE);
    } else {
        record.text = handle->name;
        // A handle IsLive rejects fails as not connected before the control code is looked at.
        if (!IsLive(*handle)) {
            Fail(ERROR_DEVICE_NOT_CONNECTED);
        } else if (dwIoControlCode == FSCTL_DISMOUNT_VOLUME && dynamic_cast<SimDiskImage*>(handle->unit)) {
            auto* disk = static_cast<SimDiskImage*>(handle->unit);
            if (lpBytesReturned) *lpBytesReturned = 0;
            // A set m_dismountError makes every dismount fail with that error; otherwise the
            // dismount is only counted.
            if (disk->m_dismountError) {
                Fail(disk->m_dismountError);
            } else {
                ++disk->m_dismounts;
                SetLastError(ERROR_SUCCESS);
                ok = TRUE;
            }
        } else if (dwIoControlCode == IOCTL_SCSI_PASS_THROUGH || dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            ok = PassThrough(*handle, dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT, lpInBuffer, nInBufferSize,
                             lpOutBuffer, nOutBufferSize, lpBytesReturned);
        } else {
            // Any other control code, and a dismount on a unit that is not a disk, gets
            // ERROR_INVALID_FUNCTION.
            Fail(ERROR_INVALID_FUNCTION);
        }
    }
    record.result = static_cast<uint64_t>(ok);
    record.lastError = GetLastError();
    Log(std::move(record));
    return ok;
}

// Applies the unit's faults in order before a command: a stopped unit fails, optionally after the
// clock moves on by the whole timeout (10 seconds advance it 10000 ms); then counted request
// failures; then a vanish countdown already at zero unplugs the unit; otherwise the command delay
// elapses and the command may run.
bool SimMachine::BeginCommand(SimUnit& unit, ULONG timeoutSeconds)
{
    UnitFaults& faults = unit.m_faults;
    if (faults.stopped) {
        if (faults.stoppedTakesTimeout) Elapse(uint64_t{timeoutSeconds} * 1000);
        Fail(faults.stoppedError);
        return false;
    }
    if (faults.failRequests > 0) {
        --faults.failRequests;
        Fail(faults.failRequestError);
        return false;
    }
    if (faults.vanishAfterCommands && *faults.vanishAfterCommands == 0) {
        // m_lock is recursive, so Unplug can take it again from inside a locked call.
        Unplug(unit);
        Fail(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    Elapse(faults.commandDelayMs);
    return true;
}

void SimMachine::EndCommand(SimUnit& unit)
{
    ++unit.m_commandsRun;
    auto& vanish = unit.m_faults.vanishAfterCommands;
    // The countdown falls after each finished command: set to 1, the next command runs and then
    // the unit unplugs.
    if (vanish && --*vanish == 0) Unplug(unit);
}

BOOL SimMachine::UnitRequest(HandleEntry& handle, ULONG timeoutSeconds, const ScsiCommand& command,
                             ScsiOutcome& outcome)
{
    // Only mass-storage units take SCSI commands; a HID unit gets ERROR_INVALID_FUNCTION without
    // its faults being applied.
    auto* storage = dynamic_cast<MassStorageUnit*>(handle.unit);
    if (!storage) {
        Fail(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!BeginCommand(*storage, timeoutSeconds)) return FALSE;
    outcome = storage->Execute(command);
    // The command count and vanish countdown move only for commands that got through BeginCommand.
    EndCommand(*storage);
    return TRUE;
}

// The record rules and the system buffer are the port driver's, shared with
// the Linux machine; the unit answers the command.
BOOL SimMachine::PassThrough(HandleEntry& handle, bool direct, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                             LPDWORD returned)
{
    // carry turns one request the shared code has parsed into a ScsiCommand and reports status,
    // sense and bytes moved back to it.
    const auto carry = [&](const passthrough::Request& r, void* data, unsigned char* sense,
                           passthrough::Outcome& result) -> DWORD {
        ScsiCommand command;
        command.cdb = r.cdb;
        command.cdbLength = r.cdbLength;
        command.length = r.transferLength;
        if (r.dataIn == SCSI_IOCTL_DATA_OUT) {
            // A data-out request of zero length becomes a command with no data phase.
            command.direction = r.transferLength ? Direction::Out : Direction::None;
            command.dataOut = static_cast<const uint8_t*>(data);
        } else if (r.dataIn == SCSI_IOCTL_DATA_IN) {
            // A read of nothing is still a read: the unit answers it with no data.
            command.direction = Direction::In;
            command.dataIn = static_cast<uint8_t*>(data);
        }
        ScsiOutcome outcome;
        // A fault or a non-storage unit returns the error UnitRequest set.
        if (!UnitRequest(handle, r.timeoutSeconds, command, outcome)) return GetLastError();
        result.scsiStatus = outcome.status;
        if (outcome.status == kStatusCheckCondition && r.senseLength > 0) {
            const auto fixed = FixedSense(outcome);
            // Sense goes only with CHECK CONDITION and is cut to the length the request allows:
            // asking 8 bytes copies at most 8.
            result.senseLength = static_cast<UCHAR>(std::min<size_t>(r.senseLength, fixed.size()));
            std::memcpy(sense, fixed.data(), result.senseLength);
        }
        // No data phase reports 0 bytes whatever the unit claims.
        result.transferred = command.direction == Direction::None ? 0 : outcome.transferred;
        return ERROR_SUCCESS;
    };
    const DWORD error = passthrough::PassThrough(carry, direct, in, inSize, out, outSize, returned);
    if (error != ERROR_SUCCESS) {
        Fail(error);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// --- Whole disks -----------------------------------------------------------------

SimDiskImage* SimMachine::DiskOf(HandleEntry* handle)
{
    // Returns the disk behind a live unit handle, setting the error for a bad handle, a stale one
    // or a unit that is not a disk.
    if (!handle || handle->kind != ObjectKind::Unit) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!IsLive(*handle)) {
        Fail(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    auto* disk = dynamic_cast<SimDiskImage*>(handle->unit);
    if (!disk) Fail(ERROR_INVALID_FUNCTION);
    return disk;
}

// Raw disk rules: whole sectors from a sector boundary; a read stops at the
// end of the disk, a write past it fails and writes nothing.
BOOL SimMachine::DiskTransfer(HANDLE h, bool write, uint8_t* buffer, DWORD size, LPDWORD done)
{
    HandleEntry* handle = FindHandle(h);
    SimDiskImage* disk = DiskOf(handle);
    if (!disk) return FALSE;
    if (done) *done = 0;
    constexpr uint64_t kSector = SimDiskImage::kSectorSize;
    // The count pointer is required, a buffer only when size is nonzero, and both size and
    // position must be sector multiples: 1024 bytes at position 512 pass, 1000 bytes fail.
    if (!done || (size && !buffer) || size % kSector || handle->position % kSector) {
        Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The handle must have been opened with the read or write access this transfer needs.
    if (!(handle->access & (write ? GENERIC_WRITE : GENERIC_READ))) {
        Fail(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const uint64_t first = handle->position / kSector;
    uint64_t count = size / kSector;
    // Writes are all or nothing: on a 100-sector disk, 2 sectors at sector 99 reach 101 and fail
    // without writing.
    if (write && first + count > disk->SectorCount()) {
        Fail(kErrorSectorNotFound);
        return FALSE;
    }
    // Reads are clipped: 4 sectors from 98 on a 100-sector disk read 2 (1024 bytes); starting at
    // or past the end reads 0 and still succeeds.
    if (!write) count = first >= disk->SectorCount() ? 0 : std::min(count, disk->SectorCount() - first);
    // Timeout 0, so a stopped unit that takes its timeout moves the clock by nothing here.
    if (!BeginCommand(*disk, 0)) return FALSE;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* sector = buffer + i * kSector;
        // WriteSector is virtual, so a camera disk's command sector reaches its camera through
        // this loop.
        if (write)
            disk->WriteSector(first + i, sector);
        else
            disk->ReadSector(first + i, sector);
    }
    EndCommand(*disk);
    // The position moves only by what was transferred, so a clipped read stops it at the disk's
    // end.
    handle->position += count * kSector;
    *done = static_cast<DWORD>(count * kSector);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SimMachine::ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                          LPOVERLAPPED lpOverlapped)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HandleEntry* handle = FindHandle(hFile);
    const uint64_t position = handle ? handle->position : 0;
    BOOL ok = FALSE;
    // Only a live HID handle reads reports; a stale HID handle, like any other, goes to
    // DiskTransfer, whose DiskOf reports the failure.
    if (handle && handle->kind == ObjectKind::Unit && IsLive(*handle) && dynamic_cast<SimHidDevice*>(handle->unit))
        ok = HidRead(*handle, hFile, static_cast<uint8_t*>(lpBuffer), nNumberOfBytesToRead, lpNumberOfBytesRead,
                     lpOverlapped);
    else
        ok = DiskTransfer(hFile, false, static_cast<uint8_t*>(lpBuffer), nNumberOfBytesToRead, lpNumberOfBytesRead);
    Log({"ReadFile", handle ? handle->name : std::wstring(), {HandleValue(hFile), nNumberOfBytesToRead, position}, {},
         static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

BOOL SimMachine::WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                           LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HandleEntry* handle = FindHandle(hFile);
    const uint64_t position = handle ? handle->position : 0;
    // The disk only reads from the buffer; the cast serves the shared transfer path.
    const BOOL ok = DiskTransfer(hFile, true, const_cast<uint8_t*>(static_cast<const uint8_t*>(lpBuffer)),
                                 nNumberOfBytesToWrite, lpNumberOfBytesWritten);
    Log({"WriteFile", handle ? handle->name : std::wstring(), {HandleValue(hFile), nNumberOfBytesToWrite, position},
         {}, static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

DWORD SimMachine::SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HandleEntry* handle = FindHandle(hFile);
    DWORD result = INVALID_SET_FILE_POINTER;
    // With a high part the two halves form one signed 64-bit distance (high 1, low 0 is 4 GiB);
    // without one the low part is sign-extended, so -512 moves back one sector.
    const int64_t distance =
        lpDistanceToMoveHigh
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                   static_cast<uint32_t>(lDistanceToMove))
            : static_cast<int64_t>(lDistanceToMove);
    // Only for the log: all ones marks a call without a high part.
    const uint64_t high = lpDistanceToMoveHigh ? static_cast<uint32_t>(*lpDistanceToMoveHigh) : 0xFFFFFFFFFFFFFFFFull;
    if (SimDiskImage* disk = DiskOf(handle)) {
        int64_t base = 0;
        bool known = true;
        switch (dwMoveMethod) {
        case FILE_BEGIN: base = 0; break;
        case FILE_CURRENT: base = static_cast<int64_t>(handle->position); break;
        // FILE_END counts from the byte size of the disk.
        case FILE_END: base = static_cast<int64_t>(disk->SectorCount() * SimDiskImage::kSectorSize); break;
        default: known = false; break;
        }
        const int64_t target = base + distance;
        if (!known) {
            Fail(ERROR_INVALID_PARAMETER);
        } else if (target < 0) {
            Fail(ERROR_NEGATIVE_SEEK);
        } else if (!lpDistanceToMoveHigh && target > 0xFFFFFFFE) {
            // Without a high part the answer could not be told from failure.
            Fail(ERROR_INVALID_PARAMETER);
        } else {
            handle->position = static_cast<uint64_t>(target);
            if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
            // The low 32 bits are returned and the high ones written back through the caller's
            // pointer.
            result = static_cast<DWORD>(target);
            SetLastError(ERROR_SUCCESS);
        }
    }
    Log({"SetFilePointer", handle ? handle->name : std::wstring(),
         {HandleValue(hFile), static_cast<uint32_t>(lDistanceToMove), high, dwMoveMethod}, {}, result,
         GetLastError()});
    return result;
}

// --- Notifications -------------------------------------------------------------

HDEVNOTIFY SimMachine::RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    HDEVNOTIFY result = nullptr;
    NotificationRegistration reg;
    reg.recipient = hRecipient;
    reg.flags = Flags;
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    // A missing filter, or one shorter than the common header, is refused outright.
    if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
        Fail(ERROR_INVALID_PARAMETER);
    } else {
        reg.deviceType = header->dbch_devicetype;
        const auto* iface = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
        // An interface filter must reach dbcc_name to hold its class GUID; handle filters need
        // nothing more, and any other device type gets kErrorInvalidData.
        const bool ifaceOk = header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
                             header->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        if (header->dbch_devicetype != DBT_DEVTYP_HANDLE && !ifaceOk) {
            Fail(kErrorInvalidData);
        } else {
            // Only interface registrations keep a class, which PostInterfaceChanges matches unless
            // they asked for all classes.
            if (ifaceOk) reg.interfaceClass = iface->dbcc_classguid;
            const uintptr_t value = m_nextHandle;
            m_nextHandle += 4;
            m_registrations.emplace(value, reg);
            result = reinterpret_cast<HDEVNOTIFY>(value);
            SetLastError(ERROR_SUCCESS);
        }
    }
    Log({"RegisterDeviceNotificationW",
         reg.deviceType == DBT_DEVTYP_DEVICEINTERFACE ? wintext::GuidText(reg.interfaceClass) : std::wstring(),
         {HandleValue(hRecipient), Flags, reg.deviceType},
         {},
         HandleValue(result),
         GetLastError()});
    return result;
}

BOOL SimMachine::UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const BOOL ok = m_registrations.erase(reinterpret_cast<uintptr_t>(Handle)) ? TRUE : FALSE;
    if (ok)
        SetLastError(ERROR_SUCCESS);
    else
        Fail(ERROR_INVALID_HANDLE);
    Log({"UnregisterDeviceNotification", {}, {HandleValue(Handle)}, {}, static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

std::vector<NotificationRegistration> SimMachine::Registrations() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<NotificationRegistration> list;
    // A copy, so callers read the registrations without holding the lock.
    for (const auto& [value, reg] : m_registrations) list.push_back(reg);
    return list;
}

}  // namespace sim
