// Sends a program Ctrl+Break as the key sends it: starts PROGRAM in a process
// group of its own on this process's console (making one when there is
// none), waits until a file matching PATTERN holds data, sends the event to
// the group, and prints the program's exit status.
//   qkz_console_event PATTERN PROGRAM [ARGUMENTS...]
// Exit status 0 once the event was sent and the program ended, 2 for a wrong
// command line, 3 when the event could not be sent, 4 when the program
// finished (or never got far enough) before it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The argument quoted as the C runtime reads it back.
std::wstring Quoted(const wchar_t *argument) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (const wchar_t *p = argument; *p; ++p) {
    if (*p == L'\\') {
      ++slashes;
      continue;
    }
    out.append(*p == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += *p;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

bool HasData(const wchar_t *pattern) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do found = found || entry.nFileSizeHigh != 0 || entry.nFileSizeLow != 0;
  while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qkz_console_event PATTERN PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  if (!GetConsoleWindow()) AllocConsole();
  std::wstring command;
  for (int i = 2; i < argc; ++i) command += (i > 2 ? L" " : L"") + Quoted(argv[i]);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                      &start, &process)) {
    std::fprintf(stderr, "qkz_console_event: cannot start the program (error %lu)\n", GetLastError());
    return 3;
  }
  bool ready = false;
  for (int wait = 0; wait < 6000 && !ready; ++wait) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
    ready = HasData(argv[1]);
    if (!ready) Sleep(10);
  }
  if (!ready) {
    std::fprintf(stderr, "qkz_console_event: the program ended before a file matched the pattern\n");
    WaitForSingleObject(process.hProcess, 60000);
    return 4;
  }
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
    std::fprintf(stderr, "qkz_console_event: cannot send the event (error %lu)\n", GetLastError());
    TerminateProcess(process.hProcess, 1);
    return 3;
  }
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "qkz_console_event: the program did not end after the event\n");
    TerminateProcess(process.hProcess, 1);
    return 3;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  std::printf("exit 0x%08lx\n", status);
  return 0;
}
