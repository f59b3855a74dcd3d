// The class JPEGExporterQKZ: its definition as registered, construction and
// destruction, the Markers accessor, the export methods' entry points and the
// events.
#include <stddef.h>

#include "codec/CodecEvents.h"
#include "codec/ErrorManager.h"
#include "codec/CodecMessages.h"
#include "codec/JPEGAPI.h"
#include "exporter/Exporter.h"
#include "plugin/DebugLog.h"
#include "plugin/Exceptions.h"
#include "plugin/HostInterface.h"
#include "plugin/InstanceData.h"
#include "plugin/References.h"
#include "plugin/Registration.h"

namespace {

// Can give null, so each entry point below tests the result before it touches a field.
JPEGCompressClassData *Record(REALobject self) { return ExporterData(self); }

// The definition tables store void pointers. Any signature is accepted here, so the compiler
// cannot notice when a function and the declaration string beside it in a table disagree.
template <class F>
void *Fn(F function) {
  return reinterpret_cast<void *>(function);
}

// -- Construction ---------------------------------------------------------------------

void ExporterConstructor(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) InitExporterRecord(r);
  });
}

void ExporterDestructor(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) ReleaseExporterRecord(r);
  });
}

// -- Markers ----------------------------------------------------------------------------

bool MarkerIndexFits(RBInteger index) {
  // The index comes straight from the program and goes into a fixed array. With markers 0 to 15,
  // index 15 passes, while -1 and 16 raise the exception and give false, on which the accessors
  // leave without touching the array.
  if (index >= 0 && index < kExportMarkerCount) return true;
  RaiseParameterRangeException(index, 0, kExportMarkerCount, "index", "Markers");
  return false;
}

REALstring GetMarker(REALobject self, RBInteger index) {
  JPEGCompressClassData *r = Record(self);
  if (!r || !MarkerIndexFits(index)) return nullptr;
  REALstring marker = r->Markers[index];
  // The caller receives a reference of its own. Without this lock its release would take the one
  // the record still counts on. An unset marker goes back as null.
  if (marker) REALLockString(marker);
  return marker;
}

void SetMarker(REALobject self, RBInteger index, REALstring value) {
  JPEGCompressClassData *r = Record(self);
  if (!r || !MarkerIndexFits(index)) return;
  // The length is not looked at here. A payload too long for one marker is met only during the
  // export, when the codec refuses it.
  StoreString(r->Markers[index], value);
}

// -- Methods ---------------------------------------------------------------------------

void ExportMethod(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) Export(self, r);
  });
}

void ExportGrayMethod(REALobject self) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) ExportGrayPicture(self, r);
  });
}

void ExportCMYKMethod(REALobject self, REALmemoryBlock data, uint32_t width, uint32_t height, uint32_t rowbytes) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) ExportCMYK(self, r, data, width, height, rowbytes);
  });
}

void ExportRGBMethod(REALobject self, REALmemoryBlock data, uint32_t width, uint32_t height, uint32_t rowbytes) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) ExportRGB(self, r, data, width, height, rowbytes);
  });
}

// Registered as ExportGray, like ExportGrayMethod above; the parameter lists tell the two apart.
void ExportGrayDataMethod(REALobject self, REALmemoryBlock data, uint32_t width, uint32_t height, uint32_t rowbytes) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) ExportGrayData(self, r, data, width, height, rowbytes);
  });
}

// Takes no memory block, because the pixels come from the program row by row through GetRowData.
void ExportRowDataMethod(REALobject self, uint32_t width, uint32_t height, uint32_t rowbytes) {
  ExceptionGuard([&] {
    if (JPEGCompressClassData *r = Record(self)) ExportRGBwithRowDataEvent(self, r, width, height, rowbytes);
  });
}

// -- The definition ----------------------------------------------------------------------

const uint32_t kPlain = 6;  // ordinary property
const uint32_t kPictureProperty = 0x40002;
const uint32_t kConsoleSafe = 4;

// One token serves as both the property's name and the record's field, so the two must be spelled
// alike, and the type text must suit the field's C++ type. The standard accessors work directly on
// the field at that offset: no code of this class runs when the program sets a value, so nothing
// here limits, say, Quality.
#define AUTO(name, type)                                                                                         \
  {                                                                                                              \
    nullptr, #name, type, kPlain, REALstandardGetter, REALstandardSetter, offsetof(JPEGCompressClassData, name), \
        nullptr, 0, nullptr, 0, nullptr                                                                          \
  }

