/* Quantisation of one block of forward-DCT output by exact reciprocal
 * multiplication, giving what the library's forward_DCT gives by division:
 * sign(w) * floor((|w| + d/2) / d) for each coefficient w and divisor d.
 * Included by one file per instruction set (QKZ_KERNEL names the function).
 *
 * The division is the round-up method for invariant unsigned 16-bit
 * divisors (Granlund and Montgomery): with l = ceil(log2 d) and
 * m = floor(2^16 (2^l - d) / d) + 1, for every n < 2^16
 *   t = (m n) >> 16,   floor(n / d) = (t + ((n - t) >> 1)) >> (l - 1).
 * The right shift by l - 1 is a high-half multiplication by 2^(17 - l),
 * which needs 2 <= l - 1 <= 15, that is 8 <= d < 2^16; the tables are built
 * only for such divisors. n = |w| + d/2 stays below 2^16 when |w| <= 32767,
 * which is checked; a block with a larger value is left to the caller. */
#include <emmintrin.h>

#ifdef __AVX2__
#include <immintrin.h>

/* Two rows at a time: the 32-bit lanes of each row pair, packed to 16 bits,
 * come out in the order 0-3, 8-11, 4-7, 12-15, which the permutation puts
 * right. */
int QKZ_KERNEL(qkz_quantize)(const DCTELEM *workspace, const qkz_reciprocals *r, JCOEFPTR out) {
  __m256i wide = _mm256_setzero_si256();
  __m256i results[4];
  int i;
  QKZ_UNROLL
  for (i = 0; i < 4; i++) {
    const __m256i w0 = _mm256_loadu_si256((const __m256i *)(workspace + 16 * i));
    const __m256i w1 = _mm256_loadu_si256((const __m256i *)(workspace + 16 * i + 8));
    const __m256i s0 = _mm256_srai_epi32(w0, 31), s1 = _mm256_srai_epi32(w1, 31);
    const __m256i a0 = _mm256_sub_epi32(_mm256_xor_si256(w0, s0), s0);
    const __m256i a1 = _mm256_sub_epi32(_mm256_xor_si256(w1, s1), s1);
    const __m256i sign = _mm256_permute4x64_epi64(_mm256_packs_epi32(s0, s1), 0xD8);
    const __m256i n = _mm256_add_epi16(_mm256_permute4x64_epi64(_mm256_packs_epi32(a0, a1), 0xD8),
                                       _mm256_loadu_si256((const __m256i *)(r->half + 16 * i)));
    const __m256i t = _mm256_mulhi_epu16(n, _mm256_loadu_si256((const __m256i *)(r->multiplier + 16 * i)));
    const __m256i q = _mm256_mulhi_epu16(_mm256_add_epi16(t, _mm256_srli_epi16(_mm256_sub_epi16(n, t), 1)),
                                         _mm256_loadu_si256((const __m256i *)(r->shift + 16 * i)));
    /* |w| above 32767 (or the one magnitude that stays negative) */
    wide = _mm256_or_si256(wide, _mm256_or_si256(a0, a1));
    results[i] = _mm256_sub_epi16(_mm256_xor_si256(q, sign), sign);
  }
  if (!_mm256_testz_si256(wide, _mm256_set1_epi32(~0x7FFF))) return 0;
  QKZ_UNROLL
  for (i = 0; i < 4; i++) _mm256_storeu_si256((__m256i *)(out + 16 * i), results[i]);
  return 1;
}
#else
int QKZ_KERNEL(qkz_quantize)(const DCTELEM *workspace, const qkz_reciprocals *r, JCOEFPTR out) {
  __m128i wide = _mm_setzero_si128();
  __m128i results[8];
  int i;
  for (i = 0; i < 8; i++) {
    const __m128i w0 = _mm_loadu_si128((const __m128i *)(workspace + 8 * i));
    const __m128i w1 = _mm_loadu_si128((const __m128i *)(workspace + 8 * i + 4));
    const __m128i s0 = _mm_srai_epi32(w0, 31), s1 = _mm_srai_epi32(w1, 31);
    const __m128i a0 = _mm_sub_epi32(_mm_xor_si128(w0, s0), s0);
    const __m128i a1 = _mm_sub_epi32(_mm_xor_si128(w1, s1), s1);
    const __m128i sign = _mm_packs_epi32(s0, s1);
    const __m128i n = _mm_add_epi16(_mm_packs_epi32(a0, a1), _mm_loadu_si128((const __m128i *)(r->half + 8 * i)));
    const __m128i t = _mm_mulhi_epu16(n, _mm_loadu_si128((const __m128i *)(r->multiplier + 8 * i)));
    const __m128i q = _mm_mulhi_epu16(_mm_add_epi16(t, _mm_srli_epi16(_mm_sub_epi16(n, t), 1)),
                                      _mm_loadu_si128((const __m128i *)(r->shift + 8 * i)));
    /* |w| above 32767 (or the one magnitude that stays negative) */
    wide = _mm_or_si128(wide, _mm_or_si128(a0, a1));
    results[i] = _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(wide, 15), _mm_setzero_si128())) != 0xFFFF) return 0;
  for (i = 0; i < 8; i++) _mm_storeu_si128((__m128i *)(out + 8 * i), results[i]);
  return 1;
}
#endif
