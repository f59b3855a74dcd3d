#include "CodecTestSupport.h"

#include <setjmp.h>
#include <string.h>

#include <functional>

#include "jerror.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "plugin/MemoryBlock.h"
#include "plugin/Registration.h"
#include "plugin/Text.h"
#include "TestSystem.h"

namespace codectest {

const char kDecodeDeclaration[] = "Decode(data as String) as Integer";
const char kEncodeDeclaration[] =
    "Encode(height as Integer, rows as Integer, ignoreTooLittleData as Boolean) as String";
const char kSetAPIDeclaration[] = "SetAPI(API as Ptr = nil)";
const char kGetJPEGVersionDeclaration[] = "GetJPEGVersion as String";
const char kOtherClassName[] = "OtherOwnerQKZ";
const char kDerivedClassName[] = "DerivedImporterQKZ";

namespace {

// Index of each stand-in class in the tables below; the first three match
// JPEGOwnerClass.
enum { kExporter = kOwnerExporter, kImporter = kOwnerImporter, kTransformation = kOwnerTransformation, kOther,
       kDerived, kClassCount };
const char *const kClassNames[kClassCount] = {"JPEGExporterQKZ", "JPEGImporterQKZ", "JPEGTransformationQKZ",
                                              kOtherClassName, kDerivedClassName};

// Instance data of the four classes that declare any; the derived class adds none. Construct fills
// the pointer and Destruct gives it back, so code in between only borrows it.
struct OwnerData {
  JPEGErrorInfo *errorInfo;
};

// These records must outlive registration: the host writes the data offset into forSystemUse, and
// DataOf reads it for as long as objects exist.
REALclassDefinition gClasses[kClassCount];
// The host writes each event's identity into its record: one set per class.
REALevent gEvents[kClassCount][3];

// Finds the data by adding the offset the host stored at registration, so it works only after
// StandInMain. `cls` names the class that declares the data, not the object's own: for a derived
// object pass kImporter.
OwnerData *DataOf(REALobject object, int cls) {
  return reinterpret_cast<OwnerData *>(reinterpret_cast<char *>(object) + gClasses[cls].forSystemUse);
}

// The host passes a constructor only the object, so the class index has to be part of the function
// itself: one instantiation per class.
template <int C>
void Construct(REALobject self) {
  DataOf(self, C)->errorInfo = NewJPEGErrorInfo();
}
template <int C>
void Destruct(REALobject self) {
  FreeJPEGErrorInfo(&DataOf(self, C)->errorInfo);
}

// The class raisers as an owner class writes them: its own event, fetched
// with GetEventInstance, called only when the program implemented it.
typedef void (*MessageEvent)(REALobject, REALstring, RBInteger);
typedef void (*InfoEvent)(REALobject, REALstring, RBInteger, RBInteger);
template <int C>
void RaiseError(REALobject o, REALstring message, RBInteger code) {
  if (auto f = reinterpret_cast<MessageEvent>(GetEventInstance(o, &gEvents[C][0]))) f(o, message, code);
}
template <int C>
void RaiseWarning(REALobject o, REALstring message, RBInteger code) {
  if (auto f = reinterpret_cast<MessageEvent>(GetEventInstance(o, &gEvents[C][1]))) f(o, message, code);
}
template <int C>
void RaiseInfo(REALobject o, REALstring message, RBInteger level, RBInteger code) {
  if (auto f = reinterpret_cast<InfoEvent>(GetEventInstance(o, &gEvents[C][2]))) f(o, message, level, code);
}
// Rows are indexed by JPEGOwnerClass, so their order must follow it. A derived importer is served
// by the importer's row, since its events are declared in that class.
const JPEGEventRaisers kRaisers[kOwnerClassCount] = {
    {&RaiseError<kExporter>, &RaiseWarning<kExporter>, &RaiseInfo<kExporter>},
    {&RaiseError<kImporter>, &RaiseWarning<kImporter>, &RaiseInfo<kImporter>},
    {&RaiseError<kTransformation>, &RaiseWarning<kTransformation>, &RaiseInfo<kTransformation>},
};

// -- The two codec methods ------------------------------------------------------

struct DecodeSession {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errorManager;
};

// Everything the library changes between setjmp and the jump lives in the
// session record, so nothing of this frame is indeterminate after the jump.
RBInteger Decode(REALobject self, REALstring data) {
  JPEGErrorInfo *info = DataOf(self, kImporter)->errorInfo;
  // Read once before setjmp and never changed, so it still holds after the jump, and the library
  // that created the object also destroys it, even if CurrentJPEGAPI is switched meanwhile.
  JPEGAPI *const api = CurrentJPEGAPI;
  DataRef bytes(data);  // this frame is where the jump lands: nothing of it is skipped
  DecodeSession *s = static_cast<DecodeSession *>(PluginAlloc(sizeof(DecodeSession)));
  info->owner = self;
  info->problemCount = 0;
  InitJPEGErrorManager(&s->errorManager);
  // Set before the create call because creating can already fail and report through err.
  // jpeg_CreateDecompress keeps err and client_data when it clears the rest of the structure.
  s->cinfo.err = &s->errorManager;
  s->cinfo.client_data = info;
  // The direct call yields 0 and goes on; the error jump arrives here a second time. Destroying is
  // valid even when the create call refused the version or size, because the library clears its
  // memory manager pointer before that check. The session goes last, as cinfo lies inside it.
  if (setjmp(info->jumpBuffer) == kJPEGErrorJumpValue) {
    api->jpeg_destroy_decompress(&s->cinfo);
    PluginFree(s);
    return -1;
  }
  // Passes the version and structure size from the API table, where the jpeg_create_decompress
  // macro would pass those of the included header. The library raises an error if they differ from
  // its own.
  api->jpeg_CreateDecompress(&s->cinfo, api->libraryVersion, static_cast<size_t>(api->decompressStructSize));
  api->jpeg_mem_src(&s->cinfo, bytes.data, static_cast<size_t>(bytes.size));
  // TRUE demands an image: a stream holding only tables ends in an error instead of a return value
  // to check.
  api->jpeg_read_header(&s->cinfo, TRUE);
  api->jpeg_start_decompress(&s->cinfo);
  // The output size is known only after jpeg_start_decompress. A gray image 16 pixels wide needs
  // 16 * 1 samples. The row belongs to the image pool, so the library frees it on both paths.
  JSAMPARRAY row = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo), JPOOL_IMAGE,
                                                 s->cinfo.output_width * s->cinfo.output_components, 1);
  while (s->cinfo.output_scanline < s->cinfo.output_height) api->jpeg_read_scanlines(&s->cinfo, row, 1);
  // Taken while cinfo is still alive. A finished loop makes this the image height, 20 for
  // MakeJPEG(20); -1 is left to mean failure.
  const RBInteger rows = s->cinfo.output_scanline;
  api->jpeg_finish_decompress(&s->cinfo);
  api->jpeg_destroy_decompress(&s->cinfo);
  PluginFree(s);
  return rows;
}

