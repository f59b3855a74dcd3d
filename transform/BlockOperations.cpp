// The block operations of the lossless transforms.
#include "transform/BlockOperations.h"

#include <stdint.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QKZ_BLOCKS_SSE2 1
#endif

namespace {

// 16-bit two's complement negation: -(-32768) stays -32768, as the
// coefficient type wraps.
inline JCOEF Negate(JCOEF value) {
  return static_cast<JCOEF>(static_cast<uint16_t>(0u - static_cast<uint16_t>(value)));
}

// One fixed loop per in-block operation, so that the inner loop carries no
// decision of its own.
template <bool kTransposed, bool kNegateOddColumns, bool kNegateOddRows>
void ApplyFixed(const JCOEF *in, JCOEF *out) {
#ifdef QKZ_BLOCKS_SSE2
  // A row of a block is one vector; a sign change is (x ^ m) - m with m all
  // ones where the coefficient changes sign, which wraps as Negate does.
  __m128i rows[DCTSIZE];
  for (int r = 0; r < DCTSIZE; r++) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + r * DCTSIZE));
  if (kTransposed) {
    // Pairs of rows interleaved by 16, 32 and 64 bits: row r then holds
    // column r.
    __m128i t[DCTSIZE], u[DCTSIZE];
    for (int i = 0; i < 4; i++) {
      t[2 * i] = _mm_unpacklo_epi16(rows[2 * i], rows[2 * i + 1]);
      t[2 * i + 1] = _mm_unpackhi_epi16(rows[2 * i], rows[2 * i + 1]);
    }
    for (int i = 0; i < 2; i++) {
      u[4 * i] = _mm_unpacklo_epi32(t[4 * i], t[4 * i + 2]);
      u[4 * i + 1] = _mm_unpackhi_epi32(t[4 * i], t[4 * i + 2]);
      u[4 * i + 2] = _mm_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
      u[4 * i + 3] = _mm_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; i++) {
      rows[2 * i] = _mm_unpacklo_epi64(u[i], u[4 + i]);
      rows[2 * i + 1] = _mm_unpackhi_epi64(u[i], u[4 + i]);
    }
  }
  const __m128i oddColumns = kNegateOddColumns ? _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0) : _mm_setzero_si128();
  const __m128i oddRow = kNegateOddRows ? _mm_set1_epi16(-1) : _mm_setzero_si128();
  for (int r = 0; r < DCTSIZE; r++) {
    const __m128i m = (r & 1) ? _mm_xor_si128(oddColumns, oddRow) : oddColumns;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r * DCTSIZE), _mm_sub_epi16(_mm_xor_si128(rows[r], m), m));
  }
  return;
#endif
  for (int r = 0; r < DCTSIZE; r++) {
    for (int k = 0; k < DCTSIZE; k++) {
      const JCOEF value = kTransposed ? in[k * DCTSIZE + r] : in[r * DCTSIZE + k];
      const bool negate = (kNegateOddColumns && (k & 1) != 0) != (kNegateOddRows && (r & 1) != 0);
      out[r * DCTSIZE + k] = negate ? Negate(value) : value;
    }
  }
}

// The operation that takes a block across to its new place: transposed for
// the transposing kinds, X when the block's column order is mirrored, Y when
// its row order is (XY when both).
BlockOp ComposeBlockOp(bool transposed, bool columnsMirrored, bool rowsMirrored) {
  return static_cast<BlockOp>((transposed ? 4 : 0) | (rowsMirrored ? 2 : 0) | (columnsMirrored ? 1 : 0));
}

// Exchanges two blocks of one row and applies X to both. With a and b the
// same block (the middle block of an odd count) X is applied to it once.
void ExchangeMirrored(JCOEF *a, JCOEF *b) {
#ifdef QKZ_BLOCKS_SSE2
  // Both blocks are read whole before either is written, which also holds
  // when they are the same block.
  const __m128i m = _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
  __m128i x[DCTSIZE], y[DCTSIZE];
  for (int r = 0; r < DCTSIZE; r++) {
    x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + r * DCTSIZE));
    y[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + r * DCTSIZE));
  }
  for (int r = 0; r < DCTSIZE; r++) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(a + r * DCTSIZE), _mm_sub_epi16(_mm_xor_si128(y[r], m), m));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(b + r * DCTSIZE), _mm_sub_epi16(_mm_xor_si128(x[r], m), m));
  }
#else
  for (int r = 0; r < DCTSIZE; r++) {
    for (int k = 0; k < DCTSIZE; k++) {
      const int i = r * DCTSIZE + k;
      const JCOEF t = a[i];
      if (k & 1) {
        a[i] = Negate(b[i]);
        b[i] = Negate(t);
      } else {
        a[i] = b[i];
        b[i] = t;
      }
    }
  }
