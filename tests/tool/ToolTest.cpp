// qkzjpeg as a shell user meets it: exit statuses, the one-line error
// messages, --help and --version, the host options, and what `api` reports
// about the registration on hosts of different versions.
//
// The registration shapes are shown on the fixture plug-ins of this folder
// (FixturePlugin.cpp), which run the plug-in frame's registration on a
// FolderItem extension, one class and two global methods of their own. The
// tests of the real plug-in's own classes wait until it registers them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ToolRunner.h"

using tooltest::Json;
using tooltest::Lines;
using tooltest::RunOptions;
using tooltest::RunResult;
using tooltest::RunTool;

using testfiles::Contains;

namespace {

// compare clips the count to the length of s, so a string shorter than the prefix compares unequal
// and nothing is thrown.
bool StartsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Run removes an inherited QKZJPEG_PLUGIN before it applies these options, so the path given here
// decides which plug-in the tool is pointed at, whatever the developer's shell has set.
RunOptions WithPlugin(const std::string &path) {
  RunOptions options;
  options.env["QKZJPEG_PLUGIN"] = path;
  return options;
}
RunOptions Fixture() { return WithPlugin(QKZ_FIXTURE_PLUGIN_PATH); }
RunOptions FaultyFixture() { return WithPlugin(QKZ_FAULTY_FIXTURE_PLUGIN_PATH); }

// The registration as `api --json` reports it on a host of that version.
Json ApiJson(const std::string &version, const RunOptions &options = {}) {
  // The two expectations below do not stop the test. After a failed run, Parse still gets the
  // output and throws if it is empty or cut short, which ends the test after the status and the
  // error text have been recorded.
  RunResult r = RunTool({"api", "--json", "--host-version", version}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return Json::Parse(r.out);
}

// The result points into `list`, so the Json that holds the list must outlive it; callers that
// keep the pointer first store the report in a variable. A list that is null in the report has no
// items and gives nullptr.
const Json *FindNamed(const Json &list, const std::string &name) {
  for (const Json &item : list.items)
    if (item["name"].text == name) return &item;
  return nullptr;
}

// Overloads share a name, as the two OpenAsJPEGQKZ methods do, so this compares the whole
// declaration, parameters and result included.
const Json *FindDeclared(const Json &list, const std::string &declaration) {
  for (const Json &item : list.items)
    if (item["declaration"].text == declaration) return &item;
  return nullptr;
}

// Document order is kept, so comparing the result with an expected vector checks order and count
// as well as content.
std::vector<std::string> Declarations(const Json &list) {
  std::vector<std::string> out;
  for (const Json &item : list.items) out.push_back(item["declaration"].text);
  return out;
}

// The temporary report lives until the end of this expression, long enough to compare the pointer
// with null but not to return it. No options are given, so this asks about the plug-in the tool
// loads by default, and each call runs the tool once.
bool PluginHasClass(const std::string &name) { return FindNamed(ApiJson("2021.03")["classes"], name) != nullptr; }

std::string TempDir() {
  // mkdtemp overwrites the Xs in place, so the pattern has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/qkzjpeg-tool-test-XXXXXX";
  const char *dir = mkdtemp(pattern);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  return dir;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conventions.

TEST(ToolConventions, HelpListsSubcommandsAndExitsZero) {
  RunResult r = RunTool({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(StartsWith(r.out, "Usage: qkzjpeg"));
  EXPECT_TRUE(Contains(r.out, "\n  api ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "--host-version V")) << r.out;
  EXPECT_TRUE(Contains(r.out, "QKZDEBUG")) << r.out;

  // This output is the reference for the loop below: other ways to ask for the subcommand's help
  // must print exactly the same text.
  RunResult s = RunTool({"api", "--help"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.err, "");
  EXPECT_TRUE(StartsWith(s.out, "Usage: qkzjpeg api")) << s.out;
  EXPECT_TRUE(Contains(s.out, "--json")) << s.out;
  // --help wins over anything else on the line, also a bad option value, and
  // may come before the subcommand.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"api", "--host-kind", "tv", "--help"}, {"--help", "api"}, {"api", "-h"}}) {
    RunResult t = RunTool(args);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, s.out);
  }
}

TEST(ToolConventions, UsageErrorsExitTwoWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Each row pairs a command line with the whole error line it must produce. Without
  // --host-version the messages speak of a desktop host 2021.03, the default. "-1" shows that a
  // value starting with a dash is still taken as the option's value, and "2019.0x" that digits
  // followed by other text are refused. The last picture rows show the offered list following the
  // version: 2016.03 has gdiplus and 2010.0 does not.
  const std::vector<Case> cases = {
      {{}, "qkzjpeg: no subcommand given (see qkzjpeg --help)"},
      {{"--bogus"}, "qkzjpeg: unknown option '--bogus'"},
      {{"frob"}, "qkzjpeg: frob: unknown subcommand (see qkzjpeg --help)"},
      {{"api", "--bogus"}, "qkzjpeg: api: unknown option '--bogus'"},
      {{"api", "-x"}, "qkzjpeg: api: unknown option '-x'"},
      {{"api", "--host-version"}, "qkzjpeg: api: option '--host-version' needs a value (V)"},
      {{"api", "--host-version", "abc"}, "qkzjpeg: api: invalid --host-version 'abc' (expected a number such as 2021.03)"},
      {{"api", "--host-version=nan"}, "qkzjpeg: api: invalid --host-version 'nan' (expected a number such as 2021.03)"},
      {{"api", "--host-version", "-1"}, "qkzjpeg: api: invalid --host-version '-1' (expected a number such as 2021.03)"},
      {{"api", "--host-version", "2019.0x"},
       "qkzjpeg: api: invalid --host-version '2019.0x' (expected a number such as 2021.03)"},
      {{"api", "--host-kind", "tv"}, "qkzjpeg: api: invalid --host-kind 'tv' (expected desktop, console or web)"},
      {{"api", "--picture-backend", "cairo"},
       "qkzjpeg: api: invalid --picture-backend 'cairo' (expected d2d on a desktop host 2021.03)"},
      // Representations that no host of that kind and version has.
      {{"api", "--picture-backend", "gdiplus"},
       "qkzjpeg: api: --picture-backend gdiplus: a desktop host 2021.03 has no such pictures (it has d2d)"},
      {{"api", "--host-kind", "console", "--picture-backend", "win32"},
       "qkzjpeg: api: --picture-backend win32: a console host 2021.03 has no such pictures (it has libgd)"},
      {{"api", "--host-version", "2016.03", "--picture-backend", "d2d"},
       "qkzjpeg: api: --picture-backend d2d: a desktop host 2016.03 has no such pictures (it has win32, win32-24, "
       "win32-16 or gdiplus)"},
      {{"api", "--host-version", "2010.0", "--picture-backend", "gdiplus"},
       "qkzjpeg: api: --picture-backend gdiplus: a desktop host 2010.0 has no such pictures (it has win32, win32-24 "
       "or win32-16)"},
      {{"api", "--json=yes"}, "qkzjpeg: api: option '--json' takes no value"},
      {{"api", "extra"}, "qkzjpeg: api: unexpected argument 'extra'"},
      // Host options before the subcommand are checked like those after it.
      {{"--host-kind", "tv", "api"}, "qkzjpeg: api: invalid --host-kind 'tv' (expected desktop, console or web)"},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    // The fixture plug-in is loadable, so a failure to load, which exits with 1, cannot stand in
    // for the usage error expected here.
    RunResult r = RunTool(c.args, Fixture());
    EXPECT_EQ(r.status, 2) << shown;
    // Comparing the whole of standard error, with its one newline, also rules out a second line
    // such as a usage text.
    EXPECT_EQ(r.err, c.line + "\n") << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST(ToolConventions, VersionNamesToolCodecAndIjg) {
  RunResult r = RunTool({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], std::string("qkzjpeg ") + QKZ_TOOL_VERSION);
  // The second line depends on what the default plug-in registers, so the test asks `api` first.
  // Without the importer class, the line must still be there and give a reason in parentheses; the
  // line count above holds in both cases.
  if (PluginHasClass("JPEGImporterQKZ")) EXPECT_EQ(lines[1], "JPEG codec version 9.0");
  else EXPECT_TRUE(StartsWith(lines[1], "JPEG codec version unavailable (")) << lines[1];
  EXPECT_EQ(lines[2], "This software is based in part on the work of the Independent JPEG Group.");
}

// A plug-in that cannot be loaded fails the subcommand with status 1 and one
// line naming it; --version still answers, and says why the codec's version
// is missing.
TEST(ToolConventions, UnloadablePluginFailsWithExitOne) {
  const std::string dir = TempDir();
  const std::string notALibrary = dir + "/not-a-library.so";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool tries to load it.
  std::ofstream(notALibrary) << "plain text\n";
  struct Case {
    std::string path;
    std::string mentions;
  };
  // The rows fail at successive stages: no file at that path, a file that is not a shared library,
  // and a library that loads but lacks the entry point. `mentions` is the part of the message that
  // tells them apart.
  for (const Case &c : std::vector<Case>{{"/nonexistent/libQKZJPEG.so", "No such file"},
                                         {notALibrary, "cannot load"},
                                         {QKZ_PLATFORM_LIBRARY_PATH, "has no REALPluginMain"}}) {
    SCOPED_TRACE(c.path);
    RunResult r = RunTool({"api"}, WithPlugin(c.path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(StartsWith(r.err, "qkzjpeg: api: cannot load the plug-in")) << r.err;
    EXPECT_TRUE(Contains(r.err, c.path)) << r.err;
    EXPECT_TRUE(Contains(r.err, c.mentions)) << r.err;

    // The same path is used again, so the two runs differ just in what was asked for: `api` needs
    // the plug-in and fails, while the version report can do without it.
    RunResult v = RunTool({"--version"}, WithPlugin(c.path));
    EXPECT_EQ(v.status, 0);
    const auto lines = Lines(v.out);
    ASSERT_EQ(lines.size(), 3u) << v.out;
    EXPECT_TRUE(StartsWith(lines[1], "JPEG codec version unavailable (cannot load the plug-in")) << lines[1];
  }
  // rmdir removes empty directories only, so the file has to go first.
  std::remove(notALibrary.c_str());
  rmdir(dir.c_str());
}

// Output that cannot be written is a failure, not a success.
TEST(ToolConventions, UnwritableStandardOutputFailsWithExitOne) {
  struct Case {
    const char *args;
    const char *line;
  };
  // The arguments are one string because the shell splits them. The rows cover the text and JSON
  // reports, both help texts and the version; the subcommand's name appears in the message just
  // where a subcommand was given.
  for (const Case &c : {Case{"api", "qkzjpeg: api: cannot write to standard output\n"},
                        Case{"api --json", "qkzjpeg: api: cannot write to standard output\n"},
                        Case{"api --help", "qkzjpeg: api: cannot write to standard output\n"},
                        Case{"--help", "qkzjpeg: cannot write to standard output\n"},
                        Case{"--version", "qkzjpeg: cannot write to standard output\n"}}) {
    SCOPED_TRACE(c.args);
    // /dev/full can be opened but fails each write for lack of space, so the redirection succeeds
    // and the error reaches the tool itself. With exec the tool replaces the shell, and the status
    // and error text checked below are its own.
    const std::string command = std::string("exec '") + QKZ_TOOL_PATH + "' " + c.args + " > /dev/full";
    RunResult r = tooltest::Run("/bin/sh", {"-c", command}, Fixture());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
  }
}

TEST(ToolConventions, PluginFromEnvironmentIsTheOneLoaded) {
  // The fixture and the real plug-in are both loaded by path, and the fixture's class must appear
  // in the first report and be absent from the second. The path alone would not prove this, as the
  // tool could print one library and load another.
  Json fixture = ApiJson("2021.03", Fixture());
  EXPECT_EQ(fixture["plugin"].text, QKZ_FIXTURE_PLUGIN_PATH);
  EXPECT_NE(FindNamed(fixture["classes"], "ToolFixtureQKZ"), nullptr);
  Json real = ApiJson("2021.03", WithPlugin(QKZ_PLUGIN_PATH));
  EXPECT_EQ(real["plugin"].text, QKZ_PLUGIN_PATH);
  EXPECT_EQ(FindNamed(real["classes"], "ToolFixtureQKZ"), nullptr);
}

TEST(ToolConventions, HostOptionsReachTheHost) {
  // The representation follows the host's kind and version; --picture-backend
  // only picks among the pictures that host has.
  struct Case {
    std::vector<std::string> args;
    const char *kind;
    double version;
    const char *backend;
  };
  // The first row relies on the defaults. 2016.03 and 2016.04 lie on either side of the change
  // from win32 to d2d, and win32-24 is reported under the plain name win32. One row writes the
  // version with an equals sign, so both spellings of an option are covered.
  for (const Case &c : std::vector<Case>{{{}, "desktop", 2021.03, "d2d"},
                                         {{"--host-kind", "console"}, "console", 2021.03, "libgd"},
                                         {{"--host-kind", "web", "--picture-backend", "libgd"}, "web", 2021.03, "libgd"},
                                         {{"--host-version", "2016.03"}, "desktop", 2016.03, "win32"},
                                         {{"--host-version=2015.0", "--picture-backend", "win32-24"}, "desktop", 2015.0,
                                          "win32"},
                                         {{"--host-version", "2016.04", "--picture-backend", "d2d"}, "desktop",
                                          2016.04, "d2d"}}) {
    std::vector<std::string> args = {"api", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args, Fixture());
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = Json::Parse(r.out);
    EXPECT_EQ(j["host"]["kind"].text, c.kind);
    EXPECT_EQ(j["host"]["pictureBackend"].text, c.backend);
    // Doubles are compared exactly, which holds as long as the report prints enough digits: text
    // such as 2016.04 then parses to the same double as the literal in the table.
    EXPECT_EQ(j["host"]["version"].number, c.version);
  }
}

// ---------------------------------------------------------------------------
// api on the fixture plug-in.

// The interface level the plug-in announces, and the version of every
// definition it hands over, follow the host version.
TEST(ToolApi, InterfaceLevelPerHostVersion) {
  struct Case {
    const char *version;
    double level;
  };
  // Neighbouring rows pin the steps: level 10 holds for 2012.0 and 2012.5, then 2013.0 gives 11,
  // 2013.03 gives 12 and 2013.04 gives 13. 3000.0 stays at 13, although the registration changes
  // its shape there.
  for (const Case &c : std::vector<Case>{{"2021.03", 13},
                                         {"3000.0", 13},
                                         {"2013.04", 13},
                                         {"2013.03", 12},
                                         {"2013.0", 11},
                                         {"2012.5", 10},
                                         {"2012.0", 10},
                                         {"2011.04", 9}}) {
    SCOPED_TRACE(c.version);
    Json j = ApiJson(c.version, Fixture());
    // The expected number comes from the same text the tool was given, so the check also shows
    // that the option reached the host unchanged.
    EXPECT_EQ(j["host"]["version"].number, std::strtod(c.version, nullptr));
    EXPECT_EQ(j["pluginVersionLevel"].number, c.level);
    // Counts the definitions visited. Without it, empty lists would let the version check below
    // pass without comparing anything.
    size_t definitions = 0;
    for (const char *list : {"classes", "extensions", "modules"})
      for (const Json &def : j[list].items) {
        EXPECT_EQ(def["version"].number, c.level) << def["name"].text;
        ++definitions;
      }
    EXPECT_EQ(definitions, 2u);  // the class, and the extension or the module
  }
}

// From 2013.0 to below 3000.0 the FolderItem extension and the global methods
// exist only inside the module; elsewhere they are registered as they are and
// there is no module.
TEST(ToolApi, RegistrationShapeFollowsHostVersion) {
  struct Case {
    const char *version;
    bool module;
  };
  // The rows come close to both ends of the module's range: 2012.99 and 2013.0 at the start,
  // 2999.9 and 3000.0 at the end.
  for (const Case &c : std::vector<Case>{{"2011.04", false},
                                         {"2012.0", false},
                                         {"2012.99", false},
                                         {"2013.0", true},
                                         {"2019.0", true},
                                         {"2999.9", true},
                                         {"3000.0", false}}) {
    SCOPED_TRACE(c.version);
    Json j = ApiJson(c.version, Fixture());
    ASSERT_EQ(j["classes"].size(), 1u);
    EXPECT_EQ(j["classes"][0]["name"].text, "ToolFixtureQKZ");
    // The sizes move together: a module comes with no extension and no global methods, and without
    // it there are one extension and two global methods. A host that got both forms would fail
    // here.
    EXPECT_EQ(j["modules"].size(), c.module ? 1u : 0u);
    EXPECT_EQ(j["extensions"].size(), c.module ? 0u : 1u);
    EXPECT_EQ(j["globalMethods"].size(), c.module ? 0u : 2u);
  }
}

TEST(ToolApi, ModuleShapeCollectsExtensionAndGlobalMethods) {
  Json j = ApiJson("2019.0", Fixture());
  // The pointer leads into j, which therefore stays in scope for the whole test.
  const Json *module = FindNamed(j["modules"], "JPEGGlobalsQKZ");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ((*module)["flags"].number, 4);
  // Extension methods first, rewritten with their "extends" parameter (the
  // assignable one twice, getter and setter), then the global methods.
  const std::vector<std::string> expected = {
      "OpenAsJPEGQKZ(extends ref as FolderItem, allowdamaged as Boolean) as picture",
      "OpenAsJPEGQKZ(extends ref as FolderItem) as picture",
      "JPEGCommentQKZ(extends ref as FolderItem) as String",
      "JPEGCommentQKZ(extends ref as FolderItem, assigns value as String)",
      "ForgetJPEGQKZ(extends ref as FolderItem)",
      "FixtureGreetingQKZ() as String",
      "FixturePictureQKZ(data as String) as Picture",
  };
  const Json &methods = (*module)["methods"];
  // The fixture's four extension methods become five entries, because the assignable
  // JPEGCommentQKZ is split in two; with the two global methods that makes seven. Equality of the
  // vectors fixes their order too.
  EXPECT_EQ(Declarations(methods), expected);
  for (const Json &m : methods.items) {
    // 0x14 is 0x10 added to the 4 that the global methods carry when they are registered outside a
    // module.
    EXPECT_EQ(m["flags"].number, 0x14) << m["declaration"].text;  // console-safe, module member
    EXPECT_TRUE(m["hasFunction"].b) << m["declaration"].text;
    EXPECT_FALSE(m["assignable"].b) << m["declaration"].text;  // the setter is an entry of its own
  }
  ASSERT_EQ((*module)["properties"].size(), 1u);
  const Json &debugging = (*module)["properties"][0];
  EXPECT_EQ(debugging["name"].text, "Debugging");
  EXPECT_EQ(debugging["type"].text, "Boolean");
  EXPECT_EQ(debugging["flags"].number, 0x26);
}

TEST(ToolApi, ClassByClassShapeKeepsAuthoredDeclarations) {
  // One version lies below the module's range and one at its upper end, where the older shape
  // returns; both must give the same declarations.
  for (const char *version : {"2012.0", "3000.0"}) {
    SCOPED_TRACE(version);
    Json j = ApiJson(version, Fixture());
    const Json *extension = FindNamed(j["extensions"], "FolderItem");
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(Declarations((*extension)["methods"]),
              (std::vector<std::string>{"OpenAsJPEGQKZ(allowdamaged as Boolean) as picture",
                                        "OpenAsJPEGQKZ as picture", "JPEGCommentQKZ as String", "ForgetJPEGQKZ"}));
    // Outside the module one entry serves for reading and assigning, so it is marked assignable.
    // In the module the same method is two entries and neither has the mark.
    const Json *comment = FindDeclared((*extension)["methods"], "JPEGCommentQKZ as String");
    ASSERT_NE(comment, nullptr);
    EXPECT_TRUE((*comment)["assignable"].b);
    EXPECT_EQ(Declarations(j["globalMethods"]),
              (std::vector<std::string>{"FixtureGreetingQKZ() as String",
                                        "FixturePictureQKZ(data as String) as Picture"}));
    for (const Json &m : j["globalMethods"].items) EXPECT_EQ(m["flags"].number, 4) << m["declaration"].text;
  }
}

// Members that take or return a Picture are console-safe only from 2010.029
// on.
TEST(ToolApi, PictureMembersFollowHostVersion) {
  struct Case {
    const char *version;
    double flags;
  };
  // Versions are compared as numbers, so 2010.029 lies just below 2010.03. All three rows are
  // outside the module's range, which is why the extension and the global methods can be looked up
  // directly.
  for (const Case &c : std::vector<Case>{{"2010.0", 0}, {"2010.029", 4}, {"2012.0", 4}}) {
    SCOPED_TRACE(c.version);
    Json j = ApiJson(c.version, Fixture());
    // One Picture member is taken from each place that can hold one: the extension, the global
    // methods and the class. The rule has to reach all three lists.
    const Json *extensionMethod = FindDeclared(j["extensions"][0]["methods"], "OpenAsJPEGQKZ as picture");
    const Json *global = FindDeclared(j["globalMethods"], "FixturePictureQKZ(data as String) as Picture");
    const Json *method = FindDeclared(j["classes"][0]["methods"], "Snapshot as Picture");
    // Stops the test if any of the three is missing, since the checks below follow the pointers.
    ASSERT_TRUE(extensionMethod && global && method);
    EXPECT_EQ((*extensionMethod)["flags"].number, c.flags);
    EXPECT_EQ((*global)["flags"].number, c.flags);
    EXPECT_EQ((*method)["flags"].number, c.flags);
  }
}

TEST(ToolApi, ClassRecordAsRegistered) {
  // This host version gives the module shape, yet the class is still found in the list of classes:
  // the module takes in the extension and the global methods, not the classes.
  Json j = ApiJson("2021.03", Fixture());
  const Json *c = FindNamed(j["classes"], "ToolFixtureQKZ");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ((*c)["dataSize"].number, 16);  // authored 8, rounded up
  EXPECT_GT((*c)["dataOffset"].number, 0);  // stored by the host
  EXPECT_EQ((*c)["flags"].number, 4);
  EXPECT_TRUE((*c)["constructor"].b);
  EXPECT_TRUE((*c)["destructor"].b);

  const Json &properties = (*c)["properties"];
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0]["name"].text, "Count");
  EXPECT_EQ(properties[0]["type"].text, "Integer");
  EXPECT_TRUE(properties[0]["automatic"].b);
  EXPECT_FALSE(properties[0]["readOnly"].b);
  // The size is asserted before the entries are indexed, because operator[] throws past the end
  // and would end the test with a less useful message.
  ASSERT_EQ(properties[0]["enumEntries"].size(), 2u);
  // An entry is reported as one string of name and value, so both are checked together.
  EXPECT_EQ(properties[0]["enumEntries"][1].text, "Many = 9");
  EXPECT_EQ(properties[1]["name"].text, "Label");
  EXPECT_EQ(properties[1]["getter"].text, "function");
  EXPECT_TRUE(properties[1]["readOnly"].b);

  EXPECT_EQ(Declarations((*c)["events"]), std::vector<std::string>{"Changed(count as Integer)"});
  ASSERT_EQ((*c)["constants"].size(), 1u);
  EXPECT_EQ((*c)["constants"][0]["name"].text, "LimitDefault");
  // The value is reported as a string. Reading `text` from a JSON number would give the empty
  // default without an exception, so this comparison also fails if the kind changes.
  EXPECT_EQ((*c)["constants"][0]["value"].text, "16");
  EXPECT_EQ(Declarations((*c)["sharedMethods"]), std::vector<std::string>{"Describe as String"});
  ASSERT_EQ((*c)["enums"].size(), 1u);
  EXPECT_EQ((*c)["enums"][0]["name"].text, "Speed");
  EXPECT_EQ((*c)["enums"][0]["entries"].size(), 2u);

  ASSERT_EQ((*c)["sharedProperties"].size(), 1u);
  // The class carries its own Debugging property on a host where the module shape has one as well,
  // so neither replaces the other.
  const Json &debugging = (*c)["sharedProperties"][0];
  EXPECT_EQ(debugging["name"].text, "Debugging");
  EXPECT_FALSE(debugging["automatic"].b);
  EXPECT_FALSE(debugging["readOnly"].b);
  ASSERT_EQ(debugging["attributes"].size(), 1u);
  EXPECT_EQ(debugging["attributes"][0]["name"].text, "Hidden");
}

TEST(ToolApi, TextReportShowsEachShape) {
  struct Case {
    const char *version;
    std::vector<std::string> lines;  // each must be present
    std::vector<std::string> absent;
  };
  // Lines are given whole, with their two leading spaces, because they are looked up by equality
  // and not as parts of the output. The summary line also covers the wording of counts: "1 class
  // extension" but "0 class extensions". `absent` holds the heading that belongs to the other
  // shape.
  const std::vector<Case> cases = {
      {"2012.0",
       {"host 2012.0, desktop, new pictures win32; plug-in interface level 10",
        "registered: 1 class, 1 class extension, 2 global methods, 0 modules", "class ToolFixtureQKZ",
        "class extension FolderItem", "  method OpenAsJPEGQKZ as picture  (flags 0x4)",
        "  property Count as Integer  (flags 0x6, automatic, param 0, entries None = 0; Many = 9)",
        "  enum Speed as Integer  (flags 0x0, entries Fast = 1; Slow = 2)",
        "  method JPEGCommentQKZ as String  (flags 0x4, assignable)",
        "global method FixtureGreetingQKZ() as String  (flags 0x4)"},
       {"module JPEGGlobalsQKZ"}},
      {"2019.0",
       {"host 2019.0, desktop, new pictures d2d; plug-in interface level 13",
        "registered: 1 class, 0 class extensions, 0 global methods, 1 module", "class ToolFixtureQKZ",
        "module JPEGGlobalsQKZ", "  method OpenAsJPEGQKZ(extends ref as FolderItem) as picture  (flags 0x14)",
        "  method JPEGCommentQKZ(extends ref as FolderItem, assigns value as String)  (flags 0x14)",
        "  method FixtureGreetingQKZ() as String  (flags 0x14)"},
       {"class extension FolderItem"}},
      {"3000.0",
       {"host 3000.0, desktop, new pictures d2d; plug-in interface level 13",
        "registered: 1 class, 1 class extension, 2 global methods, 0 modules", "class extension FolderItem",
        "global method FixtureGreetingQKZ() as String  (flags 0x4)"},
       {"module JPEGGlobalsQKZ"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    RunResult r = RunTool({"api", "--host-version", c.version}, Fixture());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    // Each expected line may stand anywhere, so the order of the report is left open here. On
    // failure the full output is printed, since the missing line alone would not show what came
    // instead.
    for (const std::string &line : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n" << r.out;
    for (const std::string &line : c.absent)
      EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // Host options before the subcommand count as well.
    RunResult before = RunTool({"--host-version", c.version, "api"}, Fixture());
    EXPECT_EQ(before.out, r.out);
  }
}

// Records with faults are shown as they were handed over: a list that is
// announced but missing is reported, not read. The checks' lines reach
// standard error only with QKZDEBUG.
TEST(ToolApi, FaultyRecordsAreReportedAndCheckedLinesShownWithDebug) {
  // A copy of the quiet options with one variable added, so any difference between the two runs
  // comes from QKZDEBUG.
  RunOptions loud = FaultyFixture();
  loud.env["QKZDEBUG"] = "1";
  struct Case {
    const char *version;
    std::string checkLine;
  };
  // The same broken method is reported in two wordings. On 2012.0 it is checked as a global
  // method; on 2019.0 it belongs to the module, so its name is qualified and the line says "nil
  // function".
  for (const Case &c : std::vector<Case>{{"2012.0", "Error: The method BrokenQKZ() as Integer has no function."},
                                         {"2019.0",
                                          "Error: The method JPEGGlobalsQKZ.BrokenQKZ() as Integer has nil function."}}) {
    SCOPED_TRACE(c.version);
    RunResult quiet = RunTool({"api", "--host-version", c.version}, FaultyFixture());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // The newlines at both ends make this a match for a whole line, so a longer line that contains
    // the class name does not count.
    EXPECT_TRUE(Contains(quiet.out, "\nclass ToolFaultyQKZ\n")) << quiet.out;
    EXPECT_TRUE(Contains(quiet.out, "  (2 events announced, list missing)\n")) << quiet.out;
    EXPECT_TRUE(Contains(quiet.out, "  enum Broken  (flags 0x0, entries missing)\n")) << quiet.out;
    EXPECT_TRUE(Contains(quiet.out, "method BrokenQKZ() as Integer  (flags ")) << quiet.out;
    EXPECT_TRUE(Contains(quiet.out, ", no function)")) << quiet.out;

    RunResult shown = RunTool({"api", "--host-version", c.version}, loud);
    ASSERT_EQ(shown.status, 0);
    // The check lines go to standard error alone: with QKZDEBUG set, the report on standard output
    // stays the same byte for byte.
    EXPECT_EQ(shown.out, quiet.out);
    const auto lines = Lines(shown.err);
    for (const std::string &line :
         {std::string("Error: The class ToolFaultyQKZ has the wrong eventCount value: 2"), c.checkLine})
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n" << shown.err;

    Json j = ApiJson(c.version, FaultyFixture());
    const Json *faulty = FindNamed(j["classes"], "ToolFaultyQKZ");
    ASSERT_NE(faulty, nullptr);
    // A missing list appears as null and not as an empty array, so a reader can tell "announced
    // but missing" from "none".
    EXPECT_EQ((*faulty)["events"].kind, Json::Null);
    EXPECT_EQ((*faulty)["enums"][0]["entries"].kind, Json::Null);
  }
}

// The tool shows the debugger output for exactly the values that switch the
// plug-in's log on.
TEST(ToolApi, QkzDebugValuesFollowThePluginRule) {
  struct Case {
    const char *value;
    bool shown;
  };
  // Capitals are accepted, as "TRUE" and "Yes" show, while "on" and "2" do not count. The empty
  // string sets the variable to nothing, which differs from removing it, and must keep the log off
  // as well.
  for (const Case &c : std::vector<Case>{{"1", true}, {"TRUE", true}, {"Yes", true}, {"on", false}, {"2", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.value);
    RunOptions options = FaultyFixture();
    options.env["QKZDEBUG"] = c.value;
    RunResult r = RunTool({"api", "--host-version", "2012.0"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The result is compared with c.shown in both directions: a missing line fails the first three
    // rows and an unwanted one fails the rest.
    EXPECT_EQ(Contains(r.err, "Error: The class ToolFaultyQKZ has the wrong eventCount value: 2\n"), c.shown) << r.err;
  }
}

// An independent reader agrees that the report is JSON, in both shapes and
// with faulty records.
TEST(ToolApi, JsonAcceptedByPython) {
  // Tries the import as well as the interpreter, since the check below needs both; without them
  // the test is skipped and does not fail.
  if (system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string dir = TempDir();
  const std::string file = dir + "/api.json";
  // Two plug-ins and two versions give four reports: sound and faulty records, each with and
  // without a module. All use the same file, which the stream truncates each time it is opened.
  for (const RunOptions &options : {Fixture(), FaultyFixture()})
    for (const char *version : {"2012.0", "2019.0"}) {
      SCOPED_TRACE(version);
      RunResult r = RunTool({"api", "--json", "--host-version", version}, options);
      ASSERT_EQ(r.status, 0);
      std::ofstream(file) << r.out;
      // The reader's output is thrown away; its exit status tells whether the text was accepted,
      // and its error text is shown if it was not.
      RunResult check = tooltest::Run("/bin/sh", {"-c", "python3 -m json.tool < '" + file + "' > /dev/null"});
      EXPECT_EQ(check.status, 0) << check.err;
    }
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

// ---------------------------------------------------------------------------
// The real plug-in's own registration, once its classes exist.

TEST(ToolApiPlugin, ModuleShapeCarriesExtensionsAndGlobals) {
  // The whole shape once the writers' SaveAsJPEGQKZ and PictureToJPEGStringQKZ
  // have joined the readers.
  const Json shape = ApiJson("2012.0");
  const Json *folderItem = FindNamed(shape["extensions"], "FolderItem");
  bool complete = false;
  // The test of folderItem in the loop's condition ends the loop at once when the extension is
  // missing, before the pointer is followed.
  for (size_t i = 0; folderItem && i < (*folderItem)["methods"].size(); ++i)
    complete = complete || StartsWith((*folderItem)["methods"][i]["declaration"].text, "SaveAsJPEGQKZ");
  if (!complete) GTEST_SKIP() << "the plug-in registers no SaveAsJPEGQKZ yet";
  Json modern = ApiJson("2019.0");
  const Json *module = FindNamed(modern["modules"], "JPEGGlobalsQKZ");
  ASSERT_NE(module, nullptr);
  const Json &methods = (*module)["methods"];
  // Four extension methods and three global methods make seven. None is doubled as the fixture's
  // assignable method is, and the same four and three are counted apart on 2012.0 below.
  ASSERT_EQ(methods.size(), 7u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(Contains(methods[i]["declaration"].text, "(extends ref as FolderItem")) << methods[i]["declaration"].text;
  // The writer stands before the two JPEGStringToPictureQKZ overloads, and all three follow the
  // extension methods, so these indexes depend on the order of registration.
  EXPECT_TRUE(StartsWith(methods[4]["declaration"].text, "PictureToJPEGStringQKZ"));
  EXPECT_TRUE(StartsWith(methods[5]["declaration"].text, "JPEGStringToPictureQKZ"));
  EXPECT_TRUE(StartsWith(methods[6]["declaration"].text, "JPEGStringToPictureQKZ"));
  ASSERT_EQ((*module)["properties"].size(), 1u);
  EXPECT_EQ((*module)["properties"][0]["name"].text, "Debugging");

  Json old = ApiJson("2012.0");
  const Json *extension = FindNamed(old["extensions"], "FolderItem");
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ((*extension)["methods"].size(), 4u);
  // The "extends" parameter belongs to the module form alone; here the declarations must be as
  // authored.
  for (const Json &m : (*extension)["methods"].items) EXPECT_FALSE(Contains(m["declaration"].text, "extends"));
  EXPECT_EQ(old["globalMethods"].size(), 3u);
}

TEST(ToolApiPlugin, MovieClassAsRegistered) {
  // The question goes to the default plug-in, the same one the report below describes, so skipping
  // and checking cannot refer to different libraries.
  if (!PluginHasClass("JPEGMovieQKZ")) GTEST_SKIP() << "the plug-in registers no JPEGMovieQKZ yet";
  Json j = ApiJson("2021.03");
  const Json *movie = FindNamed(j["classes"], "JPEGMovieQKZ");
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ((*movie)["dataSize"].number, 16);  // authored 8, rounded up
  EXPECT_EQ((*movie)["flags"].number, 4);
  // The size check guards the index below and also shows that Debugging is the only shared
  // property.
  ASSERT_EQ((*movie)["sharedProperties"].size(), 1u);
  EXPECT_EQ((*movie)["sharedProperties"][0]["name"].text, "Debugging");
  EXPECT_EQ((*movie)["sharedProperties"][0]["flags"].number, 0x26);
}

TEST(ToolApiPlugin, QkzDebugShowsThePluginLog) {
  if (!PluginHasClass("JPEGImporterQKZ")) GTEST_SKIP() << "the plug-in registers no JPEGImporterQKZ yet";
  // The baseline stays quiet even if the developer's shell sets QKZDEBUG, because Run removes it
  // unless the options name it.
  RunResult quiet = RunTool({"--version"});
  EXPECT_EQ(quiet.err, "");
  RunOptions options;
  options.env["QKZDEBUG"] = "1";
  RunResult loud = RunTool({"--version"}, options);
  EXPECT_EQ(loud.status, 0);
  EXPECT_TRUE(Contains(loud.err, "QKZ Debug: GetJPEGVersion")) << loud.err;
  // The log must not leak into standard output, so a script that reads the version gets the same
  // three lines with the log on or off.
  EXPECT_EQ(loud.out, quiet.out);
}
