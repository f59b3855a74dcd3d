// JPEGTransformationQKZ when the program's event handlers call Transform or
// Close on the instance whose Transform raised the event. What is written is
// judged by djpeg.
#include <gtest/gtest.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "PluginHostTest.h"
#include "TestFiles.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

const char kTransformation[] = "JPEGTransformationQKZ";
const char kTransform[] = "Transform as boolean";

class TransformationReentry : public PluginHostTest {
 protected:
  void SetUp() override {
    if (!testfiles::Shell("command -v cjpeg && command -v djpeg")) GTEST_SKIP() << "cjpeg or djpeg missing";
    ASSERT_TRUE(scratch_.made());
    StartHost();
  }

  std::string Path(const std::string &name) const { return scratch_.file(name); }

  // A colour gradient of this size encoded by cjpeg.
  std::string MakeJpeg(const std::string &name, int width, int height) {
    std::string ppm = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        ppm += static_cast<char>(x * 4);
        ppm += static_cast<char>(y * 4);
        ppm += static_cast<char>((x + y) * 2);
      }
    EXPECT_TRUE(testfiles::Spit(Path(name + ".ppm"), ppm));
    EXPECT_TRUE(testfiles::Shell("cjpeg '" + Path(name + ".ppm") + "' > '" + Path(name) + "'"));
    return Path(name);
  }

  // The size djpeg decodes the file to, or 0 x 0.
  std::pair<int, int> DecodedSize(const std::string &file) {
    const std::string pnm = testfiles::Output("djpeg -pnm '" + file + "'");
    int w = 0, h = 0;
    if (sscanf(pnm.c_str(), "P%*d %d %d", &w, &h) != 2) return {0, 0};
    return {w, h};
  }

  ObjectRef Prepare(const std::string &in, const std::string &out) {
    ObjectRef t = host->newObject(kTransformation);
    EXPECT_TRUE(t);
    host->set(t, "InputFile", host->newFolderItem(in));
    host->set(t, "OutputFile", host->newFolderItem(out));
    host->set<bool>(t, "Rotate90", true);
    return t;
  }

  testfiles::ScratchFolder scratch_{"qkz-transformation-reentry"};
};

// A retry from the Error event, while the failed Transform is still inside
// the library's error exit, is refused; the failed Transform ends through its
// own error path, and the instance transforms again afterwards.
TEST_F(TransformationReentry, TransformFromAnEventOfTransformIsRefused) {
  ASSERT_TRUE(testfiles::Spit(Path("text.txt"), "this is not a JPEG file at all"));
  const std::string good = MakeJpeg("good.jpg", 40, 24);
  ASSERT_TRUE(testfiles::Spit(Path("out.jpg"), "kept"));
  ObjectRef t = Prepare(Path("text.txt"), Path("out.jpg"));
  std::vector<RBInteger> codes;
  std::vector<bool> retries;
  host->on<void(REALobject, REALstring, RBInteger)>(t, "Error", [&](REALobject self, REALstring, RBInteger code) {
    codes.push_back(code);
    if (codes.size() > 1) return;
    host->set(self, "InputFile", host->newFolderItem(good));
    host->set(self, "OutputFile", host->newFolderItem(Path("retry.jpg")));
    retries.push_back(host->call<bool>(self, kTransform));
  });
  EXPECT_FALSE(host->call<bool>(t, kTransform));
  EXPECT_EQ(retries, std::vector<bool>{false});
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(host->get<StringRef>(t, "ErrorMessage").bytes(), "Not a JPEG file: starts with 0x74 0x68");
  EXPECT_EQ(host->get<RBInteger>(t, "ErrorCode"), -1);
  // Both streams of the failed Transform were closed, and the output was
  // never opened.
  EXPECT_EQ(testfiles::Slurp(Path("out.jpg")), "kept");
  FILE *f = fopen(Path("out.jpg").c_str(), "r+b");
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);

  host->off(t, "Error");
  host->set(t, "OutputFile", host->newFolderItem(Path("again.jpg")));
  EXPECT_TRUE(host->call<bool>(t, kTransform));
  EXPECT_EQ(DecodedSize(Path("again.jpg")), std::make_pair(24, 40));
}

// Close from an Info event (trace messages at DebugLevel 1) takes effect when
// the Transform is over: the Transform completes its file, and the instance is
// closed afterwards.
TEST_F(TransformationReentry, CloseFromAnEventTakesEffectWhenTransformEnds) {
  const std::string in = MakeJpeg("in.jpg", 40, 24);
  ObjectRef t = Prepare(in, Path("out.jpg"));
  host->set<RBInteger>(t, "DebugLevel", 1);
  ObjectRef inFile = host->get<ObjectRef>(t, "InputFile");
  int infos = 0;
  host->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
      t, "Info", [&](REALobject self, REALstring, RBInteger, RBInteger) {
        if (++infos == 1) host->call<void>(self, "Close");
      });
  EXPECT_TRUE(host->call<bool>(t, kTransform));
  EXPECT_GT(infos, 1) << "the library went on reporting after the Close";
  EXPECT_EQ(DecodedSize(Path("out.jpg")), std::make_pair(24, 40));
  EXPECT_FALSE(host->get<ObjectRef>(t, "InputFile"));
  EXPECT_FALSE(host->get<ObjectRef>(t, "OutputFile"));
  EXPECT_FALSE(host->get<StringRef>(t, "ErrorMessage"));
  // Closed: no further Transform.
  host->set(t, "InputFile", inFile);
  host->set(t, "OutputFile", host->newFolderItem(Path("after.jpg")));
  EXPECT_FALSE(host->call<bool>(t, kTransform));
  EXPECT_EQ(DecodedSize(Path("after.jpg")), std::make_pair(0, 0));
}

}  // namespace
