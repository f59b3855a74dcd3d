/* The library's accurate forward DCTs of 8x8 samples (jpeg_fdct_islow) and
 * of 16x16 samples to 8x8 coefficients (jpeg_fdct_16x16, which the library
 * uses to subsample chroma while encoding), giving exactly its values.
 * Included by the SSE2 build (QKZ_KERNEL names the function); the AVX2 one
 * is fdct_avx2.h, with the same weights.
 *
 * Each output of each pass is (sum of weights times inputs + bias) >> shift
 * (fdct_weights.h, derived from the library's code). With 8-bit samples the
 * sums of pass 1 are small, its outputs fit 16 bits, and the sums of pass 2
 * fit 32 bits (the derivation checks both), so 16-bit multiply-adds into
 * 32-bit lanes compute every value exactly, for every input. */
#include "fdct_weights.h"
#include "lane_helpers.h"

#ifndef QKZ_FDCT_SHARED
#define QKZ_FDCT_SHARED

/* Output k of a pass for eight lanes: `in` holds the n inputs (16-bit). */
QKZ_INLINE __m128i qkz_fdct_output_half(const __m128i *pairs, const qkz_fdct_output *o, int n) {
  __m128i sum = _mm_set1_epi32(o->bias);
  int j;
  QKZ_UNROLL
  for (j = 0; j < n; j += 2)
    sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs[j / 2], _mm_loadu_si128((const __m128i *)o->pairs[j / 2])));
  return _mm_srai_epi32(sum, o->shift);
}

/* The inputs of a pass folded by the symmetries of its weights (the
 * derivation checks them): even outputs weigh inputs j and n-1-j alike and
 * odd ones oppositely; of the even ones, those at multiples of 4 weigh the
 * sums s_j and s_{n/2-1-j} alike, the others oppositely. Each output then
 * takes n/4 or n/2 folded inputs, whose weights are those the table gives
 * its first inputs. The folded values stay within 16 bits (at most four
 * pass-1 outputs, each within 8192 in magnitude), and integer sums do not
 * depend on their order, so the outputs are exactly those of the table. */
typedef struct {
  __m128i quarter_sum[4], quarter_difference[4], half_difference[8];
} qkz_fdct_folded;

QKZ_INLINE void qkz_fdct_fold(const __m128i *in, int n, qkz_fdct_folded *f) {
  __m128i sums[8];
  int j;
  QKZ_UNROLL
  for (j = 0; j < n / 2; j++) {
    sums[j] = _mm_add_epi16(in[j], in[n - 1 - j]);
    f->half_difference[j] = _mm_sub_epi16(in[j], in[n - 1 - j]);
  }
  QKZ_UNROLL
  for (j = 0; j < n / 4; j++) {
    f->quarter_sum[j] = _mm_add_epi16(sums[j], sums[n / 2 - 1 - j]);
    f->quarter_difference[j] = _mm_sub_epi16(sums[j], sums[n / 2 - 1 - j]);
  }
}

/* The folded inputs output k takes, and how many. */
QKZ_INLINE const __m128i *qkz_fdct_inputs_of(const qkz_fdct_folded *f, int k, int n, int *count) {
  if (k & 1) {
    *count = n / 2;
    return f->half_difference;
  }
  *count = n / 4;
  return k & 2 ? f->quarter_difference : f->quarter_sum;
}

/* One pass over eight lanes of n inputs: eight outputs, 32 bits each, as
 * lanes 0..3 (lo) and 4..7 (hi). */
QKZ_INLINE void qkz_fdct_pass(const __m128i *in, const qkz_fdct_output *table, int n, __m128i lo[8], __m128i hi[8]) {
  qkz_fdct_folded f;
  int j, k;
  qkz_fdct_fold(in, n, &f);
  QKZ_UNROLL
  for (k = 0; k < 8; k++) {
    __m128i pairs_lo[4], pairs_hi[4];
    int count;
    const __m128i *inputs = qkz_fdct_inputs_of(&f, k, n, &count);
    QKZ_UNROLL
    for (j = 0; j < count; j += 2) {
      pairs_lo[j / 2] = _mm_unpacklo_epi16(inputs[j], inputs[j + 1]);
      pairs_hi[j / 2] = _mm_unpackhi_epi16(inputs[j], inputs[j + 1]);
    }
    lo[k] = qkz_fdct_output_half(pairs_lo, &table[k], count);
    hi[k] = qkz_fdct_output_half(pairs_hi, &table[k], count);
  }
}

/* n x n samples (n = 8 or 16) to 8x8 values in data[]. */
QKZ_INLINE void qkz_fdct(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col, int n,
                            const qkz_fdct_output *pass1, const qkz_fdct_output *pass2) {
  const __m128i zero = _mm_setzero_si128();
  __m128i work[16], lo[8], hi[8];
  int group, j, k;

  /* Pass 1, eight sample rows at a time: lanes are rows. */
  QKZ_UNROLL
  for (group = 0; group < n / 8; group++) {
    __m128i in[16];
    QKZ_UNROLL
    for (j = 0; j < 8; j++) {
      const JSAMPLE *row = sample_data[8 * group + j] + start_col;
      if (n == 16) {
        const __m128i bytes = _mm_loadu_si128((const __m128i *)row);
        in[j] = _mm_unpacklo_epi8(bytes, zero);
        in[8 + j] = _mm_unpackhi_epi8(bytes, zero);
      } else {
        in[j] = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)row), zero);
      }
    }
    qkz_transpose8x16(in);
    if (n == 16) qkz_transpose8x16(in + 8);
    /* Output k for the group's rows, then transposed: work row r holds
     * outputs 0..7 of sample row r. */
    qkz_fdct_pass(in, pass1, n, lo, hi);
    QKZ_UNROLL
    for (k = 0; k < 8; k++) work[8 * group + k] = _mm_packs_epi32(lo[k], hi[k]);
    qkz_transpose8x16(work + 8 * group);
  }

  /* Pass 2: lanes are the eight columns; input j is work row j. */
  qkz_fdct_pass(work, pass2, n, lo, hi);
  QKZ_UNROLL
  for (k = 0; k < 8; k++) {
    _mm_storeu_si128((__m128i *)(data + 8 * k), lo[k]);
    _mm_storeu_si128((__m128i *)(data + 8 * k + 4), hi[k]);
  }
}

#endif /* QKZ_FDCT_SHARED */

void QKZ_KERNEL(qkz_fdct_islow)(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col) {
  qkz_fdct(data, sample_data, start_col, 8, qkz_fdct8_pass1, qkz_fdct8_pass2);
}

void QKZ_KERNEL(qkz_fdct_16x16)(DCTELEM *data, JSAMPARRAY sample_data, JDIMENSION start_col) {
  qkz_fdct(data, sample_data, start_col, 16, qkz_fdct16_pass1, qkz_fdct16_pass2);
}
