/* The inverse and forward DCTs in NEON, for AArch64. They compute what the
 * SSE2 and AVX2 ones do (idct_scaled_body.h and fdct_body.h say why each
 * value is the library's), from the same weight tables: a table entry packs
 * the 16-bit weights of two inputs, which NEON multiplies one at a time
 * (vmlal), each product exact in its 32-bit lane. The sums wrap in 32 bits
 * exactly as the x86 multiply-adds do, so the bounds that make the x86
 * kernels exact make these exact too, and the same blocks go back to the
 * library's routine. */
#include "kernels.h"

#ifdef QKZ_KERNELS_ARM64
#include <arm_neon.h>

#include "jdct.h"
#include "fdct_weights.h"
#include "idct_weights.h"

/* The weights of the two inputs a packed table entry holds. */
QKZ_INLINE int16_t qkz_first_weight(int packed) { return (int16_t)(packed & 0xFFFF); }
QKZ_INLINE int16_t qkz_second_weight(int packed) { return (int16_t)((unsigned)packed >> 16); }

/* Transposes eight vectors of eight 16-bit lanes in place. */
QKZ_INLINE void qkz_transpose8x8_neon(int16x8_t v[8]) {
  const int16x8_t a0 = vtrn1q_s16(v[0], v[1]), a1 = vtrn2q_s16(v[0], v[1]);
  const int16x8_t a2 = vtrn1q_s16(v[2], v[3]), a3 = vtrn2q_s16(v[2], v[3]);
  const int16x8_t a4 = vtrn1q_s16(v[4], v[5]), a5 = vtrn2q_s16(v[4], v[5]);
  const int16x8_t a6 = vtrn1q_s16(v[6], v[7]), a7 = vtrn2q_s16(v[6], v[7]);
  const int32x4_t b0 = vtrn1q_s32(vreinterpretq_s32_s16(a0), vreinterpretq_s32_s16(a2));
  const int32x4_t b1 = vtrn2q_s32(vreinterpretq_s32_s16(a0), vreinterpretq_s32_s16(a2));
  const int32x4_t b2 = vtrn1q_s32(vreinterpretq_s32_s16(a1), vreinterpretq_s32_s16(a3));
  const int32x4_t b3 = vtrn2q_s32(vreinterpretq_s32_s16(a1), vreinterpretq_s32_s16(a3));
  const int32x4_t b4 = vtrn1q_s32(vreinterpretq_s32_s16(a4), vreinterpretq_s32_s16(a6));
  const int32x4_t b5 = vtrn2q_s32(vreinterpretq_s32_s16(a4), vreinterpretq_s32_s16(a6));
  const int32x4_t b6 = vtrn1q_s32(vreinterpretq_s32_s16(a5), vreinterpretq_s32_s16(a7));
  const int32x4_t b7 = vtrn2q_s32(vreinterpretq_s32_s16(a5), vreinterpretq_s32_s16(a7));
#define QKZ_JOIN(lo, x, y) vreinterpretq_s16_s64(lo(vreinterpretq_s64_s32(x), vreinterpretq_s64_s32(y)))
  v[0] = QKZ_JOIN(vtrn1q_s64, b0, b4);
  v[4] = QKZ_JOIN(vtrn2q_s64, b0, b4);
  v[1] = QKZ_JOIN(vtrn1q_s64, b2, b6);
  v[5] = QKZ_JOIN(vtrn2q_s64, b2, b6);
  v[2] = QKZ_JOIN(vtrn1q_s64, b1, b5);
  v[6] = QKZ_JOIN(vtrn2q_s64, b1, b5);
  v[3] = QKZ_JOIN(vtrn1q_s64, b3, b7);
  v[7] = QKZ_JOIN(vtrn2q_s64, b3, b7);
#undef QKZ_JOIN
}

/* Eight 32-bit lanes (two vectors) as one vector of 16-bit ones; the caller
 * has made sure they fit. */
QKZ_INLINE int16x8_t qkz_narrow_neon(int32x4_t lo, int32x4_t hi) { return vcombine_s16(vmovn_s32(lo), vmovn_s32(hi)); }

/* Nonzero lanes where some lane of v is outside the 16-bit range. */
QKZ_INLINE uint32x4_t qkz_outside16_neon(int32x4_t v) {
  return vshrq_n_u32(vreinterpretq_u32_s32(vaddq_s32(v, vdupq_n_s32(32768))), 16);
}

/* ---- Inverse DCTs ------------------------------------------------------- */

/* One N-point pass over eight lanes: in[j] is input j, out[k] gets sum k
 * plus `bias`, as lanes 0..3 (lo) and 4..7 (hi). The weights of x0..x7 are
 * the table's pairs (x0,x2), (x4,x6), (x1,x3), (x5,x7). */
