// The plug-in must give exactly the bytes of IJG libjpeg 9d's own coding,
// whatever its codec does to be fast. These tests run the tool (the real
// plug-in in the replacement host) and IJG 9d's djpeg, cjpeg and jpegtran,
// built from the same release files with nothing of ours in them, on the same
// generated files, and compare the outputs byte for byte.
//
// CTest runs the suite twice: as the plug-in runs by default, and with
// QKZ_JPEG_SIMD=0 (the codec's plain C code throughout).
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

using testfiles::ScratchFolder;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

// What starts this build's programs: nothing, or the emulator of a build for
// another processor (the shell cannot start those itself).
#ifndef QKZ_PROGRAM_LAUNCHER
#define QKZ_PROGRAM_LAUNCHER ""
#endif

// The tool judged: this build's, or the command line QKZ_TOOL_UNDER_TEST
// gives (the Windows build's tool under Wine), judged by the same programs.
std::string ToolUnderTest() {
  const char *other = std::getenv("QKZ_TOOL_UNDER_TEST");
  return other && *other ? other : QKZ_PROGRAM_LAUNCHER "'" + std::string(QKZ_TOOL_PATH) + "'";
}
const std::string kTool = ToolUnderTest();
const std::string kDjpeg = QKZ_PROGRAM_LAUNCHER QKZ_IJG_DJPEG;
const std::string kCjpeg = QKZ_PROGRAM_LAUNCHER QKZ_IJG_CJPEG;
const std::string kJpegtran = QKZ_PROGRAM_LAUNCHER QKZ_IJG_JPEGTRAN;

// A photo-like picture: smooth gradients, hard edges and fine noise, so that
// every coefficient band and both signs are exercised. Deterministic.
std::string Netpbm(int width, int height, int channels) {
  std::string image = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                      std::to_string(height) + "\n255\n";
  uint32_t noise = 12345;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      noise = noise * 1103515245u + 12345u;
      const int grain = static_cast<int>((noise >> 16) % 23) - 11;
      const bool edge = ((x / 13) + (y / 9)) % 3 == 0;
      const int base[3] = {x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height) + (edge ? 120 : 0)};
      for (int c = 0; c < channels; c++) {
        int v = (channels == 1 ? (base[0] + base[1] + base[2]) / 3 : base[c]) + grain;
        image.push_back(static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : v));
      }
    }
  return image;
}

struct Sources {
  ScratchFolder folder{"qkz-exactness"};
  std::string rgb = folder.file("source.ppm");
  std::string gray = folder.file("source.pgm");
  std::string wide = folder.file("wide.ppm");
  Sources() {
    // Sizes that are not multiples of any MCU.
    Spit(rgb, Netpbm(83, 61, 3));
    Spit(gray, Netpbm(45, 37, 1));
    Spit(wide, Netpbm(203, 29, 3));
  }
};

const Sources &TheSources() {
  static Sources *sources = new Sources;
  return *sources;
}

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

// A JPEG made by IJG 9d's cjpeg from one of the sources.
struct Coded {
  const char *name;
  const char *cjpegOptions;
  bool gray;
  bool wide;
};

const Coded kCoded[] = {
    {"baseline420", "-quality 85", false, false},
    {"baseline422", "-quality 85 -sample 2x1", false, false},
    {"baseline440", "-quality 85 -sample 1x2", false, false},
    {"baseline444", "-quality 85 -sample 1x1", false, false},
    {"baseline411", "-quality 75 -sample 4x1", false, true},
    {"quality100", "-quality 100", false, false},
    {"quality20", "-quality 20", false, true},
    {"optimized", "-quality 90 -optimize", false, false},
    {"restart", "-quality 85 -restart 1", false, true},
    {"restartblocks", "-quality 85 -restart 5B", false, false},
    {"progressive", "-quality 85 -progressive", false, false},
    {"progressive444", "-quality 92 -progressive -sample 1x1", false, true},
    {"arithmetic", "-quality 85 -arithmetic", false, false},
    {"progressivearithmetic", "-quality 85 -progressive -arithmetic", false, true},
    {"gray", "-quality 85", true, false},
    {"grayprogressive", "-quality 85 -progressive", true, false},
    {"grayrestart", "-quality 60 -restart 1", true, false},
};

