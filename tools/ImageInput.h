// Reading the image files qkzjpeg encodes: PNG, PGM/PPM/PNM (P5 gray, P6 RGB)
// and PAM (P7 with TUPLTYPE GRAYSCALE, RGB or CMYK), chosen by the file's own
// signature rather than its name. The header is read when the file is
// opened; the pixels are read as they are asked for, straight into the
// caller's memory, so that the image is never held twice.
#ifndef QKZJPEG_TOOLS_IMAGE_INPUT_H
#define QKZJPEG_TOOLS_IMAGE_INPUT_H

#include <cstdint>
#include <memory>
#include <string>

namespace qkzjpeg {

class ImageReader {
 public:
  // The file at `path` ("-" for standard input) with its header read: 1, 3 or
  // 4 channels of 8-bit samples. Failure (with the name in the message) for
  // anything else, and for a size beyond what a JPEG can hold.
  static std::unique_ptr<ImageReader> Open(const std::string &path);
  virtual ~ImageReader() = default;

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int channels() const { return channels_; }
  size_t rowBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(channels_); }

  // The next `rows` rows, one after the other into `samples`; Failure for a
  // file that ends early or cannot be read, and past the last row.
  virtual void readRows(uint8_t *samples, int64_t rows) = 0;

 protected:
  ImageReader() = default;
  int64_t width_ = 0, height_ = 0;
  int channels_ = 0;
};

}  // namespace qkzjpeg

#endif
