#include "linuxhid.h"
#include "udevwalk.h"

#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "textconv.h"

namespace linuxsys::hid {

namespace {

constexpr GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

// Bounds that keep a hostile descriptor from costing more than a few bytes.
constexpr size_t kMaxPushDepth = 16;
constexpr int kMaxCollectionDepth = 64;
constexpr uint64_t kMaxReportBits = uint64_t{0xFFFF} * 8;
// The ioctl size field holds 14 bits.
constexpr ULONG kMaxIoctlLength = (1u << 14) - 1;

USHORT Saturated(uint64_t value) { return static_cast<USHORT>(std::min<uint64_t>(value, 0xFFFF)); }

// An instance text keeps its '&' separators; only what would break the
// path's structure is replaced.
std::wstring InstanceField(std::string_view raw)
{
    std::wstring field;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        const bool bad = byte <= 0x20 || byte >= 0x7F || c == '#' || c == '\\' || c == '/';
        field.push_back(bad ? L'_' : static_cast<wchar_t>(byte));
    }
    return field;
}

}  // namespace

// ---- Report descriptors -----------------------------------------------------

Capabilities ParseReportDescriptor(const uint8_t* data, size_t size)
{
    Capabilities caps;
    if (!data || size == 0) return caps;

    struct Globals {
        uint32_t usagePage = 0;
        uint32_t reportSize = 0;
        uint32_t reportCount = 0;
        uint32_t reportId = 0;
    };
    Globals g;
    std::vector<Globals> pushed;
    std::map<uint32_t, uint64_t> bits[3];  // by report id; input, output, feature
    uint32_t firstUsage = 0, firstUsagePage = 0;
    bool haveUsage = false, topLevelSeen = false;
    int depth = 0;

    size_t i = 0;
    while (i < size) {
        const uint8_t prefix = data[i++];
        if (prefix == 0xFE) {  // long item: size, tag, data; nothing we read
            if (size - i < 2) return caps;
            const size_t length = data[i];
            i += 2;
            if (size - i < length) return caps;
            i += length;
            continue;
        }
        const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - i < length) return caps;
        uint32_t value = 0;
        for (size_t k = 0; k < length; ++k) value |= static_cast<uint32_t>(data[i + k]) << (8 * k);
        i += length;
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;

        if (type == 0) {  // main
            int kind = -1;
            if (tag == 0x8) kind = 0;
            if (tag == 0x9) kind = 1;
            if (tag == 0xB) kind = 2;
            if (kind >= 0) {
                const uint64_t itemBits = std::min<uint64_t>(uint64_t{g.reportSize} * g.reportCount, kMaxReportBits);
                uint64_t& total = bits[kind][g.reportId];
                total = std::min(total + itemBits, kMaxReportBits);
                if (!(value & 1) && g.reportCount > 0) {  // data, not constant padding
                    USHORT& counter = g.reportSize == 1 ? caps.buttonCaps[kind] : caps.valueCaps[kind];
                    counter = Saturated(uint64_t{counter} + 1);
                    caps.dataIndices[kind] = Saturated(uint64_t{caps.dataIndices[kind]} + g.reportCount);
                }
            } else if (tag == 0xA) {  // collection
                if (depth == 0 && !topLevelSeen) {
                    topLevelSeen = true;
                    caps.usage = static_cast<USAGE>(haveUsage ? firstUsage : 0);
                    caps.usagePage = static_cast<USAGE>(haveUsage ? firstUsagePage : g.usagePage);
                }
                if (++depth > kMaxCollectionDepth) return caps;
                caps.linkCollections = Saturated(uint64_t{caps.linkCollections} + 1);
            } else if (tag == 0xC) {  // end collection
                if (depth == 0) return caps;
                --depth;
            }
            haveUsage = false;  // locals end with every main item
        } else if (type == 1) {  // global
            switch (tag) {
            case 0x0: g.usagePage = value & 0xFFFF; break;
            case 0x7: g.reportSize = value; break;
            case 0x8:
                if (value == 0 || value > 255) return caps;
                g.reportId = value;
                break;
            case 0x9: g.reportCount = value; break;
            case 0xA:
                if (pushed.size() >= kMaxPushDepth) return caps;
                pushed.push_back(g);
                break;
            case 0xB:
                if (pushed.empty()) return caps;
                g = pushed.back();
                pushed.pop_back();
                break;
            default: break;
            }
        } else if (type == 2 && tag == 0x0 && !haveUsage) {  // the first usage names a collection
            haveUsage = true;
            firstUsage = length == 4 ? (value & 0xFFFF) : value;
            firstUsagePage = length == 4 ? (value >> 16) : g.usagePage;
        }
    }
    // A device is described by at least one whole top-level collection.
    if (depth != 0 || !topLevelSeen) return caps;

    USHORT* lengths[3] = {&caps.inputLength, &caps.outputLength, &caps.featureLength};
    for (int kind = 0; kind < 3; ++kind) {
        uint64_t largest = 0;
        for (const auto& [id, total] : bits[kind]) largest = std::max(largest, (total + 7) / 8);
        *lengths[kind] = bits[kind].empty() || largest == 0 ? 0 : Saturated(largest + 1);
    }
    caps.valid = true;
    return caps;
}

