/*
 * Checks that timer-period requests must come in matching begin/end pairs and that the system
 * clock advances across a sleep.
 */
#include "platform/Timing.h"

#include <gtest/gtest.h>

TEST(Timing, PeriodRequestsMustBePaired)
{
    EXPECT_FALSE(Timing::BeginPeriod(0));
    EXPECT_FALSE(Timing::EndPeriod(5));
    EXPECT_TRUE(Timing::BeginPeriod(5));
    EXPECT_TRUE(Timing::BeginPeriod(5));
    EXPECT_FALSE(Timing::EndPeriod(1));
    EXPECT_TRUE(Timing::EndPeriod(5));
    EXPECT_TRUE(Timing::EndPeriod(5));
    EXPECT_FALSE(Timing::EndPeriod(5));
}

TEST(Timing, ClockAdvancesAcrossASleep)
{
    Timing::TimeSource& time = Timing::SystemTimeSource();
    const uint32_t start = time.Now();
    time.Sleep(20);
    // The unsigned difference stays correct even if the counter wraps between the two readings.
    EXPECT_GE(uint32_t(time.Now() - start), 20u);
}
