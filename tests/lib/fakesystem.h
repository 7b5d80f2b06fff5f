// A small stand-in for the operating system: just the device-installation,
// module-loading, profile and notification calls the library core makes.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys.h"

namespace fake {

// Compares the whole identifier byte by byte.
inline bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// One device interface of a class, as the system would list it.
struct Interface {
    // The device path reported in the detail record, which the tests also use to name results.
    std::wstring path;
    // Raw bytes of the hardware-id property; nullopt: the property is missing.
    std::optional<std::vector<BYTE>> hardwareId;
    bool failEnum = false;          // this position fails with another error than "no more items"
    bool failDetail = false;        // the detail call with a buffer fails
    std::optional<DWORD> detailSize;  // overrides the size the system reports
};

// A terminated list of texts, with the final empty text, as raw bytes.
inline std::vector<BYTE> MultiSz(const std::vector<std::wstring>& texts, bool terminated = true)
{
    std::wstring all;
    for (const auto& t : texts) {
        all += t;
        all.push_back(L'\0');
    }
    if (terminated)
        all.push_back(L'\0');
    else
        all.pop_back();
    // Copies the string's characters as bytes, but not the string's own terminator.
    const BYTE* p = reinterpret_cast<const BYTE*>(all.data());
    return std::vector<BYTE>(p, p + all.size() * sizeof(wchar_t));
}

// One class the system knows: its identifier, its interfaces in position order, whether a list can
// be opened for it, and whether every position fails.
struct InterfaceClass {
    GUID guid;
    std::vector<Interface> interfaces;
    bool listable = true;
    bool alwaysFail = false;  // every position fails with another error
};

// Logs the arguments that tests check and answers from classes; its list handles are small
// numbers, not pointers.
class System : public sys::Backend {
public:
    // --- device installation
    std::vector<InterfaceClass> classes;
    int openLists = 0;
    int destroyedLists = 0;
    std::vector<DWORD> classDevsFlags;
    std::vector<DWORD> interfaceDataSizes;
    std::vector<DWORD> detailSizes;   // cbSize of the detail record given
    std::vector<DWORD> devInfoSizes;  // cbSize of the device record given

