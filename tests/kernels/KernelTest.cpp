// Each kernel against the library routine it stands in for, on the same
// codec object, over blocks of every kind a file can carry: typical, sparse,
// at the edges of the kernels' narrower arithmetic, and far beyond them (the
// blocks a kernel must hand back to the library).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "KernelTestSupport.h"

namespace {

using kerneltest::KernelSwitch;
using kerneltest::Levels;
using kerneltest::Random;
using kerneltest::StartedDecoder;

TEST(KernelLevel, EnvironmentCapsWhatTheProcessorOffers) {
  qkz_kernel_level best;
  {
    KernelSwitch unset(nullptr);
    best = qkz_kernel_level_now();
  }
  {
    KernelSwitch off("0");
    EXPECT_EQ(qkz_kernel_level_now(), QKZ_KERNELS_NONE);
  }
  {
    KernelSwitch sse2("sse2");
#ifdef QKZ_KERNELS_X86
    EXPECT_EQ(qkz_kernel_level_now(), best == QKZ_KERNELS_NONE ? QKZ_KERNELS_NONE : QKZ_KERNELS_SSE2);
#else
    EXPECT_EQ(qkz_kernel_level_now(), best);  // an x86 level means nothing elsewhere
#endif
  }
  {
    KernelSwitch other("1");
    EXPECT_EQ(qkz_kernel_level_now(), best);
  }
#ifdef QKZ_KERNELS_X86
  EXPECT_GE(best, QKZ_KERNELS_SSE2);
#endif
#ifdef QKZ_KERNELS_ARM64
  EXPECT_EQ(best, QKZ_KERNELS_NEON);  // every AArch64 processor has NEON
#endif
}

#ifdef QKZ_TEST_KERNELS

// One block of coefficients with its multiplier table.
struct Block {
  JCOEF coef[DCTSIZE2];
  ISLOW_MULT_TYPE quant[DCTSIZE2];
};

// Blocks of one kind, drawn from `random`.
enum class Kind { Typical, Sparse, Large, WorkArrayEdge, Extreme, HugeQuant, TopLeft, TopLeftExtreme };

Block Draw(Kind kind, Random &random) {
  static const int kLuminance[DCTSIZE2] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  Block b;
  const int scale = static_cast<int>(random.in(1, 200));  // quality-like scaling in percent
  for (int i = 0; i < DCTSIZE2; i++) {
    b.quant[i] = kLuminance[i] * scale / 100 < 1 ? 1 : kLuminance[i] * scale / 100;
    b.coef[i] = 0;
  }
  switch (kind) {
    case Kind::Typical:
      for (int i = 0; i < DCTSIZE2; i++) {
        const int range = i == 0 ? 1024 : 1024 / (1 + i / 4) / b.quant[i] + 1;
        if (i == 0 || random.in(0, 3) == 0) b.coef[i] = static_cast<JCOEF>(random.in(-range, range));
      }
      break;
    case Kind::Sparse:
      b.coef[0] = static_cast<JCOEF>(random.in(-200, 200));
      if (random.in(0, 1)) b.coef[random.in(1, 63)] = static_cast<JCOEF>(random.in(-50, 50));
      break;
    case Kind::Large:  // dequantised values across the whole 16-bit range
      for (int i = 0; i < DCTSIZE2; i++) {
        b.quant[i] = static_cast<ISLOW_MULT_TYPE>(random.in(1, 8));
        b.coef[i] = static_cast<JCOEF>(random.in(-32768 / 8, 32767 / 8));
      }
      break;
    case Kind::WorkArrayEdge:  // a DC column whose work array sits at the 16-bit limits
      for (int i = 0; i < DCTSIZE2; i++) b.quant[i] = 1;
      b.coef[0] = static_cast<JCOEF>(random.in(0, 1) ? random.in(8190, 8193) : random.in(-8194, -8191));
      b.coef[random.in(1, 63)] = static_cast<JCOEF>(random.in(-3, 3));
      break;
    case Kind::Extreme:  // what only damaged or crafted files carry
      for (int i = 0; i < DCTSIZE2; i++) {
        b.quant[i] = static_cast<ISLOW_MULT_TYPE>(random.in(1, 255));
        const int64_t pick = random.in(0, 3);
        b.coef[i] = static_cast<JCOEF>(pick == 0 ? -32768 : pick == 1 ? 32767 : random.in(-32768, 32767));
      }
      break;
    case Kind::TopLeft:  // the top-left 4 x 4 only, or one coefficient more just outside it
      for (int i = 0; i < DCTSIZE2; i++)
        if (i / 8 < 4 && i % 8 < 4 && random.in(0, 1)) b.coef[i] = static_cast<JCOEF>(random.in(-300, 300));
      if (random.in(0, 1)) {
        const int along = static_cast<int>(random.in(0, 4));
        b.coef[random.in(0, 1) ? 4 * 8 + along : along * 8 + 4] = static_cast<JCOEF>(random.in(0, 1) * 2 - 1);
      }
      break;
    case Kind::TopLeftExtreme:  // the top-left 4 x 4 only, values across the 16-bit range
      for (int i = 0; i < DCTSIZE2; i++) b.quant[i] = static_cast<ISLOW_MULT_TYPE>(random.in(1, 16));
      for (int i = 0; i < DCTSIZE2; i++)
        if (i / 8 < 4 && i % 8 < 4) b.coef[i] = static_cast<JCOEF>(random.in(-32768, 32767) / b.quant[i]);
      break;
    case Kind::HugeQuant:  // 16-bit tables above 32767
      for (int i = 0; i < DCTSIZE2; i++) {
        b.quant[i] = static_cast<ISLOW_MULT_TYPE>(random.in(0, 3) ? random.in(1, 4) : random.in(32768, 65535));
        b.coef[i] = static_cast<JCOEF>(random.in(-1, 1));
      }
      break;
  }
  return b;
}

// An output area wider and taller than any block, so that writes outside
// the block's samples show.
struct Output {
  static constexpr int kWidth = 40, kHeight = 16, kColumn = 5;
  JSAMPLE rows[kHeight][kWidth];
  JSAMPROW pointers[kHeight];
  Output() {
    memset(rows, 0xA5, sizeof rows);
    for (int r = 0; r < kHeight; r++) pointers[r] = rows[r];
  }
};

std::string Describe(const Block &b) {
  std::string s = "coefficients/quant:";
  for (int i = 0; i < DCTSIZE2; i++) s += " " + std::to_string(b.coef[i]) + "/" + std::to_string(b.quant[i]);
  return s;
}

struct Idct {
  const char *name;
  inverse_DCT_method_ptr library;
  inverse_DCT_method_ptr at[4];  // by level
};

const Idct kIdcts[] = {
    {"islow", jpeg_idct_islow, QKZ_KERNELS_AT(qkz_idct_islow)},
    {"16x16", jpeg_idct_16x16, QKZ_KERNELS_AT(qkz_idct_16x16)},
    {"16x8", jpeg_idct_16x8, QKZ_KERNELS_AT(qkz_idct_16x8)},
    {"8x16", jpeg_idct_8x16, QKZ_KERNELS_AT(qkz_idct_8x16)},
};

class InverseDct : public ::testing::TestWithParam<Idct> {};

TEST_P(InverseDct, EveryLevelGivesTheLibrarysBytes) {
  const Idct &idct = GetParam();
  StartedDecoder decoder(true, JCS_GRAYSCALE);
  j_decompress_ptr cinfo = decoder.cinfo();
  jpeg_component_info component = cinfo->comp_info[0];
  for (const auto &[level, name] : Levels()) {
    SCOPED_TRACE(name);
    const inverse_DCT_method_ptr kernel = idct.at[level];
    Random random(20200112);
    for (Kind kind : {Kind::Typical, Kind::Sparse, Kind::Large, Kind::WorkArrayEdge, Kind::Extreme, Kind::HugeQuant,
                      Kind::TopLeft, Kind::TopLeftExtreme})
      for (int n = 0; n < 20000; n++) {
        Block b = Draw(kind, random);
        Output theirs, ours;
        component.dct_table = b.quant;
        idct.library(cinfo, &component, b.coef, theirs.pointers, Output::kColumn);
        kernel(cinfo, &component, b.coef, ours.pointers, Output::kColumn);
        if (memcmp(theirs.rows, ours.rows, sizeof ours.rows) != 0) {
          ADD_FAILURE() << "kind " << static_cast<int>(kind) << ", " << Describe(b);
          return;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, InverseDct, ::testing::ValuesIn(kIdcts),
                         [](const ::testing::TestParamInfo<Idct> &info) { return std::string(info.param.name); });

#endif

}  // namespace

namespace {

// Runs `body` with the kernels off, then as the processor allows.
template <typename F>
void PlainThenAccelerated(F body) {
  {
    KernelSwitch off("0");
    body(false);
  }
  KernelSwitch on(nullptr);
  body(true);
}

// The Huffman decoder's fast path gives the library's coefficients and the
// library's warnings, in order, on intact files and on damaged ones: bytes
// overwritten (with FF among them, which makes false markers), cut short.
TEST(HuffmanDecoding, SameCoefficientsAndWarningsAsTheLibrary) {
  const std::vector<std::vector<unsigned char>> files = {
      kerneltest::NoisyJpeg(96, 80, 95, 0), kerneltest::NoisyJpeg(131, 67, 80, 1),
      kerneltest::NoisyJpeg(64, 64, 30, 0)};
  Random random(31);
  int damagedWithWarnings = 0;
  for (size_t f = 0; f < files.size(); f++)
    for (int variant = 0; variant < 150; variant++) {
      std::vector<unsigned char> file = files[f];
      if (variant > 0) {
        const size_t at = static_cast<size_t>(random.in(700, static_cast<int64_t>(file.size()) - 8));
        if (variant % 5 == 0)
          file.resize(at);
        else
          for (int i = random.in(1, 4); i > 0; i--)
            file[at + static_cast<size_t>(random.in(0, 6))] =
                static_cast<unsigned char>(random.in(0, 2) == 0 ? 0xFF : random.in(0, 255));
      }
      kerneltest::Coefficients plain, accelerated;
      PlainThenAccelerated([&](bool on) { (on ? accelerated : plain) = kerneltest::ReadCoefficients(file); });
      ASSERT_TRUE(plain.completed || variant > 0) << "file " << f;
      EXPECT_EQ(accelerated.completed, plain.completed) << "file " << f << " variant " << variant;
      EXPECT_EQ(accelerated.warnings, plain.warnings) << "file " << f << " variant " << variant;
      EXPECT_TRUE(accelerated.values == plain.values) << "file " << f << " variant " << variant;
      if (!plain.warnings.empty()) damagedWithWarnings++;
    }
  // The damage must have reached the decoder, or the comparison proved little.
  EXPECT_GT(damagedWithWarnings, 100);
}

}  // namespace

namespace {

#ifdef QKZ_TEST_KERNELS

// Every (Y, Cb, Cr) triple, rows of every length up to well past a vector,
// against the library's own conversion on a decoder set up for RGB.
TEST(YccRgb, EveryTripleGivesTheLibrarysBytes) {
  StartedDecoder decoder(false, JCS_RGB);
  j_decompress_ptr cinfo = decoder.cinfo();
  ASSERT_EQ(cinfo->jpeg_color_space, JCS_YCbCr);

  // Planes: row r holds Cr = r and Cb = 0..255 (in a rotated order, so that
  // the vectors' lanes see every value), for one Y per call.
  std::vector<std::vector<JSAMPLE>> planes(3, std::vector<JSAMPLE>(256 * 256));
  std::vector<JSAMPROW> rows[3];
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 256; r++) rows[c].push_back(&planes[c][256 * r]);
  for (int r = 0; r < 256; r++)
    for (int i = 0; i < 256; i++) {
      planes[1][256 * r + i] = static_cast<JSAMPLE>(i + r);
      planes[2][256 * r + i] = static_cast<JSAMPLE>(r);
    }
  JSAMPARRAY image[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
  std::vector<JSAMPLE> theirs(256 * 256 * 3), ours(256 * 256 * 3);
  std::vector<JSAMPROW> theirRows, ourRows;
  for (int r = 0; r < 256; r++) {
    theirRows.push_back(&theirs[256 * 3 * r]);
    ourRows.push_back(&ours[256 * 3 * r]);
  }
  // The library's own routine is what it installs with the kernels off.
  std::unique_ptr<StartedDecoder> plainDecoder;
  {
    KernelSwitch off("0");
    plainDecoder = std::make_unique<StartedDecoder>(false, JCS_RGB);
  }
  j_decompress_ptr plain = plainDecoder->cinfo();
  const JDIMENSION width = 256;
  for (const auto &[level, name] : Levels()) {
    SCOPED_TRACE(name);
    static const kerneltest::YccRgbKernel kKernels[] = QKZ_KERNELS_AT(qkz_ycc_rgb_convert);
    const auto kernel = kKernels[level];
    for (int y = 0; y < 256; y++) {
      memset(planes[0].data(), y, planes[0].size());
      plain->output_width = width;
      cinfo->output_width = width;
      (*plain->cconvert->color_convert)(plain, image, 0, theirRows.data(), 256);
      kernel(cinfo, image, 0, ourRows.data(), 256);
      ASSERT_TRUE(theirs == ours) << "Y " << y;
    }
    // Short and odd row lengths: the vector loop's tail, and nothing past
    // the row written.
    for (JDIMENSION w : {1u, 7u, 15u, 16u, 17u, 33u, 47u}) {
      std::fill(theirs.begin(), theirs.end(), 0x5A);
      std::fill(ours.begin(), ours.end(), 0x5A);
      plain->output_width = w;
      cinfo->output_width = w;
      (*plain->cconvert->color_convert)(plain, image, 3, theirRows.data(), 2);
      kernel(cinfo, image, 3, ourRows.data(), 2);
      ASSERT_TRUE(theirs == ours) << "width " << w;
    }
  }
  ASSERT_NE(plain->cconvert->color_convert, cinfo->cconvert->color_convert)
      << "the kernels' decoder should carry our conversion";
}

#endif

}  // namespace

namespace {

#ifdef QKZ_TEST_KERNELS

// The reciprocal quantiser against division, for every magnitude the kernel
// takes and every divisor an 8-bit table can give (its values times 8 and
// 16), with the largest divisors and powers of two besides; and a value too
// large must leave the block to the caller.
TEST(Quantize, EveryValueAndDivisorGivesTheQuotient) {
  std::vector<long> divisors;
  for (long q = 1; q <= 255; q++) divisors.insert(divisors.end(), {q << 3, q << 4});
  for (long d : {8L, 9L, 1023L, 1024L, 1025L, 32767L, 32768L, 32769L, 65534L, 65535L}) divisors.push_back(d);
  for (const auto &[level, name] : Levels()) {
    SCOPED_TRACE(name);
    static const kerneltest::QuantizeKernel kKernels[] = QKZ_KERNELS_AT(qkz_quantize);
    const auto quantize = kKernels[level];
    for (long d : divisors) {
      qkz_reciprocals r;
      int l = 0;
      while ((1L << l) < d) l++;
      for (int i = 0; i < DCTSIZE2; i++) {
        r.multiplier[i] = static_cast<unsigned short>((65536L * ((1L << l) - d)) / d + 1);
        r.half[i] = static_cast<unsigned short>(d >> 1);
        r.shift[i] = static_cast<unsigned short>(1 << (17 - l));
      }
      for (int base = -32767; base <= 32767; base += DCTSIZE2) {
        int workspace[DCTSIZE2];
        JCOEF out[DCTSIZE2];
        for (int i = 0; i < DCTSIZE2; i++) workspace[i] = std::min(base + i, 32767);
        ASSERT_TRUE(quantize(workspace, &r, out));
        for (int i = 0; i < DCTSIZE2; i++) {
          const long w = workspace[i], a = (w < 0 ? -w : w) + d / 2;
          const long expected = w < 0 ? -(a / d) : a / d;
          ASSERT_EQ(out[i], expected) << "w " << w << " d " << d;
        }
      }
    }
    int workspace[DCTSIZE2] = {0};
    JCOEF out[DCTSIZE2] = {0};
    qkz_reciprocals r = {};
    for (int big : {32768, -32768, 1 << 20, INT32_MIN}) {
      workspace[17] = big;
      EXPECT_FALSE(quantize(workspace, &r, out)) << big;
    }
  }
}

// Whole compressions, kernels off and on, byte for byte: every DCT method,
// sampling, restart intervals, optimised and progressive coding, qualities
// from coarse to 16-bit tables, on pictures that stress each kernel.
TEST(Encoding, SameBytesAsTheLibrary) {
  using kerneltest::EncodeSettings;
  using kerneltest::Picture;
  const EncodeSettings settings[] = {
      {85, JDCT_ISLOW, 2, 2, 0, false, false}, {100, JDCT_ISLOW, 1, 1, 0, false, false},
      {1, JDCT_ISLOW, 2, 1, 0, false, false},  {50, JDCT_IFAST, 2, 2, 1, false, false},
      {95, JDCT_IFAST, 1, 2, 0, true, false},  {75, JDCT_FLOAT, 2, 2, 0, false, false},
      {90, JDCT_ISLOW, 2, 2, 2, false, true},  {30, JDCT_ISLOW, 1, 1, 0, true, true},
      {100, JDCT_ISLOW, 2, 1, 1, false, true}, {1, JDCT_ISLOW, 1, 1, 0, false, true},
      {75, JDCT_IFAST, 1, 2, 3, true, true},   {60, JDCT_FLOAT, 2, 2, 0, false, true},
  };
  for (Picture picture : {Picture::Noisy, Picture::Flat, Picture::Checkerboard})
    for (const EncodeSettings &s : settings) {
      std::vector<unsigned char> plain, accelerated;
      PlainThenAccelerated([&](bool on) { (on ? accelerated : plain) = kerneltest::Compress(203, 77, picture, s); });
      ASSERT_GT(plain.size(), 200u);
      EXPECT_TRUE(plain == accelerated) << "picture " << static_cast<int>(picture) << " quality " << s.quality
                                        << " method " << s.method;
    }
}

#endif

}  // namespace

namespace {

#ifdef QKZ_TEST_KERNELS

// A compressor started on an RGB picture, so that its colour converter is
// the one the library (or the kernels) chose.
class StartedCompressor {
 public:
  StartedCompressor() {
    c_.err = jpeg_std_error(&err_);
    jpeg_create_compress(&c_);
    jpeg_mem_dest(&c_, &out_, &size_);
    c_.image_width = 16;
    c_.image_height = 16;
    c_.input_components = 3;
    c_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c_);
    jpeg_start_compress(&c_, TRUE);
  }
  ~StartedCompressor() {
    jpeg_destroy_compress(&c_);
    free(out_);
  }
  j_compress_ptr cinfo() { return &c_; }

 private:
  jpeg_compress_struct c_;
  jpeg_error_mgr err_;
  unsigned char *out_ = nullptr;
  size_t size_ = 0;
};

// Every (R, G, B) triple, and row lengths around the vector width, against
// the library's own conversion.
TEST(RgbYcc, EveryTripleGivesTheLibrarysBytes) {
  std::unique_ptr<StartedCompressor> plain;
  {
    KernelSwitch off("0");
    plain = std::make_unique<StartedCompressor>();
  }
  StartedCompressor accelerated;
  ASSERT_NE(plain->cinfo()->cconvert->color_convert, accelerated.cinfo()->cconvert->color_convert);
  std::vector<JSAMPLE> pixels(256 * 256 * 3);
  std::vector<JSAMPROW> input;
  for (int r = 0; r < 256; r++) input.push_back(&pixels[256 * 3 * r]);
  std::vector<JSAMPLE> theirs(3 * 256 * 256), ours(3 * 256 * 256);
  std::vector<JSAMPROW> theirRows[3], ourRows[3];
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 256; r++) {
      theirRows[c].push_back(&theirs[c * 65536 + 256 * r]);
      ourRows[c].push_back(&ours[c * 65536 + 256 * r]);
    }
  JSAMPARRAY theirImage[3] = {theirRows[0].data(), theirRows[1].data(), theirRows[2].data()};
  JSAMPARRAY ourImage[3] = {ourRows[0].data(), ourRows[1].data(), ourRows[2].data()};
  for (const auto &[level, name] : Levels()) {
    SCOPED_TRACE(name);
    static const kerneltest::RgbYccKernel kKernels[] = QKZ_KERNELS_AT(qkz_rgb_ycc_convert);
    const auto kernel = kKernels[level];
    for (int red = 0; red < 256; red++) {
      for (int g = 0; g < 256; g++)
        for (int b = 0; b < 256; b++) {
          JSAMPLE *p = &pixels[3 * (256 * g + b)];
          p[0] = static_cast<JSAMPLE>(red);
          p[1] = static_cast<JSAMPLE>(g);
          p[2] = static_cast<JSAMPLE>((b + g) & 255);
        }
      plain->cinfo()->image_width = 256;
      accelerated.cinfo()->image_width = 256;
      (*plain->cinfo()->cconvert->color_convert)(plain->cinfo(), input.data(), theirImage, 0, 256);
      kernel(accelerated.cinfo(), input.data(), ourImage, 0, 256);
      ASSERT_TRUE(theirs == ours) << "R " << red;
    }
    for (JDIMENSION w : {1u, 5u, 15u, 16u, 17u, 31u, 49u}) {
      std::fill(theirs.begin(), theirs.end(), 0x5A);
      std::fill(ours.begin(), ours.end(), 0x5A);
      plain->cinfo()->image_width = w;
      accelerated.cinfo()->image_width = w;
      (*plain->cinfo()->cconvert->color_convert)(plain->cinfo(), input.data() + 7, theirImage, 3, 2);
      kernel(accelerated.cinfo(), input.data() + 7, ourImage, 3, 2);
      ASSERT_TRUE(theirs == ours) << "width " << w;
    }
  }
}

#endif

}  // namespace

namespace {

#ifdef QKZ_TEST_KERNELS

struct Fdct {
  const char *name;
  int size;
  forward_DCT_method_ptr library;
  forward_DCT_method_ptr at[4];  // by level
};

const Fdct kFdcts[] = {
    {"islow", 8, jpeg_fdct_islow, QKZ_KERNELS_AT(qkz_fdct_islow)},
    {"16x16", 16, jpeg_fdct_16x16, QKZ_KERNELS_AT(qkz_fdct_16x16)},
};

class ForwardDct : public ::testing::TestWithParam<Fdct> {};

constexpr int kSampleWidth = 40, kSampleColumn = 3;
constexpr int kSamplePatterns = 6;

// Sample rows of one kind: random, flat black or white, a checkerboard,
// random black and white, or random near the centre.
void FillSamples(JSAMPLE (*samples)[kSampleWidth], int pattern, Random &random) {
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < kSampleWidth; c++)
      samples[r][c] = static_cast<JSAMPLE>(pattern == 0   ? random.in(0, 255)
                                           : pattern == 1 ? 0
                                           : pattern == 2 ? 255
                                           : pattern == 3 ? ((r + c) & 1) * 255
                                           : pattern == 4 ? (random.in(0, 1) ? 255 : 0)
                                                          : random.in(120, 136));
}

// Random, flat, extreme and alternating sample blocks at an odd column of a
// wider row, against the library's routine.
TEST_P(ForwardDct, EveryLevelGivesTheLibrarysValues) {
  const Fdct &f = GetParam();
  JSAMPLE samples[16][kSampleWidth];
  JSAMPROW rows[16];
  for (int r = 0; r < 16; r++) rows[r] = samples[r];
  for (const auto &[level, name] : Levels()) {
    SCOPED_TRACE(name);
    const forward_DCT_method_ptr kernel = f.at[level];
    Random random(16);
    for (int n = 0; n < 30000; n++) {
      const int pattern = n % kSamplePatterns;
      FillSamples(samples, pattern, random);
      DCTELEM theirs[DCTSIZE2], ours[DCTSIZE2];
      f.library(theirs, rows, kSampleColumn);
      kernel(ours, rows, kSampleColumn);
      ASSERT_EQ(0, memcmp(theirs, ours, sizeof ours)) << "pattern " << pattern << " block " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ForwardDct, ::testing::ValuesIn(kFdcts),
                         [](const ::testing::TestParamInfo<Fdct> &info) { return std::string(info.param.name); });

#ifdef QKZ_KERNELS_X86

// The fused DCT and quantisation against the library's DCT and division,
// over the same sample blocks, every block a row of them holds from an odd
// column on, with divisor tables drawn per coefficient (small ones as 8-bit
// tables give, large ones up to the 65535 the reciprocals take, and the two
// ends), and rows that are not contiguous in memory.
TEST(ForwardDctQuantize, GivesTheLibrarysCoefficients) {
  using Fused = JDIMENSION (*)(JSAMPARRAY, JDIMENSION, const qkz_reciprocals *, JBLOCKROW, JDIMENSION);
  const struct {
    const char *name;
    int size;
    forward_DCT_method_ptr library;
    Fused kernel;
  } kFused[] = {{"islow", 8, jpeg_fdct_islow, qkz_fdct_quantize_islow_avx2},
                {"16x16", 16, jpeg_fdct_16x16, qkz_fdct_quantize_16x16_avx2}};
  if (Levels().back().first != QKZ_KERNELS_AVX2) GTEST_SKIP() << "no AVX2";
  JSAMPLE samples[16][kSampleWidth];
  JSAMPROW rows[16];
  for (int r = 0; r < 16; r++) rows[r] = samples[(5 * r) % 16];  // 5 is prime to 16: every row once
  for (const auto &f : kFused) {
    SCOPED_TRACE(f.name);
    const JDIMENSION blocks = (kSampleWidth - kSampleColumn) / f.size;
    Random random(61);
    for (int n = 0; n < 10000; n++) {
      const int pattern = n % kSamplePatterns;
      FillSamples(samples, pattern, random);
      long divisors[DCTSIZE2];
      qkz_reciprocals r;
      for (int i = 0; i < DCTSIZE2; i++) {
        const int kind = static_cast<int>(random.in(0, 9));
        divisors[i] = kind == 0 ? 8 : kind == 1 ? 65535 : kind == 2 ? random.in(8, 65535) : random.in(1, 255) << 3;
        int l = 0;
        while ((1L << l) < divisors[i]) l++;
        r.multiplier[i] = static_cast<unsigned short>((65536L * ((1L << l) - divisors[i])) / divisors[i] + 1);
        r.half[i] = static_cast<unsigned short>(divisors[i] >> 1);
        r.shift[i] = static_cast<unsigned short>(1 << (17 - l));
      }
      JBLOCK ours[4];
      ASSERT_EQ(f.kernel(rows, kSampleColumn, &r, ours, blocks), blocks) << "pattern " << pattern << " row " << n;
      for (JDIMENSION b = 0; b < blocks; b++) {
        DCTELEM workspace[DCTSIZE2];
        f.library(workspace, rows, kSampleColumn + b * f.size);
        for (int i = 0; i < DCTSIZE2; i++) {
          const long w = workspace[i], d = divisors[i], a = (w < 0 ? -w : w) + d / 2;
          ASSERT_EQ(ours[b][i], w < 0 ? -(a / d) : a / d)
              << "pattern " << pattern << " row " << n << " block " << b << " at " << i;
        }
      }
    }
  }
}

#endif

#endif

}  // namespace
