/* YCbCr to RGB for the library's ycc_rgb_convert with sYCC tables, giving
 * its exact bytes. Included by one file per instruction set (QKZ_KERNEL
 * names the function); QKZ_HAVE_PSHUFB says whether the three planes may be
 * interleaved with byte shuffles.
 *
 * The library adds table entries to Y and range-limits the sum; with
 * x = C - 128 and SCALEBITS 16 its tables hold
 *   R: (91881 x + 32768) >> 16        B: (116130 x + 32768) >> 16
 *   G: (-22553 x_b - 46802 x_r + 32768) >> 16
 * (FIX(1.402), FIX(1.772), FIX(0.344136286), FIX(0.714136286)). Taking
 * whole multiples of 65536 out of the weights leaves 16-bit ones:
 *   R: x + ((26345 x + 32768) >> 16)          91881 = 65536 + 26345
 *   B: 2x + ((-14942 x + 32768) >> 16)        116130 = 131072 - 14942
 *   G: -x_r + ((-22553 x_b + 18734 x_r + 32768) >> 16)
 * and (k x + 32768) >> 16 is the high half of k x plus the top bit of its low
 * half. The range limit of a sum in -256..511 is unsigned saturation. */
#include <emmintrin.h>
#ifdef QKZ_HAVE_PSHUFB
#include <tmmintrin.h>
#endif

#ifndef QKZ_YCC_SHARED
#define QKZ_YCC_SHARED

/* (k x + 32768) >> 16 for 16-bit x and k. */
QKZ_INLINE __m128i qkz_scaled_round(__m128i x, __m128i k) {
  return _mm_add_epi16(_mm_mulhi_epi16(x, k), _mm_srli_epi16(_mm_mullo_epi16(x, k), 15));
}

QKZ_INLINE int qkz_clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

/* One pixel, the same arithmetic in scalars, for the tail of a row. */
QKZ_INLINE void qkz_ycc_rgb_pixel(int y, int cb, int cr, JSAMPROW out) {
  const int xb = cb - 128, xr = cr - 128;
  out[RGB_RED] = (JSAMPLE)qkz_clamp255(y + xr + ((26345 * xr + 32768) >> 16));
  out[RGB_GREEN] = (JSAMPLE)qkz_clamp255(y - xr + ((-22553 * xb + 18734 * xr + 32768) >> 16));
  out[RGB_BLUE] = (JSAMPLE)qkz_clamp255(y + 2 * xb + ((-14942 * xb + 32768) >> 16));
}

/* Eight pixels' R, G and B offsets from Y, in 16 bits. */
QKZ_INLINE void qkz_ycc_offsets(__m128i cb8, __m128i cr8, __m128i *r, __m128i *g, __m128i *b) {
  const __m128i centre = _mm_set1_epi16(128);
  const __m128i xb = _mm_sub_epi16(cb8, centre), xr = _mm_sub_epi16(cr8, centre);
  const __m128i pair_weights = _mm_set1_epi32((int)((18734u << 16) | (unsigned short)-22553));
  const __m128i half = _mm_set1_epi32(32768);
  const __m128i g_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(xb, xr), pair_weights), half), 16);
  const __m128i g_hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(xb, xr), pair_weights), half), 16);
  *r = _mm_add_epi16(xr, qkz_scaled_round(xr, _mm_set1_epi16(26345)));
  *b = _mm_add_epi16(_mm_add_epi16(xb, xb), qkz_scaled_round(xb, _mm_set1_epi16(-14942)));
  *g = _mm_sub_epi16(_mm_packs_epi32(g_lo, g_hi), xr);
}

#endif /* QKZ_YCC_SHARED */

/* Converts `count` pixels of one row (any count). */
static void QKZ_KERNEL(qkz_ycc_rgb_row)(const JSAMPLE *y, const JSAMPLE *cb, const JSAMPLE *cr, JSAMPROW out,
                                       JDIMENSION count) {
  const __m128i zero = _mm_setzero_si128();
  JDIMENSION col = 0;
  for (; col + 16 <= count; col += 16, out += 48) {
    const __m128i y16 = _mm_loadu_si128((const __m128i *)(y + col));
    const __m128i cb16 = _mm_loadu_si128((const __m128i *)(cb + col));
    const __m128i cr16 = _mm_loadu_si128((const __m128i *)(cr + col));
    __m128i r0, g0, b0, r1, g1, b1;
    qkz_ycc_offsets(_mm_unpacklo_epi8(cb16, zero), _mm_unpacklo_epi8(cr16, zero), &r0, &g0, &b0);
    qkz_ycc_offsets(_mm_unpackhi_epi8(cb16, zero), _mm_unpackhi_epi8(cr16, zero), &r1, &g1, &b1);
    {
      const __m128i ylo = _mm_unpacklo_epi8(y16, zero), yhi = _mm_unpackhi_epi8(y16, zero);
      const __m128i R = _mm_packus_epi16(_mm_add_epi16(ylo, r0), _mm_add_epi16(yhi, r1));
      const __m128i G = _mm_packus_epi16(_mm_add_epi16(ylo, g0), _mm_add_epi16(yhi, g1));
      const __m128i B = _mm_packus_epi16(_mm_add_epi16(ylo, b0), _mm_add_epi16(yhi, b1));
#ifdef QKZ_HAVE_PSHUFB
      /* Output byte i of 48 is channel i % 3 of pixel i / 3; -128 picks zero. */
      static const signed char masks[3][3][16] = {
          {{0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128, -128, 5},
           {-128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128, -128},
           {-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128}},
          {{-128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128, 10, -128},
           {5, -128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128, 10},
           {-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128}},
          {{-128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15, -128, -128},
           {-128, -128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15, -128},
           {10, -128, -128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15}}};
      int j;
      for (j = 0; j < 3; j++) {
        const __m128i v = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(R, _mm_loadu_si128((const __m128i *)masks[j][0])),
                         _mm_shuffle_epi8(G, _mm_loadu_si128((const __m128i *)masks[j][1]))),
            _mm_shuffle_epi8(B, _mm_loadu_si128((const __m128i *)masks[j][2])));
        _mm_storeu_si128((__m128i *)(out + 16 * j), v);
      }
#else
      JSAMPLE planes[3][16];
      int i;
      _mm_storeu_si128((__m128i *)planes[0], R);
      _mm_storeu_si128((__m128i *)planes[1], G);
      _mm_storeu_si128((__m128i *)planes[2], B);
      for (i = 0; i < 16; i++) {
        out[3 * i + RGB_RED] = planes[0][i];
        out[3 * i + RGB_GREEN] = planes[1][i];
        out[3 * i + RGB_BLUE] = planes[2][i];
      }
#endif
    }
  }
  for (; col < count; col++, out += 3) qkz_ycc_rgb_pixel(y[col], cb[col], cr[col], out);
}

void QKZ_KERNEL(qkz_ycc_rgb_convert)(j_decompress_ptr cinfo, JSAMPIMAGE input_buf, JDIMENSION input_row,
                                     JSAMPARRAY output_buf, int num_rows) {
  while (--num_rows >= 0) {
    QKZ_KERNEL(qkz_ycc_rgb_row)(input_buf[0][input_row], input_buf[1][input_row], input_buf[2][input_row],
                                *output_buf++, cinfo->output_width);
    input_row++;
  }
}
