// Marker capture on real files. cjpeg makes the picture, exiftool tags it
// (JFIF, EXIF, XMP, a comment, an ICC profile that it splits over three APP2
// chunks) and says what it wrote; the cases exiftool cannot make (chunks out
// of order, duplicated or renumbered, APP1 payloads cut to a boundary) are
// built by rearranging or adding segments with the small writer below. Every
// file is read with the codec's own calls through CurrentJPEGAPI, saving
// APP0..APP15 and COM whole, as a decode does, into a zero-filled importer
// record.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "codec/JPEGAPI.h"
#include "importer/ImporterRecord.h"
#include "importer/Markers.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "plugin/MemoryBlock.h"
#include "plugin/References.h"
#include "plugin/Registration.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::ObjectRef;
using qkzhost::StringRef;

const char kMarkerClass[] = "JPEGImporterMarkerQKZ";
// Stands for the namespace header in front of a packet; only the packet id
// decides.
const std::string kXMPHeader("xmp-namespace\0", 14);

// -- Files and tools ----------------------------------------------------------------

using testfiles::Output;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

// -- Segments --------------------------------------------------------------------------

struct Segment {
  int code;
  std::string payload;  // after the length field
};

// The segments between SOI and the first scan, and everything from the scan's
// SOS on. False for anything that does not walk cleanly inside the file.
bool SplitJPEG(const std::string &jpeg, std::vector<Segment> *head, std::string *scan) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  head->clear();
  size_t p = 2;
  while (p + 4 <= jpeg.size() && byte(p) == 0xFF) {
    if (byte(p + 1) == 0xDA) {
      *scan = jpeg.substr(p);
      return true;
    }
    const size_t length = size_t(byte(p + 2)) << 8 | byte(p + 3);
    if (length < 2 || p + 2 + length > jpeg.size()) return false;
    head->push_back({byte(p + 1), jpeg.substr(p + 4, length - 2)});
    p += 2 + length;
  }
  return false;
}

// SOI, the segments, then the scan. A payload that does not fit a segment's
// length field fails the test instead of being written.
std::string JoinJPEG(const std::vector<Segment> &head, const std::string &scan) {
  std::string jpeg("\xFF\xD8", 2);
  for (const Segment &s : head) {
    if (s.payload.size() > 65533) {
      ADD_FAILURE() << "a payload of " << s.payload.size() << " bytes does not fit a segment";
      return {};
    }
    const size_t length = s.payload.size() + 2;
    jpeg += '\xFF';
    jpeg += static_cast<char>(s.code);
    jpeg += static_cast<char>(length >> 8);
    jpeg += static_cast<char>(length & 0xFF);
    jpeg += s.payload;
  }
  return jpeg + scan;
}

bool IsMarkerSegment(const Segment &s) { return (s.code >= 0xE0 && s.code <= 0xEF) || s.code == 0xFE; }

// -- Reading with the codec -------------------------------------------------------------

// The codec object after jpeg_read_header, with the markers saved the way a
// decode saves them. Its error exit jumps back into Read.
class SavedMarkers {
 public:
  explicit SavedMarkers(std::string jpeg) : bytes_(std::move(jpeg)) {}
  ~SavedMarkers() {
    if (created_) CurrentJPEGAPI->jpeg_destroy_decompress(&cinfo_);
  }
  SavedMarkers(const SavedMarkers &) = delete;
  SavedMarkers &operator=(const SavedMarkers &) = delete;

  bool Read() {
    JPEGAPI *const api = CurrentJPEGAPI;
    memset(&cinfo_, 0, sizeof cinfo_);
    cinfo_.err = jpeg_std_error(&errorManager_);
    errorManager_.error_exit = &Exit;
    cinfo_.client_data = this;
    if (setjmp(jump_)) return false;
    api->jpeg_CreateDecompress(&cinfo_, api->libraryVersion, static_cast<size_t>(api->decompressStructSize));
    created_ = true;
    for (int code = 0xE0; code <= 0xEF; ++code) api->jpeg_save_markers(&cinfo_, code, 0xFFFF);
    api->jpeg_save_markers(&cinfo_, 0xFE, 0xFFFF);
    api->jpeg_mem_src(&cinfo_, reinterpret_cast<const unsigned char *>(bytes_.data()), bytes_.size());
    return api->jpeg_read_header(&cinfo_, TRUE) == JPEG_HEADER_OK;
  }
  j_decompress_ptr cinfo() { return &cinfo_; }

