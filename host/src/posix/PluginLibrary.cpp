// Plug-in libraries on POSIX systems: loaded in place the first time this
// process loads that file, else from a temporary copy that is removed at once
// (the mapping keeps its contents). Where the file system shares blocks
// between files the copy shares the plug-in's, and no byte is copied.
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#endif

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
  bool ok = true;
#if defined(__linux__) && defined(FICLONE)
  // A copy that shares the original's blocks, where the file system can.
  if (ioctl(out, FICLONE, in) == 0) {
    close(in);
    if (close(out) == 0) return std::string(name.data());
    unlink(name.data());
    error = std::string("cannot copy ") + path + ": " + std::strerror(errno);
    return std::string();
  }
#endif
  char buffer[65536];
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

// The files (device and inode) loaded in place so far in this process. The
// dynamic loader answers a second load of the same file with the library it
// already has, process-wide state and all; only a copy gets fresh state.
std::set<std::pair<dev_t, ino_t>> &FilesLoadedInPlace() {
  static auto *files = new std::set<std::pair<dev_t, ino_t>>;
  return *files;
}

}  // namespace

// In place the first time this process loads that file, which costs no copy
// (the common case of a program that loads the plug-in once), else from a
// fresh temporary copy.
PluginLibrary *OpenPluginLibrary(const std::string &path, std::string &error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
  if (FilesLoadedInPlace().insert(file).second) {
    // A path without a slash would be searched for in the library path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // Kept mapped when closed: it is never loaded in place again, and leaving
    // its unmapping to the end of the process spares a program that loads
    // the plug-in once (the tool) the work at its end.
    if (void *handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) return new PluginLibrary{handle};
    const char *e = dlerror();
    error = std::string("cannot load ") + path + ": " + (e ? e : "unknown error");
    FilesLoadedInPlace().erase(file);
    return nullptr;
  }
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
