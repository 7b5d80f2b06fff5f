// Critical sections: process-local re-entrant locks. They are usable during
// static initialization, so they never reach the backend.
#include <mutex>

#include "sys.h"

namespace sys {

namespace {
std::recursive_mutex* LockOf(LPCRITICAL_SECTION cs)
{
    return cs ? static_cast<std::recursive_mutex*>(cs->Impl) : nullptr;
}
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (lpCriticalSection) lpCriticalSection->Impl = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!lpCriticalSection) return;
    delete LockOf(lpCriticalSection);
    lpCriticalSection->Impl = nullptr;
}

// A section that was never initialized (or already deleted) is skipped
// rather than dereferenced.
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (auto* lock = LockOf(lpCriticalSection)) lock->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (auto* lock = LockOf(lpCriticalSection)) lock->unlock();
}

}  // namespace sys
