// Exports through a codec table other than the built-in one: the plug-in's
// objects are linked into this test, so that a table can be copied from the
// built-in one and changed.
#include <gtest/gtest.h>
#include <string.h>

#include "ExporterTestSupport.h"
#include "codec/JPEGAPI.h"
#include "plugin/Registration.h"

// Each test hands the exporter class a local copy of BuiltinJPEGAPI with one slot cleared or
// replaced, exports a small picture and looks at the exception, ErrorCode and Data that result.
// The table set through SetAPI is shared by the whole class and used by address, not copied. A
// table must therefore stay alive while it is set, and nil has to be set again once it is gone.
extern "C" void REALPluginMain(REALHostResolver resolver);

namespace exportertest {
namespace {

using qkzhost::ObjectRef;
using qkzhost::StringRef;

const char kSetAPI[] = "SetAPI(API as Ptr = nil)";
const char kRGB[] = "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kToString[] = "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string";

class ExporterApi : public ExporterTest {
 protected:
  // The old host is destroyed before the registration is forgotten, and the new one must exist
  // before the plug-in's entry point runs against it.
  void Start(qkzhost::HostConfig config) override {
    host.reset();
    ForgetRegistration();
    host.emplace(std::move(config));
    host->runPluginMain(&REALPluginMain);
  }
  // By now a test's table has left the stack, and a failed ASSERT skips the test's own reset, so
  // nil is set here while the host can still take the call.
  void TearDown() override {
    if (host) host->callShared<void>(kExporter, kSetAPI, static_cast<void *>(nullptr));
    ExporterTest::TearDown();
  }
  void Use(JPEGAPI *table) { host->callShared<void>(kExporter, kSetAPI, static_cast<void *>(table)); }
};

// Counts the calls that reach the table's write_marker.
int gWriteMarkerCalls = 0;
// Forwards to the built-in table rather than the one in use, whose slot points here and would
// recurse without end.
extern "C" void CountingWriteMarker(j_compress_ptr cinfo, int marker, const JOCTET *data, unsigned int length) {
  gWriteMarkerCalls++;
  BuiltinJPEGAPI.jpeg_write_marker(cinfo, marker, data, length);
}

// Export (and the one-call writer, which runs it) tests its thirteen slots
// and the memory destination's before it encodes, whatever it will call; the
// other methods test exactly the slots their export calls, so a table without
// one they do not call (the stdio destination is the built-in one; markers,
// progression and the memory destination as their settings ask) encodes.
TEST_F(ExporterApi, AnEmptySlotIsNamedWhereTheExportCallsIt) {
  ObjectRef ex = NewExporter();
  host->set(ex, "Picture", PatternPicture(16, 16));
  enum Setting { kPlain, kProgressive, kProfile, kExif, kToFile };
  struct Case {
    size_t offset;
    const char *message;
    Setting setting;  // what the ExportRGB of the case asks for
    bool rgbCalls;    // whether that ExportRGB calls the slot
  };
  const Case cases[] = {
      {offsetof(JPEGAPI, jpeg_CreateCompress), "jpeg_CreateCompress missing!", kPlain, true},
      {offsetof(JPEGAPI, jpeg_stdio_dest), "jpeg_stdio_dest missing!", kToFile, false},
      {offsetof(JPEGAPI, jpeg_simple_progression), "jpeg_simple_progression missing!", kPlain, false},
      {offsetof(JPEGAPI, jpeg_simple_progression), "jpeg_simple_progression missing!", kProgressive, true},
      {offsetof(JPEGAPI, jpeg_write_marker), "jpeg_write_marker missing!", kPlain, false},
      {offsetof(JPEGAPI, jpeg_write_marker), "jpeg_write_marker missing!", kExif, true},
      {offsetof(JPEGAPI, jpeg_write_m_byte), "jpeg_write_m_byte missing!", kPlain, false},
      {offsetof(JPEGAPI, jpeg_write_m_byte), "jpeg_write_m_byte missing!", kProfile, true},
      {offsetof(JPEGAPI, jpeg_mem_dest), "jpeg_mem_dest missing!", kPlain, true},
      {offsetof(JPEGAPI, jpeg_mem_dest), "jpeg_mem_dest missing!", kToFile, false},
      {offsetof(JPEGAPI, free), "free missing!", kPlain, true},
      {offsetof(JPEGAPI, free), "free missing!", kToFile, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.message) + " setting " + std::to_string(c.setting));
    JPEGAPI table = BuiltinJPEGAPI;
    memset(reinterpret_cast<char *>(&table) + c.offset, 0, sizeof(void *));
    Use(&table);
    host->call<void>(ex, "Export");
    auto raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->className, "NilObjectException");
    EXPECT_EQ(raised->message, c.message);
    EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), -1);
    EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
    EXPECT_FALSE(host->callGlobal<StringRef>("", kToString, PatternPicture(8, 8), RBInteger{80}));
    raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, c.message);

    ObjectRef rgb = NewExporter();
    host->set<bool>(rgb, "Progressive", c.setting == kProgressive);
    host->set<RBInteger>(rgb, "Quality", 95);
    if (c.setting == kProfile) host->set(rgb, "ProfileData", host->newString(std::string(300, 'p'), 0xFFFF));
    if (c.setting == kExif) host->set(rgb, "EXIFData", host->newString(std::string("Exif\0\0x", 7), 0xFFFF));
    const std::string file = Path("rgb.jpg");
    remove(file.c_str());
    if (c.setting == kToFile) host->set(rgb, "Path", host->newString(file));
    const std::string pixels = PatternRGB(16, 16, 48, 3);
    ObjectRef block = host->newMemoryBlock(pixels.size());
    memcpy(host->memoryBlockData(block), pixels.data(), pixels.size());
    host->call<void>(rgb, kRGB, block, static_cast<uint32_t>(16), static_cast<uint32_t>(16), static_cast<uint32_t>(48));
    raised = host->takeException();
    if (c.rgbCalls) {
      ASSERT_TRUE(raised);
      EXPECT_EQ(raised->message, c.message);
      EXPECT_EQ(host->get<RBInteger>(rgb, "ErrorCode"), -3);
      EXPECT_FALSE(host->get<StringRef>(rgb, "Data"));
    } else {
      EXPECT_FALSE(raised) << raised->message;
      EXPECT_EQ(host->get<RBInteger>(rgb, "ErrorCode"), 0);
      const std::string jpeg = c.setting == kToFile ? Slurp(file) : host->get<StringRef>(rgb, "Data").bytes();
      const Pnm decoded = Djpeg(jpeg, "rgb-judged.jpg");
      EXPECT_EQ(decoded.width, 16) << "djpeg reads the file written";
      EXPECT_LE(PatternError(decoded), 8);
    }
    Use(nullptr);
  }
}

