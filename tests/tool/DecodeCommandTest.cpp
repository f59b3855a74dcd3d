// qkzjpeg decode, judged against djpeg's decode of the same files (and, for
// CMYK, against ImageMagick's): cjpeg makes the pictures. The two builds of
// the codec round a few samples differently, so a sample may differ by 1.
// Where the two upsample chroma in their own ways (4:2:0 with fancy
// upsampling) or scale with their own reduced transforms (1/2, 1/4), the
// pictures are compared with plain upsampling or by their sizes.
#include <gd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CraftedJpegs.h"
#include "TestFiles.h"
#include "ToolRunner.h"

using tooltest::RunResult;
using tooltest::RunTool;

namespace {

using testfiles::Contains;
using testfiles::Exists;
using testfiles::Output;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;


// Builds a binary PPM whose red rises with x, whose green rises with y, and whose blue is a busy
// pattern cut to its low 8 bits by the cast. At x=210, y=130 blue is 3412 ^ 1470 = 2282, stored as
// 234. The same size gives the same bytes, so runs can be repeated.
std::string Picture(int width, int height) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      ppm += static_cast<char>((x * 255) / width);
      ppm += static_cast<char>((y * 255) / height);
      ppm += static_cast<char>(((x * y) >> 3) ^ (x * 7));
    }
  return ppm;
}

// Pixels in the one form that the readers return and Near compares: interleaved 8-bit samples, row
// after row. The default value, with zero sizes and no data, is also what the readers return for
// input they cannot read.
struct Samples {
  int width = 0, height = 0, channels = 0;
  std::string tupleType;  // PAM only
  std::string data;
};

// A binary PNM (P5, P6) or PAM (P7) of 8-bit samples.
Samples ReadNetpbm(const std::string &bytes) {
  Samples s;
  std::istringstream in(bytes);
  std::string magic;
  in >> magic;
  if (magic == "P7") {
    // A PAM header is key and value words in free order, closed by ENDHDR. Words that match no
    // branch are passed over one at a time, so an unknown key does not stop the loop.
    for (std::string key; in >> key && key != "ENDHDR";) {
      if (key == "WIDTH") in >> s.width;
      else if (key == "HEIGHT") in >> s.height;
      else if (key == "DEPTH") in >> s.channels;
      else if (key == "TUPLTYPE") in >> s.tupleType;
      else if (key == "MAXVAL") in >> key;
    }
  } else {
    int maxval = 0;
    in >> s.width >> s.height >> maxval;
    // Zero channels marks a header this reader does not take: another magic, or a maximum other
    // than 255, whose samples would need rescaling or take two bytes each. The check below turns
    // it into an empty result.
    s.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    if (maxval != 255) s.channels = 0;
  }
  in.get();  // the one white-space character before the samples
  // tellg gives -1 once a read has failed, so a header that breaks off, or one with nothing after
  // it, ends as empty Samples and not as a bad offset into bytes.
  const std::streamoff at = in.tellg();
  if (s.channels == 0 || at < 0) return Samples{};
  // Takes the whole rest of the input without checking its length against the header. Near does
  // that check, and tests that do not use Near must compare data.size() themselves.
  s.data = bytes.substr(static_cast<size_t>(at));
  return s;
}

// A PNG read back with libgd, as RGB.
Samples ReadPNG(const std::string &bytes) {
  Samples s;
  // libgd takes a non-const pointer, hence the cast. The image it returns belongs to the caller
  // and is released by gdImageDestroy below; a null result means the bytes did not decode.
  gdImagePtr im = gdImageCreateFromPngPtr(static_cast<int>(bytes.size()), const_cast<char *>(bytes.data()));
  if (!im) return s;
  s.width = gdImageSX(im);
  s.height = gdImageSY(im);
  s.channels = 3;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      // This call looks palette entries up and returns their colour, so palette and gray PNGs also
      // come out as RGB triples. Gray references therefore have to go through Triplicated before
      // they are compared.
      const int c = gdImageGetTrueColorPixel(im, x, y);
      s.data += static_cast<char>(gdTrueColorGetRed(c));
      s.data += static_cast<char>(gdTrueColorGetGreen(c));
      s.data += static_cast<char>(gdTrueColorGetBlue(c));
    }
  gdImageDestroy(im);
  return s;
}

