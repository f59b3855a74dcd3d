#include "ImageInput.h"

#include "PngCalls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "Options.h"
#include "OutputFile.h"
#include "System.h"

namespace qkzjpeg {
namespace {

// Pixels beyond what a JPEG can hold are refused before any memory is asked for.
const int64_t kMaxSide = 65500;

// A file read from its start through a buffer; large reads go straight into
// the caller's memory.
class InputStream {
 public:
  explicit InputStream(const std::string &path) : name_(path) {
    if (IsStandardStream(path)) {
      fd_ = sys::kStandardInput;
      name_ = "standard input";
    } else {
      fd_ = sys::OpenForReading(path);
      if (fd_ < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
      owned_ = true;
    }
    size_ = sys::RemainingInRegularFile(fd_);
  }
  ~InputStream() {
    if (owned_) sys::Close(fd_);
  }
  InputStream(const InputStream &) = delete;
  InputStream &operator=(const InputStream &) = delete;

  const std::string &name() const { return name_; }
  // Bytes the file still holds past what was consumed; -1 when unknown (a pipe).
  int64_t remaining() const { return size_ < 0 ? -1 : size_ - consumed_; }

  // Up to n bytes from where reading stands, without consuming them.
  size_t peek(uint8_t *out, size_t n) {
    fill(n);
    const size_t k = std::min(n, end_ - at_);
    std::memcpy(out, buffer_.data() + at_, k);
    return k;
  }
  // The next byte, or -1 at the end.
  int get() {
    if (at_ == end_ && !fill(1)) return -1;
    ++consumed_;
    return buffer_[at_++];
  }
  // Up to n bytes; fewer only at the end of the file.
  size_t read(uint8_t *out, size_t n) {
    size_t done = std::min(n, end_ - at_);
    std::memcpy(out, buffer_.data() + at_, done);
    at_ += done;
    while (done < n) {
      const int64_t got = sys::Read(fd_, out + done, n - done);
      if (got < 0) throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    consumed_ += static_cast<int64_t>(done);
    return done;
  }

 private:
  // At least n bytes buffered, unless the file ends first; false at its end.
  bool fill(size_t n) {
    if (end_ - at_ >= n) return true;
    if (buffer_.empty()) buffer_.resize(65536);
    std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < n) {
      const int64_t got = sys::Read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0) throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
      if (got == 0) break;
      end_ += static_cast<size_t>(got);
    }
    return end_ > at_;
  }

  std::string name_;
  int fd_ = -1;
  bool owned_ = false;
  int64_t size_ = -1;
  int64_t consumed_ = 0;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
};

void CheckSize(int64_t width, int64_t height, const std::string &name) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    throw Failure(name + ": unsupported image size " + std::to_string(width) + " x " + std::to_string(height));
}

// Binary Netpbm samples of any maxval up to 65535 (two bytes each, most
// significant first, above 255), scaled to 8 bits.
class NetpbmReader : public ImageReader {
 public:
  NetpbmReader(std::unique_ptr<InputStream> in, const std::string &name) : in_(std::move(in)), name_(name) {
    uint8_t magic[2];
    in_->read(magic, 2);
    if (magic[1] == '7') readPamHeader();
    else readPnmHeader(magic[1] == '5' ? 1 : 3);
    // The single whitespace byte that ends the header.
    in_->get();
    CheckSize(width_, height_, name_);
    if (maxval_ < 1 || maxval_ > 65535) throw Failure(name_ + ": invalid maxval " + std::to_string(maxval_));
    sampleBytes_ = maxval_ > 255 ? 2 : 1;
    if (maxval_ > 255) sourceBits_ = 16;
    // A file whose size is known is judged before anything is encoded.
    const uint64_t needed = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) *
                            static_cast<uint64_t>(fileChannels_) * sampleBytes_;
    if (in_->remaining() >= 0 && static_cast<uint64_t>(in_->remaining()) < needed) throw EndsEarly();
  }

