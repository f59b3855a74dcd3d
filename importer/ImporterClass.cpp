// The class JPEGImporterQKZ: its definition as registered, construction and
// destruction, the properties that do more than store, the events, and the
// three test pictures.
#include <stddef.h>
#include <string.h>

#include <new>

#include "codec/CodecEvents.h"
#include "codec/ErrorManager.h"
#include "codec/JPEGAPI.h"
#include "importer/DecodeStep.h"
#include "importer/ExifReader.h"
#include "importer/Importer.h"
#include "importer/Markers.h"
#include "picture/PictureEditor.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"
#include "plugin/Registration.h"
#include "plugin/Text.h"

namespace {

// Callers test the result for null before using it, so every entry point below does nothing, or
// gives a neutral answer, when there is no record.
JPEGDecompresssClassData *Record(REALobject self) { return ImporterData(self); }

// The host's tables hold entry points as untyped pointers, and a function pointer does not convert
// to void * by itself. The cast drops the signature, so nothing checks that a function fits the
// declaration text beside it in the tables.
template <class F>
void *Fn(F function) {
  return reinterpret_cast<void *>(function);
}

// -- Construction ---------------------------------------------------------------------

void ImporterConstructor(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGDecompresssClassData *r = Record(self)) _JPEGConstructor(r);
  });
}

void ImporterDestructor(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGDecompresssClassData *r = Record(self)) _JPEGDestructor(self, r);
  });
}

// -- Properties ------------------------------------------------------------------------

// Reading the ICC profile, EXIF or XMP needs the saved markers: switching one
// on switches ReadMarkers on; switching it off leaves ReadMarkers as it is.
template <RBBoolean JPEGDecompresssClassData::*Field>
void SetMarkerBlockSwitch(REALobject self, RBInteger, RBBoolean value) {
  if (JPEGDecompresssClassData *r = Record(self)) {
    // The field is a template argument, so each of the three switches gets a setter of its own
    // with the plain signature the host calls, all from this one body.
    r->*Field = value;
    if (value) r->ReadMarkers = true;
  }
}

void SetFancyUpsampling(REALobject self, RBInteger, RBBoolean value) {
  if (JPEGDecompresssClassData *r = Record(self)) r->FancyUpsampling = value;
}

void SetBlockSmoothing(REALobject self, RBInteger, RBBoolean value) {
  if (JPEGDecompresssClassData *r = Record(self)) r->BlockSmoothing = value;
}

// Only the whole-image CMYK mode counts: with Mode at ModeCMYKbyRow (12) this reads false,
// although the rows are CMYK too.
RBBoolean GetCMYK(REALobject self, RBInteger) {
  JPEGDecompresssClassData *r = Record(self);
  return r && r->Mode == ModeCMYK;
}

// Assigning false leaves Mode as it is: there is no one mode that "not CMYK"
// would name, and the getter keeps telling the truth either way.
void SetCMYK(REALobject self, RBInteger, RBBoolean value) {
  JPEGDecompresssClassData *r = Record(self);
  if (r && value) r->Mode = ModeCMYK;
}

// The block is searched again at each read, so the answer follows the present ExifData. The value
// comes back as found, from 0 to 65535. A program must therefore expect values outside the
// kOrientation constants 1 to 8, besides the -1 for no data or no entry.
RBInteger GetExifOrientation(REALobject self, RBInteger) {
  JPEGDecompresssClassData *r = Record(self);
  if (!r || !r->ExifData) return -1;
  DataRef view(r->ExifData);
  return FindExifOrientation(view.data, static_cast<size_t>(view.size));
}

REALstring GetExifThumbnail(REALobject self, RBInteger) {
  JPEGDecompresssClassData *r = Record(self);
  if (!r) return nullptr;
  // The flag is set before the search, so a block without a thumbnail is also searched only once.
  // From then on the stored answer is given, even when it is none, for as long as the flag stays
  // set.
  if (!r->exifThumbnailDone) {
    r->exifThumbnailDone = true;
    if (r->ExifData) {
      DataRef view(r->ExifData);
      ExifThumbnailRange found;
      // This getter's own name hides the three-argument function of ExifReader.h from ordinary
      // lookup; the call finds it through the type of &found (argument-dependent lookup). The
      // offset already counts from the start of the block: a TIFF offset of 200 arrives as 206, so
      // it is added to view.data as it is. The bytes are a JPEG and not text, hence the unknown
      // encoding.
      if (GetExifThumbnail(view.data, static_cast<size_t>(view.size), &found))
        AdoptString(r->exifThumbnail,
                    REALBuildUnicodeString(view.data + found.offset, static_cast<int64_t>(found.length),
                                           kREALTextEncodingUnknown));
    }
  }
  // The caller receives a reference of its own, while the record keeps the one it releases in its
  // destructor. Without the lock, both would let go of the same reference.
  if (r->exifThumbnail) REALLockString(r->exifThumbnail);
  return r->exifThumbnail;
}

