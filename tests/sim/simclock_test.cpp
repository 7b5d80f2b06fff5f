/*
 * Tests the simulated clock of SimMachine: where it starts, and how AdvanceMs, Sleep and
 * SetLocalTime move local time, tick count and time() together. They also cover the calendar check
 * in SetLocalTime and switching to follow the host clock. ScopedMachine routes the sys:: calls to
 * the given machine; tests without one call the machine's own methods.
 */
#include <gtest/gtest.h>

#include "simmachine.h"

namespace {

// wDayOfWeek is left zero; the clock works out the weekday itself.
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

void ExpectTime(const SYSTEMTIME& st, WORD y, WORD mo, WORD d, WORD dow, WORD h, WORD mi, WORD s, WORD ms)
{
    EXPECT_EQ(st.wYear, y);
    EXPECT_EQ(st.wMonth, mo);
    EXPECT_EQ(st.wDay, d);
    EXPECT_EQ(st.wDayOfWeek, dow);
    EXPECT_EQ(st.wHour, h);
    EXPECT_EQ(st.wMinute, mi);
    EXPECT_EQ(st.wSecond, s);
    EXPECT_EQ(st.wMilliseconds, ms);
}

TEST(SimClock, StartsOnFridayMorningWithTicksAtZero)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    SYSTEMTIME st{};
    sys::GetLocalTime(&st);
    ExpectTime(st, 2010, 8, 20, 5, 9, 5, 7, 0);
    EXPECT_EQ(sys::GetTickCount64(), 0u);
    // 2010-08-20 09:05:07 in a UTC zone.
    EXPECT_EQ(sys::time(nullptr), 1282295107);
}

TEST(SimClock, AdvanceMovesLocalTimeTicksAndTimeTogether)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    std::time_t before = 0;
    sys::time(&before);
    // Across midnight, a month end and into a new second.
    m.AdvanceMs((14 * 3600 + 54 * 60 + 53) * 1000ull + 11 * 86400000ull + 1500);
    SYSTEMTIME st{};
    sys::GetLocalTime(&st);
    // Worked: 09:05:07 plus 14:54:53 reaches midnight into 21 August. Adding 11 days passes 31
    // August to reach 1 September, a Wednesday (3), and 1.5 s more gives 00:00:01.500.
    ExpectTime(st, 2010, 9, 1, 3, 0, 0, 1, 500);
    // 14*3600 + 54*60 + 53 = 53693 seconds, in milliseconds.
    EXPECT_EQ(sys::GetTickCount64(), 11 * 86400000ull + 53693000ull + 1500);
    // time() counts only whole seconds, so the extra 1.5 s adds one.
    EXPECT_EQ(sys::time(nullptr), before + 11 * 86400 + 53693 + 1);
}

TEST(SimClock, SleepAdvancesVirtualTime)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    sys::Sleep(2500);
    EXPECT_EQ(sys::GetTickCount64(), 2500u);
    SYSTEMTIME st{};
    sys::GetLocalTime(&st);
    // Sleep moves virtual time: 07.000 plus 2.5 s is 09.500.
    EXPECT_EQ(st.wSecond, 9);
    EXPECT_EQ(st.wMilliseconds, 500);
}

TEST(SimClock, SetLocalTimeKeepsTicksAndComputesWeekday)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    m.AdvanceMs(700);
    // 2000 is a leap year, so 29 February is valid. Setting the date leaves the 700 ms of ticks
    // untouched.
    ASSERT_TRUE(m.SetLocalTime(Make(2000, 2, 29, 23, 59, 59, 999)));
    EXPECT_EQ(sys::GetTickCount64(), 700u);
    SYSTEMTIME st{};
    sys::GetLocalTime(&st);
    ExpectTime(st, 2000, 2, 29, 2, 23, 59, 59, 999);
    EXPECT_EQ(sys::time(nullptr), 951868799);
    // One millisecond past 23:59:59.999 rolls over to 1 March, a Wednesday.
    m.AdvanceMs(1);
    sys::GetLocalTime(&st);
    ExpectTime(st, 2000, 3, 1, 3, 0, 0, 0, 0);
}

TEST(SimClock, SetLocalTimeRefusesDatesOutsideTheCalendar)
{
    // The cases include 2100-02-29, which is invalid because 2100 is not a leap year, along with
    // out-of-range fields and a year as early as 1600. Each case uses a fresh machine, and a
    // refused date leaves the start date in place.
    const SYSTEMTIME bad[] = {
        Make(2010, 13, 1, 0, 0, 0),  Make(2010, 0, 1, 0, 0, 0),   Make(2010, 4, 31, 0, 0, 0),
        Make(2100, 2, 29, 0, 0, 0),  Make(2010, 8, 20, 24, 0, 0), Make(2010, 8, 20, 9, 60, 0),
        Make(2010, 8, 20, 9, 5, 60), Make(2010, 8, 20, 9, 5, 7, 1000), Make(1600, 1, 1, 0, 0, 0),
    };
    for (const SYSTEMTIME& st : bad) {
        sim::SimMachine m;
        EXPECT_FALSE(m.SetLocalTime(st)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        SYSTEMTIME now{};
        m.GetLocalTime(&now);
        EXPECT_EQ(now.wYear, 2010);
        EXPECT_EQ(now.wDay, 20);
    }
}

TEST(SimClock, FollowingTheHostTracksHostTime)
{
    sim::SimMachine m;
    m.AdvanceMs(5000);
    m.SetClockFollowsHost(true);
    const std::time_t host = std::time(nullptr);
    const std::time_t seen = m.time(nullptr);
    // Following the host allows one second of difference from std::time.
    EXPECT_LE(std::llabs(static_cast<long long>(seen - host)), 1);
    // Ticks stay continuous across the switch.
    EXPECT_GE(m.GetTickCount64(), 5000u);
    m.SetClockFollowsHost(false);
    const ULONGLONG frozen = m.GetTickCount64();
    // After the switch back, ticks are frozen until the machine is advanced.
    EXPECT_EQ(m.GetTickCount64(), frozen);
}

}  // namespace
