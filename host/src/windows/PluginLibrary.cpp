// Plug-in libraries on Windows: a temporary copy loaded with LoadLibraryW. A
// loaded file cannot be deleted there, so the copy goes after FreeLibrary.
#include "PluginLibrary.h"

#include <windows.h>

#include <string>

namespace qkzhost {
namespace impl {

struct PluginLibrary {
  HMODULE module;
  std::wstring reserved;  // the unique name GetTempFileNameW made
  std::wstring copy;      // the loaded copy: that name with ".dll"
};

namespace {

std::wstring Widened(const std::string &utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string SystemMessage(DWORD code) {
  return "error " + std::to_string(static_cast<unsigned long>(code));
}

}  // namespace

PluginLibrary *OpenPluginLibrary(const std::string &path, std::string &error) {
  wchar_t folder[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, folder)) {
    error = "cannot make a temporary copy: " + SystemMessage(GetLastError());
    return nullptr;
  }
  const std::wstring source = Widened(path);
  // GetTempFileNameW makes a file of a unique name, which keeps the name from
  // other processes until the library is freed; the copy beside it ends in
  // .dll. A copy of that name left by a process that ended without freeing
  // its library is removed first; one that is still loaded somewhere sends
  // the search on to another name (its reservation stays with it).
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t name[MAX_PATH + 1];
    if (!GetTempFileNameW(folder, L"qkz", 0, name)) break;
    std::wstring reserved(name);
    std::wstring copy = reserved + L".dll";
    DeleteFileW(copy.c_str());
    if (!CopyFileW(source.c_str(), copy.c_str(), TRUE)) {
      const DWORD reason = GetLastError();
      if (reason == ERROR_FILE_EXISTS || reason == ERROR_SHARING_VIOLATION || reason == ERROR_ACCESS_DENIED) continue;
      error = "cannot copy " + path + ": " + SystemMessage(reason);
      DeleteFileW(reserved.c_str());
      return nullptr;
    }
    HMODULE module = LoadLibraryW(copy.c_str());
    if (!module) {
      error = "cannot load " + path + ": " + SystemMessage(GetLastError());
      DeleteFileW(copy.c_str());
      DeleteFileW(reserved.c_str());
      return nullptr;
    }
    return new PluginLibrary{module, reserved, copy};
  }
  error = "cannot make a temporary copy of " + path + ": " + SystemMessage(GetLastError());
  return nullptr;
}

void *PluginLibrarySymbol(PluginLibrary *library, const char *name) {
  return library ? reinterpret_cast<void *>(GetProcAddress(library->module, name)) : nullptr;
}

void ClosePluginLibrary(PluginLibrary *library) {
  if (!library) return;
  FreeLibrary(library->module);
  DeleteFileW(library->copy.c_str());
  DeleteFileW(library->reserved.c_str());
  delete library;
}

}  // namespace impl
}  // namespace qkzhost
