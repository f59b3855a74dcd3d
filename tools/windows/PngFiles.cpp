// PNG files on Windows, where no libgd is built: written and read here with
// zlib, which does the compression. Written: 8-bit gray or RGB, filter 0, one
// IDAT. Read: 8-bit gray, gray with alpha, RGB, RGBA and palette images (and
// 16-bit ones, taking each sample's high byte), not interlaced; alpha is
// dropped, as a JPEG has none.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Options.h"
#include "System.h"

namespace qkzjpeg {
namespace sys {

namespace {

// The literal's closing NUL makes the array nine bytes long, so its users pass the length 8
// themselves.
const char kSignature[] = "\x89PNG\r\n\x1a\n";
const int64_t kMaxSide = 65500;

void PutBE32(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The casts come before the shifts because a byte promotes to int, and 0x80 shifted by 24 would
// not fit a signed one.
uint32_t GetBE32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The length counts the data alone, while the checksum covers type and data but not the length. An
// empty chunk such as IEND therefore takes 12 bytes.
void PutChunk(std::string &out, const char *type, const std::string &data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBE32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b. With a = 10, b = 20 and c =
// 15 the estimate is 15, the distances are 5, 5 and 0, and c is the answer.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the filter of one row in place; `previous` is the row above (zeros
// for the first).
bool Unfilter(int type, unsigned char *row, const unsigned char *previous, size_t bytes, size_t step) {
  // Left to right matters: row[i - step] must already be restored when it is added. `step` is a
  // whole pixel, so a sample is predicted from the same sample of its neighbour.
  for (size_t i = 0; i < bytes; ++i) {
    const int left = i >= step ? row[i - step] : 0, up = previous[i], corner = i >= step ? previous[i - step] : 0;
    int add;
    switch (type) {
      case 0: add = 0; break;
      case 1: add = left; break;
      case 2: add = up; break;
      // The sum is taken in int, so 200 and 100 give 150 instead of wrapping first.
      case 3: add = (left + up) / 2; break;
      case 4: add = Paeth(left, up, corner); break;
      default: return false;
    }
    // Addition is modulo 256: 200 + 100 is stored as 44.
    row[i] = static_cast<unsigned char>(row[i] + add);
  }
  return true;
}

}  // namespace

// `image.samples` must hold width * channels * height bytes with no padding between rows, since
// rows are copied by offset without a check.
std::string EncodePNG(const Image &image) {
  if (image.channels != 1 && image.channels != 3) throw Failure("a PNG holds gray or RGB pixels");
  if (image.width < 1 || image.height < 1 || image.width > kMaxSide || image.height > kMaxSide)
    throw Failure("no PNG of " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels");
  const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
  std::string raw;
  // Each row is one filter byte plus its pixels: a 2 x 2 RGB image makes two rows of 7 bytes, 14
  // in all.
  raw.reserve((rowBytes + 1) * static_cast<size_t>(image.height));
  for (int64_t y = 0; y < image.height; ++y) {
    raw += '\0';  // filter 0: the row as it is
    raw.append(reinterpret_cast<const char *>(image.samples.data()) + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
  // packedSize goes in as the room available, here zlib's upper bound, and comes back as the bytes
  // used, to which the buffer is then cut.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &packedSize, reinterpret_cast<const Bytef *>(raw.data()),
                static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw Failure("zlib could not compress the PNG's pixels");
  packed.resize(packedSize);
  std::string header;
  PutBE32(header, static_cast<uint32_t>(image.width));
  PutBE32(header, static_cast<uint32_t>(image.height));
  header += static_cast<char>(8);                           // bits a sample
  header += static_cast<char>(image.channels == 1 ? 0 : 2);  // gray or RGB
  header += std::string(3, '\0');                           // deflate, filters of type 0, no interlace
  std::string out(kSignature, 8);
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", std::string());
  return out;
}

// Collects the chunks first, then checks the header, inflates and unfilters. The result has three
// channels whatever the file held, gray being repeated into each.
Image DecodePNG(const std::string &bytes, const std::string &name) {
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t size = bytes.size();
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) throw Failure(name + ": not a readable PNG file");
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = -1, interlace = 0;
  std::vector<unsigned char> palette;
  std::string packed;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    // `at` never passes `size`, so the subtraction cannot wrap. Twelve bytes are the least a chunk
    // takes: length, type and checksum.
    if (size - at < 12) throw Failure(name + ": a PNG cut short");
    const uint32_t length = GetBE32(data + at);
    // Comparing with what is left, rather than adding length to `at`, keeps a length near 2^32
    // from overflowing where size_t has 32 bits.
    if (length > size - at - 12) throw Failure(name + ": a PNG cut short");
    const std::string type(reinterpret_cast<const char *>(data + at + 4), 4);
    const unsigned char *body = data + at + 8;
    if (type == "IHDR") {
      if (length < 13) throw Failure(name + ": a PNG with a short header");
      width = GetBE32(body);
      height = GetBE32(body + 4);
      depth = body[8];
      colorType = body[9];
      interlace = body[12];
    } else if (type == "PLTE") {
      palette.assign(body, body + length);
    } else if (type == "IDAT") {
      // The pixel data is one zlib stream that may be split over several IDAT chunks, so the
      // pieces are joined before inflating.
      packed.append(reinterpret_cast<const char *>(body), length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + static_cast<size_t>(length);
  }
  // Also catches a file with no IHDR, whose sides are still 0. The limit is checked before the
  // sides size any buffer.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    throw Failure(name + ": unsupported image size " + std::to_string(width) + " x " + std::to_string(height));
  int samples;
  switch (colorType) {
    case 0: samples = 1; break;
    case 2: samples = 3; break;
    case 3: samples = 1; break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: throw Failure(name + ": a PNG of an unknown colour type");
  }
  // From here on depth is 8 or 16, so depth / 8 is the 1 or 2 bytes a sample takes.
  if (!(depth == 8 || (depth == 16 && colorType != 3)) || interlace != 0)
    throw Failure(name + ": only 8- and 16-bit PNG files without interlacing are read here");
  if (colorType == 3 && palette.size() < 3) throw Failure(name + ": a palette PNG without its palette");
  // A 16-bit RGBA pixel is 4 * 2 = 8 bytes; this is also the distance the filters look back.
  const size_t pixelBytes = static_cast<size_t>(samples) * static_cast<size_t>(depth / 8);
  const size_t rowBytes = pixelBytes * width;
  std::vector<unsigned char> raw((rowBytes + 1) * height);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  // A stream that ends early but properly still gives Z_OK, so the size is compared too; otherwise
  // the missing rows would pass as zeros.
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef *>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      rawSize != raw.size())
    throw Failure(name + ": the PNG's pixel data is damaged");
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.samples.resize(static_cast<size_t>(width) * height * 3);
  std::vector<unsigned char> zeros(rowBytes, 0);
  uint8_t *out = image.samples.data();
  for (uint32_t y = 0; y < height; ++y) {
    // The 1 skips the row's filter byte, which row[-1] then reads.
    unsigned char *row = &raw[y * (rowBytes + 1) + 1];
    // Rows go from top to bottom because the one above must already be unfiltered.
    const unsigned char *previous = y ? &raw[(y - 1) * (rowBytes + 1) + 1] : zeros.data();
    if (!Unfilter(row[-1], row, previous, rowBytes, pixelBytes)) throw Failure(name + ": a PNG row of an unknown filter");
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char *p = row + x * pixelBytes;
      const size_t stride = static_cast<size_t>(depth / 8);  // the high byte comes first
      if (colorType == 3) {
        // Index 5 starts at byte 15 and needs a palette of at least 18 bytes.
        const size_t entry = static_cast<size_t>(p[0]) * 3;
        if (entry + 2 >= palette.size()) throw Failure(name + ": a PNG pixel outside its palette");
        *out++ = palette[entry];
        *out++ = palette[entry + 1];
        *out++ = palette[entry + 2];
      } else if (samples <= 2) {
        *out++ = p[0];
        *out++ = p[0];
        *out++ = p[0];
      } else {
        *out++ = p[0];
        *out++ = p[stride];
        *out++ = p[2 * stride];
      }
    }
  }
  // For 16-bit RGB the loop took bytes 0, 2 and 4 of each pixel; alpha was unfiltered with the
  // rest, as its bytes are part of the row, but not copied.
  return image;
}

}  // namespace sys
}  // namespace qkzjpeg
