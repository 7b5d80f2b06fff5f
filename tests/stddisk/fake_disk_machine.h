// A small stand-in for the operating system with whole disks in memory:
// \\.\PhysicalDriveN for CreateFileW, seeks, reads and writes on a sparse
// sector image, the dismount request, drive letters, and Sleep. Every call
// that matters to the standard-disk kind is recorded.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sys.h"

namespace fake {

constexpr uint32_t kSector = 512;

struct Disk {
    uint64_t sectors = 1u << 23;  // size; the image is sparse, absent sectors read as zeros
    std::map<uint64_t, std::array<uint8_t, kSector>> data;
    int exclusiveFailures = 0;    // exclusive opens refused before one succeeds; -1: always
    bool heldForWriting = false;  // another program writes: opens that share only reading fail
    bool refuseDismount = false;
    DWORD dismountError = ERROR_ACCESS_DENIED;

    std::array<uint8_t, kSector>& Sector(uint64_t n)
    {
        auto it = data.find(n);
        if (it == data.end()) it = data.emplace(n, std::array<uint8_t, kSector>{}).first;
        return it->second;
    }
    void Put(uint64_t byte, const void* bytes, size_t length)
    {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < length; ++i) Sector((byte + i) / kSector)[(byte + i) % kSector] = p[i];
    }
    uint8_t At(uint64_t byte)
    {
        auto it = data.find(byte / kSector);
        return it == data.end() ? 0 : it->second[byte % kSector];
    }
    void PutLe16(uint64_t byte, uint16_t v)
    {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Put(byte, b, 2);
    }
    void PutLe32(uint64_t byte, uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Put(byte, b, 4);
    }
};

struct OpenCall {
    std::wstring path;
    DWORD access = 0;
    DWORD share = 0;
    bool succeeded = false;
};

struct Transfer {
    bool write = false;
    uint64_t position = 0;  // byte position
    DWORD length = 0;
};

inline std::wstring DrivePath(int n) { return L"\\\\.\\PhysicalDrive" + std::to_wstring(n); }

class DiskMachine : public sys::Backend {
public:
    DiskMachine() { m_previous = sys::Install(this); }
    ~DiskMachine() override { sys::Install(m_previous); }

    Disk& AddDisk(int number) { return disks[number]; }

    std::map<int, Disk> disks;
    DWORD logicalDrives = 0;
    std::map<wchar_t, UINT> driveTypes;  // by letter; absent: DRIVE_FIXED
    bool failSeeks = false;
    DWORD seekError = ERROR_INVALID_PARAMETER;

    std::vector<OpenCall> opens;
    std::vector<DWORD> sleeps;
    std::vector<DWORD> ioctls;
    std::vector<int64_t> seeks;  // requested positions
    std::vector<Transfer> transfers;
    std::vector<std::wstring> driveTypeQueries;
    int closes = 0;

    size_t OpenHandles() const { return m_handles.size(); }
    // Transfers that touched a given sector.
    bool Touched(uint64_t sector) const
    {
        for (const auto& t : transfers)
            if (t.position <= sector * kSector && sector * kSector < t.position + t.length) return true;
        return false;
    }

    // Backend
    void Sleep(DWORD ms) override { sleeps.push_back(ms); }

    HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                       HANDLE) override
    {
        OpenCall call{name ? name : L"", access, share, false};
        Disk* disk = DiskOf(call.path);
        DWORD error = ERROR_FILE_NOT_FOUND;
        if (disk != nullptr && disposition == OPEN_EXISTING) {
            error = ERROR_SUCCESS;
            if (disk->heldForWriting && (share & FILE_SHARE_WRITE) == 0) error = ERROR_SHARING_VIOLATION;
            if (share == 0 && disk->exclusiveFailures != 0) {
                if (disk->exclusiveFailures > 0) --disk->exclusiveFailures;
                error = ERROR_SHARING_VIOLATION;
            }
        }
        opens.push_back(call);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        opens.back().succeeded = true;
        HANDLE h = reinterpret_cast<HANDLE>(m_nextHandle++);
        m_handles[h] = {disk, 0};
        return h;
    }

    BOOL CloseHandle(HANDLE h) override
    {
        ++closes;
        if (m_handles.erase(h) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    }

    BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) override
    {
        ioctls.push_back(code);
        auto it = m_handles.find(h);
        if (it == m_handles.end() || code != FSCTL_DISMOUNT_VOLUME) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (it->second.disk->refuseDismount) {
            SetLastError(it->second.disk->dismountError);
            return FALSE;
        }
        if (returned) *returned = 0;
        return TRUE;
    }

    // The Windows rule: without a high part the distance is a signed 32-bit value.
    DWORD SetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method) override
    {
        int64_t target = high ? (int64_t(*high) << 32) | uint32_t(distance) : int64_t(distance);
        seeks.push_back(target);
        auto it = m_handles.find(h);
        if (it == m_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return INVALID_SET_FILE_POINTER;
        }
        if (failSeeks || method != FILE_BEGIN) {
            SetLastError(seekError);
            return INVALID_SET_FILE_POINTER;
        }
        if (target < 0) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return INVALID_SET_FILE_POINTER;
        }
        it->second.position = uint64_t(target);
        if (high) *high = LONG(uint64_t(target) >> 32);
        return DWORD(uint64_t(target));
    }

    BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED) override
    {
        if (done) *done = 0;
        auto it = m_handles.find(h);
        if (it == m_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Open& open = it->second;
        transfers.push_back({false, open.position, length});
        uint64_t end = open.disk->sectors * kSector;
        DWORD n = open.position >= end ? 0 : DWORD(std::min<uint64_t>(length, end - open.position));
        auto* out = static_cast<uint8_t*>(buffer);
        for (DWORD i = 0; i < n; ++i) out[i] = open.disk->At(open.position + i);
        open.position += n;
        if (done) *done = n;
        return TRUE;
    }

    BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED) override
    {
        if (done) *done = 0;
        auto it = m_handles.find(h);
        if (it == m_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Open& open = it->second;
        transfers.push_back({true, open.position, length});
        uint64_t end = open.disk->sectors * kSector;
        if (open.position + length > end) {
            SetLastError(ERROR_IO_DEVICE);
            return FALSE;
        }
        open.disk->Put(open.position, buffer, length);
        open.position += length;
        if (done) *done = length;
        return TRUE;
    }

    DWORD GetLogicalDrives() override { return logicalDrives; }

    UINT GetDriveTypeW(LPCWSTR root) override
    {
        driveTypeQueries.emplace_back(root);
        auto it = driveTypes.find(root[0]);
        return it == driveTypes.end() ? DRIVE_FIXED : it->second;
    }

private:
    struct Open {
        Disk* disk = nullptr;
        uint64_t position = 0;
    };

    Disk* DiskOf(const std::wstring& path)
    {
        for (auto& [number, disk] : disks)
            if (path == DrivePath(number)) return &disk;
        return nullptr;
    }

    sys::Backend* m_previous = nullptr;
    uintptr_t m_nextHandle = 0x100;
    std::map<HANDLE, Open> m_handles;
};

}  // namespace fake
