/*
 * Keeps a virtual local time as milliseconds since the epoch plus a tick count. Outside follow
 * mode only Advance and SetLocalTime move them; in follow mode m_localMs is an offset added to the
 * host's local time, and ticks add the steady-clock time since the switch. SetFollowsHost converts
 * the stored values between these two readings.
 */
#include "simclock.h"

#include <mutex>

namespace sim {

VirtualClock::VirtualClock()
{
    SYSTEMTIME start{2010, 8, 5, 20, 9, 5, 7, 0};
    sys::civil::ToMs(start, m_localMs);
}

bool VirtualClock::SetLocalTime(const SYSTEMTIME& st)
{
    int64_t ms = 0;
    if (!sys::civil::ToMs(st, ms)) return false;
    // In follow mode the stored value is the offset, so LocalMs reads back st at once and then
    // moves on with the host.
    m_localMs = m_followsHost ? ms - HostLocalMs() : ms;
    return true;
}

void VirtualClock::Advance(uint64_t ms)
{
    m_localMs += static_cast<int64_t>(ms);
    m_ticks += ms;
}

void VirtualClock::SetFollowsHost(bool follow)
{
    if (follow == m_followsHost) return;
    if (follow) {
        // Keep the tick count continuous; local time becomes the host's.
        m_hostBase = std::chrono::steady_clock::now();
        m_localMs = 0;
    } else {
        // Both reads happen while the flag is still set, so the frozen values are the follow-mode
        // readings at this moment.
        m_ticks = Ticks();
        m_localMs = LocalMs();
    }
    m_followsHost = follow;
}

SYSTEMTIME VirtualClock::LocalTime() const { return sys::civil::FromMs(LocalMs()); }

uint64_t VirtualClock::Ticks() const { return m_followsHost ? m_ticks + HostElapsedMs() : m_ticks; }

std::time_t VirtualClock::UnixTime() const
{
    // Flooring division: -1 ms gives (-1 - 999) / 1000 = -1 second rather than 0.
    if (!m_followsHost) return static_cast<std::time_t>((m_localMs >= 0 ? m_localMs : m_localMs - 999) / 1000);
    const auto utcMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return static_cast<std::time_t>((utcMs + m_localMs) / 1000);
}

int64_t VirtualClock::LocalMs() const { return m_followsHost ? HostLocalMs() + m_localMs : m_localMs; }

int64_t VirtualClock::HostLocalMs()
{
    // std::localtime shares one buffer across the process.
    static std::mutex s_lock;
    const auto now = std::chrono::system_clock::now();
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(sinceEpoch / 1000);
    SYSTEMTIME st{};
    {
        std::lock_guard<std::mutex> guard(s_lock);
        const std::tm* tm = std::localtime(&secs);
        // If localtime fails, or ToMs rejects the result below, the host's UTC milliseconds stand
        // in.
        if (!tm) return sinceEpoch;
        st.wYear = static_cast<WORD>(tm->tm_year + 1900);
        st.wMonth = static_cast<WORD>(tm->tm_mon + 1);
        st.wDay = static_cast<WORD>(tm->tm_mday);
        st.wHour = static_cast<WORD>(tm->tm_hour);
        st.wMinute = static_cast<WORD>(tm->tm_min);
        // A leap second reads as the last ordinary one.
        st.wSecond = static_cast<WORD>(tm->tm_sec > 59 ? 59 : tm->tm_sec);
    }
    st.wMilliseconds = static_cast<WORD>(sinceEpoch % 1000);
    int64_t ms = 0;
    return sys::civil::ToMs(st, ms) ? ms : sinceEpoch;
}

uint64_t VirtualClock::HostElapsedMs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_hostBase).count());
}

}  // namespace sim
