#include "Progress.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "System.h"
#include "qkzhost/Host.h"

namespace qkzjpeg {

namespace {
constexpr int kDefaultColumns = 80;
constexpr int kMinimumBar = 10;
// "[", "] " and "100%": what the line needs besides the label and the bar.
constexpr int kFrame = 7;

int TerminalColumns(int fd) {
  const int columns = sys::TerminalColumns(fd);
  return columns > 0 ? columns : kDefaultColumns;
}
}  // namespace

bool ProgressWanted(bool quiet, int fd) { return !quiet && sys::IsTerminal(fd); }

ProgressBar::ProgressBar(std::string label, bool enabled, int fd, int columns)
    : label_(std::move(label)), enabled_(enabled), fd_(fd) {
  columns_ = columns > 0 ? columns : (enabled ? TerminalColumns(fd) : kDefaultColumns);
  // One column stays free: a line that fills the terminal exactly makes some
  // terminals wrap, and the carriage return would then redraw the wrong line.
  const int room = columns_ - 1 - static_cast<int>(label_.size()) - 1 - kFrame;
  barWidth_ = std::max(kMinimumBar, room);
}

ProgressBar::~ProgressBar() { finish(); }

std::string ProgressBar::render(int percent, int filled) const {
  std::string line = label_;
  if (!line.empty()) line += ' ';
  line += '[';
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(barWidth_ - filled), ' ');
  line += "] ";
  const std::string number = std::to_string(percent);
  line.append(3 - std::min<size_t>(3, number.size()), ' ');
  line += number + '%';
  return line;
}

void ProgressBar::write(const std::string &text) const {
  size_t done = 0;
  while (done < text.size()) {
    const int64_t n = sys::Write(fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a bar that cannot be shown is not worth failing for
    done += static_cast<size_t>(n);
  }
}

void ProgressBar::update(double fraction) {
  if (!enabled_) return;
  if (!(fraction > 0)) fraction = 0;  // also NaN
  if (fraction > 1) fraction = 1;
  const int percent = static_cast<int>(std::floor(fraction * 100));
  const int filled = static_cast<int>(std::floor(fraction * barWidth_));
  if (drawn_ && percent == shownPercent_ && filled == shownFilled_) return;
  std::string line = render(percent, filled);
  const size_t length = line.size();
  if (length < shownLength_) line.append(shownLength_ - length, ' ');
  write("\r" + line);
  drawn_ = true;
  shownPercent_ = percent;
  shownFilled_ = filled;
  shownLength_ = length;
}

void ProgressBar::update(uint64_t done, uint64_t total) {
  update(total == 0 ? 0.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total));
}

void ProgressBar::finish() {
  if (!enabled_ || !drawn_) return;
  write("\r" + std::string(shownLength_, ' ') + "\r");
  drawn_ = false;
  shownLength_ = 0;
}

YieldProgress::YieldProgress(qkzhost::Host &host, ProgressBar &bar, std::function<double()> fraction)
    : host_(host) {
  // The hook runs inside the plug-in's call to the host: nothing may escape it.
  host_.setYieldHook([&bar, fraction = std::move(fraction)] {
    try {
      bar.update(fraction ? fraction() : 0.0);
    } catch (...) {
    }
  });
}

YieldProgress::~YieldProgress() { host_.setYieldHook(nullptr); }

}  // namespace qkzjpeg
