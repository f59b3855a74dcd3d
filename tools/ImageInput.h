// Reading the image files qkzjpeg encodes: PNG (through libgd), PGM/PPM/PNM
// (P5 gray, P6 RGB) and PAM (P7 with TUPLTYPE GRAYSCALE, RGB or CMYK), chosen
// by the file's own signature rather than its name.
#ifndef QKZJPEG_TOOLS_IMAGE_INPUT_H
#define QKZJPEG_TOOLS_IMAGE_INPUT_H

#include <string>

#include "ImageFiles.h"

namespace qkzjpeg {

// The image in the file's bytes: 1, 3 or 4 channels of 8-bit samples. Failure
// (with `name` in the message) for anything else, and for files that end early
// or say more than they hold.
Image DecodeImage(const std::string &bytes, const std::string &name);
Image ReadImageFile(const std::string &path);

}  // namespace qkzjpeg

#endif
