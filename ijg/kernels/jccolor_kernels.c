/* The colour converter with our kernels: the library's own module, built
 * here under another name for its entry point, and an entry point of ours
 * that lets it choose the conversion and then puts our exact kernel where it
 * chose one we have. */
#define jinit_color_converter qkz_library_jinit_color_converter
#include "jccolor.c"
#undef jinit_color_converter

#include "kernels.h"

GLOBAL(void) jinit_color_converter(j_compress_ptr cinfo);

GLOBAL(void) jinit_color_converter(j_compress_ptr cinfo) {
  const qkz_kernel_level level = qkz_kernel_level_now();
  qkz_library_jinit_color_converter(cinfo);
#ifdef QKZ_KERNELS_X86
  /* The kernels read RGB_PIXELSIZE 3, R, G, B, which this build has. */
  if (level != QKZ_KERNELS_NONE && cinfo->cconvert->color_convert == rgb_ycc_convert && RGB_PIXELSIZE == 3 &&
      RGB_RED == 0 && RGB_GREEN == 1 && RGB_BLUE == 2)
    cinfo->cconvert->color_convert = level >= QKZ_KERNELS_AVX2 ? qkz_rgb_ycc_convert_avx2 : qkz_rgb_ycc_convert_sse2;
#elif defined(QKZ_KERNELS_ARM64)
  if (level != QKZ_KERNELS_NONE && cinfo->cconvert->color_convert == rgb_ycc_convert && RGB_PIXELSIZE == 3)
    cinfo->cconvert->color_convert = qkz_rgb_ycc_convert_neon;
#else
  (void)level;
#endif
}
