// qkzjpeg movie as a shell user runs it: movies that ffprobe reads, the size
// taken from the first frame's header, the options that set the timing, the
// one-line errors with their exit statuses, and the rule that OUT is written
// only on success (no partial file, an existing one left as it was).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
using testfiles::Exists;
using testfiles::Entries;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {




// A JPEG header as far as the tool reads it: SOI, an APP0 segment, then a
// frame header (SOFn) of that size, then EOI. The plug-in copies frames
// without decoding them, so this is enough for a movie.
std::string HeaderOnly(int width, int height, unsigned char sof = 0xC0, bool fillBytes = false) {
  std::string b = "\xFF\xD8";
  b += std::string("\xFF\xE0\x00\x10JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00", 18);
  if (fillBytes) b += "\xFF\xFF";
  b += '\xFF';
  b += static_cast<char>(sof);
  b += std::string("\x00\x11\x08", 3);
  b += static_cast<char>(height >> 8);
  b += static_cast<char>(height & 0xFF);
  b += static_cast<char>(width >> 8);
  b += static_cast<char>(width & 0xFF);
  b += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  b += "\xFF\xD9";
  return b;
}

class MovieCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.made()); }
  std::string Path(const std::string &name) const { return scratch.file(name); }

  // Real frames made by cjpeg from a gradient of that size.
  std::vector<std::string> CjpegFrames(int count, int width, int height) {
    std::vector<std::string> paths;
    for (int f = 0; f < count; ++f) {
      std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          ppm += static_cast<char>(x * 255 / width);
          ppm += static_cast<char>(y * 255 / height);
          ppm += static_cast<char>(f * 60);
        }
      EXPECT_TRUE(Spit(Path("in.ppm"), ppm));
      const std::string out = Path("frame" + std::to_string(f) + ".jpg");
      RunResult r = tooltest::Run("/bin/sh", {"-c", "cjpeg -outfile '" + out + "' '" + Path("in.ppm") + "'"});
      EXPECT_EQ(r.status, 0) << r.err;
      paths.push_back(out);
    }
    std::remove(Path("in.ppm").c_str());
    return paths;
  }

  // ffprobe's view of the video stream, as "key=value" lines.
  std::string Probe(const std::string &movie) {
    RunResult r = tooltest::Run("/bin/sh", {"-c", "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                  "stream=codec_name,width,height,nb_read_frames,duration "
                                                  "-of default=noprint_wrappers=1 '" + movie + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static bool HaveOracles() {
    return Shell("command -v cjpeg && command -v ffprobe");
  }

  testfiles::ScratchFolder scratch{"qkzjpeg-movie-test"};
};

TEST_F(MovieCommand, BuildsAMovieFfprobeReadsWithTheFirstFramesSize) {
  if (!HaveOracles()) GTEST_SKIP() << "cjpeg or ffprobe missing";
  std::vector<std::string> args = {"movie", "-o", Path("out.mov")};
  for (const std::string &frame : CjpegFrames(3, 80, 56)) args.push_back(frame);
  RunResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no bar: standard error is not a terminal
  EXPECT_EQ(r.out, Path("out.mov") + ": 3 frames, 80x56, 3 s, " + std::to_string(Slurp(Path("out.mov")).size()) +
                       " bytes\n");
  const std::string probe = Probe(Path("out.mov"));
  EXPECT_TRUE(Contains(probe, "codec_name=mjpeg\n")) << probe;
  EXPECT_TRUE(Contains(probe, "width=80\nheight=56\n")) << probe;
  EXPECT_TRUE(Contains(probe, "nb_read_frames=3\n")) << probe;
  EXPECT_TRUE(Contains(probe, "duration=3.000000\n")) << probe;
}

TEST_F(MovieCommand, SizeAndTimingOptionsReachTheMovie) {
  if (!HaveOracles()) GTEST_SKIP() << "cjpeg or ffprobe missing";
  std::vector<std::string> frames = CjpegFrames(4, 64, 48);
  RunResult r = RunTool({"movie", frames[0], "--size", "64x48", frames[1], "--timescale", "30", frames[2],
                         "--seconds-per-frame=0.25", frames[3], "--output", Path("out.mov")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string probe = Probe(Path("out.mov"));
  EXPECT_TRUE(Contains(probe, "nb_read_frames=4\n")) << probe;
  // 30 units a second, a quarter second a frame: 7 units (the fraction is
  // dropped), 28 in all.
  EXPECT_TRUE(Contains(probe, "duration=0.933333\n")) << probe;
  const std::string movie = Slurp(Path("out.mov"));
  const size_t stts = movie.find("stts");
  ASSERT_NE(stts, std::string::npos);
  EXPECT_EQ(movie.substr(stts + 12, 8), std::string("\0\0\0\x04\0\0\0\x07", 8));
}

// Without --size the tool reads the first frame's SOFn marker, stepping over
// other segments and fill bytes; the frames go in as they are, those that do
// not fit the track only when asked for, with a warning.
TEST_F(MovieCommand, SizeComesFromTheFirstFrameHeaderOfAnyKind) {
  struct Case {
    std::string first;
    std::string size;
  };
  const Case cases[] = {
      {HeaderOnly(300, 200), "300x200"},
      {HeaderOnly(48, 40, 0xC2), "48x40"},        // progressive
      {HeaderOnly(1024, 768, 0xC1, true), "1024x768"},  // fill bytes before the marker
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(Spit(Path("a.jpg"), c.first));
    ASSERT_TRUE(Spit(Path("b.jpg"), HeaderOnly(20, 32)));
    RunResult r =
        RunTool({"movie", "-o", Path("out.mov"), Path("a.jpg"), Path("b.jpg"), "--allow-mismatched-frames"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, ": 2 frames, " + c.size + ", 2 s, ")) << r.out;
    EXPECT_TRUE(Contains(r.err, "qkzjpeg: movie: warning: " + Path("b.jpg") + " added as it is, though")) << r.err;
    const std::string movie = Slurp(Path("out.mov"));
    EXPECT_EQ(movie.substr(48, c.first.size()), c.first);
  }
}

TEST_F(MovieCommand, UsageErrorsExitTwo) {
  ASSERT_TRUE(Spit(Path("a.jpg"), HeaderOnly(64, 48)));
  const std::string a = Path("a.jpg"), out = Path("out.mov");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"movie", a}, "qkzjpeg: movie: missing -o OUT.mov (the movie file to write)"},
      {{"movie", "-o", out}, "qkzjpeg: movie: missing argument (usage: qkzjpeg movie -o OUT.mov FRAME.jpg...)"},
      {{"movie", "-o"}, "qkzjpeg: movie: option '-o' needs a value (OUT.mov)"},
      {{"movie", "-o", out, "--size", "640", a}, "qkzjpeg: movie: invalid --size '640' (expected WxH such as 640x480)"},
      {{"movie", "-o", out, "--size", "64x", a}, "qkzjpeg: movie: invalid --size '64x' (expected WxH such as 640x480)"},
      {{"movie", "-o", out, "--size", "4294967936x480", a},
       "qkzjpeg: movie: invalid --size '4294967936x480' (expected WxH such as 640x480)"},
      {{"movie", "-o", out, "--timescale", "1.5", a},
       "qkzjpeg: movie: invalid --timescale '1.5' (expected a whole number such as 600)"},
      {{"movie", "-o", out, "--timescale", "4294967896", a},
       "qkzjpeg: movie: invalid --timescale '4294967896' (expected a whole number such as 600)"},
      {{"movie", "-o", out, "--seconds-per-frame", "nan", a},
       "qkzjpeg: movie: invalid --seconds-per-frame 'nan' (expected a number such as 0.04)"},
      {{"movie", "-o", out, "--seconds-per-frame", "1s", a},
       "qkzjpeg: movie: invalid --seconds-per-frame '1s' (expected a number such as 0.04)"},
      // Values the movie could not be built with are refused before any
      // frame is read, with the range they must be in.
      {{"movie", "-o", out, "--size", "640x32768", a},
       "qkzjpeg: movie: --size 640x32768 is outside what a track holds: width 20 to 32767, height 32 to 32767"},
      {{"movie", "-o", out, "--size", "0x0", Path("missing.jpg")},
       "qkzjpeg: movie: --size 0x0 is outside what a track holds: width 20 to 32767, height 32 to 32767"},
      {{"movie", "-o", out, "--timescale", "0", a},
       "qkzjpeg: movie: --timescale takes a whole number from 1 to 2147483647, not 0"},
      {{"movie", "-o", out, "--seconds-per-frame", "0", a},
       "qkzjpeg: movie: --seconds-per-frame takes a number of seconds from 0.001 up, not 0"},
      {{"movie", "-o", out, "--timescale", "600", "--seconds-per-frame", "0.001", a},
       "qkzjpeg: movie: --seconds-per-frame 0.001 is less than one time unit of --timescale 600 (at least "
       "0.0016666666666666668 s, or a larger --timescale)"},
      {{"movie", "-o", out, "-", "-"}, "qkzjpeg: movie: standard input (-) can be one frame only"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(out));
  }
}

// A failure, whether the tool's own or the plug-in's, leaves no OUT where
// there was none, keeps an existing OUT byte for byte, and leaves no
// temporary file behind.
TEST_F(MovieCommand, FailuresExitOneAndLeaveTheOutputAsItWas) {
  ASSERT_TRUE(Spit(Path("a.jpg"), HeaderOnly(64, 48)));
  ASSERT_TRUE(Spit(Path("tiny.jpg"), HeaderOnly(10, 48)));
  ASSERT_TRUE(Spit(Path("text.jpg"), "not a picture"));
  ASSERT_TRUE(Spit(Path("nosof.jpg"), "\xFF\xD8\xFF\xD9"));
  ASSERT_TRUE(Spit(Path("cut.jpg"), HeaderOnly(64, 48).substr(0, 25)));  // ends inside the frame header
  ASSERT_TRUE(Spit(Path("scanfirst.jpg"), std::string("\xFF\xD8\xFF\xDA\x00\x02\x00\xFF\xD9", 9)));
  ASSERT_TRUE(Spit(Path("dnl.jpg"), HeaderOnly(64, 0)));
  const std::string a = Path("a.jpg"), out = Path("out.mov");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{Path("missing.jpg")}, "qkzjpeg: movie: cannot open " + Path("missing.jpg") + ": No such file or directory"},
      {{a, Path("text.jpg")}, "qkzjpeg: movie: " + Path("text.jpg") + ": not a JPEG file (no SOI marker)"},
      // Endless: only its start may be read.
      {{a, "/dev/zero"}, "qkzjpeg: movie: /dev/zero: not a JPEG file (no SOI marker)"},
      {{a, scratch.path()}, "qkzjpeg: movie: cannot open " + scratch.path() + ": Is a directory"},
      {{Path("nosof.jpg")},
       "qkzjpeg: movie: " + Path("nosof.jpg") + ": no frame header (SOF marker) before the image data"},
      {{Path("cut.jpg")}, "qkzjpeg: movie: " + Path("cut.jpg") + ": file ends inside a marker"},
      {{Path("scanfirst.jpg")},
       "qkzjpeg: movie: " + Path("scanfirst.jpg") + ": no frame header (SOF marker) before the image data"},
      {{Path("dnl.jpg")}, "qkzjpeg: movie: " + Path("dnl.jpg") + ": frame header gives no size (use --size)"},
      {{Path("tiny.jpg")}, "qkzjpeg: movie: cannot build the movie: UnsupportedOperationException: Width too small."},
      {{Path("frame*.none")}, "qkzjpeg: movie: " + Path("frame*.none") + ": no file matches"},
  };
  const std::string before = "an existing file\n";
  for (bool existing : {false, true})
    for (const Case &c : cases) {
      SCOPED_TRACE(c.line + (existing ? " (OUT exists)" : ""));
      if (existing) ASSERT_TRUE(Spit(out, before));
      else std::remove(out.c_str());
      const std::vector<std::string> entries = Entries(scratch.path());
      std::vector<std::string> args = {"movie", "-o", out};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.line + "\n");
      EXPECT_EQ(r.out, "");
      if (existing) EXPECT_EQ(Slurp(out), before);
      else EXPECT_FALSE(Exists(out));
      EXPECT_EQ(Entries(scratch.path()), entries);
    }
}

