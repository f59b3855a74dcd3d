// The yield rule of long operations (decode and encode loops): hand control
// back to the host now and then, so that its events keep running.
#ifndef QKZ_PLUGIN_YIELD_H
#define QKZ_PLUGIN_YIELD_H

#include <stdint.h>
#include <windows.h>

// Works on the caller's record fields YieldTicks and LastYieldTime. Skipped
// while YieldTicks is 0. YieldTicks above 0: the clock is GetTickCount / 16 and
// the interval YieldTicks such units of 16 ms; below 0: the clock is
// GetTickCount in milliseconds and the interval -YieldTicks. When the clock has
// moved at least the interval away from LastYieldTime (either way, so a wrapped
// clock yields too), calls REALYieldToRB and stores the clock, read after the
// yield, in LastYieldTime. The clock is the system's tick count unless the
// caller passes another source of it.
typedef DWORD(WINAPI *TickCountSource)(void);
void YieldIfDue(int64_t &YieldTicks, int64_t &LastYieldTime, TickCountSource clock = &GetTickCount);
// Whether YieldIfDue would yield now.
bool YieldIsDue(int64_t YieldTicks, int64_t LastYieldTime, TickCountSource clock = &GetTickCount);

#endif
