/*
 * Does the same look at a setting file on Windows. The run-time's stat turns away anything that is
 * not a regular file before it is opened, and the open FILE stream is kept in m_handle for
 * ReadAll. The identity comes from the handle's volume serial, file index, size and 100 ns write
 * and creation times, or from stat in whole seconds when that query fails.
 */
#include "profilefile.h"

#include <cstdio>

#include <io.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

namespace sysprofile {

namespace {

unsigned long long Join(DWORD high, DWORD low)
{
    return (static_cast<unsigned long long>(high) << 32) | low;
}

}  // namespace

HostFile::HostFile(LPCWSTR fileName)
{
    struct _stat64 st {};
    // A failed stat leaves the member defaults, Missing with ERROR_FILE_NOT_FOUND.
    if (::_wstat64(fileName, &st) != 0) return;
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        m_state = FileState::Refused;
        m_error = ERROR_ACCESS_DENIED;
        m_reason = (st.st_mode & _S_IFMT) == _S_IFDIR ? "it is a folder" : "it is a device, not a regular file";
        return;
    }
    std::FILE* f = ::_wfopen(fileName, L"rb");
    // A file that stat saw but that cannot be opened is also left Missing.
    if (!f) return;
    // The write time counts in 100 ns, where the run-time's stat has seconds.
    BY_HANDLE_FILE_INFORMATION info {};
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
    if (h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info)) {
        m_identity = {info.dwVolumeSerialNumber, Join(info.nFileIndexHigh, info.nFileIndexLow),
                      Join(info.nFileSizeHigh, info.nFileSizeLow),
                      Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                      Join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime)};
        FILETIME now {};
        ::GetSystemTimeAsFileTime(&now);
        // Two seconds in 100 ns: FAT keeps write times to two seconds.
        m_settled = Join(now.dwHighDateTime, now.dwLowDateTime) >= m_identity.modified + 20000000ull;
    } else {
        // This identity has no volume or index, and its times are in seconds, so the settled
        // margin below is 2 rather than 20000000.
        m_identity = {0, 0, static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtime),
                      static_cast<unsigned long long>(st.st_ctime)};
        m_settled = static_cast<unsigned long long>(::_time64(nullptr)) >= m_identity.modified + 2;
    }
    m_state = FileState::Readable;
    m_error = 0;
    m_reason.clear();
    m_handle = reinterpret_cast<std::intptr_t>(f);
}

HostFile::~HostFile()
{
    if (m_handle != -1) std::fclose(reinterpret_cast<std::FILE*>(m_handle));
}

bool HostFile::ReadSome(char* into, size_t size, size_t& got)
{
    std::FILE* f = reinterpret_cast<std::FILE*>(m_handle);
    got = std::fread(into, 1, size, f);
    // A short count is an error only when ferror says so; otherwise it is the end of the file.
    if (got == size || !std::ferror(f)) return true;
    m_state = FileState::Refused;
    m_error = ERROR_ACCESS_DENIED;
    m_reason = "it cannot be read";
    return false;
}

}  // namespace sysprofile
