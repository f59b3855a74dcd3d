/* The library's accurate integer inverse DCTs of one 8x8 block into 8x8
 * (jpeg_idct_islow), 16x16, 16x8 (16 wide) and 8x16 samples (what the library
 * uses to upsample subsampled chroma, 4:2:0, 4:2:2, 4:4:0, while decoding),
 * giving exactly its output. Included by one file per instruction set, which
 * names the functions (QKZ_KERNEL); the AVX2 one runs each pass over eight
 * lanes at once (idct_scaled_avx2.h).
 *
 * Every pass of those routines is straight-line integer code, so each of its
 * outputs is one fixed integer combination of its eight inputs plus a
 * rounding constant; idct_weights.h holds the combinations, derived from the
 * library's code. Why our narrower arithmetic is exact: the library works in
 * `long` (64 bits here); we work in 32-bit lanes whose multiplications take
 * 16-bit operands (pmaddwd), and only the final value of each sum matters,
 * not the order of its additions:
 *
 *  - Pass 1 (columns). Its inputs are the dequantised coefficients. While
 *    each is within the bound below, the largest sum of absolute weights of
 *    any output times the bound, plus the rounding, stays below 2^31, so the
 *    32-bit result is the true one, and so is its shift into the work array.
 *    The library's shortcut for columns whose AC terms are zero gives the
 *    same value as the full sum, so it needs no special case.
 *  - Pass 2 (rows). Its output is bits 18..27 of each sum (shift, then the
 *    range-limit mask), which depend only on the sum modulo 2^28; wrapping
 *    32-bit arithmetic keeps that for any inputs. pmaddwd needs the work
 *    array in 16 bits, which is checked.
 *  - The range-limit table maps the masked value v to clamp(v - 384, 0, 255);
 *    signed saturation to 16 bits and unsigned saturation to 8 bits compute
 *    exactly that.
 *
 * A block whose quantisation values, dequantised coefficients or work array
 * are outside those bounds (only damaged or deliberately odd files have them)
 * goes to the library's routine whole. */
#include "idct_weights.h"
#include "lane_helpers.h"

#ifndef QKZ_IDCT_SCALED_SHARED
#define QKZ_IDCT_SCALED_SHARED

/* The largest dequantised magnitude for which pass 1 of an N-point column
 * transform cannot leave 32 bits: (2^31 - 1 - 1024) / (sum of weights),
 * which for 8 points is above what 16-bit lanes hold anyway. */
enum { QKZ_IDCT8_INPUT_BOUND = 32767, QKZ_IDCT16_INPUT_BOUND = 26292 };

QKZ_INLINE __m128i qkz_weights(const int lanes[4]) { return _mm_loadu_si128((const __m128i *)lanes); }

/* One N-point pass over four lanes: `pairs` are the inputs interleaved as
 * (x0,x2), (x4,x6), (x1,x3), (x5,x7); out[k] gets sum k plus `bias`. */
QKZ_INLINE void qkz_idct_points(const __m128i pairs[4], const int (*w)[4][4], int n, __m128i bias, __m128i *out) {
  int k;
  QKZ_UNROLL
  for (k = 0; k < n / 2; k++) {
    const __m128i even = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(pairs[0], qkz_weights(w[k][0])), _mm_madd_epi16(pairs[1], qkz_weights(w[k][1]))),
        bias);
    const __m128i odd =
        _mm_add_epi32(_mm_madd_epi16(pairs[2], qkz_weights(w[k][2])), _mm_madd_epi16(pairs[3], qkz_weights(w[k][3])));
    out[k] = _mm_add_epi32(even, odd);
    out[n - 1 - k] = _mm_sub_epi32(even, odd);
  }
}

QKZ_INLINE void qkz_interleave(const __m128i in[8], int high, __m128i pairs[4]) {
  if (!high) {
    pairs[0] = _mm_unpacklo_epi16(in[0], in[2]);
    pairs[1] = _mm_unpacklo_epi16(in[4], in[6]);
    pairs[2] = _mm_unpacklo_epi16(in[1], in[3]);
    pairs[3] = _mm_unpacklo_epi16(in[5], in[7]);
  } else {
    pairs[0] = _mm_unpackhi_epi16(in[0], in[2]);
    pairs[1] = _mm_unpackhi_epi16(in[4], in[6]);
    pairs[2] = _mm_unpackhi_epi16(in[1], in[3]);
    pairs[3] = _mm_unpackhi_epi16(in[5], in[7]);
  }
}

/* Writes eight output rows from `cols` vectors of output columns (lanes are
 * the rows). */
QKZ_INLINE void qkz_store_rows(__m128i cols_out[16], JSAMPARRAY output_buf, JDIMENSION output_col, int cols) {
  int k;
  qkz_transpose8x16(cols_out);
  if (cols == 16) qkz_transpose8x16(cols_out + 8);
  QKZ_UNROLL
  for (k = 0; k < 8; k++) {
    JSAMPROW out = output_buf[k] + output_col;
    if (cols == 16)
      _mm_storeu_si128((__m128i *)out, _mm_packus_epi16(cols_out[k], cols_out[8 + k]));
    else
      _mm_storel_epi64((__m128i *)out, _mm_packus_epi16(cols_out[k], cols_out[k]));
  }
}

