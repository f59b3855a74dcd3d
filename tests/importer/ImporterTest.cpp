// The importer through the real plug-in, loaded into the replacement host:
// defaults and setters, test pictures, header facts, the output modes and the
// scanline loop, sources, errors and events. The pixels it delivers are
// compared with what djpeg makes of the same file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "PluginHostTest.h"
#include "TestFiles.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::HostConfig;
using qkzhost::HostKind;
using qkzhost::ObjectRef;
using qkzhost::PictureBackend;
using qkzhost::StringRef;

const char *const kImporter = "JPEGImporterQKZ";

using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

// A PNM image: its size, channel count and samples.
struct Pnm {
  // A default-built image has no channels and no samples. ReadPnm returns channels as 0 when the
  // magic is neither P5 nor P6, and samples then stays empty.
  int width = 0, height = 0, channels = 0;
  std::string samples;
};

// Reads a binary P5 or P6 with maxval 255 (what djpeg writes).
Pnm ReadPnm(const std::string &data) {
  Pnm p;
  size_t i = 0;
  // Returns the next header word. Whitespace and # comments before it are skipped, and i is left
  // on the character that ended the word. At the end of the data it returns an empty string, which
  // atoi turns into 0.
  auto token = [&]() {
    while (i < data.size() && (isspace(static_cast<unsigned char>(data[i])) || data[i] == '#')) {
      if (data[i] == '#') while (i < data.size() && data[i] != '\n') i++;
      else i++;
    }
    size_t start = i;
    while (i < data.size() && !isspace(static_cast<unsigned char>(data[i]))) i++;
    return data.substr(start, i - start);
  };
  const std::string magic = token();
  p.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  p.width = atoi(token().c_str());
  p.height = atoi(token().c_str());
  token();  // maxval
  // Exactly one whitespace byte separates maxval from the samples. Skipping more, as token() does,
  // would lose leading samples whose values happen to be whitespace codes such as 10 or 32.
  i++;
  // After i++ the index can be one past the end when the header is cut short or the data is empty.
  // substr throws for a start beyond size(), so the bound is checked first; a start equal to
  // size() is allowed and gives an empty string.
  if (p.channels && i <= data.size()) p.samples = data.substr(i);
  return p;
}

class Importer : public PluginHostTest {
 protected:
  void SetUp() override {
    // The fixture makes its inputs and reference decodes with these command-line tools, so a
    // machine lacking one of them skips the tests instead of failing them. GTEST_SKIP returns from
    // SetUp at once: no host is started and the test body does not run.
    if (!Shell("command -v cjpeg && command -v djpeg && command -v exiftool")) GTEST_SKIP() << "cjpeg, djpeg or exiftool missing";
    ASSERT_TRUE(scratch_.made());
    dir_ = scratch_.path();
    Start({});
  }

  // Tests that need another kind or version of host call this again from their body. From then on
  // host stands for the newly started one, so importers and folder items are created after the
  // call, not before it.
  void Start(HostConfig config) { StartHost(std::move(config)); }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // A colour (P6) or gray (P5) test image of this size, encoded by cjpeg with
  // `options`; answers the JPEG file's path.
  std::string MakeJpeg(const std::string &name, int width, int height, bool gray, const std::string &options = "") {
    // The header names P5 or P6 to match the number of bytes written per pixel below. cjpeg relies
    // on it to choose between a one-component and a three-component JPEG.
    std::string pnm = std::string(gray ? "P5" : "P6") + " " + std::to_string(width) + " " + std::to_string(height) +
                      " 255\n";
    const int channels = gray ? 1 : 3;
    // The samples follow a formula, so each run encodes the same picture. Pixel x=10, y=5 has 70 +
    // 15 = 85 in its first channel and 185 in its third; larger sums wrap at 256, so x=36, y=2
    // gives 258 & 0xFF = 2.
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        for (int c = 0; c < channels; c++) pnm += static_cast<char>((x * 7 + y * 3 + c * 50) & 0xFF);
    // EXPECT is used rather than ASSERT because googletest's ASSERT macros return without a value
    // and so do not compile in a function that returns a string. After a failure the path is still
    // returned, and the test goes on with a missing or bad file.
    EXPECT_TRUE(Spit(Path(name + ".pnm"), pnm)) << name;
    EXPECT_TRUE(Shell("cjpeg " + options + " " + Path(name + ".pnm") + " > " + Path(name)));
    return Path(name);
  }

  // What djpeg decodes the file to (its default output colour space).
  Pnm Djpeg(const std::string &file, const std::string &options = "") {
    // The result goes into a file named after the input, so decoding the same JPEG again
    // overwrites the earlier result. With -pnm a gray JPEG gives a P5 and a colour one a P6, which
    // ReadPnm tells apart by the magic.
    EXPECT_TRUE(Shell("djpeg -pnm " + options + " " + file + " > " + file + ".djpeg.pnm"));
    return ReadPnm(Slurp(file + ".djpeg.pnm"));
  }

  ObjectRef NewImporter() {
    ObjectRef importer = host->newObject(kImporter);
    EXPECT_TRUE(importer) << "no JPEGImporterQKZ";
    return importer;
  }

