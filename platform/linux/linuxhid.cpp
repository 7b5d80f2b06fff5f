/*
 * Reads HID report descriptors into Windows-style capability counts, turns the hidraw nodes udev
 * finds into named device interfaces, and backs the HID library's report, attribute and capability
 * calls with write() and hidraw ioctls on a handle's descriptor. HidFileObject adds overlapped
 * reads: a read with no report waiting starts one worker thread that polls the device and a cancel
 * eventfd, and Finish publishes count, status and event in a fixed order that GetOverlappedResult
 * relies on. Cancel wakes and joins that worker under the object's lock. LoadLibraryW,
 * GetProcAddress and FreeLibrary deal in a single fixed module handle that stands for the HID
 * class library.
 */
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
#include <system_error>

#include "textconv.h"

namespace linuxsys::hid {

namespace {

// Bounds that keep a hostile descriptor from costing more than a few bytes.
constexpr size_t kMaxPushDepth = 16;
// Opening a collection deeper than this ends the parse early, so the result is never marked valid.
constexpr int kMaxCollectionDepth = 64;
// 0xFFFF bytes expressed in bits; both each item's size and each report's running total are
// clamped to it, so the byte lengths below stay within a USHORT after the extra byte is added and
// saturated.
constexpr uint64_t kMaxReportBits = uint64_t{0xFFFF} * 8;
// Counters stop at 0xFFFF instead of wrapping; 70000 becomes 65535.
USHORT Saturated(uint64_t value) { return static_cast<USHORT>(std::min<uint64_t>(value, 0xFFFF)); }

}  // namespace

// ---- Report descriptors -----------------------------------------------------

Capabilities ParseReportDescriptor(const uint8_t* data, size_t size)
{
    // Only a parse that reaches the end sets valid; every early return hands back caps with valid
    // as the struct leaves it.
    Capabilities caps;
    if (!data || size == 0) return caps;

    // The global items this parser uses; they outlive main items and are saved and restored whole
    // by Push and Pop.
    struct Globals {
        uint32_t usagePage = 0;
        uint32_t reportSize = 0;
        uint32_t reportCount = 0;
        uint32_t reportId = 0;
    };
    Globals g;
    std::vector<Globals> pushed;
    // A descriptor without Report ID items adds everything under id 0.
    std::map<uint32_t, uint64_t> bits[3];  // by report id; input, output, feature
    // The first Usage since the last main item; it names the first top-level collection.
    uint32_t firstUsage = 0, firstUsagePage = 0;
    bool haveUsage = false, topLevelSeen = false;
    int depth = 0;

    size_t i = 0;
    while (i < size) {
        const uint8_t prefix = data[i++];
        // A long item is the prefix, a data length byte, a tag byte, then that many data bytes;
        // the two header bytes are skipped together and the data is ignored.
        if (prefix == 0xFE) {  // long item: size, tag, data; nothing we read
            if (size - i < 2) return caps;
            const size_t length = data[i];
            i += 2;
            if (size - i < length) return caps;
            i += length;
            continue;
        }
        // Short items keep their data size in the low two bits, where 3 means four bytes; prefix
        // 0x75 gives size 1, type 1 (global) and tag 7 (Report Size).
        const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - i < length) return caps;
        uint32_t value = 0;
        // Item data is little-endian and taken unsigned, with no sign extension.
        for (size_t k = 0; k < length; ++k) value |= static_cast<uint32_t>(data[i + k]) << (8 * k);
        i += length;
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;

        if (type == 0) {  // main
            int kind = -1;
            // Tags 8, 9 and B are Input, Output and Feature; kind indexes bits, buttonCaps,
            // valueCaps and dataIndices in that order.
            if (tag == 0x8) kind = 0;
            if (tag == 0x9) kind = 1;
            if (tag == 0xB) kind = 2;
            if (kind >= 0) {
                // Report Size 8 with Report Count 3 adds 24 bits to the current report id's total
                // for this kind.
                const uint64_t itemBits = std::min<uint64_t>(uint64_t{g.reportSize} * g.reportCount, kMaxReportBits);
                uint64_t& total = bits[kind][g.reportId];
                total = std::min(total + itemBits, kMaxReportBits);
                // Bit 0 of the item data marks a constant field, counted in the length but not in
                // the caps; a 1-bit field counts as a button cap and a wider one as a value cap,
                // and data indices grow by the report count, so size 1 count 8 gives one button
                // cap and eight indices.
                if (!(value & 1) && g.reportCount > 0) {  // data, not constant padding
                    USHORT& counter = g.reportSize == 1 ? caps.buttonCaps[kind] : caps.valueCaps[kind];
                    counter = Saturated(uint64_t{counter} + 1);
                    caps.dataIndices[kind] = Saturated(uint64_t{caps.dataIndices[kind]} + g.reportCount);
                }
            } else if (tag == 0xA) {  // collection
                // Only the first top-level collection sets usage and page: from a preceding Usage
                // if there was one, otherwise usage 0 and the current global usage page.
                if (depth == 0 && !topLevelSeen) {
                    topLevelSeen = true;
                    caps.usage = static_cast<USAGE>(haveUsage ? firstUsage : 0);
                    caps.usagePage = static_cast<USAGE>(haveUsage ? firstUsagePage : g.usagePage);
                }
                if (++depth > kMaxCollectionDepth) return caps;
                caps.linkCollections = Saturated(uint64_t{caps.linkCollections} + 1);
            } else if (tag == 0xC) {  // end collection
                // An End Collection with none open makes the descriptor unusable.
                if (depth == 0) return caps;
                --depth;
            }
            // Every main item, collections included, ends the locals, so a later Usage can name
            // the next collection.
            haveUsage = false;  // locals end with every main item
        } else if (type == 1) {  // global
            switch (tag) {
            case 0x0: g.usagePage = value & 0xFFFF; break;
            case 0x7: g.reportSize = value; break;
            case 0x8:
                // Report ids must be 1 to 255; anything else stops the parse.
                if (value == 0 || value > 255) return caps;
                g.reportId = value;
                break;
            case 0x9: g.reportCount = value; break;
            case 0xA:
                // At most 16 saved states; a deeper Push stops the parse, as does a Pop on an
                // empty stack.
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
            // A four-byte usage carries its own page in the high half: 0x000C0001 gives usage 1 on
            // page 0x000C.
            haveUsage = true;
            firstUsage = length == 4 ? (value & 0xFFFF) : value;
            firstUsagePage = length == 4 ? (value >> 16) : g.usagePage;
        }
    }
    // A device is described by at least one whole top-level collection.
    if (depth != 0 || !topLevelSeen) return caps;

    USHORT* lengths[3] = {&caps.inputLength, &caps.outputLength, &caps.featureLength};
    // Each length is the largest report of that kind, in bytes rounded up, plus one byte, added
    // whether or not ids are used: 504 bits gives 63 bytes and a length of 64; a kind with no bits
    // gets 0.
    for (int kind = 0; kind < 3; ++kind) {
        uint64_t largest = 0;
        for (const auto& [id, total] : bits[kind]) largest = std::max(largest, (total + 7) / 8);
        *lengths[kind] = bits[kind].empty() || largest == 0 ? 0 : Saturated(largest + 1);
    }
    caps.valid = true;
    return caps;
}

// Every HIDP_CAPS field not copied here is left zero; index 0, 1 and 2 are input, output and
// feature.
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

std::string InstanceOf(std::string_view sysfsPath)
{
    // The 32-byte buffer holds the 17 characters of this pattern (eight hex digits of the path's
    // hash) and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "7&%08x&0&0000", usbnames::StableHash(sysfsPath));
    return text;
}

// ---- The hidraw nodes -------------------------------------------------------

namespace {

// Parses a sysfs attribute as hexadecimal, so "0a" gives 10; a missing attribute, text with no
// digits or an out-of-range value gives the fallback.
unsigned long HexAttr(udev_device* device, const char* name, unsigned long fallback)
{
    const char* text = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    if (!text) return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 16);
    return (end == text || errno) ? fallback : value;
}

std::string Attr(udev_device* device, const char* name)
{
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? value : "";
}

// A missing or unreadable file gives an empty vector and so a result not marked valid; longer
// contents are cut to the kernel's descriptor limit before parsing.
Capabilities CapsFromSysfs(const std::string& hidSysPath)
{
    std::ifstream file(hidSysPath + "/report_descriptor", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseReportDescriptor(bytes.data(), std::min<size_t>(bytes.size(), HID_MAX_DESCRIPTOR_SIZE));
}

}  // namespace

// Nothing is described for a node without a hid parent whose HID_ID holds three hex fields
// bus:vendor:product.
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
    // The interface number stays -1 unless the USB device reports more than one interface.
    const char* count = usbDevice ? udev_device_get_sysattr_value(usbDevice, "bNumInterfaces") : nullptr;
    if (usbInterface && count && std::atoi(count) > 1)
        interfaceNumber = static_cast<int>(HexAttr(usbInterface, "bInterfaceNumber", 0) & 0xFF);
    // The release number is 0 when there is no USB parent or no readable bcdDevice.
    const auto version = static_cast<uint16_t>(HexAttr(usbDevice, "bcdDevice", 0));
    const char* hidPath = udev_device_get_syspath(hidDevice);
    const Capabilities caps = CapsFromSysfs(hidPath ? hidPath : "");

