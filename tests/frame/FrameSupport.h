// What the in-process frame tests share: a fixture that gives each test a
// fresh replacement host of a chosen version and clean process-wide state.
#ifndef QKZ_TESTS_FRAME_SUPPORT_H
#define QKZ_TESTS_FRAME_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "plugin/Registration.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetRegistration();
    testsys::ClearDebugOutput();
  }
  void TearDown() override {
    host_.reset();
    ForgetRegistration();
    testsys::ClearDebugOutput();
  }

  // A host reporting `version`, with the values REALPluginMain would have set.
  qkzhost::Host &UseHost(double version, bool inRuntime = true) {
    host_.reset();
    qkzhost::HostConfig config;
    config.version = version;
    config.inRuntime = inRuntime;
    host_ = std::make_unique<qkzhost::Host>(config);
    HostResolver = qkzhost::Host::resolver();
    RealbasicVersion = version;
    PluginSDKLevel = ChooseSDKLevel(version);
    gpartname = "JPEG";
    return *host_;
  }

  static std::vector<std::string> Lines() { return testsys::TakeDebugOutput(); }

  std::unique_ptr<qkzhost::Host> host_;
};

#endif