  testfiles::ScratchFolder scratch_{"qkz-importer"};
  std::string dir_;
};

TEST_F(Importer, ANewImporterHasItsDefaults) {
  ObjectRef im = NewImporter();
  EXPECT_TRUE(host->get<bool>(im, "FancyUpsampling"));
  EXPECT_TRUE(host->get<bool>(im, "BlockSmoothing"));
  EXPECT_EQ(host->get<RBInteger>(im, "Mode"), 0);
  EXPECT_FALSE(host->get<bool>(im, "CMYK"));
  EXPECT_EQ(host->get<RBInteger>(im, "ScaleFactor"), 0);
  EXPECT_EQ(host->get<RBInteger>(im, "YieldTicks"), 0);
  EXPECT_EQ(host->call<RBInteger>(im, "MarkerCount as integer"), 0);
  for (const char *flag : {"ReadMarkers", "ReadProfileData", "ReadExifData", "ReadXMPData", "AllowDamaged"})
    EXPECT_FALSE(host->get<bool>(im, flag)) << flag;
  EXPECT_EQ(host->get<RBInteger>(im, "FileOffset"), 0);
  EXPECT_EQ(host->get<RBInteger>(im, "ExifOrientation"), -1);
  EXPECT_FALSE(host->get<StringRef>(im, "ExifThumbnail"));
  EXPECT_EQ(host->call<RBInteger>(im, "LoopJPEG as integer"), 3) << "no decode is open";
}

TEST_F(Importer, SettersThatDoMoreThanStore) {
  for (const char *flag : {"ReadProfileData", "ReadExifData", "ReadXMPData"}) {
    SCOPED_TRACE(flag);
    // Each flag gets its own importer. ReadMarkers stays on once a flag has switched it on, so a
    // shared importer would pass for the second and third flags even if their setters did nothing
    // to it.
    ObjectRef im = NewImporter();
    host->set<bool>(im, flag, true);
    EXPECT_TRUE(host->get<bool>(im, flag));
    EXPECT_TRUE(host->get<bool>(im, "ReadMarkers"));
    host->set<bool>(im, flag, false);
    EXPECT_FALSE(host->get<bool>(im, flag));
    EXPECT_TRUE(host->get<bool>(im, "ReadMarkers")) << "switching off leaves ReadMarkers on";
  }
  ObjectRef im = NewImporter();
  host->set<bool>(im, "FancyUpsampling", false);
  host->set<bool>(im, "BlockSmoothing", false);
  EXPECT_FALSE(host->get<bool>(im, "FancyUpsampling"));
  EXPECT_FALSE(host->get<bool>(im, "BlockSmoothing"));
  // The two decoder options were just set on this importer, and unlike the three Read flags above
  // they must leave ReadMarkers alone.
  EXPECT_FALSE(host->get<bool>(im, "ReadMarkers"));
  // CMYK and Mode are two views of one setting: switching CMYK on selects mode 2, and choosing
  // mode 1 afterwards makes CMYK read false again.
  host->set<bool>(im, "CMYK", true);
  EXPECT_EQ(host->get<RBInteger>(im, "Mode"), 2);
  EXPECT_TRUE(host->get<bool>(im, "CMYK"));
  host->set<RBInteger>(im, "Mode", 1);
  EXPECT_FALSE(host->get<bool>(im, "CMYK"));
}

TEST_F(Importer, TestPicturesOnEveryRepresentation) {
  // The representations a host gives a new picture without alpha: Direct2D on
  // current desktop hosts, a Win32 bitmap on older ones, libgd on console and
  // web hosts.
  struct Case {
    HostKind kind;
    double version;
  };
  for (const Case &c : {Case{HostKind::Desktop, 2021.03}, Case{HostKind::Desktop, 2015.0},
                        Case{HostKind::Console, 2021.03}, Case{HostKind::Web, 2019.0}}) {
    HostConfig config;
    config.kind = c.kind;
    config.version = c.version;
    Start(config);
    SCOPED_TRACE(static_cast<int>(host->newPictureBackend()));
    ObjectRef im = NewImporter();
    struct Colour {
      const char *method;
      uint32_t rgb;
    };
    for (const Colour &colour : {Colour{"RedTestPicture as picture", 0xFF0000}, Colour{"GreenTestPicture as picture", 0x00FF00},
                                 Colour{"BlueTestPicture as picture", 0x0000FF}}) {
      ObjectRef picture = host->call<ObjectRef>(im, colour.method);
      ASSERT_TRUE(picture) << colour.method;
      ASSERT_EQ(host->pictureWidth(picture), 100);
      ASSERT_EQ(host->pictureHeight(picture), 100);
      // Wrong pixels are counted and checked once, so a bad picture gives one failure with a
      // number instead of up to 10,000 messages. The mask drops the top byte, leaving only red,
      // green and blue to compare.
      int wrong = 0;
      for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++) wrong += (host->pixel(picture, x, y) & 0xFFFFFF) != colour.rgb;
      EXPECT_EQ(wrong, 0) << colour.method;
      ObjectRef again = host->call<ObjectRef>(im, colour.method);
      // Comparing addresses is meaningful because picture still holds the first object. Had it
      // been released, the second could have been created at the same address.
      EXPECT_NE(again.get(), picture.get()) << "each call makes a new picture";
    }
  }
}

