/* The accurate integer 8x8 inverse DCT, eight columns or rows at a time,
 * giving exactly the library's jpeg_idct_islow output. Included by one file
 * per instruction set, which names the function (QKZ_KERNEL); the AVX2 one is
 * the same code compiled with VEX encoding.
 *
 * Why the narrower arithmetic is exact. The library works in `long` (64 bits
 * here); we work in 32-bit lanes whose multiplications take 16-bit operands
 * (pmaddwd). Each output of either pass is one fixed integer combination of
 * its eight inputs plus a rounding constant, so the order of additions does
 * not matter, only that the final value is the same:
 *
 *  - Pass 1 (columns). Its inputs are the dequantised coefficients. When each
 *    fits in 16 bits, the largest sum of absolute weights of any output
 *    (61214) times 32768, plus the rounding, stays below 2^31, so the 32-bit
 *    result is the true one, and so is its shift into the work array. The
 *    library's shortcut for columns whose AC terms are zero gives the same
 *    value as the full sum (4 * DC), so it needs no special case.
 *  - Pass 2 (rows). Its output is bits 18..27 of each sum (shift, then the
 *    range-limit mask), which depend only on the sum modulo 2^28; wrapping
 *    32-bit arithmetic keeps that for any inputs. pmaddwd needs the work
 *    array in 16 bits, which is checked.
 *  - The range-limit table maps the masked value v to clamp(v - 384, 0, 255);
 *    signed saturation to 16 bits and unsigned saturation to 8 bits compute
 *    exactly that.
 *
 * A block whose quantisation values, dequantised coefficients or work array
 * do not fit 16 bits (only damaged or deliberately odd files have them) goes
 * to the library's routine whole. */
#include <emmintrin.h>

#ifndef QKZ_IDCT_SHARED
#define QKZ_IDCT_SHARED

/* Weights of the even part (c6 rotation) and of the four odd outputs, as
 * pairs for pmaddwd: (d2, d6) and (d7, d5), (d3, d1). They are the library's
 * FIX_ constants (CONST_BITS 13) gathered per input:
 *   tmp2 = 10703 d2 + 4433 d6           tmp3 = 4433 d2 - 10704 d6
 *   o0 = -11363 d7 + 9633 d5 - 6436 d3 + 2260 d1
 *   o1 = 9633 d7 + 2261 d5 - 11362 d3 + 6437 d1
 *   o2 = -6436 d7 - 11362 d5 - 2259 d3 + 9633 d1
 *   o3 = 2260 d7 + 6437 d5 + 9633 d3 + 11363 d1 */
#define QKZ_PAIR(a, b) _mm_set_epi16((short)(b), (short)(a), (short)(b), (short)(a), (short)(b), (short)(a), (short)(b), (short)(a))

typedef struct {
  __m128i lo[8]; /* lanes 0..3 of each output, 32 bits */
  __m128i hi[8]; /* lanes 4..7 */
} qkz_idct_sums;

/* One 1-D pass over eight lanes of 16-bit inputs in[0..7]: the eight sums
 * before their final shift, with `bias` added to the even part (the
 * rounding, and in pass 2 the range centre). */
QKZ_INLINE void qkz_idct_pass(const __m128i in[8], __m128i bias, qkz_idct_sums *out) {
  const __m128i k_e0 = QKZ_PAIR(8192, 8192), k_e1 = QKZ_PAIR(8192, -8192);
  const __m128i k_t2 = QKZ_PAIR(10703, 4433), k_t3 = QKZ_PAIR(4433, -10704);
  const __m128i k_o0a = QKZ_PAIR(-11363, 9633), k_o0b = QKZ_PAIR(-6436, 2260);
  const __m128i k_o1a = QKZ_PAIR(9633, 2261), k_o1b = QKZ_PAIR(-11362, 6437);
  const __m128i k_o2a = QKZ_PAIR(-6436, -11362), k_o2b = QKZ_PAIR(-2259, 9633);
  const __m128i k_o3a = QKZ_PAIR(2260, 6437), k_o3b = QKZ_PAIR(9633, 11363);
  int half;
  for (half = 0; half < 2; half++) {
    __m128i p04, p26, p75, p31;
    if (half == 0) {
      p04 = _mm_unpacklo_epi16(in[0], in[4]);
      p26 = _mm_unpacklo_epi16(in[2], in[6]);
      p75 = _mm_unpacklo_epi16(in[7], in[5]);
      p31 = _mm_unpacklo_epi16(in[3], in[1]);
    } else {
      p04 = _mm_unpackhi_epi16(in[0], in[4]);
      p26 = _mm_unpackhi_epi16(in[2], in[6]);
      p75 = _mm_unpackhi_epi16(in[7], in[5]);
      p31 = _mm_unpackhi_epi16(in[3], in[1]);
    }
    {
      const __m128i e0 = _mm_add_epi32(_mm_madd_epi16(p04, k_e0), bias);
      const __m128i e1 = _mm_add_epi32(_mm_madd_epi16(p04, k_e1), bias);
      const __m128i t2 = _mm_madd_epi16(p26, k_t2), t3 = _mm_madd_epi16(p26, k_t3);
      const __m128i t10 = _mm_add_epi32(e0, t2), t13 = _mm_sub_epi32(e0, t2);
      const __m128i t11 = _mm_add_epi32(e1, t3), t12 = _mm_sub_epi32(e1, t3);
      const __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p75, k_o0a), _mm_madd_epi16(p31, k_o0b));
      const __m128i o1 = _mm_add_epi32(_mm_madd_epi16(p75, k_o1a), _mm_madd_epi16(p31, k_o1b));
      const __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p75, k_o2a), _mm_madd_epi16(p31, k_o2b));
      const __m128i o3 = _mm_add_epi32(_mm_madd_epi16(p75, k_o3a), _mm_madd_epi16(p31, k_o3b));
      __m128i *o = half == 0 ? out->lo : out->hi;
      o[0] = _mm_add_epi32(t10, o3);
      o[7] = _mm_sub_epi32(t10, o3);
      o[1] = _mm_add_epi32(t11, o2);
      o[6] = _mm_sub_epi32(t11, o2);
      o[2] = _mm_add_epi32(t12, o1);
      o[5] = _mm_sub_epi32(t12, o1);
      o[3] = _mm_add_epi32(t13, o0);
      o[4] = _mm_sub_epi32(t13, o0);
    }
  }
}