  void readRows(uint8_t *samples, int64_t rows) override {
    if (rows < 0 || rows > height_ - rowsRead_) throw Failure(name_ + ": more rows asked for than the image has");
    rowsRead_ += rows;
    const size_t count = rowBytes() * static_cast<size_t>(rows);
    if (sampleBytes_ == 1 && maxval_ == 255 && fileChannels_ == channels_) {
      if (in_->read(samples, count) != count) throw EndsEarly();
      return;
    }
    // Converted a row at a time, through a buffer of one row; the alpha
    // sample that ends each pixel of a *_ALPHA tuple type is left out.
    const size_t fileRow = static_cast<size_t>(width_) * static_cast<size_t>(fileChannels_);
    raw_.resize(fileRow * sampleBytes_);
    for (int64_t r = 0; r < rows; ++r, samples += rowBytes()) {
      if (in_->read(raw_.data(), raw_.size()) != raw_.size()) throw EndsEarly();
      for (size_t i = 0; i < rowBytes(); ++i) {
        const size_t at = i / static_cast<size_t>(channels_) * static_cast<size_t>(fileChannels_) +
                          i % static_cast<size_t>(channels_);
        const uint32_t v = sampleBytes_ == 2 ? static_cast<uint32_t>(raw_[2 * at]) << 8 | raw_[2 * at + 1] : raw_[at];
        const uint32_t max = static_cast<uint32_t>(maxval_);
        const uint32_t clipped = v > max ? max : v;
        samples[i] = maxval_ == 255 ? static_cast<uint8_t>(clipped) : static_cast<uint8_t>((clipped * 255 + max / 2) / max);
      }
    }
  }

 private:
  Failure EndsEarly() const { return Failure(name_ + ": file ends inside the pixels"); }

  // Whitespace-separated tokens, comments from '#' to the end of the line.
  std::string token() {
    int ch = in_->get();
    while (ch >= 0) {
      if (ch == '#') {
        while (ch >= 0 && ch != '\n') ch = in_->get();
      } else if (isspace(ch)) {
        ch = in_->get();
      } else {
        break;
      }
    }
    std::string t;
    while (ch >= 0 && !isspace(ch) && ch != '#') {
      t += static_cast<char>(ch);
      uint8_t next;
      if (in_->peek(&next, 1) == 0 || isspace(next) || next == '#') break;
      ch = in_->get();
    }
    return t;
  }
  // A decimal number of at most nine digits, or -1.
  int64_t number() {
    const std::string t = token();
    if (t.empty() || t.size() > 9) return -1;
    for (char ch : t)
      if (ch < '0' || ch > '9') return -1;
    return std::stoll(t);
  }

  void readPnmHeader(int channels) {
    channels_ = fileChannels_ = channels;
    width_ = number();
    height_ = number();
    maxval_ = number();
  }

  void readPamHeader() {
    int64_t depth = -1;
    std::string type;
    while (true) {
      const std::string key = token();
      if (key.empty()) throw Failure(name_ + ": PAM header without ENDHDR");
      if (key == "ENDHDR") break;
      if (key == "WIDTH")
        width_ = number();
      else if (key == "HEIGHT")
        height_ = number();
      else if (key == "DEPTH")
        depth = number();
      else if (key == "MAXVAL")
        maxval_ = number();
      else if (key == "TUPLTYPE")
        type = token();
      else
        throw Failure(name_ + ": unknown PAM header field " + key);
    }
    if (type == "GRAYSCALE") channels_ = 1;
    if (type == "RGB") channels_ = 3;
    if (type == "CMYK") channels_ = 4;
    if (type == "GRAYSCALE_ALPHA") channels_ = 1, hasAlpha_ = true;
    if (type == "RGB_ALPHA") channels_ = 3, hasAlpha_ = true;
    fileChannels_ = channels_ + (hasAlpha_ ? 1 : 0);
    if (channels_ == 0 || depth != fileChannels_)
      throw Failure(name_ + ": PAM of TUPLTYPE " + (type.empty() ? "(none)" : type) + " and DEPTH " +
                    std::to_string(depth) + " (GRAYSCALE, RGB, CMYK, GRAYSCALE_ALPHA or RGB_ALPHA are supported)");
  }

