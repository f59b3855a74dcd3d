/*
 * Makes test pictures from a computed colour gradient and measures how far a JPEG, once decoded
 * again, strays from it. PatternPixel is the one source of the colours: PatternRGB and
 * PatternPicture fill their pixels from it, and PatternError computes them anew at the decoded
 * size. On the way back the bytes go through Djpeg into a scratch file, through the djpeg program
 * into a PNM and through ReadPnm into memory. Segments reads the marker structure without
 * decoding. SetUp starts the host, which exporters and pictures need.
 */
#include "ExporterTestSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace exportertest {

using qkzhost::Host;
using qkzhost::HostConfig;
using qkzhost::ObjectRef;

const char kExporter[] = "JPEGExporterQKZ";

Pnm ReadPnm(const std::string &data) {
  Pnm p;
  size_t i = 0;
  auto token = [&]() {
    while (i < data.size() && (isspace(static_cast<unsigned char>(data[i])) || data[i] == '#')) {
      if (data[i] == '#') {
        while (i < data.size() && data[i] != '\n') i++;
      } else {
        i++;
      }
    }
    size_t start = i;
    while (i < data.size() && !isspace(static_cast<unsigned char>(data[i]))) i++;
    return data.substr(start, i - start);
  };
  const std::string magic = token();
  p.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  p.width = atoi(token().c_str());
  p.height = atoi(token().c_str());
  token();
  // Exactly one whitespace byte ends the header. Another token() call would also swallow leading
  // samples whose values happen to be whitespace or '#'.
  i++;
  // substr throws when its start lies past the end, as it would when the data stops right after
  // the maxval.
  if (p.channels && i <= data.size()) p.samples = data.substr(i);
  // Too few samples give an all-zero Pnm. An unknown magic has 0 channels, needs 0 samples and so
  // keeps its width and height.
  if (p.samples.size() < static_cast<size_t>(p.width) * p.height * p.channels) p = Pnm{};
  return p;
}

std::vector<Segment> Segments(const std::string &jpeg) {
  std::vector<Segment> out;
  if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
    return out;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
    const int code = static_cast<unsigned char>(jpeg[i + 1]);
    const size_t length = static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
    // The length counts its own two bytes, so a value below 2 would make the payload size length -
    // 2 wrap around.
    if (length < 2 || i + 2 + length > jpeg.size()) return {};
    out.push_back({code, jpeg.substr(i + 4, length - 2)});
    // For a first segment at 2 with length 16, the payload has 14 bytes and the next marker is
    // expected at 20.
    i += 2 + length;
    // Entropy-coded data without length fields follows SOS, so the walk cannot go on from here.
    if (code == 0xDA) break;
  }
  return out;
}

uint32_t PatternPixel(int x, int y, int width, int height) {
  // max keeps a side of one pixel from dividing by zero. In a row of 5 pixels, x = 2 gives 2 * 255
  // / 4 = 127.
  const uint32_t r = static_cast<uint32_t>(x * 255 / std::max(1, width - 1));
  const uint32_t g = static_cast<uint32_t>(y * 255 / std::max(1, height - 1));
  const uint32_t b = static_cast<uint32_t>((x + y) * 255 / std::max(1, width + height - 2));
  return 0xFF000000u | r << 16 | g << 8 | b;
}

std::string PatternRGB(int width, int height, int stride, int pixelBytes) {
  // The last row ends with its last pixel: 2 x 2 pixels of 3 bytes at stride 8 take 8 + 6 = 14
  // bytes. Bytes between pixels and rows keep 0x77. The height must be at least 1.
  std::string block(static_cast<size_t>(stride) * (height - 1) + static_cast<size_t>(pixelBytes) * width, '\x77');
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const uint32_t p = PatternPixel(x, y, width, height);
      char *at = &block[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * pixelBytes];
      at[0] = static_cast<char>(p >> 16);
      at[1] = static_cast<char>(p >> 8);
      at[2] = static_cast<char>(p);
    }
  return block;
}

void ExporterTest::SetUp() {
  if (!Shell("command -v djpeg && command -v exiftool && command -v jpegtran"))
    GTEST_SKIP() << "djpeg, exiftool or jpegtran missing";
  ASSERT_TRUE(scratch_.made());
  Start({});
}

void ExporterTest::Start(HostConfig config) { StartHost(std::move(config)); }

ObjectRef ExporterTest::NewExporter() {
  ObjectRef exporter = host->newObject(kExporter);
  EXPECT_TRUE(exporter) << "no JPEGExporterQKZ";
  return exporter;
}

ObjectRef ExporterTest::PatternPicture(int width, int height, const qkzhost::PictureOptions &options) {
  ObjectRef picture = host->newPicture(width, height, options);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) host->setPixel(picture, x, y, PatternPixel(x, y, width, height));
  return picture;
}

Pnm ExporterTest::Djpeg(const std::string &jpeg, const std::string &name, const std::string &options) {
  EXPECT_TRUE(Spit(Path(name), jpeg)) << name;
  EXPECT_TRUE(Shell("djpeg -pnm " + options + " " + Path(name) + " > " + Path(name) + ".pnm")) << name;
  return ReadPnm(Slurp(Path(name) + ".pnm"));
}

std::string ExporterTest::Exif(const std::string &file, const std::string &tag) {
  std::string value = testfiles::Output("exiftool -s3 -" + tag + " '" + file + "'");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

int ExporterTest::PatternError(const Pnm &decoded) const {
  // Larger than the greatest real difference, 255, so a failed or grey decode cannot pass as a
  // close one.
  if (decoded.channels != 3 || decoded.width == 0) return 1000;
  int worst = 0;
  for (int y = 0; y < decoded.height; y++)
    for (int x = 0; x < decoded.width; x++) {
      const uint32_t p = PatternPixel(x, y, decoded.width, decoded.height);
      for (int c = 0; c < 3; c++)
        worst = std::max(worst, std::abs(decoded.at(x, y, c) - static_cast<int>((p >> (16 - 8 * c)) & 0xFF)));
    }
  return worst;
}

void ExporterTest::RecordErrors(REALobject exporter, std::vector<Event> *into) {
  // The handler keeps the bare pointer, so the vector must live as long as events can arrive. The
  // message is stored as a std::string and does not depend on the host's string afterwards.
  host->on<void(REALobject, REALstring, RBInteger)>(
      exporter, "Error", [into](REALobject, REALstring message, RBInteger code) {
        into->push_back({qkzhost::StringRef::retain(message).bytes(), code});
      });
}

}  // namespace exportertest
