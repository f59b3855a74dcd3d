// What the cookbook's twin tests share: a host with the plug-in (or its
// objects) loaded, a scratch folder, photos made by IJG's own cjpeg, and the
// independent programs that judge what a recipe promises (IJG's djpeg and
// jpegtran, exiftool, ImageMagick, ffprobe).
#ifndef QKZ_TESTS_GUIDE_GUIDE_SUPPORT_H
#define QKZ_TESTS_GUIDE_GUIDE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginHostTest.h"
#include "TestFiles.h"
#include "qkzhost/Host.h"

namespace guidetest {

using qkzhost::ObjectRef;
using qkzhost::StringRef;
using testfiles::Output;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

extern const char kImporter[];
extern const char kExporter[];
// The one-call methods live in this module on the hosts the tests run (2021.03).
extern const char kModule[];

// A decoded PNM (P5 or P6, maxval 255), or width 0 when the bytes are none.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::string samples;
  std::string row(int y) const {
    return samples.substr(static_cast<size_t>(y) * width * channels, static_cast<size_t>(width) * channels);
  }
};
Pnm ReadPnm(const std::string &data);

// One marker segment before the first scan.
struct Segment {
  int code;
  std::string payload;
};
std::vector<Segment> Segments(const std::string &jpeg);

// Equal bytes, or where they first differ (never the bytes themselves: they
// are pixels and JPEG data).
::testing::AssertionResult SameBytes(const std::string &got, const std::string &want);

// The smooth test pattern the photos and pictures are made of.
uint8_t PatternSample(int x, int y, int c);

class GuideTest : public PluginHostTest {
 protected:
  void SetUp() override;
  // The plug-in loaded into a host of this configuration.
  virtual void Start(qkzhost::HostConfig config);

  std::string Path(const std::string &name) const { return scratch_.file(name); }
  // A JPEG of the pattern made by IJG's cjpeg with these options.
  std::string Photo(const std::string &name, int width, int height, bool gray, const std::string &options = "");
  // What IJG's djpeg decodes the file to.
  Pnm Djpeg(const std::string &file, const std::string &options = "");
  // One tag as exiftool prints it (-s3; numbers with -n when asked).
  std::string Exif(const std::string &file, const std::string &tag, bool numeric = false);
  // A host picture of the pattern.
  ObjectRef PatternPicture(int width, int height, int shift = 0);
  // The picture's pixels as RGB samples, row after row.
  std::string PictureRGB(REALobject picture);
  std::string Bytes(REALobject block);

 private:
  testfiles::ScratchFolder scratch_{"qkz-guide"};
};

}  // namespace guidetest

#endif