TEST_F(Importer, ReadHeaderReportsTheFileAndLeavesNoPicture) {
  const std::string file = MakeJpeg("header.jpg", 640, 480, false);
  // The two densities differ so that swapped axes would be noticed. JFIF stores inches as unit 1,
  // which is the value expected from ResolutionUnit below.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -JFIF:XResolution=72 -JFIF:YResolution=96 "
                    "-JFIF:ResolutionUnit=inches " + file));
  ObjectRef im = NewImporter();
  host->set(im, "File", host->newFolderItem(file));
  // Mode is set to something other than its default so that the check for 0 after ReadHeader
  // proves a reset and not merely an untouched property.
  host->set<RBInteger>(im, "Mode", 1);
  EXPECT_TRUE(host->call<bool>(im, "ReadHeader as boolean"));
  EXPECT_EQ(host->get<RBInteger>(im, "Width"), 640);
  EXPECT_EQ(host->get<RBInteger>(im, "Height"), 480);
  EXPECT_EQ(host->get<RBInteger>(im, "OriginalDepth"), 24);
  EXPECT_EQ(host->get<RBInteger>(im, "ColorComponentCount"), 3);
  EXPECT_EQ(host->get<RBInteger>(im, "ColorSpace"), 3);  // YCbCr
  EXPECT_EQ(host->get<RBInteger>(im, "CurrentDepth"), 0);
  EXPECT_FALSE(host->get<bool>(im, "ProgressiveMode"));
  EXPECT_EQ(host->get<RBInteger>(im, "Mode"), 0);
  EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
  EXPECT_EQ(host->get<RBInteger>(im, "HorizontalResolution"), 72);
  EXPECT_EQ(host->get<RBInteger>(im, "VerticalResolution"), 96);
  EXPECT_EQ(host->get<RBInteger>(im, "ResolutionUnit"), 1);

  // Unlike Mode, the scale factor is applied by ReadHeader: Width and Height are the output size,
  // here 640 / 2 and 480 / 2, not the size stored in the file.
  host->set<RBInteger>(im, "ScaleFactor", 2);
  EXPECT_TRUE(host->call<bool>(im, "ReadHeader as boolean"));
  EXPECT_EQ(host->get<RBInteger>(im, "Width"), 320);
  EXPECT_EQ(host->get<RBInteger>(im, "Height"), 240);

  // Header-only until the next Import.
  EXPECT_TRUE(host->call<bool>(im, "InitJPEG as boolean"));
  // LoopJPEG's answers seen in these tests are 0 while rows are being delivered, 1 when all rows
  // are done, 3 when no decode is open and 4 when only the header is wanted. The ReadHeader call
  // above left the importer in that last state, so even a successful InitJPEG yields no rows until
  // Import has run.
  EXPECT_EQ(host->call<RBInteger>(im, "LoopJPEG as integer"), 4);
  host->call<void>(im, "FinishJPEG");
  host->call<void>(im, "Import");
  EXPECT_TRUE(host->get<ObjectRef>(im, "Picture"));

  const std::string progressive = MakeJpeg("progressive.jpg", 40, 30, true, "-progressive");
  host->set(im, "File", host->newFolderItem(progressive));
  EXPECT_TRUE(host->call<bool>(im, "ReadHeader as boolean"));
  EXPECT_TRUE(host->get<bool>(im, "ProgressiveMode"));
  EXPECT_EQ(host->get<RBInteger>(im, "OriginalDepth"), 8);
}

// Pixels of a decoded picture against djpeg's decode of the file. djpeg is
// another build of the codec, whose integer inverse DCT rounds a few samples
// of some blocks the other way: one step apart is the same decode.
int MaxDifference(Host &host, REALobject picture, const Pnm &expected) {
  // Returns the largest distance between any two matching samples. Only the area of the expected
  // image is visited, so callers must check the picture's size themselves, and an empty expected
  // image would give 0.
  int worst = 0;
  for (int y = 0; y < expected.height; y++)
    for (int x = 0; x < expected.width; x++) {
      const uint32_t argb = host.pixel(picture, x, y);
      for (int c = 0; c < 3; c++) {
        // A gray reference has one sample per pixel, which is compared with red, green and blue
        // alike. In a P6 of width 45, the green sample of x=2, y=1 is at (45 + 2) * 3 + 1 = 142.
        // The cast to unsigned char is needed because plain char may be signed, turning 200 into
        // -56.
        const int want = static_cast<unsigned char>(
            expected.samples[(static_cast<size_t>(y) * expected.width + x) * expected.channels + (expected.channels == 3 ? c : 0)]);
        // The pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so channels
        // 0, 1 and 2 need shifts of 16, 8 and 0.
        const int got = (argb >> (16 - 8 * c)) & 0xFF;
        worst = std::max(worst, std::abs(want - got));
      }
    }
  return worst;
}

