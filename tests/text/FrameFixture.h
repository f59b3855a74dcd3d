// A fresh replacement host for each test, with the plug-in's objects pointed
// at it. Every test must hand back what it took: the host's live strings and
// objects return to their starting counts.
#ifndef QKZ_TESTS_TEXT_FRAME_FIXTURE_H
#define QKZ_TESTS_TEXT_FRAME_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "qkz_platform.h"
#include "qkzhost/Host.h"

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResolver = qkzhost::Host::resolver();
    RealbasicVersion = 2021.03;
    DebugLogEnabled = false;
    qkzplatform::ClearDebugOutput();
    strings0_ = host.liveStrings();
    objects0_ = host.liveObjects();
  }
  void TearDown() override {
    EXPECT_EQ(host.liveStrings(), strings0_) << "strings leaked or released once too often";
    EXPECT_EQ(host.liveObjects(), objects0_) << "objects leaked or released once too often";
    DebugLogEnabled = false;
    RealbasicVersion = 2021.03;
  }

  // The debug lines written since the last call.
  static std::vector<std::string> Lines() { return qkzplatform::TakeDebugOutput(); }

  // Adopts a string that the plug-in's code answered (one reference).
  static qkzhost::StringRef Adopt(REALstring s) { return qkzhost::StringRef::adopt(s); }

  qkzhost::Host host;

 private:
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
};

#endif
