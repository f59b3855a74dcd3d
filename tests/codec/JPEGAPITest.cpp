// The JPEGAPI table and its shared members, called through the host as a
// program calls them.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "plugin/DebugLog.h"
#include "plugin/Registration.h"

// Checks the one current JPEGAPI table that the owner classes share: how loading fills it, which
// replacements SetAPI takes, and what API and GetJPEGVersion answer from it. Most calls go through
// the host, and their effect is read from CurrentJPEGAPI and the host's pending exception. An
// accepted table is used by address, so a local one must outlive its time as the current table;
// passing nil brings back the built-in one. The plug-in's entry point is declared here so that one
// test can run the loading itself.
extern "C" void REALPluginMain(REALHostResolver resolver);

namespace {

using codectest::CodecTest;
using qkzhost::StringRef;

class JPEGAPITest : public CodecTest {
 protected:
  StringRef API() { return host_->getShared<StringRef>("JPEGImporterQKZ", "API"); }
  void SetAPI(const char *className, void *table) {
    host_->callShared<void>(className, codectest::kSetAPIDeclaration, table);
  }
  std::string Version(const char *className) {
    return host_->callShared<StringRef>(className, codectest::kGetJPEGVersionDeclaration).bytes();
  }
  // A foreign table that passes SetAPI's checks and has nothing else.
  static JPEGAPI Foreign(const char *name) {
    // Starts zeroed, so the function pointers are null: such a table serves the shared members,
    // but no codec call may run while it is current.
    JPEGAPI table = {};
    table.size = kJPEGAPISize;
    // Copies the 12 characters without a terminator; the zeroed remainder of the field supplies
    // it.
    memcpy(table.kennung, "QKZ JPEG API", 12);
    table.libraryName = name;
    return table;
  }
};

// Reads by byte offset instead of by member, so the checks cover the layout that a foreign table
// must share. memcpy avoids any demand on alignment.
template <class T>
uint64_t Bits(const void *record, size_t offset) {
  T value;
  memcpy(&value, static_cast<const char *>(record) + offset, sizeof value);
  return static_cast<uint64_t>(value);
}
template <class F>
uint64_t Address(F *f) {
  return reinterpret_cast<uint64_t>(reinterpret_cast<void (*)()>(f));
}

// A plain TEST without the fixture, since the loading is the thing under test and must happen
// after the table was spoiled.
TEST(BuiltinJPEGAPITest, LoadingFillsTheBuiltinTableAndMakesItCurrent) {
  // Spoil both, then let the library's own entry point run its registration.
  ForgetRegistration();
  JPEGAPI foreign = {};
  // No field may keep this pattern: even the two unused slots at the end have to come back as
  // zero.
  memset(&BuiltinJPEGAPI, 0xA5, sizeof BuiltinJPEGAPI);
  CurrentJPEGAPI = &foreign;
  {
    qkzhost::Host loader;
    loader.runPluginMain(&REALPluginMain);
  }
  ForgetRegistration();

  ASSERT_EQ(CurrentJPEGAPI, &BuiltinJPEGAPI);
  const void *t = &BuiltinJPEGAPI;
  struct Field {
    size_t offset;
    uint64_t value;
  };
  // The table is 264 bytes, or 33 slots of eight, and the last slot begins at 256. The identity at
  // 8 and the name pointer at 24 are left out here and compared after the loop.
  const Field fields[] = {
      {0, 264},
      {32, 90},
      {36, 0},
      {40, 568},
      {48, 632},
      {56, Address(&jpeg_CreateCompress)},
      {64, Address(&jpeg_CreateDecompress)},
      {72, Address(&jpeg_destroy_compress)},
      {80, Address(&jpeg_destroy_decompress)},
      {88, Address(&jpeg_stdio_dest)},
      {96, Address(&jpeg_stdio_src)},
      {104, Address(&jpeg_mem_dest)},
      {112, Address(&jpeg_mem_src)},
      {120, Address(&jpeg_set_defaults)},
      {128, Address(&jpeg_default_colorspace)},
      {136, Address(&jpeg_set_quality)},
      {144, Address(&jpeg_simple_progression)},
      {152, Address(&jpeg_start_compress)},
      {160, Address(&jpeg_write_scanlines)},
      {168, Address(&jpeg_finish_compress)},
      {176, Address(&jpeg_write_marker)},
      {184, Address(&jpeg_write_m_header)},
      {192, Address(&jpeg_write_m_byte)},
      {200, Address(&jpeg_read_header)},
      {208, Address(&jpeg_start_decompress)},
      {216, Address(&jpeg_read_scanlines)},
      {224, Address(&jpeg_finish_decompress)},
      {232, Address(&jpeg_save_markers)},
      {240, Address(&::free)},
      {248, 0},
      {256, 0},
  };
  for (const Field &f : fields) {
    SCOPED_TRACE(f.offset);
    // These two are four-byte fields sharing one slot. An eight-byte read at 36 would take in half
    // of the value at 40.
    if (f.offset == 32 || f.offset == 36)
      EXPECT_EQ(Bits<int32_t>(t, f.offset), f.value);
    else
      EXPECT_EQ(Bits<uint64_t>(t, f.offset), f.value);
  }
  EXPECT_EQ(memcmp(static_cast<const char *>(t) + 8, "QKZ JPEG API\0\0\0\0", 16), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(Bits<uint64_t>(t, 24)), "libjpeg");
}

TEST_F(JPEGAPITest, BuiltinTableCreatesWorkingCodecObjects) {
  // The table's version and object sizes are what its library accepts.
  ASSERT_EQ(CurrentJPEGAPI, &BuiltinJPEGAPI);
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // Must come before the create calls, which keep err when they clear the object and report a
  // wrong version or size through it. The standard manager would then end the process.
  d.err = jpeg_std_error(&err);
  c.err = &err;
  BuiltinJPEGAPI.jpeg_CreateDecompress(&d, BuiltinJPEGAPI.libraryVersion, BuiltinJPEGAPI.decompressStructSize);
  BuiltinJPEGAPI.jpeg_CreateCompress(&c, BuiltinJPEGAPI.libraryVersion, BuiltinJPEGAPI.compressStructSize);
  EXPECT_NE(d.mem, nullptr);
  EXPECT_NE(c.mem, nullptr);
  BuiltinJPEGAPI.jpeg_destroy_decompress(&d);
  BuiltinJPEGAPI.jpeg_destroy_compress(&c);
}

TEST_F(JPEGAPITest, SetAPIRefusesAWrongSizeOrIdentityAndKeepsTheCurrentTable) {
  struct Case {
    const char *what;
    uint64_t size;
    // Sixteen characters without room for more, so the unterminated case fills the array to its
    // last byte.
    const char kennung[16];
    const char *refusal;  // none: accepted
  };
  // Size and identity must match exactly, but the identity is compared as text: what follows its
  // terminator is ignored, so the last case is accepted.
  const Case cases[] = {
      {"size 263", 263, "QKZ JPEG API", "API sizes don't match!"},
      {"size 272", 272, "QKZ JPEG API", "API sizes don't match!"},
      {"size 0", 0, "QKZ JPEG API", "API sizes don't match!"},
      {"kennung one short", 264, "QKZ JPEG AP", "API identifiers don't match!"},
      {"kennung one long", 264, "QKZ JPEG APIs", "API identifiers don't match!"},
      {"kennung other case", 264, "qkz jpeg api", "API identifiers don't match!"},
      {"kennung empty", 264, "", "API identifiers don't match!"},
      {"kennung unterminated", 264, {'Q', 'K', 'Z', ' ', 'J', 'P', 'E', 'G', ' ', 'A', 'P', 'I', 'X', 'X', 'X', 'X'},
       "API identifiers don't match!"},
      {"text after the terminator", 264, {'Q', 'K', 'Z', ' ', 'J', 'P', 'E', 'G', ' ', 'A', 'P', 'I', 0, 'X', 'Y', 'Z'},
       nullptr},
  };
  JPEGAPI current = Foreign("current");
  for (const char *className : {"JPEGImporterQKZ", "JPEGExporterQKZ"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(className) + ": " + c.what);
      // Each case starts from a foreign table, so a refusal that fell back to the built-in one
      // would be told apart from a refusal that changed nothing.
      SetAPI(className, &current);
      ASSERT_EQ(CurrentJPEGAPI, &current);
      JPEGAPI candidate = Foreign("candidate");
      candidate.size = c.size;
      memcpy(candidate.kennung, c.kennung, 16);
      SetAPI(className, &candidate);
      // Taken in each round, accepted or not, so that no exception is left over to be mistaken for
      // the next case's.
      auto raised = host_->takeException();
      if (c.refusal) {
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->className, "UnsupportedOperationException");
        EXPECT_EQ(raised->message, c.refusal);
        EXPECT_EQ(raised->errorNumber, 0);
        EXPECT_EQ(CurrentJPEGAPI, &current);
        EXPECT_EQ(API().bytes(), "current");
      } else {
        EXPECT_FALSE(raised.has_value());
        EXPECT_EQ(CurrentJPEGAPI, &candidate);
      }
    }
  }
  // The last accepted candidate was local to the loop, so its address must not stay current.
  SetAPI("JPEGImporterQKZ", nullptr);
}

