#include "plugin/Yield.h"

#include <windows.h>

#include "plugin/HostInterface.h"

namespace {

int64_t YieldClock(TickCountSource clock, bool sixteenths) {
  uint32_t ticks = clock();
  return static_cast<int64_t>(sixteenths ? ticks / 16 : ticks);
}

}  // namespace

bool YieldIsDue(int64_t YieldTicks, int64_t LastYieldTime, TickCountSource clock) {
  if (YieldTicks == 0) return false;
  bool sixteenths = YieldTicks > 0;
  uint64_t interval = sixteenths ? static_cast<uint64_t>(YieldTicks) : static_cast<uint64_t>(0) - static_cast<uint64_t>(YieldTicks);
  int64_t now = YieldClock(clock, sixteenths);
  // |now - last| without overflow for any stored value.
  uint64_t distance = now >= LastYieldTime ? static_cast<uint64_t>(now) - static_cast<uint64_t>(LastYieldTime)
                                           : static_cast<uint64_t>(LastYieldTime) - static_cast<uint64_t>(now);
  return distance >= interval;
}

void YieldIfDue(int64_t &YieldTicks, int64_t &LastYieldTime, TickCountSource clock) {
  // The program may change YieldTicks while it has control; this round keeps the
  // unit it started with.
  int64_t ticks = YieldTicks;
  if (!YieldIsDue(ticks, LastYieldTime, clock)) return;
  REALYieldToRB();
  LastYieldTime = YieldClock(clock, ticks > 0);
}