  std::unique_ptr<InputStream> in_;
  std::string name_;
  int64_t maxval_ = -1;
  int fileChannels_ = 0;  // channels_, and one more for alpha
  uint64_t sampleBytes_ = 1;
  int64_t rowsRead_ = 0;
  std::vector<uint8_t> raw_;
};

// A PNG of any colour type and depth: gray as gray, palettes as RGB, 16-bit
// samples scaled to 8 bits, alpha (or a transparent colour) left out, since a
// JPEG has none; the command decides whether that may be done (hasAlpha).
// libpng reports errors by a jump back into the call that met them, where
// they become Failure; nothing with a destructor lives across the jump.
class PngReader : public ImageReader {
 public:
  PngReader(std::unique_ptr<InputStream> in, const std::string &name) : in_(std::move(in)), name_(name) {
    png_ = Png().create_read_struct(PNG_LIBPNG_VER_STRING, this, &OnError, &OnWarning);
    info_ = png_ ? Png().create_info_struct(png_) : nullptr;
    if (!info_) {
      Png().destroy_read_struct(&png_, &info_, nullptr);
      throw Failure(name_ + ": not a readable PNG file");
    }
    Png().set_read_fn(png_, this, &OnRead);
    // Sizes are judged below, with the message of every format.
    Png().set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    if (setjmp(PngJumpBuffer(png_))) {
      Png().destroy_read_struct(&png_, &info_, nullptr);
      throw Failure(failure());
    }
    Png().read_info(png_, info_);
    width_ = Png().get_image_width(png_, info_);
    height_ = Png().get_image_height(png_, info_);
    const int colorType = Png().get_color_type(png_, info_);
    channels_ = colorType & PNG_COLOR_MASK_COLOR ? 3 : 1;
    hasAlpha_ = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || Png().get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    if (Png().get_bit_depth(png_, info_) > 8) sourceBits_ = 16;
    png_uint_32 xDensity = 0, yDensity = 0;
    int unit = 0;
    if (Png().get_pHYs(png_, info_, &xDensity, &yDensity, &unit) && xDensity > 0 && yDensity > 0)
      density_ = DensityFromPng(xDensity, yDensity, unit == PNG_RESOLUTION_METER);
    Png().set_expand(png_);
    Png().set_scale_16(png_);
    Png().set_strip_alpha(png_);
    passes_ = Png().set_interlace_handling(png_);
    Png().read_update_info(png_, info_);
    const size_t libraryRow = Png().get_rowbytes(png_, info_);
    if (width_ < 1 || height_ < 1 || width_ > kMaxSide || height_ > kMaxSide) {
      Png().destroy_read_struct(&png_, &info_, nullptr);
      CheckSize(width_, height_, name_);
    }
    if (libraryRow != rowBytes()) {
      Png().destroy_read_struct(&png_, &info_, nullptr);
      throw Failure(name_ + ": not a readable PNG file");
    }
  }
  ~PngReader() override { Png().destroy_read_struct(&png_, &info_, nullptr); }

  void readRows(uint8_t *samples, int64_t rows) override {
    if (rows < 0 || rows > height_ - rowsRead_) throw Failure(name_ + ": more rows asked for than the image has");
    if (passes_ > 1 && whole_.empty()) readInterlaced();
    for (int64_t r = 0; r < rows; ++r, samples += rowBytes(), ++rowsRead_) {
      if (!whole_.empty()) {
        std::memcpy(samples, whole_.data() + static_cast<size_t>(rowsRead_) * rowBytes(), rowBytes());
        continue;
      }
      pending_ = samples;
      readPending();
    }
  }

 private:
  // An interlaced image comes in passes over the whole picture: it is read
  // whole, once.
  void readInterlaced() {
    whole_.resize(rowBytes() * static_cast<size_t>(height_));
    rowPointers_.resize(static_cast<size_t>(height_));
    for (int64_t y = 0; y < height_; ++y) rowPointers_[y] = whole_.data() + static_cast<size_t>(y) * rowBytes();
    if (setjmp(PngJumpBuffer(png_))) throw Failure(failure());
    Png().read_image(png_, rowPointers_.data());
    throwIfFailed();
  }
  // Apart from readRows, so that no local lives across the jump.
  void readPending() {
    if (setjmp(PngJumpBuffer(png_))) throw Failure(failure());
    Png().read_row(png_, pending_, nullptr);
    throwIfFailed();
  }
  void throwIfFailed() {
    if (!readFailure_.empty()) throw Failure(readFailure_);
  }
  // What stopped libpng: the file's own read error, else the file's content.
  std::string failure() const { return readFailure_.empty() ? name_ + ": not a readable PNG file" : readFailure_; }

