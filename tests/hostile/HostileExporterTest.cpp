// JPEGExporterQKZ against a hostile program: a table of what program code does
// from the exporter's events and yields while it encodes a memory block, each
// with the ErrorCode the export must end with; and the memory result the host
// cannot make into a string.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "HostileProgram.h"

namespace hostile {
namespace {

const char kExporter[] = "JPEGExporterQKZ";
const char kRGB[] = "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kCMYK[] = "ExportCMYK(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kGray[] = "ExportGray(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kRows[] = "ExportRGBwithRowDataEvent(width as UInt32, height as UInt32, rowbytes as UInt32)";
using InfoHandler = void(REALobject, REALstring, RBInteger, RBInteger);
using ErrorHandler = void(REALobject, REALstring, RBInteger);

class HostileExporter : public HostileProgram {
 public:
  // Exports a 32 x 32 block with `method` (3, 4 or 1 bytes a pixel), the block
  // held only by the program's reference in `block`.
  void ExportBlock(const char *method, int pixelBytes, ObjectRef &exporter, ObjectRef &block) {
    const uint32_t w = 32, h = 32;
    if (!block) {
      block = host->newMemoryBlock(w * h * pixelBytes);
      memset(host->memoryBlockData(block), 0x70, w * h * pixelBytes);
    }
    host->call<void>(exporter.get(), method, block.get(), w, h, uint32_t(w * pixelBytes));
  }
};

// Where the program acts: in the Info event of coarse tables (inside the
// first codec row call), in a yield, or in the Error event of an EXIF block
// longer than a marker takes (the export then ends with the codec's error).
enum class Where { Info, Yield, Error };

struct Case {
  const char *name;
  Where where;
  const char *method;
  int pixelBytes;
  std::function<void(qkzhost::Host &, ObjectRef &exporter, ObjectRef &block)> act;
  RBInteger errorCode;
  bool exporterGone;
};

void Shrink(qkzhost::Host &host, ObjectRef &, ObjectRef &block, RBInteger size) {
  host.set<RBInteger>(block.get(), "Size", size);
}

TEST_F(HostileExporter, EveryActFromTheEventsAndYieldsEndsAsTheExportShould) {
  const auto toZero = [](qkzhost::Host &h, ObjectRef &e, ObjectRef &b) { Shrink(h, e, b, 0); };
  const auto toOne = [](qkzhost::Host &h, ObjectRef &e, ObjectRef &b) { Shrink(h, e, b, 1); };
  const auto dropBlock = [](qkzhost::Host &, ObjectRef &, ObjectRef &block) { block = ObjectRef(); };
  const auto dropExporter = [](qkzhost::Host &, ObjectRef &exporter, ObjectRef &) { exporter = ObjectRef(); };
  const auto extremes = [](qkzhost::Host &h, ObjectRef &e, ObjectRef &) {
    h.set<RBInteger>(e.get(), "Quality", INT64_MIN);
    h.set<RBInteger>(e.get(), "DCTMethod", INT64_MAX);
    h.set<bool>(e.get(), "Progressive", true);
    h.set<bool>(e.get(), "OptimizeCoding", true);
    h.set(e.get(), "EXIFData", h.newString(std::string(70000, 'x'), kREALTextEncodingUnknown));
    h.set(e.get(), "Path", h.newString("/nonexistent/folder/out.jpg"));
  };
  const auto again = [](qkzhost::Host &h, ObjectRef &e, ObjectRef &b) {
    h.call<void>(e.get(), kGray, b.get(), uint32_t{2}, uint32_t{2}, uint32_t{2});
  };
  const auto halfTable = [this](qkzhost::Host &, ObjectRef &, ObjectRef &) {
    UseTable(HalfFilledTable({offsetof(JPEGAPI, jpeg_write_scanlines), offsetof(JPEGAPI, jpeg_finish_compress),
                              offsetof(JPEGAPI, free)}));
  };
  const Case cases[] = {
      {"Info resizes the RGB block to 0", Where::Info, kRGB, 3, toZero, -3, false},
      {"Info resizes the CMYK block to 1", Where::Info, kCMYK, 4, toOne, -3, false},
      {"Info resizes the gray block to 0", Where::Info, kGray, 1, toZero, -3, false},
      {"a yield resizes the RGB block to 1", Where::Yield, kRGB, 3, toOne, -3, false},
      {"a yield resizes the gray block to 0", Where::Yield, kGray, 1, toZero, -3, false},
      {"Info drops the program's block", Where::Info, kRGB, 3, dropBlock, 0, false},
      {"a yield drops the program's block", Where::Yield, kCMYK, 4, dropBlock, 0, false},
      {"Info releases the exporter", Where::Info, kRGB, 3, dropExporter, 0, true},
      {"a yield releases the exporter", Where::Yield, kGray, 1, dropExporter, 0, true},
      {"Info sets every property to its extreme", Where::Info, kRGB, 3, extremes, 0, false},
      {"a yield exports again from the same exporter", Where::Yield, kRGB, 3, again, 0, false},
      {"a yield installs a half-filled codec table", Where::Yield, kRGB, 3, halfTable, 0, false},
      {"Error resizes the CMYK block to 0", Where::Error, kCMYK, 4, toZero, -3, false},
      {"Error drops the program's block", Where::Error, kRGB, 3, dropBlock, -3, false},
      {"Error releases the exporter", Where::Error, kGray, 1, dropExporter, -3, true},
      {"Error sets every property to its extreme", Where::Error, kRGB, 3, extremes, -3, false},
      {"Error installs a half-filled codec table", Where::Error, kRGB, 3, halfTable, -3, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    ObjectRef exporter = host->newObject(kExporter);
    REALobject raw = exporter.get();
    ObjectRef block;
    // Quality 10 without progression: the codec's note that the tables are
    // too coarse for baseline comes inside the first row call.
    host->set<RBInteger>(raw, "Quality", 10);
    host->set<bool>(raw, "Progressive", false);
    bool acted = false;
    auto act = [&] {
      if (acted) return;
      acted = true;
      c.act(*host, exporter, block);
    };
    switch (c.where) {
      case Where::Info:
        host->on<InfoHandler>(raw, "Info", [&](REALobject, REALstring message, RBInteger, RBInteger) {
          if (StringRef::retain(message).bytes() == "Caution: quantization tables are too coarse for baseline JPEG")
            act();
        });
        break;
      case Where::Yield:
        YieldEverywhere(raw, [&](int n) {
          if (n == 12) act();
        });
        break;
      case Where::Error:
        host->set(raw, "EXIFData", host->newString(std::string(70000, 'x'), kREALTextEncodingUnknown));
        host->on<ErrorHandler>(raw, "Error", [&](REALobject, REALstring, RBInteger) { act(); });
        break;
    }
    ObjectRef &kept = exporter;
    ExportBlock(c.method, c.pixelBytes, kept, block);
    host->setYieldHook(nullptr);
    EXPECT_TRUE(acted);
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(host->referenceCount(raw) == 0, c.exporterGone);
    if (c.exporterGone) continue;
    EXPECT_EQ(host->get<RBInteger>(raw, "ErrorCode"), c.errorCode);
    const std::string data = host->get<StringRef>(raw, "Data").bytes();
    if (c.errorCode != 0) {
      EXPECT_EQ(data, "");
      // The text of this export's own error, whatever ran in its handler.
      if (c.where == Where::Error) {
        EXPECT_EQ(host->get<StringRef>(raw, "ErrorMessage").bytes(), "Bogus marker length");
      }
      continue;
    }
    const std::string file = scratch_.file("out.jpg");
    ASSERT_TRUE(testfiles::Spit(file, data));
    EXPECT_EQ(DjpegSize(file), "32x32") << "djpeg reads a whole JPEG";
  }
}

// The row event's block, kept by the program and resized while the codec
// works on the row it was given: the codec reads its own copy of the row.
TEST_F(HostileExporter, ARowBlockResizedInsideTheCodecIsNotRead) {
  ObjectRef exporter = host->newObject(kExporter);
  host->set<RBInteger>(exporter, "Quality", 10);
  host->set<bool>(exporter, "Progressive", false);
  ObjectRef row = host->newMemoryBlock(32 * 3);
  memset(host->memoryBlockData(row), 0x40, 32 * 3);
  host->on<REALobject(REALobject, RBInteger)>(exporter, "GetRowData", [&](REALobject, RBInteger) -> REALobject {
    if (host->memoryBlockSize(row) < 32 * 3) host->set<RBInteger>(row, "Size", 32 * 3);
    return ObjectRef(row).release();
  });
  int resized = 0;
  host->on<InfoHandler>(exporter, "Info", [&](REALobject, REALstring, RBInteger, RBInteger) {
    host->set<RBInteger>(row, "Size", 0);
    resized++;
  });
  host->call<void>(exporter.get(), kRows, uint32_t{32}, uint32_t{32}, uint32_t{0});
  EXPECT_GT(resized, 0);
  EXPECT_EQ(host->get<RBInteger>(exporter, "ErrorCode"), 0);
  const std::string file = scratch_.file("rows.jpg");
  ASSERT_TRUE(testfiles::Spit(file, host->get<StringRef>(exporter, "Data").bytes()));
  EXPECT_EQ(DjpegSize(file), "32x32");
}

// JPEG bytes the host cannot make into a string are a failure, not an empty success.
TEST_F(HostileExporter, AMemoryResultTheHostCannotHoldIsAFailure) {
  qkzhost::HostConfig config;
  config.missingEntryPoints = {"REALBuildStringWithEncoding"};
  StartHost(config);
  ObjectRef exporter = host->newObject(kExporter);
  ObjectRef block = host->newMemoryBlock(8 * 8 * 3);
  host->call<void>(exporter.get(), kRGB, block.get(), uint32_t{8}, uint32_t{8}, uint32_t{24});
  EXPECT_EQ(host->get<RBInteger>(exporter, "ErrorCode"), -1);
  EXPECT_FALSE(host->get<StringRef>(exporter, "Data"));
}

// A profile longer than 255 chunks can number, set from a yield after the
// export checked the settings: the export fails instead of writing the file
// without it.
TEST_F(HostileExporter, AProfileTooLongSetFromAYieldFailsTheExport) {
  ObjectRef exporter = host->newObject(kExporter);
  REALobject raw = exporter.get();
  bool set = false;
  YieldEverywhere(raw, [&](int) {
    if (set) return;
    set = true;
    host->set(raw, "ProfileData", host->newString(std::string(65519 * 255 + 1, 'p'), kREALTextEncodingUnknown));
  });
  ObjectRef block;
  ExportBlock(kRGB, 3, exporter, block);
  EXPECT_TRUE(set);
  EXPECT_NE(host->get<RBInteger>(raw, "ErrorCode"), 0);
  EXPECT_EQ(host->get<StringRef>(raw, "Data").bytes(), "");
}

// A setting that calls a slot the export's table lacks, set from a yield
// after the export tested the table for the settings it had: the export
// fails, naming the slot, instead of calling it or leaving its part out.
TEST_F(HostileExporter, ASettingFromAYieldThatTheTableCannotServeFailsTheExport) {
  struct SettingCase {
    const char *name;
    size_t emptied;
    std::function<void(qkzhost::Host &, REALobject)> set;
    const char *exception;
  };
  const SettingCase cases[] = {
      {"progression", offsetof(JPEGAPI, jpeg_simple_progression),
       [](qkzhost::Host &h, REALobject e) { h.set<bool>(e, "Progressive", true); },
       "NilObjectException: jpeg_simple_progression missing!"},
      {"an EXIF block", offsetof(JPEGAPI, jpeg_write_marker),
       [](qkzhost::Host &h, REALobject e) { h.set(e, "EXIFData", h.newString("Exif", kREALTextEncodingUnknown)); },
       "NilObjectException: jpeg_write_marker missing!"},
      {"a profile", offsetof(JPEGAPI, jpeg_write_m_header),
       [](qkzhost::Host &h, REALobject e) { h.set(e, "ProfileData", h.newString("icc", kREALTextEncodingUnknown)); },
       "NilObjectException: jpeg_write_m_header missing!"},
  };
  for (const SettingCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    UseTable(HalfFilledTable({c.emptied}));
    ObjectRef exporter = host->newObject(kExporter);
    REALobject raw = exporter.get();
    host->set<bool>(raw, "Progressive", false);
    bool set = false;
    YieldEverywhere(raw, [&](int) {
      if (set) return;
      set = true;
      c.set(*host, raw);
    });
    ObjectRef block;
    ExportBlock(kRGB, 3, exporter, block);
    host->setYieldHook(nullptr);
    EXPECT_TRUE(set);
    EXPECT_EQ(TakeException(), c.exception);
    EXPECT_EQ(host->get<RBInteger>(raw, "ErrorCode"), -2);
    EXPECT_EQ(host->get<StringRef>(raw, "Data").bytes(), "");
  }
}

// A Path whose conversion stops short opens nothing: the export fails as for
// a Path that cannot be created (ErrorCode -1) and the file the shortened
// name would be keeps its bytes.
TEST_F(HostileExporter, APathThatDoesNotConvertWholeWritesNoOtherFile) {
  for (const ShortenedName &name : kShortenedNames) {
    SCOPED_TRACE(name.named);
    StartCase();
    ASSERT_TRUE(testfiles::Spit(scratch_.file(name.hit), "kept"));
    ObjectRef exporter = host->newObject(kExporter);
    host->set(exporter, "Path", host->newString(scratch_.file(name.named)));
    ObjectRef block;
    ExportBlock(kRGB, 3, exporter, block);
    EXPECT_EQ(host->get<RBInteger>(exporter, "ErrorCode"), -1);
    EXPECT_EQ(testfiles::Slurp(scratch_.file(name.hit)), "kept");
  }
}

}  // namespace
}  // namespace hostile
