// qkzjpeg encode as a shell user runs it: what it writes from each source is
// decoded by djpeg and ImageMagick and read by exiftool; the options reach the
// file; errors are one line with the right exit status, and OUT is written
// only on success.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestFiles.h"
#include "ToolRunner.h"

using testfiles::Contains;
using testfiles::Entries;
using testfiles::Output;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {



// Draws one small pattern from a formula, writes it as PPM, PGM and CMYK PAM inputs, and compares
// what independent decoders read from the encoded files with the formula computed again. The
// fixture prepares the inputs in a scratch folder before each test; the tests then run the tool
// and check pixels, tags, raw bytes or error text. No expected image is stored, so the inputs and
// the pixel checks must go on sharing the same formula and size.
const int kWidth = 48, kHeight = 32;

// Samples are stored as single bytes, so the results must stay within 0 to 255. At 48 x 32 the
// largest are 47 * 5 = 235, 31 * 7 = 217 and (47 + 31) * 3 = 234; a larger size or steeper factor
// can wrap and spoil the comparisons.
int Sample(int x, int y, int c) { return c == 0 ? x * 5 : c == 1 ? y * 7 : (x + y) * 3; }

class EncodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests can rely on all
    // three programs.
    if (!Shell("command -v djpeg && command -v exiftool && command -v convert"))
      GTEST_SKIP() << "djpeg, exiftool or ImageMagick missing";
    ASSERT_TRUE(dir_.made());
    std::string ppm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    std::string pgm = "P5 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    // The fourth PAM channel is the constant 40, which the CMYK check below repeats; the two must
    // change together.
    std::string pam = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n";
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        for (int c = 0; c < 3; c++) ppm += static_cast<char>(Sample(x, y, c));
        // The gray input is channel 0 of the pattern, which is what DecodeError compares with when
        // channels is 1.
        pgm += static_cast<char>(Sample(x, y, 0));
        for (int c = 0; c < 4; c++) pam += static_cast<char>(c == 3 ? 40 : Sample(x, y, c));
      }
    ASSERT_TRUE(Spit(Path("in.ppm"), ppm));
    ASSERT_TRUE(Spit(Path("in.pgm"), pgm));
    ASSERT_TRUE(Spit(Path("in.pam"), pam));
  }
  std::string Path(const std::string &name) const { return dir_.file(name); }
  // Takes a bare name in the scratch folder, as DecodeError does, whereas Encode needs full paths.
  // The newline exiftool ends its value with is cut off so that tests can compare exact text.
  std::string Tag(const std::string &file, const std::string &tag) {
    std::string value = Output("exiftool -s3 -" + tag + " '" + Path(file) + "'");
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Largest difference between djpeg's decode of OUT and the test pattern.
  int DecodeError(const std::string &file, int channels) {
    const std::string raw =
        Output("djpeg -pnm '" + Path(file) + "' | convert - -depth 8 " + (channels == 1 ? "gray:-" : "rgb:-"));
    // A failed or wrongly sized decode gives 1000, more than two bytes can ever differ, so it
    // fails the callers' limits and the loop never reads past the end of raw.
    if (raw.size() != static_cast<size_t>(kWidth) * kHeight * channels) return 1000;
    // Samples are interleaved row by row: x = 2, y = 1, c = 1 of three channels is at (48 + 2) * 3
    // + 1 = 151. Without the cast to unsigned char, a sample such as 235 would read as -21 where
    // char is signed.
    int worst = 0;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++)
        for (int c = 0; c < channels; c++)
          worst = std::max(
              worst, std::abs(static_cast<unsigned char>(raw[(static_cast<size_t>(y) * kWidth + x) * channels + c]) -
                              Sample(x, y, c)));
    return worst;
  }
  // The vector is taken by value because the subcommand name is put in front of it; the caller's
  // arguments stay as they were.
  RunResult Encode(std::vector<std::string> args) {
    args.insert(args.begin(), "encode");
    return RunTool(args);
  }

  testfiles::ScratchFolder dir_{"qkz-encode"};
};

