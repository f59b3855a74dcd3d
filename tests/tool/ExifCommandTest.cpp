// qkzjpeg exif on files that cjpeg made and exiftool tagged: the orientation
// exiftool wrote, and the thumbnail exiftool embedded and reads back.
#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "ToolRunner.h"

using testfiles::Shell;
using testfiles::Slurp;
using tooltest::Json;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {

// Has exiftool tag a small JPEG, asks the exif subcommand about it as text and as JSON, and holds
// the answers against the values that went in. The fixture makes an untagged picture and a
// thumbnail for each test; shell commands run inside the scratch folder with bare names, while the
// tool gets full paths. One test covers the values found, the other a file without EXIF and the
// failures, where an existing output must survive.
class ExifCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v cjpeg && command -v exiftool")) GTEST_SKIP() << "cjpeg or exiftool missing";
    ASSERT_TRUE(dir_.made());
    std::string big = "P6 96 64 255\n", small = "P6 24 16 255\n";
    for (int i = 0; i < 96 * 64 * 3; i++) big += static_cast<char>(i * 13);
    // The cast keeps the low eight bits, so the falling values wrap: i = 300 gives 255 - 300 =
    // -45, stored as byte 211.
    for (int i = 0; i < 24 * 16 * 3; i++) small += static_cast<char>(255 - i);
    ASSERT_TRUE(testfiles::Spit(dir_.file("big.ppm"), big));
    ASSERT_TRUE(testfiles::Spit(dir_.file("small.ppm"), small));
    ASSERT_TRUE(In("cjpeg big.ppm > plain.jpg && cjpeg small.ppm > thumb.jpg"));
  }
  // Joined with &&, so the command does not run in some other folder if cd fails.
  bool In(const std::string &command) { return Shell("cd '" + dir_.path() + "' && " + command); }
  testfiles::ScratchFolder dir_{"qkzjpeg-exif"};
};

TEST_F(ExifCommand, OrientationAndThumbnailAsExiftoolWroteThem) {
  struct Case {
    const char *order;
    int orientation;
    const char *name;
  };
  for (const Case &c : {Case{"II", 6, "kOrientationRightTop"}, Case{"MM", 3, "kOrientationBottomRight"},
                        Case{"II", 8, "kOrientationLeftBottom"}}) {
    SCOPED_TRACE(c.name);
    // The # makes exiftool take the orientation as a number, and the quotes keep the shell from
    // reading < as a redirection. With -o, plain.jpg stays untagged for the next round.
    ASSERT_TRUE(In(std::string("exiftool -q -ExifByteOrder=") + c.order + " -Orientation#=" +
                   std::to_string(c.orientation) + " '-ThumbnailImage<=thumb.jpg' -o tagged.jpg plain.jpg"));
    RunResult text = RunTool({"exif", dir_.file("tagged.jpg")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("orientation: " + std::to_string(c.orientation) + " (" + c.name + ")"), std::string::npos)
        << text.out;

    RunResult json = RunTool({"exif", dir_.file("tagged.jpg"), "--json", "--thumbnail", dir_.file("out.jpg")});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json j = Json::Parse(json.out);
    EXPECT_EQ(j["orientation"]["value"].number, c.orientation);
    EXPECT_EQ(j["orientation"]["name"].text, c.name);
    const std::string written = Slurp(dir_.file("out.jpg"));
    // The thumbnail must come out byte for byte, not decoded and encoded again.
    EXPECT_EQ(written, Slurp(dir_.file("thumb.jpg")));
    EXPECT_EQ(j["thumbnail"]["length"].number, static_cast<double>(written.size()));
    ASSERT_TRUE(In("exiftool -b -ThumbnailImage tagged.jpg > exiftool-thumb.jpg"));
    EXPECT_EQ(written, Slurp(dir_.file("exiftool-thumb.jpg")));
    // exiftool does not write over an existing -o file, so tagged.jpg has to go before the next
    // round; removing out.jpg keeps an old thumbnail from passing for a new one.
    ASSERT_TRUE(In("rm -f tagged.jpg out.jpg"));
  }
}

TEST_F(ExifCommand, AFileWithoutExifAndFailures) {
  // Having no EXIF is an answer, not an error: the status stays 0 and the JSON reports false and
  // nulls.
  RunResult plain = RunTool({"exif", dir_.file("plain.jpg"), "--json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Json j = Json::Parse(plain.out);
  EXPECT_FALSE(j["exif"].b);
  EXPECT_EQ(j["orientation"].kind, Json::Null);
  EXPECT_EQ(j["thumbnail"].kind, Json::Null);

  // Asking for a thumbnail that is not there fails and leaves an existing file.
  ASSERT_TRUE(testfiles::Spit(dir_.file("keep.jpg"), "old contents"));
  RunResult none = RunTool({"exif", dir_.file("plain.jpg"), "--thumbnail", dir_.file("keep.jpg")});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("qkzjpeg: exif: "), std::string::npos) << none.err;
  EXPECT_EQ(Slurp(dir_.file("keep.jpg")), "old contents");

  // Bytes named as the thumbnail that are no JPEG (exiftool writes them only
  // when told to ignore its own warning that they are not).
  ASSERT_TRUE(testfiles::Spit(dir_.file("notes.bin"), "notes, not a thumbnail"));
  // Works on a copy, since plain.jpg is needed without EXIF again further down.
  ASSERT_TRUE(In("cp plain.jpg odd.jpg && exiftool -q -m -overwrite_original '-ThumbnailImage<=notes.bin' odd.jpg"));
  RunResult odd = RunTool({"exif", dir_.file("odd.jpg"), "--thumbnail", dir_.file("keep.jpg")});
  EXPECT_EQ(odd.status, 1);
  // The 22 is the length of the text in notes.bin, so the two must change together.
  EXPECT_EQ(odd.err, "qkzjpeg: exif: " + dir_.file("odd.jpg") +
                         ": the 22 bytes its EXIF block names as the thumbnail are not a JPEG (no SOI marker)\n");
  EXPECT_EQ(Slurp(dir_.file("keep.jpg")), "old contents");

  // The name ends in .jpg, so the refusal has to come from the content.
  ASSERT_TRUE(testfiles::Spit(dir_.file("text.jpg"), "GIF89a, not a JPEG at all"));
  RunResult bad = RunTool({"exif", dir_.file("text.jpg")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Not a JPEG file"), std::string::npos) << bad.err;
  EXPECT_EQ(RunTool({"exif", dir_.file("missing.jpg")}).status, 1);
  RunResult folder = RunTool({"exif", dir_.path()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "qkzjpeg: exif: cannot open " + dir_.path() + ": Is a directory\n");
  // A missing file name or option value is a usage error with status 2, unlike the unreadable
  // inputs above, which give 1.
  EXPECT_EQ(RunTool({"exif"}).status, 2);
  EXPECT_EQ(RunTool({"exif", dir_.file("plain.jpg"), "--thumbnail"}).status, 2);
}

}  // namespace
