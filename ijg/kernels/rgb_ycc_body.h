/* RGB to YCbCr for the library's rgb_ycc_convert, giving its exact bytes.
 * Included by one file per instruction set (QKZ_KERNEL names the function);
 * the AVX2 one defines QKZ_HAVE_PSHUFB and splits the pixels into planes with
 * byte shuffles.
 *
 * The library's tables (SCALEBITS 16) sum to
 *   Y  = (19595 R + 38470 G + 7471 B + 32768) >> 16
 *   Cb = (-11058 R - 21710 G + 32768 B + (128 << 16) + 32767) >> 16
 *   Cr = (32768 R - 27439 G - 5329 B + (128 << 16) + 32767) >> 16
 * (FIX(0.299), FIX(0.587), FIX(0.114), FIX(0.168735892), FIX(0.331264108),
 * FIX(0.5), FIX(0.418687589), FIX(0.081312411)); weights of 32768 and more
 * are split over two 16-bit multiply-adds, and every sum is exact in 32
 * bits and never negative, as the library relies on. */
#include "vector_ops.h"
#ifdef QKZ_HAVE_PSHUFB
#include <tmmintrin.h>
#endif

#ifndef QKZ_RGB_YCC_SHARED
#define QKZ_RGB_YCC_SHARED

QKZ_INLINE qkz_v qkz_pair(short a, short b) {
  return QKZ_V(set1_epi32)((int)(((unsigned)(unsigned short)b << 16) | (unsigned short)a));
}

/* Sums from the interleaved pairs (R,G), (B,G), (R,B). */
QKZ_INLINE qkz_v qkz_ycc_sum(qkz_v rg, qkz_v bg, qkz_v rb, qkz_v w_rg, qkz_v w_bg, qkz_v w_rb, int bias) {
  return QKZ_V(srli_epi32)(QKZ_V(add_epi32)(QKZ_V(add_epi32)(QKZ_V(madd_epi16)(rg, w_rg), QKZ_V(madd_epi16)(bg, w_bg)),
                                            QKZ_V(add_epi32)(QKZ_V(madd_epi16)(rb, w_rb), QKZ_V(set1_epi32)(bias))),
                           16);
}

/* Pixels with R, G and B in 16-bit lanes into Y, Cb and Cr. */
QKZ_INLINE void qkz_rgb_ycc16(qkz_v r, qkz_v g, qkz_v b, qkz_v *y, qkz_v *cb, qkz_v *cr) {
  const qkz_v rg_lo = QKZ_V(unpacklo_epi16)(r, g), rg_hi = QKZ_V(unpackhi_epi16)(r, g);
  const qkz_v bg_lo = QKZ_V(unpacklo_epi16)(b, g), bg_hi = QKZ_V(unpackhi_epi16)(b, g);
  const qkz_v rb_lo = QKZ_V(unpacklo_epi16)(r, b), rb_hi = QKZ_V(unpackhi_epi16)(r, b);
  const qkz_v none = QKZ_V_ZERO();
  const int centre = (128 << 16) + 32767;
  /* Y: G's 38470 = 22086 + 16384. Cb: B's 32768 = 16384 + 16384. Cr: R's likewise. */
  *y = QKZ_V(packs_epi32)(qkz_ycc_sum(rg_lo, bg_lo, rb_lo, qkz_pair(19595, 22086), qkz_pair(7471, 16384), none, 32768),
                          qkz_ycc_sum(rg_hi, bg_hi, rb_hi, qkz_pair(19595, 22086), qkz_pair(7471, 16384), none, 32768));
  *cb = QKZ_V(packs_epi32)(
      qkz_ycc_sum(rg_lo, bg_lo, rb_lo, qkz_pair(-11058, -21710), qkz_pair(16384, 0), qkz_pair(0, 16384), centre),
      qkz_ycc_sum(rg_hi, bg_hi, rb_hi, qkz_pair(-11058, -21710), qkz_pair(16384, 0), qkz_pair(0, 16384), centre));
  *cr = QKZ_V(packs_epi32)(
      qkz_ycc_sum(rg_lo, bg_lo, rb_lo, qkz_pair(16384, -27439), qkz_pair(-5329, 0), qkz_pair(16384, 0), centre),
      qkz_ycc_sum(rg_hi, bg_hi, rb_hi, qkz_pair(16384, -27439), qkz_pair(-5329, 0), qkz_pair(16384, 0), centre));
}

