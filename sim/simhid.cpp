// The HID class library of the simulated machine: where it is found, and
// the transport of its entry points (hidmodule.h) to the virtual devices.
#include <algorithm>
#include <string_view>

#include "simmachine.h"
#include "wintext.h"

namespace sim {

namespace {

// Folder part including its last separator; "" without one.
std::wstring FolderOf(const std::wstring& path)
{
    // Both separators count, e.g. "C:\app\tool.exe" cuts after the last backslash and gives
    // "C:\app\".
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// Turns a pointer into a plain integer so handles, modules and procedure addresses can be stored
// as log numbers.
uint64_t Value(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// --- The library's transport -----------------------------------------------------

SimHidDevice* SimMachine::HidDevice(HANDLE h, DWORD& error)
{
    // Takes no lock itself; every caller in this file holds m_lock first.
    HandleEntry* entry = FindHandle(h);
    error = ERROR_SUCCESS;
    // The checks run in a fixed order: a missing or non-unit handle, then a unit no longer live,
    // then a unit that is not a HID device.
    if (!entry || entry->kind != ObjectKind::Unit) {
        error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (!IsLive(*entry)) {
        error = ERROR_DEVICE_NOT_CONNECTED;
        return nullptr;
    }
    auto* device = dynamic_cast<SimHidDevice*>(entry->unit);
    // A live unit of another kind, such as a disk, still returns its pointer cast to null, with
    // ERROR_INVALID_FUNCTION.
    if (!device) error = ERROR_INVALID_FUNCTION;
    return device;
}

DWORD SimMachine::HidCheck(HANDLE h)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD error = ERROR_SUCCESS;
    // The device pointer is discarded; only the error code from the lookup matters here.
    HidDevice(h, error);
    return error;
}

DWORD SimMachine::HidReport(HANDLE h, hidmodule::ReportKind kind, bool set, uint8_t* report, ULONG length)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD error = ERROR_SUCCESS;
    SimHidDevice* device = HidDevice(h, error);
    if (!device) return error;
    // When BeginCommand refuses, the code returned is the thread's last error at that point.
    if (!BeginCommand(*device, 0)) return GetLastError();
    const bool ok = set ? device->SetReport(kind, report, length) : device->GetReport(kind, report, length);
    // Runs whether the report succeeded or not, pairing every successful BeginCommand.
    EndCommand(*device);
    // A report the device does not take ends in a stalled transfer.
    return ok ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

DWORD SimMachine::HidAttributes(HANDLE h, HIDD_ATTRIBUTES& attributes)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD error = ERROR_SUCCESS;
    // On any lookup error, the attributes are left untouched and only the error is returned.
    if (SimHidDevice* device = HidDevice(h, error)) {
        attributes.VendorID = device->Ident().vendorId;
        attributes.ProductID = device->Ident().productId;
        attributes.VersionNumber = device->Ident().versionNumber;
    }
    return error;
}

DWORD SimMachine::HidCaps(HANDLE h, HIDP_CAPS& caps)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD error = ERROR_SUCCESS;
    if (SimHidDevice* device = HidDevice(h, error)) caps = device->Caps();
    return error;
}

void SimMachine::HidCalled(const hidmodule::Call& call)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CallRecord record{call.function, {}, {}, call.input, call.result, call.lastError};
    // Handle calls log the handle's name and value, plus the length when a report buffer was
    // passed.
    if (call.handle) {
        const HandleEntry* entry = FindHandle(call.handle);
        record.text = entry ? entry->name : std::wstring();
        record.numbers.push_back(Value(call.handle));
        if (call.report) record.numbers.push_back(call.length);
    } else if (call.preparsed || std::string_view(call.function).rfind("HidP_", 0) == 0 ||
               std::string_view(call.function) == "HidD_FreePreparsedData") {
        // Logs the preparsed pointer even when it is null, for HidP_ functions and
        // HidD_FreePreparsedData.
        record.numbers.push_back(Value(call.preparsed));
    }
    Log(std::move(record));
}

void SimMachine::SetHidLibrary(HidLibrary where)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_hidWhere = where;
}

