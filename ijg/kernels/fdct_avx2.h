/* The AVX2 builds of the forward DCTs (jpeg_fdct_islow, jpeg_fdct_16x16),
 * with the same weights as fdct_body.h (fdct_weights.h: each output of each
 * pass is (sum of weights times inputs + bias) >> shift), laid out so that
 * each pass runs on all eight 32-bit lanes of a vector and the data reach
 * it in as few shuffles as the layouts allow:
 *
 *  - A pass takes its inputs as units: two inputs of one lane (a sample row
 *    in pass 1, a column in pass 2) in a 32-bit lane, the pair pmaddwd
 *    multiplies. The units are chosen so that the folds by the weights'
 *    symmetries (inputs j and n-1-j, then the sums j and n/2-1-j) are whole
 *    unit additions, which leaves no shuffle inside a pass.
 *  - Pass 1 reads two sample rows to a 128-bit half; one byte shuffle puts
 *    each row's samples in unit order, and 16-, 32-bit unpacks and the
 *    widening to 16 bits (an unpack with zero) give the units with rows as
 *    lanes, in a row order chosen for pass 2.
 *  - Pass 1's outputs are narrowed to 16 bits (they are within 8192 in
 *    magnitude, see fdct_weights.h) two columns at a time, and 32-, 64-bit
 *    unpacks and cross-half moves give pass 2 its units: pairs of work rows
 *    over the eight columns, which that row order makes exactly the units
 *    pass 2 folds.
 *  - Pass 2's outputs are the coefficient rows, columns in order; the fused
 *    entry points quantise them from the registers (quantize_body.h's
 *    reciprocal division) instead of going through the workspace.
 *
 * Integer sums do not depend on their order, so every value is the
 * library's. */
#ifndef QKZ_FDCT_AVX2
#define QKZ_FDCT_AVX2

#include <immintrin.h>

#include "fdct_weights.h"

/* The weight of input i in output k of a pass. */
QKZ_INLINE int qkz_fdct_weight(const qkz_fdct_output *table, int k, int i) {
  const unsigned pair = (unsigned)table[k].pairs[i / 2][0];
  return (short)(unsigned short)(i & 1 ? pair >> 16 : pair & 0xFFFF);
}

/* The multipliers of a unit holding (input a, input b) for output k. */
QKZ_INLINE __m256i qkz_fdct_factors(const qkz_fdct_output *table, int k, int a, int b) {
  const unsigned low = (unsigned short)qkz_fdct_weight(table, k, a), high = (unsigned short)qkz_fdct_weight(table, k, b);
  return _mm256_set1_epi32((int)((high << 16) | low));
}

/* Which input (or folded input) is in half `half` of unit i, for n inputs:
 *   n = 8:  (0,1) (3,2) | (7,6) (4,5)
 *   n = 16: (0,1) (3,2) (7,6) (4,5) | (15,14) (12,13) (8,9) (11,10)
 * Unit i and unit i + n/4 hold mirrored inputs (j and n-1-j), so their sum
 * and difference are units of the sums s_j and differences d_j; of the sum
 * units, i and i + n/8 hold s_j and s_{n/2-1-j}, whose sum and difference
 * are the quarter sums and differences q_j, p_j, again in the order of units
 * 0 up. With 16 inputs the two quarter-sum units hold (q0,q1) and (q3,q2),
 * whose sum and difference are the eighth sums and differences that outputs
 * 0 and 4 weigh (q_j and q_{3-j} alike in output 0, oppositely in 4); they
 * fit 16 bits in pass 1 (eight sample sums), not in pass 2. */
QKZ_INLINE int qkz_fdct_unit_input(int n, int i, int half) {
  static const int inputs[2][4][2] = {{{0, 1}, {3, 2}}, {{0, 1}, {3, 2}, {7, 6}, {4, 5}}};
  return inputs[n == 16][i][half];
}

