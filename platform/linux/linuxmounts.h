// The mount table and the holders of a disk, for FSCTL_DISMOUNT_VOLUME.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "windefs.h"

namespace linuxsys::mounts {

// Device numbers of the mounted file systems listed in a mountinfo text.
std::vector<dev_t> MountedDevices(std::string_view mountinfo);

// FSCTL_DISMOUNT_VOLUME on an open descriptor: this machine never unmounts;
// it answers whether the drive could be taken now, that is whether nothing
// of it is mounted or held. ERROR_SUCCESS or the refusal.
DWORD DismountCheck(int fd, const std::string& path);

}  // namespace linuxsys::mounts
