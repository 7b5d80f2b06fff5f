/*
 * Implements the Linux system backend that answers Win32-style calls. Handles map to shared
 * HandleObject instances in a locked table, and each kind of object gives Wait its own meaning.
 * Mutexes, events and threads are built on std::mutex and condition variables. A named mutex is
 * kept once per process in a weak map, and across processes it shows through a shared flock on a
 * per-name file in a private lock folder; when no such folder can be had, the guard is off and a
 * notice says so once. Errors go from errno to Windows codes through SetLastError, tracing to
 * standard error follows DORV_TRACE, and device notices queue once per unit and kind for the
 * caller to take.
 */
#include "linuxbackend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "linuxdevicetable.h"
#include "linuxsetupdi.h"
#include "notice.h"
#include "profile.h"
#include "textconv.h"

namespace linuxsys {

HandleObject::~HandleObject() = default;

// Objects that cannot be waited on fail like an invalid handle; mutexes, events and threads
// override this.
DWORD HandleObject::Wait(DWORD)
{
    sys::SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE HandleTable::Add(std::shared_ptr<HandleObject> object)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Values are never reused, so a stale handle cannot reach a newer object.
    const uintptr_t value = m_next;
    m_next += 4;
    m_objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> HandleTable::Get(HANDLE handle) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    // A closed or never-issued handle gives null, which WaitForSingleObject turns into
    // ERROR_INVALID_HANDLE.
    return it == m_objects.end() ? nullptr : it->second;
}

bool HandleTable::Remove(HANDLE handle)
{
    // Declared before the guard, so it is destroyed after the guard has unlocked.
    std::shared_ptr<HandleObject> last;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == m_objects.end()) return false;
    // Destroyed after the table lock is dropped (a destructor may block).
    last = std::move(it->second);
    m_objects.erase(it);
    return true;
}

namespace {

DWORD WindowsError(int error)
{
    // Any errno not listed becomes ERROR_GEN_FAILURE; EBUSY and EWOULDBLOCK, as from a refused
    // non-blocking lock, read as a sharing violation.
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return ERROR_DEVICE_NOT_CONNECTED;
    case EIO: return ERROR_IO_DEVICE;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case ENOTTY:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
    }
}

// 0 off, 1 failures, 2 also the exchanges. Read each time (no system call):
// tests switch it on and off.
int TraceLevel()
{
    // Any value other than exactly "1" or "2" counts as off.
    const char* value = std::getenv("DORV_TRACE");
    if (!value) return 0;
    if (std::strcmp(value, "1") == 0) return 1;
    if (std::strcmp(value, "2") == 0) return 2;
    return 0;
}

}  // namespace

DWORD ErrorFromErrno(const char* call, const std::string& path, int error)
{
    // An error of 0 is not traced and maps to ERROR_SUCCESS.
    if (error != 0) TraceFailure(call, path, error);
    return WindowsError(error);
}

bool TraceEnabled() { return TraceLevel() >= 1; }

bool TraceExchanges() { return TraceLevel() >= 2; }

void Trace(const std::string& line)
{
    if (!TraceEnabled()) return;
    const std::string text = "DORV trace: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void TraceFailure(const char* call, const std::string& path, int error)
{
    // The line is the call, the path and strerror's text, for example "open /dev/sg2: Permission
    // denied".
    if (TraceEnabled()) Trace(std::string(call) + " " + path + ": " + std::strerror(error));
}

void TraceOnce(const std::string& line)
{
    static std::mutex lock;
    static std::set<std::string> said;
    // Checked before the set, so a line dropped while tracing is off is not remembered and still
    // appears once tracing is on.
    if (!TraceEnabled()) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        // insert fails for a line already said; the lock covers only the set, and the write
        // happens outside it.
        if (!said.insert(line).second) return;
    }
    Trace(line);
}

