/* Choosing the kernels: the processor's instruction sets, capped by the
 * QKZ_JPEG_SIMD environment variable. */
#include "kernels.h"

#include <stdlib.h>
#include <string.h>
#ifdef QKZ_KERNELS_X86
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#else
#include <cpuid.h>
#endif
#endif

#ifdef QKZ_KERNELS_X86
/* AVX2 where the processor has it and the system saves its registers. The
 * compiler's own feature check would survey the whole processor each time the
 * library is loaded, and each question to the processor can cost tens of
 * microseconds under a hypervisor (more than a small decode): the C library
 * has asked already where it can tell, else the processor is asked once, when
 * the first codec object starts. */
static int has_avx2(void) {
#if __has_include(<sys/platform/x86.h>)
  return CPU_FEATURE_ACTIVE(AVX2) != 0;
#else
  unsigned a = 0, b = 0, c = 0, d = 0, low = 0, high = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return 0; /* the SSE and AVX register state */
  if (__get_cpuid_max(0, NULL) < 7) return 0;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
#endif
}

static int has_bmi2(void) {
#if __has_include(<sys/platform/x86.h>)
  return CPU_FEATURE_ACTIVE(BMI2) != 0;
#else
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, NULL) < 7) return 0;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_BMI2) != 0;
#endif
}

int qkz_processor_has_bmi2(void) {
  static volatile int bmi2 = -1;
  if (bmi2 < 0) bmi2 = has_bmi2();
  return bmi2;
}
#endif

qkz_kernel_level qkz_kernel_level_now(void) {
  const char *wanted = getenv("QKZ_JPEG_SIMD");
  if (wanted && strcmp(wanted, "0") == 0) return QKZ_KERNELS_NONE;
#if defined(QKZ_KERNELS_X86)
  if (wanted && strcmp(wanted, "sse2") == 0) return QKZ_KERNELS_SSE2;
  /* Asked once: every thread finds the same answer. */
  static volatile int avx2 = -1;
  if (avx2 < 0) avx2 = has_avx2();
  if (avx2) return QKZ_KERNELS_AVX2;
  return QKZ_KERNELS_SSE2;
#elif defined(QKZ_KERNELS_ARM64)
  /* NEON is part of AArch64 itself: there is nothing to ask the processor. */
  return QKZ_KERNELS_NEON;
#else
  return QKZ_KERNELS_NONE;
#endif
}