QKZ_INLINE void qkz_idct_points_neon(const int16x8_t in[8], const int (*w)[4][4], int n, int32_t bias,
                                     int32x4_t lo[16], int32x4_t hi[16]) {
  static const int even_inputs[4] = {0, 2, 4, 6}, odd_inputs[4] = {1, 3, 5, 7};
  int k, half;
  for (half = 0; half < 2; half++) {
    int16x4_t x[8];
    int j;
    for (j = 0; j < 8; j++) x[j] = half ? vget_high_s16(in[j]) : vget_low_s16(in[j]);
    for (k = 0; k < n / 2; k++) {
      int32x4_t even = vdupq_n_s32(bias), odd = vdupq_n_s32(0);
      for (j = 0; j < 2; j++) {
        even = vmlal_n_s16(even, x[even_inputs[2 * j]], qkz_first_weight(w[k][j][0]));
        even = vmlal_n_s16(even, x[even_inputs[2 * j + 1]], qkz_second_weight(w[k][j][0]));
        odd = vmlal_n_s16(odd, x[odd_inputs[2 * j]], qkz_first_weight(w[k][2 + j][0]));
        odd = vmlal_n_s16(odd, x[odd_inputs[2 * j + 1]], qkz_second_weight(w[k][2 + j][0]));
      }
      (half ? hi : lo)[k] = vaddq_s32(even, odd);
      (half ? hi : lo)[n - 1 - k] = vsubq_s32(even, odd);
    }
  }
}

/* Writes eight output rows from `cols` vectors of output columns (lanes are
 * the rows). */
QKZ_INLINE void qkz_store_rows_neon(int16x8_t cols_out[16], JSAMPARRAY output_buf, JDIMENSION output_col, int cols) {
  int k;
  qkz_transpose8x8_neon(cols_out);
  if (cols == 16) qkz_transpose8x8_neon(cols_out + 8);
  for (k = 0; k < 8; k++) {
    JSAMPROW out = output_buf[k] + output_col;
    if (cols == 16)
      vst1q_u8(out, vcombine_u8(vqmovun_s16(cols_out[k]), vqmovun_s16(cols_out[8 + k])));
    else
      vst1_u8(out, vqmovun_s16(cols_out[k]));
  }
}

/* The whole block: `rows` points (output height) down the columns, then
 * `cols` points (output width) along each row. Answers 0, having written
 * nothing, when the block is outside the bounds the x86 kernels check. */
QKZ_INLINE int qkz_idct_scaled_neon(const jpeg_component_info *compptr, JCOEFPTR coef_block, JSAMPARRAY output_buf,
                                    JDIMENSION output_col, int rows, int cols) {
  /* The largest dequantised magnitudes of idct_scaled_body.h. */
  const int32_t bound = rows == 16 ? 26292 : 32767;
  const ISLOW_MULT_TYPE *quant = (const ISLOW_MULT_TYPE *)compptr->dct_table;
  const int (*w1)[4][4] = rows == 16 ? qkz_idct16_weights : qkz_idct8_weights;
  const int (*w2)[4][4] = cols == 16 ? qkz_idct16_weights : qkz_idct8_weights;
  int16x8_t in[8], work[16];
  int32x4_t lo[16], hi[16];
  uint32x4_t bad = vdupq_n_u32(0);
  int k, group;

  for (k = 0; k < 8; k++) {
    const int32x4_t q0 = vld1q_s32((const int32_t *)quant + 8 * k), q1 = vld1q_s32((const int32_t *)quant + 8 * k + 4);
    const int16x8_t c = vld1q_s16(coef_block + 8 * k);
    /* Products of the coefficients with the values as 16-bit numbers, exact
     * in 32 bits; the values themselves must be 16-bit numbers. */
    const int32x4_t p0 = vmull_s16(vget_low_s16(c), vmovn_s32(q0)), p1 = vmull_s16(vget_high_s16(c), vmovn_s32(q1));
    bad = vorrq_u32(bad, vorrq_u32(qkz_outside16_neon(q0), qkz_outside16_neon(q1)));
    bad = vorrq_u32(bad, vorrq_u32(vcgtq_s32(vabsq_s32(p0), vdupq_n_s32(bound)), vcgtq_s32(vabsq_s32(p1), vdupq_n_s32(bound))));
    in[k] = qkz_narrow_neon(p0, p1);
  }
  if (vmaxvq_u32(bad) != 0) return 0;

  /* Pass 1: lanes are columns; work row k is output k. */
  qkz_idct_points_neon(in, w1, rows, 1 << 10, lo, hi);
  for (k = 0; k < rows; k++) {
    const int32x4_t a = vshrq_n_s32(lo[k], 11), b = vshrq_n_s32(hi[k], 11);
    bad = vorrq_u32(bad, vorrq_u32(qkz_outside16_neon(a), qkz_outside16_neon(b)));
    work[k] = qkz_narrow_neon(a, b);
  }
  if (vmaxvq_u32(bad) != 0) return 0;

  /* Pass 2, eight work rows at a time: lanes are rows. Bits 18..27 of each
   * sum, less the range limit's 384, saturated to a byte. */
  for (group = 0; group < rows / 8; group++) {
    const uint32x4_t mask = vdupq_n_u32(1023);
    const int32x4_t subset = vdupq_n_s32(384);
    int16x8_t cols_out[16];
    for (k = 0; k < 8; k++) in[k] = work[8 * group + k];
    qkz_transpose8x8_neon(in);
    qkz_idct_points_neon(in, w2, cols, ((512 << 5) + 16) << 13, lo, hi);
    for (k = 0; k < cols; k++) {
      const int32x4_t a =
          vsubq_s32(vreinterpretq_s32_u32(vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(lo[k]), 18), mask)), subset);
      const int32x4_t b =
          vsubq_s32(vreinterpretq_s32_u32(vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(hi[k]), 18), mask)), subset);
      cols_out[k] = qkz_narrow_neon(a, b);
    }
    qkz_store_rows_neon(cols_out, output_buf + 8 * group, output_col, cols);
  }
  return 1;
}