std::string MakeCoded(const ScratchFolder &folder, const Coded &c) {
  const Sources &s = TheSources();
  const std::string out = folder.file(std::string(c.name) + ".jpg");
  const std::string &source = c.gray ? s.gray : c.wide ? s.wide : s.rgb;
  EXPECT_TRUE(Shell(kCjpeg + " " + c.cjpegOptions + " -outfile " + Quoted(out) + " " + Quoted(source)))
      << c.name;
  return out;
}

// Byte-for-byte comparison with a readable failure: sizes and the first
// differing offset, not two megabytes of binary.
::testing::AssertionResult SameBytes(const std::string &ours, const std::string &theirs) {
  const std::string a = Slurp(ours), b = Slurp(theirs);
  if (b.empty()) return ::testing::AssertionFailure() << theirs << " is empty or missing";
  if (a == b) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
  return ::testing::AssertionFailure() << ours << " (" << a.size() << " bytes) and " << theirs << " ("
                                       << b.size() << " bytes) differ first at byte " << at;
}

class DecodeExactness : public ::testing::TestWithParam<Coded> {};

// Every scale the codec has for 1/N, with fancy upsampling on and off; block
// smoothing is on (both programs' default), which matters for the
// progressive files.
TEST_P(DecodeExactness, EveryScaleMatchesDjpeg) {
  const Coded &c = GetParam();
  ScratchFolder folder("qkz-exactness");
  const std::string jpeg = MakeCoded(folder, c);
  const std::string ext = c.gray ? ".pgm" : ".ppm";
  const std::string mode = c.gray ? "gray" : "rgb";
  for (int scale = 1; scale <= 8; scale++)
    for (bool fancy : {true, false}) {
      SCOPED_TRACE("scale 1/" + std::to_string(scale) + (fancy ? "" : ", no fancy upsampling"));
      const std::string ours = folder.file("ours" + ext), theirs = folder.file("theirs" + ext);
      ASSERT_TRUE(Shell(kTool + " decode " + Quoted(jpeg) + " -o " + Quoted(ours) + " --mode " + mode +
                        " --scale " + std::to_string(scale) + (fancy ? "" : " --no-fancy-upsampling")));
      ASSERT_TRUE(Shell(kDjpeg + " -pnm -scale 1/" + std::to_string(scale) + (fancy ? "" : " -nosmooth") +
                        " -outfile " + Quoted(theirs) + " " + Quoted(jpeg)));
      EXPECT_TRUE(SameBytes(ours, theirs));
    }
}

// The picture route gives the same pixels as the data one; a Picture is
// always RGB, so gray files are compared with djpeg's RGB output.
TEST_P(DecodeExactness, PictureModeMatchesDjpeg) {
  const Coded &c = GetParam();
  ScratchFolder folder("qkz-exactness");
  const std::string jpeg = MakeCoded(folder, c);
  ASSERT_TRUE(Shell(kTool + " decode " + Quoted(jpeg) + " -o " + Quoted(folder.file("ours.ppm")) + " --mode picture"));
  ASSERT_TRUE(Shell(kDjpeg + " -pnm -rgb -outfile " + Quoted(folder.file("theirs.ppm")) + " " + Quoted(jpeg)));
  EXPECT_TRUE(SameBytes(folder.file("ours.ppm"), folder.file("theirs.ppm")));
}

// Without --mode the file's own pixels are streamed, which is what djpeg
// writes by default (PGM for gray, PPM for colour).
TEST_P(DecodeExactness, DefaultModeMatchesDjpeg) {
  const Coded &c = GetParam();
  ScratchFolder folder("qkz-exactness");
  const std::string jpeg = MakeCoded(folder, c);
  ASSERT_TRUE(Shell(kTool + " decode " + Quoted(jpeg) + " -o " + Quoted(folder.file("ours.pnm"))));
  ASSERT_TRUE(Shell(kDjpeg + " -pnm -outfile " + Quoted(folder.file("theirs.pnm")) + " " + Quoted(jpeg)));
  EXPECT_TRUE(SameBytes(folder.file("ours.pnm"), folder.file("theirs.pnm")));
}