void FillCaps(const Capabilities& caps, HIDP_CAPS& out)
{
    out = HIDP_CAPS{};
    out.Usage = caps.usage;
    out.UsagePage = caps.usagePage;
    out.InputReportByteLength = caps.inputLength;
    out.OutputReportByteLength = caps.outputLength;
    out.FeatureReportByteLength = caps.featureLength;
    out.NumberLinkCollectionNodes = caps.linkCollections;
    out.NumberInputButtonCaps = caps.buttonCaps[0];
    out.NumberInputValueCaps = caps.valueCaps[0];
    out.NumberInputDataIndices = caps.dataIndices[0];
    out.NumberOutputButtonCaps = caps.buttonCaps[1];
    out.NumberOutputValueCaps = caps.valueCaps[1];
    out.NumberOutputDataIndices = caps.dataIndices[1];
    out.NumberFeatureButtonCaps = caps.buttonCaps[2];
    out.NumberFeatureValueCaps = caps.valueCaps[2];
    out.NumberFeatureDataIndices = caps.dataIndices[2];
}

// ---- Paths ------------------------------------------------------------------

std::wstring InterfacePath(uint16_t vendor, uint16_t product, int interfaceNumber, std::string_view instance)
{
    wchar_t head[64];
    std::swprintf(head, 64, L"\\\\?\\hid#vid_%04x&pid_%04x", vendor, product);
    std::wstring path = head;
    if (interfaceNumber >= 0 && interfaceNumber <= 0xFF) {
        wchar_t mi[16];
        std::swprintf(mi, 16, L"&mi_%02x", interfaceNumber);
        path += mi;
    }
    path += L"#" + InstanceField(instance) + L"#" + GuidText(sysguid::kHidInterface);
    for (wchar_t& c : path)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return path;
}

std::string InstanceOf(std::string_view sysfsPath)
{
    char text[32];
    std::snprintf(text, sizeof text, "7&%08x&0&0000", StableHash(sysfsPath));
    return text;
}

std::vector<std::wstring> HardwareIds(uint16_t vendor, uint16_t product, uint16_t version, USAGE usagePage,
                                      USAGE usage)
{
    wchar_t full[64], short_[64], up[64];
    std::swprintf(full, 64, L"HID\\VID_%04X&PID_%04X&REV_%04X", vendor, product, version);
    std::swprintf(short_, 64, L"HID\\VID_%04X&PID_%04X", vendor, product);
    std::swprintf(up, 64, L"HID_DEVICE_UP:%04X_U:%04X", usagePage, usage);
    return {full, short_, up, L"HID_DEVICE"};
}

// ---- The hidraw nodes -------------------------------------------------------

namespace {

unsigned long HexAttr(udev_device* device, const char* name, unsigned long fallback)
{
    const char* text = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    if (!text) return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 16);
    return (end == text || errno) ? fallback : value;
}

Capabilities CapsFromSysfs(const std::string& hidSysPath)
{
    std::ifstream file(hidSysPath + "/report_descriptor", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseReportDescriptor(bytes.data(), std::min<size_t>(bytes.size(), HID_MAX_DESCRIPTOR_SIZE));
}

}  // namespace

