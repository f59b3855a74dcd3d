// The block operations behind the lossless transforms: each rearranges the
// DCT coefficient blocks of every component for one transform kind.
//
// A mirror of the picture is a mirror of the order of the blocks plus a sign
// change of the odd-frequency coefficients inside each block; a transposition
// of the picture is a transposition of the order of the blocks plus a
// transposition of each block. A partial iMCU at the right or bottom edge
// cannot be mirrored without moving picture content across the image border,
// so those blocks follow fixed rules (left in place, copied, or transposed
// without mirroring); the caller either trims them away first or accepts the
// rules.
//
// All operations work per component of the destination as
// jpeg_write_coefficients set it up (sampling factors, size in blocks), and
// find the whole iMCUs from the source output size and the destination's
// maximum sampling factors and block sizes. Every coefficient array, the
// source's and the destination's, belongs to the source's memory manager and
// is reached through it in strips of one iMCU height. The destination arrays
// must be padded to whole iMCUs.
#ifndef QKZ_TRANSFORM_BLOCK_OPERATIONS_H
#define QKZ_TRANSFORM_BLOCK_OPERATIONS_H

#include <stdio.h>

#include "jpeglib.h"

// The in-block operations: out[r][k] is taken from in[r][k] (or from in[k][r]
// for the transposing ones) and negated when k is odd (X), when r is odd (Y),
// or when r + k is odd (XY). r is the vertical and k the horizontal frequency;
// a block holds them in natural order, index r * 8 + k.
enum class BlockOp { Copy, X, Y, XY, T, TX, TY, TXY };

// out = op(in). `in` and `out` must be distinct blocks.
void ApplyBlockOp(BlockOp op, const JCOEF *in, JCOEF *out);

// The number of whole iMCUs of the destination along its width (columns) and
// its height (rows). For the transposing kinds the destination's width comes
// from the source's height and its height from the source's width.
struct WholeIMCUExtents {
  JDIMENSION columns;
  JDIMENSION rows;
};
WholeIMCUExtents ComputeWholeIMCUExtents(j_decompress_ptr src, j_compress_ptr dst, bool transposing);

// The seven operations. `srcArrays` are the arrays from
// jpeg_read_coefficients; `dstArrays` one destination array per destination
// component. Call them after jpeg_write_coefficients on `dst`.

// In place on the source arrays: within the whole iMCU columns, every row of
// blocks is reversed and X applied; the partial columns at the right edge stay
// as they are.
void MirrorHorizontalBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays);
// The whole iMCU rows reversed with Y; the partial rows at the bottom copied.
void MirrorVerticalBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                          jvirt_barray_ptr *dstArrays);
// Across the upper-left to lower-right diagonal; no edge rule.
void TransposeBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                     jvirt_barray_ptr *dstArrays);
// Across the upper-right to lower-left diagonal. Blocks beyond the whole
// columns are mirrored vertically only, those beyond the whole rows
// horizontally only, the corner region is only transposed.
void TransverseBlocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                      jvirt_barray_ptr *dstArrays);
// Clockwise. Destination blocks beyond the whole columns are only transposed.
void Rotate90Blocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                    jvirt_barray_ptr *dstArrays);
// The partial columns at the right are mirrored vertically only, the partial
// rows at the bottom horizontally only, and the bottom-right corner is copied.
void Rotate180Blocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                     jvirt_barray_ptr *dstArrays);
// Clockwise. Destination blocks beyond the whole rows are only transposed.
void Rotate270Blocks(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                     jvirt_barray_ptr *dstArrays);

#endif
