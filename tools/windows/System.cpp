// The tool's system calls on Windows. The plug-in's debug output reaches a
// vectored exception handler (OutputDebugStringA raises it for a debugger);
// the clock is the system's. PNG files are in PngFiles.cpp.
#include "System.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Options.h"

namespace qkzjpeg {
namespace sys {

namespace {

std::wstring Widened(const std::string &utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

// The exception code OutputDebugStringA raises: parameter 0 is the length with
// the terminator, parameter 1 the text.
const DWORD kDebugPrint = 0x40010006;

LONG CALLBACK EchoDebugPrint(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *r = info->ExceptionRecord;
  if (r->ExceptionCode != kDebugPrint || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const char *text = reinterpret_cast<const char *>(r->ExceptionInformation[1]);
  const size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
  if (text && length > 0) {
    std::fwrite(text, 1, length - 1, stderr);
    std::fputc('\n', stderr);
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

int TerminalColumns(int fd) {
  if (!IsTerminal(fd)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

std::string ExecutableDirectory() {
  char buffer[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  std::string path(buffer, n);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int CreateTemporaryBeside(const std::string &path, std::string &temporary) {
  temporary = path + ".qkzjpeg-XXXXXX";
  if (_mktemp_s(&temporary[0], temporary.size() + 1) != 0) return -1;
  return _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool FlushToDisk(int fd) { return _commit(fd) == 0; }

bool RenameOver(const std::string &from, const std::string &to) {
  if (MoveFileExW(Widened(from).c_str(), Widened(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  errno = EACCES;
  return false;
}

void EchoDebugOutput() { AddVectoredExceptionHandler(1, &EchoDebugPrint); }

void StepClockOnEveryReading(bool) {}

}  // namespace sys
}  // namespace qkzjpeg
