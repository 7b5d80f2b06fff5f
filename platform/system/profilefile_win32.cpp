#include "profilefile.h"

#include <algorithm>
#include <cstdio>

#include <io.h>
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
    if (::_wstat64(fileName, &st) != 0) return;
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        m_state = FileState::Refused;
        m_error = ERROR_ACCESS_DENIED;
        m_reason = (st.st_mode & _S_IFMT) == _S_IFDIR ? "it is a folder" : "it is a device, not a regular file";
        return;
    }
    std::FILE* f = ::_wfopen(fileName, L"rb");
    if (!f) return;
    // The write time counts in 100 ns, where the run-time's stat has seconds.
    BY_HANDLE_FILE_INFORMATION info {};
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
    if (h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info))
        m_identity = {info.dwVolumeSerialNumber, Join(info.nFileIndexHigh, info.nFileIndexLow),
                      Join(info.nFileSizeHigh, info.nFileSizeLow),
                      Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                      Join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime)};
    else
        m_identity = {0, 0, static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtime),
                      static_cast<unsigned long long>(st.st_ctime)};
    m_state = FileState::Readable;
    m_error = 0;
    m_reason.clear();
    m_handle = reinterpret_cast<std::intptr_t>(f);
}

HostFile::~HostFile()
{
    if (m_handle != -1) std::fclose(reinterpret_cast<std::FILE*>(m_handle));
}

bool HostFile::ReadAll(std::string& data, size_t limit)
{
    data.clear();
    if (m_handle == -1) return false;
    std::FILE* f = reinterpret_cast<std::FILE*>(m_handle);
    // The size seen when it was opened, and a byte more to notice that it grew.
    data.resize(static_cast<size_t>(std::min<unsigned long long>(m_identity.size, limit)) + 1);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > limit) break;
            data.resize(std::min(have * 2, limit + 1));
        }
        const size_t got = std::fread(data.data() + have, 1, data.size() - have, f);
        have += got;
        if (got == 0 || have < data.size()) {
            if (!std::ferror(f)) break;
            m_state = FileState::Refused;
            m_error = ERROR_ACCESS_DENIED;
            m_reason = "it cannot be read";
            data.clear();
            return false;
        }
    }
    data.resize(have);
    return true;
}

}  // namespace sysprofile
