// The yield rule, driven by a clock of the test's own passed in: both units,
// the interval boundary, the clock read again after the yield, a clock that
// has wrapped around 32 bits, and a YieldTicks of 0 that never yields.
#include <gtest/gtest.h>

#include <cstdint>

#include "PictureTestSupport.h"
#include "plugin/Yield.h"

using namespace picturetest;

namespace {

// The tick count the rule reads.
DWORD gTicks = 0;
DWORD WINAPI TestTickCount(void) { return gTicks; }

class Yield : public HostTest {
 protected:
  void SetUp() override { Start(qkzhost::HostKind::Desktop, 2021.03); }
  // One call of the rule on these fields; whether it yielded.
  bool Call(int64_t &ticks, int64_t &last) {
    int64_t before = host->yieldCount();
    YieldIfDue(ticks, last, &TestTickCount);
    return host->yieldCount() != before;
  }
};

TEST_F(Yield, ZeroNeverYields) {
  gTicks = 123456;
  int64_t ticks = 0, last = 0;
  EXPECT_FALSE(Call(ticks, last));
  last = INT64_MIN;
  EXPECT_FALSE(Call(ticks, last));
  EXPECT_EQ(last, INT64_MIN);
}

TEST_F(Yield, IntervalInEitherUnit) {
  const struct {
    const char *name;
    int64_t ticks;
    DWORD ms;
    int64_t last;
    bool yields;
  } cases[] = {
      {"SixteenthsJustShort", 3, 1000, 1000 / 16 - 2, false},
      {"SixteenthsAtInterval", 3, 1000, 1000 / 16 - 3, true},
      {"SixteenthsNotMilliseconds", 3, 1000, 999, true},  // 937 units away, though 1 ms
      {"MillisecondsJustShort", -50, 1000, 951, false},
      {"MillisecondsAtInterval", -50, 1000, 950, true},
      {"MillisecondsNotSixteenths", -50, 1000, 1000 / 16, true},
      {"ClockBehindLastYield", -50, 1000, 1050, true},
      {"ClockJustBehind", -50, 1000, 1049, false},
      {"LargestInterval", INT64_MIN, 1000, 0, false},
      {"FirstCall", 1, 5000, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gTicks = c.ms;
    int64_t ticks = c.ticks, last = c.last;
    EXPECT_EQ(Call(ticks, last), c.yields);
    int64_t clock = c.ticks > 0 ? c.ms / 16 : c.ms;
    EXPECT_EQ(last, c.yields ? clock : c.last);
    EXPECT_EQ(ticks, c.ticks);
  }
}

TEST_F(Yield, StoresTheClockReadAfterTheYield) {
  // The program's code runs during the yield and takes its time.
  host->setYieldHook([] { gTicks += 480; });
  for (int64_t ticks : {int64_t(2), int64_t(-100)}) {
    SCOPED_TRACE(ticks);
    gTicks = 10000;
    int64_t last = 0;
    ASSERT_TRUE(Call(ticks, last));
    EXPECT_EQ(last, ticks > 0 ? 10480 / 16 : 10480);
    // Right after, nothing is due; one interval later it is.
    EXPECT_FALSE(Call(ticks, last));
    gTicks += ticks > 0 ? 31 : 99;
    EXPECT_FALSE(Call(ticks, last));
    gTicks += 1;
    EXPECT_TRUE(Call(ticks, last));
  }
}

TEST_F(Yield, WrappedClockYields) {
  // After about 49.7 days the tick count starts again from 0; the distance to
  // the last yield is then huge, not negative, so the rule yields at once.
  for (int64_t ticks : {int64_t(4), int64_t(-40)}) {
    SCOPED_TRACE(ticks);
    gTicks = 0xFFFFFFF0u;
    int64_t last = 0;
    ASSERT_TRUE(Call(ticks, last));
    EXPECT_EQ(last, ticks > 0 ? int64_t(0xFFFFFFF0u / 16) : int64_t(0xFFFFFFF0u)) << "the clock is unsigned";
    gTicks += 0x20;  // now 0x10
    EXPECT_TRUE(Call(ticks, last));
    EXPECT_EQ(last, ticks > 0 ? 1 : 0x10);
  }
}

}  // namespace