// --mode gray of any file, colour ones included, at every scale: what
// djpeg -grayscale writes.
TEST_P(DecodeExactness, GrayModeMatchesDjpegGrayscale) {
  const Coded &c = GetParam();
  ScratchFolder folder("qkz-exactness");
  const std::string jpeg = MakeCoded(folder, c);
  for (int scale : {1, 3, 8}) {
    SCOPED_TRACE("scale 1/" + std::to_string(scale));
    ASSERT_TRUE(Shell(kTool + " decode " + Quoted(jpeg) + " -o " + Quoted(folder.file("ours.pgm")) +
                      " --mode gray --scale " + std::to_string(scale)));
    ASSERT_TRUE(Shell(kDjpeg + " -pnm -grayscale -scale 1/" + std::to_string(scale) + " -outfile " +
                      Quoted(folder.file("theirs.pgm")) + " " + Quoted(jpeg)));
    EXPECT_TRUE(SameBytes(folder.file("ours.pgm"), folder.file("theirs.pgm")));
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, DecodeExactness, ::testing::ValuesIn(kCoded),
                         [](const ::testing::TestParamInfo<Coded> &info) { return std::string(info.param.name); });

// Damaged files: what djpeg writes despite its warnings is what the plug-in
// gives when damaged files are allowed. Entropy-coded bytes are overwritten
// at a few places (so the decoders resynchronise at different points) or the
// file ends early.
struct Damage {
  const char *name;
  const char *source;  // a kCoded name
  size_t offsetPercent;
  size_t length;       // bytes overwritten; 0: the file is cut there instead
  int scale;           // decoded at 1/scale (the decoder then skips what it does not need)
};

const Damage kDamage[] = {
    {"baselinegarbled", "baseline420", 40, 6, 1},
    {"baselinegarbledscaled", "baseline420", 40, 6, 4},
    {"restartgarbled", "restart", 50, 9, 1},
    {"restartgarbledscaled", "restart", 50, 9, 8},
    {"progressivegarbled", "progressive", 60, 5, 1},
    {"arithmeticgarbled", "arithmetic", 45, 4, 1},
    {"baselinetruncated", "baseline444", 70, 0, 1},
    {"progressivetruncated", "progressive444", 55, 0, 1},
};

class DamagedDecodeExactness : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDecodeExactness, MatchesDjpeg) {
  const Damage &d = GetParam();
  ScratchFolder folder("qkz-exactness");
  std::string jpeg;
  for (const Coded &c : kCoded)
    if (std::string(c.name) == d.source) jpeg = MakeCoded(folder, c);
  std::string bytes = Slurp(jpeg);
  ASSERT_GT(bytes.size(), 1000u);
  const size_t at = bytes.size() * d.offsetPercent / 100;
  if (d.length == 0)
    bytes.resize(at);
  else
    for (size_t i = 0; i < d.length; i++) bytes[at + i] = static_cast<char>(0x5A + 37 * i);
  const std::string damaged = folder.file("damaged.jpg");
  ASSERT_TRUE(Spit(damaged, bytes));
  const std::string ours = folder.file("ours.ppm"), theirs = folder.file("theirs.ppm");
  const std::string scale = std::to_string(d.scale);
  ASSERT_TRUE(Shell(kTool + " decode " + Quoted(damaged) + " -o " + Quoted(ours) + " --mode rgb --allow-damaged --scale " +
                    scale));
  // djpeg ends with 2 after warnings; what it wrote is the judge.
  Shell(kDjpeg + " -pnm -scale 1/" + scale + " -outfile " + Quoted(theirs) + " " + Quoted(damaged));
  EXPECT_TRUE(SameBytes(ours, theirs));
}

INSTANTIATE_TEST_SUITE_P(Generated, DamagedDecodeExactness, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });

// Encoding: the exporter's settings against the same settings given to
// cjpeg. The density is set to cjpeg's default so that the JFIF headers agree.
struct Encoding {
  const char *name;
  const char *toolOptions;
  const char *cjpegOptions;
  bool gray;
};

