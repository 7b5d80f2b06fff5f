// The HID class library of the Linux machine: LoadLibraryW("Hid.dll") gives a
// pseudo module whose entry points work on hidraw nodes, and the HID
// interface class lists the hidraw nodes under Windows-form paths.
//
// The capabilities come from the device's report descriptor, read by a
// parser that accepts any bytes: every length is checked before use, the
// collection and push stacks are bounded, and sizes saturate instead of
// wrapping.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linuxsetupdi.h"

namespace linuxsys::hid {

// What HidP_GetCaps reports, worked out from a report descriptor. Report
// lengths include the report-id byte, which Windows counts even for devices
// without numbered reports; a kind of report the device lacks has length 0.
struct Capabilities {
    USAGE usagePage = 0;
    USAGE usage = 0;
    USHORT inputLength = 0;
    USHORT outputLength = 0;
    USHORT featureLength = 0;
    USHORT linkCollections = 0;
    USHORT buttonCaps[3] = {};  // input, output, feature
    USHORT valueCaps[3] = {};
    USHORT dataIndices[3] = {};
    bool valid = false;  // false: the descriptor is malformed
};

Capabilities ParseReportDescriptor(const uint8_t* data, size_t size);
void FillCaps(const Capabilities& caps, HIDP_CAPS& out);

// A location-bound instance text: "7&" and eight hex digits of a hash of the
// device's sysfs path, then "&0&0000".
std::string InstanceOf(std::string_view sysfsPath);

// The interface a hidraw device is, if any (reads sysfs).
std::optional<DeviceInterface> Describe(udev_device* device);

// The hidraw nodes present now, in kernel-name order.
std::vector<DeviceInterface> Scan();

// An open hidraw node. ReadFile with an OVERLAPPED record completes at once
// when a report is waiting, else it returns ERROR_IO_PENDING and a helper
// thread finishes it into the caller's buffer, sets Internal/InternalHigh and
// signals the record's event. CancelIo ends a pending read and returns only
// once its completion has been written, so the buffer and the record are
// free again when it returns. One read may be pending at a time.
class HidFileObject : public FileObject {
public:
    HidFileObject(int fd, LinuxBackend& machine);
    ~HidFileObject() override;

    bool ReadOwn(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped, BOOL& result) override;
    // Ends the pending read, if any, with STATUS_CANCELLED.
    void Cancel();
    // Waits until no read is pending.
    void WaitIdle();
    // Waits until a read that has written its results has also signalled its event.
    void WaitFinished();

private:
    void Finish(LPOVERLAPPED overlapped, ULONG_PTR status, DWORD count);
    void Join();
    template <class OnReport>
    bool ReadWithoutWaiting(LPVOID buffer, DWORD size, LPDWORD done, BOOL& result, OnReport&& onReport);

    LinuxBackend& m_machine;
    int m_cancelFd = -1;
    std::mutex m_lock;
    std::thread m_worker;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_finishing{false};
};

// NTSTATUS values an OVERLAPPED record carries in Internal.
inline constexpr ULONG_PTR kStatusPending = 0x103;
inline constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
inline constexpr ULONG_PTR kStatusDeviceGone = 0xC000009D;

}  // namespace linuxsys::hid
