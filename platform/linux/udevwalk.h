// The walk over one udev subsystem that the interface scans share: each
// present device once, then the found interfaces in kernel-name order (sdb
// before sdaa, hidraw2 before hidraw10), as the kernel numbered them.
#pragma once

#include <libudev.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linuxsetupdi.h"

namespace linuxsys {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

inline bool KernelNameBefore(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// `describe` gets each device of `subsystem` and returns its interface with
// the kernel name to order it by, or nothing to leave it out. Devices found
// as parents belong to the device handed in; they are not unreferenced.
template <typename Describe>
std::vector<DeviceInterface> ScanSubsystem(const char* subsystem, Describe&& describe)
{
    UdevPtr<udev> context(udev_new());
    if (!context) return {};
    UdevPtr<udev_enumerate> walk(udev_enumerate_new(context.get()));
    if (!walk || udev_enumerate_add_match_subsystem(walk.get(), subsystem) < 0 ||
        udev_enumerate_scan_devices(walk.get()) < 0)
        return {};

    std::vector<std::pair<std::string, DeviceInterface>> found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(walk.get()))
    {
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        std::optional<std::pair<std::string, DeviceInterface>> one = describe(device.get());
        if (one) found.push_back(std::move(*one));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return KernelNameBefore(a.first, b.first); });
    std::vector<DeviceInterface> result;
    result.reserve(found.size());
    for (auto& f : found) result.push_back(std::move(f.second));
    return result;
}

}  // namespace linuxsys