    // Opens a list for the first listable class with this identifier. The handle is the 1-based
    // count of lists opened so far, so the third open gives 3. Otherwise it fails with
    // INVALID_HANDLE_VALUE.
    HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR, HWND, DWORD flags) override
    {
        classDevsFlags.push_back(flags);
        for (size_t i = 0; i < classes.size(); ++i) {
            if (SameGuid(classes[i].guid, *classGuid) && classes[i].listable) {
                ++openLists;
                lists_.push_back(i);
                return reinterpret_cast<HDEVINFO>(lists_.size());
            }
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    // Counts closes without checking the handle, so openLists only balances if each list is
    // destroyed once.
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) override
    {
        --openLists;
        ++destroyedLists;
        return TRUE;
    }

    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA data) override
    {
        // Logs cbSize before any failure, so tests see it for every call.
        interfaceDataSizes.push_back(data->cbSize);
        InterfaceClass& c = ClassOf(list);
        if (c.alwaysFail) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        // A position past the end reports ERROR_NO_MORE_ITEMS, the normal end of a class;
        // alwaysFail and failEnum report a different error.
        if (index >= c.interfaces.size()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        if (c.interfaces[index].failEnum) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        // Keeps the position in Reserved, so the detail call can find the interface again.
        data->Reserved = index;
        return TRUE;
    }

    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                          PSP_DEVINFO_DATA devInfo) override
    {
        // needed is the fixed part up to DevicePath plus the path and its terminator; detailSize
        // replaces it, for example with 0 or 2.
        const Interface& itf = ClassOf(list).interfaces[data->Reserved];
        DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (itf.path.size() + 1) * sizeof(wchar_t));
        if (itf.detailSize) needed = *itf.detailSize;
        // The size query without a buffer always fails with ERROR_INSUFFICIENT_BUFFER after giving
        // the needed size.
        if (detail == nullptr) {
            if (required) *required = needed;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        detailSizes.push_back(detail->cbSize);
        if (devInfo) devInfoSizes.push_back(devInfo->cbSize);
        // A buffer smaller than needed fails with a general error, not an insufficient-buffer
        // error.
        if (itf.failDetail || size < needed) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        std::memcpy(detail->DevicePath, itf.path.c_str(), (itf.path.size() + 1) * sizeof(wchar_t));
        // Carries the position in DevInst, so the property call finds the same interface.
        if (devInfo) devInfo->DevInst = static_cast<DWORD>(data->Reserved);
        return TRUE;
    }

    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO list, PSP_DEVINFO_DATA devInfo, DWORD property, PDWORD,
                                           PBYTE buffer, DWORD size, PDWORD required) override
    {
        const Interface& itf = ClassOf(list).interfaces[devInfo->DevInst];
        // Only the hardware id is answered; any other property, or a missing one, fails with this
        // fake's own error code.
        if (property != SPDRP_HARDWAREID || !itf.hardwareId) {
            SetLastError(ERROR_INVALID_DATA_FAKE);
            return FALSE;
        }
        const std::vector<BYTE>& bytes = *itf.hardwareId;
        // An empty property needs 0 bytes, yet a null buffer still fails here.
        if (buffer == nullptr || size < bytes.size()) {
            if (required) *required = static_cast<DWORD>(bytes.size());
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(buffer, bytes.data(), bytes.size());
        return TRUE;
    }

    // --- modules
    std::mutex moduleMutex;
    std::vector<std::wstring> loadableNames;  // LoadLibraryW succeeds for these
    std::vector<std::string> exportedNames;   // GetProcAddress answers these
    std::map<std::string, FARPROC> exports;
    std::vector<std::wstring> loadAttempts;
    int procLookups = 0;
    int freedModules = 0;
    std::wstring moduleFileName = L"C:\\Program Files\\Tavrel\\tavrel.exe";
    std::vector<std::wstring> boxTexts;
    std::vector<std::wstring> boxCaptions;
    std::vector<UINT> boxTypes;

    // Every loadable name returns the same handle, kModule, so tests cannot tell the loaded
    // modules apart.
    HMODULE LoadLibraryW(LPCWSTR name) override
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        loadAttempts.push_back(name);
        for (const auto& n : loadableNames) {
            if (n == name) return kModule;
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }

    FARPROC GetProcAddress(HMODULE module, LPCSTR name) override
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        ++procLookups;
        // Only kModule resolves names, through exports; exportedNames is not consulted here.
        if (module != kModule) return nullptr;
        auto it = exports.find(name);
        return it == exports.end() ? nullptr : it->second;
    }

    BOOL FreeLibrary(HMODULE module) override
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        // Counts frees of kModule only, and reports success for any handle.
        if (module == kModule) ++freedModules;
        return TRUE;
    }

    DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) override
    {
        // Copies at most size - 1 characters and adds a terminator; for example, size 10 gives 9
        // characters and returns 9. An empty name or zero size returns 0.
        if (moduleFileName.empty() || size == 0) return 0;
        size_t n = std::min<size_t>(moduleFileName.size(), size - 1);
        std::memcpy(buffer, moduleFileName.c_str(), n * sizeof(wchar_t));
        buffer[n] = L'\0';
        return static_cast<DWORD>(n);
    }

    // Records each box and answers IDOK without showing anything.
    int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) override
    {
        std::lock_guard<std::mutex> lock(moduleMutex);
        boxTexts.push_back(text);
        boxCaptions.push_back(caption);
        boxTypes.push_back(type);
        return IDOK;
    }

    // --- profile
    std::map<std::wstring, std::wstring> profile;  // "file|section|key" -> value
    std::vector<std::wstring> profileFilesRead;

    // Looks up "file|section|key"; a missing key falls back to def, or to empty if def is null.
    // The value is then cut to size - 1 characters, and the count written is returned.
    DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR out, DWORD size,
                                   LPCWSTR file) override
    {
        profileFilesRead.push_back(file);
        auto it = profile.find(std::wstring(file) + L"|" + section + L"|" + key);
        std::wstring value = it == profile.end() ? std::wstring(def ? def : L"") : it->second;
        // A zero size returns before anything is written.
        if (size == 0) return 0;
        size_t n = std::min<size_t>(value.size(), size - 1);
        std::memcpy(out, value.c_str(), n * sizeof(wchar_t));
        out[n] = L'\0';
        return static_cast<DWORD>(n);
    }

    // --- notification
    std::vector<DEV_BROADCAST_DEVICEINTERFACE_W> registeredFilters;
    std::vector<HANDLE> registeredRecipients;
    std::vector<DWORD> registeredFlags;
    int unregistered = 0;
    bool unregisterFails = false;

    // Copies sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) bytes from the filter, so callers must pass
    // at least that many; it always hands back kNotify.
    HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) override
    {
        DEV_BROADCAST_DEVICEINTERFACE_W f;
        std::memcpy(&f, filter, sizeof(f));
        registeredFilters.push_back(f);
        registeredRecipients.push_back(recipient);
        registeredFlags.push_back(flags);
        return kNotify;
    }

    BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) override
    {
        // Fails for any other handle or when unregisterFails is set; only successful calls are
        // counted.
        if (handle != kNotify || unregisterFails) return FALSE;
        ++unregistered;
        return TRUE;
    }

    // Fixed non-null handle values, compared by identity only.
    static inline const HMODULE kModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x4D00));
    static inline const HDEVNOTIFY kNotify = reinterpret_cast<HDEVNOTIFY>(static_cast<uintptr_t>(0x4E00));
    // The error reported for a missing or unanswered property.
    static constexpr DWORD ERROR_INVALID_DATA_FAKE = 13;

private:
    // Handles start at 1, so one is subtracted before indexing lists_, which maps each opened list
    // to its class.
    InterfaceClass& ClassOf(HDEVINFO list) { return classes[lists_[reinterpret_cast<uintptr_t>(list) - 1]]; }
    // Never shrinks on destroy, so handle numbers are never reused.
    std::vector<size_t> lists_;
};

// Installs a backend for the scope and puts the previous one back.
class Installed {
public:
    // Install returns the previous backend, which is kept so the destructor can restore it.
    explicit Installed(sys::Backend& backend) : previous_(sys::Install(&backend)) {}
    ~Installed() { sys::Install(previous_); }
    // A copy would restore the previous backend a second time.
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    sys::Backend* previous_;
};

}  // namespace fake
