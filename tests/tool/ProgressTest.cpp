// The tool's progress bar: drawn only on a terminal and never with --quiet,
// redrawn only when what it shows changes, erased when done, and driven by the
// host's yields while a YieldProgress lives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "Progress.h"
#include "qkzhost/Host.h"

using qkzjpeg::ProgressBar;
using qkzjpeg::ProgressWanted;
using qkzjpeg::YieldProgress;

namespace {

// A pipe whose read end gathers what the bar wrote.
class Capture {
 public:
  Capture() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Capture() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string take() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2];
};

}  // namespace

TEST(ToolProgress, WantedOnlyOnATerminalAndNotQuiet) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int secondary = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(secondary, 0);
  EXPECT_TRUE(ProgressWanted(false, secondary));
  EXPECT_FALSE(ProgressWanted(true, secondary));
  Capture pipe;
  EXPECT_FALSE(ProgressWanted(false, pipe.fd()));
  close(secondary);
  close(terminal);
}

TEST(ToolProgress, DrawsOnChangeAndErasesWhenDone) {
  Capture out;
  {
    // 40 columns: "decode [", 25 for the bar, "] nnn%", and one left free.
    ProgressBar bar("decode", true, out.fd(), 40);
    bar.update(0.5);
    const std::string half = "\rdecode [" + std::string(12, '#') + std::string(13, ' ') + "]  50%";
    EXPECT_EQ(out.take(), half);
    bar.update(0.5);
    bar.update(0.501);  // neither the percentage nor the bar changes
    EXPECT_EQ(out.take(), "");
    bar.update(uint64_t{3}, uint64_t{4});
    EXPECT_EQ(out.take(), "\rdecode [" + std::string(18, '#') + std::string(7, ' ') + "]  75%");
    bar.finish();
    EXPECT_EQ(out.take(), "\r" + std::string(half.size() - 1, ' ') + "\r");
    bar.finish();  // nothing left to erase
    EXPECT_EQ(out.take(), "");
    bar.update(1.0);
  }
  // The destructor erases a bar still drawn.
  const std::string rest = out.take();
  EXPECT_EQ(rest.substr(0, rest.find('%') + 1), "\rdecode [" + std::string(25, '#') + "] 100%");
  EXPECT_EQ(rest.substr(rest.find('%') + 1), "\r" + std::string(rest.find('%'), ' ') + "\r");
}

TEST(ToolProgress, OutOfRangeFractionsAreClampedAndDisabledBarIsSilent) {
  struct Case {
    double fraction;
    const char *percent;
  };
  for (const Case &c : {Case{std::nan(""), "  0%"}, Case{-3, "  0%"}, Case{7, "100%"},
                        Case{INFINITY, "100%"}, Case{-INFINITY, "  0%"}}) {
    SCOPED_TRACE(c.fraction);
    Capture out;
    ProgressBar bar("x", true, out.fd(), 30);
    bar.update(c.fraction);
    const std::string drawn = out.take();
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_EQ(drawn.substr(drawn.size() - 4), c.percent);
  }
  {
    ProgressBar unwritable("x", true, -1, 30);  // a bar that cannot be shown is not fatal
    unwritable.update(0.5);
  }
  Capture out;
  {
    ProgressBar bar("x", false, out.fd(), 30);
    bar.update(0.5);
    bar.update(uint64_t{1}, uint64_t{0});
    bar.finish();
  }
  EXPECT_EQ(out.take(), "");
}

TEST(ToolProgress, HostYieldsDriveTheBarWhileAttached) {
  qkzhost::Host host;
  auto yield = reinterpret_cast<REALYieldToRBProc>(qkzhost::Host::resolver()("REALYieldToRB"));
  ASSERT_NE(yield, nullptr);
  Capture out;
  ProgressBar bar("movie", true, out.fd(), 40);
  double done = 0.25;
  {
    YieldProgress progress(host, bar, [&done] { return done; });
    yield();
    EXPECT_NE(out.take().find(" 25%"), std::string::npos);
    done = 0.9;
    yield();
    EXPECT_NE(out.take().find(" 90%"), std::string::npos);
  }
  done = 0.1;
  yield();  // detached: the bar stays as it was
  EXPECT_EQ(out.take(), "");
}
