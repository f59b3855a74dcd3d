// A fresh replacement host for each test, with the plug-in's objects pointed
// at it. Every test must hand back what it took: the host's live strings and
// objects return to their starting counts.
#ifndef QKZ_TESTS_TEXT_FRAME_FIXTURE_H
#define QKZ_TESTS_TEXT_FRAME_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

// The plug-in keeps every entry point it looked up for the whole process, so
// the string builders are handed out once as recorders: each call is noted
// (with its encoding) and passed on to the active host. The version rules of
// the text builders choose between these calls.
namespace frame_fixture {

inline std::vector<std::string> &StringCalls() {
  static std::vector<std::string> calls;
  return calls;
}
inline void Note(const char *name, const uint32_t *encoding) {
  char line[80];
  if (encoding)
    std::snprintf(line, sizeof line, "%s 0x%X", name, *encoding);
  else
    std::snprintf(line, sizeof line, "%s", name);
  StringCalls().push_back(line);
}
template <class Proc>
Proc Real(const char *name) {
  return reinterpret_cast<Proc>(qkzhost::Host::resolver()(name));
}
inline REALstring RecordedBuildString(const void *bytes, int32_t length) {
  Note("REALBuildString", nullptr);
  auto f = Real<REALBuildStringProc>("REALBuildString");
  return f ? f(bytes, length) : nullptr;
}
inline REALstring RecordedBuildStringWithEncoding(const void *bytes, int32_t length, uint32_t encoding) {
  Note("REALBuildStringWithEncoding", &encoding);
  auto f = Real<REALBuildStringWithEncodingProc>("REALBuildStringWithEncoding");
  return f ? f(bytes, length, encoding) : nullptr;
}
inline void RecordedSetStringEncoding(REALstring string, uint32_t encoding) {
  Note("REALSetStringEncoding", &encoding);
  if (auto f = Real<REALSetStringEncodingProc>("REALSetStringEncoding")) f(string, encoding);
}
inline REALstring RecordedConvertString(REALstring string, uint32_t encoding) {
  Note("REALConvertString", &encoding);
  auto f = Real<REALConvertStringProc>("REALConvertString");
  return f ? f(string, encoding) : nullptr;
}
// Entry points a test puts in place of the host's (null: the host lacks it),
// for answers that the replacement host never gives.
inline std::map<std::string, void *> &Overrides() {
  static std::map<std::string, void *> overrides;
  return overrides;
}
inline void *RecordingResolver(const char *name) {
  if (!name) return nullptr;
  auto overridden = Overrides().find(name);
  if (overridden != Overrides().end()) return overridden->second;
  if (!std::strcmp(name, "REALBuildString")) return reinterpret_cast<void *>(&RecordedBuildString);
  if (!std::strcmp(name, "REALBuildStringWithEncoding"))
    return reinterpret_cast<void *>(&RecordedBuildStringWithEncoding);
  if (!std::strcmp(name, "REALSetStringEncoding")) return reinterpret_cast<void *>(&RecordedSetStringEncoding);
  if (!std::strcmp(name, "REALConvertString")) return reinterpret_cast<void *>(&RecordedConvertString);
  return qkzhost::Host::resolver()(name);
}

}  // namespace frame_fixture

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResolver = &frame_fixture::RecordingResolver;
    frame_fixture::StringCalls().clear();
    RealbasicVersion = 2021.03;
    DebugLogEnabled = false;
    testsys::ClearDebugOutput();
    strings0_ = host.liveStrings();
    objects0_ = host.liveObjects();
  }
  void TearDown() override {
    EXPECT_EQ(host.liveStrings(), strings0_) << "strings leaked or released once too often";
    EXPECT_EQ(host.liveObjects(), objects0_) << "objects leaked or released once too often";
    EXPECT_EQ(host.misuses(), std::vector<std::string>{}) << "the plug-in misused the host";
    RestoreEntries();
    DebugLogEnabled = false;
    RealbasicVersion = 2021.03;
  }

  // The debug lines written since the last call.
  static std::vector<std::string> Lines() { return testsys::TakeDebugOutput(); }

  // The string-building calls made since the last call, as "name 0xENCODING".
  static std::vector<std::string> StringCalls() { return std::exchange(frame_fixture::StringCalls(), {}); }

  // Adopts a string that the plug-in's code answered (one reference).
  static qkzhost::StringRef Adopt(REALstring s) { return qkzhost::StringRef::adopt(s); }

  // Answers `function` for the entry point `name` until RestoreEntries or the
  // end of the test; the plug-in looks every entry point up again.
  static void OverrideEntry(const char *name, void *function) {
    frame_fixture::Overrides()[name] = function;
    ForgetHostEntryPoints();
  }
  static void RestoreEntries() {
    if (frame_fixture::Overrides().empty()) return;
    frame_fixture::Overrides().clear();
    ForgetHostEntryPoints();
  }

  qkzhost::Host host;

 private:
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
};

#endif