// The library keeps the addresses of output and outputSize and writes to them as late as
// jpeg_finish_compress, so they live in the session. `row` holds exactly one line: 16 pixels of
// one component.
struct EncodeSession {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errorManager;
  unsigned char *output;
  size_t outputSize;
  JSAMPLE row[16];
};

// Takes the announced height and the rows really written separately, so a mismatch can be
// produced. With height 8 and rows 5, jpeg_finish_compress reports too little data; with height 5
// and rows 8, the surplus lines draw a warning. Height 0 is refused at the start as an empty
// image. Answers null after an error jump.
REALstring Encode(REALobject self, RBInteger height, RBInteger rows, RBBoolean ignoreTooLittleData) {
  JPEGErrorInfo *info = DataOf(self, kExporter)->errorInfo;
  JPEGAPI *const api = CurrentJPEGAPI;
  EncodeSession *s = static_cast<EncodeSession *>(PluginAlloc(sizeof(EncodeSession)));
  info->owner = self;
  info->problemCount = 0;
  info->ignoreTooLittleData = ignoreTooLittleData ? 1 : 0;
  InitJPEGErrorManager(&s->errorManager);
  s->cinfo.err = &s->errorManager;
  s->cinfo.client_data = info;
  if (setjmp(info->jumpBuffer) == kJPEGErrorJumpValue) {
    api->jpeg_destroy_compress(&s->cinfo);
    if (s->output) api->free(s->output);
    PluginFree(s);
    return nullptr;
  }
  api->jpeg_CreateCompress(&s->cinfo, api->libraryVersion, static_cast<size_t>(api->compressStructSize));
  // Needs a session that starts zero-filled: a null output makes the library allocate the buffer
  // itself, and the failure path tests the same pointer.
  api->jpeg_mem_dest(&s->cinfo, &s->output, &s->outputSize);
  s->cinfo.image_width = 16;
  s->cinfo.image_height = static_cast<JDIMENSION>(height);
  s->cinfo.input_components = 1;
  s->cinfo.in_color_space = JCS_GRAYSCALE;
  // Derives its settings from in_color_space, so the input description has to be complete before
  // this call.
  api->jpeg_set_defaults(&s->cinfo);
  api->jpeg_start_compress(&s->cinfo, TRUE);
  JSAMPROW row = s->row;
  for (RBInteger y = 0; y < rows; ++y) {
    // Values wrap at 8 bits: x = 15 gives 255 in row 15 and 0 in row 16.
    for (int x = 0; x < 16; ++x) s->row[x] = static_cast<JSAMPLE>(x * 16 + y);
    api->jpeg_write_scanlines(&s->cinfo, &row, 1);
  }
  api->jpeg_finish_compress(&s->cinfo);
  api->jpeg_destroy_compress(&s->cinfo);
  // Destroying the compressor leaves the output buffer to its owner, so it can still be read here
  // and is then released with the same API's free.
  REALstring file = REALBuildStringWithEncoding(s->output, static_cast<int32_t>(s->outputSize),
                                                kREALTextEncodingUnknown);
  api->free(s->output);
  PluginFree(s);
  return file;
}

