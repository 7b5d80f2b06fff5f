// Critical sections: the genuine API. They are usable during static
// initialization, so they never reach the backend.
#include "sys.h"

namespace sys {

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { ::InitializeCriticalSection(lpCriticalSection); }
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { ::DeleteCriticalSection(lpCriticalSection); }
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { ::EnterCriticalSection(lpCriticalSection); }
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { ::LeaveCriticalSection(lpCriticalSection); }

}  // namespace sys
