/* YCbCr to RGB for the library's ycc_rgb_convert with sYCC tables, giving
 * its exact bytes. Included by one file per instruction set (QKZ_KERNEL
 * names the function); the AVX2 one defines QKZ_HAVE_PSHUFB and interleaves
 * the three planes with byte shuffles.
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
#include "vector_ops.h"
#ifdef QKZ_HAVE_PSHUFB
#include <tmmintrin.h>
#endif

#ifndef QKZ_YCC_SHARED
#define QKZ_YCC_SHARED

/* (k x + 32768) >> 16 for 16-bit x and k. */
QKZ_INLINE qkz_v qkz_scaled_round(qkz_v x, qkz_v k) {
  return QKZ_V(add_epi16)(QKZ_V(mulhi_epi16)(x, k), QKZ_V(srli_epi16)(QKZ_V(mullo_epi16)(x, k), 15));
}

QKZ_INLINE int qkz_clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

/* One pixel, the same arithmetic in scalars, for the tail of a row. */
QKZ_INLINE void qkz_ycc_rgb_pixel(int y, int cb, int cr, JSAMPROW out) {
  const int xb = cb - 128, xr = cr - 128;
  out[RGB_RED] = (JSAMPLE)qkz_clamp255(y + xr + ((26345 * xr + 32768) >> 16));
  out[RGB_GREEN] = (JSAMPLE)qkz_clamp255(y - xr + ((-22553 * xb + 18734 * xr + 32768) >> 16));
  out[RGB_BLUE] = (JSAMPLE)qkz_clamp255(y + 2 * xb + ((-14942 * xb + 32768) >> 16));
}

/* Pixels' R, G and B offsets from Y, in 16 bits. */
QKZ_INLINE void qkz_ycc_offsets(qkz_v cb16, qkz_v cr16, qkz_v *r, qkz_v *g, qkz_v *b) {
  const qkz_v centre = QKZ_V(set1_epi16)(128);
  const qkz_v xb = QKZ_V(sub_epi16)(cb16, centre), xr = QKZ_V(sub_epi16)(cr16, centre);
  const qkz_v pair_weights = QKZ_V(set1_epi32)((int)((18734u << 16) | (unsigned short)-22553));
  const qkz_v half = QKZ_V(set1_epi32)(32768);
  const qkz_v g_lo =
      QKZ_V(srai_epi32)(QKZ_V(add_epi32)(QKZ_V(madd_epi16)(QKZ_V(unpacklo_epi16)(xb, xr), pair_weights), half), 16);
  const qkz_v g_hi =
      QKZ_V(srai_epi32)(QKZ_V(add_epi32)(QKZ_V(madd_epi16)(QKZ_V(unpackhi_epi16)(xb, xr), pair_weights), half), 16);
  *r = QKZ_V(add_epi16)(xr, qkz_scaled_round(xr, QKZ_V(set1_epi16)(26345)));
  *b = QKZ_V(add_epi16)(QKZ_V(add_epi16)(xb, xb), qkz_scaled_round(xb, QKZ_V(set1_epi16)(-14942)));
  *g = QKZ_V(sub_epi16)(QKZ_V(packs_epi32)(g_lo, g_hi), xr);
}

#endif /* QKZ_YCC_SHARED */

/* Converts `count` pixels of one row (any count). */
static void QKZ_KERNEL(qkz_ycc_rgb_row)(const JSAMPLE *y, const JSAMPLE *cb, const JSAMPLE *cr, JSAMPROW out,
                                       JDIMENSION count) {
  const qkz_v zero = QKZ_V_ZERO();
  JDIMENSION col = 0;
  for (; col + QKZ_V_BYTES <= count; col += QKZ_V_BYTES, out += 3 * QKZ_V_BYTES) {
    const qkz_v yv = QKZ_V_LOAD(y + col), cbv = QKZ_V_LOAD(cb + col), crv = QKZ_V_LOAD(cr + col);
    qkz_v r0, g0, b0, r1, g1, b1;
    qkz_ycc_offsets(QKZ_V(unpacklo_epi8)(cbv, zero), QKZ_V(unpacklo_epi8)(crv, zero), &r0, &g0, &b0);
    qkz_ycc_offsets(QKZ_V(unpackhi_epi8)(cbv, zero), QKZ_V(unpackhi_epi8)(crv, zero), &r1, &g1, &b1);
    {
      const qkz_v ylo = QKZ_V(unpacklo_epi8)(yv, zero), yhi = QKZ_V(unpackhi_epi8)(yv, zero);
      const qkz_v R = QKZ_V(packus_epi16)(QKZ_V(add_epi16)(ylo, r0), QKZ_V(add_epi16)(yhi, r1));
      const qkz_v G = QKZ_V(packus_epi16)(QKZ_V(add_epi16)(ylo, g0), QKZ_V(add_epi16)(yhi, g1));
      const qkz_v B = QKZ_V(packus_epi16)(QKZ_V(add_epi16)(ylo, b0), QKZ_V(add_epi16)(yhi, b1));
#ifdef QKZ_HAVE_PSHUFB
      /* Output byte i of each 16 pixels' 48 is channel i % 3 of pixel i / 3;
       * -128 picks zero. Each 128-bit half holds its own 16 pixels. */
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
        const qkz_v v = QKZ_V(or_si256)(
            QKZ_V(or_si256)(QKZ_V(shuffle_epi8)(R, QKZ_V(broadcastsi128_si256)(_mm_loadu_si128((const __m128i *)masks[j][0]))),
                            QKZ_V(shuffle_epi8)(G, QKZ_V(broadcastsi128_si256)(_mm_loadu_si128((const __m128i *)masks[j][1])))),
            QKZ_V(shuffle_epi8)(B, QKZ_V(broadcastsi128_si256)(_mm_loadu_si128((const __m128i *)masks[j][2]))));
        _mm_storeu_si128((__m128i *)(out + 16 * j), _mm256_castsi256_si128(v));
        _mm_storeu_si128((__m128i *)(out + 48 + 16 * j), _mm256_extracti128_si256(v, 1));
      }
#else
      JSAMPLE planes[3][QKZ_V_BYTES];
      int i;
      QKZ_V_STORE(planes[0], R);
      QKZ_V_STORE(planes[1], G);
      QKZ_V_STORE(planes[2], B);
      for (i = 0; i < QKZ_V_BYTES; i++) {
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