std::wstring NoticeText(NoticeKind kind, const std::string& node, const std::string& blockNode, int error)
{
    const std::string rule =
        "install the udev rule 60-dorv.rules in /usr/lib/udev/rules.d/ (it gives the user at the seat and the "
        "dorv group read-write access to the camera's SCSI generic node) and plug the unit in again";
    std::string text;
    switch (kind) {
    case NoticeKind::OpenRefused:
        text = "cannot open " + node + ": " + std::strerror(error) + ". Read-write access to " + node +
               " is needed: " + rule + ", or give your user read and write permission on " + node + ".";
        break;
    case NoticeKind::CommandRefused:
        // When the command went to the block node itself, because no generic node was found, the
        // hint is the sg module and CAP_SYS_RAWIO rather than permissions.
        if (node == blockNode)
            text = "the kernel refused a command on " + node + ": " + std::strerror(error) +
                   ". There is no SCSI generic node for this unit, and on a block node the kernel lets only "
                   "processes with CAP_SYS_RAWIO send vendor commands: load the sg module (modprobe sg), then " +
                   rule + ".";
        else
            text = "the kernel refused a command on " + node + ": " + std::strerror(error) +
                   ". Read-write access to " + node + " is needed: " + rule + ".";
        break;
    case NoticeKind::NoGenericNode:
        text = blockNode +
               " has no SCSI generic node (is the sg module loaded? modprobe sg): its commands go to the block "
               "node, where the kernel refuses vendor commands to processes without CAP_SYS_RAWIO.";
        break;
    }
    return textconv::FromUtf8(text);
}

namespace {

// ---- Waiting helpers -------------------------------------------------------

template <typename Predicate>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD milliseconds, Predicate ready)
{
    // INFINITE waits with no timeout and so always returns true; otherwise the result is the
    // predicate when the time is up, so a wake right at the deadline still counts.
    if (milliseconds == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

// ---- Mutexes ---------------------------------------------------------------

// Ownership is tracked within the process; across processes only the
// existence of the name is visible, through a shared flock on a per-user file
// that the kernel drops when the last holder's descriptor goes.
class MutexObject : public HandleObject {
public:
    explicit MutexObject(int fd) : m_fd(fd) {}
    ~MutexObject() override
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto self = std::this_thread::get_id();
        // Recursive: the owning thread enters again without waiting, and it must release once for
        // each entry.
        if (m_count > 0 && m_owner == self) {
            ++m_count;
            return WAIT_OBJECT_0;
        }
        // On a timeout nothing changes; with 0 ms a free mutex is taken at once and a held one
        // fails at once.
        if (!WaitFor(m_free, lock, milliseconds, [&] { return m_count == 0; })) return WAIT_TIMEOUT;
        m_owner = self;
        m_count = 1;
        return WAIT_OBJECT_0;
    }

    bool Release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the owning thread may release; a count of 2 needs two releases before one waiter is
        // woken.
        if (m_count == 0 || m_owner != std::this_thread::get_id()) return false;
        if (--m_count == 0) m_free.notify_one();
        return true;
    }

private:
    int m_fd;
    std::mutex m_lock;
    std::condition_variable m_free;
    std::thread::id m_owner;
    unsigned m_count = 0;
};

std::mutex g_namedLock;
// Weak entries do not keep a mutex alive: once its last handle closes the entry expires, and the
// next CreateMutexW of the name opens the lock file anew. Expired entries stay in the map.
std::map<std::string, std::weak_ptr<MutexObject>> g_namedMutexes;

// Why `path` is no folder of ours closed to others' writes; "" when it is one.
std::string WhyNotPrivate(const std::string& path)
{
    struct stat st {};
    const std::string name = "'" + path + "'";
    // lstat, not stat, so a link is judged as itself and is not followed.
    if (::lstat(path.c_str(), &st) != 0) return name + " cannot be used: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return name + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return name + " is not a folder";
    // For example, a folder of uid 1000 checked by a process whose effective uid is 0 fails here.
    if (st.st_uid != ::geteuid()) return name + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // 022 means the group or others may write.
    if ((st.st_mode & 022) != 0) return name + " is writable by others";
    return {};
}