#endif
}

JBLOCKARRAY AccessStrip(j_decompress_ptr src, jvirt_barray_ptr array, JDIMENSION startRow, int rows,
                        bool writable) {
  // The arrays are the source's (its own and the workspace it was asked for),
  // so the source's memory manager serves every strip. It also refuses any
  // strip outside an array with the library's error exit.
  return src->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(src), array, startRow,
                                      static_cast<JDIMENSION>(rows), writable ? TRUE : FALSE);
}

// The kinds that keep the orientation (vertical mirror, rotate 180): each
// destination strip of v rows comes from one source strip of v rows, the
// mirrored one while it lies within the whole iMCU rows.
void RearrangeUpright(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                      jvirt_barray_ptr *dstArrays, bool mirrorRows, bool mirrorColumns) {
  const WholeIMCUExtents whole = ComputeWholeIMCUExtents(src, dst, false);
  for (int ci = 0; ci < dst->num_components; ci++) {
    const jpeg_component_info *comp = dst->comp_info + ci;
    const int h = comp->h_samp_factor;
    const int v = comp->v_samp_factor;
    const JDIMENSION widthInBlocks = comp->width_in_blocks;
    const JDIMENSION heightInBlocks = comp->height_in_blocks;
    const JDIMENSION cw = whole.columns * static_cast<JDIMENSION>(h);
    const JDIMENSION ch = whole.rows * static_cast<JDIMENSION>(v);
    for (JDIMENSION dstY = 0; dstY < heightInBlocks; dstY += static_cast<JDIMENSION>(v)) {
      JBLOCKARRAY dstStrip = AccessStrip(src, dstArrays[ci], dstY, v, true);
      // ch is a whole number of strips, so a strip lies wholly inside or
      // wholly outside the mirrored rows.
      const bool rowsMirrored = mirrorRows && dstY < ch;
      const JDIMENSION srcStart = rowsMirrored ? ch - dstY - static_cast<JDIMENSION>(v) : dstY;
      JBLOCKARRAY srcStrip = AccessStrip(src, srcArrays[ci], srcStart, v, false);
      for (int offY = 0; offY < v && dstY + static_cast<JDIMENSION>(offY) < heightInBlocks; offY++) {
        JBLOCKROW dstRow = dstStrip[offY];
        JBLOCKROW srcRow = srcStrip[rowsMirrored ? v - 1 - offY : offY];
        for (JDIMENSION x = 0; x < widthInBlocks; x++) {
          const bool columnMirrored = mirrorColumns && x < cw;
          const JDIMENSION srcX = columnMirrored ? cw - 1 - x : x;
          ApplyBlockOp(ComposeBlockOp(false, columnMirrored, rowsMirrored), srcRow[srcX], dstRow[x]);
        }
      }
    }
  }
}

// The transposing kinds: destination column x comes from source row x (or
// its mirror within the whole iMCU columns), destination row y from source
// column y (or its mirror within the whole iMCU rows). Each group of h
// destination columns reads one source strip of h rows.
void RearrangeTransposed(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                         jvirt_barray_ptr *dstArrays, bool mirrorColumns, bool mirrorRows) {
  const WholeIMCUExtents whole = ComputeWholeIMCUExtents(src, dst, true);
  for (int ci = 0; ci < dst->num_components; ci++) {
    const jpeg_component_info *comp = dst->comp_info + ci;
    const int h = comp->h_samp_factor;
    const int v = comp->v_samp_factor;
    const JDIMENSION widthInBlocks = comp->width_in_blocks;
    const JDIMENSION heightInBlocks = comp->height_in_blocks;
    const JDIMENSION cw = whole.columns * static_cast<JDIMENSION>(h);
    const JDIMENSION ch = whole.rows * static_cast<JDIMENSION>(v);
    for (JDIMENSION dstY = 0; dstY < heightInBlocks; dstY += static_cast<JDIMENSION>(v)) {
      JBLOCKARRAY dstStrip = AccessStrip(src, dstArrays[ci], dstY, v, true);
      for (JDIMENSION dstX = 0; dstX < widthInBlocks; dstX += static_cast<JDIMENSION>(h)) {
        // cw is a whole number of groups of h columns.
        const bool columnsMirrored = mirrorColumns && dstX < cw;
        const JDIMENSION srcStart = columnsMirrored ? cw - dstX - static_cast<JDIMENSION>(h) : dstX;
        JBLOCKARRAY srcStrip = AccessStrip(src, srcArrays[ci], srcStart, h, false);
        for (int offY = 0; offY < v && dstY + static_cast<JDIMENSION>(offY) < heightInBlocks; offY++) {
          const JDIMENSION y = dstY + static_cast<JDIMENSION>(offY);
          JBLOCKROW dstRow = dstStrip[offY];
          const bool rowMirrored = mirrorRows && y < ch;
          const JDIMENSION srcColumn = rowMirrored ? ch - 1 - y : y;
          const BlockOp op = ComposeBlockOp(true, columnsMirrored, rowMirrored);
          for (int offX = 0; offX < h && dstX + static_cast<JDIMENSION>(offX) < widthInBlocks; offX++) {
            JBLOCKROW srcRow = srcStrip[columnsMirrored ? h - 1 - offX : offX];
            ApplyBlockOp(op, srcRow[srcColumn], dstRow[dstX + static_cast<JDIMENSION>(offX)]);
          }
        }
      }
    }
  }
}

}  // namespace