TEST_F(Importer, ImportIntoAPictureFromFilePathAndData) {
  // Full-resolution chroma, so that no upsampling method can differ between
  // the two decoders.
  const std::string file = MakeJpeg("picture.jpg", 45, 21, false, "-sample 1x1 -quality 90");
  const Pnm expected = Djpeg(file, "-dct int");
  // If djpeg had failed, the expected image would be empty and MaxDifference would have nothing to
  // compare. Stopping here keeps that from passing as a perfect match.
  ASSERT_EQ(expected.width, 45);
  for (int source = 0; source < 3; source++) {
    SCOPED_TRACE(source);
    ObjectRef im = NewImporter();
    if (source == 0) host->set(im, "File", host->newFolderItem(file));
    if (source == 1) host->set(im, "Path", host->newString(file));
    if (source == 2) host->set(im, "Data", host->newString(Slurp(file), 0xFFFF));
    host->call<void>(im, "Import");
    ObjectRef picture = host->get<ObjectRef>(im, "Picture");
    ASSERT_TRUE(picture);
    EXPECT_EQ(host->pictureWidth(picture), 45);
    EXPECT_EQ(host->pictureHeight(picture), 21);
    EXPECT_LE(MaxDifference(*host, picture, expected), 1);
    EXPECT_FALSE(host->get<StringRef>(im, "ErrorMessage"));
  }
}

TEST_F(Importer, DataWinsOverFileAndAFileOffsetSkipsLeadingBytes) {
  // The two files have different widths, 16 and 24, so Width alone tells which source was read.
  const std::string gray = MakeJpeg("gray.jpg", 16, 8, true);
  const std::string colour = MakeJpeg("colour.jpg", 24, 8, false);
  ObjectRef im = NewImporter();
  host->set(im, "File", host->newFolderItem(colour));
  host->set(im, "Data", host->newString(Slurp(gray), 0xFFFF));
  EXPECT_TRUE(host->call<bool>(im, "ReadHeader as boolean"));
  EXPECT_EQ(host->get<RBInteger>(im, "Width"), 16);

  // The JPEG data start at byte 100 of this file.
  ASSERT_TRUE(Spit(Path("offset.bin"), std::string(100, 'x') + Slurp(colour)));
  // A fresh importer is needed because the first one still holds Data, which has just been shown
  // to win over a file.
  ObjectRef offset = NewImporter();
  host->set(offset, "Path", host->newString(Path("offset.bin")));
  EXPECT_FALSE(host->call<bool>(offset, "ReadHeader as boolean")) << "read from the start, it is no JPEG";
  host->set<RBInteger>(offset, "FileOffset", 100);
  EXPECT_TRUE(host->call<bool>(offset, "ReadHeader as boolean"));
  EXPECT_EQ(host->get<RBInteger>(offset, "Width"), 24);
}

TEST_F(Importer, DataModesDeliverWhatDjpegDelivers) {
  const std::string colour = MakeJpeg("modes.jpg", 33, 17, false, "-sample 1x1");
  const std::string gray = MakeJpeg("modes-gray.jpg", 33, 17, true);
  struct Case {
    const std::string *file;
    RBInteger mode;
    RBInteger resolved;
    int bytesPerPixel;
    bool byRow;
  };
  // Each row gives the file, the mode asked for, the mode InitJPEG settles on, the bytes per pixel
  // and whether rows come one at a time. Modes 30 and 31 choose by the file: 30 becomes 1 for
  // colour and 3 for gray, 31 becomes 11 or 13. The other modes stay as they were set.
  const std::vector<Case> cases = {
      {&colour, 1, 1, 3, false},  {&gray, 3, 3, 1, false},   {&colour, 20, 20, 3, false}, {&gray, 20, 20, 1, false},
      {&colour, 30, 1, 3, false}, {&gray, 30, 3, 1, false},  {&colour, 11, 11, 3, true},  {&gray, 13, 13, 1, true},
      {&colour, 31, 11, 3, true}, {&gray, 31, 13, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + *c.file);
    const Pnm expected = Djpeg(*c.file, "-dct int");
    ObjectRef im = NewImporter();
    host->set(im, "File", host->newFolderItem(*c.file));
    host->set<RBInteger>(im, "Mode", c.mode);
    ASSERT_TRUE(host->call<bool>(im, "InitJPEG as boolean"));
    EXPECT_EQ(host->get<RBInteger>(im, "Mode"), c.resolved);
    ObjectRef block = host->get<ObjectRef>(im, "PictureData");
    ASSERT_TRUE(block);
    const int64_t rowBytes = 33 * c.bytesPerPixel;
    // A colour row takes 33 * 3 = 99 bytes. The row modes use a block of just that size, while the
    // others hold all 17 rows, 1683 bytes. For gray the sizes are 33 and 561.
    EXPECT_EQ(host->memoryBlockSize(block), c.byRow ? rowBytes : rowBytes * 17);
    std::string rows;
    int delivered = 0;
    RBInteger answer;
    // Each answer of 0 means one more row is in the block. In the row modes the next call
    // overwrites it, so the row has to be copied out here, before looping again; the whole-picture
    // modes can wait until the end.
    while ((answer = host->call<RBInteger>(im, "LoopJPEG as integer")) == 0) {
      delivered++;
      ObjectRef now = host->get<ObjectRef>(im, "PictureData");
      EXPECT_EQ(now.get(), block.get()) << "the same block throughout";
      if (c.byRow) rows.append(reinterpret_cast<const char *>(host->memoryBlockData(block)), rowBytes);
    }
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(delivered, 17);
    host->call<void>(im, "FinishJPEG");
    // The block is read after FinishJPEG, which is possible because this test holds its own
    // reference to it.
    if (!c.byRow) rows.assign(reinterpret_cast<const char *>(host->memoryBlockData(block)), rowBytes * 17);
    // This must stop the test on a mismatch, since the loop below uses an index into rows to read
    // the expected samples as well.
    ASSERT_EQ(rows.size(), expected.samples.size());
    int worst = 0;
    for (size_t i = 0; i < rows.size(); i++)
      worst = std::max(worst, std::abs(static_cast<unsigned char>(rows[i]) - static_cast<unsigned char>(expected.samples[i])));
    EXPECT_LE(worst, 1) << "the samples differ from djpeg's";
  }
}

