// The image files qkzjpeg reads and writes besides JPEG, chosen by the file
// name's extension: PNG, PGM/PPM/PNM (P5 gray, P6 RGB) and PAM (P7:
// GRAYSCALE, RGB, or CMYK for four channels).
#ifndef QKZJPEG_TOOLS_IMAGE_FILES_H
#define QKZJPEG_TOOLS_IMAGE_FILES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImageInput.h"
#include "OutputFile.h"
#include "qkzhost/Host.h"

namespace qkzjpeg {

enum class ImageFormat { PNG, PGM, PPM, PNM, PAM };

// The format the extension names (in any letter case), or none.
std::optional<ImageFormat> ImageFormatOf(const std::string &path);
const char *ImageFormatName(ImageFormat format);  // ".png", ".pgm", ...
// Whether a file of the format can carry pixels of that many channels.
bool FormatHolds(ImageFormat format, int channels);
// What the format holds, for messages ("gray or RGB").
const char *FormatChannelsText(ImageFormat format);

// Writes an image into an OutputFile row by row, as the rows come: the
// header when made, each row as it is handed over, so that no more than a
// row is held whatever the image's size. Rows are 8-bit samples, channels
// interleaved, without padding. A PNG is gray or RGB as the rows are, and
// carries the density (pHYs) when one is given; PNM has no place for one.
class ImageWriter {
 public:
  // Failure when the format cannot hold the channels or the size.
  static std::unique_ptr<ImageWriter> Start(OutputFile &file, ImageFormat format, int64_t width, int64_t height,
                                            int channels, const std::optional<ImageDensity> &density = std::nullopt);
  virtual ~ImageWriter() = default;
  // `rows` whole rows, one after the other in `samples`.
  virtual void writeRows(const uint8_t *samples, int64_t rows) = 0;
  // Failure unless every row was written.
  virtual void finish() = 0;

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int channels() const { return channels_; }
  size_t rowBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(channels_); }

 protected:
  ImageWriter(int64_t width, int64_t height, int channels) : width_(width), height_(height), channels_(channels) {}
  // Counts the rows against the height; Failure past it.
  void count(int64_t rows);
  int64_t written_ = 0;

 private:
  int64_t width_, height_;
  int channels_;
};

// A host picture's pixels as an RGB image file, read a row at a time.
void WritePictureImage(qkzhost::Host &host, REALobject picture, OutputFile &file, ImageFormat format,
                       const std::optional<ImageDensity> &density = std::nullopt);

}  // namespace qkzjpeg

#endif
