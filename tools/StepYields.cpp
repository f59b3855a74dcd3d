#include "StepYields.h"

#include <qkz_platform.h>

namespace qkzjpeg {

YieldEveryStep::YieldEveryStep(qkzhost::Host &host, REALobject object, bool on) : on_(on) {
  if (!on_) return;
  qkzplatform::SetTickCount(0);
  qkzplatform::SetTickStep(1);
  // A negative interval counts milliseconds.
  host.set<RBInteger>(object, "YieldTicks", -1);
}

YieldEveryStep::~YieldEveryStep() {
  if (on_) qkzplatform::UseSystemClock();
}

}  // namespace qkzjpeg
