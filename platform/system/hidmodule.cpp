/*
 * Provides hid.dll's entry points for machines that lack one, and answers each call through the
 * Transport that the current sys backend is. An entry point builds a Call, checks the handle with
 * HidCheck and then its arguments, and hands the real work to the Transport. Answer then sets the
 * last error, records the result and passes the Call to HidCalled. Preparsed data are heap records
 * keyed by their own address in a mutex-guarded map. GetPreparsedData adds records,
 * FreePreparsedData removes them, and GetCaps and SpecificCaps read only addresses still present.
 * EntryPoint maps export names to these functions.
 */
#include "hidmodule.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sys.h"
#include "wintext.h"

namespace hidmodule {

Transport::~Transport() = default;

// With the default of 0, report calls record no input bytes.
size_t Transport::HidInputWanted() { return 0; }

void Transport::HidCalled(const Call&) {}

namespace {

// Preparsed data handed out and not yet freed, whatever machine made it;
// anything else is refused rather than read.
struct Preparsed {
    // Only the caps are kept; the record's address is the handle given to the caller.
    HIDP_CAPS caps{};
};
std::mutex g_preparsedLock;
// The key is the owned record's own pointer, so erasing an entry frees the record.
std::map<const void*, std::unique_ptr<Preparsed>> g_preparsed;

// Copies the caps out under the lock, so no pointer into a record survives a concurrent free.
bool CapsOf(const void* preparsed, HIDP_CAPS& caps)
{
    std::lock_guard<std::mutex> guard(g_preparsedLock);
    const auto it = g_preparsed.find(preparsed);
    if (it == g_preparsed.end()) return false;
    caps = it->second->caps;
    return true;
}

// Null when the backend is not a Transport. Handle-taking calls then fail with
// ERROR_INVALID_HANDLE, and no HidCalled note is sent.
Transport* Machine() { return dynamic_cast<Transport*>(&sys::Current()); }

// Ends a call: the last error, the machine's note, the result.
template <typename Result>
Result Answer(Transport* machine, Call& call, Result result, DWORD error)
{
    sys::SetLastError(error);
    // The value is narrowed to 32 bits before it widens into the 64-bit field, so
    // kStatusUsageNotFound is recorded as 0xC0110004, not sign-extended.
    call.result = static_cast<uint32_t>(result);
    call.lastError = error;
    if (machine) machine->HidCalled(call);
    return result;
}

BOOLEAN Finish(Transport* machine, Call& call, DWORD error)
{
    // TRUE exactly when the error is ERROR_SUCCESS; the last error is set either way.
    return Answer<BOOLEAN>(machine, call, error == ERROR_SUCCESS ? TRUE : FALSE, error);
}

BOOLEAN ReportCall(const char* function, HANDLE h, PVOID buffer, ULONG length, ReportKind kind, bool set)
{
    Transport* machine = Machine();
    Call call(function, h);
    call.report = true;
    call.length = length;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t wanted = machine ? machine->HidInputWanted() : 0;
    // The buffer is copied before the machine runs, so a Get call's note shows the contents as
    // they were handed in. The copy is capped at min(length, wanted): length 65 with wanted 8
    // keeps 8 bytes.
    if (bytes && length && wanted) call.input.assign(bytes, bytes + std::min<size_t>(length, wanted));
    // The handle is checked first, so a bad handle's error wins over a null buffer. HidReport is
    // reached only after HidCheck succeeded, so machine is non-null there.
    DWORD error = machine ? machine->HidCheck(h) : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    if (error == ERROR_SUCCESS) error = !bytes || length == 0 ? static_cast<DWORD>(ERROR_INVALID_PARAMETER)
                                                               : machine->HidReport(h, kind, set, bytes, length);
    return Finish(machine, call, error);
}

void WINAPI GetHidGuid(LPGUID guid)
{
    // Never fails and never sets the last error; the note records whatever last error is already
    // current.
    if (guid) *guid = sysguid::kHidInterface;
    Call call("HidD_GetHidGuid");
    Transport* machine = Machine();
    call.lastError = sys::GetLastError();
    if (machine) machine->HidCalled(call);
}

BOOLEAN WINAPI SetFeature(HANDLE h, PVOID b, ULONG n)
{
    return ReportCall("HidD_SetFeature", h, b, n, ReportKind::Feature, true);
}
BOOLEAN WINAPI GetFeature(HANDLE h, PVOID b, ULONG n)
{
    return ReportCall("HidD_GetFeature", h, b, n, ReportKind::Feature, false);
}
BOOLEAN WINAPI SetOutputReport(HANDLE h, PVOID b, ULONG n)
{
    return ReportCall("HidD_SetOutputReport", h, b, n, ReportKind::Output, true);
}
BOOLEAN WINAPI GetInputReport(HANDLE h, PVOID b, ULONG n)
{
    return ReportCall("HidD_GetInputReport", h, b, n, ReportKind::Input, false);
}

BOOLEAN WINAPI GetAttributes(HANDLE h, PHIDD_ATTRIBUTES attributes)
{
    Transport* machine = Machine();
    Call call("HidD_GetAttributes", h);
    DWORD error = machine ? machine->HidCheck(h) : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    // Checked after the handle, so an invalid handle is reported in preference to a null pointer.
    if (error == ERROR_SUCCESS && !attributes) error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS) {
        HIDD_ATTRIBUTES found{};
        error = machine->HidAttributes(h, found);
        if (error == ERROR_SUCCESS) {
            *attributes = found;
            attributes->Size = sizeof(HIDD_ATTRIBUTES);
        }
    }
    return Finish(machine, call, error);
}

BOOLEAN WINAPI GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* out)
{
    Transport* machine = Machine();
    Call call("HidD_GetPreparsedData", h);
    // Cleared first, so every failure leaves the caller with null.
    if (out) *out = nullptr;
    DWORD error = machine ? machine->HidCheck(h) : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    if (error == ERROR_SUCCESS && !out) error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS) {
        // Made before the machine answers, and discarded automatically if HidCaps fails.
        auto data = std::make_unique<Preparsed>();
        error = machine->HidCaps(h, data->caps);
        if (error == ERROR_SUCCESS) {
            // Publishing the pointer and recording it happen under one lock, so CapsOf finds the
            // record as soon as the caller has it.
            std::lock_guard<std::mutex> guard(g_preparsedLock);
            *out = reinterpret_cast<PHIDP_PREPARSED_DATA>(data.get());
            g_preparsed.emplace(data.get(), std::move(data));
        }
    }
    return Finish(machine, call, error);
}

