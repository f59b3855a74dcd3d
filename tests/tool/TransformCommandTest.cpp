// qkzjpeg transform as a shell user runs it: every option judged by jpegtran
// with the same options on the same file (djpeg must decode both to the same
// pixels), the marker copying judged by exiftool, the one-line errors with
// their exit statuses, and the rule that OUT is written only on success.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ToolRunner.h"

using testfiles::Entries;
using testfiles::Output;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {


// Runs the command line through /bin/sh and captures its status, stdout and stderr. Callers put
// paths in single quotes, so a path must not hold one itself.
RunResult Sh(const std::string &command) { return tooltest::Run("/bin/sh", {"-c", command}); }

// googletest builds a new fixture for each test, so every test starts with its own scratch folder.
// The exact folder listings below depend on that.
class TransformCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The && chain fails as soon as one program is absent. A skip or a fatal failure in SetUp
    // keeps the test body from running.
    if (!Shell("command -v cjpeg && command -v djpeg && command -v jpegtran && command -v exiftool"))
      GTEST_SKIP() << "cjpeg, djpeg, jpegtran or exiftool missing";
    ASSERT_TRUE(scratch.made());
  }
  std::string Path(const std::string &name) const { return scratch.file(name); }

  // cjpeg's encoding of a busy picture of that size.
  std::string Jpeg(const std::string &name, int width, int height, const std::string &options = "") {
    // Binary PPM: after this header come three bytes a pixel, in rows from the top.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // A fixed seed gives the same picture for the same size on every run.
    uint32_t state = 99;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          state = state * 1103515245u + 12345u;
          // A gradient plus noise of 0 to 63, wrapped to a byte. At x = 10, y = 5, c = 1 the
          // gradient is 40 + 30 + 80 = 150, so the sample lies between 150 and 213. The noise
          // makes blocks differ, so a misplaced one shows in the pixels.
          ppm += static_cast<char>((x * 4 + y * 6 + c * 80 + ((state >> 16) & 0x3F)) & 0xFF);
        }
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns a
    // string.
    EXPECT_TRUE(Spit(Path("in.ppm"), ppm));
    RunResult r = Sh("cjpeg " + options + " -outfile '" + Path(name) + "' '" + Path("in.ppm") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // The PPM must go, or it would turn up in the listings that tests compare with Entries.
    std::remove(Path("in.ppm").c_str());
    return Path(name);
  }

  // Returns the whole PNM text from stdout. Its header holds width and height, so comparing two
  // results compares the dimensions too. Naming the DCT method keeps both decodes alike.
  std::string Decode(const std::string &file) {
    RunResult r = Sh("djpeg -pnm -dct int '" + file + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // With -s3 exiftool prints bare values without tag names, and nothing for an absent tag, so ""
  // stands for "not there".
  std::string Exiftool(const std::string &tags, const std::string &file) {
    return Output("exiftool -s3 " + tags + " '" + file + "'");
  }

  testfiles::ScratchFolder scratch{"qkzjpeg-transform-test"};
};

TEST_F(TransformCommand, EveryOptionGivesWhatJpegtranGives) {
  // cjpeg subsamples colour 2x2 by default, which makes iMCUs of 16 x 16. 70 = 4 * 16 + 6 and 45 =
  // 2 * 16 + 13, so both edges are partial and --trim has something to cut: transverse with
  // trimming gives 32 x 64 instead of 45 x 70.
  const std::string in = Jpeg("in.jpg", 70, 45);
  struct Case {
    std::vector<std::string> ours;
    std::string jpegtran;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--rotate", "90"}, "-rotate 90"},
      {{"--rotate", "180"}, "-rotate 180"},
      {{"--rotate=270"}, "-rotate 270"},
      {{"--flip", "horizontal"}, "-flip horizontal"},
      {{"--flip", "vertical"}, "-flip vertical"},
      {{"--transpose"}, "-transpose"},
      {{"--transverse"}, "-transverse"},
      {{"--rotate", "90", "--trim"}, "-rotate 90 -trim"},
      {{"--transverse", "--trim"}, "-transverse -trim"},
      {{"--grayscale", "--flip", "vertical"}, "-grayscale -flip vertical"},
      {{"--progressive", "--rotate", "180"}, "-progressive -rotate 180"},
      {{"--optimize", "--transpose"}, "-optimize -transpose"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"transform", in, Path("out.jpg")};
    args.insert(args.end(), c.ours.begin(), c.ours.end());
    SCOPED_TRACE(c.jpegtran);
    RunResult r = RunTool(args);
    // Fatal, because out.jpg is reused by every case: after a failed run the comparison could read
    // the previous case's file.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Path("out.jpg") + ": " + std::to_string(Slurp(Path("out.jpg")).size()) + " bytes\n");
    RunResult ref = Sh("jpegtran " + c.jpegtran + " -outfile '" + Path("ref.jpg") + "' '" + in + "'");
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::string ours = Decode(Path("out.jpg"));
    // Two failed decodes would both be empty and so compare equal.
    EXPECT_FALSE(ours.empty());
    // A plain bool keeps a failure from printing the binary pixels.
    EXPECT_TRUE(ours == Decode(Path("ref.jpg"))) << "the pixels differ from jpegtran's";
    // Progressive coding leaves the pixels as they are, so the comparison above cannot notice it;
    // the encoding process has to be read from the file.
    const bool progressive = c.jpegtran.find("-progressive") != std::string::npos;
    EXPECT_EQ(Exiftool("-EncodingProcess", Path("out.jpg")),
              progressive ? "Progressive DCT, Huffman coding\n" : "Baseline DCT, Huffman coding\n");
  }
}

TEST_F(TransformCommand, CopyDefaultsToCommentsAndFollowsTheOption) {
  const std::string in = Jpeg("markers.jpg", 32, 24);
  // The comment is stored in a COM marker and the XMP title in an APP1 marker, which is what tells
  // "comments" from "all". Without -overwrite_original exiftool would keep a backup file beside
  // the input.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -Comment='a comment' -XMP:Title=titled '" + in + "'"));
  struct Case {
    std::vector<std::string> option;
    const char *comment;
    const char *title;
  };
  for (const Case &c : {Case{{}, "a comment\n", ""}, Case{{"--copy", "comments"}, "a comment\n", ""},
                        Case{{"--copy", "all"}, "a comment\n", "titled\n"}, Case{{"--copy", "none"}, "", ""}}) {
    std::vector<std::string> args = {"transform", in, Path("copy.jpg"), "--rotate", "90"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Exiftool("-Comment", Path("copy.jpg")), c.comment);
    EXPECT_EQ(Exiftool("-XMP:Title", Path("copy.jpg")), c.title);
  }
}

TEST_F(TransformCommand, UsageErrorsExitWith2AndWriteNothing) {
  const std::string in = Jpeg("usage.jpg", 16, 16);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--rotate", "45"}, "qkzjpeg: transform: invalid --rotate '45' (expected 90, 180 or 270)\n"},
      {{"--flip", "sideways"}, "qkzjpeg: transform: invalid --flip 'sideways' (expected horizontal or vertical)\n"},
      {{"--rotate", "90", "--transpose"},
       "qkzjpeg: transform: only one of --rotate, --flip, --transpose and --transverse may be given\n"},
      {{"--copy", "icc"}, "qkzjpeg: transform: invalid --copy 'icc' (expected none, comments or all)\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"transform", in, Path("never.jpg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
  }
  RunResult missing = RunTool({"transform", in});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "qkzjpeg: transform: no output file given (-o OUT)\n");
  RunResult twice = RunTool({"transform", in, Path("never.jpg"), "-o", Path("never2.jpg")});
  EXPECT_EQ(twice.status, 2);
  // rfind with position 0 can match only at the start, so this checks a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(twice.err.rfind("qkzjpeg: transform: OUT given twice", 0), 0u) << twice.err;
  // Neither never.jpg nor never2.jpg may exist after any of the runs above.
  EXPECT_EQ(Entries(scratch.path()), std::vector<std::string>{"usage.jpg"});
}