TEST_F(JPEGAPITest, SetAPIReadsNothingBeyondAWrongSize) {
  // A record that is nothing but a size: the identity that would follow it
  // must not be read (the sanitizer build checks the bounds).
  std::unique_ptr<uint64_t> sizeOnly(new uint64_t(16));
  SetAPI("JPEGExporterQKZ", sizeOnly.get());
  auto raised = host_->takeException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->message, "API sizes don't match!");
  EXPECT_EQ(CurrentJPEGAPI, &BuiltinJPEGAPI);
}

TEST_F(JPEGAPITest, AcceptedTableIsUsedByReferenceUntilNilRestoresTheBuiltinOne) {
  JPEGAPI foreign = Foreign("mylib");
  SetAPI("JPEGExporterQKZ", &foreign);
  EXPECT_FALSE(host_->exceptionPending());
  EXPECT_EQ(CurrentJPEGAPI, &foreign);
  EXPECT_EQ(API().bytes(), "mylib");
  // Both classes share the one current table.
  EXPECT_EQ(host_->getShared<StringRef>("JPEGExporterQKZ", "API").bytes(), "mylib");

  // Changed without another SetAPI: the new name shows only if the table itself is read at each
  // call and no copy was made.
  foreign.libraryName = "renamed";
  EXPECT_EQ(API().bytes(), "renamed");

  SetAPI("JPEGImporterQKZ", nullptr);
  EXPECT_FALSE(host_->exceptionPending());
  EXPECT_EQ(CurrentJPEGAPI, &BuiltinJPEGAPI);
  StringRef name = API();
  EXPECT_EQ(name.bytes(), "libjpeg");
  EXPECT_EQ(name.encoding(), kREALTextEncodingASCII);
}

