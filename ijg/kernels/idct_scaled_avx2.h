/* The AVX2 build of qkz_idct_scaled (idct_scaled_body.h): the same passes,
 * weights and bounds, laid out so that each pass runs on all eight lanes of
 * a 256-bit vector and the data move between the passes in as few shuffles
 * as the layouts allow.
 *
 *  - The coefficients are read two rows to a vector ([row 2j | row 2j+1]),
 *    dequantised there, and paired (x0,x2), (x4,x6), (x1,x3), (x5,x7) for
 *    pmaddwd with one unpack and one cross-half move per pair.
 *  - Pass 1's outputs (lanes are columns) are narrowed to 16 bits two rows
 *    at a time; the halves each pair of rows lands in are exactly what two
 *    cross-half moves, an in-half word shuffle and a 64-bit unpack need to
 *    give pass 2 its pairs with rows as lanes. A pass-1 value at or beyond
 *    the 16-bit limits saturates there and shows as a magnitude of 32767 or
 *    more, which sends the block to the library.
 *  - Pass 2's outputs (lanes are rows, one vector per output column) are
 *    taken to samples four columns at a time; an in-half byte shuffle turns
 *    each 4 x 4 square to rows, and 32- and 64-bit unpacks put whole rows
 *    together for the stores.
 *
 *  - A block whose coefficients lie in the top-left 4 x 4 (nearly every
 *    chroma block, most smooth luma ones) takes each pass on inputs 0-3
 *    only, leaving out products that are all zero.
 *
 * Every value is the one the SSE2 build computes; only the order of the
 * shuffles differs. */
#ifndef QKZ_IDCT_SCALED_AVX2
#define QKZ_IDCT_SCALED_AVX2

#include <immintrin.h>

/* One N-point pass over eight lanes, inputs paired as in qkz_idct_points.
 * With `low_half` (a constant) inputs 4-7 are zero and their pairs are left
 * out: adding their products, all zero, would not change a sum. */
QKZ_INLINE void qkz_idct_pass256(const __m256i p[4], const int (*w)[4][4], int n, __m256i bias, __m256i *out,
                                 int low_half) {
  int k;
  QKZ_UNROLL
  for (k = 0; k < n / 2; k++) {
    __m256i even = _mm256_add_epi32(_mm256_madd_epi16(p[0], _mm256_set1_epi32(w[k][0][0])), bias);
    __m256i odd = _mm256_madd_epi16(p[2], _mm256_set1_epi32(w[k][2][0]));
    if (!low_half) {
      even = _mm256_add_epi32(even, _mm256_madd_epi16(p[1], _mm256_set1_epi32(w[k][1][0])));
      odd = _mm256_add_epi32(odd, _mm256_madd_epi16(p[3], _mm256_set1_epi32(w[k][3][0])));
    }
    out[k] = _mm256_add_epi32(even, odd);
    out[n - 1 - k] = _mm256_sub_epi32(even, odd);
  }
}

/* Two vectors of two rows each, [a | a+1] and [a+2 | a+3], as the pairs
 * (x_a, x_a+2) and (x_a+1, x_a+3) over the eight columns. */
QKZ_INLINE void qkz_pair_rows(__m256i rows01, __m256i rows23, __m256i *even, __m256i *odd) {
  const __m256i lo = _mm256_unpacklo_epi16(rows01, rows23), hi = _mm256_unpackhi_epi16(rows01, rows23);
  *even = _mm256_permute2x128_si256(lo, hi, 0x20);
  *odd = _mm256_permute2x128_si256(lo, hi, 0x31);
}

/* Eight pass-1 rows, narrowed two to a vector (`packed`: rows 0|1, 2|3,
 * 4|5, 6|7, each half one 4-column half of both rows), as pass 2's pairs
 * with rows as lanes. */
QKZ_INLINE void qkz_pairs_from_rows(const __m256i packed[4], __m256i pairs[4]) {
  const __m256i words = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12,
                                         13, 2, 3, 6, 7, 10, 11, 14, 15);
  /* Rows 0,1 | 4,5 and 2,3 | 6,7, of columns 0-3 and of columns 4-7; then
   * within each half the even columns before the odd ones. */
  const __m256i low01 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(packed[0], packed[2], 0x20), words);
  const __m256i high01 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(packed[0], packed[2], 0x31), words);
  const __m256i low23 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(packed[1], packed[3], 0x20), words);
  const __m256i high23 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(packed[1], packed[3], 0x31), words);
  pairs[0] = _mm256_unpacklo_epi64(low01, low23);   /* (x0,x2) */
  pairs[2] = _mm256_unpackhi_epi64(low01, low23);   /* (x1,x3) */
  pairs[1] = _mm256_unpacklo_epi64(high01, high23); /* (x4,x6) */
  pairs[3] = _mm256_unpackhi_epi64(high01, high23); /* (x5,x7) */
}

