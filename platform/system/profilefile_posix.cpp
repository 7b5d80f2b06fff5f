/*
 * Opens a setting file on a POSIX host without blocking and sorts it into Missing, Refused or
 * Readable from what fstat reports. A readable file's identity is its device, inode, size and
 * nanosecond modify and change times. Its descriptor stays in m_handle for ReadAll, which calls
 * ReadSome until it returns no bytes; the destructor closes it.
 */
#include "profilefile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "textconv.h"

namespace sysprofile {

namespace {

std::string KindOf(const struct stat& st)
{
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISFIFO(st.st_mode)) return "it is a named pipe, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
    return "it is not a regular file";
}

unsigned long long Nanoseconds(const timespec& t)
{
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec);
}

// Two seconds: the coarsest clock of a file system in use (FAT).
constexpr unsigned long long kSettledNs = 2000000000ull;

}  // namespace

// Opening never blocks (a named pipe without a writer, a terminal, a tape):
// the file is looked at before it is read, and only a regular one is read.
HostFile::HostFile(LPCWSTR fileName)
{
    const std::string path = textconv::ToHost(fileName);
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // ENOENT or ENOTDIR leaves the member defaults, Missing with ERROR_FILE_NOT_FOUND; any
        // other failure, such as EACCES, is Refused with the system's message.
        if (e != ENOENT && e != ENOTDIR) {
            m_state = FileState::Refused;
            m_error = ERROR_ACCESS_DENIED;
            m_reason = std::string("it cannot be opened: ") + std::strerror(e);
        }
        return;
    }
    struct stat st {};
    // Refused until the checks pass, so the two failing branches only set the reason and fall
    // through to close the descriptor.
    m_state = FileState::Refused;
    m_error = ERROR_ACCESS_DENIED;
    if (::fstat(fd, &st) != 0) {
        m_reason = std::string("it cannot be examined: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        m_reason = KindOf(st);
    } else {
        m_state = FileState::Readable;
        m_error = 0;
        m_reason.clear();
        m_identity = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                      static_cast<unsigned long long>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The file counts as settled once the clock is at least two seconds past its modify time:
        // modified at 10.5 s and read at 12.4 s, it is not settled and its parse is not kept.
        m_settled = Nanoseconds(now) >= m_identity.modified + kSettledNs;
        m_handle = fd;
        return;
    }
    ::close(fd);
}

HostFile::~HostFile()
{
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

bool HostFile::ReadSome(char* into, size_t size, size_t& got)
{
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(m_handle), into, size);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return true;
        }
        const int e = errno;
        // A read cut short by a signal is retried; any other error refuses the file.
        if (e == EINTR) continue;
        m_state = FileState::Refused;
        m_error = ERROR_ACCESS_DENIED;
        m_reason = std::string("it cannot be read: ") + std::strerror(e);
        return false;
    }
}

}  // namespace sysprofile
