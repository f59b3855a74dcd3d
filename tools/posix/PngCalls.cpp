// libpng loaded on first use (PngCalls.h), by the name the headers the tool
// was built with give its shared library.
#include <dlfcn.h>

#include <string>

#include "Options.h"
#include "PngCalls.h"

#define QKZ_PNG_TEXT(x) QKZ_PNG_TEXT_(x)
#define QKZ_PNG_TEXT_(x) #x

namespace qkzjpeg {
namespace {

const char kPngLibrary[] =
    "libpng" QKZ_PNG_TEXT(PNG_LIBPNG_VER_MAJOR) QKZ_PNG_TEXT(PNG_LIBPNG_VER_MINOR) ".so." QKZ_PNG_TEXT(PNG_LIBPNG_VER_SONUM);

template <class F>
void Take(void *library, const char *name, F &slot, std::string &missing) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  if (!slot && missing.empty()) missing = name;
}

PngCalls Load() {
  void *library = dlopen(kPngLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = dlerror();
    throw Failure(std::string("cannot load ") + kPngLibrary + " for PNG files: " + (why ? why : "not found"));
  }
  PngCalls calls{};
  std::string missing;
#define QKZ_PNG_TAKE(name) Take(library, "png_" #name, calls.name, missing);
  QKZ_PNG_CALLS(QKZ_PNG_TAKE)
#undef QKZ_PNG_TAKE
  if (!missing.empty()) throw Failure(std::string(kPngLibrary) + " has no " + missing);
  return calls;
}

}  // namespace

const PngCalls &Png() {
  // Loaded once and kept for the process; a failed load is tried again by
  // the next call, which fails the same way.
  static const PngCalls calls = Load();
  return calls;
}

}  // namespace qkzjpeg
