// The tests' system layer on Windows. Debugger output is seen by a vectored
// exception handler: OutputDebugStringA raises an exception for a debugger to
// take, and the handler keeps the text. Shell commands run under Wine, where a
// Windows program can start the Linux machine's /bin/sh; paths under /tmp
// then name the same files on both sides (Wine's drive Z: is the Linux root).
#include "TestSystem.h"

#include "qkzhost/DrivenClock.h"

#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qkzhost {
namespace impl {
uint32_t Premultiplied(uint32_t argb);
}  // namespace impl
}  // namespace qkzhost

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
std::string TemporaryRoot(bool native) {
  if (!native && RunningUnderWine()) return "/tmp";
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string root = std::filesystem::path(std::wstring(buffer, n)).u8string();
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root;
}

std::string NewFolderIn(const std::string &root, const std::string &prefix, char separator) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = root + separator + RandomName(prefix);
    if (CreateDirectoryW(Widened(path).c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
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

// The code page of a byte encoding, or 0 for the Unicode forms handled here.
UINT CodePage(const std::string &name) {
  if (name == "UTF-8") return CP_UTF8;
  if (name == "WINDOWS-1252") return 1252;
  return 0;
}

// The text as UTF-16 units; none when it is not valid in its encoding.
std::optional<std::wstring> ToUTF16(const std::string &text, const std::string &from) {
  if (from == "UTF-16LE") {
    if (text.size() % 2) return std::nullopt;
    std::wstring units(text.size() / 2, L'\0');
    std::memcpy(&units[0], text.data(), text.size());
    return units;
  }
  if (from == "UTF-32LE") {
    if (text.size() % 4) return std::nullopt;
    std::wstring units;
    for (size_t i = 0; i < text.size(); i += 4) {
      uint32_t c;
      std::memcpy(&c, text.data() + i, 4);
      if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
      if (c >= 0x10000) {
        units += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        units += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        units += static_cast<wchar_t>(c);
      }
    }
    return units;
  }
  const UINT page = CodePage(from);
  if (!page) return std::nullopt;
  if (text.empty()) return std::wstring();
  const DWORD flags = MB_ERR_INVALID_CHARS;
  int n = MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring units(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), &units[0], n);
  return units;
}

std::optional<std::string> FromUTF16(const std::wstring &units, const std::string &to) {
  if (to == "UTF-16LE") return std::string(reinterpret_cast<const char *>(units.data()), units.size() * 2);
  if (to == "UTF-32LE") {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
      uint32_t c = static_cast<uint16_t>(units[i]);
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(units[++i]) - 0xDC00);
      }
      out.append(reinterpret_cast<const char *>(&c), 4);
    }
    return out;
  }
  const UINT page = CodePage(to);
  if (!page) return std::nullopt;
  if (units.empty()) return std::string();
  BOOL lossy = FALSE;
  BOOL *lossyFlag = page == CP_UTF8 ? nullptr : &lossy;
  const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(page, flags, units.data(), static_cast<int>(units.size()), nullptr, 0, nullptr, lossyFlag);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(page, flags, units.data(), static_cast<int>(units.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> ConvertText(const std::string &text, const char *from, const char *to) {
  std::optional<std::wstring> units = ToUTF16(text, from);
  if (!units) return std::nullopt;
  return FromUTF16(*units, to);
}

std::string NewTemporaryFolder(const std::string &prefix) { return NewFolderIn(TemporaryRoot(false), prefix, '/'); }

std::string NewNativeTemporaryFolder(const std::string &prefix) {
  return NewFolderIn(TemporaryRoot(true), prefix, kPathSeparator);
}

const char kPathSeparator = '\\';

// The runtime's FILE keeps its buffer size in the record.
size_t StreamBufferSize(FILE *stream) { return static_cast<size_t>(stream->_bufsiz); }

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
  if (!RunningUnderWine()) {
    // Every check that makes or judges files with the independent programs
    // comes through here, so each one says why it cannot run on Windows.
    ADD_FAILURE() << "this check runs the Linux machine's programs (" << command
                  << "), which a Windows program can start only under Wine";
    return -1;
  }
  // The command goes to the shell in a script file, so that no quoting of the
  // Windows command line can change it. Wine neither waits for a Linux
  // program nor hands its exit status back, so the script writes the status
  // into a file of its own when the command is done, and that file is waited
  // for.
  const std::string folder = NewTemporaryFolder("qkz-shell");
  if (folder.empty()) return -1;
  const std::string script = folder + "/command.sh";
  const std::string out = folder + "/output";
  const std::string status = folder + "/status";
  const std::string redirect = output ? " >'" + out + "' 2>/dev/null" : " >/dev/null 2>&1";
  const std::string text = "{ " + command + "\n}" + redirect + "\necho $? >'" + status + ".part' && mv '" + status +
                           ".part' '" + status + "'\n";
  int result = -1;
  std::wstring line = L"/bin/sh " + Widened(script);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (Spit(script, text) &&
      CreateProcessW(L"/bin/sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Bounded, so that a Linux program Wine lost says so instead of holding
    // the suite until its time-out.
    const std::wstring statusPath = Widened(status);
    const ULONGLONG deadline = GetTickCount64() + 120000;
    while (GetFileAttributesW(statusPath.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) Sleep(2);
    if (GetFileAttributesW(statusPath.c_str()) != INVALID_FILE_ATTRIBUTES)
      result = std::atoi(Slurp(status).c_str());
    else
      ADD_FAILURE() << "the shell started under Wine gave no status within 120 s: " << command;
  }
  if (output) *output = Slurp(out);
  RemoveFolder(folder);
  return result;
}

std::string ExportedNamesCommand(const std::string &library) {
  // The export table as the cross toolchain's objdump lists it: one
  // "[ordinal] name" line an export.
  return "x86_64-w64-mingw32-objdump -p '" + library +
         "' | sed -n '/\\[Ordinal\\/Name Pointer\\] Table/,/^$/p' | awk '/^[[:space:]]+\\[ *[0-9]+\\]/ { print $NF }'";
}

void *OpenLibrary(const std::string &path) { return LoadLibraryW(Widened(path).c_str()); }
void *LibraryExport(void *library, const char *name) {
  return library ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}
void CloseLibrary(void *library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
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

void DriveClockOneMillisecondPerReading(bool on) { qkzhost::DriveTickCount(on); }

// The host's own rounding (host/src/PlatformPictures.h), as the POSIX side
// takes the layer's.
uint32_t Premultiplied(uint32_t argb) { return qkzhost::impl::Premultiplied(argb); }

void ResetGdiplus() {}

bool RunningUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace testsys
