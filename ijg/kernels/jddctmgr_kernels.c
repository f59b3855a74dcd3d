/* The inverse-DCT manager with our kernels: the library's own module, built
 * here under another name for its entry point, and an entry point of ours
 * that lets it choose each component's routine at every output pass and then
 * puts our exact kernel where it chose one we have. Its multiplier tables are
 * the ones our kernels read. */
#define jinit_inverse_dct qkz_library_jinit_inverse_dct
#include "jddctmgr.c"
#undef jinit_inverse_dct

#include "kernels.h"

GLOBAL(void) jinit_inverse_dct(j_decompress_ptr cinfo);

static inverse_DCT_method_ptr accelerated_idct(inverse_DCT_method_ptr chosen, qkz_kernel_level level) {
#ifdef QKZ_KERNELS_X86
  static const struct {
    inverse_DCT_method_ptr library, sse2, avx2;
  } kernels[] = {
      {jpeg_idct_islow, qkz_idct_islow_sse2, qkz_idct_islow_avx2},
      {jpeg_idct_16x16, qkz_idct_16x16_sse2, qkz_idct_16x16_avx2},
      {jpeg_idct_16x8, qkz_idct_16x8_sse2, qkz_idct_16x8_avx2},
      {jpeg_idct_8x16, qkz_idct_8x16_sse2, qkz_idct_8x16_avx2},
  };
  size_t i;
  for (i = 0; i < sizeof kernels / sizeof kernels[0]; i++)
    if (chosen == kernels[i].library) return level >= QKZ_KERNELS_AVX2 ? kernels[i].avx2 : kernels[i].sse2;
#elif defined(QKZ_KERNELS_ARM64)
  (void)level;
  if (chosen == jpeg_idct_islow) return qkz_idct_islow_neon;
  if (chosen == jpeg_idct_16x16) return qkz_idct_16x16_neon;
  if (chosen == jpeg_idct_16x8) return qkz_idct_16x8_neon;
  if (chosen == jpeg_idct_8x16) return qkz_idct_8x16_neon;
#else
  (void)level;
#endif
  return chosen;
}

METHODDEF(void) start_pass_with_kernels(j_decompress_ptr cinfo) {
  const qkz_kernel_level level = qkz_kernel_level_now();
  int ci;
  start_pass(cinfo);
  if (level == QKZ_KERNELS_NONE) return;
  for (ci = 0; ci < cinfo->num_components; ci++)
    cinfo->idct->inverse_DCT[ci] = accelerated_idct(cinfo->idct->inverse_DCT[ci], level);
}

GLOBAL(void) jinit_inverse_dct(j_decompress_ptr cinfo) {
  qkz_library_jinit_inverse_dct(cinfo);
  cinfo->idct->start_pass = start_pass_with_kernels;
}
