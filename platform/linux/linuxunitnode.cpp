// One unit only (--device): the node is checked once against sysfs, and the
// machine then shows only the interfaces behind that node.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "linuxbackend.h"
#include "linuxdevicetable.h"
#include "linuxsetupdi.h"
#include "textconv.h"

namespace linuxsys {

namespace {

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string ParentName(const std::string& path)
{
    const size_t end = path.find_last_of('/');
    if (end == std::string::npos || end == 0) return std::string();
    const size_t start = path.find_last_of('/', end - 1);
    return path.substr(start + 1, end - start - 1);
}

// Whether the interface is reached through `node`.
bool IsUnitOfNode(const DeviceInterface& iface, const std::string& node)
{
    return !node.empty() && (iface.devNode == node || iface.passThroughNode == node);
}

}  // namespace

bool ResolveUnitNode(const std::string& node, const std::string& sysRoot, std::string& canonical, std::string& why)
{
    const std::string real = RealPath(node);
    struct stat st {};
    if (real.empty() || ::stat(real.c_str(), &st) != 0) {
        why = std::string("cannot be used: ") + std::strerror(errno);
        return false;
    }
    const bool isChar = S_ISCHR(st.st_mode);
    if (!isChar && !S_ISBLK(st.st_mode)) {
        why = "is no device node";
        return false;
    }
    const std::string hint = " (give the unit's SCSI generic node /dev/sgN or its whole-disk node /dev/sdX)";
    const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    const std::string device = RealPath(sysRoot + (isChar ? "/dev/char/" : "/dev/block/") + number);
    // A generic node sits in its SCSI device's scsi_generic folder, a whole
    // disk in its block folder; a partition has neither.
    const std::string scsi = device.empty() ? std::string() : RealPath(device + "/device");
    if (scsi.empty() || ParentName(device) != (isChar ? "scsi_generic" : "block")) {
        why = "names no storage unit" + hint;
        return false;
    }
    if (!UnderUsb(scsi)) {
        why = "is not a USB storage unit";
        return false;
    }
    canonical = real;
    return true;
}


bool LinuxBackend::RestrictToUnit(const std::wstring& node, std::wstring& why)
{
    const std::string path = textconv::ToHost(node);
    std::string canonical, reason;
    if (ResolveUnitNode(path, "/sys", canonical, reason)) {
        ShowOnly(canonical);
        return true;
    }
    // A node that is not there (yet) is no camera yet, not a mistake: a
    // camera still to be plugged in is waited for as any camera is.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        std::lock_guard<std::mutex> guard(m_tableLock);
        m_onlyNode.clear();
        m_pendingNode = path;
        return true;
    }
    why = textconv::FromHost(reason);
    return false;
}

void LinuxBackend::ShowOnly(const std::string& canonicalNode)
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    m_onlyNode = canonicalNode;
    m_pendingNode.clear();
}

bool LinuxBackend::Shows(const DeviceInterface& iface)
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    if (!m_pendingNode.empty()) {
        // Until the node is there and a USB storage unit's, nothing is shown.
        std::string canonical, why;
        if (!ResolveUnitNode(m_pendingNode, "/sys", canonical, why)) return false;
        m_onlyNode = canonical;
        m_pendingNode.clear();
    }
    return m_onlyNode.empty() || IsUnitOfNode(iface, m_onlyNode);
}

std::vector<DeviceInterface> LinuxBackend::Present(DeviceTable& table)
{
    std::vector<DeviceInterface> present = table.Interfaces();
    std::erase_if(present, [&](const DeviceInterface& iface) { return !Shows(iface); });
    return present;
}

std::wstring LinuxBackend::UnitName(const std::wstring& interfacePath)
{
    DeviceTable& table = Table();
    table.Pump();
    const std::optional<DeviceInterface> iface = table.Find(interfacePath);
    if (!iface || !Shows(*iface)) return interfacePath;
    // The generic node is the one a user grants access to; the block node is
    // the name the rest of the system shows.
    std::string name = iface->passThroughNode.empty() ? iface->devNode : iface->passThroughNode;
    if (!iface->passThroughNode.empty() && !iface->devNode.empty()) name += " (" + iface->devNode + ")";
    return name.empty() ? interfacePath : textconv::FromHost(name);
}

}  // namespace linuxsys