// Gray samples as RGB triples, to compare a gray reference with RGB pixels.
Samples Triplicated(const Samples &gray) {
  Samples s = gray;
  s.channels = 3;
  s.data.clear();
  // Each gray byte becomes three equal ones: 10 20 turns into 10 10 10 20 20 20, so the data
  // matches the three channels set above.
  for (char v : gray.data) s.data.append(3, v);
  return s;
}

// Same size and channels, and no sample more than `tolerance` apart.
::testing::AssertionResult Near(const Samples &got, const Samples &want, int tolerance = 1) {
  if (got.width != want.width || got.height != want.height || got.channels != want.channels)
    return ::testing::AssertionFailure() << "got " << got.width << "x" << got.height << "x" << got.channels
                                         << ", want " << want.width << "x" << want.height << "x" << want.channels;
  // Comparing the two lengths alone would pass two pictures cut short alike, so they are also held
  // to the size in the header: 211 x 131 x 3 is 82923 samples. It also keeps the index into
  // want.data in range below.
  if (got.data.size() != want.data.size() ||
      got.data.size() != static_cast<size_t>(want.width) * want.height * want.channels)
    return ::testing::AssertionFailure() << "sample counts " << got.data.size() << " and " << want.data.size();
  int worst = 0;
  size_t where = 0;
  for (size_t i = 0; i < got.data.size(); ++i) {
    // Plain char may be signed; without the casts, samples 127 and 128 would read as 127 and -128
    // and seem 255 apart instead of 1.
    const int d = std::abs(static_cast<unsigned char>(got.data[i]) - static_cast<unsigned char>(want.data[i]));
    // The strict comparison keeps the first of several equally bad samples. Dividing its index by
    // the channel count gives the pixel, counted row by row.
    if (d > worst) worst = d, where = i;
  }
  if (worst > tolerance)
    return ::testing::AssertionFailure() << "sample " << where << " differs by " << worst;
  return ::testing::AssertionSuccess();
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and freshly
// made pictures, and files written by one test are not seen by another. A skip or a failed
// assertion in SetUp keeps the test body from running.
class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v cjpeg && command -v djpeg")) GTEST_SKIP() << "cjpeg or djpeg missing";
    ASSERT_TRUE(dir_.made());
    // Odd sizes, so that the scaled sizes round and partial blocks decode.
    ASSERT_TRUE(Spit(Path("picture.ppm"), Picture(211, 131)));
    // Sampling 1x1 keeps chroma at full size, so no upsampling takes part and the samples can be
    // compared one by one. The next file leaves the sampling to cjpeg's default, for the
    // upsampling test.
    ASSERT_TRUE(In("cjpeg -sample 1x1 -quality 90 picture.ppm > colour.jpg"));
    ASSERT_TRUE(In("cjpeg -quality 90 picture.ppm > subsampled.jpg"));
    ASSERT_TRUE(In("cjpeg -sample 1x1 -progressive picture.ppm > progressive.jpg"));
    ASSERT_TRUE(In("cjpeg -grayscale picture.ppm > gray.jpg"));
  }
  // Runs a command inside the scratch folder, so it can use bare file names. The && keeps it from
  // running elsewhere if the cd fails.
  bool In(const std::string &command) { return Shell("cd '" + dir_.path() + "' && " + command); }
  std::string Path(const std::string &name) const { return dir_.file(name); }

  // djpeg's decode, with the integer transform, as PNM.
  Samples Reference(const std::string &jpeg, const std::string &options = "") {
    // Each call overwrites reference.pnm, but the samples are returned in memory, so several
    // references can be held at once. EXPECT is used because GoogleTest's ASSERT macros cannot
    // stand in a function that returns a value.
    EXPECT_TRUE(In("djpeg -dct int -pnm " + options + " " + jpeg + " > reference.pnm"));
    return ReadNetpbm(Slurp(Path("reference.pnm")));
  }

  // Runs decode and reads what it wrote.
  Samples Decode(const std::string &jpeg, const std::string &out, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"decode", Path(jpeg), "-o", Path(out)};
    args.insert(args.end(), options.begin(), options.end());
    // Tests reuse output names, such as scaled.ppm; removing the old file first means that a run
    // which writes nothing cannot be judged by an earlier result.
    Shell("rm -f '" + Path(out) + "'");
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard error must be empty, so a decode that is expected to warn cannot go through this
    // helper; the damaged-file test calls RunTool itself.
    EXPECT_EQ(r.err, "");
    const std::string bytes = Slurp(Path(out));
    // The eight signature bytes pick the reader, not the file name, so a PNM written under a .png
    // name would not be read as a PNG. An empty file goes to ReadNetpbm and gives empty Samples.
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 ? ReadPNG(bytes) : ReadNetpbm(bytes);
  }

  // The directory holds exactly these names (no temporary left behind).
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    // The -A option also lists names that start with a dot, so a hidden temporary file would show.
    // ls sorts its output, which lets two listings be compared directly.
    std::istringstream in(Output("ls -A '" + dir_.path() + "'"));
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }

  testfiles::ScratchFolder dir_{"qkzjpeg-decode"};
};