/* A pass's inputs folded: the differences for the odd outputs, the
 * quarter sums and differences for the even ones. */
typedef struct {
  __m256i differences[4], quarter_differences[2];
  __m256i output0[2], output4[2]; /* the units outputs 0 and 4 weigh */
  int outer;                      /* how many */
} qkz_fdct_folded_avx2;

QKZ_INLINE void qkz_fdct_fold_avx2(const __m256i *units, int n, int eighths, qkz_fdct_folded_avx2 *f) {
  __m256i sums[4];
  int i;
  QKZ_UNROLL
  for (i = 0; i < n / 4; i++) {
    sums[i] = _mm256_add_epi16(units[i], units[i + n / 4]);
    f->differences[i] = _mm256_sub_epi16(units[i], units[i + n / 4]);
  }
  if (n == 8) {
    /* One unit (q0,q1): outputs 0 and 4 weigh it as it is. */
    f->output0[0] = f->output4[0] = _mm256_add_epi16(sums[0], sums[1]);
    f->quarter_differences[0] = _mm256_sub_epi16(sums[0], sums[1]);
    f->outer = 1;
  } else {
    const __m256i q01 = _mm256_add_epi16(sums[0], sums[2]), q32 = _mm256_add_epi16(sums[1], sums[3]);
    f->quarter_differences[0] = _mm256_sub_epi16(sums[0], sums[2]);
    f->quarter_differences[1] = _mm256_sub_epi16(sums[1], sums[3]);
    if (eighths) {
      f->output0[0] = _mm256_add_epi16(q01, q32);
      f->output4[0] = _mm256_sub_epi16(q01, q32);
      f->outer = 1;
    } else {
      f->output0[0] = f->output4[0] = q01;
      f->output0[1] = f->output4[1] = q32;
      f->outer = 2;
    }
  }
}

/* Output k of a pass over eight lanes (32-bit). Odd outputs weigh the
 * differences, outputs 2 and 6 the quarter differences, 0 and 4 the
 * quarter sums or their eighth sums and differences. */
QKZ_INLINE __m256i qkz_fdct_output_avx2(const qkz_fdct_folded_avx2 *f, const qkz_fdct_output *table, int n, int k) {
  const __m256i *in = k & 1 ? f->differences : k & 2 ? f->quarter_differences : k ? f->output4 : f->output0;
  const int count = k & 1 ? n / 4 : k & 2 ? n / 8 : f->outer;
  __m256i sum = _mm256_set1_epi32(table[k].bias);
  int i;
  QKZ_UNROLL
  for (i = 0; i < count; i++)
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(in[i], qkz_fdct_factors(table, k, qkz_fdct_unit_input(n, i, 0),
                                                                           qkz_fdct_unit_input(n, i, 1))));
  return _mm256_srai_epi32(sum, table[k].shift);
}

/* Rows a, b | c, d of eight samples from column `col`, one to a 64-bit
 * lane; broadcasts and blends, which need no shuffle unit. */
QKZ_INLINE __m256i qkz_rows4(JSAMPARRAY rows, JDIMENSION col, int a, int b, int c, int d) {
#define QKZ_ROW(r) _mm256_broadcastq_epi64(_mm_loadl_epi64((const __m128i *)(rows[r] + col)))
  return _mm256_blend_epi32(_mm256_blend_epi32(QKZ_ROW(a), QKZ_ROW(b), 0x0C),
                            _mm256_blend_epi32(QKZ_ROW(c), QKZ_ROW(d), 0xC0), 0xF0);
#undef QKZ_ROW
}

/* Pass 1's units for an 8x8 block, rows as lanes in the order
 * 0 1 3 2 | 7 6 4 5 (see qkz_fdct_row_pairs). Each 64-bit lane of y0 and
 * y1 is one row; after the byte shuffle its four 16-bit words are its four
 * units, which the unpacks gather by unit and widen. */