 private:
  static void Exit(j_common_ptr cinfo) { longjmp(static_cast<SavedMarkers *>(cinfo->client_data)->jump_, 1); }

  std::string bytes_;
  jpeg_decompress_struct cinfo_;
  jpeg_error_mgr errorManager_;
  jmp_buf jump_;
  bool created_ = false;
};

// The profile ReadICCProfile assembles, and whether it answered one.
struct Profile {
  bool found;
  std::string bytes;
};
Profile AssembleProfile(const std::string &jpeg) {
  SavedMarkers saved(jpeg);
  if (!saved.Read()) {
    ADD_FAILURE() << "the codec could not read the file";
    return {false, {}};
  }
  JOCTET *profile = reinterpret_cast<JOCTET *>(1);
  unsigned int length = 12345;
  const bool found = ReadICCProfile(saved.cinfo(), &profile, &length);
  Profile result{found, {}};
  if (found) {
    result.bytes.assign(reinterpret_cast<const char *>(profile), length);
    free(profile);
  } else {
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(length, 0u);
  }
  return result;
}

// -- The stand-in plug-in: the marker class only -----------------------------------------

// Registered through the library's own sequence. Every host of this process
// gets the same definition record, which the previous registration set to its
// interface level: it goes back to the authored version first.
void RegisterMarkerClassOnly(void) {
  InitPlugin("JPEG");
  REALclassDefinition *marker = ImporterMarkerClassDefinition();
  marker->version = kCurrentREALControlVersion;
  PluginDefinitions definitions = {};
  definitions.importerMarker = marker;
  RegisterPluginDefinitions(definitions);
}
void MarkerOnlyMain(REALHostResolver resolver) { StartPlugin(resolver, &RegisterMarkerClassOnly); }

// The importer's own class next to it, for the importer's marker methods.
void RegisterImporterAndMarker(void) {
  InitPlugin("JPEG");
  PluginDefinitions definitions = {};
  definitions.importer = ImporterClassDefinition();
  definitions.importerMarker = ImporterMarkerClassDefinition();
  definitions.importer->version = kCurrentREALControlVersion;
  definitions.importerMarker->version = kCurrentREALControlVersion;
  RegisterPluginDefinitions(definitions);
}
void ImporterMain(REALHostResolver resolver) { StartPlugin(resolver, &RegisterImporterAndMarker); }

// -- The fixture ----------------------------------------------------------------------------

class MarkersTest : public ::testing::Test {
 protected:
  // The registration the host runs.
  virtual REALPluginMainProc PluginMain() const { return &MarkerOnlyMain; }

  void SetUp() override {
    ForgetRegistration();
    testsys::ClearDebugOutput();
    host_ = std::make_unique<qkzhost::Host>();
    host_->runPluginMain(PluginMain());
    FillBuiltinJPEGAPI();
    strings0_ = host_->liveStrings();
    objects0_ = host_->liveObjects();
    // Zero-filled, as the host hands instance data over.
    record_ = static_cast<JPEGDecompresssClassData *>(PluginAlloc(sizeof(JPEGDecompresssClassData)));
    ASSERT_NE(record_, nullptr);
  }

  void TearDown() override {
    if (record_) {
      ReleaseRecord();
      PluginFree(record_);
    }
    DebugLogEnabled = false;
    if (!host_) return;
    EXPECT_EQ(host_->liveStrings(), strings0_) << "strings leaked or released once too often";
    EXPECT_EQ(host_->liveObjects(), objects0_) << "objects leaked or released once too often";
    EXPECT_EQ(host_->misuses(), std::vector<std::string>{}) << "the plug-in misused the host";
    host_.reset();
    ForgetRegistration();
    testsys::ClearDebugOutput();
  }

