/* Choosing the kernels: the processor's instruction sets, capped by the
 * QKZ_JPEG_SIMD environment variable. */
#include "kernels.h"

#include <stdlib.h>
#include <string.h>

qkz_kernel_level qkz_kernel_level_now(void) {
  const char *wanted = getenv("QKZ_JPEG_SIMD");
  if (wanted && strcmp(wanted, "0") == 0) return QKZ_KERNELS_NONE;
#if defined(QKZ_KERNELS_X86)
  if (wanted && strcmp(wanted, "sse2") == 0) return QKZ_KERNELS_SSE2;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return QKZ_KERNELS_AVX2;
  return QKZ_KERNELS_SSE2;
#elif defined(QKZ_KERNELS_ARM64)
  /* NEON is part of AArch64 itself: there is nothing to ask the processor. */
  return QKZ_KERNELS_NEON;
#else
  return QKZ_KERNELS_NONE;
#endif
}
