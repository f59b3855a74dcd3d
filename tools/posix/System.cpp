// The tool's system calls on POSIX, and the platform layer's debug echo and
// clock.
#include "System.h"

#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "Options.h"
#include "qkz_platform.h"

namespace qkzjpeg {
namespace sys {

int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::string ExecutableDirectory() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void EchoDebugOutput() { qkzplatform::SetDebugEcho(true); }

void StepClockOnEveryReading(bool on) {
  if (on) {
    qkzplatform::SetTickCount(0);
    qkzplatform::SetTickStep(1);
  } else {
    qkzplatform::UseSystemClock();
  }
}

}  // namespace sys
}  // namespace qkzjpeg