#ifdef __AVX2__
#include "idct_scaled_avx2.h"
#else
/* The whole block: `rows` points (output height) down the columns, then
 * `cols` points (output width) along each row. Answers 0, having written
 * nothing, when the block is outside the bounds. */
QKZ_INLINE int qkz_idct_scaled(const jpeg_component_info *compptr, JCOEFPTR coef_block, JSAMPARRAY output_buf,
                                  JDIMENSION output_col, int rows, int cols) {
  const ISLOW_MULT_TYPE *quant = (const ISLOW_MULT_TYPE *)compptr->dct_table;
  const int (*w1)[4][4] = rows == 16 ? qkz_idct16_weights : qkz_idct8_weights;
  const int (*w2)[4][4] = cols == 16 ? qkz_idct16_weights : qkz_idct8_weights;
  const __m128i bound = _mm_set1_epi16(rows == 16 ? QKZ_IDCT16_INPUT_BOUND : QKZ_IDCT8_INPUT_BOUND);
  __m128i in[8], pairs[4], sums[2][16], work[16];
  __m128i bad = _mm_setzero_si128();
  int k, half, group;

  QKZ_UNROLL
  for (k = 0; k < 8; k++) {
    const __m128i q0 = _mm_loadu_si128((const __m128i *)(quant + 8 * k));
    const __m128i q1 = _mm_loadu_si128((const __m128i *)(quant + 8 * k + 4));
    const __m128i q = _mm_packs_epi32(q0, q1);
    const __m128i c = _mm_loadu_si128((const __m128i *)(coef_block + 8 * k));
    const __m128i lo = _mm_mullo_epi16(c, q);
    const __m128i hi = _mm_mulhi_epi16(c, q);
    bad = _mm_or_si128(bad, _mm_or_si128(qkz_outside16(q0), qkz_outside16(q1)));
    bad = _mm_or_si128(bad, _mm_xor_si128(hi, _mm_srai_epi16(lo, 15)));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi16(lo, bound), _mm_cmplt_epi16(lo, _mm_sub_epi16(_mm_setzero_si128(), bound))));
    in[k] = lo;
  }
  if (!qkz_all_zero(bad)) return 0;

  /* Pass 1: lanes are columns; work row k is output k. */
  QKZ_UNROLL
  for (half = 0; half < 2; half++) {
    qkz_interleave(in, half, pairs);
    qkz_idct_points(pairs, w1, rows, _mm_set1_epi32(1 << 10), sums[half]);
  }
  QKZ_UNROLL
  for (k = 0; k < rows; k++) {
    const __m128i a = _mm_srai_epi32(sums[0][k], 11), b = _mm_srai_epi32(sums[1][k], 11);
    bad = _mm_or_si128(bad, _mm_or_si128(qkz_outside16(a), qkz_outside16(b)));
    work[k] = _mm_packs_epi32(a, b);
  }
  if (!qkz_all_zero(bad)) return 0;

  /* Pass 2, eight work rows at a time: lanes are rows. */
  QKZ_UNROLL
  for (group = 0; group < rows / 8; group++) {
    const __m128i mask = _mm_set1_epi32(1023), subset = _mm_set1_epi32(384);
    __m128i cols_out[16];
    QKZ_UNROLL
    for (k = 0; k < 8; k++) in[k] = work[8 * group + k];
    qkz_transpose8x16(in);
    QKZ_UNROLL
    for (half = 0; half < 2; half++) {
      qkz_interleave(in, half, pairs);
      qkz_idct_points(pairs, w2, cols, _mm_set1_epi32(((512 << 5) + 16) << 13), sums[half]);
    }
    QKZ_UNROLL
    for (k = 0; k < cols; k++) {
      const __m128i a = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(sums[0][k], 18), mask), subset);
      const __m128i b = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(sums[1][k], 18), mask), subset);
      cols_out[k] = _mm_packs_epi32(a, b); /* output column k, lanes are the group's rows */
    }
    qkz_store_rows(cols_out, output_buf + 8 * group, output_col, cols);
  }
  return 1;
}
#endif /* __AVX2__ */

#endif /* QKZ_IDCT_SCALED_SHARED */

/* Each kernel: the block through the passes, or to the library's routine
 * when it is outside the bounds. */
#define QKZ_IDCT_WITH_FALLBACK(name, library, rows, cols)                                                        \
  void QKZ_KERNEL(name)(j_decompress_ptr cinfo, jpeg_component_info * compptr, JCOEFPTR coef_block,           \
                        JSAMPARRAY output_buf, JDIMENSION output_col) {                                        \
    if (!qkz_idct_scaled(compptr, coef_block, output_buf, output_col, rows, cols))                              \
      library(cinfo, compptr, coef_block, output_buf, output_col);                                             \
  }

QKZ_IDCT_WITH_FALLBACK(qkz_idct_islow, jpeg_idct_islow, 8, 8)
QKZ_IDCT_WITH_FALLBACK(qkz_idct_16x16, jpeg_idct_16x16, 16, 16)
QKZ_IDCT_WITH_FALLBACK(qkz_idct_16x8, jpeg_idct_16x8, 8, 16)
QKZ_IDCT_WITH_FALLBACK(qkz_idct_8x16, jpeg_idct_8x16, 16, 8)

#undef QKZ_IDCT_WITH_FALLBACK