const Encoding kEncodings[] = {
    {"baselineint", "--quality 85 --sequential --dct int", "-quality 85 -dct int", false},
    {"baselinefast", "--quality 85 --sequential --dct fast", "-quality 85 -dct fast", false},
    {"baselinefloat", "--quality 85 --sequential --dct float", "-quality 85 -dct float", false},
    {"progressiveint", "--quality 85", "-quality 85 -progressive", false},
    {"progressivefast", "--quality 70 --dct fast", "-quality 70 -progressive -dct fast", false},
    {"progressivefloat", "--quality 80 --dct float", "-quality 80 -progressive -dct float", false},
    {"progressive100", "--quality 100", "-quality 100 -progressive", false},
    {"progressive10", "--quality 10 --source data", "-quality 10 -progressive", false},
    {"optimized", "--quality 90 --sequential --optimize", "-quality 90 -optimize", false},
    {"quality100", "--quality 100 --sequential", "-quality 100", false},
    {"quality5", "--quality 5 --sequential", "-quality 5", false},
    {"fromdata", "--quality 85 --sequential --source data", "-quality 85", false},
    {"fromrows", "--quality 75 --source rows", "-quality 75 -progressive", false},
    {"gray", "--quality 85 --sequential", "-quality 85", true},
    {"grayprogressive", "--quality 85", "-quality 85 -progressive", true},
};

class EncodeExactness : public ::testing::TestWithParam<Encoding> {};

TEST_P(EncodeExactness, MatchesCjpeg) {
  const Encoding &e = GetParam();
  ScratchFolder folder("qkz-exactness");
  const Sources &s = TheSources();
  for (const std::string &source : e.gray ? std::vector<std::string>{s.gray}
                                          : std::vector<std::string>{s.rgb, s.wide}) {
    SCOPED_TRACE(source);
    const std::string ours = folder.file("ours.jpg"), theirs = folder.file("theirs.jpg");
    ASSERT_TRUE(Shell(kTool + " encode " + Quoted(source) + " -o " + Quoted(ours) + " --density 1,1,none " +
                      e.toolOptions));
    ASSERT_TRUE(Shell(kCjpeg + " " + e.cjpegOptions + " -outfile " + Quoted(theirs) + " " + Quoted(source)));
    EXPECT_TRUE(SameBytes(ours, theirs));
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, EncodeExactness, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding> &info) { return std::string(info.param.name); });

// Lossless transforms against jpegtran with the same switches (both copy
// comments by default).
struct Transform {
  const char *name;
  const char *toolOptions;
  const char *jpegtranOptions;
};

const Transform kTransforms[] = {
    {"rotate90", "--rotate 90", "-rotate 90"},
    {"rotate180", "--rotate 180", "-rotate 180"},
    {"rotate270", "--rotate 270", "-rotate 270"},
    {"fliphorizontal", "--flip horizontal", "-flip horizontal"},
    {"flipvertical", "--flip vertical", "-flip vertical"},
    {"transpose", "--transpose", "-transpose"},
    {"transverse", "--transverse", "-transverse"},
    {"rotate90trim", "--rotate 90 --trim", "-rotate 90 -trim"},
    {"transversetrim", "--transverse --trim", "-transverse -trim"},
    {"grayscale", "--grayscale", "-grayscale"},
    {"progressive", "--rotate 270 --progressive", "-rotate 270 -progressive"},
    {"optimize", "--flip vertical --optimize", "-flip vertical -optimize"},
    {"copyall", "--rotate 90 --copy all", "-rotate 90 -copy all"},
};

class TransformExactness : public ::testing::TestWithParam<Transform> {};

TEST_P(TransformExactness, MatchesJpegtranOnEveryCoding) {
  const Transform &t = GetParam();
  ScratchFolder folder("qkz-exactness");
  for (const char *name : {"baseline420", "baseline422", "restart", "progressive", "arithmetic", "gray"}) {
    SCOPED_TRACE(name);
    std::string jpeg;
    for (const Coded &c : kCoded)
      if (std::string(c.name) == name) jpeg = MakeCoded(folder, c);
    const std::string ours = folder.file("ours.jpg"), theirs = folder.file("theirs.jpg");
    ASSERT_TRUE(Shell(kTool + " transform " + Quoted(jpeg) + " " + Quoted(ours) + " " + t.toolOptions));
    ASSERT_TRUE(Shell(kJpegtran + " " + t.jpegtranOptions + " -outfile " + Quoted(theirs) + " " + Quoted(jpeg)));
    EXPECT_TRUE(SameBytes(ours, theirs));
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, TransformExactness, ::testing::ValuesIn(kTransforms),
                         [](const ::testing::TestParamInfo<Transform> &info) { return std::string(info.param.name); });

}  // namespace