TEST_F(DecodeCommand, ModesAgreeWithDjpeg) {
  const Samples colour = Reference("colour.jpg");
  const Samples gray = Reference("gray.jpg");
  ASSERT_EQ(colour.channels, 3);
  ASSERT_EQ(gray.channels, 1);
  struct Case {
    const char *jpeg, *out;
    std::vector<std::string> options;
    // Null stands for the progressive reference, which is made only after this table; the loop
    // puts it in.
    const Samples *reference;
  };
  const Case cases[] = {
      {"colour.jpg", "picture.ppm", {}, &colour},
      {"colour.jpg", "picture-rows.ppm", {"--by-row"}, &colour},
      {"colour.jpg", "rgb.ppm", {"--mode", "rgb"}, &colour},
      {"colour.jpg", "rgb-rows.pnm", {"--mode", "rgb", "--by-row"}, &colour},
      {"colour.jpg", "raw.pam", {"--mode", "raw"}, &colour},
      {"colour.jpg", "raw-rows.ppm", {"--mode", "raw", "--by-row"}, &colour},
      {"colour.jpg", "auto.pnm", {"--mode", "auto"}, &colour},
      {"colour.jpg", "auto-rows.ppm", {"--mode=auto", "--by-row"}, &colour},
      {"progressive.jpg", "progressive.ppm", {"--mode", "rgb"}, nullptr},
      {"gray.jpg", "gray.pgm", {"--mode", "gray"}, &gray},
      {"gray.jpg", "gray-rows.pgm", {"--mode", "gray", "--by-row"}, &gray},
      {"gray.jpg", "gray-auto.pnm", {"--mode", "auto"}, &gray},
      {"gray.jpg", "gray-raw.pam", {"--mode", "raw", "--by-row"}, &gray},
  };
  const Samples progressive = Reference("progressive.jpg");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    const Samples got = Decode(c.jpeg, c.out, c.options);
    EXPECT_TRUE(Near(got, c.reference ? *c.reference : progressive));
  }
  // A gray file through a host Picture comes out as RGB of equal channels.
  EXPECT_TRUE(Near(Decode("gray.jpg", "gray-picture.ppm"), Triplicated(gray)));
  // Near does not look at the tuple type, so it is checked here on files the loop left behind.
  // This needs the output names in the table to stay distinct.
  EXPECT_EQ(ReadNetpbm(Slurp(Path("raw.pam"))).tupleType, "RGB");
  EXPECT_EQ(ReadNetpbm(Slurp(Path("gray-raw.pam"))).tupleType, "GRAYSCALE");
}