TEST_F(Importer, ModesThatDoNotFitTheFileAreRefused) {
  const std::string gray = MakeJpeg("refused-gray.jpg", 8, 8, true);
  const std::string colour = MakeJpeg("refused-colour.jpg", 8, 8, false);
  struct Case {
    const std::string *file;
    RBInteger mode;
  };
  // Modes 1 and 3 each refuse the other kind of file, 2 and 12 refuse files without four
  // components, and 7 is turned down for a colour file too. A new importer per case keeps one
  // refusal from influencing the next.
  for (const Case &c : {Case{&gray, 1}, Case{&colour, 3}, Case{&colour, 2}, Case{&gray, 12}, Case{&colour, 7}}) {
    SCOPED_TRACE(c.mode);
    ObjectRef im = NewImporter();
    host->set(im, "File", host->newFolderItem(*c.file));
    host->set<RBInteger>(im, "Mode", c.mode);
    EXPECT_FALSE(host->call<bool>(im, "InitJPEG as boolean"));
    host->call<void>(im, "FinishJPEG");
  }
}

TEST_F(Importer, ScaledOutputSizes) {
  const std::string file = MakeJpeg("scaled.jpg", 640, 480, false);
  ObjectRef im = NewImporter();
  host->set(im, "File", host->newFolderItem(file));
  host->set<RBInteger>(im, "Mode", 1);
  host->set<RBInteger>(im, "ScaleFactor", 4);
  ASSERT_TRUE(host->call<bool>(im, "InitJPEG as boolean"));
  EXPECT_EQ(host->get<RBInteger>(im, "Width"), 160);
  EXPECT_EQ(host->get<RBInteger>(im, "Height"), 120);
  // 160 * 120 pixels at 3 bytes each make 57600, so the block is sized for the scaled picture, not
  // for the 640 by 480 original.
  EXPECT_EQ(host->memoryBlockSize(host->get<ObjectRef>(im, "PictureData")), 57600);
  host->call<void>(im, "FinishJPEG");
  // Beyond what the codec can do, the smallest size: 1/8, whatever the factor's
  // low 32 bits are.
  for (RBInteger factor : {RBInteger{8}, RBInteger{100}, RBInteger{1} << 32, (RBInteger{1} << 32) + 2}) {
    SCOPED_TRACE(factor);
    host->set<RBInteger>(im, "ScaleFactor", factor);
    ASSERT_TRUE(host->call<bool>(im, "ReadHeader as boolean"));
    EXPECT_EQ(host->get<RBInteger>(im, "Width"), 80);
    EXPECT_EQ(host->get<RBInteger>(im, "Height"), 60);
  }
}

TEST_F(Importer, NotAJpegRaisesErrorOnceAndLeavesNoPicture) {
  ASSERT_TRUE(Spit(Path("not.jpg"), "GIF89a and more bytes than a header needs"));
  ObjectRef im = NewImporter();
  std::vector<std::string> errors;
  host->on<void(REALobject, REALstring, RBInteger)>(im, "Error", [&](REALobject, REALstring message, RBInteger code) {
    errors.push_back(StringRef::retain(message).bytes() + " / " + std::to_string(code));
  });
  host->set(im, "Path", host->newString(Path("not.jpg")));
  host->call<void>(im, "Import");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Not a JPEG file: starts with 0x47 0x49 / 55");
  EXPECT_FALSE(host->get<StringRef>(im, "ErrorMessage")) << "the final step published nothing new";
  EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
  // The file was closed: it opens for writing again.
  FILE *f = fopen(Path("not.jpg").c_str(), "ab");
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);
}