    usbnames::HidIdentity identity;
    identity.vendor = static_cast<uint16_t>(vendor);
    identity.product = static_cast<uint16_t>(product);
    identity.version = version;
    identity.interfaceNumber = interfaceNumber;
    identity.usagePage = caps.usagePage;
    identity.usage = caps.usage;
    DeviceInterface iface;
    // Below a USB device the collection is named after that device's id, as
    // the table gives it; elsewhere (uhid, Bluetooth) after its own place.
    const char* usbPath = usbDevice ? udev_device_get_devpath(usbDevice) : nullptr;
    // With a USB parent the instance comes from that device's model, interface number and own
    // instance; otherwise from a hash of the hid sysfs path, or of the node name.
    if (usbPath) {
        iface.usb = UsbDeviceAt(usbPath, Attr(usbDevice, "idVendor"), Attr(usbDevice, "idProduct"),
                                Attr(usbDevice, "serial"));
        identity.instance = usbnames::HidInstance(iface.usb.model, interfaceNumber, OwnInstance(iface.usb));
    } else {
        identity.instance = InstanceOf(hidPath ? hidPath : name);
    }
    iface.hid = identity;
    // Only the setupdi::Interface part of iface is assigned here; the usb and hid members set
    // above stay.
    static_cast<setupdi::Interface&>(iface) = usbnames::HidInterface(identity);
    const char* node = udev_device_get_devnode(device);
    // A node udev gives no devnode for is assumed at /dev/<sysname>.
    iface.devNode = node ? node : std::string("/dev/") + name;
    iface.sysName = name;
    const char* sysPath = udev_device_get_syspath(device);
    iface.sysPath = sysPath ? sysPath : "";
    return iface;
}

