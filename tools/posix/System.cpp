// The tool's system calls on POSIX, and the platform layer's debug echo and
// clock.
#include "System.h"

#include "Options.h"
#include "Wildcards.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Options.h"
#include "qkz_platform.h"

namespace qkzjpeg {
namespace sys {

std::vector<std::string> Arguments(int argc, char **argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// The shell has expanded the wildcards already; what is left was quoted.
// The shell has expanded what it could; a pattern it left (quoted, or from a
// shell that does not expand) is expanded here by the same rules: in the
// file name only, hidden files only when asked for, in name order. A name
// that exists is taken as it is, wildcard characters and all.
bool ExpandWildcards(const std::string &argument, std::vector<std::string> &into) {
  struct stat st;
  if (argument.find_first_of("*?[") == std::string::npos || stat(argument.c_str(), &st) == 0) {
    into.push_back(argument);
    return true;
  }
  const size_t slash = argument.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
  const std::string pattern = argument.substr(folder.size());
  if (folder.find_first_of("*?[") != std::string::npos)
    throw qkzjpeg::Failure(argument + ": wildcards are taken in the file name only, not in its folder");
  std::vector<std::string> matched;
  if (DIR *listing = opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent *entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name[0] == '.' && pattern[0] != '.') continue;
      if (!qkzjpeg::MatchesWildcard(pattern, name)) continue;
      if (stat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      matched.push_back(folder + name);
    }
    closedir(listing);
  }
  std::sort(matched.begin(), matched.end());
  into.insert(into.end(), matched.begin(), matched.end());
  return !matched.empty();
}

std::string EnvironmentVariable(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

void SetUpStandardStreams() {}  // POSIX streams are bytes already

int OpenForReading(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int64_t Read(int fd, void *into, size_t n) {
  while (true) {
    const ssize_t got = read(fd, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// A short count is passed on as it is, so a caller loops until all bytes are out, as
// ProgressBar::write does.
int64_t Write(int fd, const void *from, size_t n) {
  while (true) {
    const ssize_t put = write(fd, from, n);
    if (put >= 0 || errno != EINTR) return put;
  }
}

int Close(int fd) { return close(fd); }

int64_t RemainingInRegularFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  // A 100-byte file read up to byte 30 gives 70; a failed lseek counts as standing at the start.
  return static_cast<int64_t>(st.st_size) - (at > 0 ? at : 0);
}

FileKind KindOf(const std::string &path) {
  struct stat st;
  // stat follows symbolic links: a link to a folder is kFolder, and a dangling link is kNone, like
  // a path that cannot be looked up.
  if (stat(path.c_str(), &st) != 0) return FileKind::kNone;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

bool CanRead(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

int OpenForWriting(const std::string &path) { return open(path.c_str(), O_WRONLY | O_CLOEXEC); }

int64_t FileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Relative link contents are read against the link's own folder, as the
// system resolves them.
std::string FollowLinks(const std::string &path) {
  std::string at = path;
  // The limit ends a cycle of links, which would otherwise loop forever; the name reached by then
  // is the answer.
  for (int hops = 0; hops < 40; ++hops) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), buffer, sizeof buffer);
    if (n < 0) return at;  // not a link (or gone): write here
    const std::string link(buffer, static_cast<size_t>(n));
    const size_t slash = at.rfind('/');
    // A link /a/b holding "c/d" leads to /a/c/d; an absolute one replaces the whole path.
    at = link[0] == '/' || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
  }
  return at;
}

std::string StandardInputByName() { return "/dev/stdin"; }

std::string TemporaryFolder() {
  const char *dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

int CreateUniqueFile(std::string &prefix) {
  prefix += "XXXXXX";
  // mkstemp overwrites the six X's in place, which is how the caller's string becomes the file's
  // name.
  return mkstemp(&prefix[0]);
}

void TakePermissions(int fd, const std::string &replaced) {
  struct stat existing;
  if (stat(replaced.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
    // also carries.
    fchmod(fd, existing.st_mode & 07777);
  } else {
    // mkstemp made the file private; a plain creation follows the umask.
    const mode_t mask = umask(0);
    // umask tells the old mask only by setting a new one, so it is put back at once. With a mask
    // of 022 the file gets 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
}

void StartWriteback(int fd, int64_t offset, int64_t length) {
#if defined(__linux__)
  sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
#endif
}

bool FlushAndClose(int fd) {
  const bool synced = fsync(fd) == 0;
  // close may change errno, so the reason fsync failed is kept and restored below. The descriptor
  // is closed either way.
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!synced) errno = error;
  return synced && closed;
}

// rename replaces the target in one step only within one file system and fails across two, so the
// new file has to be made on the target's own.
bool MoveOver(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string &path) { return unlink(path.c_str()) == 0; }

namespace {
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
void (*gCleanup)() = nullptr;

// The signal is blocked while its handler runs, so the one raised here stays pending and ends the
// process on return, now with the default action. The parent thus sees a death by that signal
// rather than an ordinary exit.
void CleanUpAndEnd(int signal) {
  if (gCleanup) gCleanup();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}
}  // namespace

void OnEndingSignal(void (*cleanup)()) {
  // Stored before any handler is installed, so a signal arriving during the loop already finds it.
  gCleanup = cleanup;
  for (int signal : kEndingSignals) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup's hang-up) stays ignored.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = CleanUpAndEnd;
    sigemptyset(&handler.sa_mask);
    // Holding back the other ending signals keeps a second one from starting the cleanup again
    // while it runs.
    for (int other : kEndingSignals) sigaddset(&handler.sa_mask, other);
    sigaction(signal, &handler, nullptr);
  }
}

void RemoveFileInSignal(const char *path) { unlink(path); }

int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::string ExecutableDirectory() {
  char buffer[PATH_MAX + 1];
  // readlink writes no closing NUL, so the string is built from the count. Where /proc is missing
  // the call fails and the answer is "".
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
