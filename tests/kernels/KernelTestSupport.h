// What the kernel tests share: a decompression object the library has
// started (so its range-limit table and component records are its own), the
// levels this processor can run, and a repeatable random source.
#ifndef QKZ_TESTS_KERNELS_SUPPORT_H
#define QKZ_TESTS_KERNELS_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "kernels.h"
extern "C" {
#include "jdct.h"
}

namespace kerneltest {

// A small YCbCr 4:2:0 (or gray) file made by the library's own compressor.
std::vector<unsigned char> SmallJpeg(int width, int height, bool gray);

// A noisy picture (so that the entropy-coded data hold stuffed FF bytes),
// coded by the library's compressor at `quality` with a restart interval of
// `restartRows` MCU rows (0: none).
std::vector<unsigned char> NoisyJpeg(int width, int height, int quality, int restartRows);

// The library's compressor's output for a picture of the given kind with
// these settings, with the kernels the environment selects.
enum class Picture { Noisy, Flat, Checkerboard };
struct EncodeSettings {
  int quality;
  J_DCT_METHOD method;
  int h, v;         // the luma sampling factors (chroma is 1x1)
  int restartRows;
  bool optimize;
  bool progressive;
};
std::vector<unsigned char> Compress(int width, int height, Picture picture, const EncodeSettings &settings);

// What the library's decoder makes of a file at the coefficient level: every
// component's coefficients, the warnings it gave in order, and whether it
// ended without error. Runs with the kernels the environment selects.
struct Coefficients {
  std::vector<JCOEF> values;
  std::vector<int> warnings;
  bool completed = false;
};
Coefficients ReadCoefficients(const std::vector<unsigned char> &file);

// A decompression object started on SmallJpeg(...), with the colour space
// and output asked for; destroyed with the object.
class StartedDecoder {
 public:
  StartedDecoder(bool gray, J_COLOR_SPACE out);
  ~StartedDecoder();
  StartedDecoder(const StartedDecoder &) = delete;
  StartedDecoder &operator=(const StartedDecoder &) = delete;
  j_decompress_ptr cinfo() { return &cinfo_; }

 private:
  jpeg_decompress_struct cinfo_;
  jpeg_error_mgr err_;
  std::vector<unsigned char> file_;
};

// Sets QKZ_JPEG_SIMD (nullptr: removes it) for the object's lifetime, then
// puts back what was there.
class KernelSwitch {
 public:
  explicit KernelSwitch(const char *value);
  ~KernelSwitch();
  KernelSwitch(const KernelSwitch &) = delete;
  KernelSwitch &operator=(const KernelSwitch &) = delete;

 private:
  bool had_;
  std::string saved_;
};

// The kernel levels above plain C that this processor runs, each with its name.
std::vector<std::pair<qkz_kernel_level, std::string>> Levels();

// A kernel's entry point at each level, indexed by the level (null where this
// processor has none): QKZ_KERNELS_AT(qkz_quantize) lists qkz_quantize_sse2
// and _avx2 on x86-64, qkz_quantize_neon on AArch64.
#if defined(QKZ_KERNELS_X86)
#define QKZ_TEST_KERNELS 1
#define QKZ_KERNELS_AT(name) {nullptr, name##_sse2, name##_avx2, nullptr}
#elif defined(QKZ_KERNELS_ARM64)
#define QKZ_TEST_KERNELS 1
#define QKZ_KERNELS_AT(name) {nullptr, nullptr, nullptr, name##_neon}
#endif

using YccRgbKernel = void (*)(j_decompress_ptr, JSAMPIMAGE, JDIMENSION, JSAMPARRAY, int);
using RgbYccKernel = void (*)(j_compress_ptr, JSAMPARRAY, JSAMPIMAGE, JDIMENSION, int);
using QuantizeKernel = int (*)(const int *, const qkz_reciprocals *, JCOEFPTR);


// A file written from coefficients, as a transcoder writes one: 1 (gray) or
// 3 (YCbCr) components, the first one's sampling (the others 1x1), and the
// DCT size (8, or a smaller one with its own coding order).
struct CoefficientLayout {
  int components;
  int h, v;
  int blockSize;
};

// Sets up `cinfo` (created, with its destination) for such a file after the
// library's defaults: sequential, the standard tables, unless the caller
// changes them before writing.
void SetUpCoefficientFile(j_compress_ptr cinfo, const CoefficientLayout &layout, int width, int height,
                          unsigned restartInterval, bool optimize);
// A progressive script: `scans`, or the library's default one when empty.
// The scans must outlive the compression.
void UseProgression(j_compress_ptr cinfo, const std::vector<jpeg_scan_info> &scans);

// Where a block lies: its component, block row and column, and how many of
// each the component's arrays have.
struct BlockAt {
  int component;
  int row, column;
  int rows, columns;
};

// Asks for arrays of whole MCUs, as a transcoder does, starts the compressor
// on them and lets fill(at, block) write every block in order; the caller
// finishes the compression, which reads the arrays' list kept here. A template, since a library error may jump out
// of it: nothing in its frames needs destroying.
template <typename Fill>
void WriteCoefficientBlocks(j_compress_ptr cinfo, const CoefficientLayout &layout, int width, int height, Fill fill) {
  const int mcuWidth = layout.h * layout.blockSize, mcuHeight = layout.v * layout.blockSize;
  const int mcusAcross = (width + mcuWidth - 1) / mcuWidth, mcusDown = (height + mcuHeight - 1) / mcuHeight;
  // The library keeps the list until the compression ends: it lives in the
  // object's own pool, as a transcoder's would.
  jvirt_barray_ptr *arrays = static_cast<jvirt_barray_ptr *>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * MAX_COMPONENTS));
  for (int ci = 0; ci < layout.components; ci++) {
    const jpeg_component_info *comp = &cinfo->comp_info[ci];
    arrays[ci] = (*cinfo->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, FALSE,
                                                    static_cast<JDIMENSION>(mcusAcross * comp->h_samp_factor),
                                                    static_cast<JDIMENSION>(mcusDown * comp->v_samp_factor),
                                                    static_cast<JDIMENSION>(comp->v_samp_factor));
  }
  jpeg_write_coefficients(cinfo, arrays);
  for (int ci = 0; ci < layout.components; ci++) {
    const jpeg_component_info *comp = &cinfo->comp_info[ci];
    BlockAt at{ci, 0, 0, mcusDown * comp->v_samp_factor, mcusAcross * comp->h_samp_factor};
    for (at.row = 0; at.row < at.rows; at.row++) {
      JBLOCKARRAY blocks = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[ci],
                                                             static_cast<JDIMENSION>(at.row), 1, TRUE);
      for (at.column = 0; at.column < at.columns; at.column++) fill(at, blocks[0][at.column]);
    }
  }
}

// xorshift64*: the same numbers on every run and machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed | 1) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  // Uniform in [lo, hi].
  int64_t in(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }

 private:
  uint64_t state_;
};

}  // namespace kerneltest

#endif
