// The libpng calls the tool makes, through one table. On POSIX the library
// (and zlib behind it) is loaded the first time a command reads or writes a
// PNG, so that the commands that never touch one do not pay for mapping and
// relocating both at every start; the Windows build links its own libpng, and a
// build for another processor its static one (png-linked/).
#ifndef QKZJPEG_TOOLS_PNG_CALLS_H
#define QKZJPEG_TOOLS_PNG_CALLS_H

#include <png.h>
#include <setjmp.h>

namespace qkzjpeg {

// Every libpng call the tool makes, named once: the table, the loader and
// the Windows build's direct table are all made from this list.
#define QKZ_PNG_CALLS(X) \
  X(create_read_struct) X(create_write_struct) X(create_info_struct) X(destroy_read_struct) \
  X(destroy_write_struct) X(set_read_fn) X(set_write_fn) X(set_user_limits) X(set_longjmp_fn) \
  X(read_info) X(read_update_info) X(read_image) X(read_row) X(get_image_width) X(get_image_height) \
  X(get_rowbytes) X(get_io_ptr) X(get_error_ptr) X(get_color_type) X(get_bit_depth) X(get_valid) \
  X(get_pHYs) X(set_expand) X(set_scale_16) X(set_strip_16) X(set_strip_alpha) X(set_gray_to_rgb) \
  X(set_interlace_handling) X(set_IHDR) X(set_pHYs) X(write_info) X(write_row) X(write_end) \
  X(longjmp) X(error)

struct PngCalls {
#define QKZ_PNG_SLOT(name) decltype(&png_##name) name;
  QKZ_PNG_CALLS(QKZ_PNG_SLOT)
#undef QKZ_PNG_SLOT
};

// The table, loading libpng on the first call; Failure when it cannot be
// loaded (the message names the library and why).
const PngCalls &Png();

// libpng's jump target for errors (what png_jmpbuf names).
inline jmp_buf &PngJumpBuffer(png_structp png) { return *Png().set_longjmp_fn(png, longjmp, sizeof(jmp_buf)); }

}  // namespace qkzjpeg

#endif