// Results are keyed by the hidraw sysname; nodes that Describe rejects are left out.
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

// ---- The library's transport ------------------------------------------------

namespace {

// The ioctl size field holds 14 bits.
constexpr ULONG kMaxIoctlLength = (1u << 14) - 1;

// The release number lives with the USB device, some levels up in sysfs.
USHORT ReleaseNumber(int fd)
{
    struct stat st {};
    char resolved[PATH_MAX];
    // Only a character device has a /sys/dev/char link to follow; anything else gives 0.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    const std::string link =
        "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (!::realpath(link.c_str(), resolved)) return 0;
    std::string folder = resolved;
    // Climbs at most eight levels from the node's sysfs folder, stopping early once the path is
    // five characters or fewer (such as "/sys"), and takes the first bcdDevice that parses as hex.
    for (int up = 0; up < 8 && folder.size() > 5; ++up) {
        std::ifstream bcd(folder + "/bcdDevice");
        unsigned version = 0;
        if (bcd >> std::hex >> version) return static_cast<USHORT>(version);
        folder.erase(folder.find_last_of('/'));
    }
    return 0;
}

// The name goes into error messages; nullptr marks the two pairs with no call here, setting an
// input report and getting an output report.
const char* ReportCallName(hidmodule::ReportKind kind, bool set)
{
    switch (kind) {
    case hidmodule::ReportKind::Feature: return set ? "HIDIOCSFEATURE" : "HIDIOCGFEATURE";
    case hidmodule::ReportKind::Input: return set ? nullptr : "HIDIOCGINPUT";
    case hidmodule::ReportKind::Output: return set ? "write" : nullptr;
    }
    return nullptr;
}

}  // namespace

}  // namespace linuxsys::hid