TEST_F(EncodeCommand, EverySourceWritesThePicture) {
  for (const char *source : {"picture", "data", "rows"}) {
    SCOPED_TRACE(source);
    const std::string out = std::string(source) + ".jpg";
    RunResult r = Encode({Path("in.ppm"), "-o", Path(out), "--quality", "100", "--source", source});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "48x32")) << r.out;
    // JPEG loses a little even at quality 100, so the largest error is bounded instead of asking
    // for equal pixels. Gray needs no colour conversion and is held to 2.
    EXPECT_LE(DecodeError(out, 3), 8);
    // No process option was given, so this pins progressive as the default.
    EXPECT_EQ(Tag(out, "EncodingProcess"), "Progressive DCT, Huffman coding");
  }
  // A gray image, through a picture and through a memory block.
  for (const char *source : {"picture", "data"}) {
    SCOPED_TRACE(source);
    RunResult r = Encode({Path("in.pgm"), "-o", Path("gray.jpg"), "--quality", "100", "--source", source});
    // Both passes write gray.jpg, so a failed second run must end the test here, before the first
    // pass's file could be measured in its place.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tag("gray.jpg", "ColorComponents"), "1");
    EXPECT_LE(DecodeError("gray.jpg", 1), 2);
  }
  // Four channels go to ExportCMYK; ImageMagick reads the ink amounts back.
  RunResult r = Encode({Path("in.pam"), "-o", Path("cmyk.jpg"), "--quality", "100", "--source", "data"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tag("cmyk.jpg", "ColorComponents"), "4");
  const std::string inks = Output("convert '" + Path("cmyk.jpg") + "' -depth 8 cmyk:-");
  // The loop below indexes up to 48 * 32 * 4 = 6144 bytes, so a short conversion has to stop the
  // test first.
  ASSERT_EQ(inks.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  int worst = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      for (int c = 0; c < 4; c++)
        worst =
            std::max(worst, std::abs(static_cast<unsigned char>(inks[(static_cast<size_t>(y) * kWidth + x) * 4 + c]) -
                                     (c == 3 ? 40 : Sample(x, y, c))));
  EXPECT_LE(worst, 4);
}

TEST_F(EncodeCommand, OptionsReachTheFile) {
  ASSERT_EQ(Encode({Path("in.ppm"), "-o", Path("plain.jpg"), "--sequential"}).status, 0);
  EXPECT_EQ(Tag("plain.jpg", "EncodingProcess"), "Baseline DCT, Huffman coding");
  EXPECT_EQ(Tag("plain.jpg", "JFIF:XResolution"), "72");
  ASSERT_EQ(Encode({Path("in.ppm"), "-o", Path("optimized.jpg"), "--sequential", "--optimize"}).status, 0);
  EXPECT_LT(Slurp(Path("optimized.jpg")).size(), Slurp(Path("plain.jpg")).size());
  ASSERT_EQ(Encode({Path("in.ppm"), "-o", Path("low.jpg"), "--quality", "10"}).status, 0);
  ASSERT_EQ(Encode({Path("in.ppm"), "-o", Path("float.jpg"), "--dct", "float", "--quality", "95"}).status, 0);
  ASSERT_EQ(Encode({Path("in.ppm"), "-o", Path("int.jpg"), "--dct", "int", "--quality", "95"}).status, 0);
  EXPECT_NE(Slurp(Path("float.jpg")), Slurp(Path("int.jpg")));
  EXPECT_LT(Slurp(Path("low.jpg")).size(), Slurp(Path("int.jpg")).size());

  ASSERT_EQ(Encode({Path("in.ppm"), "-o", Path("gray.jpg"), "--grayscale"}).status, 0);
  EXPECT_EQ(Tag("gray.jpg", "ColorComponents"), "1");

  // Metadata: a bare TIFF block gets its identifier, an XMP packet its header.
  ASSERT_TRUE(
      Spit(Path("exif.bin"), std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0\0\0\0\0", 26)));
  ASSERT_TRUE(
      Spit(Path("x.xmp"),
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>"));
  std::string profile(70000, '\0');
  for (size_t i = 0; i < profile.size(); i++) profile[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(Spit(Path("p.icc"), profile));
  ASSERT_TRUE(Spit(Path("app3.bin"), "my own marker"));
  RunResult r = Encode({Path("in.ppm"), "-o", Path("meta.jpg"), "--exif", Path("exif.bin"), "--xmp", Path("x.xmp"),
                        "--icc", Path("p.icc"), "--marker", "3=" + Path("app3.bin"), "--density", "300,150,dpcm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tag("meta.jpg", "IFD0:Orientation"), "Rotate 180");
  EXPECT_EQ(Tag("meta.jpg", "XMP-dc:Format"), "image/jpeg");
  EXPECT_EQ(Tag("meta.jpg", "JFIF:XResolution"), "300");
  EXPECT_EQ(Tag("meta.jpg", "JFIF:YResolution"), "150");
  EXPECT_EQ(Tag("meta.jpg", "JFIF:ResolutionUnit"), "cm");
  ASSERT_TRUE(Shell("exiftool -b -ICC_Profile '" + Path("meta.jpg") + "' > '" + Path("back.icc") + "'"));
  EXPECT_TRUE(Slurp(Path("back.icc")) == profile);
  EXPECT_TRUE(Contains(Slurp(Path("meta.jpg")), std::string("\xFF\xE3\x00\x0Fmy own marker", 17)));
}

TEST_F(EncodeCommand, ErrorsAreOneLineAndLeaveNoOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;
  };
  ASSERT_TRUE(Spit(Path("huge.bin"), std::string(70000, 'x')));
  ASSERT_TRUE(Spit(Path("notimage.txt"), "hello"));
  const std::vector<Case> cases = {
      {{Path("in.ppm")}, 2, "missing -o"},
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--quality", "101"}, 2, "--quality"},
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--marker", "16=" + Path("huge.bin")}, 2, "--marker"},
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--dct", "slow"}, 2, "--dct"},
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--density", "72"}, 2, "--density"},
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--source", "file"}, 2, "--source"},
      {{Path("in.pam"), "-o", Path("out.jpg"), "--source", "picture"}, 2, "--source data"},
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--source", "data", "--grayscale"}, 2, "--grayscale"},
      {{Path("missing.ppm"), "-o", Path("out.jpg")}, 1, "cannot open"},
      {{Path("notimage.txt"), "-o", Path("out.jpg")}, 1, "not a PNG"},
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--exif", Path("missing.bin")}, 1, "cannot open"},
      // A payload longer than one marker holds: the codec's own message.
      {{Path("in.ppm"), "-o", Path("out.jpg"), "--marker", "4=" + Path("huge.bin")}, 1, "Bogus marker length"},
  };
  ASSERT_TRUE(Spit(Path("out.jpg"), "old contents"));
  const std::vector<std::string> before = Entries(dir_.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    RunResult r = Encode(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_EQ(tooltest::Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("qkzjpeg: encode: ", 0), 0u) << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_EQ(Slurp(Path("out.jpg")), "old contents");
    EXPECT_EQ(Entries(dir_.path()), before) << "no partial or temporary file";
  }
  EXPECT_EQ(Encode({"--help"}).status, 0);
}

// PNG files of every kind are read as ImageMagick reads them: palettes as
// RGB, gray of any depth as gray, 16-bit samples narrowed (with a warning),
// alpha dropped when --drop-alpha asks for it (with a warning), interlaced
// rows put in order. Each PNG encodes to the very bytes of the same pixels
// handed over as a PPM or PGM that ImageMagick wrote from it.
TEST_F(EncodeCommand, PngFilesOfEveryKindGiveThePixelsImageMagickReads) {
  struct Kind {
    const char *name, *options, *judged, *warning;
  };
  const Kind kinds[] = {
      {"truecolor", "", "ppm", nullptr},
      {"palette", "-colors 20", "ppm", nullptr},
      {"gray4", "-colorspace gray -depth 4", "pgm", nullptr},
      {"deep", "-depth 16 -define png:bit-depth=16", "ppm", "its 16-bit samples are reduced to 8 bits"},
      {"alpha", "-alpha set -channel A -evaluate set 40% +channel", "ppm", "its alpha channel is left out"},
      {"grayalpha", "-colorspace gray -alpha set -channel A -evaluate set 40% +channel", "pgm",
       "its alpha channel is left out"},
      {"interlaced", "-interlace PNG", "ppm", nullptr},
  };
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string png = Path(std::string(k.name) + ".png");
    const std::string judged = Path(std::string(k.name) + "." + k.judged);
    ASSERT_TRUE(Shell("convert '" + Path("in.ppm") + "' " + k.options + " '" + png + "'"));
    ASSERT_TRUE(Shell("convert '" + png + "' -alpha off -depth 8 '" + k.judged + ":" + judged + "'"));
    const bool alpha = k.warning && Contains(k.warning, "alpha");
    if (alpha) {
      // Never silently: without the option the image is refused.
      const RunResult refused = RunTool({"encode", png, "-o", Path("png.jpg")});
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "qkzjpeg: encode: " + png +
                                 " has an alpha channel, which a JPEG cannot hold (--drop-alpha encodes it without)\n");
    }
    std::vector<std::string> args = {"encode", png, "-o", Path("png.jpg"), "--source", "data"};
    if (alpha) args.push_back("--drop-alpha");
    const RunResult fromPng = RunTool(args);
    ASSERT_EQ(fromPng.status, 0) << fromPng.err;
    EXPECT_EQ(fromPng.err, k.warning ? "qkzjpeg: encode: warning: " + png + ": " + k.warning + "\n" : "");
    const RunResult fromPpm = RunTool({"encode", judged, "-o", Path("ppm.jpg"), "--source", "data"});
    ASSERT_EQ(fromPpm.status, 0) << fromPpm.err;
    EXPECT_TRUE(Slurp(Path("png.jpg")) == Slurp(Path("ppm.jpg")));
    EXPECT_EQ(Tag("png.jpg", "ColorComponents"), std::string(k.judged) == "pgm" ? "1" : "3");
  }
}

// A PAM with an alpha channel, as a PNG with one: refused, or with
// --drop-alpha the very JPEG of the same pixels without it.
TEST_F(EncodeCommand, PamWithAlphaIsRefusedOrEncodedWithoutIt) {
  for (const auto &[type, channels, plain] :
       {std::tuple<const char *, int, const char *>{"RGB_ALPHA", 3, "in.ppm"}, {"GRAYSCALE_ALPHA", 1, "in.pgm"}}) {
    SCOPED_TRACE(type);
    std::string pam = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) + "\nDEPTH " +
                      std::to_string(channels + 1) + "\nMAXVAL 255\nTUPLTYPE " + type + "\nENDHDR\n";
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        for (int c = 0; c < channels; c++) pam += static_cast<char>(Sample(x, y, c));
        pam += static_cast<char>(x * y);  // the alpha sample
      }
    ASSERT_TRUE(Spit(Path("alpha.pam"), pam));
    RunResult r = Encode({Path("alpha.pam"), "-o", Path("alpha.jpg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "has an alpha channel")) << r.err;
    r = Encode({Path("alpha.pam"), "-o", Path("alpha.jpg"), "--drop-alpha"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Encode({Path(plain), "-o", Path("plain.jpg")}).status, 0);
    EXPECT_TRUE(Slurp(Path("alpha.jpg")) == Slurp(Path("plain.jpg")));
  }
}

// The density a PNG states reaches the JPEG as exiftool reads it: whole dots
// per inch where the pixels per metre are one, else dots per centimetre, and
// an aspect ratio as one; --density overrides it, and a PNM (which states
// none) gives the exporter's 72 dots per inch.
TEST_F(EncodeCommand, DensityOfAPngReachesTheJpeg) {
  struct Case {
    const char *name, *magick, *x, *y, *unit;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"dpi.png", "-units PixelsPerInch -density 300x600", "300", "600", "inches", {}},
      {"dpcm.png", "-units PixelsPerCentimeter -density 40", "40", "40", "cm", {}},
      {"override.png", "-units PixelsPerInch -density 300", "150", "150", "inches", {"--density", "150,150,dpi"}},
      {"in.ppm", nullptr, "72", "72", "inches", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.magick) {
      ASSERT_TRUE(Shell("convert '" + Path("in.ppm") + "' " + c.magick + " '" + Path(c.name) + "'"));
    }
    std::vector<std::string> args = {"encode", Path(c.name), "-o", Path("out.jpg")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunTool(args).status, 0);
    EXPECT_EQ(Tag("out.jpg", "XResolution"), c.x);
    EXPECT_EQ(Tag("out.jpg", "YResolution"), c.y);
    EXPECT_EQ(Tag("out.jpg", "ResolutionUnit"), c.unit);
  }
}

// -q leaves nothing but errors: no report line, no warning.
TEST_F(EncodeCommand, QuietPrintsOnlyErrors) {
  ASSERT_TRUE(Shell("convert '" + Path("in.ppm") + "' -depth 16 -define png:bit-depth=16 '" + Path("deep.png") + "'"));
  RunResult r = RunTool({"encode", Path("deep.png"), "-o", Path("out.jpg"), "-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = RunTool({"encode", Path("missing.png"), "-o", Path("out.jpg"), "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "cannot open")) << r.err;
}

// Earlier spellings say what to write instead.
TEST_F(EncodeCommand, RetiredSpellingsNameTheirReplacement) {
  for (const auto &[option, says] : {std::pair<const char *, const char *>{"--gray", "--grayscale"},
                                     {"--baseline", "--sequential"}}) {
    const RunResult r = RunTool({"encode", Path("in.ppm"), "-o", Path("out.jpg"), option});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(std::string("qkzjpeg: encode: ") + option + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(Contains(r.err, says)) << r.err;
  }
}

// The exporter writes OUT's new file itself: an output the codec cannot write
// whole (a file-size limit, as a full disk would) is reported by its name,
// from every source, and nothing is left of it; an existing OUT stays.
TEST_F(EncodeCommand, AnOutputThatCannotBeWrittenIsNamed) {
  std::string noise = "P6\n400 300\n255\n";
  uint32_t state = 7;
  for (int i = 0; i < 400 * 300 * 3; i++) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  ASSERT_TRUE(Spit(Path("noise.ppm"), noise));
  ASSERT_TRUE(Spit(Path("out.jpg"), "keep me"));
  for (const char *source : {"rows", "data", "picture"}) {
    SCOPED_TRACE(source);
    RunResult r = tooltest::Run(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 16; exec '" + std::string(QKZ_TOOL_PATH) + "' encode '" +
                              Path("noise.ppm") + "' -o '" + Path("out.jpg") + "' --quality 100 --source " + source});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("qkzjpeg: encode: " + Path("out.jpg") + ": cannot write: ", 0), 0u) << r.err;
    EXPECT_EQ(Slurp(Path("out.jpg")), "keep me");
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"in.pam", "in.pgm", "in.ppm", "noise.ppm", "out.jpg"}));
  }
  // Without the limit the same encode succeeds, into a file djpeg reads.
  RunResult r = Encode({Path("noise.ppm"), "-o", Path("out.jpg"), "--quality", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Output("djpeg -pnm '" + Path("out.jpg") + "' | head -c 2"), "P6");
}

}  // namespace