QKZ_INLINE void qkz_fdct8_units(JSAMPARRAY rows, JDIMENSION col, __m256i units[4]) {
  const __m256i order = _mm256_setr_epi8(0, 1, 3, 2, 7, 6, 4, 5, 8, 9, 11, 10, 15, 14, 12, 13, 0, 1, 3, 2, 7, 6, 4, 5,
                                         8, 9, 11, 10, 15, 14, 12, 13);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y0 = _mm256_shuffle_epi8(qkz_rows4(rows, col, 0, 3, 7, 4), order);
  const __m256i y1 = _mm256_shuffle_epi8(qkz_rows4(rows, col, 1, 2, 6, 5), order);
  const __m256i lo = _mm256_unpacklo_epi16(y0, y1), hi = _mm256_unpackhi_epi16(y0, y1);
  const __m256i w01 = _mm256_unpacklo_epi32(lo, hi), w23 = _mm256_unpackhi_epi32(lo, hi);
  units[0] = _mm256_unpacklo_epi8(w01, zero);
  units[1] = _mm256_unpackhi_epi8(w01, zero);
  units[2] = _mm256_unpacklo_epi8(w23, zero);
  units[3] = _mm256_unpackhi_epi8(w23, zero);
}

/* Pass 1's units for eight rows of a 16x16 block, group 0 (rows
 * 0 1 3 2 | 7 6 4 5 as lanes) or 1 (15 14 12 13 | 8 9 11 10), the orders
 * that make pass 2's units (see qkz_fdct_row_pairs): rows[row[i]] and
 * rows[row[4 + i]] in the two halves of vector i. */
QKZ_INLINE void qkz_fdct16_units(JSAMPARRAY rows, JDIMENSION col, int group, __m256i units[8]) {
  static const int orders[2][8] = {{0, 1, 3, 2, 7, 6, 4, 5}, {15, 14, 12, 13, 8, 9, 11, 10}};
  const int *row = orders[group];
  const __m256i order = _mm256_setr_epi8(0, 1, 3, 2, 7, 6, 4, 5, 15, 14, 12, 13, 8, 9, 11, 10, 0, 1, 3, 2, 7, 6, 4, 5,
                                         15, 14, 12, 13, 8, 9, 11, 10);
  const __m256i zero = _mm256_setzero_si256();
  __m256i y[4], w[4];
  int i;
  QKZ_UNROLL
  for (i = 0; i < 4; i++)
    y[i] = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(rows[row[i]] + col))),
                                _mm_loadu_si128((const __m128i *)(rows[row[4 + i]] + col)), 1),
        order);
  {
    const __m256i l01 = _mm256_unpacklo_epi16(y[0], y[1]), h01 = _mm256_unpackhi_epi16(y[0], y[1]);
    const __m256i l23 = _mm256_unpacklo_epi16(y[2], y[3]), h23 = _mm256_unpackhi_epi16(y[2], y[3]);
    w[0] = _mm256_unpacklo_epi32(l01, l23);
    w[1] = _mm256_unpackhi_epi32(l01, l23);
    w[2] = _mm256_unpacklo_epi32(h01, h23);
    w[3] = _mm256_unpackhi_epi32(h01, h23);
  }
  QKZ_UNROLL
  for (i = 0; i < 4; i++) {
    units[2 * i] = _mm256_unpacklo_epi8(w[i], zero);
    units[2 * i + 1] = _mm256_unpackhi_epi8(w[i], zero);
  }
}

/* Pass 1's eight output columns over eight rows (lanes in the order
 * r0..r7) as pass 2's units: (r0,r1) (r2,r3) (r4,r5) (r6,r7), each over the
 * eight columns in order. The outputs are made in the order the narrowing
 * pairs them, each pair narrowed at once, so that few are live. */
