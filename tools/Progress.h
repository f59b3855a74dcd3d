// A progress bar on standard error for long operations (a decode or encode of
// a large image, a movie of many frames). It is drawn only when standard error
// is a terminal and --quiet was not given, so piped and logged output never
// carries it. A subcommand drives it from the plug-in's yields (YieldProgress)
// or from its own step loop (update).
#ifndef QKZJPEG_TOOLS_PROGRESS_H
#define QKZJPEG_TOOLS_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace qkzhost {
class Host;
}

namespace qkzjpeg {

// Whether a bar belongs on `fd`: not quiet, and `fd` is a terminal.
bool ProgressWanted(bool quiet, int fd = 2);

class ProgressBar {
 public:
  // Draws on `fd` only when `enabled`; otherwise every call does nothing.
  // `columns` 0 takes the terminal's width (80 when it cannot be asked).
  ProgressBar(std::string label, bool enabled, int fd = 2, int columns = 0);
  ~ProgressBar();  // finish()
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // The part done, from 0 to 1; values outside (and NaN) are taken as the
  // nearest end. The line is written again only when what it shows changes.
  void update(double fraction);
  void update(uint64_t done, uint64_t total);  // total 0 shows 0%
  // Erases the bar, so whatever follows starts on a clean line. Later updates
  // draw it again.
  void finish();

  bool enabled() const { return enabled_; }

 private:
  std::string render(int percent, int filled) const;
  void write(const std::string &text) const;

  std::string label_;
  bool enabled_;
  int fd_;
  int columns_;
  int barWidth_;
  bool drawn_ = false;
  int shownPercent_ = -1;
  int shownFilled_ = -1;
  size_t shownLength_ = 0;
};

// While it lives, every REALYieldToRB of the host redraws `bar` with what
// `fraction` answers; the host's yield hook is cleared again when it ends.
class YieldProgress {
 public:
  YieldProgress(qkzhost::Host &host, ProgressBar &bar, std::function<double()> fraction);
  ~YieldProgress();
  YieldProgress(const YieldProgress &) = delete;
  YieldProgress &operator=(const YieldProgress &) = delete;

 private:
  qkzhost::Host &host_;
};

}  // namespace qkzjpeg

#endif
