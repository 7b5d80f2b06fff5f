/*
 * Reads the precise wall clock as one FILETIME count; NowMs divides it by 10000 to milliseconds.
 */
#include "walltime.h"

#include "sys.h"

namespace walltime {

ULONGLONG NowUnits()
{
    FILETIME ft{};
    sys::GetSystemTimePreciseAsFileTime(&ft);
    return FileTimeUnits(ft);
}

ULONGLONG NowMs() { return NowUnits() / 10000u; }

}  // namespace walltime
