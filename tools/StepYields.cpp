/*
 * Sets the stepping clock before the object's interval; the destructor puts back the clock alone
 * and leaves YieldTicks at -1.
 */
#include "StepYields.h"

#include "System.h"

namespace qkzjpeg {

YieldEveryStep::YieldEveryStep(qkzhost::Host &host, REALobject object, bool on) : on_(on) {
  if (!on_) return;
  sys::StepClockOnEveryReading(true);
  // A negative interval counts milliseconds.
  host.set<RBInteger>(object, "YieldTicks", -1);
}

YieldEveryStep::~YieldEveryStep() {
  if (on_) sys::StepClockOnEveryReading(false);
}

}  // namespace qkzjpeg
