// The tool on every host a program can run in: each host version at which the
// plug-in's registration or picture access changes, and a host without a
// version, each as a desktop, console and web program. On every one the demo
// holds all its steps, and encode, decode, info and transform give exactly
// what they give on the default host: the representation a host keeps its
// pictures in changes nothing a user sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "ToolRunner.h"

using testfiles::Contains;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {

struct HostCase {
  const char *version;  // "0": a host that reports no version
  const char *kind;
};

void PrintTo(const HostCase &c, std::ostream *out) { *out << c.kind << " host " << c.version; }

std::string CaseName(const ::testing::TestParamInfo<HostCase> &info) {
  std::string name = std::string(info.param.kind) + "_" + info.param.version;
  for (char &c : name)
    if (c == '.') c = '_';
  return name;
}

std::vector<HostCase> EveryHost() {
  const char *versions[] = {"0",      "2010.0", "2010.029", "2011.04", "2012.0",  "2013.0",  "2013.03", "2013.04",
                            "2016.0", "2016.03", "2016.04", "2018.02", "2019.0", "2020.02", "2021.03", "3000.0"};
  std::vector<HostCase> cases;
  for (const char *kind : {"desktop", "console", "web"})
    for (const char *version : versions) cases.push_back({version, kind});
  return cases;
}

// What one host makes of the same input, file by file.
struct Results {
  std::string encoded, decoded, info, rotated;
};

class EveryHostTool : public ::testing::TestWithParam<HostCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testfiles::ScratchFolder("qkzjpeg-every-host");
    std::string ppm = "P6\n48 32\n255\n";
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 48; x++)
        for (int c = 0; c < 3; c++) ppm += static_cast<char>(c == 0 ? x * 5 : c == 1 ? y * 7 : (x + y) * 3);
    Spit(folder_->file("in.ppm"), ppm);
    reference_ = new Results(Run({}, "reference"));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete folder_;
    reference_ = nullptr;
    folder_ = nullptr;
  }

  // Encodes the input through a Picture, decodes that into a Picture, reads
  // its header and rotates it, on a host chosen by `hostArgs`.
  static Results Run(const std::vector<std::string> &hostArgs, const std::string &tag) {
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), hostArgs.begin(), hostArgs.end());
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
      return r;
    };
    const std::string jpeg = folder_->file(tag + ".jpg"), ppm = folder_->file(tag + ".ppm"),
                      rotated = folder_->file(tag + "-rotated.jpg");
    Results results;
    with({"encode", folder_->file("in.ppm"), "-o", jpeg, "--quality", "90"});
    results.encoded = Slurp(jpeg);
    with({"decode", jpeg, "-o", ppm});
    results.decoded = Slurp(ppm);
    results.info = with({"info", jpeg, "--json"}).out;
    for (size_t at; (at = results.info.find(jpeg)) != std::string::npos;) results.info.replace(at, jpeg.size(), "FILE");
    with({"transform", jpeg, rotated, "--rotate", "90"});
    results.rotated = Slurp(rotated);
    return results;
  }

  static testfiles::ScratchFolder *folder_;
  static Results *reference_;
};
testfiles::ScratchFolder *EveryHostTool::folder_ = nullptr;
Results *EveryHostTool::reference_ = nullptr;

TEST_P(EveryHostTool, TheDemoHoldsEveryStepAndTheSubcommandsAgreeWithTheDefaultHost) {
  const HostCase &c = GetParam();
  const std::vector<std::string> hostArgs = {"--host-version", c.version, "--host-kind", c.kind};
  const std::string tag = CaseName(::testing::TestParamInfo<HostCase>(c, 0));

  std::vector<std::string> demo = {"demo", folder_->file(tag + "-demo")};
  demo.insert(demo.end(), hostArgs.begin(), hostArgs.end());
  RunResult r = RunTool(demo);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "7 of 7 steps held")) << r.out;

  ASSERT_FALSE(reference_->encoded.empty());
  ASSERT_FALSE(reference_->decoded.empty());
  const Results here = Run(hostArgs, tag);
  EXPECT_EQ(here.encoded, reference_->encoded) << "the encoded file";
  EXPECT_EQ(here.decoded, reference_->decoded) << "the decoded pixels";
  EXPECT_EQ(here.info, reference_->info);
  EXPECT_EQ(here.rotated, reference_->rotated);
}

INSTANTIATE_TEST_SUITE_P(Host, EveryHostTool, ::testing::ValuesIn(EveryHost()), CaseName);

// The samples of a binary PNM file, after its four header fields.
std::string Samples(const std::string &pnm) {
  size_t at = 0;
  for (int field = 0; field < 4; field++) {
    at = pnm.find_first_not_of(" \t\r\n", at);
    at = pnm.find_first_of(" \t\r\n", at);
    if (at == std::string::npos) return "";
  }
  return pnm.substr(at + 1);
}

// The pictures a program makes in each representation of an older desktop
// host (32- and 24-bit bitmaps, a GDI+ bitmap with alpha) encode to the same
// bytes, and their decode is exactly the codec's own djpeg's.
TEST(EveryHostReference, EveryPictureOfAnOlderHostEncodesAlikeAndDecodesAsDjpeg) {
  testfiles::ScratchFolder dir("qkzjpeg-every-host-reference");
  ASSERT_TRUE(dir.made());
  std::string ppm = "P6\n16 8\n255\n";
  for (int i = 0; i < 16 * 8 * 3; i++) ppm += static_cast<char>(i * 7);
  ASSERT_TRUE(Spit(dir.file("in.ppm"), ppm));
  std::string reference;
  for (const char *backend : {"", "win32", "win32-24", "gdiplus"}) {
    SCOPED_TRACE(backend);
    std::vector<std::string> args = {"encode", dir.file("in.ppm"), "-o", dir.file("out.jpg"), "--host-version",
                                     "2015.0"};
    if (*backend) args.insert(args.end(), {"--picture-backend", backend});
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string jpeg = Slurp(dir.file("out.jpg"));
    if (reference.empty()) reference = jpeg;
    EXPECT_EQ(jpeg, reference);
    r = RunTool({"decode", dir.file("out.jpg"), "-o", dir.file("ours.ppm"), "--host-version", "2015.0"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(Shell(std::string("'") + QKZ_IJG_DJPEG_PATH + "' -pnm -outfile '" + dir.file("theirs.ppm") + "' '" +
                      dir.file("out.jpg") + "'"));
    const std::string ours = Samples(Slurp(dir.file("ours.ppm")));
    EXPECT_EQ(ours.size(), 16u * 8 * 3);
    EXPECT_EQ(ours, Samples(Slurp(dir.file("theirs.ppm")))) << "the decode is djpeg's";
  }
}

}  // namespace