#define QKZ_IDCT_WITH_FALLBACK(name, library, rows, cols)                                                    \
  void name(j_decompress_ptr cinfo, jpeg_component_info *compptr, JCOEFPTR coef_block, JSAMPARRAY output_buf, \
            JDIMENSION output_col) {                                                                         \
    if (!qkz_idct_scaled_neon(compptr, coef_block, output_buf, output_col, rows, cols))                      \
      library(cinfo, compptr, coef_block, output_buf, output_col);                                           \
  }

QKZ_IDCT_WITH_FALLBACK(qkz_idct_islow_neon, jpeg_idct_islow, 8, 8)
QKZ_IDCT_WITH_FALLBACK(qkz_idct_16x16_neon, jpeg_idct_16x16, 16, 16)
QKZ_IDCT_WITH_FALLBACK(qkz_idct_16x8_neon, jpeg_idct_16x8, 8, 16)
QKZ_IDCT_WITH_FALLBACK(qkz_idct_8x16_neon, jpeg_idct_8x16, 16, 8)

#undef QKZ_IDCT_WITH_FALLBACK

/* ---- Forward DCTs ------------------------------------------------------- */

/* One pass over eight lanes of n inputs: the eight outputs, each shifted by
 * its own amount, as lanes 0..3 (lo) and 4..7 (hi). */
QKZ_INLINE void qkz_fdct_pass_neon(const int16x8_t *in, const qkz_fdct_output *table, int n, int32x4_t lo[8],
                                   int32x4_t hi[8]) {
  int j, k;
  for (k = 0; k < 8; k++) {
    const int32x4_t shift = vdupq_n_s32(-table[k].shift);
    int32x4_t sum_lo = vdupq_n_s32(table[k].bias), sum_hi = sum_lo;
    for (j = 0; j < n; j += 2) {
      const int packed = table[k].pairs[j / 2][0];
      sum_lo = vmlal_n_s16(sum_lo, vget_low_s16(in[j]), qkz_first_weight(packed));
      sum_lo = vmlal_n_s16(sum_lo, vget_low_s16(in[j + 1]), qkz_second_weight(packed));
      sum_hi = vmlal_n_s16(sum_hi, vget_high_s16(in[j]), qkz_first_weight(packed));
      sum_hi = vmlal_n_s16(sum_hi, vget_high_s16(in[j + 1]), qkz_second_weight(packed));
    }
    lo[k] = vshlq_s32(sum_lo, shift);
    hi[k] = vshlq_s32(sum_hi, shift);
  }
}

/* n x n samples (n = 8 or 16) to 8x8 values in data[]. */
QKZ_INLINE void qkz_fdct_neon(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col, int n,
                              const qkz_fdct_output *pass1, const qkz_fdct_output *pass2) {
  int16x8_t work[16];
  int32x4_t lo[8], hi[8];
  int group, j, k;

  /* Pass 1, eight sample rows at a time: lanes are rows. */
  for (group = 0; group < n / 8; group++) {
    int16x8_t in[16];
    for (j = 0; j < 8; j++) {
      const JSAMPLE *row = sample_data[8 * group + j] + start_col;
      if (n == 16) {
        const uint8x16_t bytes = vld1q_u8(row);
        in[j] = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes)));
        in[8 + j] = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(bytes)));
      } else {
        in[j] = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(row)));
      }
    }
    qkz_transpose8x8_neon(in);
    if (n == 16) qkz_transpose8x8_neon(in + 8);
    /* Output k for the group's rows, then transposed: work row r holds
     * outputs 0..7 of sample row r. Pass 1's outputs fit 16 bits. */
    qkz_fdct_pass_neon(in, pass1, n, lo, hi);
    for (k = 0; k < 8; k++) work[8 * group + k] = qkz_narrow_neon(lo[k], hi[k]);
    qkz_transpose8x8_neon(work + 8 * group);
  }

  /* Pass 2: lanes are the eight columns; input j is work row j. */
  qkz_fdct_pass_neon(work, pass2, n, lo, hi);
  for (k = 0; k < 8; k++) {
    vst1q_s32(data + 8 * k, lo[k]);
    vst1q_s32(data + 8 * k + 4, hi[k]);
  }
}

void qkz_fdct_islow_neon(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col) {
  qkz_fdct_neon(data, sample_data, start_col, 8, qkz_fdct8_pass1, qkz_fdct8_pass2);
}

void qkz_fdct_16x16_neon(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col) {
  qkz_fdct_neon(data, sample_data, start_col, 16, qkz_fdct16_pass1, qkz_fdct16_pass2);
}

#endif