void ApplyBlockOp(BlockOp op, const JCOEF *in, JCOEF *out) {
  switch (op) {
    case BlockOp::Copy:
      ApplyFixed<false, false, false>(in, out);
      break;
    case BlockOp::X:
      ApplyFixed<false, true, false>(in, out);
      break;
    case BlockOp::Y:
      ApplyFixed<false, false, true>(in, out);
      break;
    case BlockOp::XY:
      ApplyFixed<false, true, true>(in, out);
      break;
    case BlockOp::T:
      ApplyFixed<true, false, false>(in, out);
      break;
    case BlockOp::TX:
      ApplyFixed<true, true, false>(in, out);
      break;
    case BlockOp::TY:
      ApplyFixed<true, false, true>(in, out);
      break;
    case BlockOp::TXY:
      ApplyFixed<true, true, true>(in, out);
      break;
  }
}

WholeIMCUExtents ComputeWholeIMCUExtents(j_decompress_ptr src, j_compress_ptr dst, bool transposing) {
  const JDIMENSION becomesWidth = transposing ? src->output_height : src->output_width;
  const JDIMENSION becomesHeight = transposing ? src->output_width : src->output_height;
  const JDIMENSION iMCUWidth = static_cast<JDIMENSION>(dst->max_h_samp_factor * dst->min_DCT_h_scaled_size);
  const JDIMENSION iMCUHeight = static_cast<JDIMENSION>(dst->max_v_samp_factor * dst->min_DCT_v_scaled_size);
  WholeIMCUExtents whole;
  // jpeg_write_coefficients has validated the factors and block sizes (all at
  // least 1); the guard only keeps a misuse from dividing by zero.
  whole.columns = iMCUWidth > 0 ? becomesWidth / iMCUWidth : 0;
  whole.rows = iMCUHeight > 0 ? becomesHeight / iMCUHeight : 0;
  return whole;
}

void MirrorHorizontalBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays) {
  const WholeIMCUExtents whole = ComputeWholeIMCUExtents(src, dst, false);
  for (int ci = 0; ci < dst->num_components; ci++) {
    const jpeg_component_info *comp = dst->comp_info + ci;
    const int v = comp->v_samp_factor;
    const JDIMENSION heightInBlocks = comp->height_in_blocks;
    const JDIMENSION cw = whole.columns * static_cast<JDIMENSION>(comp->h_samp_factor);
    for (JDIMENSION y = 0; y < heightInBlocks; y += static_cast<JDIMENSION>(v)) {
      JBLOCKARRAY strip = AccessStrip(src, srcArrays[ci], y, v, true);
      for (int offY = 0; offY < v && y + static_cast<JDIMENSION>(offY) < heightInBlocks; offY++) {
        JBLOCKROW row = strip[offY];
        for (JDIMENSION x = 0; 2 * x < cw; x++) {
          ExchangeMirrored(row[x], row[cw - 1 - x]);
        }
      }
    }
  }
}

void MirrorVerticalBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                          jvirt_barray_ptr *dstArrays) {
  RearrangeUpright(src, dst, srcArrays, dstArrays, true, false);
}

void Rotate180Blocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                     jvirt_barray_ptr *dstArrays) {
  RearrangeUpright(src, dst, srcArrays, dstArrays, true, true);
}

void TransposeBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                     jvirt_barray_ptr *dstArrays) {
  RearrangeTransposed(src, dst, srcArrays, dstArrays, false, false);
}

void TransverseBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                      jvirt_barray_ptr *dstArrays) {
  RearrangeTransposed(src, dst, srcArrays, dstArrays, true, true);
}

void Rotate90Blocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                    jvirt_barray_ptr *dstArrays) {
  RearrangeTransposed(src, dst, srcArrays, dstArrays, true, false);
}

void Rotate270Blocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                     jvirt_barray_ptr *dstArrays) {
  RearrangeTransposed(src, dst, srcArrays, dstArrays, false, true);
}