std::optional<DeviceInterface> Describe(udev_device* device)
{
    if (!device) return std::nullopt;
    udev_device* hidDevice = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    const char* hidId = hidDevice ? udev_device_get_property_value(hidDevice, "HID_ID") : nullptr;
    const char* name = udev_device_get_sysname(device);
    unsigned bus = 0, vendor = 0, product = 0;
    if (!hidId || !name || std::sscanf(hidId, "%x:%x:%x", &bus, &vendor, &product) != 3) return std::nullopt;

    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    // Windows names the interface only of a composite device.
    int interfaceNumber = -1;
    const char* count = usbDevice ? udev_device_get_sysattr_value(usbDevice, "bNumInterfaces") : nullptr;
    if (usbInterface && count && std::atoi(count) > 1)
        interfaceNumber = static_cast<int>(HexAttr(usbInterface, "bInterfaceNumber", 0) & 0xFF);
    const auto version = static_cast<uint16_t>(HexAttr(usbDevice, "bcdDevice", 0));
    const char* hidPath = udev_device_get_syspath(hidDevice);
    const Capabilities caps = CapsFromSysfs(hidPath ? hidPath : "");

    DeviceInterface iface;
    iface.interfaceClass = sysguid::kHidInterface;
    iface.setupClass = kHidClass;
    iface.path = InterfacePath(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), interfaceNumber,
                               InstanceOf(hidPath ? hidPath : name));
    iface.hardwareIds = HardwareIds(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), version,
                                    caps.usagePage, caps.usage);
    iface.description = L"HID-compliant device";
    const char* node = udev_device_get_devnode(device);
    iface.devNode = node ? node : std::string("/dev/") + name;
    iface.sysName = name;
    const char* sysPath = udev_device_get_syspath(device);
    iface.sysPath = sysPath ? sysPath : "";
    return iface;
}

std::vector<DeviceInterface> Scan()
{
    using Found = std::optional<std::pair<std::string, DeviceInterface>>;
    return ScanSubsystem("hidraw", [&](udev_device* device) -> Found {
        std::optional<DeviceInterface> iface = Describe(device);
        if (!iface) return std::nullopt;
        std::string name = iface->sysName;
        return std::make_pair(std::move(name), std::move(*iface));
    });
}

// ---- Entry points -----------------------------------------------------------

