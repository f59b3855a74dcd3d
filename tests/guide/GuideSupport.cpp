/*
 * Makes the inputs of the recipe tests and turns their results into comparable bytes. Photo writes
 * a computed pattern as PNM and has cjpeg compress it; Djpeg decodes a JPEG through djpeg and
 * ReadPnm, which gives reference pixels that owe nothing to the plug-in. PictureRGB and Bytes
 * bring the host's pictures and memory blocks into the same packed layout, so that SameBytes can
 * compare the two sides. SetUp must have started the host before a helper that uses it is called.
 */
#include "GuideSupport.h"

#include <cstdlib>

namespace guidetest {

const char kImporter[] = "JPEGImporterQKZ";
const char kExporter[] = "JPEGExporterQKZ";
const char kModule[] = "JPEGGlobalsQKZ";

Pnm ReadPnm(const std::string &data) {
  Pnm pnm;
  size_t at = 0;
  auto token = [&]() {
    while (at < data.size() && isspace(static_cast<unsigned char>(data[at]))) at++;
    const size_t start = at;
    while (at < data.size() && !isspace(static_cast<unsigned char>(data[at]))) at++;
    return data.substr(start, at - start);
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return pnm;
  pnm.channels = magic == "P5" ? 1 : 3;
  pnm.width = std::atoi(token().c_str());
  pnm.height = std::atoi(token().c_str());
  // Read past, not checked: two-byte samples would fail the size test below.
  token();  // maxval
  at++;     // the one white-space byte before the samples
  pnm.samples = data.substr(at);
  // Width 0 marks failure. A 2 by 2 P6 needs exactly 2 * 2 * 3 = 12 sample bytes.
  if (pnm.samples.size() != static_cast<size_t>(pnm.width) * pnm.height * pnm.channels) pnm.width = 0;
  return pnm;
}

std::vector<Segment> Segments(const std::string &jpeg) {
  std::vector<Segment> segments;
  if (jpeg.size() < 4 || static_cast<uint8_t>(jpeg[0]) != 0xFF || static_cast<uint8_t>(jpeg[1]) != 0xD8)
    return segments;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const int code = static_cast<uint8_t>(jpeg[at + 1]);
    // Big-endian, and it counts its own two bytes: 00 08 means 6 bytes of payload and the next
    // marker 10 bytes after this one.
    const size_t length = static_cast<uint8_t>(jpeg[at + 2]) * 256u + static_cast<uint8_t>(jpeg[at + 3]);
    // A length that runs past the end discards the segments found so far too.
    if (length < 2 || at + 2 + length > jpeg.size()) return {};
    segments.push_back({code, jpeg.substr(at + 4, length - 2)});
    // Entropy-coded data follows the scan header, so stepping on by length would no longer land on
    // a marker.
    if (code == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

::testing::AssertionResult SameBytes(const std::string &got, const std::string &want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size() << ", first difference at "
                                       << at;
}

// Wraps at 256: x 40, y 24, c 2 gives 200 + 72 + 140 = 412, stored as 156.
uint8_t PatternSample(int x, int y, int c) { return static_cast<uint8_t>((x * 5 + y * 3 + c * 70) & 0xFF); }

void GuideTest::SetUp() {
  // Skipping returns from SetUp before Start, so a TearDown can meet a test without a host.
  if (!Shell("command -v exiftool && command -v identify && command -v ffprobe"))
    GTEST_SKIP() << "exiftool, ImageMagick or ffprobe missing";
  ASSERT_TRUE(scratch_.made());
  // Virtual, so a derived fixture decides here how the plug-in gets into the host.
  Start({});
}

void GuideTest::Start(qkzhost::HostConfig config) { StartHost(std::move(config)); }

std::string GuideTest::Photo(const std::string &name, int width, int height, bool gray, const std::string &options) {
  std::string pnm = std::string(gray ? "P5" : "P6") + " " + std::to_string(width) + " " + std::to_string(height) +
                    " 255\n";
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < (gray ? 1 : 3); c++) pnm += static_cast<char>(PatternSample(x, y, c));
  // EXPECT, since ASSERT cannot be used in a function that returns a value. The .pnm stays beside
  // the photo, where a test can use it again.
  EXPECT_TRUE(Spit(Path(name + ".pnm"), pnm));
  EXPECT_TRUE(Shell(std::string(QKZ_IJG_CJPEG) + " " + options + " -outfile " + Path(name) + " " + Path(name + ".pnm")))
      << name;
  return Path(name);
}

Pnm GuideTest::Djpeg(const std::string &file, const std::string &options) {
  const std::string out = file + ".djpeg.pnm";
  EXPECT_TRUE(Shell(std::string(QKZ_IJG_DJPEG) + " -pnm " + options + " -outfile " + out + " " + file)) << file;
  return ReadPnm(Slurp(out));
}

std::string GuideTest::Exif(const std::string &file, const std::string &tag, bool numeric) {
  std::string value = Output("exiftool -s3 " + std::string(numeric ? "-n " : "") + "-" + tag + " '" + file + "'");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

ObjectRef GuideTest::PatternPicture(int width, int height, int shift) {
  return host->newPicture(width, height, {}, [&](int32_t y, uint8_t *rgb) {
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) rgb[3 * x + c] = PatternSample(x + shift, y, c);
  });
}

std::string GuideTest::PictureRGB(REALobject picture) {
  const int w = host->pictureWidth(picture), h = host->pictureHeight(picture);
  std::string rgb(static_cast<size_t>(w) * h * 3, '\0');
  for (int y = 0; y < h; y++) host->readRowRGB(picture, y, reinterpret_cast<uint8_t *>(&rgb[static_cast<size_t>(y) * w * 3]));
  return rgb;
}

std::string GuideTest::Bytes(REALobject block) {
  // A missing block reads as no bytes, so comparing it with real samples fails instead of
  // crashing.
  if (!block) return "";
  return std::string(reinterpret_cast<const char *>(host->memoryBlockData(block)),
                     static_cast<size_t>(host->memoryBlockSize(block)));
}

}  // namespace guidetest
