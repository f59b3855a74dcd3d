// JPEGMovieQKZ at the edges of its arithmetic and of the host: timings whose
// durations do not fit any 64-bit product, and a host that cannot hand the
// finished movie back as a string. Each case would otherwise give a movie with
// durations that contradict each other, a misleading message, or a nil that
// looks like an empty movie.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::HostConfig;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

const char kClass[] = "JPEGMovieQKZ";
const char kAddString[] = "AddFrame(Image as String)";
const char kBuild[] = "BuildMovie as String";

class MovieLayoutTest : public ::testing::Test {
 protected:
  void Start(HostConfig config = {}) {
    strings0_ = Host::liveStrings();
    objects0_ = Host::liveObjects();
    host.emplace(std::move(config));
    ASSERT_TRUE(host->loadPlugin(QKZ_PLUGIN_PATH)) << host->lastLoadError();
  }
  void TearDown() override {
    if (!host) return;
    EXPECT_FALSE(host->exceptionPending());
    EXPECT_EQ(host->misuses(), std::vector<std::string>{});
    host.reset();
    EXPECT_EQ(Host::liveObjects(), objects0_);
    EXPECT_EQ(Host::liveStrings(), strings0_);
  }
  ObjectRef NewMovie() {
    ObjectRef m = host->newObject(kClass);
    EXPECT_FALSE(host->takeException());
    return m;
  }
  void AddFrames(REALobject movie, int count) {
    StringRef frame = host->newString(std::string("\xFF\xD8\xFF\xD9", 4), kREALTextEncodingUnknown);
    for (int i = 0; i < count; ++i) host->call<void>(movie, kAddString, frame);
    EXPECT_FALSE(host->takeException());
  }

  std::optional<Host> host;

 private:
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
};

// frameDuration x n computed in 64 bits can wrap: 2^52 + 1 units a frame for
// 4096 frames is 2^64 + 4096, which would pass every check as a total of 4096
// while every sample lasted 2^52 + 1 units. An infinite SecondsPerFrame over
// several frames must not wrap into "not positive" either. Both are too long.
TEST_F(MovieLayoutTest, DurationsBeyondEveryProductAreTooLong) {
  Start();
  struct Case {
    const char *what;
    RBInteger timeScale;
    double secondsPerFrame;
    int frames;
  };
  const Case cases[] = {
      {"2^52 + 1 units for 4096 frames", 1, 4503599627370497.0, 4096},
      {"infinite seconds, two frames", 600, std::numeric_limits<double>::infinity(), 2},
      {"largest double, three frames", 2147483647, std::numeric_limits<double>::max(), 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRef m = NewMovie();
    host->set<RBInteger>(m, "TimeScale", c.timeScale);
    host->set<double>(m, "SecondsPerFrame", c.secondsPerFrame);
    AddFrames(m, c.frames);
    StringRef movie = host->call<StringRef>(m, kBuild);
    EXPECT_FALSE(movie);
    auto raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->className, "UnsupportedOperationException");
    EXPECT_EQ(raised->message, "Total duration too long.");
  }
}

// A host that cannot make the string: the program must get an exception, not
// a nil it would take for an empty movie and write to disk.
TEST_F(MovieLayoutTest, AMovieTheHostCannotHoldRaisesInsteadOfAnsweringNil) {
  HostConfig config;
  config.missingEntryPoints = {"REALBuildStringWithEncoding"};
  Start(std::move(config));
  ObjectRef m = NewMovie();
  AddFrames(m, 2);
  StringRef movie = host->call<StringRef>(m, kBuild);
  EXPECT_FALSE(movie);
  auto raised = host->takeException();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->className, "OutOfMemoryException");
  EXPECT_EQ(raised->errorNumber, 0);
}

}  // namespace
