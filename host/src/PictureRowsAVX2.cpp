// The row loops built with AVX2 (host/CMakeLists.txt), called by
// PictureRows.cpp only where the processor has it.
#define PICTURE_ROWS_BUILD avx2
#include "PictureRowLoops.h"

namespace qkzhost {
namespace impl {
namespace avx2 {

void WordsToRGBRow(const uint8_t *row, int32_t width, uint8_t *rgb) { WordsToRGB(row, width, rgb); }
void RGBToWordsRow(const uint8_t *rgb, int32_t width, uint32_t fourth, uint8_t *row) {
  RGBToWords(rgb, width, fourth, row);
}

}  // namespace avx2
}  // namespace impl
}  // namespace qkzhost