REALmethodDefinition gImporterMethods[] = {{reinterpret_cast<void *>(&Decode), nullptr, kDecodeDeclaration, 0, 0, nullptr}};
REALmethodDefinition gExporterMethods[] = {{reinterpret_cast<void *>(&Encode), nullptr, kEncodeDeclaration, 0, 0, nullptr}};

// The shared members exactly as the importer's and exporter's definitions
// list them.
REALmethodDefinition gSharedMethods[] = {
    {reinterpret_cast<void *>(&SetAPI), nullptr, kSetAPIDeclaration, 0, 0, nullptr},
    {reinterpret_cast<void *>(&GetJPEGVersion), nullptr, kGetJPEGVersionDeclaration, 0, 0, nullptr},
};
// The null setter leaves API without a way to assign it; SetAPI is the member that takes a new
// one.
REALproperty gSharedProperties[] = {
    {nullptr, "API", "String", 0, reinterpret_cast<void *>(&APIGetter), nullptr, 0, nullptr, 0, nullptr, 0, nullptr},
};

// Rebuilds the records from scratch on each run, since the host writes offsets and event
// identities into them and those of an earlier host must not survive.
void DefineClasses() {
  for (int c = 0; c < kClassCount; ++c) {
    REALclassDefinition &d = gClasses[c];
    d = REALclassDefinition{};
    d.version = 13;
    d.name = kClassNames[c];
    if (c == kDerived) {
      d.superName = kClassNames[kImporter];
      continue;  // everything it has comes from its super class
    }
    d.dataSize = sizeof(OwnerData);
    gEvents[c][0] = {"Error(message as string, ErrorCode as integer)", 0, 0, nullptr};
    gEvents[c][1] = {"Warning(message as string, ErrorCode as integer)", 0, 0, nullptr};
    gEvents[c][2] = {"Info(message as string, msglevel as integer, ErrorCode as integer)", 0, 0, nullptr};
    d.events = gEvents[c];
    d.eventCount = 3;
  }
  // Template arguments must be constants, so the loop above cannot choose these functions by
  // index.
  gClasses[kExporter].constructor = reinterpret_cast<void *>(&Construct<kExporter>);
  gClasses[kExporter].destructor = reinterpret_cast<void *>(&Destruct<kExporter>);
  gClasses[kImporter].constructor = reinterpret_cast<void *>(&Construct<kImporter>);
  gClasses[kImporter].destructor = reinterpret_cast<void *>(&Destruct<kImporter>);
  gClasses[kTransformation].constructor = reinterpret_cast<void *>(&Construct<kTransformation>);
  gClasses[kTransformation].destructor = reinterpret_cast<void *>(&Destruct<kTransformation>);
  gClasses[kOther].constructor = reinterpret_cast<void *>(&Construct<kOther>);
  gClasses[kOther].destructor = reinterpret_cast<void *>(&Destruct<kOther>);
  for (int c : {kExporter, kImporter}) {
    // The counts are kept by hand: an entry added to either table stays unknown to the host until
    // its count is raised too.
    gClasses[c].sharedMethods = gSharedMethods;
    gClasses[c].sharedMethodCount = 2;
    gClasses[c].sharedProperties = gSharedProperties;
    gClasses[c].sharedPropertyCount = 1;
  }
  gClasses[kImporter].methods = gImporterMethods;
  gClasses[kImporter].methodCount = 1;
  gClasses[kExporter].methods = gExporterMethods;
  gClasses[kExporter].methodCount = 1;
}