namespace {

struct Preparsed {
    Capabilities caps;
};

// Preparsed data handed out and not yet freed; anything else is refused
// rather than read.
std::mutex g_preparsedLock;
std::set<const void*> g_preparsed;

bool Live(const void* p)
{
    std::lock_guard<std::mutex> guard(g_preparsedLock);
    return g_preparsed.count(p) != 0;
}

// The descriptor behind a HANDLE of the Linux machine in use, or null with
// the last error set.
std::shared_ptr<FileObject> FileOf(HANDLE h)
{
    auto* machine = dynamic_cast<LinuxBackend*>(&sys::Current());
    auto file = machine ? machine->Handles().GetAs<FileObject>(h) : nullptr;
    if (!file) sys::SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

BOOLEAN Done(bool ok)
{
    if (ok) sys::SetLastError(ERROR_SUCCESS);
    return ok ? TRUE : FALSE;
}

BOOLEAN Failed(DWORD error)
{
    sys::SetLastError(error);
    return FALSE;
}

// The report ioctls all take the buffer with the report id in byte 0.
BOOLEAN ReportIoctl(HANDLE h, PVOID buffer, ULONG length, unsigned long (*request)(ULONG))
{
    const auto file = FileOf(h);
    if (!file) return FALSE;
    if (!buffer || length == 0 || length > kMaxIoctlLength) return Failed(ERROR_INVALID_PARAMETER);
    if (::ioctl(file->Fd(), request(length), buffer) < 0) return Failed(ErrorFromErrno(errno));
    return Done(true);
}

void WINAPI GetHidGuid(LPGUID guid)
{
    if (guid) *guid = sysguid::kHidInterface;
}

BOOLEAN WINAPI SetFeature(HANDLE h, PVOID buffer, ULONG length)
{
    return ReportIoctl(h, buffer, length, [](ULONG n) -> unsigned long { return HIDIOCSFEATURE(n); });
}

BOOLEAN WINAPI GetFeature(HANDLE h, PVOID buffer, ULONG length)
{
    return ReportIoctl(h, buffer, length, [](ULONG n) -> unsigned long { return HIDIOCGFEATURE(n); });
}

BOOLEAN WINAPI GetInputReport(HANDLE h, PVOID buffer, ULONG length)
{
    return ReportIoctl(h, buffer, length, [](ULONG n) -> unsigned long { return HIDIOCGINPUT(n); });
}

BOOLEAN WINAPI SetOutputReport(HANDLE h, PVOID buffer, ULONG length)
{
    const auto file = FileOf(h);
    if (!file) return FALSE;
    if (!buffer || length == 0) return Failed(ERROR_INVALID_PARAMETER);
    const ssize_t written = ::write(file->Fd(), buffer, length);
    if (written < 0) return Failed(ErrorFromErrno(errno));
    return written == static_cast<ssize_t>(length) ? Done(true) : Failed(ERROR_IO_DEVICE);
}

BOOLEAN WINAPI GetAttributes(HANDLE h, PHIDD_ATTRIBUTES attributes)
{
    const auto file = FileOf(h);
    if (!file) return FALSE;
    if (!attributes) return Failed(ERROR_INVALID_PARAMETER);
    hidraw_devinfo info{};
    if (::ioctl(file->Fd(), HIDIOCGRAWINFO, &info) < 0) return Failed(ErrorFromErrno(errno));
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = static_cast<USHORT>(info.vendor);
    attributes->ProductID = static_cast<USHORT>(info.product);
    attributes->VersionNumber = 0;
    // The release number lives with the USB device, some levels up in sysfs.
    struct stat st {};
    char resolved[PATH_MAX];
    if (::fstat(file->Fd(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const std::string link =
            "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        if (::realpath(link.c_str(), resolved)) {
            std::string folder = resolved;
            for (int up = 0; up < 8 && folder.size() > 5; ++up) {
                std::ifstream bcd(folder + "/bcdDevice");
                unsigned version = 0;
                if (bcd >> std::hex >> version) {
                    attributes->VersionNumber = static_cast<USHORT>(version);
                    break;
                }
                folder.erase(folder.find_last_of('/'));
            }
        }
    }
    return Done(true);
}

BOOLEAN WINAPI GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* preparsed)
{
    const auto file = FileOf(h);
    if (!file) return FALSE;
    if (!preparsed) return Failed(ERROR_INVALID_PARAMETER);
    int size = 0;
    if (::ioctl(file->Fd(), HIDIOCGRDESCSIZE, &size) < 0) return Failed(ErrorFromErrno(errno));
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<uint32_t>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(file->Fd(), HIDIOCGRDESC, &descriptor) < 0) return Failed(ErrorFromErrno(errno));
    auto data = std::make_unique<Preparsed>();
    data->caps = ParseReportDescriptor(descriptor.value, descriptor.size);
    if (!data->caps.valid) return Failed(linuxsys::kErrorInvalidData);
    std::lock_guard<std::mutex> guard(g_preparsedLock);
    g_preparsed.insert(data.get());
    *preparsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(data.release());
    return Done(true);
}

BOOLEAN WINAPI FreePreparsedData(PHIDP_PREPARSED_DATA preparsed)
{
    std::unique_ptr<Preparsed> owned;
    {
        std::lock_guard<std::mutex> guard(g_preparsedLock);
        if (!g_preparsed.erase(preparsed)) return Failed(ERROR_INVALID_PARAMETER);
        owned.reset(reinterpret_cast<Preparsed*>(preparsed));
    }
    return Done(true);
}

NTSTATUS WINAPI GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS capabilities)
{
    if (!capabilities || !Live(preparsed)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    FillCaps(reinterpret_cast<const Preparsed*>(preparsed)->caps, *capabilities);
    return HIDP_STATUS_SUCCESS;
}

template <typename Fn>
FARPROC AsFarProc(Fn fn)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

// Only the address matters: it is what LoadLibraryW hands out.
const char g_moduleTag = 0;

}  // namespace

HMODULE Module() { return reinterpret_cast<HMODULE>(const_cast<char*>(&g_moduleTag)); }