/* Transposes eight vectors of eight 16-bit lanes in place. */
QKZ_INLINE void qkz_transpose8x16(__m128i v[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

/* Nonzero bits in the result when some 32-bit lane of v is outside the
 * 16-bit range. */
QKZ_INLINE __m128i qkz_outside16(__m128i v) {
  return _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(32768)), 16);
}

#endif /* QKZ_IDCT_SHARED */

/* (The AVX2 build has its own, in idct_scaled_body.h.) */
#ifndef __AVX2__
void QKZ_KERNEL(qkz_idct_islow)(j_decompress_ptr cinfo, jpeg_component_info *compptr, JCOEFPTR coef_block,
                         JSAMPARRAY output_buf, JDIMENSION output_col) {
  const ISLOW_MULT_TYPE *quant = (const ISLOW_MULT_TYPE *)compptr->dct_table;
  __m128i rows[8];
  __m128i bad = _mm_setzero_si128();
  qkz_idct_sums sums;
  int k;

  /* Dequantise: 16-bit products whose high halves must be their sign. */
  for (k = 0; k < 8; k++) {
    const __m128i q0 = _mm_loadu_si128((const __m128i *)(quant + 8 * k));
    const __m128i q1 = _mm_loadu_si128((const __m128i *)(quant + 8 * k + 4));
    const __m128i q = _mm_packs_epi32(q0, q1);
    const __m128i c = _mm_loadu_si128((const __m128i *)(coef_block + 8 * k));
    const __m128i lo = _mm_mullo_epi16(c, q);
    const __m128i hi = _mm_mulhi_epi16(c, q);
    bad = _mm_or_si128(bad, _mm_or_si128(qkz_outside16(q0), qkz_outside16(q1)));
    bad = _mm_or_si128(bad, _mm_xor_si128(hi, _mm_srai_epi16(lo, 15)));
    rows[k] = lo;
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) {
    jpeg_idct_islow(cinfo, compptr, coef_block, output_buf, output_col);
    return;
  }

  /* Pass 1: columns; row k of the work array is output k, shifted by
   * CONST_BITS - PASS1_BITS with its rounding in the bias. */
  qkz_idct_pass(rows, _mm_set1_epi32(1 << 10), &sums);
  for (k = 0; k < 8; k++) {
    const __m128i w0 = _mm_srai_epi32(sums.lo[k], 11), w1 = _mm_srai_epi32(sums.hi[k], 11);
    bad = _mm_or_si128(bad, _mm_or_si128(qkz_outside16(w0), qkz_outside16(w1)));
    rows[k] = _mm_packs_epi32(w0, w1);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) {
    jpeg_idct_islow(cinfo, compptr, coef_block, output_buf, output_col);
    return;
  }

  /* Pass 2: rows. Lanes are now the rows of the work array; the bias is the
   * range centre and rounding ((512 << 5) + 16) times 2^13. */
  qkz_transpose8x16(rows);
  qkz_idct_pass(rows, _mm_set1_epi32(((512 << 5) + 16) << 13), &sums);
  {
    const __m128i mask = _mm_set1_epi32(1023), subset = _mm_set1_epi32(384);
    for (k = 0; k < 8; k++) {
      const __m128i v0 = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(sums.lo[k], 18), mask), subset);
      const __m128i v1 = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(sums.hi[k], 18), mask), subset);
      rows[k] = _mm_packs_epi32(v0, v1); /* column k of the output, lanes are rows */
    }
  }
  qkz_transpose8x16(rows);
  for (k = 0; k < 8; k++)
    _mm_storel_epi64((__m128i *)(output_buf[k] + output_col), _mm_packus_epi16(rows[k], rows[k]));
}
#endif