TEST_F(JPEGAPITest, APIAnswersNothingForANamelessTableAndConvertsANonASCIIName) {
  JPEGAPI nameless = Foreign(nullptr);
  SetAPI("JPEGImporterQKZ", &nameless);
  // A null name and an empty one look the same to the caller: both give a nil string.
  EXPECT_FALSE(API());
  JPEGAPI empty = Foreign("");
  SetAPI("JPEGImporterQKZ", &empty);
  EXPECT_FALSE(API());

  // The hex escape ends at the j, which is no hex digit, so the name holds the single byte E9
  // between "lib" and "jpeg".
  JPEGAPI accented = Foreign("lib\xe9jpeg");
  SetAPI("JPEGImporterQKZ", &accented);
  // Throws away earlier debug lines, so the count of one below belongs to the API call alone.
  Lines();
  DebugLogEnabled = true;
  EXPECT_EQ(API().bytes(), "lib\xe9jpeg");
  DebugLogEnabled = false;
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the line is left open.
  EXPECT_EQ(lines[0].rfind("QKZ Debug: Error: text is not ascii", 0), 0u) << lines[0];
}

TEST_F(JPEGAPITest, GetJPEGVersionAsksTheBuiltinLibraryWhateverTableIsCurrent) {
  EXPECT_EQ(Version("JPEGImporterQKZ"), "9.0");
  JPEGAPI foreign = Foreign("other");
  // 62 would read as 6.2, so an answer taken from the current table couldn't be mistaken for 9.0.
  foreign.libraryVersion = 62;
  SetAPI("JPEGImporterQKZ", &foreign);
  EXPECT_EQ(Version("JPEGExporterQKZ"), "9.0");
  EXPECT_EQ(Version("JPEGImporterQKZ"), "9.0");
  StringRef answer = host_->callShared<StringRef>("JPEGImporterQKZ", codectest::kGetJPEGVersionDeclaration);
  EXPECT_EQ(answer.encoding(), kREALTextEncodingASCII);
}

TEST_F(JPEGAPITest, VersionProbeAcceptsOnlyTheBuiltinLibrarysVersion) {
  struct Case {
    int version;
    bool accepted;
  };
  // The library compares the version for equality, so the direct neighbours 89 and 91 are refused
  // just like distant, zero and negative values.
  const Case cases[] = {{90, true}, {89, false}, {91, false}, {80, false}, {62, false},
                        {122, false}, {50, false}, {0, false}, {-1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(testJPEGVersion(c.version), c.accepted);
  }
}

TEST_F(JPEGAPITest, ProbeErrorExitWithoutCodecObjectOnlyLogs) {
  DebugLogEnabled = true;
  jpeg_test_error_exit(nullptr);  // returns instead of jumping nowhere
  DebugLogEnabled = false;
  EXPECT_EQ(Lines().size(), 1u);
}

}  // namespace