namespace linuxsys {

// Any FileObject passes, so HID calls on a plain file reach its descriptor and fail there with the
// kernel's error.
std::shared_ptr<FileObject> LinuxBackend::HidFile(HANDLE h, DWORD& error)
{
    auto file = Handles().GetAs<FileObject>(h);
    error = file ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    return file;
}

DWORD LinuxBackend::HidCheck(HANDLE h)
{
    DWORD error = ERROR_SUCCESS;
    HidFile(h, error);
    return error;
}

// Output reports go out with write(), and a short write is ERROR_IO_DEVICE; input and feature
// reports use ioctls whose request number encodes the length.
DWORD LinuxBackend::HidReport(HANDLE h, hidmodule::ReportKind kind, bool set, uint8_t* report, ULONG length)
{
    DWORD error = ERROR_SUCCESS;
    const auto file = HidFile(h, error);
    if (!file) return error;
    const char* call = hid::ReportCallName(kind, set);
    if (!call) return ERROR_INVALID_FUNCTION;
    if (kind == hidmodule::ReportKind::Output) {
        const ssize_t written = ::write(file->Fd(), report, length);
        if (written < 0) return ErrorFromErrno(call, file->Path(), errno);
        return written == static_cast<ssize_t>(length) ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_IO_DEVICE);
    }
    // The length field of the request is 14 bits, so at most 16383 bytes.
    if (length > hid::kMaxIoctlLength) return ERROR_INVALID_PARAMETER;
    unsigned long request = 0;
    if (kind == hidmodule::ReportKind::Input) request = HIDIOCGINPUT(length);
    else request = set ? HIDIOCSFEATURE(length) : HIDIOCGFEATURE(length);
    if (::ioctl(file->Fd(), request, report) < 0) return ErrorFromErrno(call, file->Path(), errno);
    return ERROR_SUCCESS;
}

DWORD LinuxBackend::HidAttributes(HANDLE h, HIDD_ATTRIBUTES& attributes)
{
    DWORD error = ERROR_SUCCESS;
    const auto file = HidFile(h, error);
    if (!file) return error;
    hidraw_devinfo info{};
    if (::ioctl(file->Fd(), HIDIOCGRAWINFO, &info) < 0) return ErrorFromErrno("HIDIOCGRAWINFO", file->Path(), errno);
    attributes.VendorID = static_cast<USHORT>(info.vendor);
    attributes.ProductID = static_cast<USHORT>(info.product);
    attributes.VersionNumber = hid::ReleaseNumber(file->Fd());
    return ERROR_SUCCESS;
}

DWORD LinuxBackend::HidCaps(HANDLE h, HIDP_CAPS& caps)
{
    DWORD error = ERROR_SUCCESS;
    const auto file = HidFile(h, error);
    if (!file) return error;
    int size = 0;
    if (::ioctl(file->Fd(), HIDIOCGRDESCSIZE, &size) < 0)
        return ErrorFromErrno("HIDIOCGRDESCSIZE", file->Path(), errno);
    hidraw_report_descriptor descriptor{};
    // The size is clamped into the descriptor structure's fixed buffer before the second ioctl
    // fills it.
    descriptor.size = static_cast<uint32_t>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(file->Fd(), HIDIOCGRDESC, &descriptor) < 0) return ErrorFromErrno("HIDIOCGRDESC", file->Path(), errno);
    const hid::Capabilities parsed = hid::ParseReportDescriptor(descriptor.value, descriptor.size);
    // A descriptor the parser rejects fails the call with invalid data rather than returning
    // partial counts.
    if (!parsed.valid) {
        Trace("HIDIOCGRDESC " + file->Path() + ": the report descriptor cannot be read");
        return setupdi::kErrorInvalidData;
    }
    hid::FillCaps(parsed, caps);
    return ERROR_SUCCESS;
}

// The trace shows the start of each report.
constexpr size_t kTracedReportBytes = 16;

// The count of report bytes kept for the trace, or 0 when exchanges are not traced.
size_t LinuxBackend::HidInputWanted() { return TraceExchanges() ? kTracedReportBytes : 0; }