  static void OnError(png_structp png, png_const_charp) { Png().longjmp(png, 1); }
  static void OnWarning(png_structp, png_const_charp) {}
  static void OnRead(png_structp png, png_bytep data, size_t size) {
    auto *self = static_cast<PngReader *>(Png().get_io_ptr(png));
    size_t got = 0;
    try {
      got = self->in_->read(data, size);
    } catch (const std::exception &e) {
      self->readFailure_ = e.what();
    }
    if (got != size) Png().error(png, "file ends early");
  }

  std::unique_ptr<InputStream> in_;
  std::string name_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int passes_ = 1;
  int64_t rowsRead_ = 0;
  std::vector<uint8_t> whole_;
  std::vector<png_bytep> rowPointers_;
  uint8_t *pending_ = nullptr;
  std::string readFailure_;
};

int64_t GreatestCommonDivisor(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// x and y brought within 1 to 65535, keeping their ratio as nearly as whole
// numbers can.
void FitSixteenBits(int64_t *x, int64_t *y) {
  const int64_t divisor = GreatestCommonDivisor(*x, *y);
  if (divisor > 1 && (*x > 65535 || *y > 65535)) *x /= divisor, *y /= divisor;
  const int64_t larger = std::max(*x, *y);
  if (larger <= 65535) return;
  *x = std::max<int64_t>(1, (*x * 65535 + larger / 2) / larger);
  *y = std::max<int64_t>(1, (*y * 65535 + larger / 2) / larger);
}

constexpr double kMetresPerInch = 0.0254;

}  // namespace

ImageDensity DensityFromPng(uint32_t x, uint32_t y, bool perMetre) {
  ImageDensity d;
  d.x = x;
  d.y = y;
  if (perMetre) {
    const auto inches = [](uint32_t v) { return static_cast<int64_t>(std::llround(v * kMetresPerInch)); };
    const auto back = [](int64_t dpi) { return static_cast<int64_t>(std::llround(dpi / kMetresPerInch)); };
    if (back(inches(x)) == x && back(inches(y)) == y && inches(x) > 0 && inches(y) > 0) {
      d.unit = 1;
      d.x = inches(x), d.y = inches(y);
    } else {
      d.unit = 2;
      d.x = std::max<int64_t>(1, std::llround(x / 100.0));
      d.y = std::max<int64_t>(1, std::llround(y / 100.0));
    }
  }
  FitSixteenBits(&d.x, &d.y);
  return d;
}

bool DensityToPng(const ImageDensity &density, uint32_t *x, uint32_t *y, bool *perMetre) {
  if (density.x <= 0 || density.y <= 0) return false;
  *perMetre = density.unit == 1 || density.unit == 2;
  const auto metre = [&density](int64_t v) -> uint32_t {
    if (density.unit == 1) return static_cast<uint32_t>(std::llround(v / kMetresPerInch));
    if (density.unit == 2) return static_cast<uint32_t>(v * 100);
    return static_cast<uint32_t>(v);
  };
  *x = metre(density.x);
  *y = metre(density.y);
  return true;
}

std::unique_ptr<ImageReader> ImageReader::Open(const std::string &path) {
  auto in = std::make_unique<InputStream>(path);
  const std::string name = IsStandardStream(path) ? in->name() : path;
  uint8_t head[8];
  const size_t n = in->peek(head, sizeof head);
  if (n >= 8 && memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return std::make_unique<PngReader>(std::move(in), name);
  if (n >= 3 && head[0] == 'P' && (head[1] == '5' || head[1] == '6' || head[1] == '7') && isspace(head[2]))
    return std::make_unique<NetpbmReader>(std::move(in), name);
  throw Failure(name + ": not a PNG, PGM, PPM or PAM file");
}

}  // namespace qkzjpeg