bool DirectoryIsPrivate(const std::string& path) { return WhyNotPrivate(path).empty(); }

bool MakePrivateDirectory(const std::string& path, std::string& why)
{
    // An existing folder is accepted only if it passes the same checks as a new one.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "'" + path + "' cannot be made: " + std::strerror(errno);
        return false;
    }
    why = WhyNotPrivate(path);
    return why.empty();
}

// Opens the lock file for `name` and takes the shared existence lock;
// `existed` tells whether another holder already had it.
int OpenNamedLock(const std::string& dir, const std::string& file, bool& existed)
{
    const std::string guardPath = dir + "/.guard";
    // O_NOFOLLOW refuses a link planted at the file's name.
    const int guard = ::open(guardPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (guard < 0) return -1;
    // The guard makes "test for holders, then hold" one step between processes.
    while (::flock(guard, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::string path = dir + "/" + file;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // The exclusive try fails while another descriptor holds a lock on the file, that is while
        // another holder of the name exists; if it succeeds, the next call turns it into a shared
        // lock.
        existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        // Every caller of this function holds the guard between its two flock calls, so no other
        // caller can be holding the file exclusively at this point.
        if (::flock(fd, LOCK_SH) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // errno is kept across close, so the caller's strerror names the open or flock that failed.
    const int saved = errno;
    ::close(guard);
    errno = saved;
    return fd;
}

// ---- Events and threads ----------------------------------------------------

class EventObject : public HandleObject {
public:
    EventObject(bool manualReset, bool signaled) : m_manual(manualReset), m_signaled(signaled) {}

    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Auto reset: the one waiter that passes clears the signal. Manual reset leaves it set for
        // every waiter until Reset.
        if (!WaitFor(m_changed, lock, milliseconds, [&] { return m_signaled; })) return WAIT_TIMEOUT;
        if (!m_manual) m_signaled = false;
        return WAIT_OBJECT_0;
    }
    void Set()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signaled = true;
        // Manual reset wakes every waiter; auto reset wakes one, since only one can pass.
        if (m_manual) m_changed.notify_all();
        else m_changed.notify_one();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signaled = false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const bool m_manual;
    bool m_signaled;
};

// Shared by the thread's handle(s) and the running thread itself, so closing
// every handle of a running thread is harmless.
struct ThreadState {
    std::mutex lock;
    std::condition_variable ended;
    // Set only by the thread itself, under the lock, after its start routine returns.
    bool done = false;
    DWORD exitCode = 0;
};

class ThreadObject : public HandleObject {
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : m_state(std::move(state)) {}

    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_state->lock);
        // Once done is set, every later wait succeeds at once.
        return WaitFor(m_state->ended, lock, milliseconds, [&] { return m_state->done; }) ? WAIT_OBJECT_0
                                                                                           : WAIT_TIMEOUT;
    }

private:
    std::shared_ptr<ThreadState> m_state;
};

std::string Getenv(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty both give "", and callers treat both as unset.
    return value ? value : "";
}

}  // namespace

// ---- LinuxBackend ----------------------------------------------------------

LinuxBackend::LinuxBackend() = default;
LinuxBackend::~LinuxBackend() = default;

const char* LinuxBackend::Name() const { return "linux"; }

void LinuxBackend::Notify(const DeviceInterface& unit, NoticeKind kind, const std::string& node, int error)
{
    std::lock_guard<std::mutex> guard(m_noticesLock);
    // Each unit, keyed by its plug-in, is told of each kind once for the backend's lifetime; a
    // second failure of the same kind adds no notice.
    if (!m_told.insert({unit.plugIn, kind}).second) return;
    sys::DeviceNotice notice;
    notice.text = NoticeText(kind, node, unit.devNode, error);
    Trace(textconv::ToUtf8(notice.text));
    // The unit's first hardware id, or empty when it has none.
    notice.hardwareId = unit.hardwareIds.empty() ? std::wstring() : unit.hardwareIds.front();
    m_notices.push_back(std::move(notice));
}

