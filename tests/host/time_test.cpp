// The time values of the render loop: elapsed seconds and the statistics time.
#include <gtest/gtest.h>

#include "intro.h"

namespace {

struct TimeCase {
    uint32_t now_ms;
    uint32_t start_ms;
    int32_t time_offset;
    float expected;
};

void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << "now " << c.now_ms << " ms, start " << c.start_ms << " ms, offset " << c.time_offset;
}

class StatisticsTime : public testing::TestWithParam<TimeCase> {};

TEST_P(StatisticsTime, AddsTheOffsetInWholeSecondsTruncatedTowardZero)
{
    const TimeCase& c = GetParam();
    EXPECT_FLOAT_EQ(statistics_time(c.now_ms, c.start_ms, c.time_offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatisticsTime,
                         testing::Values(TimeCase{12500, 0, 0, 12.5f},
                                         TimeCase{12500, 0, -88200, 11.5f},           // one step back
                                         TimeCase{12500, 0, 132300, 13.5f},           // one and a half steps: +1
                                         TimeCase{12500, 0, -132300, 11.5f},          // minus one and a half steps: -1
                                         TimeCase{12500, 0, 88199, 12.5f},            // less than a step: nothing
                                         TimeCase{1000, 0, -3 * 88200, -2.0f},        // offset past the elapsed time
                                         TimeCase{13500, 1000, 0, 12.5f},             // measured from the start reading
                                         TimeCase{1500, 0xFFFFFC18u, 88200, 3.5f}));  // clock wrapped: 2500 ms elapsed

TEST(ElapsedSeconds, IsTheUnsignedDifferenceInSeconds)
{
    EXPECT_FLOAT_EQ(elapsed_seconds(2500, 0), 2.5f);
    EXPECT_FLOAT_EQ(elapsed_seconds(0x10, 0xFFFFFFF0u), 0.032f);  // across the wrap
    EXPECT_FLOAT_EQ(elapsed_seconds(0, 1), 4294967.295f);         // taken as unsigned, never negative
}

}  // namespace
