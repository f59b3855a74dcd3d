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

TEST_F(ExporterApi, AnEmptySlotIsNamedAndNothingIsEncoded) {
  ObjectRef ex = NewExporter();
  host->set(ex, "Picture", PatternPicture(16, 16));
  struct Case {
    size_t offset;
    const char *message;
  };
  const Case cases[] = {
      {offsetof(JPEGAPI, jpeg_CreateCompress), "jpeg_CreateCompress missing!"},
      {offsetof(JPEGAPI, jpeg_stdio_dest), "jpeg_stdio_dest missing!"},
      {offsetof(JPEGAPI, jpeg_write_m_byte), "jpeg_write_m_byte missing!"},
      {offsetof(JPEGAPI, jpeg_mem_dest), "jpeg_mem_dest missing!"},
      {offsetof(JPEGAPI, free), "free missing!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    JPEGAPI table = BuiltinJPEGAPI;
    // The slots have different function types, so one is cleared as raw bytes at its offset; the
    // fresh copy each round leaves exactly one missing.
    memset(reinterpret_cast<char *>(&table) + c.offset, 0, sizeof(void *));
    Use(&table);
    host->call<void>(ex, "Export");
    auto raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->className, "NilObjectException");
    EXPECT_EQ(raised->message, c.message);
    EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), -1);
    EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
    // The data methods and the one-call writers refuse the table the same way
    // instead of calling through an empty slot.
    ObjectRef block = host->newMemoryBlock(16 * 16 * 3);
    // Rows of 16 pixels at 3 bytes take 48 bytes, and 16 of them fill the 768-byte block, so only
    // the table can cause the refusal.
    host->call<void>(ex, kRGB, block, static_cast<uint32_t>(16), static_cast<uint32_t>(16), static_cast<uint32_t>(48));
    raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, c.message);
    // Differs from the -1 that Export left, so this call must have set it.
    EXPECT_EQ(host->get<RBInteger>(ex, "ErrorCode"), -3);
    EXPECT_FALSE(host->callGlobal<StringRef>("", kToString, PatternPicture(8, 8), RBInteger{80}));
    raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, c.message);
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