bool LinuxBackend::TakeDeviceNotice(sys::DeviceNotice& out)
{
    std::lock_guard<std::mutex> guard(m_noticesLock);
    if (m_notices.empty()) return false;
    // Notices are taken oldest first.
    out = std::move(m_notices.front());
    m_notices.pop_front();
    return true;
}

std::string LinuxBackend::LockDirectory(std::string* why)
{
    std::string reason;
    const std::string forced = Getenv("DORV_LOCK_DIR");
    // A forced folder must already exist and be private: it is never created, and when it fails
    // nothing else is tried.
    if (!forced.empty()) {
        reason = WhyNotPrivate(forced);
        if (why) *why = reason.empty() ? std::string() : "the lock folder of DORV_LOCK_DIR, " + reason;
        return reason.empty() ? forced : std::string();
    }
    const std::string runtime = Getenv("XDG_RUNTIME_DIR");
    // The runtime folder must be absolute and itself private before a dorv folder is made in it;
    // any failure falls through to /tmp.
    if (!runtime.empty() && runtime[0] == '/' && DirectoryIsPrivate(runtime)) {
        const std::string dir = runtime + "/dorv";
        // On success here `why` is left as the caller had it.
        if (MakePrivateDirectory(dir, reason)) return dir;
    }
    // For example /tmp/dorv-1000 for effective uid 1000.
    const std::string fallback = "/tmp/dorv-" + std::to_string(::geteuid());
    const bool usable = MakePrivateDirectory(fallback, reason);
    if (why) *why = usable ? std::string() : "the lock folder " + reason;
    return usable ? fallback : std::string();
}

// Nothing is written into a folder others could tamper with; the program
// runs on without the guard, and says so once.
void LinuxBackend::SayGuardIsOff(const std::string& why)
{
    // exchange returns the old flag, so only the first caller on any thread writes the notice.
    if (m_guardOffSaid.exchange(true)) return;
    sysnotice::Write("the single-instance guard is off: " + why +
                     "; another copy may run at the same time (DORV_LOCK_DIR names a folder to use)");
}

std::string LinuxBackend::LockFileName(const std::wstring& mutexName)
{
    // For example, L"Global\\My.App" becomes mutex.My%002EApp.lock: the prefix is dropped and '.',
    // 0x2E, is escaped.
    std::wstring_view name(mutexName);
    // Both kernel namespaces are per-user here.
    for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    // Only [A-Za-z0-9_-] pass as they are; everything else, '.' and '/'
    // included, is written as %XXXX, so distinct names stay distinct and no
    // name can form a path.
    std::string out = "mutex.";
    for (wchar_t c : name) {
        const auto u = static_cast<uint32_t>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-') {
            out.push_back(static_cast<char>(u));
        } else {
            char hex[16];
            // At least four uppercase hex digits for each wchar_t.
            std::snprintf(hex, sizeof hex, "%%%04X", u);
            out += hex;
        }
    }
    // Over 200 characters, the first 180 are kept and a '~' with the hash of the whole escaped
    // name, at least 16 hex digits, is added in place of the rest.
    if (out.size() > 200) {
        const size_t hash = std::hash<std::string>{}(out);
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016zx", hash);
        out = out.substr(0, 180) + tail;
    }
    return out + ".lock";
}