// The resolver comes first because host entry points are looked up through it, then the version
// that decides the interface level. Registering in index order puts the importer before the
// derived class that names it as super class.
void StandInMain(REALHostResolver resolver) {
  HostResolver = resolver;
  RealbasicVersion = REALGetRBVersion();
  PluginSDKLevel = ChooseSDKLevel(RealbasicVersion);
  DefineClasses();
  for (int c = 0; c < kClassCount; ++c) PluginRegisterClass(&gClasses[c]);
}

}  // namespace

void CodecTest::SetUp() {
  ForgetRegistration();
  testsys::ClearDebugOutput();
  host_ = std::make_unique<qkzhost::Host>();
  host_->runPluginMain(&StandInMain);
  for (int c = 0; c < kOwnerClassCount; ++c)
    classRaisers_[c] = SetJPEGEventRaisers(static_cast<JPEGOwnerClass>(c), &kRaisers[c]);
  CurrentJPEGAPI = &BuiltinJPEGAPI;
  // Taken last, so that what registration itself keeps alive does not count as a leak.
  strings0_ = host_->liveStrings();
  objects0_ = host_->liveObjects();
}

// Compares before the host is destroyed, as the counts and misuses come from it. More live strings
// or objects than at the baseline mean a leak, fewer mean a release too many, so a test must have
// dropped its own references by now.
void CodecTest::TearDown() {
  DebugLogEnabled = false;
  CurrentJPEGAPI = &BuiltinJPEGAPI;
  for (int c = 0; c < kOwnerClassCount; ++c) SetJPEGEventRaisers(static_cast<JPEGOwnerClass>(c), classRaisers_[c]);
  EXPECT_EQ(host_->liveStrings(), strings0_) << "strings leaked or released once too often";
  EXPECT_EQ(host_->liveObjects(), objects0_) << "objects leaked or released once too often";
  EXPECT_EQ(host_->misuses(), std::vector<std::string>{}) << "the plug-in misused the host";
  host_.reset();
  ForgetRegistration();
  testsys::ClearDebugOutput();
}