FARPROC EntryPoint(const char* name)
{
    static const std::map<std::string, FARPROC> table = {
        {"HidD_GetHidGuid", AsFarProc<PFN_HidD_GetHidGuid>(&GetHidGuid)},
        {"HidD_SetFeature", AsFarProc<PFN_HidD_SetFeature>(&SetFeature)},
        {"HidD_GetFeature", AsFarProc<PFN_HidD_GetFeature>(&GetFeature)},
        {"HidD_SetOutputReport", AsFarProc<PFN_HidD_SetOutputReport>(&SetOutputReport)},
        {"HidD_GetInputReport", AsFarProc<PFN_HidD_GetInputReport>(&GetInputReport)},
        {"HidD_FreePreparsedData", AsFarProc<PFN_HidD_FreePreparsedData>(&FreePreparsedData)},
        {"HidD_GetPreparsedData", AsFarProc<PFN_HidD_GetPreparsedData>(&GetPreparsedData)},
        {"HidD_GetAttributes", AsFarProc<PFN_HidD_GetAttributes>(&GetAttributes)},
        {"HidP_GetCaps", AsFarProc<PFN_HidP_GetCaps>(&GetCaps)},
    };
    if (!name) return nullptr;
    const auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// ---- Reads --------------------------------------------------------------------

namespace {

constexpr DWORD kErrorBusy = 170;

std::atomic_ref<ULONG_PTR> StatusOf(LPOVERLAPPED overlapped) { return std::atomic_ref<ULONG_PTR>(overlapped->Internal); }

}  // namespace

HidFileObject::HidFileObject(int fd, LinuxBackend& machine)
    : FileObject(fd), m_machine(machine), m_cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

HidFileObject::~HidFileObject()
{
    Cancel();
    if (m_cancelFd >= 0) ::close(m_cancelFd);
}

void HidFileObject::Join()
{
    if (m_worker.joinable()) m_worker.join();
}

// Results, then the event, then "idle". Whoever sees the results before the
// event is set waits out m_finishing (GetOverlappedResult, a new ReadFile),
// so a completed read always has its event signalled, and whoever wakes on
// the event finds the record complete and may start the next read at once.
void HidFileObject::Finish(LPOVERLAPPED overlapped, ULONG_PTR status, DWORD count)
{
    m_finishing.store(true);
    overlapped->InternalHigh = count;
    const HANDLE event = overlapped->hEvent;
    StatusOf(overlapped).store(status, std::memory_order_release);
    if (event) m_machine.SetEvent(event);
    m_pending.store(false);
    m_finishing.store(false);
    m_finishing.notify_all();
    m_pending.notify_all();
}

void HidFileObject::WaitFinished()
{
    while (m_finishing.load()) m_finishing.wait(true);
}

// False when no report is waiting yet. Otherwise the call is over: a report
// (handed to `onReport` first, then result TRUE) or a failure with its error set.
template <class OnReport>
bool HidFileObject::ReadWithoutWaiting(LPVOID buffer, DWORD size, LPDWORD done, BOOL& result, OnReport&& onReport)
{
    const ssize_t n = ::read(Fd(), buffer, size);
    if (n >= 0) {
        onReport(static_cast<DWORD>(n));
        if (done) *done = static_cast<DWORD>(n);
        m_machine.SetLastError(ERROR_SUCCESS);
        result = TRUE;
        return true;
    }
    if (errno != EAGAIN && errno != EINTR) {
        m_machine.SetLastError(ErrorFromErrno(errno));
        return true;
    }
    return false;
}

bool HidFileObject::ReadOwn(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped, BOOL& result)
{
    result = FALSE;
    if (done) *done = 0;
    if (!overlapped) {
        // A plain read waits for the next report.
        for (;;) {
            if (ReadWithoutWaiting(buffer, size, done, result, [](DWORD) {})) return true;
            pollfd wait{Fd(), POLLIN, 0};
            ::poll(&wait, 1, -1);
        }
    }

    std::lock_guard<std::mutex> guard(m_lock);
    WaitFinished();
    if (m_pending.load()) {
        m_machine.SetLastError(kErrorBusy);
        return true;
    }
    Join();
    if (overlapped->hEvent) m_machine.ResetEvent(overlapped->hEvent);
    overlapped->InternalHigh = 0;
    const auto completeAtOnce = [&](DWORD got) {
        m_pending.store(true);
        Finish(overlapped, 0, got);
    };
    if (ReadWithoutWaiting(buffer, size, done, result, completeAtOnce)) return true;

    StatusOf(overlapped).store(kStatusPending, std::memory_order_release);
    m_pending.store(true);
    try {
        m_worker = std::thread([this, buffer, size, overlapped] {
            pollfd fds[2] = {{Fd(), POLLIN, 0}, {m_cancelFd, POLLIN, 0}};
            for (;;) {
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    Finish(overlapped, kStatusDeviceGone, 0);
                    return;
                }
                if (fds[1].revents & POLLIN) {
                    Finish(overlapped, kStatusCancelled, 0);
                    return;
                }
                if (fds[0].revents & POLLIN) {
                    const ssize_t got = ::read(Fd(), buffer, size);
                    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    Finish(overlapped, got < 0 ? kStatusDeviceGone : 0, got < 0 ? 0 : static_cast<DWORD>(got));
                    return;
                }
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    Finish(overlapped, kStatusDeviceGone, 0);
                    return;
                }
            }
        });
    } catch (const std::system_error&) {
        m_pending.store(false);
        StatusOf(overlapped).store(0);
        m_machine.SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    m_machine.SetLastError(ERROR_IO_PENDING);
    return true;
}

