// Conventions that every subcommand shares, checked from the outside: what the
// help texts promise, the progress bar of the long operations, how the text
// reports read. cjpeg and exiftool make the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

std::string Picture(int width, int height) {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      ppm += static_cast<char>(x * 255 / width);
      ppm += static_cast<char>(y * 255 / height);
      ppm += static_cast<char>((x ^ y) * 5);
    }
  return ppm;
}

class Conventions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(Spit(Path("picture.ppm"), Picture(160, 120)));
  }
  bool In(const std::string &command) { return Shell("cd '" + dir_.path() + "' && " + command); }
  std::string Path(const std::string &name) const { return dir_.file(name); }

  testfiles::ScratchFolder dir_{"qkz-conventions"};
};

// The main help's option section that claims "before or after the
// subcommand": every option listed there must be taken after one.
TEST_F(Conventions, OptionsTheMainHelpAllowsAfterASubcommandAreTakenThere) {
  if (!Shell("command -v cjpeg")) GTEST_SKIP() << "cjpeg missing";
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg"));
  const RunResult help = RunTool({"--help"});
  ASSERT_EQ(help.status, 0);
  bool inSection = false;
  std::vector<std::string> listed;
  for (const std::string &line : tooltest::Lines(help.out)) {
    if (!line.empty() && line[0] != ' ') inSection = Contains(line, "after the subcommand");
    if (!inSection) continue;
    const size_t dashes = line.find("--");
    if (dashes == std::string::npos || line.compare(0, 2, "  ") != 0) continue;
    listed.push_back(line.substr(dashes, line.find(' ', dashes) - dashes));
  }
  ASSERT_FALSE(listed.empty()) << help.out;
  // A valid value for each option that takes one.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"--host-version", "2021.03"}, {"--host-kind", "desktop"}, {"--picture-backend", "d2d"}};
  for (const std::string &option : listed) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = {"info", Path("picture.jpg"), option};
    for (const auto &[name, value] : values)
      if (name == option) args.push_back(value);
    const RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Each subcommand's help starts with the synopsis that users know it by.
TEST_F(Conventions, SubcommandHelpShowsTheSynopsis) {
  const std::vector<std::pair<std::string, std::string>> synopses = {
      {"api", "Usage: qkzjpeg api "},
      {"demo", "Usage: qkzjpeg demo [DIR] "},
      {"info", "Usage: qkzjpeg info FILE... "},
      {"decode", "Usage: qkzjpeg decode FILE -o OUT "},
      {"encode", "Usage: qkzjpeg encode IN -o OUT.jpg "},
      {"transform", "Usage: qkzjpeg transform IN -o OUT "},
      {"movie", "Usage: qkzjpeg movie -o OUT.mov FRAME.jpg... "},
      {"exif", "Usage: qkzjpeg exif FILE... "},
  };
  for (const auto &[name, synopsis] : synopses) {
    SCOPED_TRACE(name);
    const RunResult r = RunTool({name, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(synopsis, 0), 0u) << r.out.substr(0, r.out.find('\n'));
  }
}

// An encode of an image, like a decode, shows its bar on a terminal, whichever
// way the pixels reach the exporter, and --quiet turns it off.
TEST_F(Conventions, EncodeShowsAProgressBarOnATerminal) {
  if (!Shell("command -v script")) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  const std::string tool = QKZ_TOOL_PATH;
  for (const char *source : {"picture", "data", "rows"}) {
    SCOPED_TRACE(source);
    const std::string command =
        tool + " encode " + Path("picture.ppm") + " -o " + Path("out.jpg") + " --source " + source;
    ASSERT_TRUE(In("script -qec '" + command + "' /dev/null > bar.txt"));
    const std::string shown = Slurp(Path("bar.txt"));
    EXPECT_TRUE(Contains(shown, "\rencoding [")) << shown;
    EXPECT_TRUE(Contains(shown, "out.jpg: 160x120")) << shown;
    ASSERT_TRUE(In("script -qec '" + command + " --quiet' /dev/null > quiet.txt"));
    EXPECT_FALSE(Contains(Slurp(Path("quiet.txt")), "encoding [")) << Slurp(Path("quiet.txt"));
  }
  // Piped: the report alone, nothing on standard error.
  const RunResult r = RunTool({"encode", Path("picture.ppm"), "-o", Path("piped.jpg")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The other long operations show theirs too: a transformation, and a report
// over many files.
TEST_F(Conventions, TransformAndManyFileReportsShowABarOnATerminal) {
  if (!Shell("command -v script && command -v cjpeg")) GTEST_SKIP() << "script(1) or cjpeg missing";
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg"));
  const std::string tool = QKZ_TOOL_PATH;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"transform picture.jpg -o turned.jpg --rotate 90", "\rtransforming ["},
      {"info picture.jpg picture.jpg", "\rreading ["},
      {"exif picture.jpg picture.jpg", "\rreading ["},
  };
  for (const auto &[command, bar] : cases) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(In("script -qec '" + tool + " " + command + "' /dev/null > bar.txt"));
    EXPECT_TRUE(Contains(Slurp(Path("bar.txt")), bar)) << Slurp(Path("bar.txt"));
    ASSERT_TRUE(In("script -qec '" + tool + " " + command + " -q' /dev/null > quiet.txt"));
    EXPECT_FALSE(Contains(Slurp(Path("quiet.txt")), bar)) << Slurp(Path("quiet.txt"));
  }
}

// -q leaves standard output and standard error empty on success for the
// subcommands that write files, and still shows an error.
TEST_F(Conventions, QuietPrintsNothingButErrors) {
  if (!Shell("command -v cjpeg")) GTEST_SKIP() << "cjpeg missing";
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg"));
  const std::vector<std::vector<std::string>> cases = {
      {"encode", Path("picture.ppm"), "-o", Path("out.jpg")},
      {"decode", Path("picture.jpg"), "-o", Path("out.png")},
      {"transform", Path("picture.jpg"), "-o", Path("turned.jpg"), "--rotate", "180"},
      {"movie", "-o", Path("out.mov"), Path("picture.jpg"), Path("picture.jpg")},
      {"demo", Path("demo")},
  };
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(args[0]);
    const RunResult loud = RunTool(args);
    EXPECT_EQ(loud.status, 0) << loud.err;
    args.push_back("-q");
    const RunResult quiet = RunTool(args);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
  }
  const RunResult failed = RunTool({"transform", Path("missing.jpg"), "-o", Path("x.jpg"), "-q"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(tooltest::Lines(failed.err).size(), 1u) << failed.err;
}

// The manual page renders without a warning and names every option that the
// help texts offer, so the two do not drift apart.
TEST_F(Conventions, ManualPageCoversEveryOptionOfTheHelp) {
  if (!Shell("command -v man")) GTEST_SKIP() << "man missing";
  const std::string page = Output("MANWIDTH=200 man -l '" QKZ_MAN_PAGE_PATH "' 2>/dev/null");
  ASSERT_TRUE(Contains(page, "SYNOPSIS")) << page;
  EXPECT_EQ(Output("MANWIDTH=200 man -l --warnings '" QKZ_MAN_PAGE_PATH "' 2>&1 >/dev/null"), "");
  for (const char *sub : {"", "decode", "encode", "transform", "movie", "info", "exif", "demo"}) {
    SCOPED_TRACE(sub);
    const RunResult help = *sub ? RunTool({sub, "--help"}) : RunTool({"--help"});
    ASSERT_EQ(help.status, 0);
    if (*sub) {
      EXPECT_TRUE(Contains(page, std::string(sub) + " ")) << sub;
    }
    for (const std::string &line : tooltest::Lines(help.out)) {
      const size_t at = line.find("--");
      if (line.rfind("  ", 0) != 0 || at == std::string::npos || at > 8) continue;
      const std::string option = line.substr(at, line.find(' ', at) - at);
      EXPECT_TRUE(Contains(page, option)) << option;
    }
  }
}

// make install PREFIX=...: the tool, the plug-in and the page land where a
// user of the system looks, and the installed tool, run from another folder,
// finds its plug-in relative to itself.
TEST_F(Conventions, InstalledToolFindsItsPluginFromItself) {
  if (!Shell("command -v cjpeg")) GTEST_SKIP() << "cjpeg missing";
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg"));
  const std::string prefix = Path("prefix");
  ASSERT_TRUE(Shell("'" QKZ_CMAKE_COMMAND "' --install '" QKZ_BUILD_DIR "' --prefix '" + prefix + "' > /dev/null"));
  for (const char *file : {"bin/qkzjpeg", "lib/qkzjpeg/" QKZ_PLUGIN_FILE_NAME, "share/man/man1/qkzjpeg.1"})
    EXPECT_TRUE(Exists(prefix + "/" + file)) << file;
  // Moved away from where it was installed, the tree still works.
  ASSERT_TRUE(Shell("mv '" + prefix + "' '" + Path("moved") + "'"));
  tooltest::RunOptions elsewhere;
  elsewhere.cwd = "/";
  const RunResult r = tooltest::Run(Path("moved/bin/qkzjpeg"), {"info", Path("picture.jpg")}, elsewhere);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "size: 160 x 120\n")) << r.out;
  // The plug-in loaded is the moved tree's, not the build's.
  const RunResult api = tooltest::Run(Path("moved/bin/qkzjpeg"), {"api"}, elsewhere);
  EXPECT_EQ(api.out.rfind("plug-in " + Path("moved/bin/../lib/qkzjpeg/") + QKZ_PLUGIN_FILE_NAME + "\n", 0), 0u)
      << api.out.substr(0, 200);
}

// The density line of info's report, for the units exiftool writes.
TEST_F(Conventions, InfoDensityLineReadsAsText) {
  if (!Shell("command -v cjpeg && command -v exiftool")) GTEST_SKIP() << "cjpeg or exiftool missing";
  ASSERT_TRUE(In("cjpeg picture.ppm > aspect.jpg && cp aspect.jpg inch.jpg && cp aspect.jpg cm.jpg"));
  ASSERT_TRUE(In("exiftool -q -overwrite_original -JFIF:XResolution=3 -JFIF:YResolution=2 -JFIF:ResolutionUnit=None "
                 "aspect.jpg"));
  ASSERT_TRUE(In("exiftool -q -overwrite_original -JFIF:XResolution=300 -JFIF:YResolution=300 "
                 "-JFIF:ResolutionUnit=inches inch.jpg"));
  ASSERT_TRUE(In("exiftool -q -overwrite_original -JFIF:XResolution=118 -JFIF:YResolution=118 "
                 "-JFIF:ResolutionUnit=cm cm.jpg"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"aspect.jpg", "density: 3 x 2, unit 0: aspect ratio only"},
      {"inch.jpg", "density: 300 x 300, unit 1: dots per inch"},
      {"cm.jpg", "density: 118 x 118, unit 2: dots per centimetre"},
  };
  for (const auto &[file, line] : cases) {
    SCOPED_TRACE(file);
    const RunResult r = RunTool({"info", Path(file)});
    ASSERT_EQ(r.status, 0) << r.err;
    bool found = false;
    for (const std::string &l : tooltest::Lines(r.out)) found = found || l == line;
    EXPECT_TRUE(found) << r.out;
  }
}

// "-" reads standard input once and writes standard output, as the codec's own
// programs do, for every subcommand that reads or writes an image: each pipe
// gives the same bytes as the files do (and decode reads a pipe, which cannot
// be opened twice). The programs' outputs are the judges.
TEST_F(Conventions, DashIsStandardInputAndOutput) {
  if (!Shell("command -v cjpeg && command -v djpeg")) GTEST_SKIP() << "cjpeg or djpeg missing";
  const std::string tool = QKZ_TOOL_PATH;
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg"));
  ASSERT_TRUE(In("cjpeg -progressive picture.ppm > progressive.jpg"));
  struct Case {
    const char *name;
    std::string piped, byFiles;  // commands run in the scratch folder, each writing its own file
  };
  const std::vector<Case> cases = {
      {"decode", "cat progressive.jpg | " + tool + " decode - -o - --mode rgb > piped.ppm",
       tool + " decode progressive.jpg -o files.ppm --mode rgb --quiet"},
      {"decode by row", "cat picture.jpg | " + tool + " decode - -o - --mode rgb --by-row > piped.ppm",
       tool + " decode picture.jpg -o files.ppm --mode rgb --quiet"},
      {"encode", "cat picture.ppm | " + tool + " encode - -o - --sequential > piped.ppm",
       tool + " encode picture.ppm -o files.ppm --sequential > /dev/null"},
      {"transform", "cat picture.jpg | " + tool + " transform - - --rotate 90 > piped.ppm",
       tool + " transform picture.jpg files.ppm --rotate 90 > /dev/null"},
      // The report names its file on its first line, which is left out.
      {"info", "cat progressive.jpg | " + tool + " info - | tail -n +2 > piped.ppm",
       tool + " info progressive.jpg | tail -n +2 > files.ppm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(In(c.piped));
    ASSERT_TRUE(In(c.byFiles));
    const std::string piped = Slurp(Path("piped.ppm")), byFiles = Slurp(Path("files.ppm"));
    ASSERT_FALSE(piped.empty());
    EXPECT_TRUE(piped == byFiles) << piped.size() << " bytes piped, " << byFiles.size() << " by files";
  }
  // The decode is that of IJG's own djpeg, built from the same codec source,
  // byte for byte.
  ASSERT_TRUE(In(std::string(QKZ_IJG_DJPEG_PATH) + " progressive.jpg > djpeg.ppm && cat progressive.jpg | " + tool +
                 " decode - -o - --mode rgb > piped.ppm"));
  EXPECT_EQ(Slurp(Path("piped.ppm")), Slurp(Path("djpeg.ppm")));
}

// An output that replaces a file keeps that file's permission bits, and one
// named by a symbolic link is written where the link points, the link left in
// place.
TEST_F(Conventions, ReplacedOutputsKeepTheirModeAndLinks) {
  if (!Shell("command -v cjpeg")) GTEST_SKIP() << "cjpeg missing";
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg"));
  ASSERT_TRUE(In("echo old > kept.ppm && chmod 0640 kept.ppm && echo old > target.ppm && ln -s target.ppm link.ppm"));
  ASSERT_EQ(RunTool({"decode", Path("picture.jpg"), "-o", Path("kept.ppm")}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(Path("kept.ppm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Slurp(Path("kept.ppm")).compare(0, 3, "P6\n"), 0);

  ASSERT_EQ(RunTool({"decode", Path("picture.jpg"), "-o", Path("link.ppm")}).status, 0);
  ASSERT_EQ(lstat(Path("link.ppm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left in place";
  EXPECT_EQ(Slurp(Path("target.ppm")), Slurp(Path("kept.ppm")));
}

// An output that is a named pipe (or a device) is written as it stands: a new
// file renamed over it would put a plain file in its place and leave its
// reader waiting. What the reader gets is the decode written to a file.
TEST_F(Conventions, PipeOutputIsWrittenNotReplaced) {
  if (!Shell("command -v cjpeg && command -v mkfifo")) GTEST_SKIP() << "cjpeg or mkfifo missing";
  const std::string tool = QKZ_TOOL_PATH;
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg && mkfifo pipe.ppm"));
  // The reader is stopped if the tool replaced the pipe, since it would wait
  // for a writer for ever.
  ASSERT_TRUE(In("(cat pipe.ppm > read.ppm & reader=$!; " + tool +
                 " decode picture.jpg -o pipe.ppm --quiet; status=$?; "
                 "if [ -p pipe.ppm ]; then wait $reader; else kill $reader; exit 9; fi; exit $status)"));
  ASSERT_EQ(RunTool({"decode", Path("picture.jpg"), "-o", Path("file.ppm")}).status, 0);
  const std::string read = Slurp(Path("read.ppm"));
  ASSERT_FALSE(read.empty());
  EXPECT_TRUE(read == Slurp(Path("file.ppm")));
}

// A named pipe as the input is opened once, by the decode itself: a check
// that opened and closed it first would take the writer's bytes or cut the
// writer off. strace counts the opens; the decode is that of the file.
TEST_F(Conventions, PipeInputIsOpenedOnce) {
  if (!Shell("command -v cjpeg && command -v mkfifo && command -v strace"))
    GTEST_SKIP() << "cjpeg, mkfifo or strace missing";
  const std::string tool = QKZ_TOOL_PATH;
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg && mkfifo pipe.jpg"));
  // The writer is stopped if the decode never opened the pipe. A sanitized
  // build's leak check cannot run under strace, and is not what is asked here.
  ASSERT_TRUE(In("(cat picture.jpg > pipe.jpg & writer=$!; ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                 "strace -f -e trace=open,openat -o opens.txt " + tool +
                 " decode pipe.jpg -o piped.ppm --quiet; status=$?; kill $writer 2>/dev/null; exit $status)"));
  ASSERT_EQ(RunTool({"decode", Path("picture.jpg"), "-o", Path("file.ppm")}).status, 0);
  EXPECT_TRUE(Slurp(Path("piped.ppm")) == Slurp(Path("file.ppm")));
  size_t opens = 0;
  for (const std::string &line : tooltest::Lines(Slurp(Path("opens.txt"))))
    opens += line.find("pipe.jpg\"") != std::string::npos && line.find("= -1") == std::string::npos;
  EXPECT_EQ(opens, 1u) << Slurp(Path("opens.txt"));
}

// A signal that ends the tool while it writes (a termination, a hang-up)
// removes the new file beside the target: the decode reads a named pipe that
// gives half of a JPEG file and then nothing, so it is under way when the
// signal comes. The tool then ends by that signal, and the folder holds no
// output of it.
TEST_F(Conventions, SignalRemovesTheNewFile) {
  if (!Shell("command -v cjpeg && command -v mkfifo")) GTEST_SKIP() << "cjpeg or mkfifo missing";
  const std::string tool = QKZ_TOOL_PATH;
  ASSERT_TRUE(In("cjpeg picture.ppm > picture.jpg"));
  for (const auto &[name, status] : {std::pair<const char *, int>{"TERM", 143}, {"HUP", 129}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(In("rm -f pipe.jpg && mkfifo pipe.jpg"));
    ASSERT_TRUE(In("((head -c $(($(stat -c %s picture.jpg) / 2)) picture.jpg; exec sleep 30) > pipe.jpg & writer=$!; " +
                   tool + " decode pipe.jpg -o out.ppm --quiet & decoder=$!; " +
                   "for i in $(seq 200); do ls out.ppm.* > /dev/null 2>&1 && break; sleep 0.05; done; " +
                   "kill -" + name + " $decoder; wait $decoder; echo $? > '" + Path("status.txt") + "'; kill $writer)"));
    EXPECT_EQ(std::stoi(Slurp(Path("status.txt"))), status) << "ended by the signal";
    EXPECT_FALSE(In("ls out.ppm*")) << "no output, whole or partial";
  }
}

}  // namespace
