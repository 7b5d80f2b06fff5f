// The HID class library of the simulated machine: a pseudo module whose entry
// points answer for the machine installed as the sys backend.
#include <algorithm>
#include <cwctype>

#include "simmachine.h"

namespace sim {

namespace {

std::wstring LowerText(std::wstring text)
{
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Folder part including its last separator; "" without one.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

uint64_t Value(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

template <typename Fn>
FARPROC AsFarProc(Fn fn)
{
    // Through the generic function type, which every function pointer may pass.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

// The entry points, answering for the machine installed as the backend.
struct HidEntryPoints {
    static constexpr NTSTATUS kUsageNotFound = static_cast<NTSTATUS>(0xC0110004L);

    static SimMachine* Machine() { return dynamic_cast<SimMachine*>(&sys::Current()); }

    // The HID device behind a handle, or null with the last error set.
    static SimHidDevice* Device(SimMachine& m, HANDLE h)
    {
        SimMachine::HandleEntry* entry = m.FindHandle(h);
        if (!entry || entry->kind != SimMachine::ObjectKind::Unit) {
            m.Fail(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!SimMachine::IsLive(*entry)) {
            m.Fail(ERROR_DEVICE_NOT_CONNECTED);
            return nullptr;
        }
        auto* device = dynamic_cast<SimHidDevice*>(entry->unit);
        if (!device) m.Fail(ERROR_INVALID_FUNCTION);
        return device;
    }

    static std::wstring PathOf(SimMachine& m, HANDLE h)
    {
        SimMachine::HandleEntry* entry = m.FindHandle(h);
        return entry ? entry->name : std::wstring();
    }

    static BOOLEAN Report(const char* name, HANDLE h, PVOID buffer, ULONG length, HidReportKind kind, bool set)
    {
        SimMachine* m = Machine();
        if (!m) return FALSE;
        std::lock_guard<std::recursive_mutex> guard(m->m_lock);
        CallRecord record{name, PathOf(*m, h), {Value(h), length}, {}, 0, 0};
        if (buffer && length) record.input.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
        BOOLEAN ok = FALSE;
        if (SimHidDevice* device = Device(*m, h)) {
            if (!buffer || length == 0) {
                m->Fail(ERROR_INVALID_PARAMETER);
            } else if (m->BeginCommand(*device, 0)) {
                auto* bytes = static_cast<uint8_t*>(buffer);
                ok = (set ? device->SetReport(kind, bytes, length) : device->GetReport(kind, bytes, length)) ? TRUE
                                                                                                             : FALSE;
                m->EndCommand(*device);
                // A report the device does not take ends in a stalled transfer.
                if (ok)
                    m->SetLastError(ERROR_SUCCESS);
                else
                    m->Fail(ERROR_GEN_FAILURE);
            }
        }
        record.result = ok;
        record.lastError = m->GetLastError();
        m->Log(std::move(record));
        return ok;
    }

    static NTSTATUS Caps(const char* name, PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps, PUSHORT count)
    {
        SimMachine* m = Machine();
        if (count) *count = 0;
        if (!m) return HIDP_STATUS_INVALID_PREPARSED_DATA;
        std::lock_guard<std::recursive_mutex> guard(m->m_lock);
        NTSTATUS status = HIDP_STATUS_INVALID_PREPARSED_DATA;
        auto it = m->m_preparsed.find(reinterpret_cast<uintptr_t>(data));
        if (it != m->m_preparsed.end()) {
            // The devices here carry no button or value capabilities.
            if (caps) *caps = it->second;
            status = caps ? HIDP_STATUS_SUCCESS : kUsageNotFound;
        }
        m->Log({name, {}, {Value(data)}, {}, static_cast<uint32_t>(status), m->GetLastError()});
        return status;
    }

    static void WINAPI GetHidGuid(LPGUID guid)
    {
        if (guid) *guid = sysguid::kHidInterface;
        if (SimMachine* m = Machine()) {
            std::lock_guard<std::recursive_mutex> guard(m->m_lock);
            m->Log({"HidD_GetHidGuid", {}, {}, {}, 0, m->GetLastError()});
        }
    }
    static BOOLEAN WINAPI SetFeature(HANDLE h, PVOID b, ULONG n)
    {
        return Report("HidD_SetFeature", h, b, n, HidReportKind::Feature, true);
    }
    static BOOLEAN WINAPI GetFeature(HANDLE h, PVOID b, ULONG n)
    {
        return Report("HidD_GetFeature", h, b, n, HidReportKind::Feature, false);
    }
    static BOOLEAN WINAPI SetOutputReport(HANDLE h, PVOID b, ULONG n)
    {
        return Report("HidD_SetOutputReport", h, b, n, HidReportKind::Output, true);
    }
    static BOOLEAN WINAPI GetInputReport(HANDLE h, PVOID b, ULONG n)
    {
        return Report("HidD_GetInputReport", h, b, n, HidReportKind::Input, false);
    }
    static BOOLEAN WINAPI GetAttributes(HANDLE h, PHIDD_ATTRIBUTES attributes)
    {
        SimMachine* m = Machine();
        if (!m) return FALSE;
        std::lock_guard<std::recursive_mutex> guard(m->m_lock);
        BOOLEAN ok = FALSE;
        if (SimHidDevice* device = Device(*m, h)) {
            if (!attributes) {
                m->Fail(ERROR_INVALID_PARAMETER);
            } else {
                attributes->Size = sizeof(HIDD_ATTRIBUTES);
                attributes->VendorID = device->Ident().vendorId;
                attributes->ProductID = device->Ident().productId;
                attributes->VersionNumber = device->Ident().versionNumber;
                m->SetLastError(ERROR_SUCCESS);
                ok = TRUE;
            }
        }
        m->Log({"HidD_GetAttributes", PathOf(*m, h), {Value(h)}, {}, ok, m->GetLastError()});
        return ok;
    }
    static BOOLEAN WINAPI GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* out)
    {
        SimMachine* m = Machine();
        if (out) *out = nullptr;
        if (!m) return FALSE;
        std::lock_guard<std::recursive_mutex> guard(m->m_lock);
        BOOLEAN ok = FALSE;
        if (SimHidDevice* device = Device(*m, h)) {
            if (!out) {
                m->Fail(ERROR_INVALID_PARAMETER);
            } else {
                const uintptr_t value = m->m_nextHandle;
                m->m_nextHandle += 4;
                m->m_preparsed[value] = device->Caps();
                *out = reinterpret_cast<PHIDP_PREPARSED_DATA>(value);
                m->SetLastError(ERROR_SUCCESS);
                ok = TRUE;
            }
        }
        m->Log({"HidD_GetPreparsedData", PathOf(*m, h), {Value(h)}, {}, ok, m->GetLastError()});
        return ok;
    }
    static BOOLEAN WINAPI FreePreparsedData(PHIDP_PREPARSED_DATA data)
    {
        SimMachine* m = Machine();
        if (!m) return FALSE;
        std::lock_guard<std::recursive_mutex> guard(m->m_lock);
        const BOOLEAN ok = m->m_preparsed.erase(reinterpret_cast<uintptr_t>(data)) ? TRUE : FALSE;
        if (!ok) m->Fail(ERROR_INVALID_PARAMETER);
        m->Log({"HidD_FreePreparsedData", {}, {Value(data)}, {}, ok, m->GetLastError()});
        return ok;
    }
    static NTSTATUS WINAPI GetSpecificButtonCaps(HIDP_REPORT_TYPE, USAGE, USHORT, USAGE, PHIDP_BUTTON_CAPS,
                                                 PUSHORT count, PHIDP_PREPARSED_DATA data)
    {
        return Caps("HidP_GetSpecificButtonCaps", data, nullptr, count);
    }
    static NTSTATUS WINAPI GetSpecificValueCaps(HIDP_REPORT_TYPE, USAGE, USHORT, USAGE, PHIDP_VALUE_CAPS,
                                                PUSHORT count, PHIDP_PREPARSED_DATA data)
    {
        return Caps("HidP_GetSpecificValueCaps", data, nullptr, count);
    }
    static NTSTATUS WINAPI GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps)
    {
        return Caps("HidP_GetCaps", data, caps, nullptr);
    }

    static FARPROC Find(const std::string& name)
    {
        // Each entry point checked against the loader's function type.
        if (name == "HidD_GetHidGuid") return AsFarProc<PFN_HidD_GetHidGuid>(&GetHidGuid);
        if (name == "HidD_SetFeature") return AsFarProc<PFN_HidD_SetFeature>(&SetFeature);
        if (name == "HidD_GetFeature") return AsFarProc<PFN_HidD_GetFeature>(&GetFeature);
        if (name == "HidD_SetOutputReport") return AsFarProc<PFN_HidD_SetOutputReport>(&SetOutputReport);
        if (name == "HidD_GetInputReport") return AsFarProc<PFN_HidD_GetInputReport>(&GetInputReport);
        if (name == "HidD_FreePreparsedData") return AsFarProc<PFN_HidD_FreePreparsedData>(&FreePreparsedData);
        if (name == "HidD_GetPreparsedData") return AsFarProc<PFN_HidD_GetPreparsedData>(&GetPreparsedData);
        if (name == "HidD_GetAttributes") return AsFarProc<PFN_HidD_GetAttributes>(&GetAttributes);
        if (name == "HidP_GetSpecificButtonCaps")
            return AsFarProc<PFN_HidP_GetSpecificButtonCaps>(&GetSpecificButtonCaps);
        if (name == "HidP_GetSpecificValueCaps") return AsFarProc<PFN_HidP_GetSpecificValueCaps>(&GetSpecificValueCaps);
        if (name == "HidP_GetCaps") return AsFarProc<PFN_HidP_GetCaps>(&GetCaps);
        return nullptr;
    }
};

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
    return m_hidLoadCount > 0;
}

std::wstring SimMachine::HidLibraryPath() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    switch (m_hidWhere) {
    case HidLibrary::System: return L"C:\\Windows\\system32\\hid.dll";
    case HidLibrary::BesideExecutable: return FolderOf(m_moduleFileName) + L"Hid.dll";
    case HidLibrary::Missing: break;
    }
    return {};
}

bool SimMachine::IsHidModule(HMODULE module) const
{
    return reinterpret_cast<uintptr_t>(module) == m_hidModule && m_hidLoadCount > 0;
}

HMODULE SimMachine::LoadLibraryW(LPCWSTR lpLibFileName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::wstring name = lpLibFileName ? lpLibFileName : L"";
    const std::wstring folder = FolderOf(name);
    const std::wstring base = LowerText(name.substr(folder.size()));
    HMODULE result = nullptr;
    bool found = false;
    if (base == L"hid.dll" || base == L"hid") {
        switch (m_hidWhere) {
        case HidLibrary::System: found = true; break;
        // Only a path into the executable's folder reaches that copy.
        case HidLibrary::BesideExecutable:
            found = !folder.empty() && LowerText(folder) == LowerText(FolderOf(m_moduleFileName));
            break;
        case HidLibrary::Missing: break;
        }
    }
    if (!lpLibFileName) {
        Fail(ERROR_INVALID_PARAMETER);
    } else if (!found) {
        Fail(ERROR_MOD_NOT_FOUND);
    } else {
        ++m_hidLoadCount;
        result = reinterpret_cast<HMODULE>(m_hidModule);
        SetLastError(ERROR_SUCCESS);
    }
    Log({"LoadLibraryW", name, {}, {}, Value(result), GetLastError()});
    return result;
}

FARPROC SimMachine::GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FARPROC result = nullptr;
    // Values below 0x10000 are ordinals, which this library does not export by.
    const bool byName = reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000;
    const std::string name = byName ? lpProcName : std::string();
    if (!IsHidModule(hModule)) {
        Fail(ERROR_INVALID_HANDLE);
    } else if (!byName || std::find(m_hidRemoved.begin(), m_hidRemoved.end(), name) != m_hidRemoved.end() ||
               !(result = HidEntryPoints::Find(name))) {
        Fail(ERROR_PROC_NOT_FOUND);
    } else {
        SetLastError(ERROR_SUCCESS);
    }
    Log({"GetProcAddress", std::wstring(name.begin(), name.end()), {Value(hModule)}, {},
         Value(reinterpret_cast<const void*>(result)), GetLastError()});
    return result;
}

BOOL SimMachine::FreeLibrary(HMODULE hLibModule)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    BOOL ok = FALSE;
    if (IsHidModule(hLibModule)) {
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
