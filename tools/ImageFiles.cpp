/*
 * Writes 8-bit pixels out as PNG or Netpbm files, one or more rows at a time, and maps file
 * extensions to the formats and the channel counts they hold. ImageWriter::Start checks format,
 * channels and size, then picks the writer, whose constructor already puts the header into the
 * OutputFile. Rows must follow from top to bottom, and finish() must come last: it refuses an
 * image with rows missing and, for PNG, writes the end of the file. The writers keep a reference
 * to the OutputFile, which must outlive them, and leave committing it to the caller.
 */
#include "ImageFiles.h"

#include "PngCalls.h"

#include <cctype>
#include <csetjmp>
#include <cstring>

#include "Options.h"

namespace qkzjpeg {
namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a signed
  // char can hold.
  for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

class NetpbmWriter : public ImageWriter {
 public:
  NetpbmWriter(OutputFile &file, ImageFormat format, int64_t width, int64_t height, int channels)
      : ImageWriter(width, height, channels), file_(file) {
    std::string header;
    if (format == ImageFormat::PAM) {
      const char *tupleType = channels == 4 ? "CMYK" : channels == 3 ? "RGB" : "GRAYSCALE";
      header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
               std::to_string(channels) + "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
    } else {
      // Start has let only 1 or 3 channels through for these formats, so the channel count alone
      // picks the magic number, and a .pnm gets whichever fits. An RGB image of 2 x 1 starts with
      // "P6", "2 1" and "255" on three lines, and the samples follow directly.
      header = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
               std::to_string(height) + "\n255\n";
    }
    file_.write(header);
  }
  void writeRows(const uint8_t *samples, int64_t rows) override {
    // Counting comes first, so surplus rows throw before a byte of them reaches the file.
    count(rows);
    file_.write(samples, rowBytes() * static_cast<size_t>(rows));
  }
  // The format has no trailer, so all that is left is to check that every row came.
  void finish() override { count(0); }