TEST_F(DecodeCommand, UpsamplingOptionReachesTheCodec) {
  // With plain upsampling both builds give the same 4:2:0 picture; with the
  // smooth upsampling each goes its own way, so the option shows.
  const Samples plain = Reference("subsampled.jpg", "-nosmooth");
  EXPECT_TRUE(Near(Decode("subsampled.jpg", "plain.ppm", {"--no-fancy-upsampling"}), plain));
  EXPECT_TRUE(Near(Decode("subsampled.jpg", "plain-rows.ppm", {"--mode", "rgb", "--by-row", "--no-fancy-upsampling",
                                                                "--no-block-smoothing"}),
                   plain));
  const Samples fancy = Decode("subsampled.jpg", "fancy.ppm");
  // Equal lengths first: otherwise a decode of another size, or an empty one, would satisfy the
  // inequality below without showing anything about upsampling.
  ASSERT_EQ(fancy.data.size(), plain.data.size());
  EXPECT_NE(fancy.data, plain.data);
}

TEST_F(DecodeCommand, ScaledSizesAgreeWithDjpeg) {
  for (int n : {2, 4}) {
    SCOPED_TRACE(n);
    // djpeg takes the scale as a fraction and the tool takes the divisor alone: 1/2 against 2.
    const std::string scale = "-scale 1/" + std::to_string(n);
    const Samples colour = Reference("colour.jpg", scale);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--scale", std::to_string(n)},
          std::vector<std::string>{"--scale", std::to_string(n), "--mode", "rgb", "--by-row"}}) {
      const Samples got = Decode("colour.jpg", "scaled.ppm", options);
      EXPECT_EQ(got.width, colour.width);
      EXPECT_EQ(got.height, colour.height);
      // The header alone does not prove that all rows were written, so the sample count is
      // compared too: 106 x 66 x 3 = 20988 at a half, 53 x 33 x 3 = 5247 at a quarter.
      EXPECT_EQ(got.data.size(), colour.data.size());
    }
    const Samples gray = Reference("gray.jpg", scale);
    const Samples got = Decode("gray.jpg", "scaled.pgm", {"--mode", "gray", "--scale", std::to_string(n)});
    EXPECT_EQ(got.width, gray.width);
    EXPECT_EQ(got.height, gray.height);
    EXPECT_EQ(got.data.size(), gray.data.size());
  }
}

TEST_F(DecodeCommand, PngReadsBackWithLibgd) {
  EXPECT_TRUE(Near(Decode("colour.jpg", "colour.png"), Reference("colour.jpg")));
  // The capitals are part of the test: the extension must select PNG in either case, or ReadPNG
  // would not be used and the comparison would fail.
  EXPECT_TRUE(Near(Decode("colour.jpg", "rows.PNG", {"--mode", "rgb", "--by-row"}), Reference("colour.jpg")));
  EXPECT_TRUE(Near(Decode("gray.jpg", "gray.png", {"--mode", "gray"}), Triplicated(Reference("gray.jpg"))));
}