/* Four pass-2 output columns (lanes are rows 0-3 | 4-7) as samples, the
 * library's range limit included: each half a 4 x 4 square, row by row. */
QKZ_INLINE __m256i qkz_samples4(const __m256i sums[4]) {
  const __m256i mask = _mm256_set1_epi16(1023), subset = _mm256_set1_epi16(384);
  const __m256i rows = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                        13, 2, 6, 10, 14, 3, 7, 11, 15);
  /* Bits 18 and up are at most 14 bits: the unsigned narrowing keeps them. */
  __m256i c01 = _mm256_packus_epi32(_mm256_srli_epi32(sums[0], 18), _mm256_srli_epi32(sums[1], 18));
  __m256i c23 = _mm256_packus_epi32(_mm256_srli_epi32(sums[2], 18), _mm256_srli_epi32(sums[3], 18));
  c01 = _mm256_sub_epi16(_mm256_and_si256(c01, mask), subset);
  c23 = _mm256_sub_epi16(_mm256_and_si256(c23, mask), subset);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(c01, c23), rows);
}

QKZ_INLINE void qkz_store8(JSAMPROW out, __m128i v) { _mm_storel_epi64((__m128i *)out, v); }
/* The upper eight bytes; a store of a double would claim an alignment the
 * rows need not have. */
QKZ_INLINE void qkz_store8_high(JSAMPROW out, __m128i v) { _mm_storel_epi64((__m128i *)out, _mm_unpackhi_epi64(v, v)); }

/* Eight rows of `cols` samples from pass 2's output columns. */
QKZ_INLINE void qkz_store_rows256(const __m256i *sums, JSAMPARRAY output_buf, JDIMENSION output_col, int cols) {
  if (cols == 8) {
    const __m256i left = qkz_samples4(sums), right = qkz_samples4(sums + 4);
    const __m256i r0145 = _mm256_unpacklo_epi32(left, right), r2367 = _mm256_unpackhi_epi32(left, right);
    const __m128i r01 = _mm256_castsi256_si128(r0145), r45 = _mm256_extracti128_si256(r0145, 1);
    const __m128i r23 = _mm256_castsi256_si128(r2367), r67 = _mm256_extracti128_si256(r2367, 1);
    qkz_store8(output_buf[0] + output_col, r01);
    qkz_store8_high(output_buf[1] + output_col, r01);
    qkz_store8(output_buf[2] + output_col, r23);
    qkz_store8_high(output_buf[3] + output_col, r23);
    qkz_store8(output_buf[4] + output_col, r45);
    qkz_store8_high(output_buf[5] + output_col, r45);
    qkz_store8(output_buf[6] + output_col, r67);
    qkz_store8_high(output_buf[7] + output_col, r67);
  } else {
    const __m256i s0 = qkz_samples4(sums), s1 = qkz_samples4(sums + 4);
    const __m256i s2 = qkz_samples4(sums + 8), s3 = qkz_samples4(sums + 12);
    const __m256i a = _mm256_unpacklo_epi32(s0, s1), b = _mm256_unpacklo_epi32(s2, s3);
    const __m256i c = _mm256_unpackhi_epi32(s0, s1), d = _mm256_unpackhi_epi32(s2, s3);
    const __m256i rows[4] = {_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b), _mm256_unpacklo_epi64(c, d),
                             _mm256_unpackhi_epi64(c, d)}; /* rows 0|4, 1|5, 2|6, 3|7 */
    int k;
    QKZ_UNROLL
    for (k = 0; k < 4; k++) {
      _mm_storeu_si128((__m128i *)(output_buf[k] + output_col), _mm256_castsi256_si128(rows[k]));
      _mm_storeu_si128((__m128i *)(output_buf[k + 4] + output_col), _mm256_extracti128_si256(rows[k], 1));
    }
  }
}

/* Both passes from the dequantised coefficients (rows 2j and 2j+1 in
 * `dequantised[j]`); 0, having written nothing, when a pass-1 value is
 * outside 16 bits. With `low_half`, a constant, the coefficients outside
 * the top-left 4 x 4 are zero, and so are pass 1's outputs in columns 4-7
 * (their inputs are zero and the rounding, 1 << 10, shifts out): each pass
 * then needs only its inputs 0-3. */
