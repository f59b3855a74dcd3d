/* Quantisation in NEON, for AArch64: the reciprocal multiplication of
 * quantize_body.h (which says why it gives the library's quotients), with the
 * high halves of the 16-bit products taken from NEON's widening multiplies. */
#include "kernels.h"

#ifdef QKZ_KERNELS_ARM64
#include <arm_neon.h>

#include "jdct.h"

/* The high 16 bits of each unsigned 16-bit product. */
QKZ_INLINE uint16x8_t qkz_mulhi_u16(uint16x8_t a, uint16x8_t b) {
  return vcombine_u16(vshrn_n_u32(vmull_u16(vget_low_u16(a), vget_low_u16(b)), 16),
                      vshrn_n_u32(vmull_high_u16(a, b), 16));
}

int qkz_quantize_neon(const DCTELEM *workspace, const qkz_reciprocals *r, JCOEFPTR out) {
  uint32x4_t wide = vdupq_n_u32(0);
  int16x8_t results[8];
  int i;
  for (i = 0; i < 8; i++) {
    const int32x4_t w0 = vld1q_s32(workspace + 8 * i), w1 = vld1q_s32(workspace + 8 * i + 4);
    /* |w|; the most negative value stays negative, which `wide` catches. */
    const uint32x4_t a0 = vreinterpretq_u32_s32(vabsq_s32(w0)), a1 = vreinterpretq_u32_s32(vabsq_s32(w1));
    const int16x8_t negative = vcombine_s16(vmovn_s32(vshrq_n_s32(w0, 31)), vmovn_s32(vshrq_n_s32(w1, 31)));
    const uint16x8_t n = vaddq_u16(vcombine_u16(vmovn_u32(a0), vmovn_u32(a1)), vld1q_u16(r->half + 8 * i));
    const uint16x8_t t = qkz_mulhi_u16(n, vld1q_u16(r->multiplier + 8 * i));
    const uint16x8_t q = qkz_mulhi_u16(vaddq_u16(t, vshrq_n_u16(vsubq_u16(n, t), 1)), vld1q_u16(r->shift + 8 * i));
    wide = vorrq_u32(wide, vorrq_u32(a0, a1));
    results[i] = vsubq_s16(veorq_s16(vreinterpretq_s16_u16(q), negative), negative);
  }
  /* |w| above 32767 */
  if (vmaxvq_u32(vshrq_n_u32(wide, 15)) != 0) return 0;
  for (i = 0; i < 8; i++) vst1q_s16(out + 8 * i, results[i]);
  return 1;
}

#endif
