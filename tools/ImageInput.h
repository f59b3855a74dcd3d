// Reading the image files qkzjpeg encodes: PNG, PGM/PPM/PNM (P5 gray, P6 RGB)
// and PAM (P7 with TUPLTYPE GRAYSCALE, RGB or CMYK), chosen by the file's own
// signature rather than its name. The header is read when the file is
// opened; the pixels are read as they are asked for, straight into the
// caller's memory, so that the image is never held twice.
#ifndef QKZJPEG_TOOLS_IMAGE_INPUT_H
#define QKZJPEG_TOOLS_IMAGE_INPUT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qkzjpeg {

// The density an image file states: dots per inch, dots per centimetre, or
// only the pixels' aspect ratio (unit 0), as a JFIF header keeps it.
struct ImageDensity {
  int64_t x = 0, y = 0;
  int unit = 0;  // 0 aspect ratio, 1 dots per inch, 2 dots per centimetre
};

// A PNG's pHYs (pixels per metre, or an aspect ratio) as the nearest JFIF
// density: dots per inch when that reads back as the same pixels per metre
// (3780 is 96 dpi, 11811 is 300 dpi), dots per centimetre otherwise. Values
// are brought into the 16 bits a JFIF density has, keeping their ratio.
ImageDensity DensityFromPng(uint32_t x, uint32_t y, bool perMetre);
// The pHYs of a JFIF density: pixels per metre, or the aspect ratio; none
// (false) for a density of 0.
bool DensityToPng(const ImageDensity &density, uint32_t *x, uint32_t *y, bool *perMetre);

class ImageReader {
 public:
  // The file at `path` ("-" for standard input) with its header read: 1, 3 or
  // 4 channels of 8-bit samples (gray stays gray; an alpha channel is left
  // out of the rows, see hasAlpha). Failure (with the name in the message) for
  // anything else, and for a size beyond what a JPEG can hold.
  static std::unique_ptr<ImageReader> Open(const std::string &path);
  virtual ~ImageReader() = default;

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int channels() const { return channels_; }
  size_t rowBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(channels_); }

  // What the file says of its pixels' size (a PNG's pHYs); PNM has none.
  const std::optional<ImageDensity> &density() const { return density_; }
  // Whether the file has an alpha channel (or a transparent colour): the
  // rows come without it, since a JPEG cannot hold one.
  bool hasAlpha() const { return hasAlpha_; }
  // The file's bits per sample when they were more than the 8 the rows
  // carry (16 for a 16-bit PNG or a PNM of maxval above 255), else 8.
  int sourceBits() const { return sourceBits_; }

  // The next `rows` rows, one after the other into `samples`; Failure for a
  // file that ends early or cannot be read, and past the last row.
  virtual void readRows(uint8_t *samples, int64_t rows) = 0;

 protected:
  ImageReader() = default;
  int64_t width_ = 0, height_ = 0;
  int channels_ = 0;
  std::optional<ImageDensity> density_;
  bool hasAlpha_ = false;
  int sourceBits_ = 8;
};

}  // namespace qkzjpeg

#endif