// A directory in place of OUT cannot be replaced: the movie is built, the
// rename fails, and the temporary file goes away.
// Frames that a Motion-JPEG track cannot show as the others are refused with
// their name and what differs, before anything is written; ffprobe would take
// them all without a word.
TEST_F(MovieCommand, FramesThatDoNotFitTheTrackAreRefused) {
  ASSERT_TRUE(Spit(Path("a.jpg"), HeaderOnly(64, 48)));
  const std::string whole = HeaderOnly(64, 48);
  const std::string gray = std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x30\x00\x40\x01\x01\x11\x00\xFF\xD9", 17);
  std::string cmyk = whole;
  cmyk[cmyk.find(std::string("\x03\x01\x22", 3))] = 4;
  struct Case {
    std::string name, bytes, says;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"other-size.jpg", HeaderOnly(64, 50), "it is 64 x 50 pixels; the track is 64 x 48", {}},
      {"progressive.jpg", HeaderOnly(64, 48, 0xC2), "it is progressive; a Motion-JPEG track shows sequential frames", {}},
      {"arithmetic.jpg", HeaderOnly(64, 48, 0xC9), "it is arithmetic-coded; a Motion-JPEG track shows sequential frames", {}},
      {"gray.jpg", gray, "it is gray; the track is colour", {}},
      {"cmyk.jpg", cmyk, "it has 4 components; a Motion-JPEG track shows gray or YCbCr", {}},
      {"cut.jpg", whole.substr(0, whole.size() - 2), "it does not end with an EOI marker (cut short?)", {}},
      {"a-too.jpg", whole, "it is 64 x 48 pixels; the track is 640 x 480", {"--size", "640x480"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Spit(Path(c.name), c.bytes));
    std::vector<std::string> args = {"movie", "-o", Path("out.mov"), Path("a.jpg"), Path(c.name)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    const std::string failing = c.options.empty() ? Path(c.name) : Path("a.jpg");
    EXPECT_EQ(r.err, "qkzjpeg: movie: " + failing + " does not fit the movie: " +
                         (c.options.empty() ? c.says : "it is 64 x 48 pixels; the track is 640 x 480") +
                         " (--allow-mismatched-frames adds such frames as they are)\n")
        << r.err;
    EXPECT_FALSE(Exists(Path("out.mov")));
  }
}

// A frame may come from standard input, and a pattern the shell left as it
// is names the files it matches, in name order.
TEST_F(MovieCommand, StandardInputAndPatternsAsFrames) {
  // Each frame told apart by its JFIF density.
  const auto frame = [](char tag) {
    std::string b = HeaderOnly(64, 48);
    b[15] = tag;
    return b;
  };
  ASSERT_TRUE(Spit(Path("f2.jpg"), frame(2)));
  ASSERT_TRUE(Spit(Path("f1.jpg"), frame(1)));
  ASSERT_TRUE(Spit(Path("f10.jpg"), frame(10)));
  const std::string tool = QKZ_TOOL_PATH;
  RunResult r = tooltest::Run(
      "/bin/sh", {"-c", "'" + tool + "' movie -o '" + Path("out.mov") + "' - '" + Path("f?.jpg") + "' < '" +
                            Path("f10.jpg") + "'"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, ": 3 frames, 64x48, 3 s, ")) << r.out;
  // The frames lie one after the other in the movie's data: f10 (from
  // standard input), then f1 and f2.
  const std::string movie = Slurp(Path("out.mov"));
  EXPECT_EQ(movie.substr(48, 3 * frame(0).size()), frame(10) + frame(1) + frame(2));
}

TEST_F(MovieCommand, AnUnwritableOutputIsAFailureWithoutLeftovers) {
  ASSERT_TRUE(Spit(Path("a.jpg"), HeaderOnly(64, 48)));
  ASSERT_EQ(mkdir(Path("out.mov").c_str(), 0755), 0);
  RunResult r = RunTool({"movie", "-o", Path("out.mov"), Path("a.jpg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "qkzjpeg: movie: " + Path("out.mov") + ": cannot write: ")) << r.err;
  EXPECT_EQ(Entries(scratch.path()), (std::vector<std::string>{"a.jpg", "out.mov"}));
  rmdir(Path("out.mov").c_str());
}

TEST_F(MovieCommand, HelpShowsTheSynopsisAndOptions) {
  RunResult r = RunTool({"movie", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: qkzjpeg movie -o OUT.mov FRAME.jpg...", 0), 0u) << r.out;
  for (const char *option : {"-o, --output OUT.mov", "--size WxH", "--timescale N", "--seconds-per-frame S"})
    EXPECT_TRUE(Contains(r.out, option)) << option;
  RunResult top = RunTool({"--help"});
  EXPECT_TRUE(Contains(top.out, "\n  movie ")) << top.out;
}

}  // namespace