void SimMachine::RemoveHidEntryPoint(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_hidRemoved.push_back(name);
}

bool SimMachine::HidLibraryLoaded() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Each successful LoadLibraryW raises the count and each FreeLibrary lowers it, so the library
    // stays loaded until the loads are balanced.
    return m_hidLoadCount > 0;
}

std::wstring SimMachine::HidLibraryPath() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    switch (m_hidWhere) {
    case HidLibrary::System: return L"C:\\Windows\\system32\\hid.dll";
    // For example, a module file "C:\app\tool.exe" gives "C:\app\Hid.dll".
    case HidLibrary::BesideExecutable: return FolderOf(m_moduleFileName) + L"Hid.dll";
    case HidLibrary::Missing: break;
    }
    return {};
}

bool SimMachine::IsHidModule(HMODULE module) const
{
    // Once the last FreeLibrary drops the count to 0, the same handle value is no longer accepted.
    return reinterpret_cast<uintptr_t>(module) == m_hidModule && m_hidLoadCount > 0;
}

HMODULE SimMachine::LoadLibraryW(LPCWSTR lpLibFileName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::wstring name = lpLibFileName ? lpLibFileName : L"";
    std::wstring folder;
    HMODULE result = nullptr;
    bool found = false;
    if (hidmodule::IsLibraryName(name, &folder)) {
        switch (m_hidWhere) {
        case HidLibrary::System: found = true; break;
        // Only a path into the executable's folder reaches that copy.
        case HidLibrary::BesideExecutable:
            // The folder reported by IsLibraryName must equal the executable's folder under
            // SameNoCase; an empty folder never matches.
            found = !folder.empty() && wintext::SameNoCase(folder, FolderOf(m_moduleFileName));
            break;
        case HidLibrary::Missing: break;
        }
    }
    // A null name is checked after the match attempt, so it fails with ERROR_INVALID_PARAMETER
    // rather than ERROR_MOD_NOT_FOUND.
    if (!lpLibFileName) {
        Fail(ERROR_INVALID_PARAMETER);
    } else if (!found) {
        Fail(ERROR_MOD_NOT_FOUND);
    } else {
        ++m_hidLoadCount;
        // Every successful load hands out the same handle value, m_hidModule.
        result = reinterpret_cast<HMODULE>(m_hidModule);
        SetLastError(ERROR_SUCCESS);
    }
    // Failures are logged as well, with the null result recorded as 0.
    Log({"LoadLibraryW", name, {}, {}, Value(result), GetLastError()});
    return result;
}

FARPROC SimMachine::GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FARPROC result = nullptr;
    // Values below 0x10000 are treated as ordinals rather than string pointers, so the name stays
    // empty and is never read.
    const bool byName = reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000;
    const std::string name = byName ? lpProcName : std::string();
    if (!IsHidModule(hModule)) {
        Fail(ERROR_INVALID_HANDLE);
    } else if (std::find(m_hidRemoved.begin(), m_hidRemoved.end(), name) != m_hidRemoved.end() ||
               !(result = hidmodule::EntryPoint(lpProcName))) {
        Fail(ERROR_PROC_NOT_FOUND);
    } else {
        SetLastError(ERROR_SUCCESS);
    }
    // The narrow name is widened one byte at a time for the log text.
    Log({"GetProcAddress", std::wstring(name.begin(), name.end()), {Value(hModule)}, {},
         Value(reinterpret_cast<const void*>(result)), GetLastError()});
    return result;
}

BOOL SimMachine::FreeLibrary(HMODULE hLibModule)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    BOOL ok = FALSE;
    if (IsHidModule(hLibModule)) {
        // IsHidModule requires a positive count, so this decrement never takes the count below 0.
        --m_hidLoadCount;
        SetLastError(ERROR_SUCCESS);
        ok = TRUE;
    } else {
        Fail(ERROR_INVALID_HANDLE);
    }
    Log({"FreeLibrary", {}, {Value(hLibModule)}, {}, static_cast<uint64_t>(ok), GetLastError()});
    return ok;
}

}  // namespace sim
