/*
 * Makes JPEG streams in memory with the library, reads coefficients back from them and switches
 * the kernels through an environment variable. Compress, NoisyJpeg and SmallJpeg share one
 * scanline loop, CompressRows, and hand it their own settings and pixels; the random pictures
 * start from fixed seeds, so equal arguments give the compressor equal input. SetUpCoefficientFile
 * must run before UseProgression, because the defaults it applies clear the scan script. The
 * environment belongs to the whole process, so overlapping KernelSwitch objects must end in
 * reverse order.
 */
#include "KernelTestSupport.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdlib.h>

#include "TestSystem.h"

namespace kerneltest {

namespace {

// The library's compressor on rows that `fill` writes; `configure` sets the
// object up after the defaults.
template <typename Configure, typename Fill>
std::vector<unsigned char> CompressRows(int width, int height, bool gray, Configure configure, Fill fill) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  size_t size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = gray ? 1 : 3;
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  configure(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * c.input_components);
  while (c.next_scanline < c.image_height) {
    // Samples are asked for once each, left to right and top to bottom; a `fill` that draws random
    // numbers depends on this order.
    for (size_t i = 0; i < row.size(); i++) row[i] = fill(i, c.next_scanline);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The library allocated `out` and sets the final pointer and size when compression finishes, so
  // the copy has to wait until then; destroying the compressor leaves the buffer for us to free.
  std::vector<unsigned char> file(out, out + size);
  free(out);
  return file;
}

// `pub` must stay the first member: the callbacks cast the library's error manager pointer back to
// this struct.
struct RecordingErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
  std::vector<int> *warnings;
};

// Warnings come with level -1 and trace messages with 0 or more, so the sign separates them.
// Nothing is printed.
void RecordWarning(j_common_ptr cinfo, int level) {
  RecordingErrors *e = reinterpret_cast<RecordingErrors *>(cinfo->err);
  if (level < 0) e->warnings->push_back(e->pub.msg_code);
}

void JumpBack(j_common_ptr cinfo) { longjmp(reinterpret_cast<RecordingErrors *>(cinfo->err)->jump, 1); }

}  // namespace

void SetUpCoefficientFile(j_compress_ptr cinfo, const CoefficientLayout &layout, int width, int height,
                          unsigned restartInterval, bool optimize) {
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = layout.components;
  cinfo->in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  jpeg_set_defaults(cinfo);
  // Sampling is set after the defaults, which would otherwise put back 2x2 for YCbCr.
  cinfo->comp_info[0].h_samp_factor = layout.h;
  cinfo->comp_info[0].v_samp_factor = layout.v;
  cinfo->min_DCT_h_scaled_size = cinfo->min_DCT_v_scaled_size = layout.blockSize;
  // A transcoder takes the coded size from its source.
  cinfo->jpeg_width = static_cast<JDIMENSION>(width);
  cinfo->jpeg_height = static_cast<JDIMENSION>(height);
  cinfo->restart_interval = restartInterval;
  cinfo->optimize_coding = optimize;
}

void UseProgression(j_compress_ptr cinfo, const std::vector<jpeg_scan_info> &scans) {
  if (scans.empty()) {
    jpeg_simple_progression(cinfo);
    return;
  }
  cinfo->scan_info = scans.data();
  cinfo->num_scans = static_cast<int>(scans.size());
}

std::vector<unsigned char> Compress(int width, int height, Picture picture, const EncodeSettings &settings) {
  Random random(11);
  return CompressRows(
      width, height, false,
      [&](jpeg_compress_struct &c) {
        // FALSE lets quantizer steps pass 255: at quality 1 a standard entry of 16 is scaled by 50
        // to 800 instead of being capped.
        jpeg_set_quality(&c, settings.quality, FALSE);
        c.dct_method = settings.method;
        c.comp_info[0].h_samp_factor = settings.h;
        c.comp_info[0].v_samp_factor = settings.v;
        c.restart_in_rows = settings.restartRows;
        c.optimize_coding = settings.optimize;
        if (settings.progressive) jpeg_simple_progression(&c);
      },
      [&](size_t i, unsigned y) {
        // `i` counts samples, not pixels. Flat repeats 128, 148, 168 as R, G, B; the checkerboard
        // uses pixel column i / 3, so i = 4 on row 0 gives 255 and on row 1 gives 0.
        return static_cast<unsigned char>(picture == Picture::Noisy ? (i * 5 + y * 3 + random.in(0, 120)) & 255
                                          : picture == Picture::Flat ? 128 + (i % 3) * 20
                                                                     : (((i / 3) ^ y) & 1) * 255);
      });
}

