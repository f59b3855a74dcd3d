#include "plugin/Yield.h"

#include <windows.h>

#include "plugin/HostInterface.h"

namespace {

int64_t YieldClock(TickCountSource clock, bool sixteenths) {
  uint32_t ticks = clock();
  return static_cast<int64_t>(sixteenths ? ticks / 16 : ticks);
}

}  // namespace

void YieldIfDue(int64_t &YieldTicks, int64_t &LastYieldTime, TickCountSource clock) {
  int64_t ticks = YieldTicks;
  if (ticks == 0) return;
  // The program may change YieldTicks while it has control; this round keeps the
  // unit it started with.
  bool sixteenths = ticks > 0;
  uint64_t interval = sixteenths ? static_cast<uint64_t>(ticks) : static_cast<uint64_t>(0) - static_cast<uint64_t>(ticks);
  int64_t now = YieldClock(clock, sixteenths);
  int64_t last = LastYieldTime;
  // |now - last| without overflow for any stored value.
  uint64_t distance = now >= last ? static_cast<uint64_t>(now) - static_cast<uint64_t>(last)
                                  : static_cast<uint64_t>(last) - static_cast<uint64_t>(now);
  if (distance < interval) return;
  REALYieldToRB();
  LastYieldTime = YieldClock(clock, sixteenths);
}
