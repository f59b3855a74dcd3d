// JPEGImporterQKZ against a hostile program: a table of what program code does
// from the importer's events and yields, each with the outcome a program may
// rely on, and a table of half-filled codec tables.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "HostileProgram.h"

namespace hostile {
namespace {

const char kImporter[] = "JPEGImporterQKZ";
using ErrorHandler = void(REALobject, REALstring, RBInteger);
using InfoHandler = void(REALobject, REALstring, RBInteger, RBInteger);

// What one case works with: the program's own reference to the importer
// (dropping it releases the importer) and the importer itself.
struct ImportRun {
  ObjectRef im;
  REALobject raw = nullptr;
  int yields = 0, yieldsAfterAct = 0;
  bool acted = false;
  std::vector<std::string> notes;  // what the acts saw
};

class HostileImporter : public HostileProgram {
 public:
  // Every method of the importer, called as a program would from inside one
  // of its own operations; the answers go into the notes.
  void CallEveryMethod(ImportRun &run) {
    REALobject im = run.raw;
    host->call<void>(im, "Import");
    host->call<void>(im, "ImportCMYK");
    run.notes.push_back("InitJPEG " + std::to_string(host->call<bool>(im, "InitJPEG as boolean")));
    run.notes.push_back("LoopJPEG " + std::to_string(host->call<RBInteger>(im, "LoopJPEG as integer")));
    run.notes.push_back("ReadHeader " + std::to_string(host->call<bool>(im, "ReadHeader as boolean")));
    host->call<void>(im, "FinishJPEG");
    host->call<void>(im, "CleanMarkers");
    run.notes.push_back("MarkerCount " + std::to_string(host->call<RBInteger>(im, "MarkerCount as integer")));
  }

