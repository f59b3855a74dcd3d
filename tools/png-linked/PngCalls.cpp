// libpng linked into the tool (the Windows build's own, from png/, and the
// static one of a build for another processor): the table names its calls.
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
