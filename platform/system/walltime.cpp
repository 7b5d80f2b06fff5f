#include "walltime.h"

#include "sys.h"

namespace walltime {

ULONGLONG NowMs()
{
    FILETIME ft{};
    sys::GetSystemTimePreciseAsFileTime(&ft);
    return FileTimeMs(ft);
}

}  // namespace walltime
