// The loops of the row access that convert between three bytes and a word a
// pixel, built twice: for the baseline instruction set (PictureRows.cpp) and
// with AVX2 (PictureRowsAVX2.cpp), whose byte shuffles let the compiler
// vectorise them. Each build puts them in a namespace of its own,
// PICTURE_ROWS_BUILD.
#ifndef PICTURE_ROWS_BUILD
#error "PICTURE_ROWS_BUILD names the namespace of this build of the row loops"
#endif

#include <cstdint>
#include <cstring>

namespace qkzhost {
namespace impl {
namespace PICTURE_ROWS_BUILD {

// The loops of the opaque word rows and the truecolor libgd rows, which keep
// a pixel alike (0xRRGGBB in the low bytes of a little-endian word). The
// buffers never overlap; a compiler with byte shuffles at hand vectorises
// these loops, the baseline instruction set leaves them scalar.
inline void WordsToRGB(const uint8_t *__restrict row, int32_t width, uint8_t *__restrict rgb) {
  for (int32_t x = 0; x < width; ++x) {
    uint32_t c;
    std::memcpy(&c, row + 4 * static_cast<size_t>(x), 4);
    rgb[3 * x] = static_cast<uint8_t>(c >> 16);
    rgb[3 * x + 1] = static_cast<uint8_t>(c >> 8);
    rgb[3 * x + 2] = static_cast<uint8_t>(c);
  }
}

inline void RGBToWords(const uint8_t *__restrict rgb, int32_t width, uint32_t fourth, uint8_t *__restrict row) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = fourth | static_cast<uint32_t>(rgb[3 * x]) << 16 | static_cast<uint32_t>(rgb[3 * x + 1]) << 8 |
                       rgb[3 * x + 2];
    std::memcpy(row + 4 * static_cast<size_t>(x), &v, 4);
  }
}

}  // namespace PICTURE_ROWS_BUILD
}  // namespace impl
}  // namespace qkzhost
