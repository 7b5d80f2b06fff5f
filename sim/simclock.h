// The simulated machine's clock: a local date and time and a tick count that
// move only when told, or that follow the host clock for demonstrations.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "civiltime.h"
#include "windefs.h"

namespace sim {

class VirtualClock {
public:
    VirtualClock();  // 2010-08-20 09:05:07.000 (a Friday), tick count 0

    bool SetLocalTime(const SYSTEMTIME& st);  // ticks are not touched, as on Windows
    void Advance(uint64_t ms);                // local time and ticks together
    void SetFollowsHost(bool follow);
    bool FollowsHost() const { return m_followsHost; }

    SYSTEMTIME LocalTime() const;
    int64_t LocalMsSinceEpoch() const { return LocalMs(); }
    uint64_t Ticks() const;
    std::time_t UnixTime() const;

private:
    int64_t LocalMs() const;
    static int64_t HostLocalMs();
    uint64_t HostElapsedMs() const;

    bool m_followsHost = false;
    int64_t m_localMs = 0;  // virtual local time; in follow mode the offset from the host's
    uint64_t m_ticks = 0;   // virtual ticks; in follow mode the value at the switch plus jumps
    std::chrono::steady_clock::time_point m_hostBase{};
};

}  // namespace sim
