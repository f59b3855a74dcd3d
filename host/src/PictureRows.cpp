// Row-wise pixel access. Opaque pictures kept as 32-bit words (D2D, GDI+ and
// 32-bit Win32 bitmaps) and truecolor libgd images are read and written in
// place, a row at a time; every other representation, and every picture with
// an alpha channel, goes through GetPixel and SetPixel, so that their
// conversions stay in one place.
#include "PictureRows.h"

#include <gd.h>

#include <cstring>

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

void ReadRowRGB(const PixelStore &s, int32_t y, uint8_t *rgb) {
  if (const uint8_t *row = WordRow(s, y)) {
    for (int32_t x = 0; x < s.width; ++x, row += 4, rgb += 3) {
      rgb[0] = row[2];
      rgb[1] = row[1];
      rgb[2] = row[0];
    }
    return;
  }
  if (const int *row = GdRow(s, y)) {
    for (int32_t x = 0; x < s.width; ++x, rgb += 3) {
      const uint32_t c = static_cast<uint32_t>(row[x]);
      rgb[0] = static_cast<uint8_t>(c >> 16);
      rgb[1] = static_cast<uint8_t>(c >> 8);
      rgb[2] = static_cast<uint8_t>(c);
    }
    return;
  }
  for (int32_t x = 0; x < s.width; ++x, rgb += 3) {
    const uint32_t c = GetPixel(s, x, y);
    rgb[0] = static_cast<uint8_t>(c >> 16);
    rgb[1] = static_cast<uint8_t>(c >> 8);
    rgb[2] = static_cast<uint8_t>(c);
  }
}

void WriteRowRGB(PixelStore &s, int32_t y, const uint8_t *rgb) {
  if (uint8_t *row = WordRow(s, y)) {
    // A whole word a pixel, which the compiler turns into wide stores.
    for (int32_t x = 0; x < s.width; ++x, row += 4, rgb += 3) {
      const uint32_t v = kOpaque | static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
      std::memcpy(row, &v, 4);
    }
    return;
  }
  if (int *row = GdRow(s, y)) {
    for (int32_t x = 0; x < s.width; ++x, rgb += 3)
      row[x] = static_cast<int>(static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2]);
    return;
  }
  for (int32_t x = 0; x < s.width; ++x, rgb += 3)
    SetPixel(s, x, y, kOpaque | static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2]);
}

}  // namespace impl
}  // namespace qkzhost