void HidFileObject::Cancel()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_worker.joinable()) return;
    const uint64_t one = 1;
    if (m_pending.load() && ::write(m_cancelFd, &one, sizeof one) < 0) {
        // Without the wake-up the worker still ends with the next report.
    }
    m_worker.join();
    uint64_t drained = 0;
    if (::read(m_cancelFd, &drained, sizeof drained) < 0) {
        // Nothing was signalled: the read had finished on its own.
    }
}

void HidFileObject::WaitIdle()
{
    while (m_pending.load()) m_pending.wait(true);
}

}  // namespace linuxsys::hid

namespace linuxsys {

HMODULE LinuxBackend::LoadLibraryW(LPCWSTR lpLibFileName)
{
    // Only the HID class library exists here, by its plain name.
    const std::wstring_view name = lpLibFileName ? lpLibFileName : L"";
    if (SamePath(name, L"hid.dll") || SamePath(name, L"hid")) {
        SetLastError(ERROR_SUCCESS);
        return hid::Module();
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC LinuxBackend::GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule != hid::Module()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Entry points asked for by ordinal (a small integer) are not kept.
    const FARPROC proc =
        reinterpret_cast<uintptr_t>(lpProcName) > 0xFFFF ? hid::EntryPoint(lpProcName) : nullptr;
    SetLastError(proc ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
    return proc;
}

BOOL LinuxBackend::CancelIo(HANDLE hFile)
{
    const auto file = Handles().GetAs<FileObject>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Other handles do their I/O synchronously: nothing is ever pending.
    if (const auto device = std::dynamic_pointer_cast<hid::HidFileObject>(file)) device->Cancel();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LinuxBackend::GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                       BOOL bWait)
{
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = 0;
    const auto file = Handles().GetAs<FileObject>(hFile);
    if (!file || !lpOverlapped) {
        SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::atomic_ref<ULONG_PTR> status(lpOverlapped->Internal);
    if (status.load(std::memory_order_acquire) == hid::kStatusPending) {
        if (!bWait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (const auto device = std::dynamic_pointer_cast<hid::HidFileObject>(file)) device->WaitIdle();
    }
    // A read whose results are out may not have signalled its event yet.
    if (bWait)
        if (const auto device = std::dynamic_pointer_cast<hid::HidFileObject>(file)) device->WaitFinished();
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    switch (status.load(std::memory_order_acquire)) {
    case 0: SetLastError(ERROR_SUCCESS); return TRUE;
    case hid::kStatusCancelled: SetLastError(ERROR_OPERATION_ABORTED); return FALSE;
    case hid::kStatusDeviceGone: SetLastError(ERROR_DEVICE_NOT_CONNECTED); return FALSE;
    case hid::kStatusPending: SetLastError(ERROR_IO_INCOMPLETE); return FALSE;
    default: SetLastError(ERROR_GEN_FAILURE); return FALSE;
    }
}

BOOL LinuxBackend::FreeLibrary(HMODULE hLibModule)
{
    if (hLibModule != hid::Module()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace linuxsys