  // What the record holds of a capture, given back.
  void ReleaseRecord() {
    _ClearMarkers(record_);
    ReleaseString(record_->ExifData);
    ReleaseString(record_->XMPData);
    ReleaseString(record_->exifThumbnail);
  }

  void Capture(const std::string &jpeg, bool exif = true, bool xmp = true) {
    SavedMarkers saved(jpeg);
    ASSERT_TRUE(saved.Read()) << "the codec could not read the file";
    record_->ReadExifData = exif;
    record_->ReadXMPData = xmp;
    CaptureMarkers(record_, saved.cinfo());
  }

  REALobject Item(int64_t i) const { return record_->Markers[i]; }
  REALstring DataOf(REALobject marker) const { return ImporterMarkerData(marker)->Data; }
  std::string Bytes(REALstring s) const { return StringRef::retain(s).bytes(); }

  std::unique_ptr<qkzhost::Host> host_;
  JPEGDecompresssClassData *record_ = nullptr;
  int64_t strings0_ = 0;
  int64_t objects0_ = 0;
};

// A picture from cjpeg (with its JFIF APP0) and a 150,000-byte ICC profile,
// too large for one APP2 segment; exiftool writes tagged copies.
class TaggedFiles : public MarkersTest {
 protected:
  void SetUp() override {
    MarkersTest::SetUp();
    if (!Shell("command -v cjpeg && command -v exiftool")) GTEST_SKIP() << "cjpeg or exiftool missing";
    ASSERT_TRUE(scratch_.made());
    dir_ = scratch_.path();
    std::string picture = "P6 32 16 255\n";
    for (int i = 0; i < 32 * 16 * 3; i++) picture += static_cast<char>(i * 5);
    ASSERT_TRUE(Spit(dir_ + "/picture.ppm", picture));
    ASSERT_TRUE(Shell("cd " + dir_ + " && cjpeg picture.ppm > picture.jpg"));
    base_ = Slurp(dir_ + "/picture.jpg");

    // A profile header (size, class, colour space, signature) and bytes that
    // differ from position to position, so that a chunk at the wrong offset shows.
    profile_.assign(150000, '\0');
    const uint32_t size = static_cast<uint32_t>(profile_.size());
    for (int i = 0; i < 4; ++i) profile_[i] = static_cast<char>(size >> (24 - 8 * i));
    profile_.replace(12, 12, "mntrRGB XYZ ");
    profile_.replace(36, 4, "acsp");
    for (size_t i = 132; i < profile_.size(); ++i) profile_[i] = static_cast<char>(i * 31 + i / 251);
    ASSERT_TRUE(Spit(dir_ + "/profile.icc", profile_));

    ASSERT_TRUE(Shell("cd " + dir_ +
                      " && exiftool -q -q -ExifByteOrder=MM -Artist=Photographer -XMP-dc:Title=Harbour"
                      " -Comment=Evening '-ICC_Profile<=profile.icc' -o tagged.jpg picture.jpg"));
    tagged_ = Slurp(dir_ + "/tagged.jpg");
    ASSERT_TRUE(SplitJPEG(tagged_, &head_, &scan_));
  }

  // What exiftool says about a file of ours.
  std::string Tool(const std::string &arguments, const std::string &jpeg) {
    EXPECT_TRUE(Spit(dir_ + "/judged.jpg", jpeg));
    return Output("cd " + dir_ + " && exiftool " + arguments + " judged.jpg");
  }

  // The tagged file's segments with the ICC chunks replaced by `chunks`, in
  // that order, where they stood.
  std::string WithChunks(const std::vector<std::string> &chunks) {
    std::vector<Segment> head;
    bool placed = false;
    for (const Segment &s : head_) {
      if (s.code == 0xE2) {
        if (!placed)
          for (const std::string &c : chunks) head.push_back({0xE2, c});
        placed = true;
        continue;
      }
      head.push_back(s);
    }
    return JoinJPEG(head, scan_);
  }
  // The tagged file's ICC chunks, in file order.
  std::vector<std::string> Chunks() const {
    std::vector<std::string> chunks;
    for (const Segment &s : head_)
      if (s.code == 0xE2) chunks.push_back(s.payload);
    return chunks;
  }

