// qkzjpeg as a shell user meets it: exit statuses, the one-line error
// messages, --help and --version, and what `api` reports about the
// registration on hosts of different versions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ToolRunner.h"

using tooltest::Json;
using tooltest::Lines;
using tooltest::RunOptions;
using tooltest::RunResult;
using tooltest::RunTool;

namespace {

bool StartsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool Contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// The registration as `api --json` reports it on a host of that version.
Json ApiJson(const std::string &version, const RunOptions &options = {}) {
  RunResult r = RunTool({"api", "--json", "--host-version", version}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return Json::Parse(r.out);
}

const Json *FindNamed(const Json &list, const std::string &name) {
  for (const Json &item : list.items)
    if (item["name"].text == name) return &item;
  return nullptr;
}

bool PluginHasClass(const std::string &name) { return FindNamed(ApiJson("2021.03")["classes"], name) != nullptr; }

std::string TempDir() {
  char pattern[] = "/tmp/qkzjpeg-tool-test-XXXXXX";
  const char *dir = mkdtemp(pattern);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  return dir;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(ToolConventions, HelpListsSubcommandsAndExitsZero) {
  RunResult r = RunTool({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(StartsWith(r.out, "Usage: qkzjpeg"));
  EXPECT_TRUE(Contains(r.out, "\n  api ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\n  demo ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "--host-version V")) << r.out;

  for (const char *sub : {"api", "demo"}) {
    RunResult s = RunTool({sub, "--help"});
    EXPECT_EQ(s.status, 0) << sub;
    EXPECT_TRUE(StartsWith(s.out, std::string("Usage: qkzjpeg ") + sub)) << s.out;
    // --help wins over anything else on the line, also a bad option value.
    RunResult t = RunTool({sub, "--host-kind", "tv", "--help"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, s.out);
  }
  // Only reporting subcommands offer --json.
  EXPECT_TRUE(Contains(RunTool({"api", "--help"}).out, "--json"));
  EXPECT_FALSE(Contains(RunTool({"demo", "--help"}).out, "--json"));
}

TEST(ToolConventions, UsageErrorsExitTwoWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{}, "qkzjpeg: no subcommand given (see qkzjpeg --help)"},
      {{"--bogus"}, "qkzjpeg: unknown option '--bogus'"},
      {{"frob"}, "qkzjpeg: frob: unknown subcommand (see qkzjpeg --help)"},
      {{"api", "--bogus"}, "qkzjpeg: api: unknown option '--bogus'"},
      {{"api", "-x"}, "qkzjpeg: api: unknown option '-x'"},
      {{"api", "--host-version"}, "qkzjpeg: api: option '--host-version' needs a value (V)"},
      {{"api", "--host-version", "abc"}, "qkzjpeg: api: invalid --host-version 'abc' (expected a number such as 2021.03)"},
      {{"api", "--host-version=nan"}, "qkzjpeg: api: invalid --host-version 'nan' (expected a number such as 2021.03)"},
      {{"api", "--host-version", "2019.0x"},
       "qkzjpeg: api: invalid --host-version '2019.0x' (expected a number such as 2021.03)"},
      {{"api", "--host-kind", "tv"}, "qkzjpeg: api: invalid --host-kind 'tv' (expected desktop, console or web)"},
      {{"api", "--picture-backend", "cairo"},
       "qkzjpeg: api: invalid --picture-backend 'cairo' (expected d2d, gdiplus, win32 or libgd)"},
      {{"api", "--json=yes"}, "qkzjpeg: api: option '--json' takes no value"},
      {{"api", "extra"}, "qkzjpeg: api: unexpected argument 'extra'"},
      {{"demo", "--json"}, "qkzjpeg: demo: unknown option '--json'"},
      {{"demo", "a", "b"}, "qkzjpeg: demo: unexpected argument 'b'"},
      // Host options before the subcommand are checked like those after it.
      {{"--host-kind", "tv", "api"}, "qkzjpeg: api: invalid --host-kind 'tv' (expected desktop, console or web)"},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.err, c.line + "\n") << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST(ToolConventions, VersionNamesToolCodecAndIjg) {
  RunResult r = RunTool({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], std::string("qkzjpeg ") + QKZ_TOOL_VERSION);
  if (PluginHasClass("JPEGImporterQKZ")) EXPECT_EQ(lines[1], "JPEG codec version 9.0");
  else EXPECT_TRUE(StartsWith(lines[1], "JPEG codec version unavailable (")) << lines[1];
  EXPECT_EQ(lines[2], "This software is based in part on the work of the Independent JPEG Group.");
}

TEST(ToolConventions, MissingPluginFailsWithExitOneButVersionStillAnswers) {
  RunOptions options;
  options.env["QKZJPEG_PLUGIN"] = "/nonexistent/libQKZJPEG.so";
  RunResult r = RunTool({"api"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(StartsWith(r.err, "qkzjpeg: api: cannot load the plug-in /nonexistent/libQKZJPEG.so")) << r.err;

  RunResult v = RunTool({"--version"}, options);
  EXPECT_EQ(v.status, 0);
  const auto lines = Lines(v.out);
  ASSERT_EQ(lines.size(), 3u) << v.out;
  EXPECT_TRUE(StartsWith(lines[1], "JPEG codec version unavailable (cannot load the plug-in")) << lines[1];
}

TEST(ToolConventions, PluginFromEnvironmentIsTheOneLoaded) {
  RunOptions options;
  options.env["QKZJPEG_PLUGIN"] = QKZ_PLUGIN_PATH;
  Json j = ApiJson("2021.03", options);
  EXPECT_EQ(j["plugin"].text, QKZ_PLUGIN_PATH);
}

// The interface level the plug-in announces, and the version of every
// definition it hands over, follow the host version.
TEST(ToolApi, InterfaceLevelPerHostVersion) {
  struct Case {
    const char *version;
    double level;
  };
  for (const Case &c : std::vector<Case>{{"2021.03", 13},
                                         {"3000.0", 13},
                                         {"2013.04", 13},
                                         {"2013.03", 12},
                                         {"2013.0", 11},
                                         {"2012.5", 10},
                                         {"2012.0", 10},
                                         {"2011.04", 9}}) {
    SCOPED_TRACE(c.version);
    Json j = ApiJson(c.version);
    EXPECT_EQ(j["host"]["version"].number, std::strtod(c.version, nullptr));
    EXPECT_EQ(j["pluginVersionLevel"].number, c.level);
    for (const char *list : {"classes", "extensions", "modules"})
      for (const Json &def : j[list].items) EXPECT_EQ(def["version"].number, c.level) << def["name"].text;
  }
}

TEST(ToolApi, HostOptionsReachTheHost) {
  struct Case {
    std::vector<std::string> args;
    const char *kind;
    const char *backend;
  };
  for (const Case &c : std::vector<Case>{{{}, "desktop", "d2d"},
                                         {{"--host-kind", "console"}, "console", "libgd"},
                                         {{"--host-kind", "web"}, "web", "libgd"},
                                         {{"--host-kind=console", "--picture-backend", "win32"}, "console", "win32"},
                                         {{"--picture-backend", "gdiplus"}, "desktop", "gdiplus"}}) {
    std::vector<std::string> args = {"api", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = Json::Parse(r.out);
    EXPECT_EQ(j["host"]["kind"].text, c.kind);
    EXPECT_EQ(j["host"]["pictureBackend"].text, c.backend);
    EXPECT_EQ(j["host"]["version"].number, 2021.03);
  }
}

// The two registration shapes: from 2013.0 to below 3000.0 the FolderItem
// extension and the global methods exist only inside the module; elsewhere
// there is no such module.
TEST(ToolApi, RegistrationShapeFollowsHostVersion) {
  for (const char *version : {"2013.0", "2019.0", "2021.03", "2999.9"}) {
    SCOPED_TRACE(version);
    Json j = ApiJson(version);
    EXPECT_EQ(j["extensions"].size(), 0u);
    EXPECT_EQ(j["globalMethods"].size(), 0u);
  }
  for (const char *version : {"2012.0", "2012.99", "3000.0"}) {
    SCOPED_TRACE(version);
    Json j = ApiJson(version);
    EXPECT_EQ(FindNamed(j["modules"], "JPEGGlobalsQKZ"), nullptr);
  }
}

TEST(ToolApi, ModuleShapeCarriesExtensionsAndGlobals) {
  if (!PluginHasClass("JPEGImporterQKZ")) GTEST_SKIP() << "the plug-in registers no classes yet";
  Json modern = ApiJson("2019.0");
  const Json *module = FindNamed(modern["modules"], "JPEGGlobalsQKZ");
  ASSERT_NE(module, nullptr);
  const Json &methods = (*module)["methods"];
  ASSERT_EQ(methods.size(), 7u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(Contains(methods[i]["declaration"].text, "(extends ref as FolderItem")) << methods[i]["declaration"].text;
  EXPECT_TRUE(StartsWith(methods[4]["declaration"].text, "PictureToJPEGStringQKZ"));
  EXPECT_TRUE(StartsWith(methods[5]["declaration"].text, "JPEGStringToPictureQKZ"));
  EXPECT_TRUE(StartsWith(methods[6]["declaration"].text, "JPEGStringToPictureQKZ"));
  ASSERT_EQ((*module)["properties"].size(), 1u);
  EXPECT_EQ((*module)["properties"][0]["name"].text, "Debugging");

  Json old = ApiJson("2012.0");
  const Json *extension = FindNamed(old["extensions"], "FolderItem");
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ((*extension)["methods"].size(), 4u);
  for (const Json &m : (*extension)["methods"].items) EXPECT_FALSE(Contains(m["declaration"].text, "extends"));
  EXPECT_EQ(old["globalMethods"].size(), 3u);
}

TEST(ToolApi, ClassRecordsAsRegistered) {
  if (!PluginHasClass("JPEGMovieQKZ")) GTEST_SKIP() << "the plug-in registers no classes yet";
  Json j = ApiJson("2021.03");
  const Json *movie = FindNamed(j["classes"], "JPEGMovieQKZ");
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ((*movie)["dataSize"].number, 16);  // authored 8, rounded up
  EXPECT_GT((*movie)["dataOffset"].number, 0);
  EXPECT_EQ((*movie)["flags"].number, 4);
  ASSERT_EQ((*movie)["sharedProperties"].size(), 1u);
  const Json &debugging = (*movie)["sharedProperties"][0];
  EXPECT_EQ(debugging["name"].text, "Debugging");
  EXPECT_EQ(debugging["type"].text, "Boolean");
  EXPECT_FALSE(debugging["automatic"].b);
  EXPECT_FALSE(debugging["readOnly"].b);
  ASSERT_EQ(debugging["attributes"].size(), 1u);
  EXPECT_EQ(debugging["attributes"][0]["name"].text, "Hidden");
}

TEST(ToolApi, TextReportNamesLevelAndShape) {
  RunResult r = RunTool({"api", "--host-version", "2012.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "host 2012, desktop, new pictures d2d; plug-in interface level 10\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nregistered: ")) << r.out;
  EXPECT_FALSE(Contains(r.out, "\nmodule ")) << r.out;
  // Host options before the subcommand count as well.
  RunResult before = RunTool({"--host-version", "2012.0", "api"});
  EXPECT_EQ(before.out, r.out);
}

// An independent reader agrees that the report is JSON.
TEST(ToolApi, JsonAcceptedByPython) {
  if (system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  RunResult r = RunTool({"api", "--json", "--host-version", "2019.0"});
  ASSERT_EQ(r.status, 0);
  const std::string dir = TempDir();
  const std::string file = dir + "/api.json";
  std::ofstream(file) << r.out;
  RunResult check = tooltest::Run("/bin/sh", {"-c", "python3 -m json.tool < " + file + " > /dev/null"});
  EXPECT_EQ(check.status, 0) << check.err;
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

TEST(ToolDebug, QkzDebugShowsThePluginLog) {
  if (!PluginHasClass("JPEGImporterQKZ")) GTEST_SKIP() << "the plug-in registers no classes yet";
  RunResult quiet = RunTool({"--version"});
  EXPECT_EQ(quiet.err, "");
  RunOptions options;
  options.env["QKZDEBUG"] = "1";
  RunResult loud = RunTool({"--version"}, options);
  EXPECT_EQ(loud.status, 0);
  EXPECT_TRUE(Contains(loud.err, "QKZ Debug: GetJPEGVersion")) << loud.err;
  EXPECT_EQ(loud.out, quiet.out);
}

// ---------------------------------------------------------------------------

TEST(ToolDemo, RunsEveryStepAndWritesNothingWhenThereIsNothingToWrite) {
  const std::string cwd = TempDir();
  RunOptions options;
  options.cwd = cwd;
  RunResult r = RunTool({"demo"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  for (const auto &line : lines) EXPECT_FALSE(StartsWith(line, "FAIL")) << line;
  EXPECT_TRUE(Contains(r.out, "\nok   live objects 0, live strings 0")) << r.out;
  EXPECT_FALSE(Exists(cwd + "/qkzjpeg-demo"));

  RunResult named = RunTool({"demo", cwd + "/elsewhere"}, options);
  EXPECT_EQ(named.status, 0);
  EXPECT_FALSE(Exists(cwd + "/elsewhere"));
  rmdir(cwd.c_str());
}

TEST(ToolDemo, FailedCheckExitsOne) {
  // A library without the test plug-in's class: the demonstration's first
  // check fails and the tool says so.
  RunOptions options;
  options.env["QKZJPEG_TESTPLUGIN"] = QKZ_PLUGIN_PATH;
  RunResult r = RunTool({"demo"}, options);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "FAIL")) << r.out;
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(StartsWith(r.err, "qkzjpeg: demo: ")) << r.err;
}
