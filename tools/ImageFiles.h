// The image files qkzjpeg reads and writes besides JPEG, chosen by the file
// name's extension: PNG (through libgd), PGM/PPM/PNM (P5 gray, P6 RGB) and PAM
// (P7: GRAYSCALE, RGB, or CMYK for four channels).
#ifndef QKZJPEG_TOOLS_IMAGE_FILES_H
#define QKZJPEG_TOOLS_IMAGE_FILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OutputFile.h"

namespace qkzjpeg {

enum class ImageFormat { PNG, PGM, PPM, PNM, PAM };

// 8-bit samples, rows top to bottom without padding, channels interleaved.
struct Image {
  int64_t width = 0;
  int64_t height = 0;
  int channels = 0;
  std::vector<uint8_t> samples;
};

// The format the extension names (in any letter case), or none.
std::optional<ImageFormat> ImageFormatOf(const std::string &path);
const char *ImageFormatName(ImageFormat format);  // ".png", ".pgm", ...
// Whether a file of the format can carry pixels of that many channels.
bool FormatHolds(ImageFormat format, int channels);
// What the format holds, for messages ("gray or RGB").
const char *FormatChannelsText(ImageFormat format);

// The file's bytes; Failure when the image cannot be encoded.
std::string EncodeImage(const Image &image, ImageFormat format);


}  // namespace qkzjpeg

#endif
