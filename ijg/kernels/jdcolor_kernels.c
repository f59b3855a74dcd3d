/* The colour deconverter with our kernels: the library's own module, built
 * here under another name for its entry point, and an entry point of ours
 * that lets it choose the conversion and then puts our exact kernel where it
 * chose one we have. */
#define jinit_color_deconverter qkz_library_jinit_color_deconverter
#include "jdcolor.c"
#undef jinit_color_deconverter

#include "kernels.h"

GLOBAL(void) jinit_color_deconverter(j_decompress_ptr cinfo);

GLOBAL(void) jinit_color_deconverter(j_decompress_ptr cinfo) {
  const qkz_kernel_level level = qkz_kernel_level_now();
  qkz_library_jinit_color_deconverter(cinfo);
#ifdef QKZ_KERNELS_X86
  /* Only sYCC: the big-gamut tables use other constants. RGB_PIXELSIZE is 3
   * in this build, which the kernels write. */
  if (level != QKZ_KERNELS_NONE && cinfo->cconvert->color_convert == ycc_rgb_convert &&
      cinfo->jpeg_color_space == JCS_YCbCr && RGB_PIXELSIZE == 3)
    cinfo->cconvert->color_convert = level >= QKZ_KERNELS_AVX2 ? qkz_ycc_rgb_convert_avx2 : qkz_ycc_rgb_convert_sse2;
#elif defined(QKZ_KERNELS_ARM64)
  if (level != QKZ_KERNELS_NONE && cinfo->cconvert->color_convert == ycc_rgb_convert &&
      cinfo->jpeg_color_space == JCS_YCbCr && RGB_PIXELSIZE == 3)
    cinfo->cconvert->color_convert = qkz_ycc_rgb_convert_neon;
#else
  (void)level;
#endif
}