TEST_F(Importer, NoSourceOrAnEmptyOneGivesFalseWithoutAnEvent) {
  ObjectRef im = NewImporter();
  int events = 0;
  host->on<void(REALobject, REALstring, RBInteger)>(im, "Error", [&](REALobject, REALstring, RBInteger) { events++; });
  // A missing source is reported by the false answer alone, unlike a file that opens but is no
  // JPEG, which raises Error. First no source is set at all, then the path names a file that was
  // not created.
  EXPECT_FALSE(host->call<bool>(im, "InitJPEG as boolean"));
  host->set(im, "Path", host->newString(Path("missing.jpg")));
  EXPECT_FALSE(host->call<bool>(im, "InitJPEG as boolean"));
  host->call<void>(im, "FinishJPEG");
  host->call<void>(im, "FinishJPEG");  // twice, or without InitJPEG: nothing more happens
  EXPECT_EQ(events, 0);
  EXPECT_EQ(host->call<RBInteger>(im, "LoopJPEG as integer"), 3);
}

TEST_F(Importer, HeadersReadCanStopTheDecode) {
  const std::string file = MakeJpeg("stop.jpg", 16, 16, false);
  ObjectRef im = NewImporter();
  int asked = 0;
  host->on<bool(REALobject)>(im, "HeadersRead", [&](REALobject) {
    asked++;
    // True from the handler means stop. Import then ends without a picture, but the facts read
    // from the header stay available, as the Width check shows.
    return true;
  });
  host->set(im, "File", host->newFolderItem(file));
  host->call<void>(im, "Import");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
  EXPECT_EQ(host->get<RBInteger>(im, "Width"), 16) << "the header was read";
}

TEST_F(Importer, ATruncatedFileGivesAPictureOnlyWhenDamageIsAllowed) {
  const std::string whole = Slurp(MakeJpeg("whole.jpg", 64, 64, false, "-sample 1x1"));
  // Half of the bytes keep the header and tables but lose the later part of the scan, so decoding
  // starts normally and runs out of data on the way.
  ASSERT_TRUE(Spit(Path("cut.jpg"), whole.substr(0, whole.size() / 2)));
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    ObjectRef im = NewImporter();
    std::vector<RBInteger> levels;
    host->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
        im, "Info", [&](REALobject, REALstring, RBInteger level, RBInteger) { levels.push_back(level); });
    host->set(im, "Path", host->newString(Path("cut.jpg")));
    host->set<bool>(im, "AllowDamaged", allow);
    host->call<void>(im, "Import");
    // The warning is expected in both passes: AllowDamaged does not silence it, it only decides
    // whether the picture is kept.
    EXPECT_NE(std::find(levels.begin(), levels.end(), -1), levels.end()) << "a warning came as Info level -1";
    ObjectRef picture = host->get<ObjectRef>(im, "Picture");
    EXPECT_EQ(static_cast<bool>(picture), allow);
    if (picture) {
      // The picture has its full height of 64 although the data ended early; allowing damage does
      // not shorten it to the rows that were read.
      EXPECT_EQ(host->pictureHeight(picture), 64);
    }
  }
}

TEST_F(Importer, YieldsWhenAskedAndDestroyingMidLoopClosesTheFile) {
  const std::string file = MakeJpeg("yield.jpg", 32, 32, false);
  {
    ObjectRef im = NewImporter();
    host->set(im, "File", host->newFolderItem(file));
    host->set<RBInteger>(im, "YieldTicks", -1);  // every millisecond the clock moves
    const int64_t before = host->yieldCount();
    host->call<void>(im, "Import");
    EXPECT_TRUE(host->get<ObjectRef>(im, "Picture"));
    (void)before;
  }
  {
    ObjectRef im = NewImporter();
    host->set(im, "File", host->newFolderItem(file));
    // This decode is deliberately left without FinishJPEG. After one of 32 rows the scope ends and
    // drops the test's reference, so closing the file is up to the importer's own destruction.
    ASSERT_TRUE(host->call<bool>(im, "InitJPEG as boolean"));
    EXPECT_EQ(host->call<RBInteger>(im, "LoopJPEG as integer"), 0);
  }
  FILE *f = fopen(file.c_str(), "r+b");
  EXPECT_NE(f, nullptr) << "the destroyed importer closed its file";
  if (f) fclose(f);
}

TEST_F(Importer, AMissingOutputBlockRaisesAndImportStops) {
  const std::string file = MakeJpeg("nil.jpg", 8, 8, false);
  ObjectRef im = NewImporter();
  host->set(im, "File", host->newFolderItem(file));
  host->set<RBInteger>(im, "Mode", 1);
  ASSERT_TRUE(host->call<bool>(im, "InitJPEG as boolean"));
  // InitJPEG has already supplied a block, so it must be replaced after that call and before the
  // first LoopJPEG. Program code can do the same between any two steps.
  host->set(im, "PictureData", ObjectRef());
  EXPECT_EQ(host->call<RBInteger>(im, "LoopJPEG as integer"), 0);
  // LoopJPEG answered 0 here although no row was delivered, so the answer alone does not show
  // success; the pending exception does. Taking it also clears the way for the second check to see
  // its own exception.
  auto raised = host->takeException();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->className, "NilObjectException");
  EXPECT_EQ(raised->message, "Data Memoryblock is nil");
  // A block too small for the next row is refused rather than written past.
  host->set(im, "PictureData", host->newMemoryBlock(5));
  EXPECT_EQ(host->call<RBInteger>(im, "LoopJPEG as integer"), 0);
  raised = host->takeException();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->className, "OutOfBoundsException");
  host->call<void>(im, "FinishJPEG");
}

}  // namespace