QKZ_INLINE void qkz_fdct_row_pairs(const __m256i *units, const qkz_fdct_output *table, int n, __m256i pairs[4]) {
  qkz_fdct_folded_avx2 f;
  __m256i c0, c1, c2, c3;
  qkz_fdct_fold_avx2(units, n, 1, &f);
  c0 = _mm256_packs_epi32(qkz_fdct_output_avx2(&f, table, n, 0), qkz_fdct_output_avx2(&f, table, n, 4));
  c2 = _mm256_packs_epi32(qkz_fdct_output_avx2(&f, table, n, 2), qkz_fdct_output_avx2(&f, table, n, 6));
  c1 = _mm256_packs_epi32(qkz_fdct_output_avx2(&f, table, n, 1), qkz_fdct_output_avx2(&f, table, n, 5));
  c3 = _mm256_packs_epi32(qkz_fdct_output_avx2(&f, table, n, 3), qkz_fdct_output_avx2(&f, table, n, 7));
  {
    /* Within each half, rows r0..r3 (low) or r4..r7: columns 0, 1, 2, 3 ... */
    const __m256i la = _mm256_unpacklo_epi32(c0, c1), ha = _mm256_unpackhi_epi32(c0, c1);
    const __m256i lb = _mm256_unpacklo_epi32(c2, c3), hb = _mm256_unpackhi_epi32(c2, c3);
    /* ... then each pair of rows over columns 0-3 and 4-7. */
    const __m256i first_low = _mm256_unpacklo_epi64(la, lb), second_low = _mm256_unpackhi_epi64(la, lb);
    const __m256i first_high = _mm256_unpacklo_epi64(ha, hb), second_high = _mm256_unpackhi_epi64(ha, hb);
    pairs[0] = _mm256_permute2x128_si256(first_low, first_high, 0x20);
    pairs[2] = _mm256_permute2x128_si256(first_low, first_high, 0x31);
    pairs[1] = _mm256_permute2x128_si256(second_low, second_high, 0x20);
    pairs[3] = _mm256_permute2x128_si256(second_low, second_high, 0x31);
  }
}

/* Pass 1 and the fold of pass 2, whose outputs (qkz_fdct_output_avx2 with
 * qkz_fdct_pass2_of(n)) are then row k of the values, columns in order:
 * the callers take them one or two at a time as they use them, which keeps
 * the 16x16 DCT's values in registers. */
QKZ_INLINE const qkz_fdct_output *qkz_fdct_pass2_of(int n) { return n == 8 ? qkz_fdct8_pass2 : qkz_fdct16_pass2; }

QKZ_INLINE void qkz_fdct_to_pass2(JSAMPARRAY rows, JDIMENSION col, int n, qkz_fdct_folded_avx2 *f) {
  __m256i units[8];
  if (n == 8) {
    __m256i samples[4];
    qkz_fdct8_units(rows, col, samples);
    qkz_fdct_row_pairs(samples, qkz_fdct8_pass1, 8, units);
  } else {
    /* Each group's outputs are narrowed before the next starts. */
    __m256i group[8];
    qkz_fdct16_units(rows, col, 0, group);
    qkz_fdct_row_pairs(group, qkz_fdct16_pass1, 16, units);
    qkz_fdct16_units(rows, col, 1, group);
    qkz_fdct_row_pairs(group, qkz_fdct16_pass1, 16, units + 4);
  }
  qkz_fdct_fold_avx2(units, n, 0, f);
}

QKZ_INLINE void qkz_fdct_store_avx2(JSAMPARRAY rows, JDIMENSION col, int n, DCTELEM *data) {
  qkz_fdct_folded_avx2 f;
  int k;
  qkz_fdct_to_pass2(rows, col, n, &f);
  QKZ_UNROLL
  for (k = 0; k < 8; k++) _mm256_storeu_si256((__m256i *)(data + 8 * k), qkz_fdct_output_avx2(&f, qkz_fdct_pass2_of(n), n, k));
}

