// The tool's system calls on Windows. Inside, every name is UTF-8; at the
// system it is UTF-16, through the wide C runtime and the system's ...W calls,
// so that no name passes through the ANSI code page (which cannot hold most of
// them). The C runtime's numbered files are used where it has them.
#include "System.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <streambuf>

#include "qkzhost/DrivenClock.h"

namespace qkzjpeg {
namespace sys {

namespace {

// One call moves at most this much: the C runtime counts in unsigned int.
constexpr size_t kLargestCall = 1u << 30;

// Names shorter than this go to the system as they are; longer ones are made
// absolute and given the \\?\ prefix, which lifts the system's limit of 260
// characters (a folder's name must leave room for an 8.3 file name in it).
constexpr size_t kLongName = MAX_PATH - 12;

// The longest name the system takes with the prefix, in UTF-16 units.
constexpr DWORD kLongestName = 32768;

// The exception OutputDebugStringA raises: parameter 0 is the length with the
// terminator, parameter 1 the text.
const DWORD kDebugPrint = 0x40010006;

std::wstring Wide(const std::string &utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const wchar_t *wide, size_t units) {
  if (units == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::string Utf8(const std::wstring &wide) { return Utf8(wide.data(), wide.size()); }

bool StartsWith(const std::wstring &s, const wchar_t *prefix) {
  return s.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// The name as the system calls take it. A long one is made absolute (the
// prefix allows no relative names, no "." or ".." and no forward slashes, all
// of which the full form has resolved) and prefixed; one that cannot be stays
// as it is, and the system's refusal names the reason.
std::wstring SystemName(const std::string &path) {
  std::wstring wide = Wide(path);
  if (wide.size() < kLongName || StartsWith(wide, L"\\\\?\\")) return wide;
  std::wstring full(kLongestName, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), kLongestName, &full[0], nullptr);
  if (n == 0 || n >= kLongestName) return wide;
  full.resize(n);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return wide;
}

// The errno a system error comes closest to, for the messages that quote it.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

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

// ---------------------------------------------------------------------------
// The console. It shows text given as UTF-16 (WriteConsoleW); bytes written to
// it are read in its code page, which turns a UTF-8 name into other letters.
// So what goes to a console is converted, and what goes to a pipe or a file
// stays the UTF-8 bytes it is.

HANDLE ConsoleOf(int fd) {
  if (fd != kStandardOutput && fd != kStandardError) return nullptr;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The length of the longest start of the bytes that ends on a whole UTF-8
// character: a character cut between two writes waits for its rest.
size_t WholeCharacters(const std::string &bytes) {
  size_t end = bytes.size();
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) end = bytes.size() - back;
    break;
  }
  return end;
}

// Writes UTF-8 to a console; `held` keeps a character cut at the end for the
// next write. Answers whether the console took it all.
bool WriteToConsole(HANDLE console, const char *bytes, size_t n, std::string &held) {
  held.append(bytes, n);
  const size_t whole = WholeCharacters(held);
  const std::wstring wide = Wide(held.substr(0, whole));
  held.erase(0, whole);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
    if (!WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// What is still held, per standard stream, of a character cut between writes.
std::string gHeld[3];

// The standard streams' buffer when they are a console: what the program
// writes through std::cout and std::cerr goes through WriteToConsole.
class ConsoleBuffer : public std::streambuf {
 public:
  ConsoleBuffer(HANDLE console, int fd) : console_(console), fd_(fd) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    return WriteToConsole(console_, &ch, 1, gHeld[fd_]) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    return WriteToConsole(console_, s, static_cast<size_t>(n), gHeld[fd_]) ? n : 0;
  }

 private:
  HANDLE console_;
  int fd_;
};

// ---------------------------------------------------------------------------
// Interrupts. Ctrl+C, Ctrl+Break and closing the console run the handler on a
// thread of its own while the work goes on. Windows removes no file that is
// open, and the plug-in may hold the files open itself (the output it
// transforms into, the copy of standard input it reads), so the handler
// stops the work, closes every handle of the process on each file to remove,
// removes it, and ends the process without running anything more of it.

void (*gCleanup)() = nullptr;
HANDLE gWorkThread = nullptr;
std::atomic<bool> gEnding{false};
std::string gStandardInputCopy;
std::atomic<const char *> gStandardInputCopyName{nullptr};

// Handle values are multiples of four; a process of this tool holds few, so
// its files lie well below this.
constexpr uintptr_t kHandleValuesSearched = 1u << 16;

bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Closes every handle of this process on the file at `name`. The standard
// handles are skipped: a query of a pipe that a stopped read holds would wait
// for that read.
void CloseHandlesOn(const wchar_t *name) {
  const HANDLE probe = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION file;
  const bool known = GetFileInformationByHandle(probe, &file);
  CloseHandle(probe);
  if (!known) return;
  const HANDLE standard[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                             GetStdHandle(STD_ERROR_HANDLE)};
  for (uintptr_t value = 4; value < kHandleValuesSearched; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (handle == standard[0] || handle == standard[1] || handle == standard[2]) continue;
    BY_HANDLE_FILE_INFORMATION other;
    if (GetFileInformationByHandle(handle, &other) && SameFile(file, other)) CloseHandle(handle);
  }
}

void RemoveClosed(const char *utf8) {
  wchar_t name[kLongestName + 8];
  // The conversion writes into the stack: the stopped thread may hold the
  // heap's lock.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, name + 4, kLongestName);
  if (n <= 0) return;
  const wchar_t *at = name + 4;
  if (n > static_cast<int>(kLongName)) {
    wchar_t full[kLongestName];
    const DWORD f = GetFullPathNameW(name + 4, kLongestName, full, nullptr);
    if (f > 2 && f < kLongestName - 8 && full[1] == L':') {
      name[0] = L'\\', name[1] = L'\\', name[2] = L'?', name[3] = L'\\';
      for (DWORD i = 0; i <= f; ++i) name[4 + i] = full[i];
      at = name;
    }
  }
  CloseHandlesOn(at);
  DeleteFileW(at);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // A second interrupt while the first one cleans up ends the process at once.
  if (gEnding.exchange(true)) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  if (gWorkThread) SuspendThread(gWorkThread);
  if (gCleanup) gCleanup();
  if (const char *copy = gStandardInputCopyName.load()) RemoveClosed(copy);
  // Nothing more of the process runs: the stopped thread may hold locks that
  // the C runtime's end would wait for.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// From the thread that does the work, which the handler stops.
void HandleConsoleEvents() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gWorkThread,
                  THREAD_SUSPEND_RESUME, FALSE, 0);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void RemoveStandardInputCopy() {
  gStandardInputCopyName.store(nullptr);
  RemoveFile(gStandardInputCopy);
}

constexpr wchar_t kStandardInputPrefix[] = L"qkzjpeg-stdin-";

bool ProcessEnded(DWORD process) {
  if (process == 0 || process == GetCurrentProcessId()) return false;
  const HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (!running) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const bool ended = WaitForSingleObject(running, 0) == WAIT_OBJECT_0;
  CloseHandle(running);
  return ended;
}

// The copies of standard input named for processes that have ended: a run
// that was killed (or crashed) had no chance to remove its own.
void RemoveLeftStandardInputCopies(const std::wstring &folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + kStandardInputPrefix + L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t *process = entry.cFileName + (sizeof kStandardInputPrefix / sizeof(wchar_t) - 1);
    wchar_t *end = nullptr;
    const DWORD id = wcstoul(process, &end, 10);
    if (end != process && *end == L'-' && ProcessEnded(id)) DeleteFileW((folder + entry.cFileName).c_str());
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::string> Arguments(int, char **) {
  // The C runtime's argv is in the ANSI code page: the system's own wide
  // command line has every name as it was typed.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i], std::char_traits<wchar_t>::length(wide[i])));
  LocalFree(wide);
  return arguments;
}

// The shells of Windows hand wildcards on as they are: the program expands
// them itself. Only the last part of the name may have them, as the system's
// search takes it.
bool ExpandWildcards(const std::string &argument, std::vector<std::string> &into) {
  if (argument.find_first_of("*?") == std::string::npos) {
    into.push_back(argument);
    return true;
  }
  const size_t slash = argument.find_last_of("\\/:");
  const std::string folder = slash == std::string::npos ? std::string() : argument.substr(0, slash + 1);
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(SystemName(argument).c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      found.push_back(folder + Utf8(entry.cFileName, std::char_traits<wchar_t>::length(entry.cFileName)));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // The system lists a folder in no promised order; names sort as a shell
  // sorts them, so that numbered frames stay in order.
  std::sort(found.begin(), found.end());
  into.insert(into.end(), found.begin(), found.end());
  return !found.empty();
}

std::string EnvironmentVariable(const char *name) {
  const std::wstring wideName = Wide(name);
  const DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wideName.c_str(), &value[0], n);
  if (got == 0 || got >= n) return std::string();
  value.resize(got);
  return Utf8(value);
}

// Bytes as they are (Windows would otherwise turn line ends into two bytes and
// stop reading at a ^Z); standard error too, so that the tool's messages end
// their lines with one byte on every system. A console gets the text.
void SetUpStandardStreams() {
  _setmode(kStandardInput, _O_BINARY);
  _setmode(kStandardOutput, _O_BINARY);
  _setmode(kStandardError, _O_BINARY);
  if (const HANDLE console = ConsoleOf(kStandardOutput)) {
    static ConsoleBuffer out(console, kStandardOutput);
    std::cout.rdbuf(&out);
  }
  if (const HANDLE console = ConsoleOf(kStandardError)) {
    static ConsoleBuffer err(console, kStandardError);
    std::cerr.rdbuf(&err);
  }
}

int OpenForReading(const std::string &path) {
  return _wopen(SystemName(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int64_t Read(int fd, void *into, size_t n) {
  return _read(fd, into, static_cast<unsigned>(n < kLargestCall ? n : kLargestCall));
}

int64_t Write(int fd, const void *from, size_t n) {
  const size_t size = n < kLargestCall ? n : kLargestCall;
  if (const HANDLE console = ConsoleOf(fd)) {
    if (WriteToConsole(console, static_cast<const char *>(from), size, gHeld[fd])) return static_cast<int64_t>(size);
    errno = EIO;
    return -1;
  }
  return _write(fd, from, static_cast<unsigned>(size));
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
  if (_wstat64(SystemName(path).c_str(), &st) != 0) return FileKind::kNone;
  if (st.st_mode & _S_IFREG) return FileKind::kRegular;
  return (st.st_mode & _S_IFDIR) ? FileKind::kFolder : FileKind::kOther;
}

bool CanRead(const std::string &path) { return _waccess(SystemName(path).c_str(), 4) == 0; }

int OpenForWriting(const std::string &path) {
  return _wopen(SystemName(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

int64_t FileSize(const std::string &path) {
  struct _stat64 st;
  return _wstat64(SystemName(path).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A symbolic link (a reparse point) is written where the system resolves it
// to; any other name, one that does not exist yet among them, stays as given,
// a long one made absolute: the plug-in, which opens the files it writes by
// name, can give only an absolute name the prefix that lifts the limit.
std::string FollowLinks(const std::string &path) {
  const std::wstring name = SystemName(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!StartsWith(name, L"\\\\?\\") || path.compare(0, 4, "\\\\?\\") == 0) return path;
    return StartsWith(name, L"\\\\?\\UNC\\") ? "\\" + Utf8(name.substr(7)) : Utf8(name.substr(4));
  }
  const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;  // a link to nothing yet: written in its place
  std::wstring target(kLongestName, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(file, &target[0], kLongestName, FILE_NAME_NORMALIZED);
  CloseHandle(file);
  if (n == 0 || n >= kLongestName) return path;
  target.resize(n);
  // The answer has the prefix; a name short enough reads better without.
  if (StartsWith(target, L"\\\\?\\UNC\\") && target.size() - 6 < kLongName) target = L"\\" + target.substr(7);
  else if (StartsWith(target, L"\\\\?\\") && target.size() - 4 < kLongName) target = target.substr(4);
  return Utf8(target);
}

std::string TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::string folder = Utf8(buffer, n);
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

// Windows has no name for a redirected standard input: the scratch copy is
// removed at the end, or by the interrupt handler, or when neither could run
// by the next run that makes one.
std::string StandardInputByName() {
  if (!gStandardInputCopy.empty()) return gStandardInputCopy;
  HandleConsoleEvents();
  const std::string folder = TemporaryFolder();
  RemoveLeftStandardInputCopies(SystemName(folder) + L"\\");
  // Named for this process, so that a later run knows whether it is left.
  std::string name = folder + "\\" + Utf8(kStandardInputPrefix) + std::to_string(GetCurrentProcessId()) + "-";
  const int fd = CreateUniqueFile(name);
  if (fd < 0) return "";
  gStandardInputCopy = name;
  gStandardInputCopyName.store(gStandardInputCopy.c_str());
  std::atexit(&RemoveStandardInputCopy);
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
    const int fd = _wopen(SystemName(name).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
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
  if (MoveFileExW(SystemName(from).c_str(), SystemName(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool RemoveFile(const std::string &path) { return _wunlink(SystemName(path).c_str()) == 0; }

void OnEndingSignal(void (*cleanup)()) {
  gCleanup = cleanup;
  HandleConsoleEvents();
}

// The file may be open in this process (the work was stopped in the middle of
// it): its handles are closed first, or Windows would keep it.
void RemoveFileInSignal(const char *path) { RemoveClosed(path); }

int TerminalColumns(int fd) {
  const HANDLE console = ConsoleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!console || !GetConsoleScreenBufferInfo(console, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

// A console, not any character device: the C runtime's _isatty says yes to
// NUL and to a serial port too.
bool IsTerminal(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::string ExecutableDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= kLongestName) return "";
    buffer.resize(buffer.size() * 2);
  }
  if (StartsWith(buffer, L"\\\\?\\") && buffer.size() - 4 < kLongName) buffer.erase(0, 4);
  const size_t slash = buffer.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Utf8(buffer.substr(0, slash));
}

void EchoDebugOutput() { AddVectoredExceptionHandler(1, &EchoDebugPrint); }

void StepClockOnEveryReading(bool on) { qkzhost::DriveTickCount(on); }

}  // namespace sys
}  // namespace qkzjpeg
