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

// The entry points. No virtual HID device exists yet, so every report and
// capability call fails as hid.dll does for a handle that is no HID device.
struct HidEntryPoints {
    static SimMachine* Machine() { return dynamic_cast<SimMachine*>(&sys::Current()); }

    static BOOLEAN Refuse(const char* name, HANDLE handle, ULONG length)
    {
        SimMachine* m = Machine();
        if (!m) return FALSE;
        std::lock_guard<std::recursive_mutex> guard(m->m_lock);
        m->Fail(m->FindHandle(handle) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        m->Log({name, {}, {Value(handle), length}, {}, FALSE, m->GetLastError()});
        return FALSE;
    }

    static NTSTATUS RefuseCaps(const char* name, PHIDP_PREPARSED_DATA data)
    {
        if (SimMachine* m = Machine()) {
            std::lock_guard<std::recursive_mutex> guard(m->m_lock);
            m->Log({name, {}, {Value(data)}, {}, static_cast<uint32_t>(HIDP_STATUS_INVALID_PREPARSED_DATA),
                    m->GetLastError()});
        }
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }

    static void WINAPI GetHidGuid(LPGUID guid)
    {
        if (guid) *guid = sysguid::kHidInterface;
        if (SimMachine* m = Machine()) {
            std::lock_guard<std::recursive_mutex> guard(m->m_lock);
            m->Log({"HidD_GetHidGuid", {}, {}, {}, 0, m->GetLastError()});
        }
    }
    static BOOLEAN WINAPI SetFeature(HANDLE h, PVOID, ULONG n) { return Refuse("HidD_SetFeature", h, n); }
    static BOOLEAN WINAPI GetFeature(HANDLE h, PVOID, ULONG n) { return Refuse("HidD_GetFeature", h, n); }
    static BOOLEAN WINAPI SetOutputReport(HANDLE h, PVOID, ULONG n) { return Refuse("HidD_SetOutputReport", h, n); }
    static BOOLEAN WINAPI GetInputReport(HANDLE h, PVOID, ULONG n) { return Refuse("HidD_GetInputReport", h, n); }
    static BOOLEAN WINAPI GetAttributes(HANDLE h, PHIDD_ATTRIBUTES) { return Refuse("HidD_GetAttributes", h, 0); }
    static BOOLEAN WINAPI GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* out)
    {
        if (out) *out = nullptr;
        return Refuse("HidD_GetPreparsedData", h, 0);
    }
    static BOOLEAN WINAPI FreePreparsedData(PHIDP_PREPARSED_DATA data)
    {
        // Nothing was ever handed out, so there is nothing to free.
        return Refuse("HidD_FreePreparsedData", reinterpret_cast<HANDLE>(data), 0);
    }
    static NTSTATUS WINAPI GetSpecificButtonCaps(HIDP_REPORT_TYPE, USAGE, USHORT, USAGE, PHIDP_BUTTON_CAPS,
                                                 PUSHORT count, PHIDP_PREPARSED_DATA data)
    {
        if (count) *count = 0;
        return RefuseCaps("HidP_GetSpecificButtonCaps", data);
    }
    static NTSTATUS WINAPI GetSpecificValueCaps(HIDP_REPORT_TYPE, USAGE, USHORT, USAGE, PHIDP_VALUE_CAPS,
                                                PUSHORT count, PHIDP_PREPARSED_DATA data)
    {
        if (count) *count = 0;
        return RefuseCaps("HidP_GetSpecificValueCaps", data);
    }
    static NTSTATUS WINAPI GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS) { return RefuseCaps("HidP_GetCaps", data); }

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