// Builds one trace line: node path, function, length and the kept bytes in hex, with "..." when
// the report was longer, then the outcome.
void LinuxBackend::HidCalled(const hidmodule::Call& call)
{
    if (!TraceExchanges() || !call.handle) return;
    DWORD unused = 0;
    const auto file = HidFile(call.handle, unused);
    std::string line = std::string("hidraw ") + (file ? file->Path() : std::string("?")) + " " + call.function;
    if (call.report) {
        // " %02x" writes three characters and the terminator.
        char bytes[8];
        line += " " + std::to_string(call.length) + " bytes:";
        for (const uint8_t byte : call.input) {
            std::snprintf(bytes, sizeof bytes, " %02x", byte);
            line += bytes;
        }
        if (call.length > call.input.size()) line += " ...";
    }
    line += call.lastError == ERROR_SUCCESS ? ": done" : ": error " + std::to_string(call.lastError);
    Trace(line);
}

}  // namespace linuxsys

namespace linuxsys::hid {

// ---- Reads --------------------------------------------------------------------

namespace {

// Set when an overlapped read starts while this handle's previous one is still pending.
constexpr DWORD kErrorBusy = 170;

// Internal is written by the worker and read by GetOverlappedResult on another thread, so it is
// always accessed atomically.
std::atomic_ref<ULONG_PTR> StatusOf(LPOVERLAPPED overlapped) { return std::atomic_ref<ULONG_PTR>(overlapped->Internal); }

}  // namespace

// The eventfd is non-blocking so Cancel's drain never waits; if it could not be made, m_cancelFd
// is -1 and the destructor skips closing it.
HidFileObject::HidFileObject(int fd, LinuxBackend& machine)
    : FileObject(fd), m_machine(machine), m_cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

// Cancel wakes and joins any worker before the descriptors go away, since the worker polls both.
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
    // m_pending is cleared only after the event is set, so WaitIdle returning means the event is
    // already signalled.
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
    // A count of 0 is still a completed report; EAGAIN or EINTR mean nothing is waiting yet, and
    // other errors end the call with result FALSE.
    const ssize_t n = ::read(Fd(), buffer, size);
    if (n >= 0) {
        onReport(static_cast<DWORD>(n));
        if (done) *done = static_cast<DWORD>(n);
        m_machine.SetLastError(ERROR_SUCCESS);
        result = TRUE;
        return true;
    }
    if (errno != EAGAIN && errno != EINTR) {
        m_machine.SetLastError(ErrorFromErrno("read", Path(), errno));
        return true;
    }
    return false;
}

// Always returns true, so ReadFile's own read path never runs for these handles.
bool HidFileObject::ReadOwn(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped, BOOL& result)
{
    result = FALSE;
    if (done) *done = 0;
    if (!overlapped) {
        // A plain read waits for the next report.
        for (;;) {
            // The poll result is not checked; whatever woke it, the read is simply tried again.
            if (ReadWithoutWaiting(buffer, size, done, result, [](DWORD) {})) return true;
            pollfd wait{Fd(), POLLIN, 0};
            ::poll(&wait, 1, -1);
        }
    }

    // Serialises with Cancel and with other reads on the handle; the worker's Finish takes no
    // lock, so Cancel can join it while holding this.
    std::lock_guard<std::mutex> guard(m_lock);
    WaitFinished();
    if (m_pending.load()) {
        m_machine.SetLastError(kErrorBusy);
        return true;
    }
    // The previous worker has finished by now and is joined, because assigning a new thread to a
    // joinable std::thread terminates the program.
    Join();
    // The event is reset so that it signals only this read's completion.
    if (overlapped->hEvent) m_machine.ResetEvent(overlapped->hEvent);
    overlapped->InternalHigh = 0;
    // Marks the read pending first, so an immediate report goes through Finish like a late one,
    // leaving the event set and m_pending cleared.
    const auto completeAtOnce = [&](DWORD got) {
        m_pending.store(true);
        Finish(overlapped, 0, got);
    };
    if (ReadWithoutWaiting(buffer, size, done, result, completeAtOnce)) return true;

    // The status is pending before the worker starts, so GetOverlappedResult sees pending and
    // never a stale value.
    StatusOf(overlapped).store(kStatusPending, std::memory_order_release);
    m_pending.store(true);
    try {
        // The worker writes the caller's buffer and OVERLAPPED until Finish, so both must stay
        // alive until the read completes or is cancelled.
        m_worker = std::thread([this, buffer, size, overlapped] {
            pollfd fds[2] = {{Fd(), POLLIN, 0}, {m_cancelFd, POLLIN, 0}};
            for (;;) {
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    Finish(overlapped, kStatusDeviceGone, 0);
                    return;
                }
                // The cancel eventfd is checked before the device, so a cancel wins even when a
                // report is also ready.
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
                // An error or hang-up without readable data means the device has left.
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    Finish(overlapped, kStatusDeviceGone, 0);
                    return;
                }
            }
        });
    } catch (const std::system_error&) {
        // If the thread cannot start, the pending state is undone and the call fails with no read
        // outstanding.
        m_pending.store(false);
        StatusOf(overlapped).store(0);
        m_machine.SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    // result stays FALSE, which with ERROR_IO_PENDING tells the caller to wait on the event or on
    // GetOverlappedResult.
    m_machine.SetLastError(ERROR_IO_PENDING);
    return true;
}

