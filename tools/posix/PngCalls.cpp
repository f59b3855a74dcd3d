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
  Take(library, "png_create_read_struct", calls.create_read_struct, missing);
  Take(library, "png_create_write_struct", calls.create_write_struct, missing);
  Take(library, "png_create_info_struct", calls.create_info_struct, missing);
  Take(library, "png_destroy_read_struct", calls.destroy_read_struct, missing);
  Take(library, "png_destroy_write_struct", calls.destroy_write_struct, missing);
  Take(library, "png_set_read_fn", calls.set_read_fn, missing);
  Take(library, "png_set_write_fn", calls.set_write_fn, missing);
  Take(library, "png_set_user_limits", calls.set_user_limits, missing);
  Take(library, "png_set_longjmp_fn", calls.set_longjmp_fn, missing);
  Take(library, "png_read_info", calls.read_info, missing);
  Take(library, "png_read_update_info", calls.read_update_info, missing);
  Take(library, "png_read_image", calls.read_image, missing);
  Take(library, "png_read_row", calls.read_row, missing);
  Take(library, "png_get_image_width", calls.get_image_width, missing);
  Take(library, "png_get_image_height", calls.get_image_height, missing);
  Take(library, "png_get_rowbytes", calls.get_rowbytes, missing);
  Take(library, "png_get_io_ptr", calls.get_io_ptr, missing);
  Take(library, "png_get_error_ptr", calls.get_error_ptr, missing);
  Take(library, "png_set_expand", calls.set_expand, missing);
  Take(library, "png_set_strip_16", calls.set_strip_16, missing);
  Take(library, "png_set_strip_alpha", calls.set_strip_alpha, missing);
  Take(library, "png_set_gray_to_rgb", calls.set_gray_to_rgb, missing);
  Take(library, "png_set_interlace_handling", calls.set_interlace_handling, missing);
  Take(library, "png_set_IHDR", calls.set_IHDR, missing);
  Take(library, "png_set_pHYs", calls.set_pHYs, missing);
  Take(library, "png_write_info", calls.write_info, missing);
  Take(library, "png_write_row", calls.write_row, missing);
  Take(library, "png_write_end", calls.write_end, missing);
  Take(library, "png_longjmp", calls.longjmp, missing);
  Take(library, "png_error", calls.error, missing);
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