// Picture is written out in full because its flags differ from the kPlain that AUTO puts in.
REALproperty ExporterProperties[] = {
    AUTO(File, "FolderItem"),
    AUTO(Path, "String"),
    AUTO(Data, "String"),
    {nullptr, "Picture", "Picture", kPictureProperty, REALstandardGetter, REALstandardSetter,
     offsetof(JPEGCompressClassData, Picture), nullptr, 0, nullptr, 0, nullptr},
    AUTO(ErrorCode, "Integer"),
    AUTO(ErrorMessage, "String"),
    AUTO(WarningMessage, "String"),
    AUTO(Quality, "Integer"),
    AUTO(Progressive, "Boolean"),
    AUTO(HorizontalResolution, "Integer"),
    AUTO(VerticalResolution, "Integer"),
    AUTO(ResolutionUnit, "Integer"),
    AUTO(YieldTicks, "Integer"),
    AUTO(ProfileData, "String"),
    AUTO(EXIFData, "String"),
    AUTO(XMPData, "String"),
    AUTO(OptimizeCoding, "Boolean"),
    AUTO(DCTMethod, "Integer"),
};

#undef AUTO

// The parameters in each string must keep the order and width of the C++ function's arguments
// after self: UInt32 there is uint32_t here. Markers is the one entry with a function in the
// second place, the setter, which lets the program assign to it.
REALmethodDefinition ExporterMethods[] = {
    {Fn(&ExportMethod), nullptr, "Export", kConsoleSafe, 0, nullptr},
    {Fn(&ExportCMYKMethod), nullptr,
     "ExportCMYK(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", kConsoleSafe, 0,
     nullptr},
    {Fn(&ExportRGBMethod), nullptr,
     "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", kConsoleSafe, 0, nullptr},
    {Fn(&ExportRowDataMethod), nullptr,
     "ExportRGBwithRowDataEvent(width as UInt32, height as UInt32, rowbytes as UInt32)", kConsoleSafe, 0, nullptr},
    {Fn(&ExportGrayMethod), nullptr, "ExportGray", kConsoleSafe, 0, nullptr},
    {Fn(&ExportGrayDataMethod), nullptr,
     "ExportGray(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", kConsoleSafe, 0,
     nullptr},
    {Fn(&GetMarker), Fn(&SetMarker), "Markers(Index as integer) as string", kConsoleSafe, 0, nullptr},
};

// These are positions in the table below, so an event added or moved there needs the same change
// here; otherwise a warning, for instance, would reach another handler.
enum { kEventError = 0, kEventWarning = 1, kEventInfo = 2, kEventGetRowData = 3 };
// The address of an entry identifies its event when it is raised or looked up, so the code must
// use these very entries, not copies.
REALevent ExporterEvents[] = {
    {"Error(message as string, ErrorCode as integer)", 0, 0, nullptr},
    {"Warning(message as string, ErrorCode as integer)", 0, 0, nullptr},
    {"Info(message as string, msglevel as integer, ErrorCode as integer)", 0, 0, nullptr},
    {"GetRowData(index as integer) as memoryblock", 0, 0, nullptr},
};

// The values are text to the host and must agree with the C++ constants of the same names. They
// are also the density unit codes of the JFIF header.
REALconstant ExporterConstants[] = {
    {"ResolutionUnitUnknown = 0", 0, 0, 0, nullptr},
    {"ResolutionUnitDotsPerInch = 1", 0, 0, 0, nullptr},
    {"ResolutionUnitDotsPerCentimeter = 2", 0, 0, 0, nullptr},
};

// Filled on the first call of ExporterClassDefinition. The registered count is the size of this
// array, so the size must match the number of entries assigned there.
REALproperty ExporterSharedProperties[2];

REALmethodDefinition ExporterSharedMethods[] = {
    {Fn(&GetJPEGVersion), nullptr, "GetJPEGVersion as String", kConsoleSafe, 0, nullptr},
    {Fn(&SetAPI), nullptr, "SetAPI(API as Ptr = nil)", kConsoleSafe, 0, nullptr},
};

REALclassDefinition ExporterClass;

// Takes the array by reference, so the length is known at compile time and a plain pointer is
// rejected. A new table entry is counted by itself: ExporterMethods gives 7, ExporterEvents 4.
template <class T, size_t N>
constexpr uint64_t CountOf(T (&)[N]) {
  return N;
}

}  // namespace

// -- Record life -------------------------------------------------------------------------

void InitExporterRecord(JPEGCompressClassData *r) {
  // Fields not set here, such as YieldTicks and the strings, rely on the record being zero-filled
  // beforehand.
  r->Quality = 75;
  // libjpeg numbers its DCT methods from 0, so zero would already name one; -1 names none.
  r->DCTMethod = -1;
  r->Progressive = true;
  // libjpeg switches to optimized tables by itself for progressive Huffman coding, so this setting
  // matters for baseline files.
  r->OptimizeCoding = false;
  r->VerticalResolution = 72;
  r->HorizontalResolution = 72;
  r->ResolutionUnit = ResolutionUnitDotsPerInch;
  // Without it every export fails at once (see the export frame).
  r->errorInfo = NewJPEGErrorInfo();
  if (DebugLogEnabled) DebugLogPointer("JPEGExporterQKZ constructed", r);
}

