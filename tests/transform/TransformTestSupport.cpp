/*
 * Runs the JPEG library on in-memory buffers for the tests and makes their input files.
 * RunTransform, ReadBlocks and EncodeWithMarkers share one pattern: a Session on their own stack
 * holds the library structs, error managers and output buffer, and an inner function ending in
 * "In" arms setjmp and makes the library calls. A library error lands back in that inner function,
 * which answers false; the outer one then fetches the message while the Session destructor frees
 * whatever was created. ReadSegments checks files without the library, and MakeJPEG obtains
 * pictures from the cjpeg tool.
 */
#include "TransformTestSupport.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "transform/BlockOperations.h"
#include "transform/MarkerCopying.h"

namespace transformtest {

namespace {

// An error manager that jumps back to the test's frame instead of ending the
// process, keeping the message.
struct JumpingError {
  // Has to stay the first member: the library only knows a jpeg_error_mgr pointer, and
  // JumpingErrorExit casts that pointer back to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf *jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void JumpingErrorExit(j_common_ptr cinfo) {
  JumpingError *e = reinterpret_cast<JumpingError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  // The value 1 makes setjmp return non-zero, which sends the inner function into its failure
  // return. The library requires that error_exit does not return to it.
  longjmp(*e->jump, 1);
}

extern "C" void QuietOutput(j_common_ptr) {}

void InitJumpingError(JumpingError *e, jmp_buf *jump) {
  // Clearing the struct empties the message, and Session::Message relies on that to tell which of
  // the two managers reported the error.
  memset(e, 0, sizeof(*e));
  jpeg_std_error(&e->pub);
  e->pub.error_exit = JumpingErrorExit;
  e->pub.output_message = QuietOutput;
  e->jump = jump;
}

// Everything a library run touches lives here, outside the frame that arms
// the jump, so that a jump skips no destructor.
struct Session {
  // One jump target serves both error managers, so a failure on the reading or the writing side
  // ends in the same place.
  jmp_buf jump;
  JumpingError srcError, dstError;
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  // Set right after each create call, so that the destructor destroys just the structs that were
  // really created.
  bool srcCreated = false, dstCreated = false;
  unsigned char *outBuffer = nullptr;
  size_t outSize = 0;