  void Extremes(ImportRun &run) {
    host->set<RBInteger>(run.raw, "Mode", INT64_MAX);
    host->set<RBInteger>(run.raw, "ScaleFactor", INT64_MIN);
    host->set<RBInteger>(run.raw, "FileOffset", INT64_MAX);
    host->set<bool>(run.raw, "ReadExifData", true);
    host->set<bool>(run.raw, "AllowDamaged", true);
    host->set(run.raw, "Data", StringRef());
    host->set(run.raw, "File", ObjectRef());
    host->set(run.raw, "PictureData", ObjectRef());
  }
};

enum class Where { Error, Info, HeadersRead, Yield };

struct Case {
  const char *name;
  Where where;
  int atYield;      // for Where::Yield: the yield that acts (0: every one)
  int64_t mode;     // the importer's Mode
  bool truncated;   // the file is cut short (the codec warns inside its row calls)
  bool notAJpeg;    // Data holds no JPEG (the codec's error exit in the header)
  std::function<void(HostileImporter &, qkzhost::Host &, ImportRun &)> act;
  // After Import: whether the importer is gone, and the exception it left.
  bool gone;
  std::string exception;
  std::function<void(HostileImporter &, qkzhost::Host &, ImportRun &)> check;
  bool fromData = false;  // the good file is given as Data rather than File
};

// The importer's last reference, let go.
void Release(HostileImporter &, qkzhost::Host &, ImportRun &run) { run.im = ObjectRef(); }

std::string PictureSize(qkzhost::Host &host, REALobject im) {
  ObjectRef picture = host.get<ObjectRef>(im, "Picture");
  return picture ? std::to_string(host.pictureWidth(picture)) + "x" + std::to_string(host.pictureHeight(picture))
                 : "nil";
}

TEST_F(HostileImporter, EveryActFromEveryEventAndYieldEndsCleanly) {
  const Case cases[] = {
      {"the Error handler releases the importer", Where::Error, 0, 0, false, true, Release, true, "", nullptr},
      {"the Error handler calls every method", Where::Error, 0, 0, false, true,
       [](HostileImporter &t, qkzhost::Host &, ImportRun &run) { t.CallEveryMethod(run); }, false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         // Inside a decode step no other step runs.
         EXPECT_EQ(run.notes, (std::vector<std::string>{"InitJPEG 0", "LoopJPEG 3", "ReadHeader 0", "MarkerCount 0"}));
         EXPECT_EQ(PictureSize(host, run.raw), "nil");
       }},
      {"a yield between rows releases the importer", Where::Yield, 40, 0, false, false, Release, true, "",
       [](HostileImporter &, qkzhost::Host &, ImportRun &run) {
         EXPECT_EQ(run.yieldsAfterAct, 0) << "no row was read after the release";
       }},
      {"a yield inside a step releases the importer", Where::Yield, 2, 0, false, false, Release, true, "", nullptr},
      {"a yield between rows calls FinishJPEG", Where::Yield, 40, 0, false, false,
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) { host.call<void>(run.raw, "FinishJPEG"); }, false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         EXPECT_EQ(PictureSize(host, run.raw), "nil") << "a decode cut short gives no picture";
         EXPECT_EQ(host.call<RBInteger>(run.raw, "LoopJPEG as integer"), 3) << "nothing is left open";
         host.setYieldHook(nullptr);
         host.set<RBInteger>(run.raw, "YieldTicks", 0);
         host.call<void>(run.raw, "Import");
         EXPECT_EQ(PictureSize(host, run.raw), "16x64") << "the importer decodes again";
       }},
      // Refused, since the decode under way must go on undisturbed, but not
      // without a word; a step its Error handler asks for is refused silently.
      {"a yield between rows calls InitJPEG and LoopJPEG", Where::Yield, 40, 0, false, false,
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         REALobject im = run.raw;
         host.on<ErrorHandler>(im, "Error", [&host, &run, im](REALobject, REALstring message, RBInteger code) {
           run.notes.push_back(StringRef::retain(message).bytes() + " " + std::to_string(code));
           run.notes.push_back("again " + std::to_string(host.call<bool>(im, "InitJPEG as boolean")));
         });
         run.notes.push_back("InitJPEG " + std::to_string(host.call<bool>(im, "InitJPEG as boolean")));
         run.notes.push_back("ErrorMessage " + host.get<StringRef>(im, "ErrorMessage").bytes());
         run.notes.push_back("LoopJPEG " + std::to_string(host.call<RBInteger>(im, "LoopJPEG as integer")));
       },
       false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         EXPECT_EQ(run.notes, (std::vector<std::string>{
                                  "InitJPEG cannot run while Import of this importer is under way 1000", "again 0",
                                  "InitJPEG 0", "ErrorMessage InitJPEG cannot run while Import of this importer is under way",
                                  "LoopJPEG cannot run while Import of this importer is under way 1000", "again 0",
                                  "LoopJPEG 3"}));
         EXPECT_EQ(PictureSize(host, run.raw), "16x64") << "the decode under way went on undisturbed";
         EXPECT_EQ(host.get<StringRef>(run.raw, "ErrorMessage").bytes(), "");
       }},
      {"a yield calls every method", Where::Yield, 0, 0, false, false,
       [](HostileImporter &t, qkzhost::Host &, ImportRun &run) { t.CallEveryMethod(run); }, false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         // FinishJPEG from a yield between rows ended the decode early.
         EXPECT_EQ(PictureSize(host, run.raw), "nil");
       }},
      {"a yield sets every property to its extreme", Where::Yield, 0, 0, false, false,
       [](HostileImporter &t, qkzhost::Host &, ImportRun &run) { t.Extremes(run); }, false, "", nullptr},
      {"a yield installs a half-filled codec table", Where::Yield, 5, 0, false, false,
       [](HostileImporter &t, qkzhost::Host &, ImportRun &) {
         t.UseTable(t.HalfFilledTable({offsetof(JPEGAPI, jpeg_read_scanlines), offsetof(JPEGAPI, jpeg_finish_decompress),
                                       offsetof(JPEGAPI, jpeg_destroy_decompress)}));
       },
       false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         EXPECT_EQ(PictureSize(host, run.raw), "16x64") << "the decode keeps the table it started with";
       }},
      // The first yield comes before the decode takes its table: the act puts
      // a table in place there that lacks an entry point the decode, as it
      // started, does not call; later yields change the settings that would
      // call it. The decode goes on as it started.
      {"a yield asks for markers the decode's table cannot save", Where::Yield, 0, 0, false, false,
       [](HostileImporter &t, qkzhost::Host &host, ImportRun &run) {
         if (run.notes.empty()) t.UseTable(t.HalfFilledTable({offsetof(JPEGAPI, jpeg_save_markers)}));
         else host.set<bool>(run.raw, "ReadExifData", true);
         run.notes.push_back("acted");
       },
       false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         EXPECT_EQ(PictureSize(host, run.raw), "16x64") << "the decode keeps the settings it started with";
       }},
      {"a yield drops Data for a table that cannot read memory", Where::Yield, 1, 0, false, false,
       [](HostileImporter &t, qkzhost::Host &host, ImportRun &run) {
         t.UseTable(t.HalfFilledTable({offsetof(JPEGAPI, jpeg_mem_src)}));
         host.set(run.raw, "Data", StringRef());
       },
       false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         EXPECT_EQ(PictureSize(host, run.raw), "nil");
       },
       true},
      {"HeadersRead releases the importer", Where::HeadersRead, 0, 0, false, false, Release, true, "", nullptr},
      {"HeadersRead calls every method", Where::HeadersRead, 1, 0, false, false,
       [](HostileImporter &t, qkzhost::Host &, ImportRun &run) { t.CallEveryMethod(run); }, false, "",
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         // HeadersRead is where a program may act on the decode: every step
         // runs (ImportCMYK left Mode at CMYK, which a colour file does not
         // fit), and the decode they replaced ends without a picture.
         EXPECT_EQ(run.notes, (std::vector<std::string>{"InitJPEG 0", "LoopJPEG 0", "ReadHeader 1", "MarkerCount 0"}));
         EXPECT_EQ(PictureSize(host, run.raw), "nil");
       }},
      {"HeadersRead sets every property to its extreme", Where::HeadersRead, 0, 0, false, false,
       [](HostileImporter &t, qkzhost::Host &, ImportRun &run) { t.Extremes(run); }, false, "", nullptr},
      {"Info of corrupt data releases the importer", Where::Info, 0, 0, true, false, Release, true, "", nullptr},
      {"Info of corrupt data resizes PictureData to 0", Where::Info, 0, 1, true, false,
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         host.set<RBInteger>(host.get<ObjectRef>(run.raw, "PictureData"), "Size", 0);
       },
       false, "OutOfBoundsException: Data Memoryblock is too small for the next row", nullptr},
      {"Info of corrupt data resizes PictureData to 1", Where::Info, 0, 11, true, false,
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) {
         host.set<RBInteger>(host.get<ObjectRef>(run.raw, "PictureData"), "Size", 1);
       },
       false, "OutOfBoundsException: Data Memoryblock is too small for the next row", nullptr},
      {"Info of corrupt data sets PictureData to nil", Where::Info, 0, 1, true, false,
       [](HostileImporter &, qkzhost::Host &host, ImportRun &run) { host.set(run.raw, "PictureData", ObjectRef()); },
       false, "NilObjectException: Data Memoryblock is nil", nullptr},
      {"Info of corrupt data calls every method", Where::Info, 0, 0, true, false,
       [](HostileImporter &t, qkzhost::Host &, ImportRun &run) { t.CallEveryMethod(run); }, false, "", nullptr},
  };
  const std::string good = Jpeg("good.jpg", 16, 64);
  const std::string cut = Truncated("cut.jpg", 16, 64);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    ImportRun run;
    run.im = host->newObject(kImporter);
    run.raw = run.im.get();
    host->set<RBInteger>(run.raw, "Mode", c.mode);
    if (c.notAJpeg) host->set(run.raw, "Data", host->newString("this is not a JPEG", kREALTextEncodingUnknown));
    else if (c.fromData) host->set(run.raw, "Data", host->newString(testfiles::Slurp(good), kREALTextEncodingUnknown));
    else host->set(run.raw, "File", host->newFolderItem(c.truncated ? cut : good));
    HostileImporter &self = *this;
    qkzhost::Host &h = *host;
    auto act = [&] {
      if (c.atYield != 0 && run.acted) return;
      run.acted = true;
      c.act(self, h, run);
    };
    switch (c.where) {
      case Where::Error:
        host->on<ErrorHandler>(run.raw, "Error", [&](REALobject, REALstring, RBInteger) { act(); });
        break;
      case Where::Info:
        host->on<InfoHandler>(run.raw, "Info", [&](REALobject, REALstring, RBInteger level, RBInteger) {
          if (level < 0) act();
        });
        break;
      case Where::HeadersRead:
        host->on<bool(REALobject)>(run.raw, "HeadersRead", [&](REALobject) {
          act();
          return false;
        });
        break;
      case Where::Yield:
        YieldEverywhere(run.raw, [&](int n) {
          if (run.acted) run.yieldsAfterAct++;
          if (c.atYield == 0 || n == c.atYield) act();
        });
        break;
    }
    host->call<void>(run.raw, "Import");
    EXPECT_TRUE(run.acted) << "the act ran";
    EXPECT_EQ(TakeException(), c.exception);
    EXPECT_EQ(host->referenceCount(run.raw) == 0, c.gone) << "the importer lives exactly as long as it is held";
    if (c.check) c.check(*this, *host, run);
    host->setYieldHook(nullptr);
  }
}