QKZ_INLINE int qkz_idct_passes(const __m256i dequantised[4], JSAMPARRAY output_buf, JDIMENSION output_col,
                               int rows, int cols, int low_half) {
  const int (*w1)[4][4] = rows == 16 ? qkz_idct16_weights : qkz_idct8_weights;
  const int (*w2)[4][4] = cols == 16 ? qkz_idct16_weights : qkz_idct8_weights;
  __m256i work_magnitude = _mm256_setzero_si256();
  __m256i pairs[4], sums[16], packed[2][4];
  int k, group;

  qkz_pair_rows(dequantised[0], dequantised[1], &pairs[0], &pairs[2]);
  qkz_pair_rows(dequantised[2], dequantised[3], &pairs[1], &pairs[3]);

  /* Pass 1: lanes are columns; sums[k] is work row k. */
  qkz_idct_pass256(pairs, w1, rows, _mm256_set1_epi32(1 << 10), sums, low_half);
  QKZ_UNROLL
  for (group = 0; group < rows / 8; group++) {
    QKZ_UNROLL
    for (k = 0; k < 4; k++) {
      const __m256i p = _mm256_packs_epi32(_mm256_srai_epi32(sums[8 * group + 2 * k], 11),
                                           _mm256_srai_epi32(sums[8 * group + 2 * k + 1], 11));
      work_magnitude = _mm256_max_epu16(work_magnitude, _mm256_abs_epi16(p));
      packed[group][k] = p;
    }
  }
  {
    const __m256i bad = _mm256_subs_epu16(work_magnitude, _mm256_set1_epi16(32766));
    if (!_mm256_testz_si256(bad, bad)) return 0;
  }

  /* Pass 2, eight work rows at a time: lanes are rows. */
  QKZ_UNROLL
  for (group = 0; group < rows / 8; group++) {
    qkz_pairs_from_rows(packed[group], pairs);
    qkz_idct_pass256(pairs, w2, cols, _mm256_set1_epi32(((512 << 5) + 16) << 13), sums, low_half);
    qkz_store_rows256(sums, output_buf + 8 * group, output_col, cols);
  }
  return 1;
}

QKZ_INLINE int qkz_idct_scaled(const jpeg_component_info *compptr, JCOEFPTR coef_block, JSAMPARRAY output_buf,
                               JDIMENSION output_col, int rows, int cols) {
  const ISLOW_MULT_TYPE *quant = (const ISLOW_MULT_TYPE *)compptr->dct_table;
  __m256i quant_bits = _mm256_setzero_si256(), overflow = _mm256_setzero_si256();
  __m256i magnitude = _mm256_setzero_si256();
  __m256i dequantised[4];
  int k;

  /* Rows 2j and 2j+1 at once. The quantisation values are ints: one at
   * 32768 or above shows in the bits from 15 up. A product is exact in 16
   * bits where its high half is its low half's sign. */
  QKZ_UNROLL
  for (k = 0; k < 4; k++) {
    const __m256i qa = _mm256_loadu_si256((const __m256i *)(quant + 16 * k));
    const __m256i qb = _mm256_loadu_si256((const __m256i *)(quant + 16 * k + 8));
    const __m256i q = _mm256_permute4x64_epi64(_mm256_packs_epi32(qa, qb), 0xD8);
    const __m256i c = _mm256_loadu_si256((const __m256i *)(coef_block + 16 * k));
    const __m256i lo = _mm256_mullo_epi16(c, q);
    quant_bits = _mm256_or_si256(quant_bits, _mm256_or_si256(qa, qb));
    overflow = _mm256_or_si256(overflow, _mm256_xor_si256(_mm256_mulhi_epi16(c, q), _mm256_srai_epi16(lo, 15)));
    magnitude = _mm256_max_epu16(magnitude, _mm256_abs_epi16(lo));
    dequantised[k] = lo;
  }
  {
    const __m256i bound = _mm256_set1_epi16(rows == 16 ? QKZ_IDCT16_INPUT_BOUND : QKZ_IDCT8_INPUT_BOUND);
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(quant_bits, 15), overflow),
                                        _mm256_subs_epu16(magnitude, bound));
    if (!_mm256_testz_si256(bad, bad)) return 0;
  }
  {
    /* Rows 4-7, and columns 4-7 of rows 0-3 (the upper half of each
     * 128-bit half of the first two vectors). */
    const __m256i upper = _mm256_setr_epi64x(0, -1, 0, -1);
    const __m256i outside = _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(dequantised[0], dequantised[1]), upper),
                                            _mm256_or_si256(dequantised[2], dequantised[3]));
    if (_mm256_testz_si256(outside, outside))
      return qkz_idct_passes(dequantised, output_buf, output_col, rows, cols, 1);
    return qkz_idct_passes(dequantised, output_buf, output_col, rows, cols, 0);
  }
}

#endif