/* quantize_body.h's division on the values in registers, two rows at a
 * time as pass 2 makes them; 0 when one is not within 32766 in magnitude
 * (which 8-bit samples never give, but a narrowing there would saturate),
 * having written coefficients the caller is to replace. */
QKZ_INLINE int qkz_fdct_quantize_avx2(JSAMPARRAY rows, JDIMENSION col, int n, const qkz_reciprocals *r,
                                      JCOEFPTR coef) {
  const qkz_fdct_output *pass2 = qkz_fdct_pass2_of(n);
  __m256i magnitude = _mm256_setzero_si256();
  qkz_fdct_folded_avx2 f;
  int i;
  qkz_fdct_to_pass2(rows, col, n, &f);
  QKZ_UNROLL
  for (i = 0; i < 4; i++) {
    const __m256i v = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(qkz_fdct_output_avx2(&f, pass2, n, 2 * i), qkz_fdct_output_avx2(&f, pass2, n, 2 * i + 1)),
        0xD8);
    const __m256i a = _mm256_abs_epi16(v);
    const __m256i m = _mm256_add_epi16(a, _mm256_loadu_si256((const __m256i *)(r->half + 16 * i)));
    const __m256i t = _mm256_mulhi_epu16(m, _mm256_loadu_si256((const __m256i *)(r->multiplier + 16 * i)));
    const __m256i q = _mm256_mulhi_epu16(_mm256_add_epi16(t, _mm256_srli_epi16(_mm256_sub_epi16(m, t), 1)),
                                         _mm256_loadu_si256((const __m256i *)(r->shift + 16 * i)));
    magnitude = _mm256_max_epu16(magnitude, a);
    _mm256_storeu_si256((__m256i *)(coef + 16 * i), _mm256_sign_epi16(q, v)); /* q is 0 where v is */
  }
  {
    const __m256i bad = _mm256_subs_epu16(magnitude, _mm256_set1_epi16(32766));
    return _mm256_testz_si256(bad, bad);
  }
}

void qkz_fdct_islow_avx2(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col) {
  qkz_fdct_store_avx2(sample_data, start_col, 8, data);
}

void qkz_fdct_16x16_avx2(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col) {
  qkz_fdct_store_avx2(sample_data, start_col, 16, data);
}

/* A row of blocks, n samples apart from start_col, into coef_blocks: the
 * number done before the first block the quantiser cannot take (which is
 * then to be made otherwise), num_blocks when none. The row pointers stay
 * in registers from block to block. */
QKZ_INLINE JDIMENSION qkz_fdct_quantize_row_avx2(JSAMPARRAY sample_data, JDIMENSION start_col,
                                                 const qkz_reciprocals *r, JBLOCKROW coef_blocks,
                                                 JDIMENSION num_blocks, int n) {
  JSAMPROW rows[16];
  JDIMENSION bi;
  int i;
  QKZ_UNROLL
  for (i = 0; i < n; i++) rows[i] = sample_data[i];
  for (bi = 0; bi < num_blocks; bi++, start_col += n)
    if (!qkz_fdct_quantize_avx2(rows, start_col, n, r, coef_blocks[bi])) break;
  return bi;
}

JDIMENSION qkz_fdct_quantize_islow_avx2(JSAMPARRAY sample_data, JDIMENSION start_col, const qkz_reciprocals *r,
                                        JBLOCKROW coef_blocks, JDIMENSION num_blocks) {
  return qkz_fdct_quantize_row_avx2(sample_data, start_col, r, coef_blocks, num_blocks, 8);
}

JDIMENSION qkz_fdct_quantize_16x16_avx2(JSAMPARRAY sample_data, JDIMENSION start_col, const qkz_reciprocals *r,
                                        JBLOCKROW coef_blocks, JDIMENSION num_blocks) {
  return qkz_fdct_quantize_row_avx2(sample_data, start_col, r, coef_blocks, num_blocks, 16);
}

#endif