BOOLEAN WINAPI FreePreparsedData(PHIDP_PREPARSED_DATA preparsed)
{
    // Needs no machine. A pointer not in the map, such as null or one already freed, gives
    // ERROR_INVALID_PARAMETER.
    Call call("HidD_FreePreparsedData", nullptr, preparsed);
    bool freed = false;
    {
        std::lock_guard<std::mutex> guard(g_preparsedLock);
        freed = g_preparsed.erase(preparsed) != 0;
    }
    return Finish(Machine(), call, freed ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// HidP_GetCaps documents two answers; a missing record is told as bad
// preparsed data, never written through.
NTSTATUS WINAPI GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS capabilities)
{
    Call call("HidP_GetCaps", nullptr, preparsed);
    HIDP_CAPS caps{};
    NTSTATUS status = HIDP_STATUS_INVALID_PREPARSED_DATA;
    // A null capabilities pointer is also answered as invalid preparsed data. The last error
    // passes through unchanged.
    if (capabilities && CapsOf(preparsed, caps)) {
        *capabilities = caps;
        status = HIDP_STATUS_SUCCESS;
    }
    return Answer<NTSTATUS>(Machine(), call, status, sys::GetLastError());
}

// The button and value records themselves are not kept: a report type
// without any is answered as the library answers it; one with some, as not
// implemented.
NTSTATUS SpecificCaps(const char* function, HIDP_REPORT_TYPE type, bool buttons, PUSHORT count,
                      PHIDP_PREPARSED_DATA preparsed)
{
    Call call(function, nullptr, preparsed);
    // Zeroed first, so every outcome reports zero entries.
    if (count) *count = 0;
    HIDP_CAPS caps{};
    NTSTATUS status = HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (CapsOf(preparsed, caps)) {
        // Rows follow HIDP_REPORT_TYPE's order: input, output, feature.
        const USHORT held[3][2] = {{caps.NumberInputButtonCaps, caps.NumberInputValueCaps},
                                   {caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps},
                                   {caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps}};
        const int index = static_cast<int>(type);
        // An out-of-range type counts as none. For an Output type with buttons,
        // NumberOutputButtonCaps 0 gives usage-not-found, while 2 gives not-implemented.
        const bool none = index < 0 || index > 2 || held[index][buttons ? 0 : 1] == 0;
        status = none ? kStatusUsageNotFound : kStatusNotImplemented;
    }
    return Answer<NTSTATUS>(Machine(), call, status, sys::GetLastError());
}

NTSTATUS WINAPI GetSpecificButtonCaps(HIDP_REPORT_TYPE type, USAGE, USHORT, USAGE, PHIDP_BUTTON_CAPS, PUSHORT count,
                                      PHIDP_PREPARSED_DATA preparsed)
{
    // The usage page, link collection, usage and caps buffer arguments are ignored.
    return SpecificCaps("HidP_GetSpecificButtonCaps", type, true, count, preparsed);
}

NTSTATUS WINAPI GetSpecificValueCaps(HIDP_REPORT_TYPE type, USAGE, USHORT, USAGE, PHIDP_VALUE_CAPS, PUSHORT count,
                                     PHIDP_PREPARSED_DATA preparsed)
{
    return SpecificCaps("HidP_GetSpecificValueCaps", type, false, count, preparsed);
}

template <typename Fn>
FARPROC AsFarProc(Fn fn)
{
    // Through the generic function type, which every function pointer may pass.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

// "C:\x\HID.DLL" gives true with folder "C:\x\"; "hid.dll.bak" gives false.
bool IsLibraryName(std::wstring_view fileName, std::wstring* folder)
{
    const size_t cut = fileName.find_last_of(L"\\/");
    const size_t start = cut == std::wstring_view::npos ? 0 : cut + 1;
    if (folder) *folder = std::wstring(fileName.substr(0, start));
    const std::wstring_view base = fileName.substr(start);
    return wintext::SameNoCase(base, L"hid.dll") || wintext::SameNoCase(base, L"hid");
}

FARPROC EntryPoint(LPCSTR name)
{
    // Each entry point checked against the loader's function type.
    static const std::map<std::string, FARPROC> table = {
        {"HidD_GetHidGuid", AsFarProc<PFN_HidD_GetHidGuid>(&GetHidGuid)},
        {"HidD_SetFeature", AsFarProc<PFN_HidD_SetFeature>(&SetFeature)},
        {"HidD_GetFeature", AsFarProc<PFN_HidD_GetFeature>(&GetFeature)},
        {"HidD_SetOutputReport", AsFarProc<PFN_HidD_SetOutputReport>(&SetOutputReport)},
        {"HidD_GetInputReport", AsFarProc<PFN_HidD_GetInputReport>(&GetInputReport)},
        {"HidD_FreePreparsedData", AsFarProc<PFN_HidD_FreePreparsedData>(&FreePreparsedData)},
        {"HidD_GetPreparsedData", AsFarProc<PFN_HidD_GetPreparsedData>(&GetPreparsedData)},
        {"HidD_GetAttributes", AsFarProc<PFN_HidD_GetAttributes>(&GetAttributes)},
        {"HidP_GetSpecificButtonCaps", AsFarProc<PFN_HidP_GetSpecificButtonCaps>(&GetSpecificButtonCaps)},
        {"HidP_GetSpecificValueCaps", AsFarProc<PFN_HidP_GetSpecificValueCaps>(&GetSpecificValueCaps)},
        {"HidP_GetCaps", AsFarProc<PFN_HidP_GetCaps>(&GetCaps)},
    };
    // Values below 0x10000 are ordinals, not strings, so they are refused before find would read
    // them as text.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) return nullptr;
    const auto it = table.find(name);
    // The lookup is a case-sensitive string comparison.
    return it == table.end() ? nullptr : it->second;
}

}  // namespace hidmodule