std::vector<unsigned char> NoisyJpeg(int width, int height, int quality, int restartRows) {
  Random random(7);
  return CompressRows(
      width, height, false,
      [&](jpeg_compress_struct &c) {
        jpeg_set_quality(&c, quality, TRUE);
        c.restart_in_rows = restartRows;
      },
      [&](size_t i, unsigned y) { return static_cast<unsigned char>(i * 7 + y * 3 + random.in(0, 90)); });
}

Coefficients ReadCoefficients(const std::vector<unsigned char> &file) {
  Coefficients result;
  jpeg_decompress_struct d;
  RecordingErrors errors;
  d.err = jpeg_std_error(&errors.pub);
  errors.pub.emit_message = RecordWarning;
  errors.pub.error_exit = JumpBack;
  errors.warnings = &result.warnings;
  jpeg_create_decompress(&d);
  // An error lands here with 1 and goes straight to the cleanup: `completed` stays false, while
  // warnings already recorded are kept.
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&d);
    for (int ci = 0; ci < d.num_components; ci++) {
      const jpeg_component_info &comp = d.comp_info[ci];
      // These counts leave out the blocks that pad the last MCU: a 4:2:0 picture 20 pixels wide
      // has 3 luma blocks across, though its MCUs cover 4.
      for (JDIMENSION row = 0; row < comp.height_in_blocks; row++) {
        JBLOCKARRAY blocks =
            (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[ci], row, 1, FALSE);
        for (JDIMENSION col = 0; col < comp.width_in_blocks; col++)
          result.values.insert(result.values.end(), blocks[0][col], blocks[0][col] + DCTSIZE2);
      }
    }
    // This releases the coefficient arrays, so they are copied out first.
    jpeg_finish_decompress(&d);
    result.completed = true;
  }
  jpeg_destroy_decompress(&d);
  return result;
}

std::vector<unsigned char> SmallJpeg(int width, int height, bool gray) {
  return CompressRows(
      width, height, gray, [](jpeg_compress_struct &c) { jpeg_set_quality(&c, 75, TRUE); },
      [](size_t i, unsigned y) { return static_cast<unsigned char>(i * 7 + y * 3); });
}

StartedDecoder::StartedDecoder(bool gray, J_COLOR_SPACE out) : file_(SmallJpeg(32, 32, gray)) {
  cinfo_.err = jpeg_std_error(&err_);
  jpeg_create_decompress(&cinfo_);
  // The source reads from `file_` without copying it, so the bytes must live as long as the
  // decoder.
  jpeg_mem_src(&cinfo_, file_.data(), file_.size());
  jpeg_read_header(&cinfo_, TRUE);
  // Reading the header picks a default output space and starting fixes the conversion, so the
  // choice belongs between the two.
  cinfo_.out_color_space = out;
  jpeg_start_decompress(&cinfo_);
}

// Destroys without finishing, which would be an error while scanlines remain unread.
StartedDecoder::~StartedDecoder() { jpeg_destroy_decompress(&cinfo_); }

KernelSwitch::KernelSwitch(const char *value) {
  const char *now = getenv("QKZ_JPEG_SIMD");
  had_ = now != nullptr;
  // Copied before the change below, which may invalidate the pointer from getenv; `had_` keeps an
  // unset variable distinct from an empty one.
  if (had_) saved_ = now;
  if (value)
    testsys::SetEnvironment("QKZ_JPEG_SIMD", value);
  else
    testsys::UnsetEnvironment("QKZ_JPEG_SIMD");
}

KernelSwitch::~KernelSwitch() {
  if (had_)
    testsys::SetEnvironment("QKZ_JPEG_SIMD", saved_);
  else
    testsys::UnsetEnvironment("QKZ_JPEG_SIMD");
}

std::vector<std::pair<qkz_kernel_level, std::string>> Levels() {
  std::vector<std::pair<qkz_kernel_level, std::string>> levels;
#ifdef QKZ_KERNELS_X86
  levels.emplace_back(QKZ_KERNELS_SSE2, "SSE2");
  __builtin_cpu_init();
  // AVX2 depends on the processor and is asked for at run time; SSE2 and NEON are listed for their
  // builds unconditionally. Other builds get an empty list.
  if (__builtin_cpu_supports("avx2")) levels.emplace_back(QKZ_KERNELS_AVX2, "AVX2");
#elif defined(QKZ_KERNELS_ARM64)
  levels.emplace_back(QKZ_KERNELS_NEON, "NEON");
#endif
  return levels;
}

}  // namespace kerneltest
