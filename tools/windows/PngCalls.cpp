// The Windows build links its own libpng (png/): the table names its calls.
#include "PngCalls.h"

namespace qkzjpeg {

const PngCalls &Png() {
  static const PngCalls calls = {
#define QKZ_PNG_ADDRESS(name) &png_##name,
      QKZ_PNG_CALLS(QKZ_PNG_ADDRESS)
#undef QKZ_PNG_ADDRESS
  };
  return calls;
}

}  // namespace qkzjpeg