  testfiles::ScratchFolder scratch_{"qkz-markers"};
  std::string dir_, base_, tagged_, scan_, profile_;
  std::vector<Segment> head_;
};

// -- The class -------------------------------------------------------------------------------

TEST_F(MarkersTest, TheClassAsTheHostSeesIt) {
  const qkzhost::ClassInfo *info = host_->findClass(kMarkerClass);
  ASSERT_NE(info, nullptr);
  const REALclassDefinition &d = *info->record;
  EXPECT_EQ(d.dataSize, 32u);
  EXPECT_EQ(d.constructor, nullptr);
  EXPECT_NE(d.destructor, nullptr);
  EXPECT_EQ(d.mFlags, 4u);
  EXPECT_EQ(d.version, PluginSDKLevel);
  EXPECT_EQ(d.methodCount + d.eventCount + d.constantCount + d.sharedPropertyCount + d.sharedMethodCount, 0u);
  const char *const names[] = {"Marker", "OriginalLength", "DataLength", "Data"};
  const char *const types[] = {"Integer", "Integer", "Integer", "String"};
  ASSERT_EQ(d.propertyCount, 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(d.properties[i].name, names[i]);
    EXPECT_STREQ(d.properties[i].type, types[i]);
    EXPECT_EQ(d.properties[i].flags, 6u);
    EXPECT_EQ(d.properties[i].getter, REALstandardGetter);
    EXPECT_EQ(d.properties[i].setter, REALstandardSetter);
  }

  // The automatic properties land in the fields the capture fills.
  ObjectRef marker = host_->newObject(kMarkerClass);
  ASSERT_TRUE(marker);
  JPEGImporterMarkerData *data = ImporterMarkerData(marker);
  ASSERT_EQ(static_cast<void *>(data), host_->instanceData(marker));
  host_->set<RBInteger>(marker, "Marker", 225);
  host_->set<RBInteger>(marker, "OriginalLength", 70000);
  host_->set<RBInteger>(marker, "DataLength", 65533);
  host_->set<StringRef>(marker, "Data", host_->newString("payload"));
  EXPECT_EQ(data->Marker, 225);
  EXPECT_EQ(data->OriginalLength, 70000);
  EXPECT_EQ(data->DataLength, 65533);
  EXPECT_EQ(Bytes(data->Data), "payload");
  // The destructor gives the Data string back: the fixture sees no string
  // left over once the object is gone.
  marker = ObjectRef();
  EXPECT_EQ(host_->liveObjects(), objects0_);
}

// -- Capture ---------------------------------------------------------------------------------

TEST_F(TaggedFiles, EveryMarkerInFileOrderWithItsPayload) {
  Capture(tagged_);
  // exiftool's own account of the segments: code and payload length.
  std::vector<std::pair<int, int64_t>> expected;
  const std::string listing = Tool("-v1", tagged_);
  for (size_t at = listing.find("JPEG "); at != std::string::npos; at = listing.find("JPEG ", at + 1)) {
    int n = 0;
    long long length = 0;
    char kind[8] = {};
    if (sscanf(listing.c_str() + at, "JPEG APP%d (%lld bytes)", &n, &length) == 2)
      expected.push_back({0xE0 + n, length});
    else if (sscanf(listing.c_str() + at, "JPEG %3[COM] (%lld bytes)", kind, &length) == 2)
      expected.push_back({0xFE, length});
  }
  ASSERT_EQ(expected.size(), 7u) << listing;  // JFIF, EXIF, XMP, three ICC chunks, the comment
  std::vector<const Segment *> file;
  for (const Segment &s : head_)
    if (IsMarkerSegment(s)) file.push_back(&s);
  ASSERT_EQ(file.size(), expected.size());

  ASSERT_EQ(record_->MarkerCount, 7);
  ASSERT_NE(record_->Markers, nullptr);
  for (int64_t i = 0; i < 7; ++i) {
    SCOPED_TRACE("marker " + std::to_string(i));
    REALobject m = Item(i);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(host_->get<RBInteger>(m, "Marker"), expected[i].first);
    EXPECT_EQ(host_->get<RBInteger>(m, "OriginalLength"), expected[i].second);
    EXPECT_EQ(host_->get<RBInteger>(m, "DataLength"), expected[i].second);
    StringRef data = host_->get<StringRef>(m, "Data");
    EXPECT_EQ(data.bytes(), file[i]->payload);
    bool ascii = true;
    for (char c : file[i]->payload) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    EXPECT_EQ(data.encoding(), ascii ? kREALTextEncodingASCII : kREALTextEncodingUnknown);
    EXPECT_EQ(host_->referenceCount(m), 1) << "the list holds one reference";
  }
  EXPECT_EQ(Bytes(DataOf(Item(6))), "Evening");
}

