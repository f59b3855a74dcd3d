// Planning and driving a lossless coefficient transform: the destination
// geometry, trimming, the workspace, grayscale, the transposed destination
// parameters, the Exif image size, and the block operations.
#include "transform/CoefficientTransforms.h"

#include <string.h>

#include "jerror.h"
#include "transform/BlockOperations.h"

namespace {

j_common_ptr Common(j_decompress_ptr src) { return reinterpret_cast<j_common_ptr>(src); }

// Trimming keeps whole iMCUs only, but never trims an image away entirely:
// one smaller than an iMCU keeps its size.
void TrimToWholeIMCUs(JDIMENSION *extent, int32_t iMCUSize) {
  // A size of zero or less would make the division below meaningless. With iMCUs of 16 samples, an
  // extent of 50 becomes 3 * 16 = 48, while an extent of 10 holds no whole iMCU and stays 10.
  if (iMCUSize <= 0) return;
  const JDIMENSION whole = *extent / static_cast<JDIMENSION>(iMCUSize);
  if (whole >= 1) *extent = whole * static_cast<JDIMENSION>(iMCUSize);
}

enum class Workspace { None, Same, Transposed };

// The trim flags follow the mirrors in the block operations: an edge is trimmed only where the
// destination's order is mirrored along that axis. Rotate 90 mirrors columns only, so only its
// right edge can hold iMCUs that cannot move.
struct KindPlan {
  bool trimRight;
  bool trimBottom;
  Workspace workspace;
};

// The kinds given Workspace::Transposed here must be the ones IsTransposingKind accepts: one
// decides the swapped sampling factors, the other the swapped output size, and the arrays fit only
// when both agree.
KindPlan PlanFor(TransformKind kind) {
  switch (kind) {
    case kTransformMirrorHorizontal:
      return {true, false, Workspace::None};  // works in place on the source arrays
    case kTransformMirrorVertical:
      return {false, true, Workspace::Same};
    case kTransformTranspose:
      return {false, false, Workspace::Transposed};
    case kTransformTransverse:
      return {true, true, Workspace::Transposed};
    case kTransformRotate90:
      return {true, false, Workspace::Transposed};
    case kTransformRotate180:
      return {true, true, Workspace::Same};
    case kTransformRotate270:
      return {false, true, Workspace::Transposed};
    default:
      return {false, false, Workspace::None};
  }
}

// -- Exif ------------------------------------------------------------------------

uint32_t Read16(const uint8_t *p, bool little) {
  return little ? static_cast<uint32_t>(p[0] | p[1] << 8) : static_cast<uint32_t>(p[0] << 8 | p[1]);
}

uint32_t Read32(const uint8_t *p, bool little) {
  // Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 bits would
  // overflow a promoted int.
  return little ? (static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                   static_cast<uint32_t>(p[1]) << 8 | p[0])
                : (static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                   static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

void Write16(uint8_t *p, uint32_t value, bool little) {
  const uint8_t hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
  p[0] = little ? lo : hi;
  p[1] = little ? hi : lo;
}

// A directory entry rewritten as one 32-bit unsigned value; the upper half of
// the value is always 0.
void WriteLongEntry(uint8_t *entry, JDIMENSION value, bool little) {
  // An entry is a tag (2 bytes), type (2), count (4) and value (4). The tag stays; everything
  // after it is rewritten, because an entry that held a 16-bit value has a different type and
  // places its value differently.
  Write16(entry + 2, 4, little);  // type LONG
  if (little) {
    entry[4] = 1;
    entry[5] = entry[6] = entry[7] = 0;
  } else {
    entry[4] = entry[5] = entry[6] = 0;
    entry[7] = 1;
  }
  // The low half goes where the byte order wants it: 48 is stored as 30 00 00 00 in little-endian
  // and 00 00 00 30 in big-endian.
  Write16(entry + (little ? 8 : 10), value & 0xFFFF, little);
  Write16(entry + (little ? 10 : 8), 0, little);
}

const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

bool IsTransposingKind(TransformKind kind) {
  return kind == kTransformTranspose || kind == kTransformTransverse || kind == kTransformRotate90 ||
         kind == kTransformRotate270;
}

// Fixes the component count, output size and iMCU size in the request, then asks for the
// destination arrays. It must run after the source header is read and before
// jpeg_read_coefficients, which allocates all the virtual arrays requested so far.
bool RequestTransformWorkspace(j_decompress_ptr src, TransformRequest *request) {
  request->componentCount =
      request->forceGrayscale && src->jpeg_color_space == JCS_YCbCr && src->num_components == 3 ? 1
                                                                                              : src->num_components;
  // Computes the output size and scaled DCT sizes that all the geometry below reads.
  jpeg_core_output_dimensions(src);

  // A single component is coded one block per MCU whatever its sampling factors say, so the
  // factors count as 1 here and in AdjustTransformParameters.
  const bool single = request->componentCount == 1;
  if (IsTransposingKind(request->kind)) {
    request->outputWidth = src->output_height;
    request->outputHeight = src->output_width;
    request->iMCUSampleWidth = (single ? 1 : src->max_v_samp_factor) * src->min_DCT_v_scaled_size;
    request->iMCUSampleHeight = (single ? 1 : src->max_h_samp_factor) * src->min_DCT_h_scaled_size;
  } else {
    request->outputWidth = src->output_width;
    request->outputHeight = src->output_height;
    request->iMCUSampleWidth = (single ? 1 : src->max_h_samp_factor) * src->min_DCT_h_scaled_size;
    request->iMCUSampleHeight = (single ? 1 : src->max_v_samp_factor) * src->min_DCT_v_scaled_size;
  }

  const KindPlan plan = PlanFor(request->kind);
  // Trimming comes before the workspace is sized, so the arrays cover only what is kept.
  if (request->trim) {
    if (plan.trimRight) TrimToWholeIMCUs(&request->outputWidth, request->iMCUSampleWidth);
    if (plan.trimBottom) TrimToWholeIMCUs(&request->outputHeight, request->iMCUSampleHeight);
  }

  request->workspace = nullptr;
  if (plan.workspace == Workspace::None) return true;

  // Padded to whole iMCUs, so that the block operations never meet a missing
  // block at a partial edge.
  const JDIMENSION iMCUWidth = static_cast<JDIMENSION>(request->iMCUSampleWidth);
  const JDIMENSION iMCUHeight = static_cast<JDIMENSION>(request->iMCUSampleHeight);
  // Rounded up. A 100x50 source with 2x1 luminance sampling and 8x8 blocks, rotated by 90 and
  // trimmed, gives 48x100 with iMCUs of 8x16: 6 columns and 7 rows. Its luminance array, with h =
  // 1 and v = 2, is 6 by 14 blocks.
  const JDIMENSION columns = (request->outputWidth + iMCUWidth - 1) / iMCUWidth;
  const JDIMENSION rows = (request->outputHeight + iMCUHeight - 1) / iMCUHeight;
  const int count = request->componentCount;
  jvirt_barray_ptr *arrays = static_cast<jvirt_barray_ptr *>(
      src->mem->alloc_small(Common(src), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * static_cast<size_t>(count)));
  for (int ci = 0; ci < count; ci++) {
    const jpeg_component_info *component = src->comp_info + ci;
    int h = 1, v = 1;
    if (!single) {
      const bool transposed = plan.workspace == Workspace::Transposed;
      h = transposed ? component->v_samp_factor : component->h_samp_factor;
      v = transposed ? component->h_samp_factor : component->v_samp_factor;
    }
    // The last argument is the most rows one access may ask for; the block operations reach
    // destination strips of exactly v rows.
    arrays[ci] = src->mem->request_virt_barray(Common(src), JPOOL_IMAGE, FALSE, columns * static_cast<JDIMENSION>(h),
                                               rows * static_cast<JDIMENSION>(v), static_cast<JDIMENSION>(v));
  }
  request->workspace = arrays;
  return true;
}

// Turns the parameters already copied from the source into those of the destination, and returns
// the arrays to hand to jpeg_write_coefficients. A returned workspace has no picture in it until
// ExecuteTransform fills it.
jvirt_barray_ptr *AdjustTransformParameters(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                                            TransformRequest *request) {
  if (request->forceGrayscale) {
    const bool convertible = (dst->jpeg_color_space == JCS_YCbCr && dst->num_components == 3) ||
                             (dst->jpeg_color_space == JCS_GRAYSCALE && dst->num_components == 1);
    // The luminance is taken as it is, so it must be the full-resolution
    // component.
    const bool fullLuminance = src->comp_info[0].h_samp_factor == src->max_h_samp_factor &&
                               src->comp_info[0].v_samp_factor == src->max_v_samp_factor;
    if (!convertible || !fullLuminance) {
      ERREXIT(dst, JERR_CONVERSION_NOTIMPL);
    }
    // jpeg_set_colorspace assigns the default table number, but the coefficients were quantized
    // with the source's table, so its number is kept.
    const int table = dst->comp_info[0].quant_tbl_no;
    jpeg_set_colorspace(dst, JCS_GRAYSCALE);
    dst->comp_info[0].quant_tbl_no = table;
  } else if (request->componentCount == 1) {
    dst->comp_info[0].h_samp_factor = 1;
    dst->comp_info[0].v_samp_factor = 1;
  }

  dst->jpeg_width = request->outputWidth;
  dst->jpeg_height = request->outputHeight;

  if (IsTransposingKind(request->kind)) {
    const JDIMENSION width = dst->image_width;
    dst->image_width = dst->image_height;
    dst->image_height = width;
    const int blockWidth = dst->min_DCT_h_scaled_size;
    dst->min_DCT_h_scaled_size = dst->min_DCT_v_scaled_size;
    dst->min_DCT_v_scaled_size = blockWidth;
    // The block operations take h and v from these destination components: 2x1 sampling becomes
    // 1x2.
    for (int ci = 0; ci < dst->num_components; ci++) {
      jpeg_component_info *component = dst->comp_info + ci;
      const int h = component->h_samp_factor;
      component->h_samp_factor = component->v_samp_factor;
      component->v_samp_factor = h;
    }
    // Coefficient (r, k) of a block becomes (k, r), so its quantizer must
    // move with it.
    for (int t = 0; t < NUM_QUANT_TBLS; t++) {
      // Going by table slot rather than by component transposes a table shared by several
      // components just once.
      JQUANT_TBL *q = dst->quant_tbl_ptrs[t];
      if (q == nullptr) continue;
      for (int i = 0; i < DCTSIZE; i++) {
        // Only pairs below the diagonal are visited; covering the full square would swap each pair
        // back.
        for (int j = 0; j < i; j++) {
          const UINT16 value = q->quantval[i * DCTSIZE + j];
          q->quantval[i * DCTSIZE + j] = q->quantval[j * DCTSIZE + i];
          q->quantval[j * DCTSIZE + i] = value;
        }
      }
    }
  }

  // An Exif block that comes first stands in for the JFIF marker (the two
  // cannot both lead the file), and its image size must follow the transform.
  jpeg_saved_marker_ptr first = src->marker_list;
  // Only the first saved marker counts. The size is patched in the source's saved data, so markers
  // must be copied to the destination after this call.
  if (first != nullptr && first->marker == JPEG_APP0 + 1 && first->data_length >= sizeof(kExifHeader) &&
      memcmp(first->data, kExifHeader, sizeof(kExifHeader)) == 0) {
    dst->write_JFIF_header = FALSE;
    if (dst->jpeg_width != src->image_width || dst->jpeg_height != src->image_height)
      UpdateExifImageSize(first->data + sizeof(kExifHeader), first->data_length - sizeof(kExifHeader),
                          dst->jpeg_width, dst->jpeg_height);
  }

  return request->workspace != nullptr ? request->workspace : srcArrays;
}

// Runs after jpeg_write_coefficients and before jpeg_finish_compress, which is when the
// coefficients are read and coded. The horizontal mirror overwrites the source arrays.
void ExecuteTransform(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                      const TransformRequest *request) {
  jvirt_barray_ptr *workspace = request->workspace;
  switch (request->kind) {
    case kTransformMirrorHorizontal:
      MirrorHorizontalBlocks(src, dst, srcArrays);
      break;
    case kTransformMirrorVertical:
      MirrorVerticalBlocks(src, dst, srcArrays, workspace);
      break;
    case kTransformTranspose:
      TransposeBlocks(src, dst, srcArrays, workspace);
      break;
    case kTransformTransverse:
      TransverseBlocks(src, dst, srcArrays, workspace);
      break;
    case kTransformRotate90:
      Rotate90Blocks(src, dst, srcArrays, workspace);
      break;
    case kTransformRotate180:
      Rotate180Blocks(src, dst, srcArrays, workspace);
      break;
    case kTransformRotate270:
      Rotate270Blocks(src, dst, srcArrays, workspace);
      break;
    default:
      break;  // the source arrays are written as they are
  }
}

// False means nothing was changed. True means the Exif directory was reached, even if it holds
// neither size tag.
bool UpdateExifImageSize(uint8_t *tiff, size_t length, JDIMENSION width, JDIMENSION height) {
  // The minimum of 12 also keeps the unsigned length - 2 and length - 12 below from wrapping
  // round.
  if (tiff == nullptr || length < 12) return false;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M') little = false;
  else return false;
  if (Read16(tiff + 2, little) != 42) return false;

  const uint32_t firstDirectory = Read32(tiff + 4, little);
  // Offsets count from the start of the TIFF header. One of 64K or more cannot lie inside a JPEG
  // marker segment.
  if (firstDirectory >> 16 != 0) return false;
  size_t o = firstDirectory & 0xFFFF;
  if (o > length - 2) return false;
  uint32_t count = Read16(tiff + o, little);
  if (count == 0) return false;
  o += 2;
  // Find the pointer to the Exif directory in the first directory.
  while (true) {
    // The stored count may exceed the data, so each entry is checked to fit whole: with length 40,
    // an entry may start at 28 at the latest.
    if (o > length - 12) return false;
    if (Read16(tiff + o, little) == 0x8769) break;
    if (--count == 0) return false;
    o += 12;
  }

  const uint32_t exifDirectory = Read32(tiff + o + 8, little);
  if (exifDirectory >> 16 != 0) return false;
  size_t e = exifDirectory & 0xFFFF;
  if (e > length - 2) return false;
  count = Read16(tiff + e, little);
  if (count < 2) return false;
  e += 2;
  for (; count > 0; count--, e += 12) {
    // A directory cut short ends the loop; entries already rewritten stay so.
    if (e > length - 12) break;
    const uint32_t tag = Read16(tiff + e, little);
    if (tag == 0xA002) WriteLongEntry(tiff + e, width, little);
    else if (tag == 0xA003) WriteLongEntry(tiff + e, height, little);
  }
  return true;
}