// -- Methods ---------------------------------------------------------------------------

void ImportMethod(REALobject self) {
  ExceptionGuard([&] {
    // The step is a local of the lambda, so it covers the whole operation and its destructor
    // restores the previous state on every way out. A null record means the step was refused;
    // nothing of the importer may be changed then, which is why the test precedes the assignments.
    DecodeStep step(self, DecodeStep::kDecode, "Import");
    JPEGDecompresssClassData *r = step.record();
    if (!r) return;
    // ReadHeader sets this field to 1, so a full import has to clear it first.
    r->headerOnly = 0;
    RunImport(self, r);
  });
}

void ImportCMYKMethod(REALobject self) {
  ExceptionGuard([&] {
    DecodeStep step(self, DecodeStep::kDecode, "ImportCMYK");
    JPEGDecompresssClassData *r = step.record();
    if (!r) return;
    // This writes the Mode property itself and does not put the old value back here, so the choice
    // is not limited to this one call.
    r->Mode = ModeCMYK;
    r->headerOnly = 0;
    RunImport(self, r);
  });
}

RBBoolean InitJPEGMethod(REALobject self) {
  return ExceptionGuard(false, [&] {
    DecodeStep step(self, DecodeStep::kDecode, "InitJPEG");
    JPEGDecompresssClassData *r = step.record();
    // A refused step answers false, just like a failed start. The step ends with this call
    // although the decode stays open in the record: InitJPEG, LoopJPEG and FinishJPEG are separate
    // steps, and the program has control between them.
    return r && _InitJPEG(self, r);
  });
}

RBInteger LoopJPEGMethod(REALobject self) {
  return ExceptionGuard(static_cast<int64_t>(kLoopNotOpen), [&]() -> int64_t {
    DecodeStep step(self, DecodeStep::kDecode, "LoopJPEG");
    JPEGDecompresssClassData *r = step.record();
    if (!r) return kLoopNotOpen;
    bool raised = false;
    // The raised flag is for loops written in C++. Here the program drives the loop and meets the
    // host exception itself, so the flag is dropped.
    return LoopJPEG(self, r, &raised);
  });
}

void FinishJPEGMethod(REALobject self) {
  ExceptionGuard([&] {
    // kFinish is the one kind admitted while Import yields between rows. Import's state goes from
    // 1 to 2 for the yield; this step sets it to 1, and its destructor returns it to 2.
    // YieldBetweenRows then finds cinfop null and tells Import to stop.
    DecodeStep step(self, DecodeStep::kFinish, "FinishJPEG");
    if (JPEGDecompresssClassData *r = step.record()) FinishJPEG(self, r, false);
  });
}

RBBoolean ReadHeaderMethod(REALobject self) {
  return ExceptionGuard(false, [&] {
    DecodeStep step(self, DecodeStep::kDecode, "ReadHeader");
    JPEGDecompresssClassData *r = step.record();
    if (!r) return false;
    r->Mode = ModePicture;
    r->headerOnly = 1;
    // Both calls go to the plain functions, inside the one step: going through FinishJPEGMethod
    // would ask for a second step and be refused. The answer is kept before the decode is closed,
    // and closing happens after a failed start as well.
    bool read = _InitJPEG(self, r);
    FinishJPEG(self, r, false);
    return read;
  });
}