 private:
  OutputFile &file_;
};

// libpng reports its errors by a jump; the writer turns them into Failure at
// the call that met them. Nothing with a destructor lives between the jump
// target and libpng's call.
class PngWriter : public ImageWriter {
 public:
  PngWriter(OutputFile &file, int64_t width, int64_t height, int channels, const std::optional<ImageDensity> &density)
      : ImageWriter(width, height, channels), file_(file) {
    uint32_t xDensity = 0, yDensity = 0;
    bool perMetre = false;
    const bool hasDensity = density && DensityToPng(*density, &xDensity, &yDensity, &perMetre);
    // `this` is handed over twice, here as the error pointer for OnError and below as the I/O
    // pointer for OnWrite, because libpng's callbacks are plain functions.
    png_ = Png().create_write_struct(PNG_LIBPNG_VER_STRING, this, &OnError, &OnWarning);
    info_ = png_ ? Png().create_info_struct(png_) : nullptr;
    // One test covers both failures, since info_ is also null when png_ could not be made;
    // destroying accepts null pointers.
    if (!info_) {
      Png().destroy_write_struct(&png_, &info_);
      throw Failure("libpng could not start a PNG");
    }
    Png().set_write_fn(png_, this, &OnWrite, &OnFlush);
    if (setjmp(PngJumpBuffer(png_))) {
      Png().destroy_write_struct(&png_, &info_);  // no destructor runs for a constructor that throws
      throw Failure(message());
    }
    Png().set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (hasDensity)
      Png().set_pHYs(png_, info_, xDensity, yDensity, perMetre ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    Png().write_info(png_, info_);
    // A failed file write does not stop libpng, so write_info can return normally with the failure
    // kept in writeFailure_. throwIfFailed would not do here: the structs must be released first,
    // as the destructor will not run.
    if (!writeFailure_.empty()) {
      Png().destroy_write_struct(&png_, &info_);
      throw Failure(writeFailure_);
    }
  }
  ~PngWriter() override { Png().destroy_write_struct(&png_, &info_); }

  void writeRows(const uint8_t *samples, int64_t rows) override {
    count(rows);
    for (int64_t r = 0; r < rows; ++r, samples += rowBytes()) writeRow(samples);
  }
  void finish() override {
    count(0);
    // The jump target is set again in each function that calls into libpng, because the one set
    // earlier belongs to a frame that has returned, and jumping there is undefined.
    if (setjmp(PngJumpBuffer(png_))) throw Failure(message());
    Png().write_end(png_, info_);
    throwIfFailed();
  }

 private:
  void writeRow(const uint8_t *samples) {
    pending_ = samples;
    writePending();
  }
  // Apart from writeRow, so that no local lives across the jump.
  void writePending() {
    if (setjmp(PngJumpBuffer(png_))) throw Failure(message());
    Png().write_row(png_, pending_);
    throwIfFailed();
  }
  std::string message() const { return failure_.empty() ? "libpng could not write the PNG" : failure_; }
  void throwIfFailed() {
    if (!writeFailure_.empty()) throw Failure(writeFailure_);
  }

  static void OnError(png_structp png, png_const_charp text) {
    auto *self = static_cast<PngWriter *>(Png().get_error_ptr(png));
    // The text is stored before the jump, for message() to read at the target. The temporary
    // strings are gone by the end of this statement, so the jump skips no destructor.
    self->failure_ = std::string("libpng: ") + (text ? text : "error");
    Png().longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}
  // The file's failure cannot pass through libpng's frames: it is kept and
  // thrown once libpng has returned, and later writes do nothing.
  static void OnWrite(png_structp png, png_bytep data, size_t size) {
    auto *self = static_cast<PngWriter *>(Png().get_io_ptr(png));
    if (!self->writeFailure_.empty()) return;
    try {
      self->file_.write(data, size);
    } catch (const std::exception &e) {
      self->writeFailure_ = e.what();
    }
  }
  static void OnFlush(png_structp) {}

  OutputFile &file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  const uint8_t *pending_ = nullptr;
  std::string failure_, writeFailure_;
};

}  // namespace

// Keeps the number of rows written within the height, and with 0 rows serves as the completeness
// check for finish(). With 8 of 10 rows written, count(3) throws because 3 is more than the 2
// left, count(2) brings the total to 10, and count(0) then passes. A count(0) at 8 rows throws, so
// writeRows must not be given 0 rows before the image is full.
void ImageWriter::count(int64_t rows) {
  if (rows < 0 || rows > height_ - written_)
    throw Failure("more rows than the image's " + std::to_string(height_));
  written_ += rows;
  if (rows == 0 && written_ != height_)
    throw Failure("the decoded pixels do not fill a " + std::to_string(width_) + " x " + std::to_string(height_) +
                  " image");
}

std::unique_ptr<ImageWriter> ImageWriter::Start(OutputFile &file, ImageFormat format, int64_t width, int64_t height,
                                                int channels, const std::optional<ImageDensity> &density) {
  if (!FormatHolds(format, channels))
    throw Failure(std::string("a ") + ImageFormatName(format) + " file holds " + FormatChannelsText(format) +
                  " pixels, not " + std::to_string(channels) + " channels");
  if (width < 1 || height < 1) throw Failure("no image of " + std::to_string(width) + " x " + std::to_string(height));
  if (format == ImageFormat::PNG) {
    // 2147483647 is the largest width or height PNG allows; staying within it also keeps the casts
    // to png_uint_32 exact.
    if (width > INT32_MAX || height > INT32_MAX)
      throw Failure("no PNG of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    return std::unique_ptr<ImageWriter>(new PngWriter(file, width, height, channels, density));
  }
  return std::unique_ptr<ImageWriter>(new NetpbmWriter(file, format, width, height, channels));
}

void WritePictureImage(qkzhost::Host &host, REALobject picture, OutputFile &file, ImageFormat format,
                       const std::optional<ImageDensity> &density) {
  const int32_t width = host.pictureWidth(picture), height = host.pictureHeight(picture);
  // The picture is read as RGB whatever it shows, so a gray-only format such as PGM is refused by
  // Start.
  const auto writer = ImageWriter::Start(file, format, width, height, 3, density);
  std::vector<uint8_t> row(writer->rowBytes());
  for (int32_t y = 0; y < height; ++y) {
    host.readRowRGB(picture, y, row.data());
    writer->writeRows(row.data(), 1);
  }
  writer->finish();
}

std::optional<ImageFormat> ImageFormatOf(const std::string &path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "a.png/b" has no extension, while
  // "a/b.PNG" gives ".png" once lowered.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  const std::string extension = Lower(path.substr(dot));
  if (extension == ".png") return ImageFormat::PNG;
  if (extension == ".pgm") return ImageFormat::PGM;
  if (extension == ".ppm") return ImageFormat::PPM;
  if (extension == ".pnm") return ImageFormat::PNM;
  if (extension == ".pam") return ImageFormat::PAM;
  return std::nullopt;
}

const char *ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::PNG: return ".png";
    case ImageFormat::PGM: return ".pgm";
    case ImageFormat::PPM: return ".ppm";
    case ImageFormat::PNM: return ".pnm";
    case ImageFormat::PAM: return ".pam";
  }
  return "?";
}

bool FormatHolds(ImageFormat format, int channels) {
  switch (format) {
    case ImageFormat::PGM: return channels == 1;
    case ImageFormat::PPM: return channels == 3;
    // These labels share the next return. CMYK fits PAM alone, which is why the PNG writer needs
    // to tell only gray from RGB.
    case ImageFormat::PNG:
    case ImageFormat::PNM: return channels == 1 || channels == 3;
    case ImageFormat::PAM: return channels == 1 || channels == 3 || channels == 4;
  }
  return false;
}

const char *FormatChannelsText(ImageFormat format) {
  switch (format) {
    case ImageFormat::PGM: return "gray";
    case ImageFormat::PPM: return "RGB";
    case ImageFormat::PNG:
    case ImageFormat::PNM: return "gray or RGB";
    case ImageFormat::PAM: return "gray, RGB or CMYK";
  }
  return "?";
}

}  // namespace qkzjpeg
