// Turning the plug-in's yields into a progress measure. The importer and the
// exporter yield to the host at most once per YieldTicks interval, after each
// scanline among other points; to let a bar follow the rows, the platform
// clock is made to move one millisecond each time it is read and the object
// is told to yield every millisecond, so every yield point yields.
#ifndef QKZJPEG_TOOLS_STEP_YIELDS_H
#define QKZJPEG_TOOLS_STEP_YIELDS_H

#include "qkzhost/Host.h"

namespace qkzjpeg {

// While it lives (and only when `on`), `object` (an importer or exporter)
// yields at every yield point; the system clock is back when it ends.
class YieldEveryStep {
 public:
  YieldEveryStep(qkzhost::Host &host, REALobject object, bool on);
  ~YieldEveryStep();
  YieldEveryStep(const YieldEveryStep &) = delete;
  YieldEveryStep &operator=(const YieldEveryStep &) = delete;

 private:
  bool on_;
};

}  // namespace qkzjpeg

#endif
