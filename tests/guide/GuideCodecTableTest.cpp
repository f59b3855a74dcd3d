// The twin of the cookbook's recipe 10: a replacement codec table. The
// plug-in's objects are linked into this test, so that the table the program
// installs can hold this process's own build of the codec, named as another
// library, with two entry points that count their calls.
#include <string.h>

#include "GuideSupport.h"
#include "codec/JPEGAPI.h"
#include "plugin/Registration.h"

extern "C" void REALPluginMain(REALHostResolver resolver);

namespace guidetest {
namespace {

const char kSetAPI[] = "SetAPI(API as Ptr = nil)";

int gRowsRead = 0, gRowsWritten = 0;
extern "C" JDIMENSION CountingReadScanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION max) {
  gRowsRead++;
  return BuiltinJPEGAPI.jpeg_read_scanlines(cinfo, rows, max);
}
extern "C" JDIMENSION CountingWriteScanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count) {
  gRowsWritten++;
  return BuiltinJPEGAPI.jpeg_write_scanlines(cinfo, rows, count);
}

class GuideCodecTable : public GuideTest {
 protected:
  void Start(qkzhost::HostConfig config) override {
    host.reset();
    ForgetRegistration();
    host.emplace(std::move(config));
    host->runPluginMain(&REALPluginMain);
  }
  void TearDown() override {
    if (host) host->callShared<void>(kImporter, kSetAPI, static_cast<void *>(nullptr));
    GuideTest::TearDown();
  }
  std::string Api() { return host->getShared<StringRef>(kImporter, "API").bytes(); }

  // An import into a Picture and an export of it to memory.
  std::string RoundTrip(const std::string &file, std::string *pixels) {
    ObjectRef imp = host->newObject(kImporter);
    host->set(imp, "File", host->newFolderItem(file));
    host->call<void>(imp, "Import");
    ObjectRef picture = host->get<ObjectRef>(imp, "Picture");
    if (!picture) return "";
    *pixels = PictureRGB(picture);
    ObjectRef exp = host->newObject(kExporter);
    host->set(exp, "Picture", picture);
    host->call<void>(exp, "Export");
    return host->get<StringRef>(exp, "Data").bytes();
  }
};

TEST_F(GuideCodecTable, UseAReplacementCodecTable) {
  const std::string photo = Photo("photo.jpg", 40, 24, false);
  std::string builtinPixels;
  const std::string builtinBytes = RoundTrip(photo, &builtinPixels);
  ASSERT_FALSE(builtinBytes.empty());

  // What the other library hands out.
  JPEGAPI table = BuiltinJPEGAPI;
  table.libraryName = "othercodec";
  table.jpeg_read_scanlines = &CountingReadScanlines;
  table.jpeg_write_scanlines = &CountingWriteScanlines;

  const std::string before = Api();
  EXPECT_EQ(before, "libjpeg");
  host->callShared<void>(kImporter, kSetAPI, static_cast<void *>(&table));
  EXPECT_FALSE(host->takeException());
  EXPECT_EQ(Api(), "othercodec");
  EXPECT_EQ(host->getShared<StringRef>(kExporter, "API").bytes(), "othercodec");  // one table for both

  gRowsRead = gRowsWritten = 0;
  std::string pixels;
  EXPECT_TRUE(SameBytes(RoundTrip(photo, &pixels), builtinBytes));
  EXPECT_TRUE(SameBytes(pixels, builtinPixels));
  EXPECT_EQ(gRowsRead, 24);
  EXPECT_EQ(gRowsWritten, 24);

  JPEGAPI wrongSize = table;
  wrongSize.size = 263;
  host->callShared<void>(kImporter, kSetAPI, static_cast<void *>(&wrongSize));
  auto raised = host->takeException();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->className, "UnsupportedOperationException");
  EXPECT_EQ(raised->message, "API sizes don't match!");
  EXPECT_EQ(Api(), "othercodec");
  EXPECT_EQ(host->callShared<StringRef>(kImporter, "GetJPEGVersion as String").bytes(), "9.0");

  host->callShared<void>(kImporter, kSetAPI, static_cast<void *>(nullptr));
  EXPECT_EQ(Api(), "libjpeg");
  EXPECT_EQ(host->callShared<StringRef>(kImporter, "GetJPEGVersion as String").bytes(), "9.0");
}

}  // namespace
}  // namespace guidetest