TEST_F(DecodeCommand, CmykAgreesWithImageMagick) {
  if (!Shell("command -v convert")) GTEST_SKIP() << "ImageMagick missing";
  ASSERT_TRUE(In("convert picture.ppm -colorspace CMYK -quality 95 cmyk.jpg"));
  ASSERT_TRUE(In("convert cmyk.jpg -depth 8 CMYK:cmyk.raw"));
  const std::string reference = Slurp(Path("cmyk.raw"));
  // The raw file has no header, so its length is the one check that it holds four bytes for each
  // pixel: 110564 in all. The size is then given by hand when want is filled in.
  ASSERT_EQ(reference.size(), 211u * 131u * 4u);
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--mode", "cmyk"}, std::vector<std::string>{"--mode", "cmyk", "--by-row"},
        std::vector<std::string>{"--mode", "auto"}}) {
    SCOPED_TRACE(options.back());
    const Samples got = Decode("cmyk.jpg", "cmyk.pam", options);
    EXPECT_EQ(got.tupleType, "CMYK");
    Samples want{211, 131, 4, "CMYK", reference};
    EXPECT_TRUE(Near(got, want));
  }
  // Four channels fit no PNG or PPM: refused before anything is decoded.
  for (const char *out : {"cmyk.png", "cmyk.ppm"}) {
    // Status 2 is the one that bad command lines give: the output name cannot hold the channels,
    // although the file itself is sound.
    RunResult r = RunTool({"decode", Path("cmyk.jpg"), "-o", Path(out), "--mode", "auto"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(Exists(Path(out)));
  }
  // Without --mode the file is decoded again as RGB through a Picture, as
  // --mode picture gives it; standard input, which cannot be read twice, is
  // refused as above.
  for (const char *out : {"cmyk.png", "cmyk.ppm"}) {
    const std::string picture = std::string("picture-") + out;
    ASSERT_EQ(RunTool({"decode", Path("cmyk.jpg"), "-o", Path(picture), "--mode", "picture"}).status, 0);
    RunResult r = RunTool({"decode", Path("cmyk.jpg"), "-o", Path(out)});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bytes are compared, not the pixels, so the fallback must give the very file that --mode
    // picture writes. The picture- prefix keeps both outputs side by side.
    EXPECT_EQ(Slurp(Path(out)), Slurp(Path(picture)));
  }
  EXPECT_FALSE(In("'" QKZ_TOOL_PATH "' decode - -o piped.ppm < cmyk.jpg 2>/dev/null"));
  EXPECT_FALSE(Exists(Path("piped.ppm")));
}

TEST_F(DecodeCommand, NotAJpegLeavesNoOutputAndAnExistingOneUntouched) {
  // Taken before the run and compared after it, so a leftover temporary file is caught whatever
  // its name.
  const std::vector<std::string> before = Listing();
  RunResult r = RunTool({"decode", Path("picture.ppm"), "-o", Path("out.png")});
  EXPECT_EQ(r.status, 1);
  // With a start position of 0, rfind can match only at the very beginning, so this tests for a
  // prefix. The bytes 0x50 0x36 expected below are the P6 that opens picture.ppm.
  EXPECT_EQ(r.err.rfind("qkzjpeg: decode: ", 0), 0u) << r.err;
  EXPECT_TRUE(Contains(r.err, "Not a JPEG file: starts with 0x50 0x36")) << r.err;
  EXPECT_EQ(tooltest::Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(Listing(), before);

  ASSERT_TRUE(Spit(Path("out.ppm"), "keep me"));
  // Both the default route and the row-by-row one must leave the existing output alone, so each is
  // tried on the same file.
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, std::vector<std::string>{"--mode", "rgb", "--by-row"}}) {
    std::vector<std::string> args = {"decode", Path("picture.ppm"), "-o", Path("out.ppm")};
    args.insert(args.end(), options.begin(), options.end());
    r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Not a JPEG file")) << r.err;
    EXPECT_EQ(Slurp(Path("out.ppm")), "keep me");
  }
  // A file that is not there.
  r = RunTool({"decode", Path("missing.jpg"), "-o", Path("out.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "qkzjpeg: decode: cannot open " + Path("missing.jpg"))) << r.err;
  EXPECT_EQ(Slurp(Path("out.ppm")), "keep me");
  // A mode the file's components do not fit, and a file that claims more
  // than a picture holds: each names its reason.
  r = RunTool({"decode", Path("gray.jpg"), "-o", Path("out.ppm"), "--mode", "rgb"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Slurp(Path("out.ppm")), "keep me");
  ASSERT_TRUE(Spit(Path("huge.jpg"), crafted::ClaimSize(Slurp(Path("gray.jpg")), 64250, 64250)));
  r = RunTool({"decode", Path("huge.jpg"), "-o", Path("out.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qkzjpeg: decode: cannot start decoding " + Path("huge.jpg") +
                       ": Picture of 64250 x 64250 pixels cannot be created: a picture has 1 to 32767 pixels each way"
                       " (--mode gray decodes it without a Picture, into .pgm or .png)\n");
  EXPECT_EQ(Slurp(Path("out.ppm")), "keep me");
}

TEST_F(DecodeCommand, DamagedFileNeedsAllowDamaged) {
  const std::string whole = Slurp(Path("colour.jpg"));
  ASSERT_TRUE(Spit(Path("cut.jpg"), whole.substr(0, whole.size() / 2)));
  // djpeg warns about the same damage.
  const std::string djpeg = [&] {
    // The result is ignored on purpose: djpeg exits with a nonzero status when it has only warned.
    // What counts is its message, and the assertion below makes sure that the cut really causes
    // this damage.
    In("djpeg -pnm cut.jpg > /dev/null 2> djpeg.txt");
    return Slurp(Path("djpeg.txt"));
  }();
  ASSERT_TRUE(Contains(djpeg, "Premature end of JPEG file")) << djpeg;
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, std::vector<std::string>{"--mode", "rgb"},
        std::vector<std::string>{"--mode", "rgb", "--by-row"}}) {
    std::vector<std::string> args = {"decode", Path("cut.jpg"), "-o", Path("cut.ppm")};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Premature end of JPEG file")) << r.err;
    EXPECT_EQ(tooltest::Lines(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(Exists(Path("cut.ppm")));

    args.push_back("--allow-damaged");
    r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "warning: Premature end of JPEG file")) << r.err;
    const Samples got = ReadNetpbm(Slurp(Path("cut.ppm")));
    // The size comes from the header, which lies in the half that was kept, so the picture must
    // have its full size. Its pixels are not compared, since half of the data is gone.
    EXPECT_EQ(got.width, 211);
    EXPECT_EQ(got.height, 131);
    // The next turn expects that no cut.ppm exists after its refused run, so this turn's output
    // has to go first.
    Shell("rm -f '" + Path("cut.ppm") + "'");
  }
}

TEST_F(DecodeCommand, OffsetSkipsLeadingBytes) {
  // The JPEG begins at byte 100, counted from 0, which is the offset passed below. Without the
  // option the decoder meets two x characters, 0x78 0x78.
  ASSERT_TRUE(Spit(Path("wrapped.bin"), std::string(100, 'x') + Slurp(Path("colour.jpg"))));
  EXPECT_TRUE(Near(Decode("wrapped.bin", "wrapped.ppm", {"--offset", "100"}), Reference("colour.jpg")));
  EXPECT_TRUE(Near(Decode("wrapped.bin", "wrapped-rows.ppm", {"--offset=100", "--mode", "rgb", "--by-row"}),
                   Reference("colour.jpg")));
  RunResult r = RunTool({"decode", Path("wrapped.bin"), "-o", Path("none.ppm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "Not a JPEG file: starts with 0x78 0x78")) << r.err;
}

TEST_F(DecodeCommand, BadCommandLinesAreUsageErrors) {
  const std::string in = Path("colour.jpg");
  // The input is a good JPEG wherever one is named, so a refusal comes from the command line
  // alone. A new output name here must also be added to the list after the loop, which checks that
  // none was created.
  const std::vector<std::vector<std::string>> cases = {
      {"decode", in},                                          // no -o
      {"decode", "-o", Path("a.png")},                         // no FILE
      {"decode", in, "-o", Path("a.bmp")},                     // no format
      {"decode", in, "-o", Path("a")},
      {"decode", in, "-o", Path("a.png"), "--mode", "cmy"},
      {"decode", in, "-o", Path("a.png"), "--scale", "0"},
      {"decode", in, "-o", Path("a.png"), "--scale", "17"},
      {"decode", in, "-o", Path("a.png"), "--scale", "two"},
      {"decode", in, "-o", Path("a.png"), "--scale", "-2"},
      {"decode", in, "-o", Path("a.png"), "--offset", "-1"},
      {"decode", in, "-o", Path("a.png"), "--offset", "1e3"},
      {"decode", in, "-o", Path("a.png"), "--offset", "99999999999"},
      {"decode", in, "-o", Path("a.pgm")},                     // a picture is RGB
      {"decode", in, "-o", Path("a.ppm"), "--mode", "gray"},
      {"decode", in, "-o", Path("a.pgm"), "--mode", "raw"},   // known from the header
      {"decode", in, "-o", Path("a.png"), "--mode", "cmyk"},
      {"decode", in, "-o", Path("a.png"), "--frobnicate"},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const std::string &a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("qkzjpeg: decode: ", 0), 0u) << r.err;
    EXPECT_EQ(tooltest::Lines(r.err).size(), 1u) << r.err;
  }
  for (const char *name : {"a.png", "a.bmp", "a", "a.pgm", "a.ppm"}) EXPECT_FALSE(Exists(Path(name))) << name;
}

// What a refused command line says: the allowed values, and what to write
// instead.
TEST_F(DecodeCommand, RefusalsSayWhatIsAllowed) {
  const std::string in = Path("colour.jpg");
  // These options are appended after a valid -o a.png, so the cases with their own -o also rely on
  // the last one winning.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--scale", "16"}, "qkzjpeg: decode: --scale takes a whole number from 1 to 8, not '16'\n"},
      {{"-o", Path("a.bmp")},
       "qkzjpeg: decode: cannot tell the format of '" + Path("a.bmp") +
           "' from its name: end it in .png, .pgm, .ppm, .pnm or .pam (- writes PNM to standard output)\n"},
      {{"-o", Path("a.pgm")},
       "qkzjpeg: decode: " + in + " gives 3 channels in mode auto; a .pgm file holds gray pixels\n"},
  };
  for (const auto &[options, says] : cases) {
    std::vector<std::string> args = {"decode", in, "-o", Path("a.png")};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, says);
  }
  // A mode that needs other components names the count in words.
  RunResult r = RunTool({"decode", Path("gray.jpg"), "-o", Path("a.ppm"), "--mode", "rgb"});
  // Status 1, not 2: the command line is well formed, and only the content of the file rules the
  // mode out.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "needs a file of 3 components; " + Path("gray.jpg") + " has 1")) << r.err;
  // Gray of a colour file is its luminance, which an RGB-coded file does not
  // carry as a component of its own.
  ASSERT_TRUE(In("cjpeg -rgb picture.ppm > rgb.jpg"));
  r = RunTool({"decode", Path("rgb.jpg"), "-o", Path("a.pgm"), "--mode", "gray"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qkzjpeg: decode: --mode gray takes the luminance of YCbCr files; " + Path("rgb.jpg") +
                       " is RGB (--mode rgb decodes its colours)\n");
}

// A device named without an extension takes PNM, as standard output does.
TEST_F(DecodeCommand, DevNullAndStandardOutputTakePnm) {
  RunResult r = RunTool({"decode", Path("colour.jpg"), "-o", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both streams are joined so that one check covers them: the pixels go to the device, and
  // nothing may be printed beside them.
  EXPECT_EQ(r.out + r.err, "");
  r = RunTool({"decode", Path("gray.jpg"), "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Near(ReadNetpbm(r.out), Reference("gray.jpg"), 0));
}

// A PNG keeps what the JPEG says and PNG can say, as exiftool reads it: gray
// stays gray (colour type 0), and the density goes into pHYs, in pixels per
// metre, divided as the pixels are by --scale; an aspect ratio stays one.
TEST_F(DecodeCommand, PngKeepsGrayAndTheDensity) {
  if (!Shell("command -v exiftool")) GTEST_SKIP() << "exiftool missing";
  ASSERT_TRUE(In("exiftool -q -q -JFIF:XResolution=300 -JFIF:YResolution=150 -JFIF:ResolutionUnit=inches "
                 "-o dpi.jpg colour.jpg && exiftool -q -q -JFIF:XResolution=40 -JFIF:YResolution=40 "
                 "-JFIF:ResolutionUnit=cm -o dpcm.jpg gray.jpg && exiftool -q -q -JFIF:XResolution=1 "
                 "-JFIF:YResolution=2 -JFIF:ResolutionUnit=none -o aspect.jpg colour.jpg"));
  struct Case {
    const char *jpeg;
    std::vector<std::string> options;
    const char *colorType, *x, *y, *unit;
  };
  // There are 0.0254 metres to an inch: 300 / 0.0254 = 11811.02 gives 11811, and 150 / 0.0254 =
  // 5905.51 gives 5906. Scale 2 halves the density as well, so 75 / 0.0254 = 2952.76 gives 2953.
  // 40 per centimetre is 4000 per metre, and the unitless 1:2 stays as it is with unit 0.
  const Case cases[] = {
      {"dpi.jpg", {}, "2", "11811", "5906", "1"},
      {"dpi.jpg", {"--scale", "2"}, "2", "5906", "2953", "1"},
      {"dpi.jpg", {"--mode", "picture"}, "2", "11811", "5906", "1"},
      {"dpcm.jpg", {}, "0", "4000", "4000", "1"},
      {"aspect.jpg", {}, "2", "1", "2", "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.jpeg) + (c.options.empty() ? "" : " " + c.options[0]));
    std::vector<std::string> args = {"decode", Path(c.jpeg), "-o", Path("out.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunTool(args).status, 0);
    const std::string tags =
        Output("exiftool -s3 -n -ColorType -PixelsPerUnitX -PixelsPerUnitY -PixelUnits '" + Path("out.png") + "'");
    // With -s3 exiftool prints bare values, one to a line in the order asked for. A tag that is
    // absent prints no line, so the comparison fails for it too.
    EXPECT_EQ(tags, std::string(c.colorType) + "\n" + c.x + "\n" + c.y + "\n" + c.unit + "\n");
  }
}

TEST_F(DecodeCommand, ProgressBarOnlyOnATerminal) {
  // Piped standard error: no bar, nothing at all on success.
  RunResult r = RunTool({"decode", Path("colour.jpg"), "-o", Path("piped.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The checks on piped output above have already run and still count; only the terminal half is
  // skipped.
  if (!Shell("command -v script")) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const std::string tool = QKZ_TOOL_PATH;
  for (const char *options : {"", " --mode rgb --by-row"}) {
    SCOPED_TRACE(options);
    const std::string command = tool + " decode " + Path("colour.jpg") + " -o " + Path("tty.ppm") + options;
    // script runs the command on a pseudo-terminal and copies what it shows to bar.txt; -e passes
    // on the tool's exit status, so a failed decode fails here. The command sits inside single
    // quotes and must not contain any itself.
    ASSERT_TRUE(In("script -qec '" + command + "' /dev/null > bar.txt"));
    const std::string shown = Slurp(Path("bar.txt"));
    // The carriage return shows that the bar is redrawn on its own line, and 100% that it reached
    // the end.
    EXPECT_TRUE(Contains(shown, "\rdecoding [")) << shown;
    EXPECT_TRUE(Contains(shown, "100%")) << shown;
    ASSERT_TRUE(In("script -qec '" + command + " --quiet' /dev/null > quiet.txt"));
    EXPECT_FALSE(Contains(Slurp(Path("quiet.txt")), "decoding")) << Slurp(Path("quiet.txt"));
  }
}

}  // namespace