TEST_F(TransformCommand, FailuresExitWith1AndLeaveAnExistingOutAlone) {
  // -rgb stores the components as RGB, without a luminance component that --grayscale could keep.
  const std::string rgb = Jpeg("rgb.jpg", 16, 16, "-rgb");
  ASSERT_TRUE(Spit(Path("text.jpg"), "plain text, no JPEG"));
  ASSERT_TRUE(Spit(Path("out.jpg"), "the old contents"));
  const std::string whole = Slurp(Jpeg("whole.jpg", 64, 64));
  // Half the bytes: the start is still a JPEG, but the data stops early and the end marker is
  // gone.
  ASSERT_TRUE(Spit(Path("cut.jpg"), whole.substr(0, whole.size() / 2)));
  std::remove(Path("whole.jpg").c_str());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The text file starts with "pl", hence 0x70 0x6c in its message. The case with the missing
  // folder uses a good input, so only the output can fail.
  const std::vector<Case> cases = {
      {{"transform", Path("missing.jpg"), Path("out.jpg")},
       "qkzjpeg: transform: cannot open " + Path("missing.jpg") + ": No such file or directory\n"},
      {{"transform", Path("text.jpg"), Path("out.jpg")},
       "qkzjpeg: transform: " + Path("text.jpg") + ": Not a JPEG file: starts with 0x70 0x6c\n"},
      {{"transform", rgb, Path("out.jpg"), "--grayscale"},
       "qkzjpeg: transform: " + rgb + ": Unsupported color conversion request\n"},
      {{"transform", rgb, Path("nowhere/out.jpg")},
       "qkzjpeg: transform: " + Path("nowhere/out.jpg") + ": cannot create: No such file or directory\n"},
      {{"transform", scratch.path(), Path("out.jpg")},
       "qkzjpeg: transform: cannot open " + scratch.path() + ": Is a directory\n"},
      {{"transform", Path("cut.jpg"), Path("out.jpg"), "--rotate", "90"},
       "qkzjpeg: transform: " + Path("cut.jpg") +
           " is damaged: Premature end of JPEG file (--allow-damaged writes what was transformed)\n"},
  };
  for (const Case &c : cases) {
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    // Checked after each case, so the run that touched the file is the one reported.
    EXPECT_EQ(Slurp(Path("out.jpg")), "the old contents");
  }
  EXPECT_EQ(Entries(scratch.path()), (std::vector<std::string>{"cut.jpg", "out.jpg", "rgb.jpg", "text.jpg"}))
      << "no partial file";

  // Allowed, the damaged input is transformed as the codec read it, and what
  // it found is said.
  RunResult allowed = RunTool({"transform", Path("cut.jpg"), Path("out.jpg"), "--rotate", "90", "--allow-damaged"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  // Compares the first line only, newline included. Without a newline npos + 1 wraps to 0, the
  // substring is empty and the check fails.
  EXPECT_EQ(allowed.err.substr(0, allowed.err.find('\n') + 1), "qkzjpeg: transform: warning: Premature end of JPEG file\n");
  RunResult decoded = Sh("djpeg -pnm '" + Path("out.jpg") + "' | head -c 2");
  EXPECT_EQ(decoded.out, "P6");
}

// An output the codec cannot write whole (here a file-size limit, as a full
// disk would) is reported by the output's name, and nothing is left of it.
TEST_F(TransformCommand, AnOutputThatCannotBeWrittenIsNamed) {
  const std::string in = Jpeg("big.jpg", 400, 300, "-quality 98");
  // The limit below is 16 blocks, 8192 or 16384 bytes depending on the shell's unit. An input this
  // large makes sure the output runs into it.
  ASSERT_GT(Slurp(in).size(), 40000u);
  // Ignoring XFSZ turns the signal that would kill the process into a failed write. The ignored
  // signal and the limit both survive exec, and the status is then the tool's own.
  RunResult r = Sh("trap '' XFSZ; ulimit -f 16; exec '" + std::string(QKZ_TOOL_PATH) + "' transform '" + in +
                   "' -o '" + Path("out.jpg") + "' --rotate 90");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("qkzjpeg: transform: " + Path("out.jpg") + ": cannot write: ", 0), 0u) << r.err;
  EXPECT_EQ(Entries(scratch.path()), std::vector<std::string>{"big.jpg"});
}

TEST_F(TransformCommand, InMayAlsoBeOut) {
  const std::string in = Jpeg("same.jpg", 48, 32);
  // The reference has to be made first, since the tool's run replaces the input.
  RunResult ref = Sh("jpegtran -rotate 270 -outfile '" + Path("ref.jpg") + "' '" + in + "'");
  ASSERT_EQ(ref.status, 0) << ref.err;
  RunResult r = RunTool({"transform", in, in, "--rotate", "270"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Decode(in) == Decode(Path("ref.jpg")));
  // Nothing but the two files may remain, so a temporary file left behind would fail here.
  EXPECT_EQ(Entries(scratch.path()), (std::vector<std::string>{"ref.jpg", "same.jpg"}));
}

}  // namespace
