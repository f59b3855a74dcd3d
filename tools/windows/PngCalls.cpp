// The Windows build links its own libpng (png/): the table names its calls.
#include "PngCalls.h"

namespace qkzjpeg {

const PngCalls &Png() {
  static const PngCalls calls = {
      &png_create_read_struct,
      &png_create_write_struct,
      &png_create_info_struct,
      &png_destroy_read_struct,
      &png_destroy_write_struct,
      &png_set_read_fn,
      &png_set_write_fn,
      &png_set_user_limits,
      &png_set_longjmp_fn,
      &png_read_info,
      &png_read_update_info,
      &png_read_image,
      &png_read_row,
      &png_get_image_width,
      &png_get_image_height,
      &png_get_rowbytes,
      &png_get_io_ptr,
      &png_get_error_ptr,
      &png_set_expand,
      &png_set_strip_16,
      &png_set_strip_alpha,
      &png_set_gray_to_rgb,
      &png_set_interlace_handling,
      &png_set_IHDR,
      &png_set_pHYs,
      &png_write_info,
      &png_write_row,
      &png_write_end,
      &png_longjmp,
      &png_error,
  };
  return calls;
}

}  // namespace qkzjpeg