QKZ_INLINE void qkz_rgb_ycc_pixel(const JSAMPLE *in, JSAMPLE *y, JSAMPLE *cb, JSAMPLE *cr) {
  const long r = in[RGB_RED], g = in[RGB_GREEN], b = in[RGB_BLUE];
  *y = (JSAMPLE)((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  *cb = (JSAMPLE)((-11058 * r - 21710 * g + 32768 * b + (128L << 16) + 32767) >> 16);
  *cr = (JSAMPLE)((32768 * r - 27439 * g - 5329 * b + (128L << 16) + 32767) >> 16);
}

#endif /* QKZ_RGB_YCC_SHARED */

static void QKZ_KERNEL(qkz_rgb_ycc_row)(const JSAMPLE *in, JSAMPLE *y, JSAMPLE *cb, JSAMPLE *cr, JDIMENSION count) {
  const qkz_v zero = QKZ_V_ZERO();
  JDIMENSION col = 0;
  for (; col + QKZ_V_BYTES <= count; col += QKZ_V_BYTES, in += 3 * QKZ_V_BYTES) {
    qkz_v planes[3];
#ifdef QKZ_HAVE_PSHUFB
    /* Plane c, byte p of each 16 pixels comes from their input byte 3p + c
     * (R, G, B: this build's RGB_RED 0, RGB_GREEN 1, RGB_BLUE 2); -128 picks
     * zero. Each 128-bit half holds its own 16 pixels. */
    static const signed char masks[3][3][16] = {
        {{0, 3, 6, 9, 12, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, 2, 5, 8, 11, 14, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 1, 4, 7, 10, 13}},
        {{1, 4, 7, 10, 13, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, 0, 3, 6, 9, 12, 15, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 2, 5, 8, 11, 14}},
        {{2, 5, 8, 11, 14, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, 1, 4, 7, 10, 13, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0, 3, 6, 9, 12, 15}}};
    __m256i chunk[3];
    int c, j;
    for (j = 0; j < 3; j++)
      chunk[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(in + 16 * j))),
                                         _mm_loadu_si128((const __m128i *)(in + 48 + 16 * j)), 1);
    for (c = 0; c < 3; c++)
      planes[c] = _mm256_or_si256(
          _mm256_or_si256(
              _mm256_shuffle_epi8(chunk[0], _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)masks[c][0]))),
              _mm256_shuffle_epi8(chunk[1], _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)masks[c][1])))),
          _mm256_shuffle_epi8(chunk[2], _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)masks[c][2]))));
#else
    JSAMPLE split[3][QKZ_V_BYTES];
    int i;
    for (i = 0; i < QKZ_V_BYTES; i++) {
      split[0][i] = in[3 * i + RGB_RED];
      split[1][i] = in[3 * i + RGB_GREEN];
      split[2][i] = in[3 * i + RGB_BLUE];
    }
    planes[0] = QKZ_V_LOAD(split[0]);
    planes[1] = QKZ_V_LOAD(split[1]);
    planes[2] = QKZ_V_LOAD(split[2]);
#endif
    {
      qkz_v y0, cb0, cr0, y1, cb1, cr1;
      qkz_rgb_ycc16(QKZ_V(unpacklo_epi8)(planes[0], zero), QKZ_V(unpacklo_epi8)(planes[1], zero),
                    QKZ_V(unpacklo_epi8)(planes[2], zero), &y0, &cb0, &cr0);
      qkz_rgb_ycc16(QKZ_V(unpackhi_epi8)(planes[0], zero), QKZ_V(unpackhi_epi8)(planes[1], zero),
                    QKZ_V(unpackhi_epi8)(planes[2], zero), &y1, &cb1, &cr1);
      QKZ_V_STORE(y + col, QKZ_V(packus_epi16)(y0, y1));
      QKZ_V_STORE(cb + col, QKZ_V(packus_epi16)(cb0, cb1));
      QKZ_V_STORE(cr + col, QKZ_V(packus_epi16)(cr0, cr1));
    }
  }
  for (; col < count; col++, in += 3) qkz_rgb_ycc_pixel(in, y + col, cb + col, cr + col);
}

void QKZ_KERNEL(qkz_rgb_ycc_convert)(j_compress_ptr cinfo, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                                     JDIMENSION output_row, int num_rows) {
  while (--num_rows >= 0) {
    QKZ_KERNEL(qkz_rgb_ycc_row)(*input_buf++, output_buf[0][output_row], output_buf[1][output_row],
                                output_buf[2][output_row], cinfo->image_width);
    output_row++;
  }
}
