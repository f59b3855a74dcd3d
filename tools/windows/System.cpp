// The tool's system calls on Windows, through the C runtime's numbered files
// where it has them and the system's own calls where it does not.
#include "System.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "qkzhost/DrivenClock.h"

namespace qkzjpeg {
namespace sys {

namespace {

// One call moves at most this much: the C runtime counts in unsigned int.
constexpr size_t kLargestCall = 1u << 30;

// The exception OutputDebugStringA raises: parameter 0 is the length with the
// terminator, parameter 1 the text.
const DWORD kDebugPrint = 0x40010006;

LONG CALLBACK EchoDebugPrint(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *r = info->ExceptionRecord;
  if (r->ExceptionCode != kDebugPrint || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const char *text = reinterpret_cast<const char *>(r->ExceptionInformation[1]);
  const size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
  if (text && length > 1) {
    std::fwrite(text, 1, length - 1, stderr);
    if (text[length - 2] != '\n') std::fputc('\n', stderr);
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// Standard error too, so that the tool's messages end their lines with one
// byte on every system.
void UseBinaryStandardStreams() {
  _setmode(kStandardInput, _O_BINARY);
  _setmode(kStandardOutput, _O_BINARY);
  _setmode(kStandardError, _O_BINARY);
}

int OpenForReading(const std::string &path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int64_t Read(int fd, void *into, size_t n) {
  return _read(fd, into, static_cast<unsigned>(n < kLargestCall ? n : kLargestCall));
}

int64_t Write(int fd, const void *from, size_t n) {
  return _write(fd, from, static_cast<unsigned>(n < kLargestCall ? n : kLargestCall));
}

int Close(int fd) { return _close(fd); }

int64_t RemainingInRegularFile(int fd) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
  const int64_t at = _lseeki64(fd, 0, SEEK_CUR);
  return static_cast<int64_t>(st.st_size) - (at > 0 ? at : 0);
}

FileKind KindOf(const std::string &path) {
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) return FileKind::kNone;
  if (st.st_mode & _S_IFREG) return FileKind::kRegular;
  return (st.st_mode & _S_IFDIR) ? FileKind::kFolder : FileKind::kOther;
}

bool CanRead(const std::string &path) { return _access(path.c_str(), 4) == 0; }

int OpenForWriting(const std::string &path) { return _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT); }

int64_t FileSize(const std::string &path) {
  struct _stat64 st;
  return _stat64(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string FollowLinks(const std::string &path) {
  std::filesystem::path at(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(at, error)) break;  // not a link (or gone): write here
    const std::filesystem::path link = std::filesystem::read_symlink(at, error);
    if (error) break;
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return at.string();
}

std::string TemporaryFolder() {
  char buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string folder(buffer, n);
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

namespace {
std::string gStandardInputCopy;
void RemoveStandardInputCopy() { _unlink(gStandardInputCopy.c_str()); }
}  // namespace

// Windows has no name for a redirected standard input.
std::string StandardInputByName() {
  if (!gStandardInputCopy.empty()) return gStandardInputCopy;
  std::string name = TemporaryFolder() + "\\qkzjpeg-stdin-";
  const int fd = CreateUniqueFile(name);
  if (fd < 0) return "";
  std::atexit(&RemoveStandardInputCopy);
  gStandardInputCopy = name;
  char buffer[65536];
  bool copied = true;
  for (int64_t n; copied && (n = Read(kStandardInput, buffer, sizeof buffer)) != 0;) {
    copied = n > 0 && Write(fd, buffer, static_cast<size_t>(n)) == n;
  }
  if (_close(fd) != 0 || !copied) return "";
  return name;
}

int CreateUniqueFile(std::string &prefix) {
  static std::atomic<unsigned> counter{0};
  static std::mt19937 random(static_cast<unsigned>(GetTickCount() ^ GetCurrentProcessId()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char ending[32];
    std::snprintf(ending, sizeof ending, "%06x%02x", static_cast<unsigned>(random() & 0xffffff),
                  static_cast<unsigned>(counter++ & 0xff));
    const std::string name = prefix + ending;
    const int fd =
        _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      prefix = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// A Windows file has no permission bits beyond read-only, and a read-only
// file cannot be replaced at all; its access list comes from its folder, as a
// plain creation's does. So there is nothing to carry over.
void TakePermissions(int, const std::string &) {}

// Windows writes a file back on its own schedule; the flush before the
// replacement waits for the rest.
void StartWriteback(int, int64_t, int64_t) {}

bool FlushAndClose(int fd) {
  const bool flushed = _commit(fd) == 0;
  const int error = errno;
  const bool closed = _close(fd) == 0;
  if (!flushed) errno = error;
  return flushed && closed;
}

// The C runtime's rename refuses an existing target; the system's move can
// replace it in one step.
bool MoveOver(const std::string &from, const std::string &to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

bool RemoveFile(const std::string &path) { return _unlink(path.c_str()) == 0; }

namespace {
// Windows raises only these two of the ending signals (Ctrl+C and a
// termination); a closed pipe is a failed write there.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM};
void (*gCleanup)() = nullptr;

void CleanUpAndEnd(int signal) {
  if (gCleanup) gCleanup();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
}  // namespace

void OnEndingSignal(void (*cleanup)()) {
  gCleanup = cleanup;
  for (int signal : kEndingSignals) {
    if (std::signal(signal, &CleanUpAndEnd) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

void RemoveFileInSignal(const char *path) { _unlink(path); }

int TerminalColumns(int fd) {
  if (!IsTerminal(fd)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

std::string ExecutableDirectory() {
  char buffer[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return "";
  const std::string path(buffer, n);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void EchoDebugOutput() { AddVectoredExceptionHandler(1, &EchoDebugPrint); }

void StepClockOnEveryReading(bool on) { qkzhost::DriveTickCount(on); }

}  // namespace sys
}  // namespace qkzjpeg
