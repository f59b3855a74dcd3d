/*
 * Stages the cases for tests that call the plug-in from inside its own events and yields. SetUp
 * skips without the two command-line tools, then StartCase gives each case a new host; JPEG inputs
 * come from generated pixels piped through cjpeg, and djpeg judges results. The yield hook, the
 * importer's codec table and the driven clock stay in force after the helper that set them
 * returns, so StartCase and TearDown both undo them before going on.
 */
#include "HostileProgram.h"

#include <stdlib.h>
#include <string.h>

#include "TestSystem.h"

namespace hostile {

const ShortenedName kShortenedNames[3] = {
    {"victim\xFF.jpg", "victim"},              // an illegal byte: the conversion stops there
    {"victim.jpg\xC3", "victim.jpg"},          // incomplete at the end
    {"vic\xEF\xBB\xBFtim.jpg", "victim.jpg"},  // a byte-order mark inside is dropped
};

using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

void HostileProgram::SetUp() {
  if (!Shell("command -v cjpeg") || !Shell("command -v djpeg")) GTEST_SKIP() << "cjpeg or djpeg missing";
  ASSERT_TRUE(scratch_.made());
  StartCase();
}

void HostileProgram::TearDown() {
  // GTEST_SKIP leaves SetUp before StartCase, yet googletest still runs TearDown, so there may be
  // no host here.
  if (host) {
    host->setYieldHook(nullptr);
    // The importer may still point at table_, a member of this fixture, so it must let go before
    // the fixture is destroyed.
    host->callShared<void>("JPEGImporterQKZ", "SetAPI(API as Ptr = nil)", static_cast<void *>(nullptr));
  }
  testsys::DriveClockOneMillisecondPerReading(false);
  PluginHostTest::TearDown();
}

void HostileProgram::StartCase() {
  if (host) {
    host->setYieldHook(nullptr);
    host->callShared<void>("JPEGImporterQKZ", "SetAPI(API as Ptr = nil)", static_cast<void *>(nullptr));
  }
  testsys::DriveClockOneMillisecondPerReading(false);
  StartHost();
}

std::string HostileProgram::Jpeg(const std::string &name, int width, int height, const std::string &options) {
  std::string ppm = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
  // The i / 97 term shifts the pattern, which would otherwise repeat every 256 bytes: byte 96 is
  // 160, byte 97 is 168 rather than 167.
  for (int i = 0; i < width * height * 3; i++) ppm += static_cast<char>((i * 7 + i / 97) & 0xFF);
  const std::string path = scratch_.file(name);
  EXPECT_TRUE(Spit(path + ".ppm", ppm));
  // The options stay unquoted so the shell splits them into switches; the path is single-quoted,
  // so a name must not contain a single quote.
  EXPECT_TRUE(Shell("cjpeg " + options + " '" + path + ".ppm' > '" + path + "'"));
  return path;
}

std::string HostileProgram::Truncated(const std::string &name, int width, int height) {
  const std::string whole = Slurp(Jpeg(name + ".whole", width, height, "-baseline"));
  const std::string path = scratch_.file(name);
  EXPECT_TRUE(Spit(path, whole.substr(0, whole.size() * 2 / 3)));
  return path;
}

void HostileProgram::YieldEverywhere(REALobject object, std::function<void(int)> hook) {
  host->set<RBInteger>(object, "YieldTicks", -1);
  testsys::DriveClockOneMillisecondPerReading(true);
  // Shared ownership keeps the count alive after this method returns and common to copies of the
  // hook; the first yield passes 1.
  auto count = std::make_shared<int>(0);
  host->setYieldHook([hook, count] { hook(++*count); });
}

JPEGAPI *HostileProgram::HalfFilledTable(std::initializer_list<size_t> emptied) {
  // The values are positional and must follow JPEGAPI's field order. Assigning the whole table
  // also refills slots emptied by an earlier call.
  table_ = JPEGAPI{kJPEGAPISize, "QKZ JPEG API", "half", kBuiltinJPEGLibraryVersion, 0, kCompressStructSize,
                   kDecompressStructSize, &jpeg_CreateCompress, &jpeg_CreateDecompress, &jpeg_destroy_compress,
                   &jpeg_destroy_decompress, &jpeg_stdio_dest, &jpeg_stdio_src, &jpeg_mem_dest, &jpeg_mem_src,
                   &jpeg_set_defaults, &jpeg_default_colorspace, &jpeg_set_quality, &jpeg_simple_progression,
                   &jpeg_start_compress, &jpeg_write_scanlines, &jpeg_finish_compress, &jpeg_write_marker,
                   &jpeg_write_m_header, &jpeg_write_m_byte, &jpeg_read_header, &jpeg_start_decompress,
                   &jpeg_read_scanlines, &jpeg_finish_decompress, &jpeg_save_markers, &::free, {}};
  // Each offset is in bytes, as offsetof gives it, and must be that of a pointer field.
  for (size_t offset : emptied) memset(reinterpret_cast<char *>(&table_) + offset, 0, sizeof(void *));
  return &table_;
}

void HostileProgram::UseTable(JPEGAPI *table) {
  host->callShared<void>("JPEGImporterQKZ", "SetAPI(API as Ptr = nil)", static_cast<void *>(table));
}

std::string HostileProgram::DjpegSize(const std::string &path) {
  const std::string pnm = testfiles::Output("djpeg -pnm '" + path + "'");
  int w = 0, h = 0;
  // The kind digit is matched but not counted, so P5 and P6 both need two conversions: "P6 48 32"
  // gives "48x32", and empty output gives "".
  if (sscanf(pnm.c_str(), "P%*d %d %d", &w, &h) != 2) return "";
  return std::to_string(w) + "x" + std::to_string(h);
}

std::string HostileProgram::TakeException() {
  auto raised = host->takeException();
  return raised ? raised->className + ": " + raised->message : "";
}

}  // namespace hostile
