// The row routines between the codec's samples and picture rows: the AVX2
// build (taken where the processor has it) gives the bytes of the baseline
// build for every layout and sample format, at widths that end inside and
// outside a vector; and the baseline build gives the conversions the
// importer and exporter define, checked on a few pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestSystem.h"
#include "picture/PictureEditor.h"
#include "picture/RowRoutines.h"

namespace {

// The routines chosen with the codec's kernels off (the baseline build) or
// left to the processor.
template <class Routine, class Choose>
Routine ChooseWith(const char *simd, Choose choose) {
  const char *was = std::getenv("QKZ_JPEG_SIMD");
  const std::string saved = was ? was : "";
  if (simd) testsys::SetEnvironment("QKZ_JPEG_SIMD", simd);
  else testsys::UnsetEnvironment("QKZ_JPEG_SIMD");
  Routine routine = choose();
  if (was) testsys::SetEnvironment("QKZ_JPEG_SIMD", saved);
  else testsys::UnsetEnvironment("QKZ_JPEG_SIMD");
  return routine;
}

std::vector<uint8_t> Samples(size_t count) {
  std::vector<uint8_t> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(i * 89 + (i >> 3) * 7 + 13);
  return v;
}

const uint32_t kLayouts[] = {LayoutWin32Bitmap32, LayoutGDIPlusBitmap, LayoutDrawableD2D, LayoutGDImage,
                             LayoutWin32Bitmap24};
const int64_t kWidths[] = {1, 7, 31, 32, 33, 257};

int64_t PixelBytes(uint32_t layout) { return layout == LayoutWin32Bitmap24 ? 3 : 4; }

TEST(RowRoutines, EveryBuildGivesTheSameBytes) {
  for (uint32_t layout : kLayouts) {
    for (int components : {1, 3, 4}) {
      auto choose = [&] { return ChooseSamplesToPictureRow(layout, components); };
      const SamplesToPictureRow plain = ChooseWith<SamplesToPictureRow>("0", choose);
      const SamplesToPictureRow best = ChooseWith<SamplesToPictureRow>(nullptr, choose);
      ASSERT_TRUE(plain && best) << layout << ", " << components;
      for (int64_t width : kWidths) {
        const std::vector<uint8_t> in = Samples(static_cast<size_t>(width * components));
        // One byte more than the row, which neither may touch.
        std::vector<uint8_t> a(static_cast<size_t>(width * PixelBytes(layout)) + 1, 0xA5), b = a;
        plain(in.data(), width, a.data());
        best(in.data(), width, b.data());
        ASSERT_EQ(a, b) << "layout " << layout << ", " << components << " samples, width " << width;
        EXPECT_EQ(a.back(), 0xA5);
      }
    }
    for (bool gray : {false, true}) {
      auto choose = [&] { return ChoosePictureRowToSamples(layout, gray); };
      const PictureRowToSamples plain = ChooseWith<PictureRowToSamples>("0", choose);
      const PictureRowToSamples best = ChooseWith<PictureRowToSamples>(nullptr, choose);
      ASSERT_TRUE(plain && best) << layout << ", " << gray;
      for (int64_t width : kWidths) {
        const std::vector<uint8_t> row = Samples(static_cast<size_t>(width * PixelBytes(layout)));
        std::vector<uint8_t> a(static_cast<size_t>(width * (gray ? 1 : 3)) + 1, 0xA5), b = a;
        plain(row.data(), width, a.data());
        best(row.data(), width, b.data());
        ASSERT_EQ(a, b) << "layout " << layout << (gray ? ", gray" : ", RGB") << ", width " << width;
        EXPECT_EQ(a.back(), 0xA5);
      }
    }
  }
  EXPECT_EQ(ChooseSamplesToPictureRow(LayoutDrawableD2D, 2), nullptr) << "two samples have no conversion";
  EXPECT_EQ(ChooseSamplesToPictureRow(3, 3), nullptr) << "nor has an unknown layout";
  EXPECT_EQ(ChoosePictureRowToSamples(3, false), nullptr);
}

// A pixel of each kind as the importer writes it and the exporter reads it:
// 32-bit words opaque (libgd's opaque alpha is 0), three-byte rows blue
// first, inverted CMYK with black at 80 %, gray weighted (R + 2G + B) / 4.
TEST(RowRoutines, PixelsConvertAsDefined) {
  const uint8_t rgb[] = {10, 20, 30}, gray[] = {77}, cmyk[] = {255, 128, 0, 255};
  uint8_t out[4];
  uint32_t word;
  auto plain = [](auto choose) { return ChooseWith<decltype(choose())>("0", choose); };
  plain([] { return ChooseSamplesToPictureRow(LayoutDrawableD2D, 3); })(rgb, 1, out);
  std::memcpy(&word, out, 4);
  EXPECT_EQ(word, 0xFF0A141Eu);
  plain([] { return ChooseSamplesToPictureRow(LayoutGDImage, 1); })(gray, 1, out);
  std::memcpy(&word, out, 4);
  EXPECT_EQ(word, 0x004D4D4Du);
  plain([] { return ChooseSamplesToPictureRow(LayoutWin32Bitmap32, 4); })(cmyk, 1, out);
  std::memcpy(&word, out, 4);
  EXPECT_EQ(word, 0xFFCC6600u) << "q = 255 * 80 / 100 = 204; 255 * 204 / 255, 128 * 204 / 255, 0";
  plain([] { return ChooseSamplesToPictureRow(LayoutWin32Bitmap24, 3); })(rgb, 1, out);
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(out[1], 20);
  EXPECT_EQ(out[2], 10);

  const uint8_t pixel[] = {30, 20, 10, 0xFF};  // 0xFF0A141E in memory
  plain([] { return ChoosePictureRowToSamples(LayoutDrawableD2D, false); })(pixel, 1, out);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 20);
  EXPECT_EQ(out[2], 30);
  plain([] { return ChoosePictureRowToSamples(LayoutWin32Bitmap24, true); })(pixel, 1, out);
  EXPECT_EQ(out[0], (2 * 20 + 10 + 30) >> 2);
}

}  // namespace
