// The row routines' loops, built twice: for the baseline instruction set
// (RowRoutines.cpp) and with AVX2 (RowRoutinesAVX2.cpp), whose byte shuffles
// let the compiler vectorise the three-byte pixels too. Each build puts them
// in a namespace of its own, ROW_ROUTINES_BUILD.
#ifndef ROW_ROUTINES_BUILD
#error "ROW_ROUTINES_BUILD names the namespace of this build of the row routines"
#endif

#include <string.h>

#include "picture/PictureEditor.h"
#include "picture/RowRoutines.h"

namespace ROW_ROUTINES_BUILD {

namespace {

// How a layout keeps a pixel: a 32-bit 0xAARRGGBB word (with the alpha its
// writers store) or three bytes, blue first.
enum class Pixel { Word, Bytes3 };

template <int Components>
inline void SampleRGB(const uint8_t *in, uint32_t *red, uint32_t *green, uint32_t *blue) {
  if (Components == 4) {
    // Inverted CMYK shown as RGB, the black sample weighing 80 %.
    const uint32_t q = (in[3] * 80u) / 100u;
    *red = (in[0] * q) / 255u;
    *green = (in[1] * q) / 255u;
    *blue = (in[2] * q) / 255u;
  } else if (Components == 3) {
    *red = in[0];
    *green = in[1];
    *blue = in[2];
  } else {
    *red = *green = *blue = in[0];
  }
}

template <int Components, Pixel Kind, uint32_t Alpha>
void ToPicture(const uint8_t *__restrict in, int64_t width, uint8_t *__restrict out) {
  for (int64_t x = 0; x < width; x++, in += Components) {
    uint32_t red, green, blue;
    SampleRGB<Components>(in, &red, &green, &blue);
    if (Kind == Pixel::Bytes3) {
      out[3 * x] = static_cast<uint8_t>(blue);
      out[3 * x + 1] = static_cast<uint8_t>(green);
      out[3 * x + 2] = static_cast<uint8_t>(red);
    } else {
      const uint32_t value = Alpha | red << 16 | green << 8 | blue;
      memcpy(out + 4 * x, &value, 4);
    }
  }
}

template <Pixel Kind, bool Gray>
void FromPicture(const uint8_t *__restrict row, int64_t width, uint8_t *__restrict out) {
  for (int64_t x = 0; x < width; x++) {
    uint32_t red, green, blue;
    if (Kind == Pixel::Bytes3) {
      blue = row[3 * x];
      green = row[3 * x + 1];
      red = row[3 * x + 2];
    } else {
      uint32_t p;
      memcpy(&p, row + 4 * x, 4);
      red = (p >> 16) & 0xFF;
      green = (p >> 8) & 0xFF;
      blue = p & 0xFF;
    }
    if (Gray) {
      out[x] = static_cast<uint8_t>((2 * green + red + blue) >> 2);
    } else {
      out[3 * x] = static_cast<uint8_t>(red);
      out[3 * x + 1] = static_cast<uint8_t>(green);
      out[3 * x + 2] = static_cast<uint8_t>(blue);
    }
  }
}

template <Pixel Kind, uint32_t Alpha>
SamplesToPictureRow ForComponents(int components) {
  switch (components) {
    case 1: return ToPicture<1, Kind, Alpha>;
    case 3: return ToPicture<3, Kind, Alpha>;
    case 4: return ToPicture<4, Kind, Alpha>;
    default: return nullptr;
  }
}

}  // namespace

SamplesToPictureRow ChooseToPicture(uint32_t layout, int components) {
  switch (layout) {
    case LayoutWin32Bitmap32:
    case LayoutGDIPlusBitmap:
    case LayoutDrawableD2D:
      return ForComponents<Pixel::Word, 0xFF000000u>(components);
    case LayoutGDImage:  // libgd's alpha 0 is opaque
      return ForComponents<Pixel::Word, 0>(components);
    case LayoutWin32Bitmap24:
      return ForComponents<Pixel::Bytes3, 0>(components);
    default:
      return nullptr;
  }
}

PictureRowToSamples ChooseFromPicture(uint32_t layout, bool gray) {
  switch (layout) {
    case LayoutWin32Bitmap32:
    case LayoutGDIPlusBitmap:
    case LayoutDrawableD2D:
    case LayoutGDImage:
      return gray ? FromPicture<Pixel::Word, true> : FromPicture<Pixel::Word, false>;
    case LayoutWin32Bitmap24:
      return gray ? FromPicture<Pixel::Bytes3, true> : FromPicture<Pixel::Bytes3, false>;
    default:
      return nullptr;
  }
}

}  // namespace ROW_ROUTINES_BUILD