TEST_F(TaggedFiles, ExifAndXMPAreTheVeryStringsOfTheirMarkers) {
  Capture(tagged_);
  ASSERT_EQ(record_->MarkerCount, 7);
  ASSERT_NE(record_->ExifData, nullptr);
  ASSERT_NE(record_->XMPData, nullptr);
  EXPECT_EQ(record_->ExifData, DataOf(Item(1)));
  EXPECT_EQ(record_->XMPData, DataOf(Item(2)));
  // exiftool hands out the TIFF structure after "Exif\0\0", and the packet
  // that follows the zero-terminated namespace header.
  EXPECT_EQ(Bytes(record_->ExifData), std::string("Exif\0\0", 6) + Tool("-b -EXIF", tagged_));
  const std::string xmp = Bytes(record_->XMPData), packet = Tool("-b -XMP", tagged_);
  ASSERT_GT(packet.size(), 24u);
  ASSERT_GT(xmp.size(), packet.size());
  EXPECT_EQ(xmp.substr(xmp.size() - packet.size()), packet);
  EXPECT_EQ(xmp.find('\0'), xmp.size() - packet.size() - 1) << "the namespace header ends in a zero byte";
  EXPECT_NE(Bytes(record_->XMPData).find("Harbour"), std::string::npos);

  // The list gives its references back; the strings live on in the fields.
  _ClearMarkers(record_);
  EXPECT_EQ(record_->Markers, nullptr);
  EXPECT_EQ(record_->MarkerCount, 0);
  EXPECT_EQ(host_->liveObjects(), objects0_);
  EXPECT_EQ(Bytes(record_->ExifData).substr(0, 6), std::string("Exif\0\0", 6));
  ReleaseRecord();
  EXPECT_EQ(host_->liveStrings(), strings0_);
}

TEST_F(TaggedFiles, WithoutTheSwitchesNothingIsPicked) {
  Capture(tagged_, /*exif=*/false, /*xmp=*/false);
  EXPECT_EQ(record_->MarkerCount, 7);
  EXPECT_EQ(record_->ExifData, nullptr);
  EXPECT_EQ(record_->XMPData, nullptr);
}

TEST_F(TaggedFiles, AMarkerHandedOutOutlivesTheList) {
  Capture(tagged_);
  ObjectRef held = ObjectRef::retain(Item(6));
  EXPECT_EQ(host_->referenceCount(held), 2);
  Capture(base_);  // a new capture clears the old list first
  EXPECT_EQ(record_->MarkerCount, 1);
  EXPECT_EQ(host_->referenceCount(held), 1);
  EXPECT_EQ(host_->get<RBInteger>(held, "Marker"), 0xFE);
  EXPECT_EQ(host_->get<StringRef>(held, "Data").bytes(), "Evening");
}