// A 100 x 100 picture of one colour, written through a picture writer in
// whichever representation the host gives new pictures.
REALpicture MakeTestPicture(uint8_t red, uint8_t green, uint8_t blue) {
  PictureWriter writer;
  if (!writer.NewPictureWriter(100, 100)) return nullptr;
  // Red (255, 0, 0) gives 0x00FF0000. Stored as a little-endian number, that is the byte order
  // blue, green, red, the same order the 24-bit case writes by hand.
  const uint32_t rgb = static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
  for (int y = 0; y < 100; y++) {
    // The row pointer is fetched anew for each line because NextRow may move it. A null row is
    // skipped, but NextRow still runs, so the writer's line count stays in step with y.
    uint8_t *row = static_cast<uint8_t *>(writer.row);
    if (row) {
      for (int x = 0; x < 100; x++) {
        switch (writer.layout) {
          case LayoutWin32Bitmap32:
          case LayoutGDIPlusBitmap:
          case LayoutDrawableD2D: {
            // These layouts carry alpha in the top byte, so it is set to opaque: red becomes
            // 0xFFFF0000. With 0 there the picture would be transparent.
            const uint32_t value = 0xFF000000u | rgb;
            memcpy(row + 4 * x, &value, 4);
            break;
          }
          case LayoutGDImage:
            memcpy(row + 4 * x, &rgb, 4);  // 0 in the top byte is opaque there
            break;
          case LayoutWin32Bitmap24:
            row[3 * x] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
            break;
          default:
            break;
        }
      }
    }
    writer.NextRow();
  }
  return writer.RenderPictureWriter();
}

REALpicture RedTestPicture(REALobject) {
  // The result type is spelled out because nullptr alone does not name it. The object argument is
  // ignored, as the picture depends on nothing in the importer.
  return ExceptionGuard<REALpicture>(nullptr, [] { return MakeTestPicture(255, 0, 0); });
}
REALpicture GreenTestPicture(REALobject) {
  return ExceptionGuard<REALpicture>(nullptr, [] { return MakeTestPicture(0, 255, 0); });
}
REALpicture BlueTestPicture(REALobject) {
  return ExceptionGuard<REALpicture>(nullptr, [] { return MakeTestPicture(0, 0, 255); });
}

// -- The definition ----------------------------------------------------------------------

const uint32_t kPlain = 6;             // ordinary property
// The plain value 6 is 4 + 2 and so includes kConsoleSafe; this one keeps the 2 but has
// kPictureMember (0x40000) in place of the 4.
const uint32_t kPictureProperty = 0x40002;
const uint32_t kConsoleSafe = 4;
const uint32_t kPictureMember = 0x40000;  // console-safe only on hosts that allow pictures there

