// The libpng calls the tool makes, through one table. On POSIX the library
// (and zlib behind it) is loaded the first time a command reads or writes a
// PNG, so that the commands that never touch one do not pay for mapping and
// relocating both at every start; the Windows build links its own libpng.
#ifndef QKZJPEG_TOOLS_PNG_CALLS_H
#define QKZJPEG_TOOLS_PNG_CALLS_H

#include <png.h>
#include <setjmp.h>

namespace qkzjpeg {

struct PngCalls {
  decltype(&png_create_read_struct) create_read_struct;
  decltype(&png_create_write_struct) create_write_struct;
  decltype(&png_create_info_struct) create_info_struct;
  decltype(&png_destroy_read_struct) destroy_read_struct;
  decltype(&png_destroy_write_struct) destroy_write_struct;
  decltype(&png_set_read_fn) set_read_fn;
  decltype(&png_set_write_fn) set_write_fn;
  decltype(&png_set_user_limits) set_user_limits;
  decltype(&png_set_longjmp_fn) set_longjmp_fn;
  decltype(&png_read_info) read_info;
  decltype(&png_read_update_info) read_update_info;
  decltype(&png_read_image) read_image;
  decltype(&png_read_row) read_row;
  decltype(&png_get_image_width) get_image_width;
  decltype(&png_get_image_height) get_image_height;
  decltype(&png_get_rowbytes) get_rowbytes;
  decltype(&png_get_io_ptr) get_io_ptr;
  decltype(&png_get_error_ptr) get_error_ptr;
  decltype(&png_set_expand) set_expand;
  decltype(&png_set_strip_16) set_strip_16;
  decltype(&png_set_strip_alpha) set_strip_alpha;
  decltype(&png_set_gray_to_rgb) set_gray_to_rgb;
  decltype(&png_set_interlace_handling) set_interlace_handling;
  decltype(&png_set_IHDR) set_IHDR;
  decltype(&png_set_pHYs) set_pHYs;
  decltype(&png_write_info) write_info;
  decltype(&png_write_row) write_row;
  decltype(&png_write_end) write_end;
  decltype(&png_longjmp) longjmp;
  decltype(&png_error) error;
};

// The table, loading libpng on the first call; Failure when it cannot be
// loaded (the message names the library and why).
const PngCalls &Png();

// libpng's jump target for errors (what png_jmpbuf names).
inline jmp_buf &PngJumpBuffer(png_structp png) { return *Png().set_longjmp_fn(png, longjmp, sizeof(jmp_buf)); }

}  // namespace qkzjpeg

#endif
