// Row-wise pixel access. Opaque pictures kept as 32-bit words (D2D, GDI+ and
// 32-bit Win32 bitmaps) and truecolor libgd images are read and written in
// place, a row at a time; every other representation, and every picture with
// an alpha channel, goes through GetPixel and SetPixel, so that their
// conversions stay in one place.
#include "PictureRows.h"

#include <gd.h>

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
// The C library's header is written for C: clang takes its _Bool in C only.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#define QKZ_C_LIBRARY_KNOWS_CPU 1
#endif
#if QKZ_C_LIBRARY_KNOWS_CPU
#include <sys/platform/x86.h>
#else
#include <cpuid.h>
#endif
#endif
#include <cstring>

#define PICTURE_ROWS_BUILD baseline
#include "PictureRowLoops.h"
#undef PICTURE_ROWS_BUILD

namespace qkzhost {
namespace impl {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// The row of an opaque picture whose pixels are 32-bit words in canonical
// order (blue, green, red, then a fourth byte that is not read); null for
// every other picture.
uint8_t *WordRow(const PixelStore &s, int32_t y) {
  if (s.format.alpha || !s.bits) return nullptr;
  const bool words = s.format.backend == PictureBackend::D2D || s.format.backend == PictureBackend::GdiPlus ||
                     (s.format.backend == PictureBackend::Win32 && s.format.win32BitsPerPixel == 32);
  return words ? s.bits + static_cast<int64_t>(y) * s.rowBytes : nullptr;
}

// The row of an opaque truecolor libgd image, or null.
int *GdRow(const PixelStore &s, int32_t y) {
  if (s.format.alpha || s.format.backend != PictureBackend::LibGD || !s.gd || !s.gd->trueColor) return nullptr;
  return s.gd->tpixels[y];
}

}  // namespace

void ReadRow(const PixelStore &s, int32_t y, uint32_t *argb) {
  if (const uint8_t *row = WordRow(s, y)) {
    std::memcpy(argb, row, static_cast<size_t>(s.width) * 4);
    for (int32_t x = 0; x < s.width; ++x) argb[x] |= kOpaque;
    return;
  }
  if (const int *row = GdRow(s, y)) {
    for (int32_t x = 0; x < s.width; ++x) argb[x] = (static_cast<uint32_t>(row[x]) & 0xFFFFFFu) | kOpaque;
    return;
  }
  for (int32_t x = 0; x < s.width; ++x) argb[x] = GetPixel(s, x, y);
}

void WriteRow(PixelStore &s, int32_t y, const uint32_t *argb) {
  if (uint8_t *row = WordRow(s, y)) {
    for (int32_t x = 0; x < s.width; ++x) {
      const uint32_t v = argb[x] | kOpaque;
      std::memcpy(row + 4 * static_cast<size_t>(x), &v, 4);
    }
    return;
  }
  if (int *row = GdRow(s, y)) {
    // libgd's alpha 0 is opaque.
    for (int32_t x = 0; x < s.width; ++x) row[x] = static_cast<int>(argb[x] & 0xFFFFFFu);
    return;
  }
  for (int32_t x = 0; x < s.width; ++x) SetPixel(s, x, y, argb[x]);
}

namespace avx2 {  // PictureRowsAVX2.cpp
void WordsToRGBRow(const uint8_t *row, int32_t width, uint8_t *rgb);
void RGBToWordsRow(const uint8_t *rgb, int32_t width, uint32_t fourth, uint8_t *row);
}  // namespace avx2

namespace {

// The AVX2 build where the processor has it and the system saves its
// registers. The compiler's own feature check would survey the whole
// processor when each program starts, and each question to the processor can
// cost tens of microseconds under a hypervisor: the C library has asked
// already where it can tell, else the processor is asked the first time rows
// are converted.
bool HasAVX2() {
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#if QKZ_C_LIBRARY_KNOWS_CPU
  static const bool has = CPU_FEATURE_ACTIVE(AVX2) != 0;
  return has;
#else
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;  // the SSE and AVX register state
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
  }();
  return has;
#endif
#else
  return false;
#endif
}

void WordsToRGB(const uint8_t *row, int32_t width, uint8_t *rgb) {
  if (HasAVX2()) return avx2::WordsToRGBRow(row, width, rgb);
  baseline::WordsToRGB(row, width, rgb);
}

void RGBToWords(const uint8_t *rgb, int32_t width, uint32_t fourth, uint8_t *row) {
  if (HasAVX2()) return avx2::RGBToWordsRow(rgb, width, fourth, row);
  baseline::RGBToWords(rgb, width, fourth, row);
}

}  // namespace

void ReadRowRGB(const PixelStore &s, int32_t y, uint8_t *rgb) {
  if (const uint8_t *row = WordRow(s, y)) return WordsToRGB(row, s.width, rgb);
  if (const int *row = GdRow(s, y)) return WordsToRGB(reinterpret_cast<const uint8_t *>(row), s.width, rgb);
  for (int32_t x = 0; x < s.width; ++x, rgb += 3) {
    const uint32_t c = GetPixel(s, x, y);
    rgb[0] = static_cast<uint8_t>(c >> 16);
    rgb[1] = static_cast<uint8_t>(c >> 8);
    rgb[2] = static_cast<uint8_t>(c);
  }
}

bool WriteRowRGBCoversRow(const PictureFormat &f) {
  if (f.alpha) return false;
  switch (f.backend) {
    case PictureBackend::D2D:
    case PictureBackend::GdiPlus: return true;
    case PictureBackend::Win32: return f.win32BitsPerPixel == 32;
    case PictureBackend::LibGD: return !f.gdPalette;
  }
  return false;
}

void WriteRowRGB(PixelStore &s, int32_t y, const uint8_t *rgb) {
  if (uint8_t *row = WordRow(s, y)) return RGBToWords(rgb, s.width, kOpaque, row);
  // libgd's alpha 0 is opaque.
  if (int *row = GdRow(s, y)) return RGBToWords(rgb, s.width, 0, reinterpret_cast<uint8_t *>(row));
  for (int32_t x = 0; x < s.width; ++x, rgb += 3)
    SetPixel(s, x, y, kOpaque | static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2]);
}

}  // namespace impl
}  // namespace qkzhost