// The field's name becomes the property's name, so renaming a field in the record renames what
// programs see. The standard accessors work directly on the record at the given offset; the type
// text must therefore agree with the field's C++ type, which the compiler cannot check.
#define AUTO(name, type) \
  {nullptr, #name, type, kPlain, REALstandardGetter, REALstandardSetter, offsetof(JPEGDecompresssClassData, name), nullptr, 0, nullptr, 0, nullptr}
// Reads go straight to the field, writes through the setter, which must store into the field named
// here. A setter with template arguments passes as one macro argument only while it contains no
// comma outside parentheses.
#define AUTO_SETTER(name, setter) \
  {nullptr, #name, "Boolean", kPlain, REALstandardGetter, Fn(&setter), offsetof(JPEGDecompresssClassData, name), nullptr, 0, nullptr, 0, nullptr}

// Assigning to a property with the standard setter runs no code of this class; one that needs a
// side effect takes its own setter, as ReadExifData does. The two Exif results at the end have no
// setter, being worked out from ExifData.
REALproperty ImporterProperties[] = {
    AUTO(File, "FolderItem"),
    AUTO(Path, "String"),
    AUTO(Data, "String"),
    {nullptr, "Picture", "Picture", kPictureProperty, REALstandardGetter, REALstandardSetter,
     offsetof(JPEGDecompresssClassData, Picture), nullptr, 0, nullptr, 0, nullptr},
    AUTO(PictureData, "MemoryBlock"),
    AUTO(ErrorMessage, "String"),
    AUTO(WarningMessage, "String"),
    AUTO(AllowDamaged, "Boolean"),
    {nullptr, "CMYK", "Boolean", kPlain, Fn(&GetCMYK), Fn(&SetCMYK), 0, nullptr, 0, nullptr, 0, nullptr},
    AUTO(Mode, "Integer"),
    AUTO(ColorComponentCount, "Integer"),
    AUTO(FileOffset, "Integer"),
    AUTO(Width, "Integer"),
    AUTO(Height, "Integer"),
    AUTO(OriginalDepth, "Integer"),
    AUTO(CurrentDepth, "Integer"),
    AUTO(HorizontalResolution, "Integer"),
    AUTO(VerticalResolution, "Integer"),
    AUTO(ResolutionUnit, "Integer"),
    AUTO(ReadMarkers, "Boolean"),
    AUTO(YieldTicks, "Integer"),
    AUTO(ScaleFactor, "Integer"),
    AUTO_SETTER(ReadProfileData, SetMarkerBlockSwitch<&JPEGDecompresssClassData::ReadProfileData>),
    AUTO(ProfileData, "String"),
    AUTO_SETTER(ReadExifData, SetMarkerBlockSwitch<&JPEGDecompresssClassData::ReadExifData>),
    AUTO(ExifData, "String"),
    AUTO(XMPData, "String"),
    AUTO_SETTER(ReadXMPData, SetMarkerBlockSwitch<&JPEGDecompresssClassData::ReadXMPData>),
    AUTO_SETTER(FancyUpsampling, SetFancyUpsampling),
    AUTO_SETTER(BlockSmoothing, SetBlockSmoothing),
    AUTO(ColorSpace, "Integer"),
    AUTO(ProgressiveMode, "Boolean"),
    {nullptr, "ExifThumbnail", "String", kPlain, Fn(&GetExifThumbnail), nullptr, 0, nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "ExifOrientation", "Integer", kPlain, Fn(&GetExifOrientation), nullptr, 0, nullptr, 0, nullptr, 0,
     nullptr},
};

#undef AUTO
#undef AUTO_SETTER

// The declaration text tells the host how to call the function: the object comes first, then the
// declared parameters, and the C++ return type must match the one after "as".
REALmethodDefinition ImporterMethods[] = {
    {Fn(&ImportMethod), nullptr, "Import", kConsoleSafe, 0, nullptr},
    {Fn(&ImportCMYKMethod), nullptr, "ImportCMYK", kConsoleSafe, 0, nullptr},
    {Fn(&InitJPEGMethod), nullptr, "InitJPEG as boolean", kConsoleSafe, 0, nullptr},
    {Fn(&LoopJPEGMethod), nullptr, "LoopJPEG as integer", kConsoleSafe, 0, nullptr},
    {Fn(&FinishJPEGMethod), nullptr, "FinishJPEG", kConsoleSafe, 0, nullptr},
    {Fn(&ReadHeaderMethod), nullptr, "ReadHeader as boolean", kConsoleSafe, 0, nullptr},
    {Fn(&RedTestPicture), nullptr, "RedTestPicture as picture", kPictureMember, 0, nullptr},
    {Fn(&GreenTestPicture), nullptr, "GreenTestPicture as picture", kPictureMember, 0, nullptr},
    {Fn(&BlueTestPicture), nullptr, "BlueTestPicture as picture", kPictureMember, 0, nullptr},
    {Fn(&ImporterCleanMarkers), nullptr, "CleanMarkers", kConsoleSafe, 0, nullptr},
    {Fn(&ImporterMarkerCount), nullptr, "MarkerCount as integer", kConsoleSafe, 0, nullptr},
    {Fn(&ImporterMarkerItem), nullptr, "MarkerItem(index as integer) as JPEGImporterMarkerQKZ", kConsoleSafe, 0,
     nullptr},
};

// These are positions in ImporterEvents. An event inserted there must be inserted here at the same
// place, or the raisers below would call a handler with the wrong parameters.
enum { kEventError = 0, kEventWarning = 1, kEventInfo = 2, kEventHeadersRead = 3 };
REALevent ImporterEvents[] = {
    {"Error(message as string, ErrorCode as integer)", 0, 0, nullptr},
    {"Warning(message as string, ErrorCode as integer)", 0, 0, nullptr},
    {"Info(message as string, msglevel as integer, ErrorCode as integer)", 0, 0, nullptr},
    {"HeadersRead as boolean", 0, 0, nullptr},
};

// Programs get their numbers from these texts, the C++ code from its own enumerators, and nothing
// ties the two together: change both at once. The orientation values are those EXIF stores, so
// ExifOrientation can be compared with them directly.
REALconstant ImporterConstants[] = {
    {"ModePicture = 0", 0, 0, 0, nullptr},
    {"ModeRGB = 1", 0, 0, 0, nullptr},
    {"ModeCMYK = 2", 0, 0, 0, nullptr},
    {"ModeGray = 3", 0, 0, 0, nullptr},
    {"ModeRGBbyRow = 11", 0, 0, 0, nullptr},
    {"ModeCMYKbyRow = 12", 0, 0, 0, nullptr},
    {"ModeGraybyRow = 13", 0, 0, 0, nullptr},
    {"ModeRaw = 20", 0, 0, 0, nullptr},
    {"ModeAuto = 30", 0, 0, 0, nullptr},
    {"ModeAutoByRow = 31", 0, 0, 0, nullptr},
    {"kOrientationTopLeft = 1", 0, 0, 0, nullptr},
    {"kOrientationTopRight = 2", 0, 0, 0, nullptr},
    {"kOrientationBottomRight = 3", 0, 0, 0, nullptr},
    {"kOrientationBottomLeft = 4", 0, 0, 0, nullptr},
    {"kOrientationLeftTop = 5", 0, 0, 0, nullptr},
    {"kOrientationRightTop = 6", 0, 0, 0, nullptr},
    {"kOrientationRightBottom = 7", 0, 0, 0, nullptr},
    {"kOrientationLeftBottom = 8", 0, 0, 0, nullptr},
    {"ColorSpaceUnknown = 0", 0, 0, 0, nullptr},
    {"ColorSpaceGrayScale = 1", 0, 0, 0, nullptr},
    {"ColorSpaceRGB = 2", 0, 0, 0, nullptr},
    {"ColorSpaceYCbCr = 3", 0, 0, 0, nullptr},
    {"ColorSpaceCMYK = 4", 0, 0, 0, nullptr},
    {"ColorSpaceYCCK = 5", 0, 0, 0, nullptr},
};

// Filled in by ImporterClassDefinition. The registered count is the array's size, so another entry
// needs both a larger size and an assignment there; otherwise an empty entry is registered.
REALproperty ImporterSharedProperties[2];

REALmethodDefinition ImporterSharedMethods[] = {
    {Fn(&GetJPEGVersion), nullptr, "GetJPEGVersion as String", kConsoleSafe, 0, nullptr},
    {Fn(&SetAPI), nullptr, "SetAPI(API as Ptr = nil)", kConsoleSafe, 0, nullptr},
};

REALclassDefinition ImporterClass;

// The length is deduced from the array type. A pointer does not compile here, whereas a sizeof
// division would quietly give a wrong count.
template <class T, size_t N>
constexpr uint64_t CountOf(T (&)[N]) {
  return N;
}

}  // namespace

// -- Record life -------------------------------------------------------------------------

void _JPEGConstructor(JPEGDecompresssClassData *r) {
  // The record is raw memory on which no C++ constructor has run, so this member is constructed in
  // place and destroyed by hand at the end of _JPEGDestructor. Fields not set here are later
  // tested or released as they stand, so the memory must arrive zeroed.
  new (&r->dataView) DataRef();
  r->FancyUpsampling = true;
  r->BlockSmoothing = true;
  r->errorInfo = NewJPEGErrorInfo();
  // Without memory this leaves a null pointer instead of throwing; the delete in the destructor
  // accepts that.
  r->pictureWriter = new (std::nothrow) PictureWriter();
  if (DebugLogEnabled) DebugLogPointer("JPEGImporterQKZ constructed", r);
}

void _JPEGDestructor(REALobject object, JPEGDecompresssClassData *r) {
  if (DebugLogEnabled) DebugLogPointer("JPEGImporterQKZ destructed", r);
  // An Import waiting in a yield between rows stops there; nothing of a
  // dying importer yields to the program again, nor raises an event: the
  // codec's complaints while the open decode is finished (the rows never
  // read) would hand the program an object that is going, and what it did
  // with it would run inside the codec's error exit.
  EndDecodeSteps(r);
  r->YieldTicks = 0;
  // The open decode is closed before the source data, the error record and the picture writer go,
  // all of which are released further down. Passing no object keeps events from being raised.
  FinishJPEG(nullptr, r, true);
  ReleaseString(r->Data);
  ReleaseString(r->Path);
  ReleaseObject(r->Picture);
  ReleaseObject(r->File);
  ReleaseObject(r->PictureData);
  ReleaseString(r->ProfileData);
  ReleaseString(r->ExifData);
  ReleaseString(r->XMPData);
  ReleaseString(r->exifThumbnail);
  ReleaseString(r->outputFailure);
  r->dataView.release();
  _ClearMarkers(r);
  if (r->errorInfo) r->errorInfo->owner = object;
  // This has to precede the freeing of errorInfo, since it also releases the texts still waiting
  // in there.
  ClearImportMessages(r);
  FreeJPEGErrorInfo(&r->errorInfo);
  delete r->pictureWriter;
  r->pictureWriter = nullptr;
  // Ends the lifetime begun by the placement new in _JPEGConstructor; the member must not be used
  // after this.
  r->dataView.~DataRef();
}

// -- Events -------------------------------------------------------------------------------

static void RaiseImporterErrorEvent(REALobject object, REALstring message, RBInteger code) {
  CallMessageEvent(object, &ImporterEvents[kEventError], message, code);
}

static void RaiseImporterWarningEvent(REALobject object, REALstring message, RBInteger code) {
  CallMessageEvent(object, &ImporterEvents[kEventWarning], message, code);
}

static void RaiseImporterInfoEvent(REALobject object, REALstring message, RBInteger level, RBInteger code) {
  CallInfoEvent(object, &ImporterEvents[kEventInfo], message, level, code);
}

// What the error manager calls for objects of this class; handed to it when
// the class definition is built.
static const JPEGEventRaisers ImporterEventRaisers = {&RaiseImporterErrorEvent, &RaiseImporterWarningEvent,
                                                 &RaiseImporterInfoEvent};

bool HasHeadersReadEvent(REALobject object) {
  // Lets a caller tell a program without a handler from one whose handler answers false;
  // RaiseHeadersReadEvent returns false for both.
  return object && GetEventInstance(object, &ImporterEvents[kEventHeadersRead]) != nullptr;
}

bool RaiseHeadersReadEvent(REALobject object) {
  if (!object) return false;
  using Handler = RBBoolean (*)(REALobject);
  void *handler = GetEventInstance(object, &ImporterEvents[kEventHeadersRead]);
  // The host hands out an untyped pointer, so the Handler type must match the declaration
  // "HeadersRead as boolean": the object in, a boolean back.
  return handler && reinterpret_cast<Handler>(handler)(object);
}

// -- Registration ---------------------------------------------------------------------------

REALclassDefinition *ImporterClassDefinition(void) {
  static bool filled = false;
  // The tables are filled on the first call only; later calls return the same static definition,
  // so its address stays valid for the host.
  if (!filled) {
    filled = true;
    SetJPEGEventRaisers(kOwnerImporter, &ImporterEventRaisers);
    ImporterSharedProperties[0] = {nullptr, "API", "String", kPlain, Fn(&APIGetter), nullptr, 0, nullptr, 0,
                                   nullptr, 0, nullptr};
    ImporterSharedProperties[1] = DebuggingEntry();
    // Clearing comes before the assignments, so that members not named below are zero.
    ImporterClass = {};
    ImporterClass.version = kCurrentREALControlVersion;
    ImporterClass.name = "JPEGImporterQKZ";
    // The host's data block for each object has this size, so it must cover the whole
    // JPEGDecompresssClassData record, whose offsets the property table uses.
    ImporterClass.dataSize = kImporterDataSize;
    ImporterClass.constructor = Fn(&ImporterConstructor);
    ImporterClass.destructor = Fn(&ImporterDestructor);
    ImporterClass.properties = ImporterProperties;
    ImporterClass.propertyCount = CountOf(ImporterProperties);
    ImporterClass.methods = ImporterMethods;
    ImporterClass.methodCount = CountOf(ImporterMethods);
    ImporterClass.events = ImporterEvents;
    ImporterClass.eventCount = CountOf(ImporterEvents);
    ImporterClass.constants = ImporterConstants;
    ImporterClass.constantCount = CountOf(ImporterConstants);
    ImporterClass.mFlags = kConsoleSafe;
    ImporterClass.sharedProperties = ImporterSharedProperties;
    ImporterClass.sharedPropertyCount = CountOf(ImporterSharedProperties);
    ImporterClass.sharedMethods = ImporterSharedMethods;
    ImporterClass.sharedMethodCount = CountOf(ImporterSharedMethods);
  }
  return &ImporterClass;
}