// An importer let go with its decode open (between two LoopJPEG calls of the
// program, or in a yield between two rows of Import) finishes that decode as
// it ends. The codec's complaint about the rows never read reaches no event:
// a handler would be given an object that is going, and what it did with it
// (a decode of its own, say) would run inside the error exit of the codec.
TEST_F(HostileImporter, AnImporterLetGoWithItsDecodeOpenRaisesNoEvent) {
  const std::string good = Jpeg("open.jpg", 16, 64);
  for (const bool inImport : {false, true}) {
    SCOPED_TRACE(inImport ? "in a yield between rows of Import" : "between two LoopJPEG calls");
    StartCase();
    ImportRun run;
    run.im = host->newObject(kImporter);
    run.raw = run.im.get();
    host->set(run.raw, "File", host->newFolderItem(good));
    // The handlers, put in place as the program lets go.
    int events = 0;
    auto letGo = [&] {
      auto act = [&] {
        events++;
        CallEveryMethod(run);
      };
      host->on<ErrorHandler>(run.raw, "Error", [=](REALobject, REALstring, RBInteger) { act(); });
      host->on<InfoHandler>(run.raw, "Info", [=](REALobject, REALstring, RBInteger, RBInteger) { act(); });
      run.im = ObjectRef();
    };
    if (inImport) {
      YieldEverywhere(run.raw, [&](int n) {
        if (n == 40) letGo();
      });
      host->call<void>(run.raw, "Import");
      host->setYieldHook(nullptr);
    } else {
      ASSERT_TRUE(host->call<bool>(run.raw, "InitJPEG as boolean"));
      for (int row = 0; row < 5; row++) ASSERT_EQ(host->call<RBInteger>(run.raw, "LoopJPEG as integer"), 0);
      letGo();
    }
    EXPECT_FALSE(run.im);
    EXPECT_EQ(events, 0);
  }
}