TEST_F(TaggedFiles, APP1PayloadsAtTheBoundaries) {
  const std::string id = XMPPacketId;
  ASSERT_EQ(id.size(), 24u);
  struct Case {
    const char *what;
    int code;
    std::string payload;
    bool exif, xmp;
  };
  const Case cases[] = {
      {"EXIF identifier only", 0xE1, "Exif", true, false},
      {"EXIF with its zero bytes", 0xE1, std::string("Exif\0\0MM\0*", 10), true, false},
      {"lower-case identifier", 0xE1, std::string("exif\0\0MM\0*", 10), false, false},
      {"three bytes", 0xE1, "Exi", false, false},
      {"empty APP1", 0xE1, "", false, false},
      {"EXIF identifier in APP2", 0xE2, std::string("Exif\0\0", 6), false, false},
      {"packet id at the very end", 0xE1, kXMPHeader + "<?xpacket begin='' id='" + id, false, true},
      {"packet id alone", 0xE1, id, false, true},
      {"packet id short of one character", 0xE1, kXMPHeader + "<?xpacket id='" + id.substr(0, 23), false, false},
      {"23 bytes", 0xE1, id.substr(1), false, false},
      {"packet id in APP13", 0xED, kXMPHeader + id, false, false},
      {"both at once", 0xE1, "Exif" + id, true, true},
      {"empty comment", 0xFE, "", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Segment> head;
    std::string scan;
    ASSERT_TRUE(SplitJPEG(base_, &head, &scan));
    head.insert(head.begin() + 1, Segment{c.code, c.payload});
    Capture(JoinJPEG(head, scan));
    ASSERT_EQ(record_->MarkerCount, 2);
    ASSERT_NE(Item(1), nullptr);
    const JPEGImporterMarkerData *d = ImporterMarkerData(Item(1));
    EXPECT_EQ(d->Marker, c.code);
    EXPECT_EQ(d->DataLength, static_cast<int64_t>(c.payload.size()));
    EXPECT_EQ(Bytes(d->Data), c.payload);
    if (c.payload.empty()) {
      EXPECT_EQ(d->Data, nullptr);
    }
    EXPECT_EQ(record_->ExifData, c.exif ? d->Data : nullptr);
    EXPECT_EQ(record_->XMPData, c.xmp ? d->Data : nullptr);
    ReleaseRecord();
  }
}

TEST_F(TaggedFiles, TheLastQualifyingAPP1WinsAndDropsTheCachedThumbnail) {
  std::vector<Segment> head;
  std::string scan;
  ASSERT_TRUE(SplitJPEG(base_, &head, &scan));
  const std::string id = XMPPacketId;
  head.insert(head.begin() + 1, {{0xE1, std::string("Exif\0\0first", 11)},
                                 {0xE1, kXMPHeader + "first " + id},
                                 {0xE1, std::string("Exif\0\0second", 12)},
                                 {0xE1, kXMPHeader + "second " + id},
                                 {0xE1, "neither"}});
  AdoptString(record_->exifThumbnail, REALBuildString("old thumbnail", 13));
  record_->exifThumbnailDone = true;
  Capture(JoinJPEG(head, scan));
  ASSERT_EQ(record_->MarkerCount, 6);
  EXPECT_EQ(record_->ExifData, DataOf(Item(3)));
  EXPECT_EQ(record_->XMPData, DataOf(Item(4)));
  EXPECT_EQ(record_->exifThumbnail, nullptr);
  EXPECT_FALSE(record_->exifThumbnailDone);
  // Each string is held by its marker and by the field, no more.
  _ClearMarkers(record_);
  EXPECT_EQ(Bytes(record_->ExifData), std::string("Exif\0\0second", 12));
  EXPECT_EQ(Bytes(record_->XMPData), kXMPHeader + "second " + id);
}

TEST_F(TaggedFiles, MarkersTheHostCannotCreateLeaveNilEntries) {
  // The host lacks PluginNewInstance from the start: no object for any marker.
  host_->setEntryPointMissing("PluginNewInstance", true);
  ForgetHostEntryPoints();
  Capture(tagged_);
  ASSERT_EQ(record_->MarkerCount, 7);
  for (int64_t i = 0; i < 7; ++i) EXPECT_EQ(Item(i), nullptr);
  EXPECT_EQ(record_->ExifData, nullptr);
  EXPECT_EQ(record_->XMPData, nullptr);
}

TEST_F(TaggedFiles, AFileWithoutMarkersGivesNoList) {
  std::vector<Segment> head, bare;
  std::string scan;
  ASSERT_TRUE(SplitJPEG(base_, &head, &scan));
  for (const Segment &s : head)
    if (!IsMarkerSegment(s)) bare.push_back(s);
  Capture(tagged_);
  Capture(JoinJPEG(bare, scan));
  EXPECT_EQ(record_->Markers, nullptr);
  EXPECT_EQ(record_->MarkerCount, 0);
  EXPECT_EQ(host_->liveObjects(), objects0_);
}

TEST_F(TaggedFiles, DebugLinesOnlyWhileLoggingIsOn) {
  testsys::TakeDebugOutput();  // what registration wrote
  Capture(tagged_);
  AssembleProfile(tagged_);
  EXPECT_EQ(testsys::TakeDebugOutput(), std::vector<std::string>{});
  DebugLogEnabled = true;
  Capture(tagged_);
  AssembleProfile(tagged_);
  const std::vector<std::string> lines = testsys::TakeDebugOutput();
  ASSERT_FALSE(lines.empty());
  for (const std::string &line : lines) EXPECT_EQ(line.rfind(DebugPrefix, 0), 0u) << line;
}

// -- ICC profile ----------------------------------------------------------------------------

TEST_F(TaggedFiles, TheProfileExiftoolSplitIsAssembledWhole) {
  ASSERT_EQ(Chunks().size(), 3u) << "exiftool was expected to split the profile";
  const Profile p = AssembleProfile(tagged_);
  ASSERT_TRUE(p.found);
  EXPECT_EQ(p.bytes.size(), profile_.size());
  EXPECT_TRUE(p.bytes == profile_) << "not the profile that was embedded";
  EXPECT_TRUE(p.bytes == Tool("-b -ICC_Profile", tagged_)) << "not the profile exiftool reads";
}

TEST_F(TaggedFiles, ChunksInAnyFileOrderAndForeignAPP2) {
  const std::vector<std::string> c = Chunks();
  ASSERT_EQ(c.size(), 3u);
  const std::string foreign = std::string("FPXR\0", 5) + std::string(40, '\x7F');
  const std::string shortChunk("ICC_PROFILE\0\1", 13);  // no count byte: not a chunk
  for (const std::vector<std::string> &order : {std::vector<std::string>{c[1], c[0], c[2]},
                                                std::vector<std::string>{c[2], c[1], c[0]},
                                                std::vector<std::string>{c[1], foreign, c[2], shortChunk, c[0]}}) {
    SCOPED_TRACE(order.size());
    const std::string jpeg = WithChunks(order);
    const Profile p = AssembleProfile(jpeg);
    ASSERT_TRUE(p.found);
    EXPECT_TRUE(p.bytes == profile_) << "chunks not put back in sequence order";
    EXPECT_TRUE(p.bytes == Tool("-b -ICC_Profile", jpeg)) << "not the profile exiftool reads";
  }
}

TEST_F(TaggedFiles, InconsistentChunksGiveNoProfile) {
  const std::vector<std::string> c = Chunks();
  ASSERT_EQ(c.size(), 3u);
  const auto with = [](std::string chunk, size_t at, char value) {
    chunk[at] = value;
    return chunk;
  };
  struct Case {
    const char *what;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"chunk 1 twice", {c[0], c[0], c[2]}},
      {"chunk 1 again after a whole set", {c[0], c[1], c[2], c[0]}},
      {"chunk 3 missing", {c[0], c[1]}},
      {"a later chunk counts 4", {c[0], c[1], with(c[2], 13, 4)}},
      {"the first chunk counts 2", {with(c[0], 13, 2), c[1], c[2]}},
      {"sequence number 0", {c[0], with(c[1], 12, 0), c[2]}},
      {"sequence number above the count", {c[0], c[1], with(c[2], 12, 4)}},
      {"count 0", {with(with(c[0], 13, 0), 12, 0)}},
      {"one chunk with no profile bytes", {std::string("ICC_PROFILE\0\1\1", 14)}},
      {"no chunk at all", {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_FALSE(AssembleProfile(WithChunks(k.chunks)).found);
  }
  // A profile of one chunk is a profile.
  const Profile one = AssembleProfile(WithChunks({std::string("ICC_PROFILE\0\1\1", 14) + "abc"}));
  EXPECT_TRUE(one.found);
  EXPECT_EQ(one.bytes, "abc");
}

// -- The importer's methods ------------------------------------------------------------------

class ImporterMarkerMethods : public TaggedFiles {
 protected:
  REALPluginMainProc PluginMain() const override { return &ImporterMain; }
};

TEST_F(ImporterMarkerMethods, CountItemAndClean) {
  ObjectRef importer = host_->newObject("JPEGImporterQKZ");
  ASSERT_TRUE(importer);
  JPEGDecompresssClassData *r = ImporterData(importer);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(host_->call<RBInteger>(importer, "MarkerCount as integer"), 0);
  const char kItem[] = "MarkerItem(index as integer) as JPEGImporterMarkerQKZ";
  EXPECT_FALSE(host_->call<ObjectRef>(importer, kItem, RBInteger{0}));

  // JFIF, EXIF and a comment.
  std::vector<Segment> head;
  std::string scan;
  ASSERT_TRUE(SplitJPEG(base_, &head, &scan));
  head.insert(head.begin() + 1, {{0xE1, std::string("Exif\0\0MM\0*", 10)}, {0xFE, "note"}});
  SavedMarkers saved(JoinJPEG(head, scan));
  ASSERT_TRUE(saved.Read());
  host_->set<bool>(importer, "ReadExifData", true);
  CaptureMarkers(r, saved.cinfo());

  EXPECT_EQ(host_->call<RBInteger>(importer, "MarkerCount as integer"), 3);
  const RBInteger codes[] = {224, 225, 254};
  std::vector<ObjectRef> items;
  for (RBInteger i = 0; i < 3; ++i) {
    ObjectRef item = host_->call<ObjectRef>(importer, kItem, i);
    ASSERT_TRUE(item);
    EXPECT_EQ(host_->get<RBInteger>(item, "Marker"), codes[i]);
    EXPECT_EQ(host_->referenceCount(item), 2) << "one for the list, one for the caller";
    items.push_back(item);
  }
  EXPECT_EQ(host_->get<StringRef>(importer, "ExifData").get(), host_->get<StringRef>(items[1], "Data").get());
  EXPECT_FALSE(host_->call<ObjectRef>(importer, kItem, RBInteger{-1}));
  EXPECT_FALSE(host_->call<ObjectRef>(importer, kItem, RBInteger{3}));

  host_->call(importer, "CleanMarkers");
  EXPECT_EQ(host_->call<RBInteger>(importer, "MarkerCount as integer"), 0);
  EXPECT_FALSE(host_->call<ObjectRef>(importer, kItem, RBInteger{0}));
  for (const ObjectRef &item : items) EXPECT_EQ(host_->referenceCount(item), 1);
  EXPECT_EQ(host_->get<StringRef>(items[2], "Data").bytes(), "note");
  EXPECT_FALSE(host_->takeException().has_value());
}

TEST(ImporterMarkerMethodsWithoutObject, AnswerNothing) {
  EXPECT_EQ(ImporterMarkerCount(nullptr), 0);
  EXPECT_EQ(ImporterMarkerItem(nullptr, 0), nullptr);
  ImporterCleanMarkers(nullptr);
  _ClearMarkers(nullptr);
  CaptureMarkers(nullptr, nullptr);
  JOCTET *profile = nullptr;
  unsigned int length = 1;
  EXPECT_FALSE(ReadICCProfile(nullptr, &profile, &length));
  EXPECT_EQ(length, 0u);
}

}  // namespace
