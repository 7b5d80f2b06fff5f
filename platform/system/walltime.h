// The wall clock in milliseconds and the next turn of its second: the
// aligned timer and an aligned --once wait for the same moment, and every
// FILETIME becomes milliseconds the same way.
#pragma once

#include "windefs.h"

namespace walltime {

// How long after the turn of the second an aligned send falls: the tick
// count and the wall clock are separate clocks, so a tick due exactly at the
// turn could read the second before it.
inline constexpr ULONGLONG kAfterTurnMs = 2;
// From 1601, where FILETIME counts, to 1970.
inline constexpr ULONGLONG kUnixEpochMs = 11644473600000ULL;

// A FILETIME as the count it holds (100 ns since 1601).
inline ULONGLONG FileTimeUnits(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Milliseconds since 1601 on the wall clock (UTC); the zone does not move
// the turn of a second.
ULONGLONG NowMs();
// The same clock in FILETIME's 100 ns units, for waits to the turn itself.
ULONGLONG NowUnits();

// From the wall time ullWall, the wait until just after the next turn.
inline ULONGLONG DelayToNextTurn(ULONGLONG ullWall) { return 1000 - ullWall % 1000 + kAfterTurnMs; }

}  // namespace walltime