  Session() {
    memset(&src, 0, sizeof(src));
    memset(&dst, 0, sizeof(dst));
    InitJumpingError(&srcError, &jump);
    InitJumpingError(&dstError, &jump);
    // The error managers are attached before the create calls, because creating a struct can
    // already report an error through them.
    src.err = &srcError.pub;
    dst.err = &dstError.pub;
  }
  ~Session() {
    if (dstCreated) jpeg_destroy_compress(&dst);
    if (srcCreated) jpeg_destroy_decompress(&src);
    // The memory destination allocates this buffer with malloc and leaves it to the caller. It is
    // still null when the run failed early, which free accepts.
    free(outBuffer);
  }
  // The source's message wins. When it is empty, the error came from the destination.
  std::string Message() const { return srcError.message[0] ? srcError.message : dstError.message; }
  Bytes Output() const { return Bytes(outBuffer, outBuffer + outSize); }
};

// The workspace the transformation asks for: one array per component, padded
// to whole iMCUs of the destination, transposed for the transposing kinds.
jvirt_barray_ptr *RequestWorkspace(j_decompress_ptr src, int kind, JDIMENSION *outWidth, JDIMENSION *outHeight) {
  const bool transposed = IsTransposing(kind);
  const int n = src->num_components;
  // Fills in output_width, output_height and the scaled DCT sizes used below; reading the header
  // alone does not settle them.
  jpeg_core_output_dimensions(src);
  int iMCUWidth, iMCUHeight;
  if (transposed) {
    *outWidth = src->output_height;
    *outHeight = src->output_width;
    // Width and height change roles, so the destination's iMCU width comes from the vertical
    // sampling of the source. A single-component file is coded one block at a time, whatever its
    // sampling factors say, hence the 1.
    iMCUWidth = (n == 1 ? 1 : src->max_v_samp_factor) * src->min_DCT_v_scaled_size;
    iMCUHeight = (n == 1 ? 1 : src->max_h_samp_factor) * src->min_DCT_h_scaled_size;
  } else {
    *outWidth = src->output_width;
    *outHeight = src->output_height;
    iMCUWidth = (n == 1 ? 1 : src->max_h_samp_factor) * src->min_DCT_h_scaled_size;
    iMCUHeight = (n == 1 ? 1 : src->max_v_samp_factor) * src->min_DCT_v_scaled_size;
  }
  // These two kinds need no second set of arrays: none leaves the blocks where they are, and the
  // horizontal mirror is called with the source arrays alone.
  if (kind == kNone || kind == kMirrorH) return nullptr;
  // Rounds up to whole iMCUs. A 53 x 37 source sampled 2x1 and rotated by 90 becomes 37 x 53 with
  // iMCUs of 8 x 16, so w = 44 / 8 = 5 and h = 68 / 16 = 4.
  const JDIMENSION w = (*outWidth + iMCUWidth - 1) / iMCUWidth;
  const JDIMENSION h = (*outHeight + iMCUHeight - 1) / iMCUHeight;
  jvirt_barray_ptr *arrays = static_cast<jvirt_barray_ptr *>(
      src->mem->alloc_small(reinterpret_cast<j_common_ptr>(src), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * n));
  for (int ci = 0; ci < n; ci++) {
    const jpeg_component_info *c = src->comp_info + ci;
    // Blocks per iMCU in the destination. In the 2x1 example the luminance gets hs = 1 and vs = 2,
    // an array of 5 x 8 blocks, and each 1x1 chroma component gets 5 x 4.
    const int hs = n == 1 ? 1 : (transposed ? c->v_samp_factor : c->h_samp_factor);
    const int vs = n == 1 ? 1 : (transposed ? c->h_samp_factor : c->v_samp_factor);
    // The last argument is the largest number of block rows one access may ask for, here one iMCU
    // row. FALSE means the array is not zeroed beforehand.
    arrays[ci] = src->mem->request_virt_barray(reinterpret_cast<j_common_ptr>(src), JPOOL_IMAGE, FALSE,
                                               w * hs, h * vs, static_cast<JDIMENSION>(vs));
  }
  return arrays;
}

// The destination parameters of the transformed file.
void AdjustDestination(j_compress_ptr dst, int kind, JDIMENSION outWidth, JDIMENSION outHeight) {
  // Matches the factor of 1 that RequestWorkspace uses for a single component, so the array sizes
  // and the written frame header agree.
  if (dst->num_components == 1) {
    dst->comp_info[0].h_samp_factor = 1;
    dst->comp_info[0].v_samp_factor = 1;
  }
  dst->jpeg_width = outWidth;
  dst->jpeg_height = outHeight;
  if (!IsTransposing(kind)) return;
  std::swap(dst->image_width, dst->image_height);
  std::swap(dst->min_DCT_h_scaled_size, dst->min_DCT_v_scaled_size);
  for (int ci = 0; ci < dst->num_components; ci++) {
    std::swap(dst->comp_info[ci].h_samp_factor, dst->comp_info[ci].v_samp_factor);
  }
  // A transposed block has its horizontal and vertical frequencies exchanged, so the quantization
  // steps must move with them or the coefficients would be scaled wrongly.
  for (int t = 0; t < NUM_QUANT_TBLS; t++) {
    JQUANT_TBL *q = dst->quant_tbl_ptrs[t];
    if (q == nullptr) continue;
    for (int i = 0; i < DCTSIZE; i++) {
      // Stopping at j < i swaps each pair once, for example entries 8 and 1 for i = 1, j = 0. A
      // full inner loop would swap everything back.
      for (int j = 0; j < i; j++) std::swap(q->quantval[i * DCTSIZE + j], q->quantval[j * DCTSIZE + i]);
    }
  }
}

bool TransformIn(Session *s, const Bytes *input, const TransformSettings *settings) {
  // Reached a second time, with a non-zero value, after a library error. The objects with
  // destructors live in the callers, so the jump leaves none of them behind.
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->src);
  s->srcCreated = true;
  jpeg_create_compress(&s->dst);
  s->dstCreated = true;
  jpeg_mem_src(&s->src, input->data(), input->size());
  // Has to precede jpeg_read_header, which already reads past the markers ahead of the frame.
  SetupMarkerCopying(&s->src, settings->copyOption);
  jpeg_read_header(&s->src, TRUE);
  JDIMENSION outWidth, outHeight;
  // The library allocates its virtual arrays together inside jpeg_read_coefficients, so the
  // workspace must be requested before that call.
  jvirt_barray_ptr *workspace = RequestWorkspace(&s->src, settings->kind, &outWidth, &outHeight);
  jvirt_barray_ptr *srcArrays = jpeg_read_coefficients(&s->src);
  jpeg_copy_critical_parameters(&s->src, &s->dst);
  AdjustDestination(&s->dst, settings->kind, outWidth, outHeight);
  // The overrides come after jpeg_copy_critical_parameters, which sets these flags itself, and
  // before jpeg_write_coefficients, after which the library's own markers are out.
  if (settings->writeJFIF) s->dst.write_JFIF_header = *settings->writeJFIF ? TRUE : FALSE;
  if (settings->writeAdobe) s->dst.write_Adobe_marker = *settings->writeAdobe ? TRUE : FALSE;
  jpeg_mem_dest(&s->dst, &s->outBuffer, &s->outSize);
  // Starts the file but does not yet read the arrays. Their blocks are coded in
  // jpeg_finish_compress, which leaves room for the markers and the rearranging in between.
  jpeg_write_coefficients(&s->dst, workspace != nullptr ? workspace : srcArrays);
  CopyMarkers(&s->src, &s->dst, settings->copyOption);
  switch (settings->kind) {
    case kMirrorH:
      MirrorHorizontalBlocks(&s->src, &s->dst, srcArrays);
      break;
    case kMirrorV:
      MirrorVerticalBlocks(&s->src, &s->dst, srcArrays, workspace);
      break;
    case kTranspose:
      TransposeBlocks(&s->src, &s->dst, srcArrays, workspace);
      break;
    case kTransverse:
      TransverseBlocks(&s->src, &s->dst, srcArrays, workspace);
      break;
    case kRotate90:
      Rotate90Blocks(&s->src, &s->dst, srcArrays, workspace);
      break;
    case kRotate180:
      Rotate180Blocks(&s->src, &s->dst, srcArrays, workspace);
      break;
    case kRotate270:
      Rotate270Blocks(&s->src, &s->dst, srcArrays, workspace);
      break;
    default:
      break;
  }
  // The arrays written belong to the source: it is finished last.
  jpeg_finish_compress(&s->dst);
  jpeg_finish_decompress(&s->src);
  return true;
}

bool ReadBlocksIn(Session *s, const Bytes *jpeg, FileBlocks *blocks) {
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->src);
  s->srcCreated = true;
  jpeg_mem_src(&s->src, jpeg->data(), jpeg->size());
  jpeg_read_header(&s->src, TRUE);
  jvirt_barray_ptr *arrays = jpeg_read_coefficients(&s->src);
  blocks->width = s->src.image_width;
  blocks->height = s->src.image_height;
  blocks->components.resize(static_cast<size_t>(s->src.num_components));
  for (int ci = 0; ci < s->src.num_components; ci++) {
    const jpeg_component_info *c = s->src.comp_info + ci;
    ComponentBlocks &out = blocks->components[static_cast<size_t>(ci)];
    out.h = c->h_samp_factor;
    out.v = c->v_samp_factor;
    out.widthInBlocks = c->width_in_blocks;
    out.heightInBlocks = c->height_in_blocks;
    // Just the blocks that cover the component's own size are kept; padding blocks up to a whole
    // iMCU are left out.
    out.coefficients.resize(static_cast<size_t>(c->width_in_blocks) * c->height_in_blocks * DCTSIZE2);
    for (JDIMENSION y = 0; y < c->height_in_blocks; y++) {
      JBLOCKARRAY row =
          s->src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&s->src), arrays[ci], y, 1, FALSE);
      // Blocks of one row lie next to each other in memory, so a whole row is copied at once. The
      // access is for a single row because the pointer is valid only until the next access.
      memcpy(out.coefficients.data() + static_cast<size_t>(y) * c->width_in_blocks * DCTSIZE2, row[0],
             sizeof(JBLOCK) * c->width_in_blocks);
    }
  }
  jpeg_finish_decompress(&s->src);
  return true;
}

