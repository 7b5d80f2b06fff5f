// Civil calendar arithmetic for SYSTEMTIME records, shared by the simulated
// machine's clock and the application's fixed-offset times.
#pragma once

#include <cstdint>

#include "windefs.h"

namespace sys {

// Civil calendar arithmetic on milliseconds since 1970-01-01 00:00:00.000.
namespace civil {
// False (and `ms` untouched) for a date or time outside the calendar
// (month 13, 31 April, 29 February of a common year, hour 24 ...).
// wDayOfWeek is ignored, as SetLocalTime ignores it.
bool ToMs(const SYSTEMTIME& st, int64_t& ms);
SYSTEMTIME FromMs(int64_t ms);  // wDayOfWeek filled in, 0 = Sunday
}  // namespace civil

}  // namespace sys