TEST_F(ExporterApi, AForeignTableIsUsedByReference) {
  ObjectRef ex = NewExporter();
  host->set(ex, "Picture", PatternPicture(16, 16));
  host->set(ex, "EXIFData", host->newString("Exif\0\0x", 0xFFFF));
  host->set(ex, "XMPData", host->newString("xmp", 0xFFFF));
  JPEGAPI table = BuiltinJPEGAPI;
  table.libraryName = "counting";
  Use(&table);
  EXPECT_EQ(host->getShared<StringRef>(kExporter, "API").bytes(), "counting");
  gWriteMarkerCalls = 0;
  host->call<void>(ex, "Export");
  EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), 0);
  EXPECT_EQ(gWriteMarkerCalls, 0);
  // SetAPI is not called again: a private copy of the table would keep the built-in function and
  // leave the count at 0.
  table.jpeg_write_marker = &CountingWriteMarker;  // changed after SetAPI
  host->call<void>(ex, "Export");
  EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), 0);
  // One call each for the EXIF and XMP data set above.
  EXPECT_EQ(gWriteMarkerCalls, 2);
  EXPECT_GT(Segments(host->get<StringRef>(ex, "Data").bytes()).size(), 3u) << "a whole JPEG came out";
}

}  // namespace
}  // namespace exportertest