bool EncodeIn(Session *s, int width, int height, int components, bool writeJFIF,
              const std::vector<Segment> *markers, unsigned char *rowBuffer) {
  if (setjmp(s->jump)) return false;
  jpeg_create_compress(&s->dst);
  s->dstCreated = true;
  s->dst.image_width = static_cast<JDIMENSION>(width);
  s->dst.image_height = static_cast<JDIMENSION>(height);
  s->dst.input_components = components;
  s->dst.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s->dst);
  s->dst.write_JFIF_header = writeJFIF ? TRUE : FALSE;
  jpeg_mem_dest(&s->dst, &s->outBuffer, &s->outSize);
  jpeg_start_compress(&s->dst, TRUE);
  // Extra markers are accepted between jpeg_start_compress and the first scanline, and they follow
  // the JFIF marker the library has written by then.
  for (const Segment &m : *markers) {
    jpeg_write_marker(&s->dst, m.code, m.data.data(), static_cast<unsigned int>(m.data.size()));
  }
  for (int y = 0; y < height; y++) {
    // A repeatable pattern wrapped to a byte: sample 20 of row 0 is 260 & 0xFF = 4.
    for (int i = 0; i < width * components; i++) rowBuffer[i] = static_cast<unsigned char>((i * 13 + y * 7) & 0xFF);
    JSAMPROW row = rowBuffer;
    jpeg_write_scanlines(&s->dst, &row, 1);
  }
  jpeg_finish_compress(&s->dst);
  return true;
}

}  // namespace