void ReleaseExporterRecord(JPEGCompressClassData *r) {
  if (DebugLogEnabled) DebugLogPointer("JPEGExporterQKZ destructed", r);
  ReleaseString(r->EXIFData);
  ReleaseString(r->XMPData);
  ReleaseString(r->ProfileData);
  ReleaseString(r->Data);
  ReleaseString(r->Path);
  ReleaseObject(r->Picture);
  ReleaseObject(r->File);
  // By reference, so that the release works on the record's own slot and not on a copy of the
  // pointer.
  for (REALstring &marker : r->Markers) ReleaseString(marker);
  // Needs the error record, so it must come before the line that frees it.
  ClearCodecMessages(r->errorInfo, r->ErrorMessage, r->WarningMessage, r->InfoMessage);
  FreeJPEGErrorInfo(&r->errorInfo);
}

// The size given here is the same constant the definition registers as dataSize; the two must stay
// equal, or the record would be sought with another size than the host was told. Asking for the
// definition also builds it if nothing has done so yet.
JPEGCompressClassData *ExporterData(REALobject exporter) {
  return InstanceData<JPEGCompressClassData, kExporterDataSize>(exporter, ExporterClassDefinition());
}

// -- Events -------------------------------------------------------------------------------

static void RaiseExporterErrorEvent(REALobject object, REALstring message, RBInteger code) {
  CallMessageEvent(object, &ExporterEvents[kEventError], message, code);
}

static void RaiseExporterWarningEvent(REALobject object, REALstring message, RBInteger code) {
  CallMessageEvent(object, &ExporterEvents[kEventWarning], message, code);
}

// Level stands before code, as in the declaration of Info. Both are RBInteger, so swapping them
// would still compile.
static void RaiseExporterInfoEvent(REALobject object, REALstring message, RBInteger level, RBInteger code) {
  CallInfoEvent(object, &ExporterEvents[kEventInfo], message, level, code);
}

// What the error manager calls for objects of this class; handed to it when
// the class definition is built.
static const JPEGEventRaisers ExporterEventRaisers = {&RaiseExporterErrorEvent, &RaiseExporterWarningEvent,
                                                 &RaiseExporterInfoEvent};

// A bare record has no object and so no handler. The cast must follow the GetRowData declaration:
// the object first, then the index, with a memory block as the result.
GetRowDataHandler FindGetRowDataHandler(REALobject object) {
  if (!object) return nullptr;
  return reinterpret_cast<GetRowDataHandler>(GetEventInstance(object, &ExporterEvents[kEventGetRowData]));
}

// -- Registration ---------------------------------------------------------------------------

REALclassDefinition *ExporterClassDefinition(void) {
  // The definition is built once, and later calls return the same address. The flag is set before
  // the work, so a call that came back in during the building would not start it again.
  static bool filled = false;
  if (!filled) {
    filled = true;
    SetJPEGEventRaisers(kOwnerExporter, &ExporterEventRaisers);
    // A getter without a setter makes API read-only to the program; the codec table is changed
    // through SetAPI.
    ExporterSharedProperties[0] = {nullptr, "API", "String", kPlain, Fn(&APIGetter), nullptr, 0,
                                   nullptr, 0,     nullptr,  0,      nullptr};
    ExporterSharedProperties[1] = DebuggingEntry();
    // Clears the whole definition first, so that every member not assigned below stays zero or
    // null.
    ExporterClass = {};
    ExporterClass.version = kCurrentREALControlVersion;
    ExporterClass.name = "JPEGExporterQKZ";
    ExporterClass.dataSize = kExporterDataSize;
    ExporterClass.constructor = Fn(&ExporterConstructor);
    ExporterClass.destructor = Fn(&ExporterDestructor);
    ExporterClass.properties = ExporterProperties;
    ExporterClass.propertyCount = CountOf(ExporterProperties);
    ExporterClass.methods = ExporterMethods;
    ExporterClass.methodCount = CountOf(ExporterMethods);
    ExporterClass.events = ExporterEvents;
    ExporterClass.eventCount = CountOf(ExporterEvents);
    ExporterClass.constants = ExporterConstants;
    ExporterClass.constantCount = CountOf(ExporterConstants);
    ExporterClass.mFlags = kConsoleSafe;
    ExporterClass.sharedProperties = ExporterSharedProperties;
    ExporterClass.sharedPropertyCount = CountOf(ExporterSharedProperties);
    ExporterClass.sharedMethods = ExporterSharedMethods;
    ExporterClass.sharedMethodCount = CountOf(ExporterSharedMethods);
  }
  return &ExporterClass;
}