void HidFileObject::Cancel()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_worker.joinable()) return;
    const uint64_t one = 1;
    // The wake-up is written only while a read is pending; a finished worker just needs joining.
    if (m_pending.load() && ::write(m_cancelFd, &one, sizeof one) < 0) {
        // Without the wake-up the worker still ends with the next report.
    }
    // Returns once the worker has called Finish with the cancelled status or with a report that
    // arrived first.
    m_worker.join();
    // Draining the counter keeps a leftover wake-up from ending the next read at once.
    uint64_t drained = 0;
    if (::read(m_cancelFd, &drained, sizeof drained) < 0) {
        // Nothing was signalled: the read had finished on its own.
    }
}

// Waits until Finish has cleared m_pending, which happens after the event is set.
void HidFileObject::WaitIdle()
{
    while (m_pending.load()) m_pending.wait(true);
}

}  // namespace linuxsys::hid

namespace linuxsys {

namespace {

// Only the address matters: it is what LoadLibraryW hands out.
const char g_moduleTag = 0;

// The address of g_moduleTag is the one handle LoadLibraryW gives out and GetProcAddress and
// FreeLibrary accept.
HMODULE HidModule() { return reinterpret_cast<HMODULE>(const_cast<char*>(&g_moduleTag)); }

}  // namespace

HMODULE LinuxBackend::LoadLibraryW(LPCWSTR lpLibFileName)
{
    // Only the HID class library exists here, by its plain name.
    std::wstring folder;
    // A library name that carries a folder is refused, even if the file part matches.
    if (lpLibFileName && hidmodule::IsLibraryName(lpLibFileName, &folder) && folder.empty()) {
        SetLastError(ERROR_SUCCESS);
        return HidModule();
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC LinuxBackend::GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule != HidModule()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Unknown entry point names give ERROR_PROC_NOT_FOUND.
    const FARPROC proc = hidmodule::EntryPoint(lpProcName);
    SetLastError(proc ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
    return proc;
}

// Succeeds for any file handle; only a HID handle can have a read to cancel.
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

// Reads the result from the OVERLAPPED's Internal and InternalHigh fields, which ReadFile,
// WriteFile and Finish fill.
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
    // A pending read with bWait false reports ERROR_IO_INCOMPLETE without waiting.
    if (status.load(std::memory_order_acquire) == hid::kStatusPending) {
        if (!bWait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // A non-HID handle has nothing to wait for; a pending status there falls through to
        // ERROR_IO_INCOMPLETE below.
        if (const auto device = std::dynamic_pointer_cast<hid::HidFileObject>(file)) device->WaitIdle();
    }
    // A read whose results are out may not have signalled its event yet.
    if (bWait)
        if (const auto device = std::dynamic_pointer_cast<hid::HidFileObject>(file)) device->WaitFinished();
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    // 0 is success, the cancel and device-gone statuses map to their Windows errors, and any other
    // value is a general failure.
    switch (status.load(std::memory_order_acquire)) {
    case 0: SetLastError(ERROR_SUCCESS); return TRUE;
    case hid::kStatusCancelled: SetLastError(ERROR_OPERATION_ABORTED); return FALSE;
    case hid::kStatusDeviceGone: SetLastError(ERROR_DEVICE_NOT_CONNECTED); return FALSE;
    case hid::kStatusPending: SetLastError(ERROR_IO_INCOMPLETE); return FALSE;
    default: SetLastError(ERROR_GEN_FAILURE); return FALSE;
    }
}

// There is nothing to release; the HID module handle is accepted any number of times.
BOOL LinuxBackend::FreeLibrary(HMODULE hLibModule)
{
    if (hLibModule != HidModule()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace linuxsys
