// The HID class library (hid.dll) for the machines that have none of their
// own: which names load it, the table of entry points, the preparsed-data
// handles and the HIDP_STATUS answers, and every argument check of the
// entry points. A machine supplies only the transport to its devices, by
// being a hidmodule::Transport; the entry points answer for the machine
// installed as the sys backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windefs.h"

namespace hidmodule {

enum class ReportKind { Input, Output, Feature };

inline constexpr NTSTATUS kStatusUsageNotFound = static_cast<NTSTATUS>(0xC0110004L);
inline constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0110020L);

// One call into the library, as it was answered.
struct Call {
    explicit Call(const char* name, HANDLE device = nullptr, const void* data = nullptr)
        : function(name), handle(device), preparsed(data)
    {
    }
    const char* function;
    HANDLE handle;                    // the device, for calls that take one
    const void* preparsed;            // for calls on preparsed data
    bool report = false;              // a report call: `length` and `input` are set
    ULONG length = 0;
    std::vector<uint8_t> input;       // the report buffer as it was handed in, as much as wanted
    uint64_t result = 0;              // the BOOLEAN or NTSTATUS returned
    DWORD lastError = 0;
};

class Transport {
public:
    virtual ~Transport();
    // ERROR_SUCCESS when `h` is an open HID device of this machine, else the
    // error the call fails with.
    virtual DWORD HidCheck(HANDLE h) = 0;
    // A whole report, its id in byte 0 (`length` > 0): sent, or read into it.
    virtual DWORD HidReport(HANDLE h, ReportKind kind, bool set, uint8_t* report, ULONG length) = 0;
    // VendorID, ProductID and VersionNumber.
    virtual DWORD HidAttributes(HANDLE h, HIDD_ATTRIBUTES& attributes) = 0;
    virtual DWORD HidCaps(HANDLE h, HIDP_CAPS& caps) = 0;
    // How many bytes of a report buffer a call's note should carry: the
    // library reads no more of a caller's buffer than that before the call.
    virtual size_t HidInputWanted();
    // Every call, once answered: for a log or a trace.
    virtual void HidCalled(const Call& call);
};

// Whether LoadLibraryW's name names the library: its last component is
// "hid.dll" or "hid", in any case. `folder` gets the part before it,
// separator included ("" for a plain name).
bool IsLibraryName(std::wstring_view fileName, std::wstring* folder = nullptr);

// The entry point of that name, or null; entry points are not exported by
// ordinal (a value below 0x10000), so those give null too.
FARPROC EntryPoint(LPCSTR name);

}  // namespace hidmodule
