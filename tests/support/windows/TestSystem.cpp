// The tests' system layer on Windows. Debugger output is seen by a vectored
// exception handler: OutputDebugStringA raises an exception for a debugger to
// take, and the handler keeps the text. Shell commands run under Wine, where a
// Windows program can start the Linux machine's /bin/sh; paths under /tmp
// then name the same files on both sides (Wine's drive Z: is the Linux root).
#include "TestSystem.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

namespace testsys {

namespace {

// The exception OutputDebugStringA raises: parameter 0 is the length with the
// terminator, parameter 1 the text.
const DWORD kDebugPrint = 0x40010006;

std::mutex gDebugMutex;
std::vector<std::string> *gDebugLines = new std::vector<std::string>;

LONG CALLBACK KeepDebugPrint(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *r = info->ExceptionRecord;
  if (r->ExceptionCode != kDebugPrint || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const char *text = reinterpret_cast<const char *>(r->ExceptionInformation[1]);
  const size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
  std::lock_guard<std::mutex> lock(gDebugMutex);
  gDebugLines->push_back(text && length > 0 ? std::string(text, length - 1) : std::string());
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Installed before any test runs.
[[maybe_unused]] const bool gDebugHandlerInstalled = AddVectoredExceptionHandler(1, &KeepDebugPrint) != nullptr;

std::wstring Widened(const std::string &utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string RandomName(const std::string &prefix) {
  static std::atomic<unsigned> counter{0};
  static std::mt19937 random(static_cast<unsigned>(GetTickCount() ^ GetCurrentProcessId()));
  return prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(random() % 1000000);
}

// The folder temporary folders go into: /tmp under Wine, so that the shell's
// programs find them; the system's temporary folder otherwise.
std::string TemporaryRoot() {
  if (RunningUnderWine()) return "/tmp";
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return ".";
  return std::filesystem::path(std::wstring(buffer, n)).generic_u8string();
}

std::string Slurp(const std::string &path) {
  std::string data;
  if (FILE *f = _wfopen(Widened(path).c_str(), L"rb")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    fclose(f);
  }
  return data;
}

bool Spit(const std::string &path, const std::string &data) {
  FILE *f = _wfopen(Widened(path).c_str(), L"wb");
  if (!f) return false;
  const bool written = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && written;
}

}  // namespace

std::string NewTemporaryFolder(const std::string &prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = TemporaryRoot() + "/" + RandomName(prefix);
    if (CreateDirectoryW(Widened(path).c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

void RemoveFolder(const std::string &path) {
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::u8path(path), error);
}

void SetEnvironment(const std::string &name, const std::string &value) {
  _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnvironment(const std::string &name) { _putenv_s(name.c_str(), ""); }

int RunShell(const std::string &command, std::string *output) {
  if (!RunningUnderWine()) return -1;
  // The command goes to the shell in a script file, so that no quoting of the
  // Windows command line can change it.
  const std::string folder = NewTemporaryFolder("qkz-shell");
  if (folder.empty()) return -1;
  const std::string script = folder + "/command.sh";
  const std::string out = folder + "/output";
  const std::string redirect = output ? " >'" + out + "' 2>/dev/null" : " >/dev/null 2>&1";
  if (!Spit(script, "{ " + command + "\n}" + redirect + "\n")) {
    RemoveFolder(folder);
    return -1;
  }
  std::wstring line = L"/bin/sh " + Widened(script);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  int status = -1;
  if (CreateProcessW(L"/bin/sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (output) *output = Slurp(out);
  RemoveFolder(folder);
  return status;
}

std::vector<std::string> TakeDebugOutput() {
  std::lock_guard<std::mutex> lock(gDebugMutex);
  std::vector<std::string> lines;
  lines.swap(*gDebugLines);
  return lines;
}

void ClearDebugOutput() {
  std::lock_guard<std::mutex> lock(gDebugMutex);
  gDebugLines->clear();
}

bool RunningUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace testsys
