// JPEGExporterQKZ when the program starts another export on the same exporter
// from inside an export: from its Error event (a retry) and while the export
// yields. The outer export must carry on, or fail, in its own frame. What is
// written is judged by djpeg.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "PluginHostTest.h"
#include "TestFiles.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

const char kExporter[] = "JPEGExporterQKZ";

class ExporterReentry : public PluginHostTest {
 protected:
  void SetUp() override {
    if (!testfiles::Shell("command -v djpeg")) GTEST_SKIP() << "djpeg missing";
    ASSERT_TRUE(scratch_.made());
    StartHost();
  }

  // An RGB block of a plain grey, tightly packed.
  ObjectRef GreyBlock(int width, int height) {
    ObjectRef block = host->newMemoryBlock(static_cast<int64_t>(width) * height * 3);
    memset(host->memoryBlockData(block), 0x80, static_cast<size_t>(width) * height * 3);
    return block;
  }

  // Whether djpeg decodes the bytes to a picture of this size.
  bool DecodesAs(const std::string &jpeg, int width, int height) {
    const std::string file = scratch_.file("check.jpg");
    if (!testfiles::Spit(file, jpeg)) return false;
    const std::string pnm = testfiles::Output("djpeg -pnm '" + file + "'");
    int w = 0, h = 0;
    return sscanf(pnm.c_str(), "P%*d %d %d", &w, &h) == 2 && w == width && h == height;
  }

  testfiles::ScratchFolder scratch_{"qkz-exporter-reentry"};
};

const char kExportRGB[] = "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";

// The Error handler retries with the marker that the codec refused removed.
// The retry runs inside the codec's error exit of the first export; after it,
// the first export's error still has to reach that export's own error path,
// and the first export's outcome is its own.
TEST_F(ExporterReentry, ARetryFromTheErrorEventLeavesTheFailedExportItsOwnErrorPath) {
  ObjectRef ex = host->newObject(kExporter);
  ASSERT_TRUE(ex);
  ObjectRef block = GreyBlock(16, 8);
  host->set(ex, "EXIFData", host->newString(std::string(65534, 'x'), 0xFFFF));  // one byte too many
  std::vector<RBInteger> codes;
  RBInteger retryCode = 99;
  std::string retryData;
  host->on<void(REALobject, REALstring, RBInteger)>(ex, "Error", [&](REALobject self, REALstring, RBInteger code) {
    codes.push_back(code);
    if (codes.size() > 1) return;
    host->set(self, "EXIFData", StringRef());
    host->call<void>(self, kExportRGB, block.get(), uint32_t{16}, uint32_t{8}, uint32_t{16 * 3});
    retryCode = host->get<RBInteger>(self, "ErrorCode");
    retryData = host->get<StringRef>(self, "Data").bytes();
  });
  host->call<void>(ex, kExportRGB, block.get(), uint32_t{16}, uint32_t{8}, uint32_t{16 * 3});
  EXPECT_EQ(codes, std::vector<RBInteger>{12}) << "the codec's error was reported once, the retry raised none";
  EXPECT_EQ(retryCode, 0);
  EXPECT_TRUE(DecodesAs(retryData, 16, 8)) << "the retry wrote a whole JPEG";
  // The first export failed, and says so.
  EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), -3);
  EXPECT_EQ(host->get<StringRef>(ex, "Data").bytes(), "");
  EXPECT_EQ(host->get<StringRef>(ex, "ErrorMessage").bytes(), "Bogus marker length");
  // The exporter is still fit for use.
  host->off(ex, "Error");
  host->call<void>(ex, kExportRGB, block.get(), uint32_t{16}, uint32_t{8}, uint32_t{16 * 3});
  EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), 0);
  EXPECT_EQ(host->get<StringRef>(ex, "ErrorMessage").bytes(), "");
  EXPECT_TRUE(DecodesAs(host->get<StringRef>(ex, "Data").bytes(), 16, 8));
}

// An export started while another one yields (after that one has created its
// codec object) must not take the other's jump target: the outer export's
// codec error after the yield still ends the outer export, as failed, with its
// own text.
TEST_F(ExporterReentry, AnExportStartedDuringAYieldLeavesTheOuterExportItsJumpTarget) {
  ObjectRef ex = host->newObject(kExporter);
  ASSERT_TRUE(ex);
  ObjectRef block = GreyBlock(16, 8);
  const char kMarkerGet[] = "Markers(Index as integer) as string";
  const char kMarkerSet[] = "Markers(Index as integer, assigns value as string)";
  // Too long: the outer export fails when it writes its markers.
  host->call<void>(ex, kMarkerSet, RBInteger{15}, host->newString(std::string(65534, 'm'), 0xFFFF));
  // With the clock past a few milliseconds, the first yield of a new
  // exporter is due. Switching to the 16 ms unit there makes the next one due
  // too: the time of the last yield was taken in milliseconds.
  usleep(50000);
  host->set<RBInteger>(ex, "YieldTicks", -1);
  int yields = 0;
  RBInteger innerCode = 99;
  std::string innerData;
  host->setYieldHook([&] {
    ++yields;
    if (yields == 1) {
      host->set<RBInteger>(ex, "YieldTicks", 1);
    } else if (yields == 2) {
      host->set<RBInteger>(ex, "YieldTicks", 0);
      StringRef marker = host->call<StringRef>(ex, kMarkerGet, RBInteger{15});
      host->call<void>(ex, kMarkerSet, RBInteger{15}, StringRef());
      host->call<void>(ex, kExportRGB, block.get(), uint32_t{16}, uint32_t{8}, uint32_t{16 * 3});
      innerCode = host->get<RBInteger>(ex, "ErrorCode");
      innerData = host->get<StringRef>(ex, "Data").bytes();
      host->call<void>(ex, kMarkerSet, RBInteger{15}, marker);
    }
  });
  std::vector<RBInteger> codes;
  host->on<void(REALobject, REALstring, RBInteger)>(
      ex, "Error", [&](REALobject, REALstring, RBInteger code) { codes.push_back(code); });
  host->call<void>(ex, kExportRGB, block.get(), uint32_t{16}, uint32_t{8}, uint32_t{16 * 3});
  host->setYieldHook(nullptr);
  ASSERT_EQ(yields, 2);
  EXPECT_EQ(innerCode, 0) << "the inner export succeeded";
  EXPECT_TRUE(DecodesAs(innerData, 16, 8));
  EXPECT_EQ(codes, std::vector<RBInteger>{12}) << "the outer export failed with the codec's marker-length error";
  EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), -3);
  EXPECT_EQ(host->get<StringRef>(ex, "Data").bytes(), "");
  EXPECT_EQ(host->get<StringRef>(ex, "ErrorMessage").bytes(), "Bogus marker length");
}

}  // namespace
