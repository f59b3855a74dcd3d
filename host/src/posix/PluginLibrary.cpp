// Plug-in libraries on POSIX systems: a temporary copy loaded with dlopen and
// removed at once (the mapping keeps its contents).
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qkzhost {
namespace impl {

struct PluginLibrary {
  void *handle;
};

namespace {

// Copies a file to a new temporary file; its path, or "" with errno set.
std::string CopyToTemporary(const std::string &path, std::string &error) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::string();
  }
  const char *dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qkzplugin-XXXXXX.so";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int out = mkstemps(name.data(), 3);
  if (out < 0) {
    error = std::string("cannot make a temporary copy: ") + std::strerror(errno);
    close(in);
    return std::string();
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (!ok) error = std::string("cannot copy ") + path + ": " + std::strerror(errno);
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    unlink(name.data());
    return std::string();
  }
  return std::string(name.data());
}
}  // namespace

PluginLibrary *OpenPluginLibrary(const std::string &path, std::string &error) {
  std::string copy = CopyToTemporary(path, error);
  if (copy.empty()) return nullptr;
  void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  unlink(copy.c_str());
  if (!handle) {
    const char *e = dlerror();
    error = std::string("cannot load ") + path + ": " + (e ? e : "unknown error");
    return nullptr;
  }
  return new PluginLibrary{handle};
}

void *PluginLibrarySymbol(PluginLibrary *library, const char *name) {
  return library ? dlsym(library->handle, name) : nullptr;
}

void ClosePluginLibrary(PluginLibrary *library) {
  if (!library) return;
  dlclose(library->handle);
  delete library;
}

}  // namespace impl
}  // namespace qkzhost
