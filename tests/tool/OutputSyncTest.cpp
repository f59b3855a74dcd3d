// When the tool waits for an output to reach the disk: before a new file
// replaces an existing one (a crash must not leave the old bytes lost and the
// new ones unwritten), not for a file that did not exist, and never with
// --no-sync. The tool runs with a preloaded probe that notes every fsync; each
// output is also judged against IJG's djpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "ToolRunner.h"

namespace {

using testfiles::Shell;
using testfiles::Slurp;
using tooltest::RunResult;
using tooltest::RunTool;

TEST(OutputSync, OnlyAReplacedFileIsFlushedAndNoSyncSkipsIt) {
  testfiles::ScratchFolder dir("qkzjpeg-sync");
  ASSERT_TRUE(dir.made());
  const std::string jpeg = dir.file("in.jpg"), reference = dir.file("reference.ppm");
  ASSERT_TRUE(Shell("printf 'P6\\n8 8\\n255\\n' > '" + dir.file("in.ppm") + "' && head -c 192 /dev/urandom >> '" +
                    dir.file("in.ppm") + "' && '" QKZ_IJG_CJPEG_PATH "' -outfile '" + jpeg + "' '" +
                    dir.file("in.ppm") + "' && '" QKZ_IJG_DJPEG_PATH "' -outfile '" + reference + "' '" + jpeg +
                    "'"));
  struct Case {
    const char *what;
    bool existing;
    std::vector<std::string> options;
    bool flushed;
  };
  const Case cases[] = {
      {"a new file", false, {}, false},
      {"a replaced file", true, {}, true},
      {"a replaced file with --no-sync", true, {"--no-sync"}, false},
      {"a new file with --no-sync", false, {"--no-sync"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.file("out.ppm"), log = dir.file("fsync.log");
    Shell("rm -f '" + out + "' '" + log + "'");
    if (c.existing) {
      ASSERT_TRUE(Shell("echo old > '" + out + "'"));
    }
    std::vector<std::string> args = {"decode", jpeg, "-o", out, "--mode", "rgb"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    tooltest::RunOptions options;
    options.env["LD_PRELOAD"] = std::string(QKZ_FSYNC_PROBE_PATH);
    options.env["QKZ_FSYNC_LOG"] = log;
    // The sanitizers' runtime otherwise insists on being the first library.
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    RunResult r = RunTool(args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(out), Slurp(reference));
    const std::string noted = Slurp(log);
    if (c.flushed)
      EXPECT_NE(noted.find("fsync"), std::string::npos) << "not flushed";
    else
      EXPECT_EQ(noted, "") << "flushed";
  }
}

}  // namespace