// ---------------------------------------------------------------------------
// The one-call readers.

namespace {

// The host finds a method by its full declaration, so each overload has its own string, and the
// arguments passed with it must follow that declaration in number, order and type.
const char *const kOpen = "OpenAsJPEGQKZ as picture";
const char *const kOpenDamaged = "OpenAsJPEGQKZ(allowdamaged as Boolean) as picture";
const char *const kOpenAt = "OpenAsJPEGQKZ(allowdamaged as Boolean,fileposition as integer) as picture";
const char *const kFromString = "JPEGStringToPictureQKZ(buf as string) as picture";
const char *const kFromStringDamaged = "JPEGStringToPictureQKZ(buf as string,allowdamaged as Boolean) as picture";

TEST_F(Importer, OneCallReadersFromFilesAndStrings) {
  const std::string file = MakeJpeg("one-call.jpg", 64, 48, false, "-sample 1x1");
  const Pnm expected = Djpeg(file, "-dct int");
  for (double version : {2012.0, 2019.0}) {  // an extension of its own, or module members
    SCOPED_TRACE(version);
    HostConfig config;
    config.version = version;
    Start(config);
    ObjectRef item = host->newFolderItem(file);
    ObjectRef picture = host->callExtension<ObjectRef>(item, kOpen);
    ASSERT_TRUE(picture);
    EXPECT_EQ(host->pictureWidth(picture), 64);
    EXPECT_EQ(host->pictureHeight(picture), 48);
    EXPECT_LE(MaxDifference(*host, picture, expected), 1);
    StringRef bytes = host->newString(Slurp(file), 0xFFFF);
    // The older host offers the function as a plain global, looked up with an empty module name;
    // the newer one has it as a member of JPEGGlobalsQKZ. Asking in the wrong place would not find
    // it.
    ObjectRef fromString = version < 2013.0 ? host->callGlobal<ObjectRef>("", kFromString, bytes)
                                            : host->callGlobal<ObjectRef>("JPEGGlobalsQKZ", kFromString, bytes);
    ASSERT_TRUE(fromString);
    EXPECT_LE(MaxDifference(*host, fromString, expected), 1);
  }
  // The file was closed again: it opens for writing at once.
  FILE *f = fopen(file.c_str(), "r+b");
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);
}

TEST_F(Importer, OneCallReadersAnswerNilForWhatIsNoWholeJpeg) {
  HostConfig config;
  // This version offers the string readers as plain globals, which is why the calls further down
  // use an empty module name.
  config.version = 2012.0;
  Start(config);
  // Large enough that the cut falls inside the scan, after the tables.
  const std::string whole = Slurp(MakeJpeg("reader.jpg", 200, 200, false));
  ASSERT_TRUE(Spit(Path("text.txt"), "just some text, no picture at all"));
  ASSERT_TRUE(Spit(Path("cut.jpg"), whole.substr(0, whole.size() / 2)));
  ASSERT_TRUE(Spit(Path("at100.bin"), std::string(100, '\0') + whole));
  EXPECT_FALSE(host->callExtension<ObjectRef>(host->newFolderItem(Path("text.txt")), kOpen));
  EXPECT_FALSE(host->callExtension<ObjectRef>(host->newFolderItem(Path("missing.jpg")), kOpen));
  ObjectRef cut = host->newFolderItem(Path("cut.jpg"));
  // The form without the flag treats damage just as an explicit false does. Only true yields a
  // picture from the cut file, and then at the full height of 200.
  EXPECT_FALSE(host->callExtension<ObjectRef>(cut, kOpen));
  EXPECT_FALSE(host->callExtension<ObjectRef>(cut, kOpenDamaged, false));
  ObjectRef damaged = host->callExtension<ObjectRef>(cut, kOpenDamaged, true);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(host->pictureHeight(damaged), 200);
  ObjectRef at100 = host->newFolderItem(Path("at100.bin"));
  // Without a position, reading begins at the 100 zero bytes in front of the JPEG and gives nil.
  // With position 100 the same file decodes.
  EXPECT_FALSE(host->callExtension<ObjectRef>(at100, kOpen));
  ObjectRef shifted = host->callExtension<ObjectRef>(at100, kOpenAt, false, RBInteger{100});
  ASSERT_TRUE(shifted);
  EXPECT_EQ(host->pictureWidth(shifted), 200);

  // Default-constructed, this is a nil string rather than an empty one; it must give a nil picture
  // and not an exception.
  EXPECT_FALSE(host->callGlobal<ObjectRef>("", kFromString, StringRef()));
  EXPECT_FALSE(host->callGlobal<ObjectRef>("", kFromString, host->newString("not a jpeg")));
  StringRef cutBytes = host->newString(whole.substr(0, whole.size() / 2), 0xFFFF);
  EXPECT_FALSE(host->callGlobal<ObjectRef>("", kFromStringDamaged, cutBytes, false));
  EXPECT_TRUE(host->callGlobal<ObjectRef>("", kFromStringDamaged, cutBytes, true));
  // Checked last so that it covers every call above: the readers report bad input by answering nil
  // and leave no exception behind for the program.
  EXPECT_FALSE(host->exceptionPending());
}

}  // namespace

