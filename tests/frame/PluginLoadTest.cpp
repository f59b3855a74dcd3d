// The built plug-in library loaded into the replacement host the way an
// application loads it: what it exports, what it tells the host while it
// starts, and what it writes on the debugger output.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "TestSystem.h"
#include "qkzhost/Host.h"

namespace {

using Lines_t = std::vector<std::string>;

class PluginLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsys::UnsetEnvironment("QKZDEBUG");
    testsys::ClearDebugOutput();
  }
  void TearDown() override {
    testsys::UnsetEnvironment("QKZDEBUG");
    testsys::ClearDebugOutput();
  }

  static qkzhost::HostConfig Config(double version, bool inRuntime = true) {
    qkzhost::HostConfig config;
    config.version = version;
    config.inRuntime = inRuntime;
    return config;
  }
  static void Load(qkzhost::Host &host) { ASSERT_TRUE(host.loadPlugin(QKZ_PLUGIN_PATH)) << host.lastLoadError(); }
};

TEST_F(PluginLoadTest, ExportsREALPluginMainAlone) {
  std::string listed;
  ASSERT_EQ(testsys::RunShell(testsys::ExportedNamesCommand(QKZ_PLUGIN_PATH), &listed), 0)
      << "the export table of " QKZ_PLUGIN_PATH " could not be listed";
  std::set<std::string> symbols;
  size_t start = 0;
  while (start < listed.size()) {
    size_t end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    std::string name = listed.substr(start, end - start);
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) symbols.insert(name);
    start = end + 1;
  }
  EXPECT_EQ(symbols, std::set<std::string>{"REALPluginMain"});
}

#ifndef _WIN32
// The plug-in names no library for its Windows calls: it takes them from the
// program that loads it. Anything else it needs from outside must come from
// the system's libraries (versioned names) or the compiler's and sanitizers'
// runtimes, or loading it would fail in a program without it.
TEST_F(PluginLoadTest, ImportsOnlyTheSystemsAndThePlatformCallsOfTheLoadingProgram) {
  std::string listed;
  ASSERT_EQ(testsys::RunShell("nm -D --undefined-only '" QKZ_PLUGIN_PATH "'", &listed), 0);
  std::set<std::string> provided;
  {
    std::string list;
    ASSERT_EQ(testsys::RunShell("cat '" QKZ_SOURCE_DIR "/platform/plugin-imports.list'", &list), 0);
    size_t p = 0;
    while ((p = list.find(';', p)) != std::string::npos) {
      size_t b = list.find_last_of(" \n{", p - 1);
      std::string name = list.substr(b + 1, p - b - 1);
      if (!name.empty() && name != "}") provided.insert(name);
      ++p;
    }
  }
  ASSERT_TRUE(provided.count("GlobalAlloc")) << "the list of platform calls could not be read";
  std::set<std::string> importedFromPlatform;
  size_t start = 0;
  while (start < listed.size()) {
    size_t end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    const std::string line = listed.substr(start, end - start);
    start = end + 1;
    const size_t space = line.find_last_of(' ');
    if (space == std::string::npos || space < 1) continue;
    const char kind = line[space - 1];
    const std::string name = line.substr(space + 1);
    if (kind == 'w' || name.find('@') != std::string::npos || name.rfind("__", 0) == 0) continue;
#ifndef __SANITIZE_ADDRESS__
    // (The sanitizers' runtime takes the place of the C library's and the
    // C++ runtime's calls in their builds: those names come unversioned.)
    EXPECT_TRUE(provided.count(name)) << name << " is neither a system nor a platform call";
#endif
    if (provided.count(name)) importedFromPlatform.insert(name);
  }
  EXPECT_EQ(importedFromPlatform.count("GlobalAlloc"), 1u);
  std::string needed;
  ASSERT_EQ(testsys::RunShell("objdump -p '" QKZ_PLUGIN_PATH "' | grep NEEDED", &needed), 0);
  EXPECT_EQ(needed.find("qkzplatform"), std::string::npos) << needed;
}
#endif

