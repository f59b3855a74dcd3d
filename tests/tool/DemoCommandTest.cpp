// qkzjpeg demo runs every class on content it makes itself; what it leaves in
// its folder is judged by the independent programs.
#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "ToolRunner.h"

using testfiles::Output;
using testfiles::Shell;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {

TEST(DemoCommand, EveryStepHoldsAndItsFilesAreWhatTheySay) {
  if (!Shell("command -v djpeg && command -v exiftool && command -v ffprobe")) GTEST_SKIP() << "oracles missing";
  testfiles::ScratchFolder dir("qkzjpeg-demo");
  ASSERT_TRUE(dir.made());
  const std::string out = dir.file("results");
  RunResult r = RunTool({"demo", out});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("7 of 7 steps held"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;

  // The encoded file: progressive, 320 x 240, EXIF orientation 1.
  // (-n: numbers, so the size reads "320 240" and the process 2, progressive.)
  EXPECT_EQ(Output("exiftool -s3 -n -ImageSize -Orientation -EncodingProcess " + out + "/picture.jpg"),
            "320 240\n1\n2\n");
  // The rotation swapped the sides, and both decode.
  EXPECT_EQ(Output("djpeg -pnm " + out + "/rotated.jpg | head -c 2"), "P6");
  EXPECT_EQ(Output("exiftool -s3 -n -ImageSize " + out + "/rotated.jpg"), "240 320\n");
  // The movie: one Motion-JPEG stream of three frames.
  EXPECT_EQ(Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + out + "/movie.mov"),
            "mjpeg,320,240,3\n");
  // A second run into the same folder replaces what is there.
  EXPECT_EQ(RunTool({"demo", out}).status, 0);
}

}  // namespace
