// A test that drives the real plug-in the way a program does: loaded from its
// library into the replacement host. Whatever the test did, it must leave
// nothing behind: no exception waiting, no misuse of the host by the plug-in,
// and no object or string alive once the host has gone.
#ifndef QKZ_TESTS_SUPPORT_PLUGIN_HOST_TEST_H
#define QKZ_TESTS_SUPPORT_PLUGIN_HOST_TEST_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qkzhost/Host.h"

class PluginHostTest : public ::testing::Test {
 protected:
  // A fresh host of this configuration with the plug-in loaded into it; the
  // host before it is checked and ended first.
  void StartHost(qkzhost::HostConfig config = {}) {
    EndHost();
    host.emplace(std::move(config));
    ASSERT_TRUE(host->loadPlugin(QKZ_PLUGIN_PATH)) << host->lastLoadError();
  }

  // Checks what the host holds at the end, then ends it.
  void EndHost() {
    if (!host) return;
    EXPECT_FALSE(host->exceptionPending()) << "an exception was left waiting";
    EXPECT_EQ(host->misuses(), std::vector<std::string>{}) << "the plug-in misused the host";
    host.reset();
    EXPECT_EQ(qkzhost::Host::liveObjects(), 0) << "objects outlived the host";
    EXPECT_EQ(qkzhost::Host::liveStrings(), 0) << "strings outlived the host";
  }

  void TearDown() override { EndHost(); }

  std::optional<qkzhost::Host> host;
};

#endif