// The handlers capture the fixture, so the owner must not fire events after it is gone. Messages
// are only borrowed during an event, hence their bytes and encoding are copied out. Error and
// Warning have no level and record 0.
qkzhost::ObjectRef CodecTest::NewOwner(const std::string &className) {
  qkzhost::ObjectRef owner = host_->newObject(className);
  auto text = [](REALstring s) { return qkzhost::StringRef::retain(s).bytes(); };
  auto encoding = [](REALstring s) { return qkzhost::StringRef::retain(s).encoding(); };
  host_->on<void(REALobject, REALstring, RBInteger)>(owner, "Error", [this, text, encoding](REALobject o, REALstring m,
                                                                                         RBInteger code) {
    events_.push_back({"Error", o, text(m), encoding(m), 0, code});
  });
  host_->on<void(REALobject, REALstring, RBInteger)>(owner, "Warning", [this, text, encoding](REALobject o, REALstring m,
                                                                                           RBInteger code) {
    events_.push_back({"Warning", o, text(m), encoding(m), 0, code});
  });
  host_->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
      owner, "Info", [this, text, encoding](REALobject o, REALstring m, RBInteger level, RBInteger code) {
        events_.push_back({"Info", o, text(m), encoding(m), level, code});
      });
  return owner;
}

// Picks the offset by class name. The derived record is skipped because it declares no instance
// data.
JPEGErrorInfo *CodecTest::InfoOf(REALobject owner) const {
  const std::string name = host_->className(owner);
  for (int c = 0; c < kClassCount; ++c)
    if (c != kDerived && name == kClassNames[c]) return DataOf(owner, c)->errorInfo;
  return DataOf(owner, kImporter)->errorInfo;  // the derived class keeps its super class's data
}

// Lets the linked library format the expected message, so tests need no copy of its wording.
// Numbers and text share one union: `text` overwrites `parameters`, so pass whichever the message
// uses. Numbers past the eighth are ignored, as the union holds eight.
std::string CodecTest::LibraryText(int code, const std::vector<int> &parameters, const char *text) {
  jpeg_error_mgr standard;
  jpeg_std_error(&standard);
  jpeg_common_struct object = {};
  object.err = &standard;
  standard.msg_code = code;
  for (size_t i = 0; i < parameters.size() && i < 8; ++i) standard.msg_parm.i[i] = parameters[i];
  if (text) strncpy(standard.msg_parm.s, text, JMSG_STR_PARM_MAX - 1);
  char buffer[JMSG_LENGTH_MAX] = {};
  standard.format_message(&object, buffer);
  return buffer;
}

std::vector<std::string> CodecTest::Lines() { return testsys::TakeDebugOutput(); }

// Calls the linked library directly, so the file does not depend on CurrentJPEGAPI. The standard
// error manager ends the process on an error, so height must be at least 1. Pixels wrap at 8 bits:
// x = 15 gives 255 in row 30 and 0 in row 31.
std::string MakeJPEG(int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char *output = nullptr;
  size_t size = 0;
  jpeg_mem_dest(&cinfo, &output, &size);
  cinfo.image_width = 16;
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPLE pixels[16];
  JSAMPROW row = pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 16; ++x) pixels[x] = static_cast<JSAMPLE>(x * 15 + y);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string file(reinterpret_cast<const char *>(output), size);
  free(output);
  return file;
}

// Runs myerror_exit with a landing point in this frame, which must still be active when the jump
// comes. Answers 0 if the call returned, kJPEGErrorJumpValue for the expected jump and -1 for a
// jump with another value.
int CallErrorExit(JPEGErrorInfo *info, j_common_ptr cinfo) {
  switch (setjmp(info->jumpBuffer)) {
    case 0:
      myerror_exit(cinfo);
      return 0;
    case kJPEGErrorJumpValue:
      return kJPEGErrorJumpValue;
    default:
      return -1;
  }
}

}  // namespace codectest
