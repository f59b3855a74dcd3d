#include "ImageInput.h"

#include "InputFile.h"

#include <string.h>

#include <cstdint>
#include <memory>

#include "Options.h"
#include "System.h"

namespace qkzjpeg {
namespace {

// Pixels beyond what a JPEG can hold are refused before any memory is asked for.
const int64_t kMaxSide = 65500;

// The header of a Netpbm file: whitespace-separated tokens, comments from '#'
// to the end of the line.
class HeaderReader {
 public:
  HeaderReader(const std::string &bytes, size_t at) : bytes_(bytes), at_(at) {}
  std::string token() {
    while (at_ < bytes_.size()) {
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n') ++at_;
      } else if (isspace(static_cast<unsigned char>(bytes_[at_]))) {
        ++at_;
      } else {
        break;
      }
    }
    const size_t start = at_;
    while (at_ < bytes_.size() && !isspace(static_cast<unsigned char>(bytes_[at_])) && bytes_[at_] != '#') ++at_;
    return bytes_.substr(start, at_ - start);
  }
  // A decimal number of at most nine digits, or -1.
  int64_t number() {
    const std::string t = token();
    if (t.empty() || t.size() > 9) return -1;
    for (char ch : t)
      if (ch < '0' || ch > '9') return -1;
    return std::stoll(t);
  }
  // Past the single whitespace byte that ends the header.
  size_t samplesStart() const { return at_ + 1; }

 private:
  const std::string &bytes_;
  size_t at_;
};

// Samples of any maxval up to 65535 (two bytes each, most significant first,
// above 255) are scaled to 8 bits.
Image TakeSamples(const std::string &bytes, size_t start, int64_t width, int64_t height, int channels, int64_t maxval,
                  const std::string &name) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    throw Failure(name + ": unsupported image size " + std::to_string(width) + " x " + std::to_string(height));
  if (maxval < 1 || maxval > 65535) throw Failure(name + ": invalid maxval " + std::to_string(maxval));
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels);
  const uint64_t sampleBytes = maxval > 255 ? 2 : 1;
  if (start > bytes.size() || (bytes.size() - start) / sampleBytes < count)
    throw Failure(name + ": file ends inside the pixels");
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.samples.resize(count);
  const auto *in = reinterpret_cast<const uint8_t *>(bytes.data()) + start;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t v = sampleBytes == 2 ? static_cast<uint32_t>(in[2 * i]) << 8 | in[2 * i + 1] : in[i];
    const uint32_t clipped = v > static_cast<uint32_t>(maxval) ? static_cast<uint32_t>(maxval) : v;
    image.samples[i] =
        maxval == 255
            ? static_cast<uint8_t>(clipped)
            : static_cast<uint8_t>((clipped * 255 + static_cast<uint32_t>(maxval) / 2) / static_cast<uint32_t>(maxval));
  }
  return image;
}

Image DecodePNM(const std::string &bytes, const std::string &name) {
  HeaderReader header(bytes, 2);
  const bool gray = bytes[1] == '5';
  const int64_t width = header.number();
  const int64_t height = header.number();
  const int64_t maxval = header.number();
  return TakeSamples(bytes, header.samplesStart(), width, height, gray ? 1 : 3, maxval, name);
}

Image DecodePAM(const std::string &bytes, const std::string &name) {
  HeaderReader header(bytes, 2);
  int64_t width = -1, height = -1, depth = -1, maxval = -1;
  std::string type;
  while (true) {
    const std::string key = header.token();
    if (key.empty()) throw Failure(name + ": PAM header without ENDHDR");
    if (key == "ENDHDR") break;
    if (key == "WIDTH")
      width = header.number();
    else if (key == "HEIGHT")
      height = header.number();
    else if (key == "DEPTH")
      depth = header.number();
    else if (key == "MAXVAL")
      maxval = header.number();
    else if (key == "TUPLTYPE")
      type = header.token();
    else
      throw Failure(name + ": unknown PAM header field " + key);
  }
  int channels = 0;
  if (type == "GRAYSCALE") channels = 1;
  if (type == "RGB") channels = 3;
  if (type == "CMYK") channels = 4;
  if (channels == 0 || depth != channels)
    throw Failure(name + ": PAM of TUPLTYPE " + (type.empty() ? "(none)" : type) + " and DEPTH " +
                  std::to_string(depth) + " (GRAYSCALE, RGB or CMYK are supported)");
  return TakeSamples(bytes, header.samplesStart(), width, height, channels, maxval, name);
}

}  // namespace

Image DecodeImage(const std::string &bytes, const std::string &name) {
  if (bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return sys::DecodePNG(bytes, name);
  if (bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6') &&
      isspace(static_cast<unsigned char>(bytes[2])))
    return DecodePNM(bytes, name);
  if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] == '7' && isspace(static_cast<unsigned char>(bytes[2])))
    return DecodePAM(bytes, name);
  throw Failure(name + ": not a PNG, PGM, PPM or PAM file");
}

Image ReadImageFile(const std::string &path) { return DecodeImage(ReadWholeFile(path), path); }

}  // namespace qkzjpeg
