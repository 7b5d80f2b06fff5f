// The profile reader's access to a setting file on the host, one file per
// system (profilefile_posix.cpp, profilefile_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "windefs.h"

namespace sysprofile {

// What a look at a setting file found: read, missing, or refused (see
// sysprofile::Inspect).
enum class FileState { Readable, Missing, Refused };

// What tells one version of a file from another without reading it: a read
// is reused only while all of these stay the same (and the file had settled).
struct FileIdentity {
    unsigned long long volume = 0, index = 0, size = 0, modified = 0, changed = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Opens a setting file without blocking and looks at it; a regular file
// stays open for ReadAll.
class HostFile {
public:
    explicit HostFile(LPCWSTR fileName);
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Missing (ERROR_FILE_NOT_FOUND), Refused with a reason (a folder, a
    // pipe, a device, no access: ERROR_ACCESS_DENIED) or Readable.
    FileState State() const { return m_state; }
    const std::string& Reason() const { return m_reason; }
    DWORD Error() const { return m_error; }
    const FileIdentity& Identity() const { return m_identity; }
    // Whether the file was last written well before it was opened. A file
    // system's clock may advance only every few milliseconds (or seconds):
    // a read of a file written within that tick may be followed by a
    // rewrite that leaves every time and size unchanged, so only a settled
    // file's read may stand for later ones.
    bool Settled() const { return m_settled; }

    // The whole file, stopping once more than `limit` bytes came; false,
    // with the state Refused, when reading failed.
    bool ReadAll(std::string& data, size_t limit);

private:
    // Up to `size` bytes at the current place; `got` 0 at the end. False,
    // with the state Refused, when reading failed.
    bool ReadSome(char* into, size_t size, size_t& got);

    FileState m_state = FileState::Missing;
    std::string m_reason = "not found";
    DWORD m_error = ERROR_FILE_NOT_FOUND;
    FileIdentity m_identity;
    bool m_settled = false;
    std::intptr_t m_handle = -1;  // a descriptor, or a HANDLE on Windows (-1 for none on both)
};

}  // namespace sysprofile
