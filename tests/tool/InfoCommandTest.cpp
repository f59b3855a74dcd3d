// qkzjpeg info, judged against exiftool's reading of the same files: cjpeg
// makes the pictures, exiftool tags them (orientation, comment, thumbnail, ICC
// profile, XMP, JFIF density) and then says what it finds in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ToolRunner.h"

using testfiles::Contains;
using testfiles::Output;
using testfiles::Shell;
using testfiles::Spit;
using tooltest::Json;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {


// A binary PPM whose samples change from pixel to pixel.
std::string Picture(int width, int height, int seed) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // Samples run row by row with the three channels interleaved, as P6 wants them. The slope
  // differs by channel: red gains 3 a column and 5 a row, green 4 and 4, blue 5 and 3, wrapped to
  // a byte. With seed 1 pixel (0,0) is 17, 17, 17 and pixel (1,0) is 20, 21, 22.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) ppm += static_cast<char>((x * (3 + c) + y * (5 - c) + seed * 17) & 0xFF);
  return ppm;
}

// GoogleTest builds a new fixture object for each test, so SetUp makes plain.jpg (203 x 117),
// thumb.jpg (40 x 30) and profile.icc anew every time. A test tags these with exiftool, then
// compares Info(), the tool's reading, with Exif(), exiftool's.
class InfoCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can take
    // the input files for granted.
    if (!Shell("command -v cjpeg && command -v exiftool")) GTEST_SKIP() << "cjpeg or exiftool missing";
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(Spit(Path("picture.ppm"), Picture(203, 117, 1)));
    ASSERT_TRUE(Spit(Path("small.ppm"), Picture(40, 30, 2)));
    ASSERT_TRUE(In("cjpeg -quality 85 picture.ppm > plain.jpg && cjpeg small.ppm > thumb.jpg"));
    // A profile header (size, class, colour space, signature) and bytes of its
    // own; 70,000 bytes take two APP2 chunks.
    std::string profile(70000, '\0');
    // The profile size goes into the first four bytes, most significant first: 70000 is
    // 0x00011170, which gives 00 01 11 70.
    for (int i = 0; i < 4; ++i) profile[i] = static_cast<char>(profile.size() >> (24 - 8 * i));
    // Twelve bytes replace twelve, here and four for four below, so the string keeps the size just
    // written into its header.
    profile.replace(12, 12, "mntrRGB XYZ ");
    profile.replace(36, 4, "acsp");
    // The fill starts after the 128-byte header and the four-byte tag count, which stays zero. The
    // i / 253 term shifts the pattern, so it does not simply repeat every 256 bytes.
    for (size_t i = 132; i < profile.size(); ++i) profile[i] = static_cast<char>(i * 7 + i / 253);
    ASSERT_TRUE(Spit(Path("profile.icc"), profile));
  }

  // The command runs inside the scratch folder, so it can name files without a path. The && keeps
  // it from running anywhere else when cd fails.
  bool In(const std::string &command) { return Shell("cd '" + dir_.path() + "' && " + command); }
  std::string Path(const std::string &name) const { return dir_.file(name); }

  // exiftool's reading of a file: its numbers (-n), as one JSON object.
  Json Exif(const std::string &name, const std::string &tags) {
    const std::string out = Output("cd '" + dir_.path() + "' && exiftool -j -n " + tags + " " + name);
    const Json all = Json::Parse(out);
    EXPECT_EQ(all.kind, Json::Array);
    // With -j exiftool prints an array even for a single file, so the object asked for is its
    // first element.
    return all.items.at(0);
  }

  // For files that must read without complaint: exit 0 and nothing on standard error. The checks
  // are EXPECT because ASSERT needs a function that returns void, so a failed run still goes on to
  // the parser.
  Json Info(const std::string &name) {
    RunResult r = RunTool({"info", Path(name), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return Json::Parse(r.out);
  }

  testfiles::ScratchFolder dir_{"qkzjpeg-info"};
};

TEST_F(InfoCommand, AgreesWithExiftoolOnATaggedFile) {
  // 74 characters, longer than the 60 that the marker description quotes, so the shortening below
  // is exercised. The text sits inside single quotes on the command line and must not contain one.
  const std::string comment = "Harbour at dusk, the lights of the ferry terminal reflected in still water";
  // "#=" writes the raw number, and "<=" loads a tag's value from a file. The single quotes stop
  // the shell from taking that "<" as a redirection.
  ASSERT_TRUE(In("exiftool -q -q -ExifByteOrder=II -Orientation#=6 '-ThumbnailImage<=thumb.jpg'"
                 " '-ICC_Profile<=profile.icc' -XMP-dc:Title=Harbour '-Comment=" + comment +
                 "' -o tagged.jpg plain.jpg"));
  const Json info = Info("tagged.jpg");
  const Json exif = Exif("tagged.jpg", "-ImageWidth -ImageHeight -ColorComponents -Orientation -ThumbnailLength "
                                       "-Comment -ProfileVersion");
  EXPECT_EQ(info["width"].number, exif["ImageWidth"].number);
  EXPECT_EQ(info["height"].number, exif["ImageHeight"].number);
  EXPECT_EQ(info["components"].number, exif["ColorComponents"].number);
  EXPECT_EQ(info["colorSpace"]["name"].text, "YCbCr");
  EXPECT_EQ(info["colorSpace"]["value"].number, 3);
  EXPECT_FALSE(info["progressive"].b);
  EXPECT_EQ(info["orientation"]["value"].number, exif["Orientation"].number);
  EXPECT_EQ(info["orientation"]["name"].text, "kOrientationRightTop");
  EXPECT_EQ(info["thumbnail"]["length"].number, exif["ThumbnailLength"].number);
  // The thumbnail is cjpeg's small picture: its own header says 40 x 30.
  EXPECT_EQ(info["thumbnail"]["width"].number, 40);
  EXPECT_EQ(info["thumbnail"]["height"].number, 30);
  // exiftool joins the APP2 chunks into one profile. Its size is asserted first, so the tool is
  // measured against a profile known to have been embedded whole.
  const std::string profile = Output("cd '" + dir_.path() + "' && exiftool -b -ICC_Profile tagged.jpg");
  ASSERT_EQ(profile.size(), 70000u);
  EXPECT_EQ(info["iccProfile"]["length"].number, static_cast<double>(profile.size()));
  EXPECT_TRUE(info.has("xmp") && info["xmp"].kind == Json::Object);

  // Every APPn and COM segment that exiftool lists, in file order, with its
  // payload length.
  std::vector<std::pair<int, double>> segments;
  const std::string listing = Output("cd '" + dir_.path() + "' && exiftool -v1 tagged.jpg");
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    int n = 0;
    long long length = 0;
    // sscanf returns the number of values it read, so 2 means both the APP number and the length
    // were found: APP2 becomes code 0xE2. Lines for other segments match neither pattern and are
    // dropped.
    if (sscanf(line.c_str(), " JPEG APP%d (%lld bytes)", &n, &length) == 2) segments.push_back({0xE0 + n, length});
    else if (sscanf(line.c_str(), " JPEG COM (%lld bytes)", &length) == 1) segments.push_back({0xFE, length});
  }
  const Json &markers = info["markers"];
  // Fatal on a mismatch, because the loop below pairs the two lists by index.
  ASSERT_EQ(markers.size(), segments.size()) << listing;
  int chunks = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(markers[i]["code"].number, segments[i].first) << i;
    EXPECT_EQ(markers[i]["length"].number, segments[i].second) << i;
    const std::string &description = markers[i]["description"].text;
    // APP1 has no case here: the file holds two kinds of it, Exif and XMP, and their descriptions
    // are checked in order after the loop.
    switch (segments[i].first) {
      case 0xE0: EXPECT_EQ(description, "JFIF 1.01"); break;
      case 0xE2:
        ++chunks;
        EXPECT_EQ(description, "ICC profile, chunk " + std::to_string(chunks) + " of 2");
        break;
      case 0xFE:
        EXPECT_EQ(markers[i]["text"].text, exif["Comment"].text);
        // Shortened, and marked as such.
        EXPECT_EQ(description, "comment \"" + comment.substr(0, 60) + "...\"");
        break;
    }
  }
  // The loop alone would also pass if no APP2 segment were listed. One segment carries at most
  // 65,519 profile bytes after its 14-byte ICC header, so 70,000 need two.
  EXPECT_EQ(chunks, 2);
  std::vector<std::string> app1;
  for (size_t i = 0; i < markers.size(); ++i)
    if (markers[i]["code"].number == 0xE1) app1.push_back(markers[i]["description"].text);
  EXPECT_EQ(app1, (std::vector<std::string>{"Exif, little-endian", "XMP"}));
}

