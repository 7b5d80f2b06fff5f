// Whether a disk can be taken for raw access: nothing of it mounted, no
// holder (device mapper, software RAID) on it or its partitions.
#include "linuxmounts.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "linuxbackend.h"

namespace linuxsys::mounts {

std::vector<dev_t> MountedDevices(std::string_view mountinfo)
{
    std::vector<dev_t> devices;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers)) continue;
        const size_t colon = numbers.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == numbers.size() || numbers.size() > 24) continue;
        const std::string major = numbers.substr(0, colon), minor = numbers.substr(colon + 1);
        const auto digits = [](const std::string& s) {
            return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(major) || !digits(minor)) continue;
        devices.push_back(makedev(std::stoul(major), std::stoul(minor)));
    }
    return devices;
}

namespace {

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string DevText(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

// The sysfs folder of a block device.
std::string SysfsOf(dev_t device)
{
    char resolved[PATH_MAX];
    const std::string link = "/sys/dev/block/" + DevText(device);
    return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A holder (device mapper, software RAID) keeps a disk in use like a mount.
bool HasHolders(const std::string& sysfs)
{
    DIR* dir = ::opendir((sysfs + "/holders").c_str());
    if (!dir) return false;
    bool held = false;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') held = true;
    ::closedir(dir);
    return held;
}

// The disk's own folder and those of its partitions (subfolders with a
// "partition" file).
std::vector<std::string> DiskAndPartitions(const std::string& disk)
{
    std::vector<std::string> folders{disk};
    if (DIR* dir = ::opendir(disk.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string sub = disk + "/" + entry->d_name;
            struct stat st {};
            if (::stat((sub + "/partition").c_str(), &st) == 0) folders.push_back(sub);
        }
        ::closedir(dir);
    }
    return folders;
}

}  // namespace

DWORD DismountCheck(int fd, const std::string& path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrorFromErrno("fstat", path, errno);
    if (S_ISREG(st.st_mode)) return ERROR_SUCCESS;  // a disk image holds no mounted volume here
    if (!S_ISBLK(st.st_mode)) return ERROR_INVALID_FUNCTION;
    const std::string disk = SysfsOf(st.st_rdev);
    for (const dev_t mounted : MountedDevices(ReadSmallFile("/proc/self/mountinfo"))) {
        if (mounted == st.st_rdev) return ERROR_ACCESS_DENIED;
        if (major(mounted) == 0 || disk.empty()) continue;
        // A partition's sysfs folder lies inside its disk's.
        const std::string part = SysfsOf(mounted);
        if (!part.empty() && part.size() > disk.size() && part.compare(0, disk.size(), disk) == 0 &&
            part[disk.size()] == '/')
            return ERROR_ACCESS_DENIED;
    }
    if (!disk.empty())
        for (const std::string& folder : DiskAndPartitions(disk))
            if (HasHolders(folder)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}


}  // namespace linuxsys::mounts