// An object larger than our own: the table's create clears every byte the
// table says the object has, as a library with a larger object would.
extern "C" void CreateLargeDecompress(j_decompress_ptr cinfo, int version, size_t size) {
  jpeg_error_mgr *err = cinfo->err;
  void *client = cinfo->client_data;
  memset(cinfo, 0, size);
  cinfo->err = err;
  cinfo->client_data = client;
  jpeg_CreateDecompress(cinfo, version, sizeof(jpeg_decompress_struct));
}

// A table without an entry point the decode would call: InitJPEG answers
// false before any call, after the previous decode's results are cleared,
// and raises nothing (the decode steps raise no host exception); the slot is
// named in the debug log.
TEST_F(HostileImporter, AHalfFilledCodecTableFailsTheDecodeBeforeAnyCall) {
  struct TableCase {
    size_t emptied;
    bool readMarkers, fromData;
    const char *missing;  // none: the decode does not call the slot (it decodes)
    bool readerDecodes;   // the one-call reader (from a string, no markers) still decodes
  };
  const TableCase cases[] = {
      {offsetof(JPEGAPI, jpeg_CreateDecompress), false, false, "jpeg_CreateDecompress missing!", false},
      {offsetof(JPEGAPI, jpeg_destroy_decompress), false, false, "jpeg_destroy_decompress missing!", false},
      {offsetof(JPEGAPI, jpeg_save_markers), true, false, "jpeg_save_markers missing!", true},
      {offsetof(JPEGAPI, jpeg_save_markers), false, false, nullptr, true},  // not called without ReadMarkers
      {offsetof(JPEGAPI, jpeg_mem_src), false, true, "jpeg_mem_src missing!", false},
      {offsetof(JPEGAPI, jpeg_mem_src), false, false, nullptr, false},  // a file has the built-in source
      {offsetof(JPEGAPI, jpeg_read_header), false, false, "jpeg_read_header missing!", false},
      {offsetof(JPEGAPI, jpeg_start_decompress), false, true, "jpeg_start_decompress missing!", false},
      {offsetof(JPEGAPI, jpeg_read_scanlines), false, false, "jpeg_read_scanlines missing!", false},
      {offsetof(JPEGAPI, jpeg_finish_decompress), false, true, "jpeg_finish_decompress missing!", false},
  };
  const std::string path = Jpeg("table.jpg", 24, 16);
  const std::string bytes = testfiles::Slurp(path);
  for (const TableCase &c : cases) {
    SCOPED_TRACE(c.missing ? c.missing : "a slot this decode does not call");
    StartCase();
    ObjectRef im = host->newObject(kImporter);
    host->set<bool>(im, "ReadMarkers", c.readMarkers);
    if (c.fromData) host->set(im, "Data", host->newString(bytes, kREALTextEncodingUnknown));
    else host->set(im, "File", host->newFolderItem(path));
    host->call<void>(im, "Import");
    ASSERT_EQ(PictureSize(*host, im), "24x16") << "the decode before, with the built-in table";
    UseTable(HalfFilledTable({c.emptied}));
    const bool started = host->call<bool>(im, "InitJPEG as boolean");
    EXPECT_EQ(started, c.missing == nullptr);
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(host->get<RBInteger>(im, "Width"), c.missing ? 0 : 24) << "reset before the decode failed";
    host->call<void>(im, "FinishJPEG");
    host->call<void>(im, "Import");
    EXPECT_EQ(PictureSize(*host, im), c.missing ? "nil" : "24x16");
    EXPECT_EQ(TakeException(), "");
    // The one-call reader refuses the same table without a word.
    ObjectRef picture = host->callGlobal<ObjectRef>(
        "", "JPEGStringToPictureQKZ(buf as string) as picture", host->newString(bytes, kREALTextEncodingUnknown));
    EXPECT_EQ(static_cast<bool>(picture), c.readerDecodes);
    EXPECT_EQ(TakeException(), "");
  }

  StartCase();
  JPEGAPI *large = HalfFilledTable({});
  large->decompressStructSize = 4096;
  large->jpeg_CreateDecompress = &CreateLargeDecompress;
  UseTable(large);
  ObjectRef im = host->newObject(kImporter);
  host->set(im, "File", host->newFolderItem(path));
  host->call<void>(im, "Import");
  ObjectRef picture = host->get<ObjectRef>(im, "Picture");
  ASSERT_TRUE(picture) << "a table whose object is larger than ours decodes";
  EXPECT_EQ(host->pictureWidth(picture), 24);
}

// A Path whose conversion stops short opens nothing: the header read and the
// import fail as for a Path that cannot be opened (no event), and the file
// the shortened name would be is not read.
TEST_F(HostileImporter, APathThatDoesNotConvertWholeReadsNoOtherFile) {
  for (const ShortenedName &name : kShortenedNames) {
    SCOPED_TRACE(name.named);
    StartCase();
    Jpeg(name.hit, 24, 16);
    ObjectRef im = host->newObject(kImporter);
    int events = 0;
    host->on<ErrorHandler>(im, "Error", [&](REALobject, REALstring, RBInteger) { events++; });
    host->set(im, "Path", host->newString(scratch_.file(name.named)));
    EXPECT_FALSE(host->call<bool>(im, "ReadHeader as boolean"));
    EXPECT_EQ(host->get<RBInteger>(im, "Width"), 0);
    host->call<void>(im, "Import");
    EXPECT_EQ(PictureSize(*host, im), "nil");
    EXPECT_EQ(events, 0);
    EXPECT_EQ(TakeException(), "");
  }
}

}  // namespace
}  // namespace hostile