const char *KindName(int kind) {
  static const char *const names[] = {"none",       "mirrorH",  "mirrorV",   "transpose",
                                      "transverse", "rotate90", "rotate180", "rotate270"};
  return kind >= 0 && kind < 8 ? names[kind] : "?";
}

bool IsTransposing(int kind) {
  return kind == kTranspose || kind == kTransverse || kind == kRotate90 || kind == kRotate270;
}

std::string JpegtranSwitches(int kind) {
  switch (kind) {
    case kMirrorH:
      return "-flip horizontal";
    case kMirrorV:
      return "-flip vertical";
    case kTranspose:
      return "-transpose";
    case kTransverse:
      return "-transverse";
    case kRotate90:
      return "-rotate 90";
    case kRotate180:
      return "-rotate 180";
    case kRotate270:
      return "-rotate 270";
    default:
      return "";
  }
}

bool RunTransform(const Bytes &input, const TransformSettings &settings, Bytes *output, std::string *error) {
  Session s;
  if (!TransformIn(&s, &input, &settings)) {
    *error = s.Message();
    return false;
  }
  *output = s.Output();
  return true;
}

bool ReadBlocks(const Bytes &jpeg, FileBlocks *blocks, std::string *error) {
  Session s;
  if (!ReadBlocksIn(&s, &jpeg, blocks)) {
    *error = s.Message();
    return false;
  }
  return true;
}