TEST_F(InfoCommand, TextReportNamesWhatItFound) {
  ASSERT_TRUE(In("exiftool -q -q -ExifByteOrder=MM -Orientation#=3 '-ICC_Profile<=profile.icc' -Comment=Evening"
                 " -o tagged.jpg plain.jpg"));
  RunResult r = RunTool({"info", Path("tagged.jpg")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "size: 203 x 117\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "colour space: YCbCr (3)\n")) << r.out;
  // The length of the Exif block is exiftool's choice, so the line is checked in two parts around
  // it. The comment's length is known: the 7 letters of "Evening", without the segment's own two
  // length bytes.
  EXPECT_TRUE(Contains(r.out, "  APP1 (0xE1), ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "bytes: Exif, big-endian\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  COM (0xFE), 7 bytes: comment \"Evening\"\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "EXIF orientation: 3 (kOrientationBottomRight)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "thumbnail: none\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "ICC profile: 70000 bytes\n")) << r.out;
}

TEST_F(InfoCommand, OrientationsInBothByteOrders) {
  // Indexed by the EXIF value less one: value 5 is names[4], kOrientationLeftTop.
  const char *names[] = {"kOrientationTopLeft",  "kOrientationTopRight",    "kOrientationBottomRight",
                         "kOrientationBottomLeft", "kOrientationLeftTop",   "kOrientationRightTop",
                         "kOrientationRightBottom", "kOrientationLeftBottom"};
  for (const char *order : {"II", "MM"})
    for (int value : {1, 5, 8}) {
      SCOPED_TRACE(std::string(order) + " " + std::to_string(value));
      // Each pair gets its own file, such as o-II-5.jpg, since exiftool -o does not overwrite an
      // existing one.
      const std::string name = std::string("o-") + order + "-" + std::to_string(value) + ".jpg";
      ASSERT_TRUE(In(std::string("exiftool -q -q -ExifByteOrder=") + order + " -Orientation#=" +
                     std::to_string(value) + " -o " + name + " plain.jpg"));
      const Json info = Info(name);
      EXPECT_EQ(info["orientation"]["value"].number, Exif(name, "-Orientation")["Orientation"].number);
      EXPECT_EQ(info["orientation"]["name"].text, names[value - 1]);
    }
  // No EXIF block at all: no orientation, no thumbnail.
  const Json plain = Info("plain.jpg");
  EXPECT_EQ(plain["orientation"].kind, Json::Null);
  EXPECT_EQ(plain["thumbnail"].kind, Json::Null);
  EXPECT_EQ(plain["iccProfile"].kind, Json::Null);
}

TEST_F(InfoCommand, GrayProgressiveFileWithDensity) {
  // The two resolutions differ, so a report that swaps x and y fails.
  ASSERT_TRUE(In("cjpeg -grayscale -progressive picture.ppm > gray.jpg && exiftool -q -q -overwrite_original"
                 " -JFIF:XResolution=300 -JFIF:YResolution=150 -JFIF:ResolutionUnit=inches gray.jpg"));
  const Json info = Info("gray.jpg");
  // exiftool leaves the group out of its JSON keys: what is asked for as JFIF:XResolution comes
  // back as XResolution.
  const Json exif = Exif("gray.jpg", "-ColorComponents -JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit");
  EXPECT_EQ(info["components"].number, exif["ColorComponents"].number);
  EXPECT_EQ(info["colorSpace"]["name"].text, "grayscale");
  EXPECT_TRUE(info["progressive"].b);
  EXPECT_EQ(info["density"]["x"].number, exif["XResolution"].number);
  EXPECT_EQ(info["density"]["y"].number, exif["YResolution"].number);
  EXPECT_EQ(info["density"]["unit"].number, exif["ResolutionUnit"].number);
  EXPECT_EQ(info["density"]["unitName"].text, "dots per inch");
}

TEST_F(InfoCommand, FailuresAndUsageErrors) {
  // Not a JPEG: the codec's own text, on one line, exit 1.
  RunResult r = RunTool({"info", Path("picture.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind("qkzjpeg: info: ", 0), 0u) << r.err;
  // 0x50 0x36 is "P6", the first two bytes of the PPM.
  EXPECT_TRUE(Contains(r.err, "Not a JPEG file: starts with 0x50 0x36")) << r.err;
  EXPECT_EQ(tooltest::Lines(r.err).size(), 1u) << r.err;

  // With a single file, --json prints nothing on failure; the array with an error entry comes with
  // several files.
  r = RunTool({"info", Path("missing.jpg"), "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "qkzjpeg: info: cannot open " + Path("missing.jpg"))) << r.err;

  // Usage errors exit with 2, unlike the 1 of a file that cannot be read: first no file at all,
  // then an unknown option.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"info"},
                                               std::vector<std::string>{"info", Path("plain.jpg"), "--colour"}}) {
    r = RunTool(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.err.rfind("qkzjpeg: info: ", 0), 0u) << r.err;
  }
}

// Many files at once, as exiftool takes them: one JSON array in the order
// given, a file that cannot be read taking its place with its error (and a
// line on standard error) while the others are still reported; exit 1.
TEST_F(InfoCommand, ManyFilesOneFailureDoesNotStopTheRest) {
  // The missing file stands in the middle, so the third entry shows that work went on after the
  // failure.
  RunResult r = RunTool({"info", Path("plain.jpg"), Path("missing.jpg"), Path("thumb.jpg"), "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qkzjpeg: info: cannot open " + Path("missing.jpg") + ": No such file or directory\n");
  const Json all = Json::Parse(r.out);
  ASSERT_EQ(all.kind, Json::Array);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["width"].number, 203);
  EXPECT_EQ(all[1]["file"].text, Path("missing.jpg"));
  EXPECT_TRUE(Contains(all[1]["error"].text, "No such file or directory"));
  EXPECT_EQ(all[2]["width"].number, 40);

  r = RunTool({"info", Path("plain.jpg"), Path("thumb.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "file: " + Path("plain.jpg") + "\n")) << r.out;
  // The first line break ends the previous report and the second leaves a blank line between the
  // two.
  EXPECT_TRUE(Contains(r.out, "\n\nfile: " + Path("thumb.jpg") + "\n")) << r.out;
}

// XMP is reported alike in text and JSON: the block exiftool writes (with the
// packet id) by its size; an APP1 with the XMP namespace but without the id,
// which the importer does not take as XMP, is said to be so in both.
TEST_F(InfoCommand, XmpAlikeInTextAndJson) {
  ASSERT_TRUE(In("exiftool -q -q -XMP:Title=Harbour -o xmp.jpg plain.jpg"));
  const std::string plain = testfiles::Slurp(Path("plain.jpg"));
  const char kPayload[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  // The size is passed because the payload has a zero byte after the 28-character namespace, where
  // a plain C string would end. The - 1 drops only the literal's own terminator.
  const std::string payload(kPayload, sizeof kPayload - 1);
  std::string marker = "\xFF\xE1";
  // A segment's length is big-endian and counts its own two bytes: the payload is 66 bytes, so 68
  // is written as 00 44.
  marker += static_cast<char>((payload.size() + 2) >> 8);
  marker += static_cast<char>((payload.size() + 2) & 0xFF);
  // The segment goes in right after the two-byte start-of-image marker, which makes it the first
  // entry of the marker list checked below.
  ASSERT_TRUE(Spit(Path("noid.jpg"), plain.substr(0, 2) + marker + payload + plain.substr(2)));

  const Json exif = Exif("xmp.jpg", "-Title");
  EXPECT_EQ(exif["Title"].text, "Harbour");
  const Json with = Info("xmp.jpg");
  ASSERT_EQ(with["xmp"].kind, Json::Object);
  EXPECT_GT(with["xmp"]["length"].number, 0);
  // The xmpMarker key is kept for the other case, a namespace without the packet id.
  EXPECT_FALSE(with.has("xmpMarker"));
  RunResult text = RunTool({"info", Path("xmp.jpg")});
  // The cast drops the decimals that std::to_string prints for a floating-point number.
  EXPECT_TRUE(Contains(text.out, "XMP: " + std::to_string(static_cast<int>(with["xmp"]["length"].number)) +
                                     " bytes\n")) << text.out;

  const Json without = Info("noid.jpg");
  EXPECT_EQ(without["xmp"].kind, Json::Null);
  EXPECT_EQ(without["xmpMarker"].text, "present without the packet id");
  EXPECT_EQ(without["markers"][0]["description"].text, "XMP namespace without the packet id");
  text = RunTool({"info", Path("noid.jpg")});
  EXPECT_TRUE(Contains(text.out, "XMP: none (an APP1 marker has the XMP namespace but not the packet id)\n"))
      << text.out;
  // The line break right after "none" tells this from the longer line above: a file with no XMP
  // marker gets no explanation.
  EXPECT_TRUE(Contains(RunTool({"info", Path("plain.jpg")}).out, "XMP: none\n"));
}

}  // namespace