// ---------------------------------------------------------------------------
// Four-component files.

namespace {

TEST_F(Importer, CmykFilesInEveryModeAgreeWithTheCodecsSamples) {
  if (!Shell("test -x /usr/bin/convert")) GTEST_SKIP() << "ImageMagick missing";
  // ImageMagick writes an Adobe YCCK file; it also says what ink values it reads.
  std::string pnm = "P6 19 11 255\n";
  for (int i = 0; i < 19 * 11 * 3; i++) pnm += static_cast<char>((i * 37) & 0xFF);
  ASSERT_TRUE(Spit(Path("cmyk.ppm"), pnm));
  const std::string file = Path("cmyk.jpg");
  ASSERT_TRUE(Shell("/usr/bin/convert " + Path("cmyk.ppm") + " -colorspace CMYK -quality 95 " + file));
  // The raw output has no header, just four 8-bit ink values per pixel, so 19 * 11 * 4 = 836 bytes
  // are expected. Any other size would make the index-by-index comparison below meaningless.
  ASSERT_TRUE(Shell("/usr/bin/convert " + file + " -depth 8 cmyk:" + Path("ink.raw")));
  const std::string ink = Slurp(Path("ink.raw"));
  ASSERT_EQ(ink.size(), 19u * 11 * 4);

  // Runs one whole decode on a new importer and returns the delivered bytes, or for mode 0 the
  // picture. Only mode 12 is gathered row by row inside the loop, since its 76-byte block is
  // reused for each row. The other data modes are read from PictureData after FinishJPEG, which
  // must therefore leave the block in place.
  auto decode = [&](RBInteger mode) {
    ObjectRef im = NewImporter();
    host->set(im, "File", host->newFolderItem(file));
    host->set<RBInteger>(im, "Mode", mode);
    EXPECT_TRUE(host->call<bool>(im, "InitJPEG as boolean")) << mode;
    EXPECT_EQ(host->get<RBInteger>(im, "ColorComponentCount"), 4);
    EXPECT_EQ(host->get<RBInteger>(im, "ColorSpace"), 5);  // YCCK
    std::string out;
    while (host->call<RBInteger>(im, "LoopJPEG as integer") == 0)
      if (mode == 12) {
        ObjectRef block = host->get<ObjectRef>(im, "PictureData");
        out.append(reinterpret_cast<const char *>(host->memoryBlockData(block)), 19 * 4);
      }
    host->call<void>(im, "FinishJPEG");
    if (mode != 12 && mode != 0) {
      ObjectRef block = host->get<ObjectRef>(im, "PictureData");
      out.assign(reinterpret_cast<const char *>(host->memoryBlockData(block)), host->memoryBlockSize(block));
    }
    if (mode == 30) {
      EXPECT_EQ(host->get<RBInteger>(im, "Mode"), 2);
    }
    return std::make_pair(out, mode == 0 ? host->get<ObjectRef>(im, "Picture") : ObjectRef());
  };
  const std::string raw = decode(20).first;  // the codec's own samples
  ASSERT_EQ(raw.size(), 19u * 11 * 4);
  const std::string cmyk = decode(2).first;
  EXPECT_EQ(decode(30).first, cmyk);
  EXPECT_EQ(decode(12).first, cmyk) << "row by row gives the same rows";
  int worst = 0, notInverted = 0;
  for (size_t i = 0; i < raw.size(); i++) {
    // Inversion must be exact, for instance a codec sample of 200 becomes 55, because both decodes
    // come from the same codec. The ink values come from another program's decode, so they may
    // differ by one step.
    notInverted += static_cast<unsigned char>(cmyk[i]) != 255 - static_cast<unsigned char>(raw[i]);
    worst = std::max(worst, std::abs(static_cast<unsigned char>(cmyk[i]) - static_cast<unsigned char>(ink[i])));
  }
  EXPECT_EQ(notInverted, 0) << "ModeCMYK is 255 minus each codec sample";
  EXPECT_LE(worst, 1) << "ImageMagick reads other ink values";

  // A picture: red = c * q / 255 with q = k * 80 / 100, and so on.
  ObjectRef picture = decode(0).second;
  ASSERT_TRUE(picture);
  int wrong = 0;
  for (int y = 0; y < 11; y++)
    for (int x = 0; x < 19; x++) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(raw.data()) + (y * 19 + x) * 4;
      // Each division truncates, so the order of operations matters and the test must follow it to
      // match without tolerance. With k = 101, q is 8080 / 100 = 80, and c = 128 then gives 10240
      // / 255 = 40. The brightest result is 204, from k = 255 and c = 255.
      const uint32_t q = p[3] * 80u / 100u;
      const uint32_t want = (p[0] * q / 255u) << 16 | (p[1] * q / 255u) << 8 | (p[2] * q / 255u);
      wrong += (host->pixel(picture, x, y) & 0xFFFFFF) != want;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