bool EncodeWithMarkers(int width, int height, int components, bool writeJFIF, const std::vector<Segment> &markers,
                       Bytes *output, std::string *error) {
  Session s;
  // The row buffer belongs to this frame, outside the one that arms the jump, so it is released
  // after a library error too.
  std::vector<unsigned char> row(static_cast<size_t>(width) * components);
  if (!EncodeIn(&s, width, height, components, writeJFIF, &markers, row.data())) {
    *error = s.Message();
    return false;
  }
  *output = s.Output();
  return true;
}

// Walks from marker to marker by the length fields. True means that a scan was reached; on false,
// the segments found up to that point remain in the list.
bool ReadSegments(const Bytes &jpeg, std::vector<Segment> *segments) {
  segments->clear();
  const size_t n = jpeg.size();
  if (n < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  size_t p = 2;
  while (p + 4 <= n) {
    if (jpeg[p] != 0xFF) return false;
    const int code = jpeg[p + 1];
    const size_t length = static_cast<size_t>(jpeg[p + 2]) << 8 | jpeg[p + 3];
    // The length counts its own two bytes but not the marker. A JFIF segment of length 16 at p = 2
    // holds 14 data bytes, and the next marker is at 20. Comparing with n - p - 2 keeps the copy
    // below inside the file.
    if (length < 2 || length > n - p - 2) return false;
    // The scan header ends the walk and is not added to the list.
    if (code == 0xDA) return true;
    segments->push_back(Segment{code, Bytes(jpeg.begin() + static_cast<long>(p + 4),
                                            jpeg.begin() + static_cast<long>(p + 2 + length))});
    p += 2 + length;
  }
  return false;
}

bool ToolsAvailable(const std::string &names) { return Shell("for t in " + names + "; do command -v $t; done"); }

Bytes SlurpBytes(const std::string &path) {
  const std::string data = testfiles::Slurp(path);
  return Bytes(data.begin(), data.end());
}

bool SpitBytes(const std::string &path, const Bytes &data) {
  return testfiles::Spit(path, std::string(data.begin(), data.end()));
}

bool MakeJPEG(const testfiles::ScratchFolder &dir, int width, int height, bool gray, const std::string &cjpegSwitches,
              Bytes *jpeg) {
  const int channels = gray ? 1 : 3;
  const std::string header =
      std::string(gray ? "P5 " : "P6 ") + std::to_string(width) + " " + std::to_string(height) + " 255\n";
  Bytes picture(header.begin(), header.end());
  // A fixed pseudo-random sequence over a gradient: every block gets many
  // distinct non-zero coefficients, so a misplaced or mis-signed block shows.
  uint32_t state = 12345u + static_cast<uint32_t>(width * 31 + height);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      for (int c = 0; c < channels; c++) {
        // Unsigned arithmetic wraps around, so the sequence is the same on each run for a given
        // size. The noise uses higher bits, since the low bits of such a generator repeat quickly.
        state = state * 1103515245u + 12345u;
        const int noise = static_cast<int>((state >> 16) & 0x3F);
        picture.push_back(static_cast<uint8_t>((x * 5 + y * 3 + c * 60 + noise) & 0xFF));
      }
    }
  }
  const std::string in = dir.file("in-" + std::to_string(width) + "x" + std::to_string(height) + ".pnm");
  const std::string out = dir.file("made.jpg");
  // The output name is fixed, so a second call in the same folder replaces the earlier file; the
  // caller gets its bytes instead of its path.
  if (!SpitBytes(in, picture) || !Shell("cjpeg -quality 95 " + cjpegSwitches + " -outfile '" + out + "' '" + in + "'"))
    return false;
  *jpeg = SlurpBytes(out);
  return !jpeg->empty();
}

}  // namespace transformtest