HANDLE LinuxBackend::CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    // Unnamed mutexes have no lock file (fd -1) and are never shared by name.
    if (!lpName || !*lpName) {
        auto mutex = std::make_shared<MutexObject>(-1);
        // Wait(0) on a new mutex always succeeds and makes the calling thread the owner.
        if (bInitialOwner) mutex->Wait(0);
        SetLastError(ERROR_SUCCESS);
        return m_handles.Add(mutex);
    }

    const std::string file = LockFileName(lpName);
    // Held to the end, so two threads creating the same name get one object.
    std::lock_guard<std::mutex> guard(g_namedLock);
    // operator[] adds an empty entry for a new name, filled below once the lock file is open. A
    // live object gets one more handle with ERROR_ALREADY_EXISTS, and initial ownership is not
    // granted.
    if (auto existing = g_namedMutexes[file].lock()) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return m_handles.Add(existing);
    }
    std::string why;
    const std::string dir = LockDirectory(&why);
    // With no usable folder the result is null with ERROR_ACCESS_DENIED, after the one notice.
    if (dir.empty()) {
        SayGuardIsOff(why);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    bool existed = false;
    const int fd = OpenNamedLock(dir, file, existed);
    if (fd < 0) {
        const int error = errno;
        SayGuardIsOff("the lock file in '" + dir + "' cannot be opened: " + std::strerror(error));
        SetLastError(ErrorFromErrno("open", dir + "/" + file, error));
        return nullptr;
    }
    auto mutex = std::make_shared<MutexObject>(fd);
    // The initial owner is only granted to the creator of the name.
    if (bInitialOwner && !existed) mutex->Wait(0);
    // The map holds the object weakly; the handle table keeps it and its lock file alive.
    g_namedMutexes[file] = mutex;
    const HANDLE handle = m_handles.Add(mutex);
    // ERROR_ALREADY_EXISTS here means another process holds the name, the case the single-instance
    // guard looks for.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL LinuxBackend::ReleaseMutex(HANDLE hMutex)
{
    const auto mutex = m_handles.GetAs<MutexObject>(hMutex);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A mutex the calling thread does not own gives ERROR_NOT_OWNER.
    if (!mutex->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

BOOL LinuxBackend::CloseHandle(HANDLE hObject)
{
    // Removing the last handle destroys the object; for a named mutex its destructor closes the
    // file and so drops the flock.
    if (!m_handles.Remove(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE LinuxBackend::CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR)
{
    SetLastError(ERROR_SUCCESS);
    // The name is ignored: events are never shared by name.
    return m_handles.Add(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL LinuxBackend::SetEvent(HANDLE hEvent)
{
    const auto event = m_handles.GetAs<EventObject>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL LinuxBackend::ResetEvent(HANDLE hEvent)
{
    const auto event = m_handles.GetAs<EventObject>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Reset();
    return TRUE;
}

DWORD LinuxBackend::WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    const auto object = m_handles.Get(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Each object's Wait decides the result; the last error is set here only for an unknown
    // handle.
    return object->Wait(dwMilliseconds);
}

HANDLE LinuxBackend::CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                                  LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    // A suspended start gives ERROR_NOT_SUPPORTED; a null routine gives ERROR_INVALID_PARAMETER.
    if (!lpStartAddress || (dwCreationFlags & CREATE_SUSPENDED)) {
        SetLastError(lpStartAddress ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Ids start at 1000 and step by 4; they are not the system's thread ids.
    static std::atomic<DWORD> nextId{1000};
    auto state = std::make_shared<ThreadState>();
    const DWORD id = nextId.fetch_add(4);
    try {
        // The thread holds its own copy of state, so it can finish after every handle is closed;
        // it is detached and never joined.
        std::thread([state, lpStartAddress, lpParameter] {
            const DWORD code = lpStartAddress(lpParameter);
            std::lock_guard<std::mutex> guard(state->lock);
            state->exitCode = code;
            state->done = true;
            state->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId) *lpThreadId = id;
    SetLastError(ERROR_SUCCESS);
    return m_handles.Add(std::make_shared<ThreadObject>(state));
}

void LinuxBackend::Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == INFINITE) {
        // INFINITE never returns; it sleeps a day at a time.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD LinuxBackend::GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    // No buffer, or a size of 0, gives 0 with ERROR_INSUFFICIENT_BUFFER.
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    lpFilename[0] = L'\0';
    // Only the executable itself, the null module, is known.
    if (hModule) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0) {
        // A result of 0 leaves no errno, so ENOENT is reported for it.
        SetLastError(ErrorFromErrno("readlink", "/proc/self/exe", n < 0 ? errno : ENOENT));
        return 0;
    }
    const std::wstring path = textconv::FromHost(std::string_view(target, static_cast<size_t>(n)));
    // As Windows since Vista: cut, terminated, nSize returned.
    if (path.size() >= nSize) {
        path.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

UINT LinuxBackend::GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName)
{
    DWORD error = 0;
    const UINT value = sysprofile::GetInt(lpAppName, lpKeyName, nDefault, lpFileName, &error);
    // The last error is always set, to 0 on success.
    SetLastError(error);
    return value;
}

DWORD LinuxBackend::GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                             LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    DWORD error = 0;
    const DWORD n =
        sysprofile::GetString(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName, &error);
    SetLastError(error);
    return n;
}

void LinuxBackend::GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    if (!lpSystemTime) return;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local {};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    // A leap second reads as :59, the range Windows knows.
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Milliseconds from the nanoseconds, truncated.
    lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

ULONGLONG LinuxBackend::GetTickCount64()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds of the monotonic clock, which does not jump with the wall clock; for example 12
    // s and 345678901 ns give 12345.
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec / 1000000);
}

void LinuxBackend::GetSystemTimePreciseAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    if (!lpSystemTimeAsFileTime) return;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // 1601 to 1970 in 100 ns units.
    const uint64_t units = static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u +
                           116444736000000000ull;
    // The 64-bit count is split into its low and high 32-bit halves.
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(units);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

// The kernel's NTP state: TIME_ERROR, or STA_UNSYNC in the status, means
// nothing keeps the clock in step (no NTP daemon, or it gave up).
sys::ClockReport LinuxBackend::QueryClock()
{
    sys::ClockReport report;
    // Modes 0: only read. A system-call filter may refuse adjtimex and still
    // let clock_adjtime through, or the other way round.
    timex tx {};
    int state = ::adjtimex(&tx);
    if (state == -1) {
        const int error = errno;
        TraceFailure("adjtimex", "", error);
        tx = timex{};
        // The same read-only query through the other call, on the realtime clock.
        state = ::clock_adjtime(CLOCK_REALTIME, &tx);
        if (state == -1) {
            TraceFailure("clock_adjtime", "CLOCK_REALTIME", errno);
            report.state = sys::ClockSync::Unanswered;
            report.why = L"adjtimex: " + textconv::FromHost(std::strerror(error));
            return report;
        }
    }
    // A return of TIME_ERROR, or STA_UNSYNC in the status, gives Unsynchronized; every other
    // answer gives Synchronized.
    report.state =
        state == TIME_ERROR || (tx.status & STA_UNSYNC) ? sys::ClockSync::Unsynchronized : sys::ClockSync::Synchronized;
    // Both are the kernel's error bounds, in microseconds.
    report.estErrorUs = tx.esterror;
    report.maxErrorUs = tx.maxerror;
    return report;
}

BOOL LinuxBackend::InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }

void LinuxBackend::OutputDebugStringW(LPCWSTR lpOutputString)
{
    // The debugger's trace has no listener here unless asked for.
    if (!lpOutputString || !TraceEnabled()) return;
    const std::string text = textconv::ToUtf8(lpOutputString);
    // Written as it is, with no newline added.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

int LinuxBackend::GetSystemMetrics(int nIndex)
{
    // Only the icon sizes are known, at 32 pixels; every other metric is 0.
    return (nIndex == SM_CXICON || nIndex == SM_CYICON) ? 32 : 0;
}

int LinuxBackend::MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT)
{
    // The caption and text go to standard error; the answer is always IDOK, whatever buttons were
    // asked for.
    std::fprintf(stderr, "%s: %s\n", textconv::ToUtf8(lpCaption).c_str(), textconv::ToUtf8(lpText).c_str());
    std::fflush(stderr);
    return IDOK;
}

}  // namespace linuxsys

namespace sys {

Backend& RealMachine()
{
    // Built on the first call and kept for the life of the process.
    static linuxsys::LinuxBackend machine;
    return machine;
}

}  // namespace sys
