// Plug-in libraries on Windows: loaded in place the first time this process
// loads that file, which leaves nothing behind whatever ends the process;
// else from a copy in the temporary folder (the system answers a second load
// of the same file with the module it already has, process-wide state and
// all, and only a copy gets fresh state). A loaded file cannot be deleted
// there, so the copy goes after FreeLibrary; its name carries the process id,
// so that a copy left by a process that ended without freeing it is found and
// removed by a later one.
#include "PluginLibrary.h"

#include <windows.h>

#include <set>
#include <string>
#include <tuple>

namespace qkzhost {
namespace impl {

struct PluginLibrary {
  HMODULE module;
  std::wstring copy;  // the loaded copy, or "" when loaded in place
};

namespace {

constexpr DWORD kLongestName = 32768;
constexpr wchar_t kCopyPrefix[] = L"qkzplugin-";

std::wstring Widened(const std::string &utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Narrowed(const std::wstring &wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

// The system's own text for an error, with its number for a search; a text
// that names its file ("%1 is not a valid ...") names `file`.
std::string SystemMessage(DWORD code, const std::string &file = std::string()) {
  wchar_t *text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  const std::string number = "error " + std::to_string(static_cast<unsigned long>(code));
  if (message.empty()) return number;
  std::string said = Narrowed(message);
  const std::string name = file.empty() ? "the file" : file;
  for (size_t at = 0; (at = said.find("%1", at)) != std::string::npos; at += name.size()) said.replace(at, 2, name);
  return said + " (" + number + ")";
}

// The full name of the file, as the loader takes it: absolute, so that no
// search path is tried, and with the \\?\ prefix when it is long.
std::wstring FullName(const std::wstring &path) {
  std::wstring full(kLongestName, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), kLongestName, &full[0], nullptr);
  if (n == 0 || n >= kLongestName) return path;
  full.resize(n);
  if (full.size() >= MAX_PATH - 12 && full.compare(0, 4, L"\\\\?\\") != 0 && full.size() > 2 && full[1] == L':')
    full = L"\\\\?\\" + full;
  return full;
}

std::wstring TemporaryFolder() {
  wchar_t folder[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, folder);
  return n == 0 || n > MAX_PATH + 1 ? std::wstring() : std::wstring(folder, n);
}

// The copies named for processes that have ended, left by one that crashed or
// was killed while its plug-in was loaded.
void RemoveLeftCopies(const std::wstring &folder) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + kCopyPrefix + L"*.dll").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD process = wcstoul(entry.cFileName + (sizeof kCopyPrefix / sizeof(wchar_t) - 1), nullptr, 10);
    if (process == 0 || process == GetCurrentProcessId()) continue;
    if (HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, process)) {
      const bool ended = WaitForSingleObject(running, 0) == WAIT_OBJECT_0;
      CloseHandle(running);
      if (!ended) continue;
    } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // a process that exists but is not ours to look into
    }
    DeleteFileW((folder + entry.cFileName).c_str());
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

// The files (volume and file index) loaded in place so far in this process.
std::set<std::tuple<DWORD, DWORD, DWORD>> &FilesLoadedInPlace() {
  static auto *files = new std::set<std::tuple<DWORD, DWORD, DWORD>>;
  return *files;
}

PluginLibrary *LoadCopy(const std::string &path, const std::wstring &source, std::string &error) {
  const std::wstring folder = TemporaryFolder();
  if (folder.empty()) {
    error = "cannot make a temporary copy of " + path + ": " + SystemMessage(GetLastError());
    return nullptr;
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring copy = folder + kCopyPrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L".dll";
    if (!CopyFileW(source.c_str(), copy.c_str(), TRUE)) {
      const DWORD reason = GetLastError();
      // A copy of this name was left by an ended process that had this id.
      if (reason == ERROR_FILE_EXISTS || reason == ERROR_ALREADY_EXISTS) {
        DeleteFileW(copy.c_str());
        continue;
      }
      error = "cannot copy " + path + " to " + Narrowed(copy) + ": " + SystemMessage(reason);
      return nullptr;
    }
    HMODULE module = LoadLibraryExW(copy.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
      error = "cannot load " + path + ": " + SystemMessage(GetLastError(), path);
      DeleteFileW(copy.c_str());
      return nullptr;
    }
    return new PluginLibrary{module, copy};
  }
  error = "cannot make a temporary copy of " + path + ": every name is taken";
  return nullptr;
}

}  // namespace

PluginLibrary *OpenPluginLibrary(const std::string &path, std::string &error) {
  RemoveLeftCopies(TemporaryFolder());
  const std::wstring source = FullName(Widened(path));
  const HANDLE file = CreateFileW(source.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + ": " + SystemMessage(GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool identified = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  const auto id = std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  if (identified && FilesLoadedInPlace().insert(id).second) {
    // Its own folder is searched first for what it imports, as for a copy.
    if (HMODULE module = LoadLibraryExW(source.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      return new PluginLibrary{module, std::wstring()};
    error = "cannot load " + path + ": " + SystemMessage(GetLastError(), path);
    FilesLoadedInPlace().erase(id);
    return nullptr;
  }
  return LoadCopy(path, source, error);
}

void *PluginLibrarySymbol(PluginLibrary *library, const char *name) {
  return library ? reinterpret_cast<void *>(GetProcAddress(library->module, name)) : nullptr;
}

void ClosePluginLibrary(PluginLibrary *library) {
  if (!library) return;
  FreeLibrary(library->module);
  if (!library->copy.empty()) DeleteFileW(library->copy.c_str());
  delete library;
}

}  // namespace impl
}  // namespace qkzhost
