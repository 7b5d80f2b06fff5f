// Plain files and whole disks (\\.\PhysicalDriveN) for CreateFileW,
// ReadFile, WriteFile and SetFilePointer. I/O is synchronous; an OVERLAPPED
// record only supplies the offset.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "linuxbackend.h"
#include "textconv.h"
#include "wintext.h"

namespace linuxsys {

namespace {

bool Skipped(const std::string& name)
{
    for (const char* prefix : {"loop", "ram", "zram", "dm-", "sr", "fd", "md", "nbd"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

off_t OffsetOf(const OVERLAPPED* o)
{
    return static_cast<off_t>((static_cast<uint64_t>(o->OffsetHigh) << 32) | o->Offset);
}

constexpr std::wstring_view kDrive = L"\\\\.\\PhysicalDrive";

// The unit of direct I/O: the device's logical block size, or for a disk
// image the file system's block size, a multiple of what it needs.
size_t DirectBlockOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        int size = 0;
        if (::ioctl(fd, BLKSSZGET, &size) == 0 && size >= 512 && (size & (size - 1)) == 0)
            return static_cast<size_t>(size);
        return 4096;
    }
    const size_t size = st.st_blksize > 0 ? static_cast<size_t>(st.st_blksize) : 4096;
    return (size & (size - 1)) == 0 && size >= 512 ? size : 4096;
}

// Bounce buffers hold at most this much of one transfer.
constexpr size_t kDirectSpan = size_t{1} << 20;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Bounce = std::unique_ptr<unsigned char, FreeDeleter>;

// One pass's worth of whole blocks and its aligned buffer; no buffer (errno
// ENOMEM) when none can be had.
struct BouncePass {
    size_t span;
    Bounce buffer;
};

BouncePass NewBouncePass(size_t block)
{
    const size_t span = std::max<size_t>(kDirectSpan / block, 1) * block;
    void* raw = nullptr;
    if (::posix_memalign(&raw, std::max<size_t>(block, 4096), span) != 0) {
        errno = ENOMEM;
        return {span, nullptr};
    }
    return {span, Bounce(static_cast<unsigned char*>(raw))};
}

ssize_t PreadRetry(int fd, void* buffer, size_t size, off_t offset)
{
    ssize_t n;
    do n = ::pread(fd, buffer, size, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t PwriteRetry(int fd, const void* buffer, size_t size, off_t offset)
{
    ssize_t n;
    do n = ::pwrite(fd, buffer, size, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

// Reads through an aligned bounce buffer in whole blocks, so any offset,
// length and buffer work on a descriptor opened with O_DIRECT. A short read
// is the end of the disk. False with errno set on an error; done counts the
// caller's bytes either way.
bool DirectRead(int fd, size_t block, unsigned char* out, size_t size, off_t offset, size_t& done)
{
    done = 0;
    if (size == 0) return true;
    const BouncePass pass = NewBouncePass(block);
    if (!pass.buffer) return false;
    const size_t span = pass.span;
    while (done < size) {
        const off_t at = offset + static_cast<off_t>(done);
        const size_t head = static_cast<size_t>(at % static_cast<off_t>(block));
        const size_t take = std::min(size - done, span - head);
        const size_t whole = (head + take + block - 1) / block * block;
        const ssize_t n = PreadRetry(fd, pass.buffer.get(), whole, at - static_cast<off_t>(head));
        if (n < 0) return false;
        const size_t got = static_cast<size_t>(n) > head ? std::min(take, static_cast<size_t>(n) - head) : 0;
        std::memcpy(out + done, pass.buffer.get() + head, got);
        done += got;
        if (got < take) break;
    }
    return true;
}

// Writes in whole blocks; a block the caller covers only in part is read
// first so its other bytes stay. A write that stops short ends with ENOSPC.
bool DirectWrite(int fd, size_t block, const unsigned char* in, size_t size, off_t offset, size_t& done)
{
    done = 0;
    if (size == 0) return true;
    const BouncePass pass = NewBouncePass(block);
    if (!pass.buffer) return false;
    const size_t span = pass.span;
    unsigned char* b = pass.buffer.get();
    while (done < size) {
        const off_t at = offset + static_cast<off_t>(done);
        const size_t head = static_cast<size_t>(at % static_cast<off_t>(block));
        const size_t take = std::min(size - done, span - head);
        const size_t whole = (head + take + block - 1) / block * block;
        const off_t start = at - static_cast<off_t>(head);
        // Past the end of an image the old bytes are zeros.
        auto keep = [&](size_t from) {
            const ssize_t n = PreadRetry(fd, b + from, block, start + static_cast<off_t>(from));
            if (n < 0) return false;
            std::memset(b + from + n, 0, block - static_cast<size_t>(n));
            return true;
        };
        if (head != 0 && !keep(0)) return false;
        if ((head + take) % block != 0 && (whole - block != 0 || head == 0) && !keep(whole - block)) return false;
        std::memcpy(b + head, in + done, take);
        const ssize_t n = PwriteRetry(fd, b, whole, start);
        if (n < 0) return false;
        done += static_cast<size_t>(n) > head ? std::min(take, static_cast<size_t>(n) - head) : 0;
        if (static_cast<size_t>(n) < whole) {
            errno = ENOSPC;
            return false;
        }
    }
    return true;
}

}  // namespace

FileObject::~FileObject() { ::close(m_fd); }

bool FileObject::ReadOwn(LPVOID, DWORD, LPDWORD, LPOVERLAPPED, BOOL&) { return false; }

std::string LinuxBackend::PhysicalDrivePath(unsigned index)
{
    const std::string variable = "DORV_PHYSICALDRIVE_" + std::to_string(index);
    if (const char* forced = std::getenv(variable.c_str())) return forced;

    std::vector<std::string> disks;
    if (DIR* dir = ::opendir("/sys/block")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.' || Skipped(name)) continue;
            disks.push_back(name);
        }
        ::closedir(dir);
    }
    // sda before sdb before sdaa: shorter kernel names first.
    std::sort(disks.begin(), disks.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return index < disks.size() ? "/dev/" + disks[index] : std::string();
}

std::string LinuxBackend::HostPath(LPCWSTR fileName)
{
    if (!fileName) return {};
    const std::wstring_view name(fileName);
    if (wintext::StartsWithNoCase(name, kDrive)) {
        const std::wstring_view digits = name.substr(kDrive.size());
        if (digits.empty() || digits.size() > 3) return {};
        unsigned index = 0;
        for (wchar_t c : digits) {
            if (c < L'0' || c > L'9') return {};
            index = index * 10 + static_cast<unsigned>(c - L'0');
        }
        return PhysicalDrivePath(index);
    }
    // Other device namespaces (interface paths) are not plain files.
    if (wintext::StartsWithNoCase(name, L"\\\\.\\") || wintext::StartsWithNoCase(name, L"\\\\?\\")) return {};
    return textconv::ToHost(name);
}

HANDLE LinuxBackend::CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                 LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE)
{
    // Interface paths name devices found by a scan, never files.
    if (lpFileName &&
        (wintext::StartsWithNoCase(lpFileName, L"\\\\?\\usbstor#") || wintext::StartsWithNoCase(lpFileName, L"\\\\?\\hid#")))
        return OpenDeviceInterface(lpFileName, dwDesiredAccess, dwShareMode);
    const std::string path = HostPath(lpFileName);
    if (path.empty()) {
        SetLastError(lpFileName && *lpFileName ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool read = dwDesiredAccess & GENERIC_READ;
    const bool write = dwDesiredAccess & GENERIC_WRITE;
    int flags = O_CLOEXEC | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }

    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // An unshared whole disk is opened exclusively: the kernel refuses it
    // while a file system on it is mounted, as Windows does before a dismount.
    if (existed && S_ISBLK(before.st_mode) && (dwShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0)
        flags |= O_EXCL;

    // A whole disk is read and written past the page cache, as Windows does:
    // a device that answers in one sector what was written to another (the
    // camera's command channel) is never seen through cached copies. A file
    // system without direct I/O (tmpfs) can only hold an image, which the
    // cache keeps coherent, so that one falls back to buffered I/O.
    bool wholeDisk = wintext::StartsWithNoCase(lpFileName, kDrive);
    int fd = wholeDisk ? ::open(path.c_str(), flags | O_DIRECT, 0644) : -1;
    if (wholeDisk && fd < 0 && errno == EINVAL) {
        Trace("open " + path + ": no direct I/O here; buffered");
        wholeDisk = false;
    }
    if (!wholeDisk) fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        const int error = errno;
        SetLastError(ErrorFromErrno("open", path, error));
        return INVALID_HANDLE_VALUE;
    }
    const bool reportExisting =
        existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    auto object = std::make_shared<FileObject>(fd);
    object->SetPath(path);
    if (wholeDisk) object->SetDirectBlock(DirectBlockOf(fd));
    const HANDLE handle = Handles().Add(std::move(object));
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL LinuxBackend::ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                            LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    const auto file = Handles().GetAs<FileObject>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpBuffer && nNumberOfBytesToRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (BOOL own = FALSE; file->ReadOwn(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped, own))
        return own;
    auto* out = static_cast<unsigned char*>(lpBuffer);
    DWORD done = 0;
    if (const size_t block = file->DirectBlock()) {
        const off_t at = lpOverlapped ? OffsetOf(lpOverlapped) : ::lseek(file->Fd(), 0, SEEK_CUR);
        size_t got = 0;
        const bool ok = at >= 0 && DirectRead(file->Fd(), block, out, nNumberOfBytesToRead, at, got);
        const int error = errno;
        if (at >= 0 && !lpOverlapped) ::lseek(file->Fd(), at + static_cast<off_t>(got), SEEK_SET);
        if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(got);
        if (!ok) {
            SetLastError(ErrorFromErrno("read", file->Path(), error));
            return FALSE;
        }
        if (lpOverlapped) lpOverlapped->InternalHigh = got;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    while (done < nNumberOfBytesToRead) {
        const ssize_t n = lpOverlapped
                              ? ::pread(file->Fd(), out + done, nNumberOfBytesToRead - done, OffsetOf(lpOverlapped) + done)
                              : ::read(file->Fd(), out + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(ErrorFromErrno("read", file->Path(), errno));
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FALSE;
        }
        if (n == 0) break;  // end of file: a short read that succeeds
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    if (lpOverlapped) lpOverlapped->InternalHigh = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LinuxBackend::WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                             LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    const auto file = Handles().GetAs<FileObject>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpBuffer && nNumberOfBytesToWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* in = static_cast<const unsigned char*>(lpBuffer);
    DWORD done = 0;
    if (const size_t block = file->DirectBlock()) {
        const int fd = file->Fd();
        const off_t at = lpOverlapped ? OffsetOf(lpOverlapped) : ::lseek(fd, 0, SEEK_CUR);
        struct stat before {};
        const bool image = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
        size_t put = 0;
        bool ok = at >= 0 && DirectWrite(fd, block, in, nNumberOfBytesToWrite, at, put);
        int error = errno;
        // Whole blocks may run past the end of an image; it ends where the
        // caller's bytes do, as with buffered writes.
        const off_t end = at + static_cast<off_t>(put);
        if (image && at >= 0 && ::ftruncate(fd, std::max(before.st_size, end)) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (at >= 0 && !lpOverlapped) ::lseek(fd, end, SEEK_SET);
        if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(put);
        if (!ok) {
            SetLastError(at >= 0 && error == ENOSPC ? ERROR_IO_DEVICE : ErrorFromErrno("write", file->Path(), error));
            return FALSE;
        }
        if (lpOverlapped) lpOverlapped->InternalHigh = put;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    while (done < nNumberOfBytesToWrite) {
        const ssize_t n =
            lpOverlapped ? ::pwrite(file->Fd(), in + done, nNumberOfBytesToWrite - done, OffsetOf(lpOverlapped) + done)
                         : ::write(file->Fd(), in + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Past the end of a disk the kernel says ENOSPC or 0.
            SetLastError(n < 0 && errno != ENOSPC ? ErrorFromErrno("write", file->Path(), errno) : ERROR_IO_DEVICE);
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (lpOverlapped) lpOverlapped->InternalHigh = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD LinuxBackend::SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    const auto file = Handles().GetAs<FileObject>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    int whence = SEEK_SET;
    switch (dwMoveMethod) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
    }
    const int64_t distance =
        lpDistanceToMoveHigh
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                   static_cast<uint32_t>(lDistanceToMove))
            : static_cast<int64_t>(lDistanceToMove);

    const off_t current = ::lseek(file->Fd(), 0, SEEK_CUR);
    off_t base = 0;
    if (whence == SEEK_CUR) base = current;
    if (whence == SEEK_END) base = ::lseek(file->Fd(), 0, SEEK_END);
    const int64_t target = static_cast<int64_t>(base) + distance;
    if (target < 0) {
        ::lseek(file->Fd(), current, SEEK_SET);
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the answer must fit in 32 bits, or nothing moves.
    if (!lpDistanceToMoveHigh && target > 0xFFFFFFFFll) {
        ::lseek(file->Fd(), current, SEEK_SET);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(file->Fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(ErrorFromErrno("lseek", file->Path(), errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    // A low part of 0xFFFFFFFF is a real position when the error is clear.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
}

}  // namespace linuxsys