TEST_F(PluginLoadTest, RegisterPluginVersionGetsTheLevelOfTheHostVersion) {
  struct Case {
    double version;
    uint32_t level;
  };
  const Case cases[] = {{2009.0, 9},   {2011.04, 9},  {2012.0, 10}, {2013.0, 11},
                        {2013.03, 12}, {2013.04, 13}, {2020.02, 13}, {3000.0, 13}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    qkzhost::Host host(Config(c.version));
    Load(host);
    const qkzhost::Registration &r = host.registration();
    EXPECT_EQ(r.pluginVersionLevel, c.level);
    for (const REALclassDefinition *d : r.classes) EXPECT_EQ(d->version, c.level) << d->name;
    for (const REALclassDefinition *d : r.extensions) EXPECT_EQ(d->version, c.level) << d->name;
    for (const REALmoduleDefinition *m : r.modules) EXPECT_EQ(m->version, c.level) << m->name;
    // The library's own definitions pass every check: nothing is written
    // while logging is off.
    EXPECT_EQ(testsys::TakeDebugOutput(), Lines_t{});
    EXPECT_EQ(host.misuses(), std::vector<std::string>{});
  }
}

TEST_F(PluginLoadTest, HostWithoutVersionIsSpokenToAtLevel9) {
  qkzhost::HostConfig config = Config(2021.03);
  config.missingEntryPoints = {"REALGetRBVersion"};
  qkzhost::Host host(config);
  Load(host);
  EXPECT_EQ(host.registration().pluginVersionLevel, 9u);
}

// The loading line needs REALinRuntime, which the library reaches through the
// lookup function it kept from REALPluginMain.
TEST_F(PluginLoadTest, LoadingLineOnlyWithQKZDEBUGAndOutsideTheRuntime) {
  struct Case {
    const char *qkzdebug;  // null: not set
    bool inRuntime;
    bool loadingLine;
  };
  const Case cases[] = {{"1", false, true}, {"YES", false, true}, {"1", true, false}, {nullptr, false, false},
                        {"on", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.qkzdebug ? c.qkzdebug : "(unset)") + (c.inRuntime ? " in runtime" : " in IDE"));
    if (c.qkzdebug)
      testsys::SetEnvironment("QKZDEBUG", c.qkzdebug);
    else
      testsys::UnsetEnvironment("QKZDEBUG");
    qkzhost::Host host(Config(2013.03, c.inRuntime));
    Load(host);
    Lines_t lines = testsys::TakeDebugOutput();
    if (c.loadingLine) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "Loading JPEG in Xojo 2013.03 and plugin SDK version 12...");
    } else {
      for (const std::string &line : lines) {
        EXPECT_EQ(line.rfind("Loading ", 0), std::string::npos) << line;
      }
    }
    if (!c.qkzdebug || !strcmp(c.qkzdebug, "on")) {
      EXPECT_EQ(lines, Lines_t{});
    }
  }
}

TEST_F(PluginLoadTest, NothingIsRegisteredWithoutALookupFunction) {
  qkzhost::Host host(Config(2021.03));
  // A copy of the library of this test's own, apart from the host's.
  void *library = testsys::OpenLibrary(QKZ_PLUGIN_PATH);
  ASSERT_NE(library, nullptr);
  auto pluginMain = reinterpret_cast<REALPluginMainProc>(testsys::LibraryExport(library, "REALPluginMain"));
  ASSERT_NE(pluginMain, nullptr);
  testsys::SetEnvironment("QKZDEBUG", "1");
  pluginMain(nullptr);
  const qkzhost::Registration &r = host.registration();
  EXPECT_EQ(r.pluginVersionLevel, 0u);
  EXPECT_TRUE(r.classes.empty());
  EXPECT_TRUE(r.extensions.empty());
  EXPECT_TRUE(r.methods.empty());
  EXPECT_TRUE(r.modules.empty());
  // Not even the loading line: without a host there is no registration to
  // announce.
  EXPECT_EQ(testsys::TakeDebugOutput(), Lines_t{});
  testsys::CloseLibrary(library);
}

}  // namespace
